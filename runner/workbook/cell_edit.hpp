#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

namespace runner::workbook {

// A value as the script passed it: its text form (the host's str()) is all the edit needs.
struct CellText {
    std::string text;
};

// vexaSetCellValue: returns file_path.
std::string set_cell_value(const std::string& file_path, const std::string& sheet_name,
                           const std::string& cell_ref, const CellText& value);
// vexaSetRangeValues: every count check runs before any part is read; returns file_path.
std::string set_range_values(const std::string& file_path, const std::string& sheet_name,
                             const std::string& range_ref,
                             const std::vector<std::vector<CellText>>& data);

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

// One edit of a parsed worksheet root: "Bad cell ref: <cell_ref>" for a malformed reference.
void set_cell_value_xml_tree(pugi::xml_node worksheet, const std::string& cell_ref, std::string_view value,
                             bool* formula_removed = nullptr);

}  // namespace runner::workbook
