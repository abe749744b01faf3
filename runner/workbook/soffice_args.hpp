// The soffice command lines of the runner, and the file URLs they and the office profile use.
#pragma once
#include <filesystem>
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


// file:// URL of an absolute path, bytes outside the unreserved set percent-encoded.
std::string file_url(const std::filesystem::path& absolute_path);

}  // namespace runner::workbook
