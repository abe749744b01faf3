// The seven workbook operations bound for the script; the one place where C++ errors become its errors.
#include "runner/bindings.hpp"

#include <pybind11/stl.h>

#include <filesystem>
#include <system_error>

#include "runner/sheet_pdf.hpp"
#include "runner/signals.hpp"
#include "runner/workbook/cell_edit.hpp"
#include "runner/workbook/child_process.hpp"
#include "runner/workbook/errors.hpp"
#include "runner/workbook/office_run.hpp"
#include "runner/workbook/pdf_export.hpp"
#include "runner/workbook/recalc.hpp"

namespace py = pybind11;
using namespace runner::workbook;

namespace runner {

// A text argument in UTF-8, as the workbook's parts hold text.
struct Utf8Text {
    std::string text;
};

}  // namespace runner

namespace pybind11::detail {

// A str is encoded strictly, so that one holding a lone surrogate raises the host's own UnicodeEncodeError, as
// writing it to a UTF-8 file does (pybind11's own cast would fail as "incompatible function arguments"); bytes
// and every other kind go as pybind11 takes a std::string.
template <>
struct type_caster<runner::Utf8Text> {
    PYBIND11_TYPE_CASTER(runner::Utf8Text, const_name("str"));
    bool load(handle src, bool convert) {
        if (PyUnicode_Check(src.ptr())) {
            Py_ssize_t n = 0;
            const char* p = PyUnicode_AsUTF8AndSize(src.ptr(), &n);
            if (p == nullptr) throw error_already_set();
            value.text.assign(p, static_cast<std::size_t>(n));
            return true;
        }
        make_caster<std::string> raw;
        if (!raw.load(src, convert)) return false;
        value.text = cast_op<std::string&&>(std::move(raw));
        return true;
    }
};

}  // namespace pybind11::detail

namespace runner {
namespace {

// A path argument as the host's os.fsencode gives it: str (surrogate escapes included), bytes or any
// path-like object, TypeError for anything else; its bytes reach the file system unchanged. The same two
// steps as os.fsencode (os.fspath, then the file-system codec), through the interpreter's own functions
// rather than the os module's, so that an operation called from a finaliser at the end still finds them.
std::string path_text(const py::object& p) {
    py::object path = py::reinterpret_steal<py::object>(PyOS_FSPath(p.ptr()));
    if (!path) throw py::error_already_set();
    if (PyUnicode_Check(path.ptr())) {
        path = py::reinterpret_steal<py::object>(PyUnicode_EncodeFSDefault(path.ptr()));
        if (!path) throw py::error_already_set();
    }
    return std::string(PyBytes_AS_STRING(path.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(path.ptr())));
}

// The host's own text for raw path bytes (os.fsdecode): a str argument comes back as it was given.
py::str host_text(const std::string& bytes) {
    PyObject* text = PyUnicode_DecodeFSDefaultAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()));
    if (!text) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(text);
}

// Messages name files by their raw bytes: they are decoded as the host decodes file names.
void set_error(PyObject* kind, const char* message) {
    PyObject* text = PyUnicode_DecodeFSDefault(message);
    if (text) {
        PyErr_SetObject(kind, text);
        Py_DECREF(text);
    }
}

// The value's text form, the host's str(), in UTF-8: a lone surrogate in it raises the host's UnicodeEncodeError.
CellText cell_text(py::handle v) {
    py::str text(v);
    Py_ssize_t n = 0;
    const char* p = PyUnicode_AsUTF8AndSize(text.ptr(), &n);
    if (p == nullptr) throw py::error_already_set();
    return CellText{std::string(p, static_cast<std::size_t>(n))};
}

// The operating system's own error, as the host raises it: OSError(errno, text[, file name]) picks
// the subclass for the errno itself (FileNotFoundError, PermissionError, ...).
void raise_os_error(const py::tuple& args) {
    PyObject* err = PyObject_Call(PyExc_OSError, args.ptr(), nullptr);
    if (err) {
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(err)), err);
        Py_DECREF(err);
    }
}

// Calls fn and turns the workbook layer's exceptions into the host's error kinds.
template <class F>
auto translated(F&& fn) -> decltype(fn()) {
    OperationScope operation;
    try {
        return fn();
    } catch (const cancelled&) {
        restore_cancelled_error();
    } catch (const missing_file& e) {
        set_error(PyExc_FileNotFoundError, e.what());
    } catch (const std::invalid_argument& e) {
        set_error(PyExc_ValueError, e.what());
    } catch (const utf8_error& e) {
        // The host's strict decoder raises its own UnicodeDecodeError for the same bytes.
        PyObject* text = PyUnicode_DecodeUTF8(e.bytes.data(), static_cast<Py_ssize_t>(e.bytes.size()), "strict");
        if (text) {
            Py_DECREF(text);
            PyErr_SetString(PyExc_RuntimeError, e.what());
        }
    } catch (const os_error& e) {
        raise_os_error(py::make_tuple(e.code().value(), std::string(e.code().message()), host_text(e.filename)));
    } catch (const std::filesystem::filesystem_error& e) {
        if (e.path1().empty())
            raise_os_error(py::make_tuple(e.code().value(), std::string(e.code().message())));
        else
            raise_os_error(py::make_tuple(e.code().value(), std::string(e.code().message()), host_text(e.path1())));
    } catch (const std::system_error& e) {
        raise_os_error(py::make_tuple(e.code().value(), std::string(e.code().message())));
    } catch (const refused_file& e) {
        set_error(PyExc_OSError, e.what());
    } catch (const std::runtime_error& e) {
        set_error(PyExc_RuntimeError, e.what());
    }
    throw py::error_already_set();
}

// The workbook library that the one-sheet export's entry lends the export for one call.
thread_local PyObject* lent_library = nullptr;

// vexaConvertSheetPdf(*args, **kwargs), whose self is (the bound export, the workbook library): the export
// holds its library as a host function holds its globals, in the collector's sight. A library held out of
// its sight would outlive the collection that releases the script's namespace at the end, and be torn down
// later, and dearer, with the modules still alive then.
PyObject* sheet_pdf_entry(PyObject* self, PyObject* args, PyObject* kwargs) {
    PyObject* previous = lent_library;
    lent_library = PyTuple_GET_ITEM(self, 1);
    PyObject* result = PyObject_Call(PyTuple_GET_ITEM(self, 0), args, kwargs);
    lent_library = previous;
    return result;
}

PyMethodDef sheet_pdf_def = {"vexaConvertSheetPdf",
                             reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(sheet_pdf_entry)),
                             METH_VARARGS | METH_KEYWORDS, nullptr};

// The one-sheet export with its entry, holding openpyxl; its docstring is the bound export's own.
py::object sheet_pdf_operation(py::object openpyxl) {
    py::cpp_function bound(
        [](py::object input_path, Utf8Text sheet, py::object output_pdf_path) {
            auto in = path_text(input_path), out = path_text(output_pdf_path);
            const std::string& sheet_name = sheet.text;
            // Called apart from its entry (through __self__), the export imports the library itself.
            py::object library = lent_library ? py::reinterpret_borrow<py::object>(lent_library)
                                              : py::object(py::module_::import("openpyxl"));
            return host_text(translated([&] { return sheet_to_pdf(library, in, sheet_name, out); }));
        },
        py::name("vexaConvertSheetPdf"), py::arg("input_path"), py::arg("sheet_name"), py::arg("output_pdf_path"));
    static const std::string doc = py::str(bound.attr("__doc__")).cast<std::string>();
    sheet_pdf_def.ml_doc = doc.c_str();
    py::tuple self = py::make_tuple(bound, openpyxl);
    PyObject* entry = PyCFunction_NewEx(&sheet_pdf_def, self.ptr(), nullptr);
    if (entry == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(entry);
}

}  // namespace

void bind_operations(py::dict scope, py::object openpyxl) {
    using py::arg;
    scope["vexaStatus"] = py::cpp_function(
        [] { return translated([] { return get_libreoffice_status(); }); }, py::name("vexaStatus"));
    scope["vexaRecalc"] = py::cpp_function(
        [](py::object input_path) {
            auto in = path_text(input_path);
            return host_text(translated([&] { return recalc_workbook(in); }));
        },
        py::name("vexaRecalc"), arg("input_path"));
    scope["vexaConvertPdf"] = py::cpp_function(
        [](py::object input_path, py::object output_pdf_path) {
            auto in = path_text(input_path), out = path_text(output_pdf_path);
            return host_text(translated([&] { return convert_workbook_to_pdf(in, out); }));
        },
        py::name("vexaConvertPdf"), arg("input_path"), arg("output_pdf_path"));
    scope["vexaConvertSheetPdf"] = sheet_pdf_operation(openpyxl);
    scope["vexaRecalcFormulas"] = py::cpp_function(
        [](py::object input_path, py::object output_path) {
            auto in = path_text(input_path);
            std::optional<std::string> out;
            if (!output_path.is_none()) out = path_text(output_path);
            return host_text(translated([&] { return recalc_formulas_patch(in, out); }));
        },
        py::name("vexaRecalcFormulas"), arg("input_path"), arg("output_path") = py::none());
    scope["vexaSetCellValue"] = py::cpp_function(
        [](py::object file_path, Utf8Text sheet_name, Utf8Text cell_ref, py::object value) {
            auto path = path_text(file_path);
            auto v = cell_text(value);
            return host_text(translated([&] { return set_cell_value(path, sheet_name.text, cell_ref.text, v); }));
        },
        py::name("vexaSetCellValue"), arg("file_path"), arg("sheet_name"), arg("cell_ref"), arg("value"));
    scope["vexaSetRangeValues"] = py::cpp_function(
        [](py::object file_path, Utf8Text sheet_name, Utf8Text range_ref, py::object data) {
            auto path = path_text(file_path);
            std::vector<std::vector<CellText>> rows;
            for (py::handle row : data) {
                auto& out = rows.emplace_back();
                for (py::handle v : row) out.push_back(cell_text(v));
            }
            return host_text(
                translated([&] { return set_range_values(path, sheet_name.text, range_ref.text, rows); }));
        },
        py::name("vexaSetRangeValues"), arg("file_path"), arg("sheet_name"), arg("range_ref"), arg("data"));
}

}  // namespace runner
