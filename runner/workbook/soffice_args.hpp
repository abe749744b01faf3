#pragma once
#include <string>
#include <vector>

namespace runner::workbook {

// soffice --version
std::vector<std::string> version_command(const std::string& soffice);
// soffice --headless --nologo --nolockcheck --nodefault --convert-to <format> --outdir <dir> <input>;
// the input is made absolute so that a name beginning with "-" is not read as an option; a path whose
// bytes are not UTF-8 goes as a file URL (bytes percent-encoded) instead.
std::vector<std::string> convert_command(const std::string& soffice, const std::string& format,
                                         const std::string& outdir, const std::string& input);

}  // namespace runner::workbook
