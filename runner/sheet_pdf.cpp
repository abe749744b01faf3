// vexaConvertSheetPdf: one sheet copied into a new workbook through openpyxl, then exported to PDF.
#include "runner/sheet_pdf.hpp"

#include <pybind11/pybind11.h>

#include <unistd.h>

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

// Every cell the source holds that has a value, put at the same row and column of sheet, in row order.
// Not the grid from A1 to the last used row and column: openpyxl counts a styled empty cell as used and
// makes a cell of every position a walk of a loaded sheet passes, so a sheet styled down to row 1,048,576
// (as some producers write one) would cost minutes and gigabytes. The held cells are the values of the
// sheet's _cells, keyed by (row, column). Worksheet.cell types each value as openpyxl types any value
// given to a cell: a text beginning with "=" becomes a formula, a date gets a date number format.
void copy_values(const py::object& source, const py::object& sheet) {
    py::list items(source.attr("_cells").attr("items")());
    // (key, cell) pairs in key order: the keys are distinct, so no two cells are ever compared.
    items.attr("sort")();
    py::object set_cell = sheet.attr("cell");
    for (py::handle item : items) {
        py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
        py::object value = kv[1].attr("value");
        if (value.is_none()) continue;
        py::tuple at = kv[0];
        set_cell(at[0], at[1], value);
    }
}

// openpyxl writes each sheet of a save through a temporary file of its own in the system's temporary
// directory, listed in openpyxl.worksheet._writer.ALL_TEMP_FILES, and leaves the file of a save that fails
// to its exit handler, which a runner ended by a signal never runs. Null when the library has no such list.
py::object library_temp_files(const py::object& openpyxl) {
    try {
        py::object listed = openpyxl.attr("worksheet").attr("_writer").attr("ALL_TEMP_FILES");
        if (PyList_Check(listed.ptr())) return listed;
    } catch (const py::error_already_set&) {
    }
    return py::object();
}

// Saves book at path; when the save fails, the files the library listed during it go at once, every
// error of their removal ignored.
void save_copy(const py::object& openpyxl, const py::object& book, const std::string& path) {
    py::object listed = library_temp_files(openpyxl);
    Py_ssize_t before = listed ? PyList_GET_SIZE(listed.ptr()) : 0;
    try {
        book.attr("save")(host_path(path));
    } catch (...) {
        // The save's own error is held by the exception in flight: none is pending here.
        for (Py_ssize_t i = before; listed && i < PyList_GET_SIZE(listed.ptr()); ++i) {
            PyObject* bytes = PyUnicode_EncodeFSDefault(PyList_GET_ITEM(listed.ptr(), i));
            if (bytes == nullptr) {
                PyErr_Clear();
                continue;
            }
            ::unlink(PyBytes_AS_STRING(bytes));
            Py_DECREF(bytes);
        }
        throw;
    }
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
    copy_values(source, sheet);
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
    save_copy(openpyxl, book, copy.string());
    return convert_workbook_to_pdf(copy.string(), output_pdf_path);
}

}  // namespace runner
