// One expat parser with its owner, and the encoding checks of the scans that copy a part's bytes as UTF-8.
#include "runner/workbook/expat_parser.hpp"

#include <new>
#include <string>

namespace runner::workbook {

ExpatParser::ExpatParser(char ns_sep)
    : parser_(ns_sep ? XML_ParserCreateNS(nullptr, ns_sep) : XML_ParserCreate(nullptr)) {
    if (!parser_) throw std::bad_alloc();
}

bool utf8_part_start(const char* p, std::size_t n) {
    auto b = static_cast<unsigned char>(p[0]);
    if (n > 1 && p[1] == '\0') return false;
    return b == '<' || b == 0xEF || b == ' ' || b == '\t' || b == '\r' || b == '\n';
}

bool utf8_encoding(const char* encoding) {
    if (!encoding) return true;
    std::string e(encoding);
    for (auto& c : e) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return e == "utf-8";
}

}  // namespace runner::workbook
