// A1 references: column letters, cell and range references, the sheet grid, the places of rows and cells.
#include "runner/workbook/a1_refs.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <vector>

#include "runner/workbook/host_text.hpp"

namespace runner::workbook {
namespace {

constexpr std::int64_t saturated = std::numeric_limits<std::int64_t>::max();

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
        char32_t cp = next_code_point(s, i);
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
        else if (int d = decimal_digit_value(cp); d >= 0) out.push_back({'D', d});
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

namespace {

// One plain cell reference at text[i]: letters, then digits without a leading zero, both within the grid.
bool plain_cell(std::string_view text, std::size_t& i, std::int64_t& col, std::int64_t& row) {
    std::size_t start = i;
    col = 0;
    while (i < text.size() && i - start < 4) {
        char c = text[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        if (c < 'A' || c > 'Z') break;
        col = col * 26 + (c - 'A' + 1);
        ++i;
    }
    if (i == start || text.substr(i).starts_with("0")) return false;
    std::size_t digits = i;
    row = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - digits < 8) row = row * 10 + (text[i++] - '0');
    return i > digits && in_grid(col, row);
}

}  // namespace

std::optional<RangeRef> read_area(std::string_view text) {
    RangeRef a{};
    std::size_t i = 0;
    if (!plain_cell(text, i, a.start_col, a.start_row)) return std::nullopt;
    if (i == text.size()) {
        a.end_col = a.start_col;
        a.end_row = a.start_row;
        return a;
    }
    if (text[i++] != ':' || !plain_cell(text, i, a.end_col, a.end_row) || i != text.size()) return std::nullopt;
    if (a.end_col < a.start_col || a.end_row < a.start_row) return std::nullopt;
    return a;
}

std::string area_text(const RangeRef& a) {
    std::string out = num_to_col(a.start_col) + std::to_string(a.start_row);
    if (a.end_col != a.start_col || a.end_row != a.start_row)
        out += ":" + num_to_col(a.end_col) + std::to_string(a.end_row);
    return out;
}

std::int64_t plain_number(std::string_view s) {
    if (s.empty() || s.size() > 18) return -1;
    std::int64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

std::int64_t ref_column(std::string_view r) {
    // Up to three ASCII letters then an ASCII digit, as every cell of the grid has them: the letters are what
    // split_ref would read. The scans call this for every cell of a part.
    std::int64_t col = 0;
    std::size_t n = 0;
    for (; n < r.size() && n < 4; ++n) {
        char c = r[n] >= 'a' && r[n] <= 'z' ? static_cast<char>(r[n] - 32) : r[n];
        if (c < 'A' || c > 'Z') break;
        col = col * 26 + (c - 'A' + 1);
    }
    if (n > 0 && n < 4 && n < r.size() && r[n] >= '0' && r[n] <= '9') return col;
    try {
        return col_to_num(split_ref(r).letters);
    } catch (const std::invalid_argument&) {
        return 0;
    }
}

}  // namespace runner::workbook
