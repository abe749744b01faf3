// The soffice command lines of the runner.
#include "runner/workbook/soffice_args.hpp"

#include <filesystem>

#include "runner/workbook/child_process.hpp"

namespace runner::workbook {
namespace {

bool is_utf8(const std::string& s) {
    std::size_t i = 0, n = s.size();
    while (i < n) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + len > n) return false;
        for (std::size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
        // Overlong forms, surrogates and code points past U+10FFFF are no UTF-8 either.
        auto c1 = static_cast<unsigned char>(len > 1 ? s[i + 1] : 0);
        if ((len == 2 && c < 0xC2) || (len == 3 && c == 0xE0 && c1 < 0xA0) || (len == 3 && c == 0xED && c1 >= 0xA0) ||
            (len == 4 && c == 0xF0 && c1 < 0x90) || (len == 4 && (c > 0xF4 || (c == 0xF4 && c1 >= 0x90))))
            return false;
        i += len;
    }
    return true;
}

// soffice reads a path argument as text in the locale's encoding and cannot load a name whose bytes are
// not UTF-8; a file URL carries those bytes percent-encoded, and the office opens and names the very file.
std::string path_argument(const std::string& path) {
    if (is_utf8(path)) return path;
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

}  // namespace runner::workbook
