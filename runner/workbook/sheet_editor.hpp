// The sheet editor: cells of one parsed worksheet set by reference, and the rule for number texts.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace runner::workbook {

// Whether a value's text is written as a number cell: optional sign, ASCII digits with an optional
// fraction, optional exponent. Anything else becomes an inline string.
bool is_number_text(std::string_view text);

// Edits cells of one parsed worksheet. invalid_argument "sheetData not found" when the part has none.
class SheetEditor {
public:
    explicit SheetEditor(pugi::xml_node worksheet);
    ~SheetEditor();
    SheetEditor(const SheetEditor&) = delete;
    SheetEditor& operator=(const SheetEditor&) = delete;

    // Sets the cell letters+row (letters upper case) to value; "Bad cell ref: <ref>" off the grid or when
    // placing the cell meets a sibling whose r is not a cell reference; the host's int() error for a row
    // whose r is not an integer.
    void set(const std::string& letters, std::int64_t row, std::string_view value);
    // Whether some edit removed a formula.
    bool formula_removed() const { return formula_removed_; }

private:
    class Index;
    std::unique_ptr<Index> index_;
    bool formula_removed_ = false;
};

}  // namespace runner::workbook
