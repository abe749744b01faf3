// The sheet editor: cells of one parsed worksheet set by reference, its used range, the rule for number texts.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "runner/workbook/a1_refs.hpp"

namespace runner::workbook {

// Whether a value's text is written as a number cell: optional sign, ASCII digits with an optional
// fraction, optional exponent, and a value no larger than a double holds (one too small for it reads as 0
// or a denormal, and stays a number). Anything else becomes an inline string.
bool is_number_text(std::string_view text);

// The used range a worksheet's <dimension ref> records, read as readers read it: one cell or a range, letters
// in either case, a "$" before the letters or the digits; nullopt for any other text (garbage, a row with a
// leading zero, a place off the grid, a range whose end lies before its start).
std::optional<RangeRef> read_used_range(std::string_view ref);
// The dimension ref that covers both ref and the edited cells: the smallest range holding both, never
// smaller than ref. nullopt when ref covers them already, or cannot be read: it then stays as it is, since
// what it stood for is unknown.
std::optional<std::string> grown_used_range(std::string_view ref, const RangeRef& edited);

// A shared formula whose anchor an edit overwrote: the group (si), the formula as the anchor held it, where
// the anchor stood and the group's range. The group's first remaining cell in part order becomes its anchor.
struct AnchorMove {
    std::string si, formula;
    std::int64_t row = 0, col = 0;
    RangeRef area{};

    // Whether a cell at row, col can take the anchor: it lies in the group's range.
    bool takes(std::int64_t at_row, std::int64_t at_col) const;
    // The formula as a new anchor at row, col holds it.
    std::string formula_at(std::int64_t at_row, std::int64_t at_col) const;
    // The range a new anchor in at_row gives the group: the old one from that row down.
    RangeRef area_from(std::int64_t at_row) const;
};

// A formula over a range that only an edit of the whole range may replace: an array formula, or a what-if data
// table (one f element on its first cell, plain values in the rest of the range).
struct RangeFormula {
    enum class Kind { array, data_table };
    Kind kind;
    RangeRef area;
};
// The kind of range formula an f element's t names; nullopt for any other t.
std::optional<RangeFormula::Kind> range_formula_kind(std::string_view t);

// Where a cell stands for a shared formula's anchor: the one cell its r names (no "$", see read_area), or for
// a cell without r (null or empty) its place, column col of row (SheetPlaces; 0 when unknown); nullopt for
// neither.
std::optional<RangeRef> anchor_place(const char* r, std::int64_t row, std::int64_t col);

// Whether the attributes of a cell's f element (name, value pairs as get gives them) make it a member of the
// group si that can take its anchor: t="shared", that si, no ref of its own.
template <class Get>
bool shared_member(const Get& get, std::string_view si) {
    const char* t = get("t");
    const char* s = get("si");
    return t && std::string_view(t) == "shared" && s && std::string_view(s) == si && !get("ref");
}

// Edits cells of one parsed worksheet. invalid_argument "sheetData not found" when the part has none.
class SheetEditor {
public:
    // rows_before: the number of the row before the first one of sheetData, for a row without r there (a
    // splice holds only the edited rows).
    explicit SheetEditor(pugi::xml_node worksheet, std::int64_t rows_before = 0);
    ~SheetEditor();
    SheetEditor(const SheetEditor&) = delete;
    SheetEditor& operator=(const SheetEditor&) = delete;

    // Sets the cell letters+row (letters upper case) to value in the element readers show for it: the last
    // in part order of those they place there, from every row element of that number and every cell whose
    // own r (in either case) names it, rows and cells without r counted as readers count them. The earlier
    // elements of that reference go (their formulas as an edit removes them), and a new element is made only
    // when there is none. The edited cell and its row get their r; "Bad cell ref: <ref>" off the grid or when
    // placing the cell meets a sibling whose r is not a cell reference; the host's int() error for a row
    // whose r is not an integer.
    void set(const std::string& letters, std::int64_t row, std::string_view value);
    // Counts the range formula as one whose first cell lies outside this worksheet (a splice holds only the
    // edited rows), so that no edit can replace it whole.
    void add_outer(const RangeFormula& formula);
    // The smallest range holding every cell edit sets, from a run of edit on an editor that only notes
    // them; nullopt when it sets none, or raises (the edit proper raises that again).
    static std::optional<RangeRef> cells_set_by(const std::function<void(SheetEditor&)>& edit);
    // Settles what the edits left, once after the last set: invalid_argument "Cannot change part of an array
    // formula: <cell> lies in <range>" (of a data table: "Cannot change part of a data table: <cell> lies in
    // <range>") for the first edited cell, in edit order, inside a range formula's range that the edits do not
    // cover whole; otherwise each shared formula whose anchor was overwritten moves to its group's first
    // remaining cell, and the worksheet's dimension (its first, before sheetData) grows over the edited cells.
    void finish();
    // Whether some edit removed a formula.
    bool formula_removed() const { return formula_removed_; }
    // Whether some edit overwrote the anchor of a shared formula.
    bool anchor_removed() const { return !moves_.empty(); }
    // After finish: the overwritten anchors whose group has no remaining cell in this worksheet.
    std::vector<AnchorMove> unplaced() const;

private:
    SheetEditor() = default;  // notes the cells set, and nothing else
    class Index;
    struct Edited {
        std::int64_t row, col;
    };
    void refuse_partial(const std::vector<RangeFormula>& formulas) const;
    // Removes cell's formula, noting what it anchored (the cell stands at row_num, col).
    void clear_formula(pugi::xml_node cell, std::int64_t row_num, std::int64_t col);
    // Removes cell, held by row (number row_of_cell), which readers hide behind a later element of its
    // reference (row_num, col).
    void drop_hidden(pugi::xml_node cell, pugi::xml_node row, std::int64_t row_of_cell, std::int64_t row_num,
                     std::int64_t col);

    std::optional<RangeRef> edited_area() const;
    void grow_dimension();

    std::unique_ptr<Index> index_;
    pugi::xml_node worksheet_, data_;
    std::int64_t rows_before_ = 0;
    bool formula_removed_ = false;
    std::vector<Edited> edited_;  // in edit order
    std::vector<RangeFormula> ranged_;  // those the edits removed, and those anchored outside this worksheet
    std::vector<AnchorMove> moves_;
    std::vector<bool> placed_;
};

}  // namespace runner::workbook
