#include "runner/workbook/soffice_args.hpp"

#include <filesystem>

namespace runner::workbook {

std::vector<std::string> version_command(const std::string& soffice) { return {soffice, "--version"}; }

std::vector<std::string> convert_command(const std::string& soffice, const std::string& format,
                                         const std::string& outdir, const std::string& input) {
    // soffice reads any argument beginning with "-" as an option, and rejects "--".
    auto abs_input = std::filesystem::absolute(input).lexically_normal().string();
    return {soffice, "--headless", "--nologo", "--nolockcheck", "--nodefault",
            "--convert-to", format, "--outdir", outdir, abs_input};
}

}  // namespace runner::workbook
