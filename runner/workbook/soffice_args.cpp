// The soffice command lines of the runner, and the file URLs they and the office profile use.
#include "runner/workbook/soffice_args.hpp"

#include <filesystem>

#include "runner/workbook/host_text.hpp"

namespace runner::workbook {
namespace {

// soffice reads a path argument as text in the locale's encoding and cannot load a name whose bytes are
// not UTF-8; a file URL carries those bytes percent-encoded, and the office opens and names the very file.
std::string path_argument(const std::string& path) {
    if (valid_utf8(path)) return path;
    return file_url(std::filesystem::absolute(path).lexically_normal());
}

}  // namespace

std::vector<std::string> version_command(const std::string& soffice) { return {soffice, "--version"}; }

std::vector<std::string> convert_command(const std::string& soffice, const std::string& format,
                                         const std::string& outdir, const std::string& input) {
    // soffice reads any argument beginning with "-" as an option, and rejects "--".
    auto abs_input = std::filesystem::absolute(input).lexically_normal().string();
    return {soffice, "--headless", "--nologo", "--nolockcheck", "--nodefault",
            "--convert-to", format, "--outdir", path_argument(outdir), path_argument(abs_input)};
}

std::string file_url(const std::filesystem::path& absolute_path) {
    static const char* hex = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char c : absolute_path.string()) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 15];
        }
    }
    return url;
}

}  // namespace runner::workbook
