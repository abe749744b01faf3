// One expat parser with its owner, and the encoding checks of the scans that copy a part's bytes as UTF-8.
#pragma once
#include <expat.h>

#include <cstddef>

namespace runner::workbook {

// One expat parser, freed with its owner: namespace processing on, names joined by ns_sep, when ns_sep
// is not 0. Throws bad_alloc when expat cannot make one.
class ExpatParser {
public:
    explicit ExpatParser(char ns_sep = 0);
    ~ExpatParser() { XML_ParserFree(parser_); }
    ExpatParser(const ExpatParser&) = delete;
    ExpatParser& operator=(const ExpatParser&) = delete;
    operator XML_Parser() const { return parser_; }

private:
    XML_Parser parser_;
};

// Whether a part whose first n > 0 bytes are p can be in UTF-8 (with or without its byte-order mark), the
// one encoding spliced bytes are written in; a part in UTF-16 starts otherwise.
bool utf8_part_start(const char* p, std::size_t n);
// Whether the encoding an XML declaration names is UTF-8 (in any case); true for a declaration without one.
bool utf8_encoding(const char* encoding);

}  // namespace runner::workbook
