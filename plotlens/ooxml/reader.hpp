#pragma once
// Parts of a saved package as the reader sees them.
#include <string_view>

#include "plotlens/ooxml/xml_tree.hpp"
#include "plotlens/ooxml/zip_reader.hpp"

namespace plotlens::ooxml {

// The parsed part; single-byte encodings that the parser lacks come from the host's codecs.
// Throws ZipError or ParseError.
Document parse_part(const ZipReader& zip, std::string_view name);

// The entry names that start with prefix and end with ".xml", in code-point order (repeats kept).
std::vector<std::string> select_parts(const ZipReader& zip, std::string_view prefix);

}  // namespace plotlens::ooxml
