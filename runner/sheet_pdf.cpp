// vexaConvertSheetPdf: one sheet copied into a new workbook through openpyxl, then exported to PDF.
#include "runner/sheet_pdf.hpp"

#include <pybind11/pybind11.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "runner/workbook/errors.hpp"
#include "runner/workbook/pdf_export.hpp"
#include "runner/workbook/temp_files.hpp"
#include "runner/workbook/workbook_file.hpp"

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

// One cell of a sheet's _cells, with its key.
struct HeldCell {
    long row = 0, column = 0;
    py::object key, cell;
};

// Whether key is a (row, column) pair of plain ints, which it gives.
bool plain_key(PyObject* key, long& row, long& column) {
    if (!PyTuple_CheckExact(key) || PyTuple_GET_SIZE(key) != 2) return false;
    PyObject *r = PyTuple_GET_ITEM(key, 0), *c = PyTuple_GET_ITEM(key, 1);
    if (!PyLong_CheckExact(r) || !PyLong_CheckExact(c)) return false;
    int overflow_r = 0, overflow_c = 0;
    row = PyLong_AsLongAndOverflow(r, &overflow_r);
    column = PyLong_AsLongAndOverflow(c, &overflow_c);
    return overflow_r == 0 && overflow_c == 0;
}

// The cells of a sheet's _cells in key order, in which the copy's own cells then stand, so that the save's
// sort of them (one call too) is a single pass. The host's sort of the (key, cell) pairs is one call that
// holds the interpreter, and with it a termination, for as long as it runs on a big sheet; the keys,
// nearly always in order already, are checked in one pass here and sorted here only when they are not.
// Keys the library does not make (other than two ints) keep the host's own order of tuples.
std::vector<HeldCell> cells_in_order(const py::object& cells) {
    std::vector<HeldCell> held;
    if (PyDict_CheckExact(cells.ptr())) {
        held.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(cells.ptr())));
        PyObject *key, *cell;
        Py_ssize_t pos = 0;
        bool plain = true;
        while (plain && PyDict_Next(cells.ptr(), &pos, &key, &cell)) {
            HeldCell& h = held.emplace_back();
            plain = plain_key(key, h.row, h.column);
            h.key = py::reinterpret_borrow<py::object>(key);
            h.cell = py::reinterpret_borrow<py::object>(cell);
        }
        auto before = [](const HeldCell& a, const HeldCell& b) {
            return a.row < b.row || (a.row == b.row && a.column < b.column);
        };
        if (plain) {
            if (!std::is_sorted(held.begin(), held.end(), before)) std::sort(held.begin(), held.end(), before);
            return held;
        }
        held.clear();
    }
    py::list items(cells.attr("items")());
    // (key, cell) pairs in key order: the keys are distinct, so no two cells are ever compared.
    items.attr("sort")();
    for (py::handle item : items) {
        py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
        held.push_back({0, 0, kv[0], kv[1]});
    }
    return held;
}

// Every cell the source holds that has a value, put at the same row and column of sheet, in row order.
// Not the grid from A1 to the last used row and column: openpyxl counts a styled empty cell as used and
// makes a cell of every position a walk of a loaded sheet passes, so a sheet styled down to row 1,048,576
// (as some producers write one) would cost minutes and gigabytes. The held cells are the values of the
// sheet's _cells, keyed by (row, column). Worksheet.cell types each value as openpyxl types any value
// given to a cell, so a date gets a date number format; a text of the source that it types otherwise (one
// beginning with "=" becomes a formula, "#N/A" an error) is made a text again, as the writer writes a cell
// by its data_type. The array formulas' ranges go along: the writer reads them from formula_attributes.
void copy_values(const py::object& source, const py::object& sheet) {
    std::vector<HeldCell> cells = cells_in_order(source.attr("_cells"));
    py::object set_cell = sheet.attr("cell");
    py::str data_type("data_type"), text("s");
    for (const HeldCell& held : cells) {
        py::object value = held.cell.attr("value");
        if (value.is_none()) continue;
        py::tuple at(held.key);
        py::object made = set_cell(at[0], at[1], value);
        if (PyUnicode_Check(value.ptr()) && text.equal(held.cell.attr(data_type)) &&
            !text.equal(made.attr(data_type)))
            made.attr(data_type) = text;
    }
    sheet.attr("formula_attributes") = py::dict(source.attr("formula_attributes"));
}

// The source's defined names, each sheet-scoped one still scoped to the sheet at its position
// (localSheetId), which the copy keeps. The built-in _xlnm names (print areas and titles, filter databases,
// criteria) are page set-up and filters, which the copy leaves out. The names are the source book's own,
// which this call alone holds: they move over as they are, in one assignment, since the list's append
// looks for a duplicate of each name among those before it.
void copy_names(const py::object& source_book, const py::object& book) {
    py::list names;
    for (py::handle defn : source_book.attr("defined_names").attr("definedName"))
        if (py::str(defn.attr("name")).cast<std::string>().rfind("_xlnm.", 0) != 0) names.append(defn);
    book.attr("defined_names").attr("definedName") = names;
}

// The source sheet's tables moved onto sheet, for the structured references that read them: their names,
// ranges, header and totals rows and columns (with calculated column and totals formulas). Styles stay out as
// they do for the cells (the style and differential-format indices name the source's style sheet, which the
// copy lacks), and so do the filter and sort state, as the sheet's own filter does. The tables are the
// source book's own, which this call alone holds; the writer numbers them across the copy as it saves.
void copy_tables(const py::object& source, const py::object& sheet) {
    py::list tables(source.attr("tables").attr("values")());
    py::object add = sheet.attr("add_table");
    py::none none;
    for (py::handle table : tables) {
        for (const char* style : {"headerRowDxfId", "dataDxfId", "totalsRowDxfId", "headerRowBorderDxfId",
                                  "tableBorderDxfId", "totalsRowBorderDxfId", "headerRowCellStyle",
                                  "dataCellStyle", "totalsRowCellStyle", "tableStyleInfo", "autoFilter",
                                  "sortState"})
            table.attr(style) = none;
        for (py::handle column : table.attr("tableColumns"))
            for (const char* style : {"headerRowDxfId", "dataDxfId", "totalsRowDxfId", "headerRowCellStyle",
                                      "dataCellStyle", "totalsRowCellStyle"})
                column.attr(style) = none;
        add(table);
    }
}

// What the workbook itself holds that its formulas read: its calculation settings (iteration, its count and
// limit of change, full precision), its date system, and its links to other workbooks with their cached
// values, in their order, which external references number from 1. The epoch serves the cells as the copy
// is written: the loaded dates go back as the numbers they were read from.
void copy_workbook_settings(const py::object& source_book, const py::object& book) {
    book.attr("calculation") = source_book.attr("calculation");
    book.attr("epoch") = source_book.attr("epoch");
    book.attr("_external_links") = py::list(source_book.attr("_external_links"));
}

// The copy of source_book that exports as its sheet sheet_name alone: every worksheet with its values,
// formulas and tables, in the source's order, and the workbook's names, settings and links, so that formulas
// reading any of them compute as in the source; the others hidden (the office exports no hidden sheet), the
// one exported active and alone with its column widths and row heights. A chart sheet holds no cells: an
// empty worksheet of its title stands in its place, so that every sheet keeps its position, which
// sheet-scoped names and SHEET() and SHEETS() count.
py::object copy_book(const py::object& openpyxl, const py::object& source_book, const std::string& sheet_name) {
    py::object book = openpyxl.attr("Workbook")();
    // Titles are made distinct as a sheet is titled, without regard to case: the new book's own first
    // sheet would turn a source sheet "sheet" into "sheet1". An empty book takes the source's titles as
    // they are, being distinct already.
    book.attr("remove")(book.attr("active"));
    py::object worksheet = openpyxl.attr("worksheet").attr("worksheet").attr("Worksheet");
    py::object target, target_source;
    for (py::handle source : source_book.attr("_sheets")) {
        py::object title = source.attr("title");
        py::object sheet = book.attr("create_sheet")(title);
        bool cells = py::isinstance(source, worksheet);
        if (cells) {
            copy_values(py::reinterpret_borrow<py::object>(source), sheet);
            copy_tables(py::reinterpret_borrow<py::object>(source), sheet);
            // The source's cells are this call's own and copied now: their memory serves the next sheet's.
            source.attr("_cells").attr("clear")();
        }
        if (cells && !target && py::str(title).cast<std::string>() == sheet_name) {
            target = sheet;
            target_source = py::reinterpret_borrow<py::object>(source);
            continue;
        }
        sheet.attr("sheet_state") = "hidden";
    }
    py::object columns = target.attr("column_dimensions");
    for (py::handle item : target_source.attr("column_dimensions").attr("items")()) {
        py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
        columns[kv[0]].attr("width") = kv[1].attr("width");
    }
    py::object rows = target.attr("row_dimensions");
    for (py::handle item : target_source.attr("row_dimensions").attr("items")()) {
        py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
        rows[kv[0]].attr("height") = kv[1].attr("height");
    }
    book.attr("active") = target;
    copy_names(source_book, book);
    copy_workbook_settings(source_book, book);
    return book;
}

// openpyxl writes each sheet of a save through a temporary file of its own in the system's temporary
// directory. It lists the file (openpyxl.worksheet._writer.ALL_TEMP_FILES) only once tempfile has made it,
// and leaves the file of a save that fails to its exit handler, which a runner ended by a signal never
// runs: a termination between the two leaves a file that nothing names. tempfile announces every name it
// is about to create (the audit event "tempfile.mkstemp"), so the save notes the library's names made on
// its own thread while it runs; the list is shared with the script's other threads and their saves.
thread_local std::vector<std::string>* noted_temp_files = nullptr;

int note_temp_file(const char* event, PyObject* args, void*) {
    if (noted_temp_files == nullptr || std::strcmp(event, "tempfile.mkstemp") != 0) return 0;
    if (!PyTuple_Check(args) || PyTuple_GET_SIZE(args) < 1) return 0;
    PyObject* name = PyTuple_GET_ITEM(args, 0);
    PyObject* bytes = PyUnicode_Check(name) ? PyUnicode_EncodeFSDefault(name) : Py_NewRef(name);
    if (bytes == nullptr) {
        PyErr_Clear();
        return 0;
    }
    if (PyBytes_Check(bytes)) {
        std::string path(PyBytes_AS_STRING(bytes), static_cast<size_t>(PyBytes_GET_SIZE(bytes)));
        // Only the library's own names (the prefix it gives tempfile); a name that exists already is
        // another's: the exclusive open fails on it and tempfile tries the next.
        int saved = errno;
        struct stat st;
        if (fs::path(path).filename().string().starts_with("openpyxl.") && ::lstat(path.c_str(), &st) != 0 &&
            errno == ENOENT)
            noted_temp_files->push_back(std::move(path));
        errno = saved;
    }
    Py_DECREF(bytes);
    return 0;
}

// The names tempfile makes on this thread while the object lives; a save inside a save (a script's
// profile function calling an export) notes its own.
class NotedTempFiles {
public:
    NotedTempFiles() : outer_(noted_temp_files) { noted_temp_files = &names_; }
    ~NotedTempFiles() { noted_temp_files = outer_; }
    NotedTempFiles(const NotedTempFiles&) = delete;
    NotedTempFiles& operator=(const NotedTempFiles&) = delete;

    // Unlinks every file noted, every error ignored.
    void remove() const {
        for (const std::string& name : names_) ::unlink(name.c_str());
    }

private:
    std::vector<std::string>* outer_;
    std::vector<std::string> names_;
};

// Saves book at path; when the save fails, the files the library made for it go at once.
void save_copy(const py::object& book, const std::string& path) {
    NotedTempFiles made;
    try {
        book.attr("save")(host_path(path));
    } catch (...) {
        made.remove();
        throw;
    }
}

}  // namespace

void watch_library_temp_files() { PySys_AddAuditHook(note_temp_file, nullptr); }

std::string sheet_to_pdf(const py::object& openpyxl, const std::string& input_path,
                         const std::string& sheet_name, const std::string& output_pdf_path) {
    // A named pipe would hold the library's open() until a writer came; the copy's PDF would take the
    // workbook's place.
    InputFile input = check_input(input_path);
    refuse_output_over_input(input, input_path, output_pdf_path);
    // Formulas stay formula texts: the default load keeps them rather than cached results.
    py::object source_book = openpyxl.attr("load_workbook")(host_path(input_path));
    // A chart sheet holds no values to copy: only a worksheet is exported.
    bool known = false;
    for (py::handle sheet : source_book.attr("worksheets"))
        if (py::str(sheet.attr("title")).cast<std::string>() == sheet_name) known = true;
    if (!known) throw std::invalid_argument("Sheet not found: " + sheet_name);

    TempDir copy_dir("tallyhub_sheet_pdf_");
    py::object book = copy_book(openpyxl, source_book, sheet_name);
    fs::path copy = copy_dir.path() / fs::path(input_path).filename();
    save_copy(book, copy.string());
    return convert_workbook_to_pdf(copy.string(), output_pdf_path);
}

}  // namespace runner
