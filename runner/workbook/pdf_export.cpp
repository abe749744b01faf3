// vexaConvertPdf: a workbook exported to PDF by the office, the PDF put in place in one rename.
#include "runner/workbook/pdf_export.hpp"

#include <filesystem>

#include "runner/workbook/errors.hpp"
#include "runner/workbook/file_copy.hpp"
#include "runner/workbook/office_install.hpp"
#include "runner/workbook/office_run.hpp"
#include "runner/workbook/soffice_args.hpp"
#include "runner/workbook/temp_files.hpp"
#include "runner/workbook/workbook_file.hpp"

namespace fs = std::filesystem;

namespace runner::workbook {
namespace {

// The host's PurePath.stem: the name without its last suffix; a leading or trailing dot is no suffix.
std::string stem_of(const std::string& path) {
    std::string name = fs::path(path).filename().string();
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return name;
    return name.substr(0, dot);
}

}  // namespace

std::string convert_workbook_to_pdf(const std::string& input_path, const std::string& output_pdf_path) {
    return convert_workbook_to_pdf(resolve_soffice_path(), input_path, output_pdf_path);
}

std::string convert_workbook_to_pdf(const std::string& soffice, const std::string& input_path,
                                    const std::string& output_pdf_path) {
    InputFile input = check_input(input_path);
    // The PDF would take the workbook's place, and the workbook would be gone.
    refuse_output_over_input(input, input_path, output_pdf_path);

    fs::path out(output_pdf_path);
    fs::path parent = out.parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec && !fs::is_directory(parent)) throw os_error(ec.value(), parent.string());
    }

    TempDir conversion("vexa_pdf_");
    auto r = run_office(convert_command(soffice, "pdf", conversion.path().string(), input_path));
    if (r.status != 0)
        throw std::runtime_error(r.err.empty() ? "LibreOffice PDF conversion failed" : r.err);
    fs::path pdf = conversion.path() / (stem_of(input_path) + ".pdf");
    if (!path_exists(pdf.string()))
        throw std::runtime_error("PDF not found: " + pdf.string() + "\nstdout:\n" + r.out +
                                 "\nstderr:\n" + r.err);
    place_file(pdf, out);
    return output_pdf_path;
}

}  // namespace runner::workbook
