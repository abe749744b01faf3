#include "runner/workbook/soffice_args.hpp"

namespace runner::workbook {

std::vector<std::string> version_command(const std::string& soffice) { return {soffice, "--version"}; }
std::vector<std::string> convert_command(const std::string& soffice, const std::string& format,
                                         const std::string& outdir, const std::string& input) {
    return {soffice, "--headless", "--nologo", "--nolockcheck", "--nodefault",
            "--convert-to", format, "--outdir", outdir, input};
}

}  // namespace runner::workbook
