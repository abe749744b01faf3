// vexaSetCellValue and vexaSetRangeValues: one sheet edited, the package rewritten once.
#include "runner/workbook/cell_edit.hpp"

#include <functional>
#include <optional>
#include <set>
#include <stdexcept>

#include "runner/workbook/a1_refs.hpp"
#include "runner/workbook/errors.hpp"
#include "runner/workbook/package.hpp"
#include "runner/workbook/part_xml.hpp"
#include "runner/workbook/sheet_editor.hpp"
#include "runner/workbook/sheet_stream.hpp"
#include "runner/workbook/workbook_parts.hpp"
#include "runner/workbook/workbook_file.hpp"

namespace runner::workbook {
namespace {

struct RowSpan {
    std::int64_t first, last;
};

// Reads the sheet's part, lets edit change it, and puts the package back in one rewrite; a removed formula
// takes the calculation chain with it, which would otherwise still list the cell. When the edit touches
// only the rows of span, the part is spliced where its layout allows it, so that a large sheet is never
// held whole; otherwise the whole tree is edited.
void edit_sheet(const LockedWorkbook& book, const std::string& sheet_name, std::optional<RowSpan> span,
                const std::function<void(SheetEditor&)>& edit) {
    const std::string& file_path = book.shown();
    Replacements replacements;
    std::set<std::string> removals;
    std::optional<StreamedSheet> streamed;
    {
        Package pkg(book.real(), file_path);
        refuse_other_main_part(pkg, file_path);
        refuse_non_transitional(pkg, file_path);
        std::string part_name = find_sheet_file(pkg, sheet_name);
        if (span) streamed = stream_edit_sheet(pkg, part_name, span->first, span->last, edit);
        bool formula_removed;
        if (streamed) {
            formula_removed = streamed->formula_removed;
        } else {
            auto part = load_part(pkg.read(part_name), part_name);
            SheetEditor ed(part->root());
            edit(ed);
            ed.finish();
            replacements.emplace_back(part_name, save_part(*part));
            formula_removed = ed.formula_removed();
        }
        if (formula_removed) drop_calc_chain(pkg, replacements, removals);
    }
    std::vector<DeflatedPart> deflated;
    if (streamed) deflated.push_back(streamed->part);
    rewrite_zip(book.real(), replacements, removals, ".tmp.xlsx", deflated, file_path);
}

}  // namespace

std::string set_cell_value(const std::string& file_path, const std::string& sheet_name,
                           const std::string& cell_ref, const CellText& value) {
    // Held until the new package is in place: another runner's edit of the same file waits for it.
    LockedWorkbook book(file_path);
    auto edit = [&](SheetEditor& ed) {
        auto ref = split_ref(cell_ref);
        // Off the grid no reader could place the cell.
        if (!in_grid(col_to_num(ref.letters), ref.row)) throw std::invalid_argument("Bad cell ref: " + cell_ref);
        ed.set(ref.letters, ref.row, value.text);
    };
    // A bad reference is reported after the sheet and its part, as the tree edit finds it.
    std::optional<std::int64_t> row;
    try {
        auto ref = split_ref(cell_ref);
        if (in_grid(col_to_num(ref.letters), ref.row)) row = ref.row;
    } catch (const std::invalid_argument&) {
    }
    if (row)
        edit_sheet(book, sheet_name, RowSpan{*row, *row}, edit);
    else
        edit_sheet(book, sheet_name, std::nullopt, edit);
    return file_path;
}

std::string set_range_values(const std::string& file_path, const std::string& sheet_name,
                             const std::string& range_ref, const std::vector<std::vector<CellText>>& data) {
    check_input(file_path);
    auto r = parse_range(range_ref);
    if (!in_grid(r.start_col, r.start_row) || !in_grid(r.end_col, r.end_row))
        throw std::invalid_argument("Bad range ref: " + range_ref);
    auto rows = static_cast<std::size_t>(r.end_row - r.start_row + 1);
    auto cols = static_cast<std::size_t>(r.end_col - r.start_col + 1);
    if (data.size() != rows)
        throw std::invalid_argument("Row count mismatch: range " + range_ref + " expects " + std::to_string(rows) +
                                    " rows, got " + std::to_string(data.size()));
    for (const auto& row : data)
        if (row.size() != cols)
            throw std::invalid_argument("Column count mismatch: range " + range_ref + " expects " +
                                        std::to_string(cols) + " columns per row");
    LockedWorkbook book(file_path);
    edit_sheet(book, sheet_name, RowSpan{r.start_row, r.end_row}, [&](SheetEditor& ed) {
        std::vector<std::string> letters(cols);
        for (std::size_t j = 0; j < cols; ++j) letters[j] = num_to_col(r.start_col + static_cast<std::int64_t>(j));
        for (std::size_t i = 0; i < rows; ++i)
            for (std::size_t j = 0; j < cols; ++j)
                ed.set(letters[j], r.start_row + static_cast<std::int64_t>(i), data[i][j].text);
    });
    return file_path;
}

}  // namespace runner::workbook
