// The cached-result patch: fresh results of formula cells copied from a recalculated copy, full calc forced.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "runner/workbook/package.hpp"
#include "runner/workbook/part_xml.hpp"
#include "runner/workbook/sheet_stream.hpp"

namespace runner::workbook {

// xl/workbook.xml with calcPr set to recalculate fully on the next load; the parser's error for bad XML.
std::string force_full_calc(const std::string& workbook_xml);

// Pairs each worksheet part of the patched package (worksheet_entries) with the recalculated worksheet part
// of the sheet of the same name (part names need not match), or of the sheet at the same place when the
// office renamed it;
// runtime_error "Sheet not found in the office's recalculated copy: <name>" for a sheet that has neither.
// By part name alone when the patched package has no sheet list.
std::vector<std::pair<std::string, std::string>> pair_sheet_parts(const Package& patched,
                                                                  const Package& recalculated);

// A worksheet part parsed, with its formula cells in document order: the half of the patch that needs no
// recalculated part.
struct PreparedSheet {
    std::unique_ptr<Part> part;
    std::vector<std::pair<std::string_view, pugi::xml_node>> formulas;  // each at its r or its place
    std::deque<std::string> places;  // the references of the formula cells without r
};
// bad_part_xml (load_part) for a part that is not namespace well-formed: the office reads none of its cells.
PreparedSheet prepare_sheet(std::string bytes, const std::string& part_name);
// The prepared part with the fresh results of the recalculated part; nullopt when no cell changed.
// bad_part_xml, naming part_name, when the recalculated part is not namespace well-formed.
std::optional<std::string> finish_sheet(PreparedSheet& sheet, const std::string& recalculated,
                                        const std::string& part_name);

// The worksheet part with the fresh cached results of its formula cells copied from the recalculated part
// of the same sheet; nullopt when no cell changed (the part then keeps its bytes). bad_part_xml for either
// part not namespace well-formed, the recalculated part's before the part's own.
std::optional<std::string> patch_sheet_results(std::string part, const std::string& recalculated,
                                               const std::string& part_name);

// A formula cell of a worksheet part as it stands in the part's bytes (offsets into the inflated part):
// what a splice needs to write its fresh result without reading the part again.
struct FormulaCell {
    // Its reference (its r, or the place readers give a cell without one) and the prefix of its name.
    std::string r, prefix;
    std::uint64_t begin = 0;
    bool has_t = false;
    std::string t;
    // Where t stands, from the blank before it to its closing quote, and its value; where the last attribute ends.
    std::uint64_t t_from = 0, t_value_from = 0, t_value_to = 0, attrs_end = 0;
    char t_quote = '"';
    std::uint64_t f_end = 0;
    bool has_v = false;                    // its first v
    std::string v_name, v_text;            // that v's qualified name and its text up to its first child element
    std::uint64_t v_begin = 0, v_tag_end = 0, v_close_begin = 0, v_close_end = 0;
};

// The formula cells of a worksheet part in document order, found by a streamed scan that holds nothing
// else of the part: the half of the splice that needs no recalculated part.
struct FormulaRefs {
    std::deque<FormulaCell> cells;  // a deque: views into its strings stay valid as it grows and moves
    std::uint64_t size = 0;         // the inflated part's size
};
// nullopt when the part's layout is one a splice cannot be sure of: not well-formed for a namespace-aware
// reader, a DOCTYPE, an encoding other than UTF-8, a cell with a reference inside another such cell, or
// more than max_part_size bytes.
// The tree path then takes the part and raises its errors.
std::optional<FormulaRefs> scan_formula_refs(const Package& pkg, const std::string& part_name);

// A worksheet part patched by splicing: the fresh results written into the part's own bytes at the places
// the scan found, every other byte copied as it stands, the part inflated and deflated in pieces. The
// recalculated part (calc_part of recalculated) is scanned as it is inflated, holding only the v text and
// t of the formula cells; one that cannot be read, is not well-formed, has a DOCTYPE or inflates to more
// than max_part_size is left to the tree path, which reads it whole and raises its error.
struct SplicedSheet {
    bool spliced = false;               // false: the splice was not sure of the part; the tree path decides
    std::optional<StreamedSheet> part;  // spliced but empty: no cell changed, the part keeps its bytes
};
SplicedSheet splice_sheet_results(const Package& pkg, const std::string& part_name, const FormulaRefs& formulas,
                                  const Package& recalculated, const std::string& calc_part);

}  // namespace runner::workbook
