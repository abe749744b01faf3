// The host's text rules that the runner writes in C++: UTF-8, str.isspace/strip, int() and repr().
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace runner::workbook {

// The code point of the UTF-8 sequence at s[i], advancing i past it; a malformed byte comes back as
// U+FFFD and is consumed alone.
char32_t next_code_point(std::string_view s, std::size_t& i);
// The number of code points of a valid UTF-8 text, as the host's len() counts them.
std::size_t code_point_count(std::string_view s);
// Strict UTF-8 as the host's codec decides it: no overlong forms, no surrogates, nothing past U+10FFFF.
bool valid_utf8(std::string_view s);
// A child's output as the host's text mode reads a pipe: strict UTF-8 (utf8_error otherwise), "\r\n" and
// a lone "\r" folded to "\n".
std::string pipe_text(std::string raw);

// The value 0-9 of a decimal digit of any script (Unicode category Nd, as the host's \d and int() accept
// them); -1 for any other character.
int decimal_digit_value(char32_t cp);
// The host's str.isspace() of one character.
bool host_space(char32_t cp);
// The host's str.strip() without arguments, of a valid UTF-8 text.
std::string host_strip(std::string_view s);
// Whether the text begins or ends with a character the host's str.strip() removes.
bool has_outer_space(std::string_view text);

// The host's int() of a text: blanks around, one sign, single underscores between digits, decimal digits
// of any script. False when the text is not such an integer; the value saturates at the int64 range.
bool host_int(std::string_view text, std::int64_t& out);
// The host's repr() of a text, as its error messages quote it.
std::string host_repr(std::string_view text);

}  // namespace runner::workbook
