// vexaConvertSheetPdf: one sheet copied into a new workbook through openpyxl, then exported to PDF.
#include "runner/sheet_pdf.hpp"

#include <pybind11/pybind11.h>

#include <filesystem>
#include <stdexcept>

#include "runner/workbook/errors.hpp"
#include "runner/workbook/pdf_export.hpp"
#include "runner/workbook/temp_files.hpp"

namespace py = pybind11;
namespace fs = std::filesystem;
using namespace runner::workbook;

namespace runner {
namespace {

// The host's own text for a path of raw bytes (os.fsdecode), so that the workbook library opens the
// very file named, whatever its bytes.
py::object host_path(const std::string& path) {
    PyObject* text = PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size()));
    if (!text) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(text);
}

}  // namespace

std::string sheet_to_pdf(const py::object& openpyxl, const std::string& input_path,
                         const std::string& sheet_name, const std::string& output_pdf_path) {
    require_input(input_path);
    // Formulas stay formula texts: the default load keeps them rather than cached results.
    py::object source_book = openpyxl.attr("load_workbook")(host_path(input_path));
    bool known = false;
    for (py::handle name : source_book.attr("sheetnames"))
        if (py::str(name).cast<std::string>() == sheet_name) known = true;
    if (!known) throw std::invalid_argument("Sheet not found: " + sheet_name);
    py::object source = source_book[py::str(sheet_name)];

    TempDir copy_dir("tallyhub_sheet_pdf_");
    py::object book = openpyxl.attr("Workbook")();
    py::object sheet = book.attr("active");
    sheet.attr("title") = sheet_name;
    // Rows run from A1 to the last used row and column, so every value keeps its position.
    for (py::handle row : source.attr("iter_rows")(py::arg("values_only") = true))
        sheet.attr("append")(row);
    py::object columns = sheet.attr("column_dimensions");
    for (py::handle item : source.attr("column_dimensions").attr("items")()) {
        py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
        columns[kv[0]].attr("width") = kv[1].attr("width");
    }
    py::object rows = sheet.attr("row_dimensions");
    for (py::handle item : source.attr("row_dimensions").attr("items")()) {
        py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
        rows[kv[0]].attr("height") = kv[1].attr("height");
    }
    fs::path copy = copy_dir.path() / fs::path(input_path).filename();
    book.attr("save")(host_path(copy.string()));
    return convert_workbook_to_pdf(copy.string(), output_pdf_path);
}

}  // namespace runner
