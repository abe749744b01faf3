// The cached-result patch: fresh results of formula cells copied from a recalculated copy, full calc forced.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "runner/workbook/package.hpp"
#include "runner/workbook/part_xml.hpp"

namespace runner::workbook {

// xl/workbook.xml with calcPr set to recalculate fully on the next load; the parser's error for bad XML.
std::string force_full_calc(const std::string& workbook_xml);

// Pairs each worksheet part of the patched package with the recalculated part of the sheet of the same
// name (part names need not match); by part name alone when the patched package has no sheet list.
std::vector<std::pair<std::string, std::string>> pair_sheet_parts(const Package& patched,
                                                                  const Package& recalculated);

// A worksheet part parsed, with its formula cells in document order: the half of the patch that needs no
// recalculated part.
struct PreparedSheet {
    std::unique_ptr<Part> part;
    std::vector<std::pair<std::string_view, pugi::xml_node>> formulas;
};
// The parser's error for bad XML.
PreparedSheet prepare_sheet(std::string bytes, const std::string& part_name);
// The prepared part with the fresh results of the recalculated part; nullopt when no cell changed. The
// parser's error, naming part_name, when the recalculated part is not well-formed.
std::optional<std::string> finish_sheet(PreparedSheet& sheet, const std::string& recalculated,
                                        const std::string& part_name);

// The worksheet part with the fresh cached results of its formula cells copied from the recalculated part
// of the same sheet; nullopt when no cell changed (the part then keeps its bytes). A bad recalculated
// part's error comes before a bad part's own.
std::optional<std::string> patch_sheet_results(std::string part, const std::string& recalculated,
                                               const std::string& part_name);

}  // namespace runner::workbook
