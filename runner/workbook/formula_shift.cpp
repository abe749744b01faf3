// Moving a formula's text to another cell, as copying it there would: relative references follow it.
#include "runner/workbook/formula_shift.hpp"

#include <algorithm>
#include <vector>

#include "runner/workbook/a1_refs.hpp"

namespace runner::workbook {
namespace {

enum class Kind { text, quoted, bracket, brace, error, number, word, colon, bang, open, other };

struct Token {
    Kind kind;
    std::string_view text;
};

bool letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool high(char c) { return static_cast<unsigned char>(c) >= 0x80; }
// Names may hold letters of any script (UTF-8 lead and continuation bytes), digits, "_", ".", "\" and "?".
bool word_start(char c) { return letter(c) || high(c) || c == '_' || c == '\\' || c == '$'; }
bool word_char(char c) { return word_start(c) || digit(c) || c == '.' || c == '?'; }

// The error literals of the formula grammar, which hold characters that are operators elsewhere.
constexpr std::string_view errors[] = {"#NULL!", "#DIV/0!", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#N/A",
                                       "#GETTING_DATA"};

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = s[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        if (c != prefix[i]) return false;
    }
    return true;
}

// End of a quoted run starting at s[i] == q; a doubled quote stands for itself. An unclosed run ends the text.
std::size_t quoted_end(std::string_view s, std::size_t i, char q) {
    for (++i; i < s.size(); ++i) {
        if (s[i] != q) continue;
        if (i + 1 < s.size() && s[i + 1] == q) {
            ++i;
            continue;
        }
        return i + 1;
    }
    return s.size();
}

std::vector<Token> tokenize(std::string_view s) {
    std::vector<Token> out;
    std::size_t i = 0;
    auto push = [&](Kind k, std::size_t end) {
        out.push_back({k, s.substr(i, end - i)});
        i = end;
    };
    while (i < s.size()) {
        char c = s[i];
        if (c == '"') {
            push(Kind::text, quoted_end(s, i, '"'));
        } else if (c == '\'') {
            push(Kind::quoted, quoted_end(s, i, '\''));
        } else if (c == '[') {
            // Structured references nest brackets and escape "[", "]", "#" and "'" with a "'".
            std::size_t j = i, depth = 0;
            for (; j < s.size(); ++j) {
                if (s[j] == '\'') {
                    ++j;
                } else if (s[j] == '[') {
                    ++depth;
                } else if (s[j] == ']' && --depth == 0) {
                    ++j;
                    break;
                }
            }
            push(Kind::bracket, std::min(j, s.size()));
        } else if (c == '{') {
            std::size_t j = i + 1;
            while (j < s.size() && s[j] != '}') j = s[j] == '"' ? quoted_end(s, j, '"') : j + 1;
            push(Kind::brace, std::min(j + 1, s.size()));
        } else if (c == '#') {
            std::size_t end = i + 1;
            Kind k = Kind::other;
            for (auto e : errors)
                if (starts_with_nocase(s.substr(i), e)) {
                    end = i + e.size();
                    k = Kind::error;
                    break;
                }
            push(k, end);
        } else if (digit(c) || (c == '.' && i + 1 < s.size() && digit(s[i + 1]))) {
            std::size_t j = i;
            while (j < s.size() && digit(s[j])) ++j;
            if (j < s.size() && s[j] == '.')
                for (++j; j < s.size() && digit(s[j]);) ++j;
            if (j < s.size() && (s[j] == 'E' || s[j] == 'e')) {
                std::size_t e = j + 1;
                if (e < s.size() && (s[e] == '+' || s[e] == '-')) ++e;
                if (e < s.size() && digit(s[e])) {
                    j = e;
                    while (j < s.size() && digit(s[j])) ++j;
                }
            }
            push(Kind::number, j);
        } else if (word_start(c)) {
            std::size_t j = i + 1;
            while (j < s.size() && word_char(s[j])) ++j;
            push(Kind::word, j);
        } else {
            push(c == ':' ? Kind::colon : c == '!' ? Kind::bang : c == '(' ? Kind::open : Kind::other, i + 1);
        }
    }
    return out;
}

// One axis of a reference: "$"-absolute or not, its number, and the text it was written with.
struct Axis {
    bool absolute = false;
    std::int64_t n = 0;
    std::string_view text;
};

// Reads "$"? then letters (a column) from s[i]; at most three letters, up to XFD.
bool column_axis(std::string_view s, std::size_t& i, Axis& a) {
    a.absolute = i < s.size() && s[i] == '$';
    std::size_t start = i + (a.absolute ? 1 : 0), j = start;
    while (j < s.size() && letter(s[j]) && j - start < 4) ++j;
    a.text = s.substr(start, j - start);
    if (a.text.empty() || a.text.size() > 3) return false;
    a.n = col_to_num(a.text);
    i = j;
    return a.n <= max_column;
}

// Reads "$"? then digits (a row) from s[i]; no leading zero, up to the grid's last row.
bool row_axis(std::string_view s, std::size_t& i, Axis& a) {
    a.absolute = i < s.size() && s[i] == '$';
    std::size_t start = i + (a.absolute ? 1 : 0), j = start;
    while (j < s.size() && digit(s[j]) && j - start < 8) ++j;
    a.text = s.substr(start, j - start);
    if (a.text.empty() || a.text[0] == '0') return false;
    a.n = 0;
    for (char c : a.text) a.n = a.n * 10 + (c - '0');
    i = j;
    return a.n <= max_row;
}

bool cell_word(std::string_view w, Axis& col, Axis& row) {
    std::size_t i = 0;
    return column_axis(w, i, col) && row_axis(w, i, row) && i == w.size();
}

bool column_word(std::string_view w, Axis& col) {
    std::size_t i = 0;
    return column_axis(w, i, col) && i == w.size();
}

bool row_word(std::string_view w, Axis& row) {
    std::size_t i = 0;
    return row_axis(w, i, row) && i == w.size();
}

class Shifter {
public:
    Shifter(std::string_view formula, std::int64_t rows, std::int64_t cols)
        : t_(tokenize(formula)), rows_(rows), cols_(cols) {}

    std::string run() {
        std::string out;
        for (std::size_t i = 0; i < t_.size();) {
            if (std::size_t end = operand(i, out); end > i) {
                i = end;
                continue;
            }
            out += t_[i++].text;
        }
        return out;
    }

private:
    Kind kind(std::size_t i) const { return i < t_.size() ? t_[i].kind : Kind::other; }

    // A word that something else claims: a function name, a table's name, or a sheet name.
    bool claimed(std::size_t i) const {
        Kind next = kind(i + 1);
        return next == Kind::open || next == Kind::bracket || next == Kind::bang;
    }

    // The sheet prefix at t_[i] ([book] sheet !, or sheet:sheet ! of a 3-D reference): the index after its
    // "!", or i when there is none.
    std::size_t prefix(std::size_t i) const {
        std::size_t k = i;
        if (kind(k) == Kind::bracket) ++k;
        if (kind(k) == Kind::bang) return k + 1;  // [book]!name
        if (kind(k) != Kind::word && kind(k) != Kind::quoted) return i;
        // A first sheet that reads as a cell would have to be quoted: "A1:Sheet2!B1" is a range.
        Axis c, r;
        bool first_is_cell = kind(k) == Kind::word && cell_word(t_[k].text, c, r);
        if (kind(k + 1) == Kind::colon && !first_is_cell && (kind(k + 2) == Kind::word || kind(k + 2) == Kind::quoted) &&
            kind(k + 3) == Kind::bang)
            return k + 4;
        return kind(k + 1) == Kind::bang ? k + 2 : i;
    }

    // Moves one axis; false when it leaves the grid.
    static bool move(const Axis& a, std::int64_t by, std::int64_t last, bool column, std::string& out) {
        if (a.absolute) out += '$';
        if (a.absolute || by == 0) {
            out += a.text;
            return true;
        }
        std::int64_t n = a.n + by;
        if (n < 1 || n > last) return false;
        out += column ? num_to_col(n) : std::to_string(n);
        return true;
    }

    // A reference operand at t_[i]: prefixed cells joined by ":" (A1:B2, Sheet1!A1:Sheet1!B2), a column pair
    // or a row pair. Appends it moved and returns the index after it, or returns i when there is none.
    std::size_t operand(std::size_t i, std::string& out) const {
        std::string moved;
        bool on_grid = true;
        std::size_t end = i, at = i;
        for (;;) {
            std::size_t p = prefix(at);
            std::string piece;
            for (std::size_t k = at; k < p; ++k) piece += t_[k].text;
            Axis c1, r1, c2, r2;
            std::size_t next;
            bool cell = false;
            if (kind(p) == Kind::word && !claimed(p) && cell_word(t_[p].text, c1, r1)) {
                on_grid &= move(c1, cols_, max_column, true, piece);
                on_grid &= move(r1, rows_, max_row, false, piece);
                next = p + 1;
                cell = true;
            } else if (at == i && kind(p) == Kind::word && kind(p + 1) == Kind::colon && kind(p + 2) == Kind::word &&
                       !claimed(p + 2) && column_word(t_[p].text, c1) && column_word(t_[p + 2].text, c2)) {
                on_grid &= move(c1, cols_, max_column, true, piece);
                piece += ':';
                on_grid &= move(c2, cols_, max_column, true, piece);
                next = p + 3;
            } else if (at == i && (kind(p) == Kind::word || kind(p) == Kind::number) && kind(p + 1) == Kind::colon &&
                       (kind(p + 2) == Kind::word || kind(p + 2) == Kind::number) && !claimed(p + 2) &&
                       row_word(t_[p].text, r1) && row_word(t_[p + 2].text, r2)) {
                on_grid &= move(r1, rows_, max_row, false, piece);
                piece += ':';
                on_grid &= move(r2, rows_, max_row, false, piece);
                next = p + 3;
            } else {
                break;
            }
            if (at != i) moved += ':';
            moved += piece;
            end = next;
            // Only cells continue an area: A1:B2:C3.
            if (!cell || kind(end) != Kind::colon) break;
            at = end + 1;
        }
        if (end == i) return i;
        out += on_grid ? moved : "#REF!";
        return end;
    }

    std::vector<Token> t_;
    std::int64_t rows_, cols_;
};

}  // namespace

std::string shift_formula(std::string_view formula, std::int64_t rows, std::int64_t cols) {
    return Shifter(formula, rows, cols).run();
}

}  // namespace runner::workbook
