#include "runner/workbook/a1_refs.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "runner/workbook/package.hpp"
#include "runner/workbook/part_xml.hpp"

namespace runner::workbook {
namespace {

constexpr std::int64_t saturated = std::numeric_limits<std::int64_t>::max();

// Zeros of every run of decimal digits (Unicode category Nd) that the host's \d and int() accept.
constexpr std::array<char32_t, 66> digit_zeros = {
    0x30,    0x660,   0x6f0,   0x7c0,   0x966,   0x9e6,   0xa66,   0xae6,   0xb66,   0xbe6,   0xc66,
    0xce6,   0xd66,   0xde6,   0xe50,   0xed0,   0xf20,   0x1040,  0x1090,  0x17e0,  0x1810,  0x1946,
    0x19d0,  0x1a80,  0x1a90,  0x1b50,  0x1bb0,  0x1c40,  0x1c50,  0xa620,  0xa8d0,  0xa900,  0xa9d0,
    0xa9f0,  0xaa50,  0xabf0,  0xff10,  0x104a0, 0x10d30, 0x11066, 0x110f0, 0x11136, 0x111d0, 0x112f0,
    0x11450, 0x114d0, 0x11650, 0x116c0, 0x11730, 0x118e0, 0x11950, 0x11c50, 0x11d50, 0x11da0, 0x16a60,
    0x16ac0, 0x16b50, 0x1d7ce, 0x1d7d8, 0x1d7e2, 0x1d7ec, 0x1d7f6, 0x1e140, 0x1e2f0, 0x1e950, 0x1fbf0};

// Decodes one UTF-8 sequence at s[i]; a malformed byte comes back as U+FFFD and is consumed alone.
char32_t next_cp(std::string_view s, std::size_t& i) {
    auto b = static_cast<unsigned char>(s[i]);
    int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
        ++i;
        return 0xFFFD;
    }
    char32_t cp = len == 1 ? b : b & (0x7F >> len);
    for (int k = 1; k < len; ++k) {
        auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    i += len;
    return cp;
}

int digit_value(char32_t cp) {
    auto it = std::upper_bound(digit_zeros.begin(), digit_zeros.end(), cp);
    if (it == digit_zeros.begin()) return -1;
    char32_t zero = *(it - 1);
    return cp - zero <= 9 ? static_cast<int>(cp - zero) : -1;
}

// What one character of a reference becomes after the host's str.upper(), as far as the reference
// patterns can tell: letters A-Z (some characters upper-case to several), a digit, ':', '\n' or other.
struct Token {
    char kind;  // 'L' letter, 'D' digit, ':' colon, '\n' line feed, '?' anything else
    int value;  // the letter or the digit value
};

std::vector<Token> tokens_of(std::string_view s) {
    std::vector<Token> out;
    out.reserve(s.size());
    auto letters = [&](const char* up) {
        for (; *up; ++up) out.push_back({'L', *up});
    };
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp = next_cp(s, i);
        if (cp >= 'a' && cp <= 'z') cp -= 32;
        if (cp >= 'A' && cp <= 'Z') out.push_back({'L', static_cast<int>(cp)});
        else if (cp == ':' || cp == '\n') out.push_back({static_cast<char>(cp), 0});
        // The only non-ASCII characters whose upper case is all ASCII letters.
        else if (cp == 0xDF) letters("SS");
        else if (cp == 0x131) letters("I");
        else if (cp == 0x17F) letters("S");
        else if (cp == 0xFB00) letters("FF");
        else if (cp == 0xFB01) letters("FI");
        else if (cp == 0xFB02) letters("FL");
        else if (cp == 0xFB03) letters("FFI");
        else if (cp == 0xFB04) letters("FFL");
        else if (cp == 0xFB05 || cp == 0xFB06) letters("ST");
        else if (int d = digit_value(cp); d >= 0) out.push_back({'D', d});
        else out.push_back({'?', 0});
    }
    return out;
}

std::int64_t add_digit(std::int64_t n, int d) {
    if (n > (saturated - d) / 10) return saturated;
    return n * 10 + d;
}

// Reads a run of letters then a run of digits from t[i]; false when either run is empty.
bool letters_digits(const std::vector<Token>& t, std::size_t& i, std::string& letters, std::int64_t& row) {
    std::size_t start = i;
    while (i < t.size() && t[i].kind == 'L') letters.push_back(static_cast<char>(t[i++].value));
    if (i == start) return false;
    std::size_t digits = i;
    row = 0;
    while (i < t.size() && t[i].kind == 'D') row = add_digit(row, t[i++].value);
    return i > digits;
}

bool is_host_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20) || cp == 0x85 || cp == 0xA0 ||
           cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
           cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

}  // namespace

std::int64_t col_to_num(std::string_view col) {
    std::int64_t n = 0;
    for (char ch : col) {
        auto c = static_cast<unsigned char>(ch);
        if (c >= 'a' && c <= 'z') c -= 32;
        std::int64_t add = static_cast<std::int64_t>(c) - 'A' + 1;
        if (n > (saturated - 26) / 26) return saturated;
        n = n * 26 + add;
    }
    return n;
}

std::string num_to_col(std::int64_t n) {
    std::string name;
    while (n > 0) {
        std::int64_t q = (n - 1) / 26, r = (n - 1) % 26;
        name.insert(name.begin(), static_cast<char>('A' + r));
        n = q;
    }
    return name;
}

CellRef split_ref(std::string_view ref) {
    auto t = tokens_of(ref);
    CellRef out{{}, 0};
    std::size_t i = 0;
    if (!letters_digits(t, i, out.letters, out.row))
        throw std::invalid_argument("Bad cell ref: " + std::string(ref));
    return out;
}

RangeRef parse_range(std::string_view range_ref) {
    auto t = tokens_of(range_ref);
    // The pattern's end anchor also matches before one final line feed.
    if (!t.empty() && t.back().kind == '\n') t.pop_back();
    std::string a, b;
    RangeRef r{};
    std::size_t i = 0;
    bool ok = letters_digits(t, i, a, r.start_row) && i < t.size() && t[i++].kind == ':' &&
              letters_digits(t, i, b, r.end_row) && i == t.size();
    if (!ok) throw std::invalid_argument("Bad range ref: " + std::string(range_ref));
    r.start_col = col_to_num(a);
    r.end_col = col_to_num(b);
    if (r.end_col < r.start_col || r.end_row < r.start_row)
        throw std::invalid_argument("Invalid range order: " + std::string(range_ref));
    return r;
}

bool in_grid(std::int64_t col, std::int64_t row) {
    return col >= 1 && col <= max_column && row >= 1 && row <= max_row;
}

bool host_int(std::string_view text, std::int64_t& out) {
    std::vector<char32_t> cps;
    for (std::size_t i = 0; i < text.size();) cps.push_back(next_cp(text, i));
    std::size_t b = 0, e = cps.size();
    while (b < e && is_host_space(cps[b])) ++b;
    while (e > b && is_host_space(cps[e - 1])) --e;
    bool neg = false;
    if (b < e && (cps[b] == '+' || cps[b] == '-')) neg = cps[b++] == '-';
    if (b == e) return false;
    std::int64_t n = 0;
    bool prev_digit = false;
    for (std::size_t i = b; i < e; ++i) {
        if (cps[i] == '_') {
            // One underscore, only between two digits.
            if (!prev_digit || i + 1 == e) return false;
            prev_digit = false;
            continue;
        }
        int d = digit_value(cps[i]);
        if (d < 0) return false;
        n = add_digit(n, d);
        prev_digit = true;
    }
    out = neg ? -n : n;
    return true;
}

std::string host_repr(std::string_view text) {
    bool has_single = text.find('\'') != text.npos, has_double = text.find('"') != text.npos;
    char quote = has_single && !has_double ? '"' : '\'';
    std::string out(1, quote);
    static const char hex[] = "0123456789abcdef";
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (c == static_cast<unsigned char>(quote)) out += std::string("\\") + quote;
        else if (c < 0x20 || c == 0x7F) out += std::string("\\x") + hex[c >> 4] + hex[c & 15];
        else out += ch;
    }
    out += quote;
    return out;
}

bool has_outer_space(std::string_view text) {
    if (text.empty()) return false;
    std::size_t i = 0;
    if (is_host_space(next_cp(text, i))) return true;
    // Step back to the start of the last UTF-8 sequence.
    std::size_t last = text.size() - 1;
    while (last > 0 && (static_cast<unsigned char>(text[last]) & 0xC0) == 0x80) --last;
    return is_host_space(next_cp(text, last));
}

std::string resolve_workbook_target(std::string_view target) {
    std::string base = target.starts_with('/') ? std::string(target.substr(1)) : "xl/" + std::string(target);
    std::vector<std::string> segs;
    std::size_t pos = 0;
    while (pos <= base.size()) {
        auto slash = base.find('/', pos);
        if (slash == base.npos) slash = base.size();
        std::string seg = base.substr(pos, slash - pos);
        pos = slash + 1;
        if (seg == "." || seg.empty()) continue;
        if (seg == "..") {
            if (segs.empty()) return "";
            segs.pop_back();
            continue;
        }
        segs.push_back(seg);
    }
    std::string out;
    for (const auto& s : segs) out += (out.empty() ? "" : "/") + s;
    return out;
}

std::vector<SheetEntry> workbook_sheets(const Package& pkg) {
    auto wb = load_part(pkg.read("xl/workbook.xml"), "xl/workbook.xml");
    auto rels = load_part(pkg.read("xl/_rels/workbook.xml.rels"), "xl/_rels/workbook.xml.rels");
    // Every direct child counts, whatever its tag; a repeated Id keeps the later target.
    std::unordered_map<std::string, std::string> targets;
    for (auto rel = rels->root().first_child(); rel; rel = rel.next_sibling()) {
        if (rel.type() != pugi::node_element) continue;
        std::string id = rel.attribute("Id").value(), target = rel.attribute("Target").value();
        if (!id.empty() && !target.empty()) targets[id] = target;
    }
    std::vector<SheetEntry> out;
    auto sheets = child_in(wb->root(), ns_main, "sheets");
    for (auto sh = sheets.first_child(); sh; sh = sh.next_sibling()) {
        if (!is_element(sh, ns_main, "sheet")) continue;
        auto it = targets.find(attribute_in(sh, ns_rel, "id").value());
        if (it == targets.end()) continue;
        out.push_back({sh.attribute("name").value(), it->second, resolve_workbook_target(it->second)});
    }
    return out;
}

std::string find_sheet_file(const Package& pkg, const std::string& sheet_name) {
    for (const auto& sh : workbook_sheets(pkg)) {
        if (sh.name != sheet_name) continue;
        // Chart sheets and targets that climb out of the worksheets folder are not worksheets.
        if (!sh.part.starts_with("xl/worksheets/"))
            throw std::invalid_argument("Unexpected sheet target: " + sh.target);
        return sh.part;
    }
    throw std::invalid_argument("Sheet not found: " + sheet_name);
}

std::string find_sheet_file(const std::string& xlsx_path, const std::string& sheet_name) {
    Package pkg(xlsx_path);
    return find_sheet_file(pkg, sheet_name);
}

}  // namespace runner::workbook
