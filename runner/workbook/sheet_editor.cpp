// The sheet editor: cells of one parsed worksheet set by reference, its used range, the rule for number texts.
#include "runner/workbook/sheet_editor.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

#include "runner/workbook/a1_refs.hpp"
#include "runner/workbook/formula_shift.hpp"
#include "runner/workbook/host_text.hpp"
#include "runner/workbook/part_xml.hpp"

namespace runner::workbook {
namespace {

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool is_number_text(std::string_view s) {
    std::size_t i = 0, n = s.size();
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t int_start = i;
    while (i < n && ascii_digit(s[i])) ++i;
    std::size_t int_end = i, frac_start = i, frac_end = i;
    bool int_digits = i > int_start, frac_digits = false;
    if (i < n && s[i] == '.') {
        frac_start = ++i;
        while (i < n && ascii_digit(s[i])) ++i;
        frac_end = i;
        frac_digits = i > frac_start;
    }
    if (!int_digits && !frac_digits) return false;
    std::size_t mantissa_end = i;
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t e = i;
        while (i < n && ascii_digit(s[i])) ++i;
        if (i == e) return false;
    }
    if (i != n) return false;
    // Readers hold a number cell as a double: one beyond its range shows as infinity (the office gives #NUM!
    // for every formula on it), so such a text stays text, as Excel keeps 1E400 typed into a cell. One too
    // small reads as 0 or a denormal, a number still. from_chars is locale-free, and takes no "+".
    std::size_t from = s[0] == '+' ? 1 : 0;
    double value = 0;
    auto ec = std::from_chars(s.data() + from, s.data() + n, value).ec;
    if (ec != std::errc::result_out_of_range) return true;
    // Out of range either way: it overflows when its first non-zero digit stands at or left of the units.
    std::int64_t place = 0;  // of that digit: 1 for the units, 0 for tenths
    if (auto k = s.substr(int_start, int_end - int_start).find_first_not_of('0'); k != s.npos) {
        place = static_cast<std::int64_t>(int_end - int_start - k);
    } else {
        auto f = s.substr(frac_start, frac_end - frac_start).find_first_not_of('0');
        place = -static_cast<std::int64_t>(f == s.npos ? 0 : f);
    }
    std::int64_t exponent = 0;
    if (mantissa_end < n) {
        std::size_t e = mantissa_end + 1;
        bool negative = s[e] == '-';
        if (s[e] == '+' || s[e] == '-') ++e;
        // Any exponent past a few thousand decides alone; saturate rather than overflow.
        for (; e < n; ++e) exponent = std::min<std::int64_t>(exponent * 10 + (s[e] - '0'), 1'000'000'000);
        if (negative) exponent = -exponent;
    }
    return place + exponent < 1;
}

// Rows of sheetData and the cells readers place in each touched row, indexed once so that a range edit
// stays linear in the size of the part. Readers merge every row element of one number into that row, place
// a cell by its own r whichever row element holds it (a cell without r at its place, SheetPlaces), and show
// the last element of one reference in part order. New rows and cells are placed by their neighbours'
// numbers; where rows or cells are out of order, or an r cannot be read, placement falls back to the
// document-order scan, which then raises the same error at the same cell.
class SheetEditor::Index {
public:
    // A cell element, the row element holding it and that row's own number.
    struct Held {
        pugi::xml_node cell, row;
        std::int64_t row_num = 0;
    };
    struct Cells {
        std::unordered_map<std::int64_t, Held> shown;                // by column: the element readers show
        std::unordered_map<std::int64_t, std::vector<Held>> hidden;  // the earlier ones of the same column
    };

    Index(pugi::xml_node sheet_data, std::int64_t rows_before) : data_(sheet_data), rows_before_(rows_before) {
        SheetPlaces places(rows_before);
        std::size_t ordinal = 0;
        for (auto ch = data_.first_child(); ch; ch = ch.next_sibling()) {
            if (ch.type() != pugi::node_element) continue;
            ++ordinal;
            std::int64_t r = 0;
            bool is_row = is_element(ch, ns_main, "row");
            bool ok = number_of(ch, is_row, places, r);
            if (!ok) {
                sorted_ = false;
                if (is_row && !bad_row_) bad_row_ = ch;
                continue;
            }
            // Past a row whose number cannot be read, no row is found (row() raises that row's error).
            if (is_row && !bad_row_) {
                rows_of_[r].push_back({ch, ordinal});
                note_named_elsewhere(ch, r, ordinal);
            }
            if (sorted_) {
                if (any_ && r < last_) sorted_ = false;
                ordered_.emplace(r, ch);
                last_ = r;
                any_ = true;
            }
        }
    }

    // The first row element of number target, made when there is none.
    pugi::xml_node row(std::int64_t target) {
        if (auto it = rows_of_.find(target); it != rows_of_.end()) return it->second.front().node;
        if (bad_row_) throw_bad_int(bad_row_.attribute("r").value());
        pugi::xml_node before;
        if (sorted_) {
            auto it = ordered_.upper_bound(target);
            if (it != ordered_.end()) before = it->second;
        } else {
            SheetPlaces places(rows_before_);
            for (auto ch = data_.first_child(); ch && !before; ch = ch.next_sibling()) {
                if (ch.type() != pugi::node_element) continue;
                std::int64_t r = 0;
                if (!number_of(ch, is_element(ch, ns_main, "row"), places, r)) throw_bad_int(ch.attribute("r").value());
                if (r > target) before = ch;
            }
        }
        // Never before a row without r: the first row of a greater number follows one of a smaller number.
        auto row = add_main_element(data_, "row", before);
        row.append_attribute("r").set_value(std::to_string(target).c_str());
        rows_of_[target].push_back({row, 0});
        if (sorted_) ordered_.emplace(target, row);
        return row;
    }

    // The cells readers place in row target, from every row element of that number and every cell whose own
    // r names it, in part order.
    Cells& cells(std::int64_t target) {
        auto [it, fresh] = cells_.try_emplace(target);
        Cells& c = it->second;
        if (!fresh) return c;
        std::vector<Placed> seen;
        if (auto rows = rows_of_.find(target); rows != rows_of_.end()) {
            for (const auto& row : rows->second) {
                SheetPlaces places;
                places.row(true, target);
                std::size_t pos = 0;
                for (auto ch = row.node.first_child(); ch; ch = ch.next_sibling()) {
                    ++pos;
                    if (!is_element(ch, ns_main, "c")) continue;
                    const char* r = ch.attribute("r").value();
                    std::int64_t col = places.cell(r);
                    auto at = reader_place(r);
                    if (at && at->row != target) continue;  // placed in the row it names
                    // An r that names no cell: readers drop the element, and no edit takes it.
                    if (*r && !at) continue;
                    if (col > 0) seen.push_back({row.ordinal, pos, col, {ch, row.node, target}});
                }
            }
        }
        if (auto named = named_elsewhere_.find(target); named != named_elsewhere_.end()) {
            seen.insert(seen.end(), named->second.begin(), named->second.end());
            std::stable_sort(seen.begin(), seen.end(), [](const Placed& a, const Placed& b) {
                return a.ordinal != b.ordinal ? a.ordinal < b.ordinal : a.pos < b.pos;
            });
        }
        for (const auto& s : seen) {
            auto [at, added] = c.shown.try_emplace(s.col, s.held);
            if (added) continue;
            c.hidden[s.col].push_back(at->second);
            at->second = s.held;
        }
        return c;
    }

    struct Placement {
        std::map<std::int64_t, pugi::xml_node> by_col;  // first cell of each column, when sorted
        bool sorted = true;
        pugi::xml_node ext;  // the row's extLst: new cells go before it
    };

    // The place of a new cell of column col in row: before the first cell of a greater column, else before
    // the row's extLst, else at the end. Never before a cell without r, which follows one of a smaller column.
    pugi::xml_node place(pugi::xml_node row, std::int64_t row_num, std::int64_t col) {
        Placement& p = placement(row, row_num);
        pugi::xml_node before;
        if (p.sorted) {
            auto it = p.by_col.upper_bound(col);
            before = it != p.by_col.end() ? it->second : p.ext;
        } else {
            before = p.ext;
            std::int64_t at = 0;
            for (auto ch = row.first_child(); ch && ch != p.ext; ch = ch.next_sibling()) {
                if (!is_element(ch, ns_main, "c")) continue;
                const char* r = ch.attribute("r").value();
                at = *r ? col_to_num(split_ref(r).letters) : at + 1;
                if (at > col) {
                    before = ch;
                    break;
                }
            }
        }
        return before;
    }

    // Notes a new cell of column col placed in row.
    void placed(pugi::xml_node row, std::int64_t col, pugi::xml_node cell) {
        auto it = placements_.find(row.internal_object());
        if (it != placements_.end() && it->second.sorted) it->second.by_col.try_emplace(col, cell);
    }
    // Before a cell of row is removed: its placement is read again when next needed.
    void forget_placement(pugi::xml_node row) { placements_.erase(row.internal_object()); }

private:
    struct RowAt {
        pugi::xml_node node;
        std::size_t ordinal;  // among the elements of sheetData; 0 for a row made here
    };
    // A cell element at column col of the row readers place it in; ordinal (of its row element among the
    // elements of sheetData) and pos (its own among that row's children) give its place in part order.
    struct Placed {
        std::size_t ordinal, pos;
        std::int64_t col;
        Held held;
    };

    Placement& placement(pugi::xml_node row, std::int64_t row_num) {
        auto [it, fresh] = placements_.try_emplace(row.internal_object());
        Placement& p = it->second;
        if (!fresh) return p;
        std::int64_t last = 0;
        SheetPlaces places;
        places.row(true, row_num);
        for (auto ch = row.first_child(); ch; ch = ch.next_sibling()) {
            if (ch.type() != pugi::node_element) continue;
            if (!p.ext && is_element(ch, ns_main, "extLst")) p.ext = ch;
            if (!is_element(ch, ns_main, "c")) continue;
            std::int64_t col = places.cell(ch.attribute("r").value());
            if (p.ext || !p.sorted) continue;  // placement never looks past the extLst
            if (col == 0 || col < last) {
                p.sorted = false;
                continue;
            }
            p.by_col.try_emplace(col, ch);
            last = col;
        }
        return p;
    }

    // Notes the cells of a row element (number num) whose own r names another row: readers show them there.
    // Every cell of the part comes here, so the r is read before the element's namespace.
    void note_named_elsewhere(pugi::xml_node row, std::int64_t num, std::size_t ordinal) {
        char digits[24];
        *std::to_chars(digits, digits + sizeof digits - 1, num).ptr = '\0';
        std::size_t pos = 0;
        for (auto ch = row.first_child(); ch; ch = ch.next_sibling()) {
            ++pos;  // orders the children of one row, cells or not
            // A cell's r is nearly always its first attribute.
            auto a = ch.first_attribute();
            if (a && std::strcmp(a.name(), "r") != 0) a = ch.attribute("r");
            if (!a || !names_other_row(a.value(), num, digits) || !is_element(ch, ns_main, "c")) continue;
            auto at = reader_place(a.value());
            named_elsewhere_[at->row].push_back({ordinal, pos, at->col, {ch, row, num}});
        }
    }

    // A row's number, or for another child of sheetData the r it has (0 without one); false when an r is
    // not an integer.
    static bool number_of(pugi::xml_node ch, bool is_row, SheetPlaces& places, std::int64_t& r) {
        auto a = ch.attribute("r");
        r = 0;
        if (a && !host_int(a.value(), r)) return false;
        if (is_row) r = places.row(bool(a), r);
        return true;
    }
    [[noreturn]] static void throw_bad_int(const char* text) {
        throw std::invalid_argument("invalid literal for int() with base 10: " + host_repr(text));
    }

    pugi::xml_node data_;
    std::int64_t rows_before_;
    std::unordered_map<std::int64_t, std::vector<RowAt>> rows_of_;
    std::unordered_map<std::int64_t, std::vector<Placed>> named_elsewhere_;
    std::map<std::int64_t, pugi::xml_node> ordered_;
    pugi::xml_node bad_row_;
    bool sorted_ = true, any_ = false;
    std::int64_t last_ = 0;
    std::unordered_map<std::int64_t, Cells> cells_;
    std::unordered_map<const void*, Placement> placements_;
};

std::optional<RangeFormula::Kind> range_formula_kind(std::string_view t) {
    if (t == "array") return RangeFormula::Kind::array;
    if (t == "dataTable") return RangeFormula::Kind::data_table;
    return std::nullopt;
}

std::optional<RangeRef> anchor_place(const char* r, std::int64_t row, std::int64_t col) {
    if (!r || !*r) return in_grid(col, row) ? std::optional<RangeRef>(RangeRef{col, row, col, row}) : std::nullopt;
    auto at = read_area(r);
    if (at && (at->end_row != at->start_row || at->end_col != at->start_col)) return std::nullopt;
    return at;
}

bool AnchorMove::takes(std::int64_t at_row, std::int64_t at_col) const {
    return at_row >= area.start_row && at_row <= area.end_row && at_col >= area.start_col && at_col <= area.end_col;
}

std::string AnchorMove::formula_at(std::int64_t at_row, std::int64_t at_col) const {
    return shift_formula(formula, at_row - row, at_col - col);
}

RangeRef AnchorMove::area_from(std::int64_t at_row) const {
    RangeRef a = area;
    a.start_row = at_row;
    return a;
}

namespace {

// One cell of a used range at text[i]: "$", letters, "$", digits; the same text without its "$" signs goes
// to plain.
bool used_range_cell(std::string_view text, std::size_t& i, std::string& plain) {
    auto run = [&](bool (*of)(char)) {
        if (i < text.size() && text[i] == '$') ++i;
        std::size_t start = i;
        while (i < text.size() && of(text[i])) plain += text[i++];
        return i > start;
    };
    return run([](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }) && run(ascii_digit);
}

}  // namespace

std::optional<RangeRef> read_used_range(std::string_view ref) {
    std::string plain;
    std::size_t i = 0;
    if (!used_range_cell(ref, i, plain)) return std::nullopt;
    if (i < ref.size()) {
        if (ref[i++] != ':') return std::nullopt;
        plain += ':';
        if (!used_range_cell(ref, i, plain) || i != ref.size()) return std::nullopt;
    }
    return read_area(plain);
}

std::optional<std::string> grown_used_range(std::string_view ref, const RangeRef& edited) {
    auto old = read_used_range(ref);
    if (!old) return std::nullopt;
    RangeRef a{std::min(old->start_col, edited.start_col), std::min(old->start_row, edited.start_row),
               std::max(old->end_col, edited.end_col), std::max(old->end_row, edited.end_row)};
    if (a.start_col == old->start_col && a.start_row == old->start_row && a.end_col == old->end_col &&
        a.end_row == old->end_row)
        return std::nullopt;
    return area_text(a);
}

SheetEditor::SheetEditor(pugi::xml_node worksheet, std::int64_t rows_before) : rows_before_(rows_before) {
    worksheet_ = worksheet;
    data_ = child_in(worksheet, ns_main, "sheetData");
    if (!data_) throw std::invalid_argument("sheetData not found");
    index_ = std::make_unique<Index>(data_, rows_before);
}

SheetEditor::~SheetEditor() = default;

void SheetEditor::set(const std::string& letters, std::int64_t row_num, std::string_view value) {
    std::int64_t col = col_to_num(letters);
    if (!in_grid(col, row_num)) throw std::invalid_argument("Bad cell ref: " + letters + std::to_string(row_num));
    if (!index_) {
        edited_.push_back({row_num, col});
        return;
    }
    std::string ref = letters + std::to_string(row_num);
    auto& cells = index_->cells(row_num);
    Index::Held held;
    if (auto it = cells.shown.find(col); it != cells.shown.end()) {
        held = it->second;
        // The elements readers hide go: the office shows an earlier formula over a later value, and an
        // earlier value under a later empty element, where openpyxl shows the last element alone.
        if (auto hid = cells.hidden.find(col); hid != cells.hidden.end()) {
            for (const auto& h : hid->second) drop_hidden(h.cell, h.row, h.row_num, row_num, col);
            cells.hidden.erase(hid);
        }
        auto r = held.cell.attribute("r");
        if (!r) r = held.cell.prepend_attribute("r");
        if (!*r.value()) r.set_value(ref.c_str());
    } else {
        auto row = index_->row(row_num);
        held = {add_main_element(row, "c", index_->place(row, row_num, col)), row, row_num};
        held.cell.append_attribute("r").set_value(ref.c_str());
        index_->placed(row, col, held.cell);
        cells.shown.emplace(col, held);
    }
    // An edited row and cell carry their numbers, so that no reader can place them otherwise.
    if (!held.row.attribute("r")) held.row.prepend_attribute("r").set_value(std::to_string(held.row_num).c_str());
    edited_.push_back({row_num, col});
    auto cell = held.cell;
    cell.remove_attribute("t");
    clear_formula(cell, row_num, col);
    if (auto is = child_in(cell, ns_main, "is")) cell.remove_child(is);
    auto ext = child_in(cell, ns_main, "extLst");
    if (is_number_text(value)) {
        auto v = child_in(cell, ns_main, "v");
        if (!v) v = add_main_element(cell, "v", ext);
        set_text(v, value);
        return;
    }
    if (auto v = child_in(cell, ns_main, "v")) cell.remove_child(v);
    cell.append_attribute("t").set_value("inlineStr");
    auto is = add_main_element(cell, "is", ext);
    auto t = add_main_element(is, "t");
    if (has_outer_space(value)) t.append_attribute("xml:space").set_value("preserve");
    set_text(t, encode_cell_text(value));
}

void SheetEditor::clear_formula(pugi::xml_node cell, std::int64_t row_num, std::int64_t col) {
    auto f = child_in(cell, ns_main, "f");
    if (!f) return;
    std::string_view t = f.attribute("t").value();
    auto area = read_area(f.attribute("ref").value());
    // The anchor holds the group's only text: its followers would be left without a formula.
    if (t == "shared" && f.attribute("si") && area)
        moves_.push_back({f.attribute("si").value(), text_of(f), row_num, col, *area});
    // Whether the edits cover the whole range is known only once they are all made.
    if (auto kind = range_formula_kind(t); kind && area) ranged_.push_back({*kind, *area});
    cell.remove_child(f);
    formula_removed_ = true;
}

void SheetEditor::drop_hidden(pugi::xml_node cell, pugi::xml_node row, std::int64_t row_of_cell,
                              std::int64_t row_num, std::int64_t col) {
    clear_formula(cell, row_num, col);
    // The cells without r right after it, in the columns after col, keep their places only with them
    // written out.
    std::int64_t at = col;
    for (auto next = cell.next_sibling(); next; next = next.next_sibling()) {
        if (!is_element(next, ns_main, "c")) continue;
        auto r = next.attribute("r");
        if ((r && *r.value()) || !in_grid(++at, row_of_cell)) break;
        if (!r) r = next.prepend_attribute("r");
        r.set_value((num_to_col(at) + std::to_string(row_of_cell)).c_str());
    }
    index_->forget_placement(row);
    row.remove_child(cell);
}

void SheetEditor::add_outer(const RangeFormula& formula) { ranged_.push_back(formula); }

namespace {

// Calls visit(f, anchor_place of the cell) for each cell of sheetData, in part order, whose first f child is
// in the main namespace.
template <class Visit>
void each_formula_cell(pugi::xml_node data, std::int64_t rows_before, const Visit& visit) {
    SheetPlaces places(rows_before);
    for (auto row = data.first_child(); row; row = row.next_sibling()) {
        if (!is_element(row, ns_main, "row")) continue;
        auto rr = row.attribute("r");
        std::int64_t own = 0;
        if (rr && !host_int(rr.value(), own)) own = 0;
        places.row(bool(rr), own);
        for (auto cell = row.first_child(); cell; cell = cell.next_sibling()) {
            if (!is_element(cell, ns_main, "c")) continue;
            const char* r = cell.attribute("r").value();
            std::int64_t col = places.cell(r);
            if (auto f = child_in(cell, ns_main, "f")) visit(f, anchor_place(r, places.row_number(), col));
        }
    }
}

}  // namespace

void SheetEditor::refuse_partial(const std::vector<RangeFormula>& formulas) const {
    if (formulas.empty()) return;
    auto before = [](const Edited& a, const Edited& b) { return a.row != b.row ? a.row < b.row : a.col < b.col; };
    std::vector<Edited> cells = edited_;
    std::sort(cells.begin(), cells.end(), before);
    cells.erase(std::unique(cells.begin(), cells.end(),
                            [](const Edited& a, const Edited& b) { return a.row == b.row && a.col == b.col; }),
                cells.end());
    std::int64_t lo = cells.front().row, hi = cells.back().row;
    std::vector<RangeFormula> partial;
    for (const auto& [kind, a] : formulas) {
        std::int64_t inside = 0;
        for (std::int64_t r = std::max(a.start_row, lo); r <= std::min(a.end_row, hi); ++r) {
            auto from = std::lower_bound(cells.begin(), cells.end(), Edited{r, a.start_col}, before);
            auto to = std::upper_bound(from, cells.end(), Edited{r, a.end_col}, before);
            inside += to - from;
        }
        // A one-cell range is covered by any edit of it.
        if (inside > 0 && inside < (a.end_row - a.start_row + 1) * (a.end_col - a.start_col + 1))
            partial.push_back({kind, a});
    }
    for (const auto& e : edited_)
        for (const auto& [kind, a] : partial)
            if (e.row >= a.start_row && e.row <= a.end_row && e.col >= a.start_col && e.col <= a.end_col)
                throw std::invalid_argument(std::string(kind == RangeFormula::Kind::array
                                                            ? "Cannot change part of an array formula: "
                                                            : "Cannot change part of a data table: ") +
                                            num_to_col(e.col) + std::to_string(e.row) + " lies in " + area_text(a));
}

void SheetEditor::finish() {
    placed_.assign(moves_.size(), false);
    if (edited_.empty()) return;
    std::vector<RangeFormula> ranged = ranged_;
    std::size_t left = moves_.size();
    // The moves of each group, so that a cell is matched against its own group's alone.
    std::unordered_map<std::string_view, std::vector<std::size_t>> by_si;
    for (std::size_t i = 0; i < moves_.size(); ++i) by_si[moves_[i].si].push_back(i);
    // One pass over the formula cells gathers the range formulas the edits left and places the new anchors;
    // when the edits are refused after it, the tree it changed is dropped unwritten.
    each_formula_cell(data_, rows_before_, [&](pugi::xml_node f, const std::optional<RangeRef>& at) {
        if (auto kind = range_formula_kind(f.attribute("t").value())) {
            if (auto area = read_area(f.attribute("ref").value())) ranged.push_back({*kind, *area});
            return;
        }
        if (left == 0) return;
        auto group = by_si.find(f.attribute("si").value());
        if (group == by_si.end() || !at) return;
        auto get = [&](const char* name) {
            auto a = f.attribute(name);
            return a ? a.value() : nullptr;
        };
        for (std::size_t i : group->second) {
            const AnchorMove& m = moves_[i];
            if (placed_[i] || !m.takes(at->start_row, at->start_col) || !shared_member(get, m.si)) continue;
            set_text(f, m.formula_at(at->start_row, at->start_col));
            f.append_attribute("ref").set_value(area_text(m.area_from(at->start_row)).c_str());
            placed_[i] = true;
            --left;
            break;
        }
    });
    refuse_partial(ranged);
    grow_dimension();
}

std::optional<RangeRef> SheetEditor::cells_set_by(const std::function<void(SheetEditor&)>& edit) {
    SheetEditor notes;
    try {
        edit(notes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return notes.edited_area();
}

std::optional<RangeRef> SheetEditor::edited_area() const {
    if (edited_.empty()) return std::nullopt;
    RangeRef a{edited_.front().col, edited_.front().row, edited_.front().col, edited_.front().row};
    for (const auto& e : edited_) {
        a.start_col = std::min(a.start_col, e.col);
        a.end_col = std::max(a.end_col, e.col);
        a.start_row = std::min(a.start_row, e.row);
        a.end_row = std::max(a.end_row, e.row);
    }
    return a;
}

// Readers that trust the dimension (openpyxl's read-only mode) read no cell outside it. Only one before
// sheetData counts: the readers that take it stop looking there.
void SheetEditor::grow_dimension() {
    auto area = edited_area();
    if (!area) return;
    for (auto ch = worksheet_.first_child(); ch && ch != data_; ch = ch.next_sibling()) {
        if (!is_element(ch, ns_main, "dimension")) continue;
        auto ref = ch.attribute("ref");
        if (auto grown = ref ? grown_used_range(ref.value(), *area) : std::nullopt) ref.set_value(grown->c_str());
        return;
    }
}

std::vector<AnchorMove> SheetEditor::unplaced() const {
    std::vector<AnchorMove> out;
    for (std::size_t i = 0; i < moves_.size(); ++i)
        if (i >= placed_.size() || !placed_[i]) out.push_back(moves_[i]);
    return out;
}

}  // namespace runner::workbook
