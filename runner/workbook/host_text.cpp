// The host's text rules that the runner writes in C++: UTF-8, str.isspace/strip, int() and repr().
#include "runner/workbook/host_text.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

#include "runner/workbook/errors.hpp"

namespace runner::workbook {
namespace {

// The largest int64, which add_digit returns instead of overflowing and which host_int then
// negates for a leading minus.
constexpr std::int64_t saturated = std::numeric_limits<std::int64_t>::max();

// Zeros of every run of decimal digits (Unicode category Nd) that the host's \d and int() accept.
constexpr std::array<char32_t, 66> digit_zeros = {
    0x30,    0x660,   0x6f0,   0x7c0,   0x966,   0x9e6,   0xa66,   0xae6,   0xb66,   0xbe6,   0xc66,
    0xce6,   0xd66,   0xde6,   0xe50,   0xed0,   0xf20,   0x1040,  0x1090,  0x17e0,  0x1810,  0x1946,
    0x19d0,  0x1a80,  0x1a90,  0x1b50,  0x1bb0,  0x1c40,  0x1c50,  0xa620,  0xa8d0,  0xa900,  0xa9d0,
    0xa9f0,  0xaa50,  0xabf0,  0xff10,  0x104a0, 0x10d30, 0x11066, 0x110f0, 0x11136, 0x111d0, 0x112f0,
    0x11450, 0x114d0, 0x11650, 0x116c0, 0x11730, 0x118e0, 0x11950, 0x11c50, 0x11d50, 0x11da0, 0x16a60,
    0x16ac0, 0x16b50, 0x1d7ce, 0x1d7d8, 0x1d7e2, 0x1d7ec, 0x1d7f6, 0x1e140, 0x1e2f0, 0x1e950, 0x1fbf0};

std::int64_t add_digit(std::int64_t n, int d) {
    // Tests before multiplying so n * 10 + d never overflows: with n = 922337203685477580, d = 7
    // gives exactly the maximum, while d = 8 exceeds (saturated - 8) / 10 and saturates.
    if (n > (saturated - d) / 10) return saturated;
    return n * 10 + d;
}

}  // namespace

char32_t next_code_point(std::string_view s, std::size_t& i) {
    auto b = static_cast<unsigned char>(s[i]);
    // The lead byte sets the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3, 11110xxx is 4; a
    // continuation byte or 0xF8 and above gives 0.
    int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
        ++i;
        return 0xFFFD;
    }
    // 0x7F >> len keeps the lead byte's payload bits; for C3 A9 the mask 0x1F leaves 3, and (3 <<
    // 6) | 0x29 gives U+00E9.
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

std::size_t code_point_count(std::string_view s) {
    // Counts every byte that is not a 10xxxxxx continuation byte, so the count matches code points
    // only for valid UTF-8.
    return static_cast<std::size_t>(
        std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool valid_utf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    std::size_t n = s.size(), i = 0;
    while (i < n) {
        unsigned c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        unsigned lo = 0x80, hi = 0xBF;
        // The ranges leave out lead bytes C0, C1, F5 and above, as well as stray continuation
        // bytes.
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            // lo and hi narrow only the second byte: E0 and F0 need it high enough to exclude
            // overlong forms, ED keeps it at or below 9F to exclude surrogates, and F4 keeps it at
            // or below 8F to cap at U+10FFFF.
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        if (i + len > n) return false;
        if (p[i + 1] < lo || p[i + 1] > hi) return false;
        for (std::size_t k = 2; k < len; ++k)
            if (p[i + k] < 0x80 || p[i + k] > 0xBF) return false;
        i += len;
    }
    return true;
}

std::string pipe_text(std::string raw) {
    if (!valid_utf8(raw)) throw utf8_error(std::move(raw));
    std::string out;
    out.reserve(raw.size());
    // A "\r\n" pair becomes one "\n", so "a\r\r\nb" comes out as "a\n\nb".
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r') {
            out += '\n';
            if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
        } else {
            out += raw[i];
        }
    }
    return out;
}

int decimal_digit_value(char32_t cp) {
    // upper_bound finds the first zero above cp, so the entry before it is the nearest zero at or
    // below cp; cp is a digit only when it lies within 9 of that zero.
    auto it = std::upper_bound(digit_zeros.begin(), digit_zeros.end(), cp);
    if (it == digit_zeros.begin()) return -1;
    char32_t zero = *(it - 1);
    return cp - zero <= 9 ? static_cast<int>(cp - zero) : -1;
}

bool host_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20) || cp == 0x85 || cp == 0xA0 ||
           cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
           cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

std::string host_strip(std::string_view s) {
    std::size_t begin = 0, end = 0, i = 0;
    bool seen = false;
    while (i < s.size()) {
        std::size_t at = i;
        // end moves to just past each character that is not a space, so after the loop it marks
        // the end of the last such character, and begin marks the first; a text of spaces alone
        // gives an empty result.
        if (!host_space(next_code_point(s, i))) {
            if (!seen) begin = at;
            seen = true;
            end = i;
        }
    }
    return seen ? std::string(s.substr(begin, end - begin)) : std::string();
}

bool has_outer_space(std::string_view text) {
    if (text.empty()) return false;
    std::size_t i = 0;
    if (host_space(next_code_point(text, i))) return true;
    // Step back to the start of the last UTF-8 sequence.
    std::size_t last = text.size() - 1;
    while (last > 0 && (static_cast<unsigned char>(text[last]) & 0xC0) == 0x80) --last;
    // last now indexes a lead byte, so the decode reads the final character whole.
    return host_space(next_code_point(text, last));
}

bool host_int(std::string_view text, std::int64_t& out) {
    std::vector<char32_t> cps;
    for (std::size_t i = 0; i < text.size();) cps.push_back(next_code_point(text, i));
    std::size_t b = 0, e = cps.size();
    while (b < e && host_space(cps[b])) ++b;
    while (e > b && host_space(cps[e - 1])) --e;
    bool neg = false;
    // Only one sign is taken, and blanks after it are not skipped, so "- 5" fails at the digit
    // check; a sign alone fails on the next line.
    if (b < e && (cps[b] == '+' || cps[b] == '-')) neg = cps[b++] == '-';
    if (b == e) return false;
    std::int64_t n = 0;
    bool prev_digit = false;
    for (std::size_t i = b; i < e; ++i) {
        // "1_000" gives 1000, but "_1", "1_" and "1__0" fail: a second underscore finds prev_digit
        // false.
        if (cps[i] == '_') {
            // One underscore, only between two digits.
            if (!prev_digit || i + 1 == e) return false;
            prev_digit = false;
            continue;
        }
        int d = decimal_digit_value(cps[i]);
        if (d < 0) return false;
        n = add_digit(n, d);
        prev_digit = true;
    }
    // Negation happens after saturation, so a large negative number comes out as -saturated.
    out = neg ? -n : n;
    return true;
}

std::string host_repr(std::string_view text) {
    bool has_single = text.find('\'') != text.npos, has_double = text.find('"') != text.npos;
    // Double quotes are chosen only when the text has a single quote and no double quote;
    // otherwise single quotes are used and any single quote inside is escaped.
    char quote = has_single && !has_double ? '"' : '\'';
    std::string out(1, quote);
    static const char hex[] = "0123456789abcdef";
    // Escaping works per byte: bytes of multi-byte UTF-8 characters are copied unchanged, and only
    // control bytes and DEL become \xNN.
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

}  // namespace runner::workbook
