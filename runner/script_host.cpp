// The script's scope (the main module's namespace), its run with standard output captured, and the
// line-numbering print.
#include "runner/script_host.hpp"

#include <frameobject.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "runner/bindings.hpp"
#include "runner/capture.hpp"
#include "runner/line_table.hpp"

namespace py = pybind11;

namespace runner {
namespace {

// The builtins module, taken once while the import system stands: finalisers at the end of the run still
// print through it, when an import fails ("sys.meta_path is None") and the host's own print still works.
// Held for the life of the process, which ends without releasing it, as are the names below.
PyObject* builtins_module = nullptr;
// The builtins' own print: while it is the one in place, a print into the result is written here in one piece.
PyObject* original_print = nullptr;
PyObject* sys_dict = nullptr;
PyObject* key_print = nullptr;
PyObject* key_stdout = nullptr;
PyObject* key_offset = nullptr;
PyObject* key_write = nullptr;
PyObject* key_flush = nullptr;
PyObject* default_sep = nullptr;
PyObject* default_end = nullptr;
PyObject* empty_text = nullptr;
// The prefixes of the first lines, made once.
constexpr long long cached_prefixes = 4096;
PyObject* prefixes[cached_prefixes] = {};

// The wrapper as bound, to tell it from a print the script put in its place, and the scope it was bound in;
// held until unbind_print(), so that finalisation releases the namespace as the host releases its main module's.
PyObject* bound_print = nullptr;
PyObject* bound_scope = nullptr;

PyObject* interned(const char* text) {
    PyObject* s = PyUnicode_InternFromString(text);
    if (s == nullptr) throw py::error_already_set();
    return s;
}

// Whether a keyword of the call is name.
bool is_keyword(PyObject* given, const char* name) {
    return _PyUnicode_EqualToASCIIString(given, name) != 0;
}

// "[ n ] " for the calling frame's line, shifted by the scope's _VEXA_USER_LINE_OFFSET; "[ ? ] " without one.
// A new reference, null with the host's error set.
PyObject* line_prefix(PyObject* scope) {
    PyFrameObject* frame = PyEval_GetFrame();  // inside a C function: the calling frame
    if (frame == nullptr) return PyUnicode_FromString("[ ? ] ");
    int line = frame_line(frame);
    if (line == -2 && PyErr_Occurred()) return nullptr;
    PyObject* offset = PyDict_GetItemWithError(scope, key_offset);
    if (offset == nullptr && PyErr_Occurred()) return nullptr;
    long long shown = 0;
    bool exact = offset == nullptr;
    if (exact) {
        shown = static_cast<long long>(line) + 1;
    } else if (PyLong_CheckExact(offset)) {
        int overflow = 0;
        long long by = PyLong_AsLongLongAndOverflow(offset, &overflow);
        exact = overflow == 0 && by > LLONG_MIN / 2 && by < LLONG_MAX / 2;
        if (exact) shown = static_cast<long long>(line) - by + 1;
    }
    if (exact) {
        if (shown < 1) shown = line;
        bool cached = shown >= 0 && shown < cached_prefixes;
        if (cached && prefixes[shown] != nullptr) return Py_NewRef(prefixes[shown]);
        // format(n, ">3"): right-aligned in three places, never cut.
        char digits[24];
        auto [last, ec] = std::to_chars(digits, digits + sizeof digits, shown);
        auto width = static_cast<std::size_t>(last - digits);
        std::string text = "[";
        if (width < 3) text.append(3 - width, ' ');
        text.append(digits, width);
        text += " ] ";
        PyObject* made = PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
        if (made != nullptr && cached) prefixes[shown] = Py_NewRef(made);
        return made;
    }
    // Any other value the script set: the host's own arithmetic, comparison and formatting.
    py::object raw = py::int_(line);
    py::object shift = py::reinterpret_borrow<py::object>(offset);
    py::object at = (raw - shift) + py::int_(1);
    if (at < py::int_(1)) at = raw;
    py::object field = py::reinterpret_steal<py::object>(PyObject_Format(at.ptr(), py::str(">3").ptr()));
    if (!field) throw py::error_already_set();
    return (py::str("[") + field + py::str(" ] ")).release().ptr();
}

// file.write(text); -1 with the error set.
int write_to(PyObject* file, PyObject* text) {
    PyObject* r = PyObject_CallMethodOneArg(file, key_write, text);
    Py_XDECREF(r);
    return r == nullptr ? -1 : 0;
}

// What the builtins' print writes for items, sep and end into the stream, as one write: a print under way
// when the main code ends lands whole on one side of the result's end, and costs one call into the stream.
// An item whose text fails leaves what the host's print would have written before it; a text the stream
// cannot encode is written item by item as the host writes it, so it fails at the same item.
PyObject* print_whole(PyObject* file, PyObject* prefix, PyObject* const* args, Py_ssize_t nargs, PyObject* sep,
                      PyObject* end, bool flush) {
    Py_ssize_t count = nargs + 1;
    py::object sep_text = py::reinterpret_borrow<py::object>(default_sep);
    if (sep != nullptr && !(sep_text = py::reinterpret_steal<py::object>(PyObject_Str(sep)))) return nullptr;
    py::object end_text = py::reinterpret_borrow<py::object>(default_end);
    if (end != nullptr && !(end_text = py::reinterpret_steal<py::object>(PyObject_Str(end)))) return nullptr;
    // Item texts (owned) with the separator between them and the end after them (borrowed): one join.
    constexpr Py_ssize_t few = 16;
    PyObject* local[2 * few];
    std::vector<PyObject*> many;
    PyObject** pieces = local;
    if (count > few) {
        many.resize(static_cast<std::size_t>(2 * count));
        pieces = many.data();
    }
    Py_ssize_t made = 0;
    struct Release {
        PyObject** pieces;
        Py_ssize_t& made;
        ~Release() {
            for (Py_ssize_t i = 0; i < made; ++i) Py_DECREF(pieces[2 * i]);
        }
    } release{pieces, made};
    auto write_joined = [&](Py_ssize_t length) -> int {
        PyObject* text = _PyUnicode_JoinArray(empty_text, pieces, length);
        if (text == nullptr) return -1;
        int r = write_to(file, text);
        Py_DECREF(text);
        return r;
    };
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* text = PyObject_Str(i == 0 ? prefix : args[i - 1]);
        if (text == nullptr) {
            // The host has written the items before this one, each followed by the separator.
            py::error_scope failed;
            if (made > 0 && write_joined(2 * made) != 0) PyErr_Clear();
            return nullptr;
        }
        pieces[2 * made] = text;
        pieces[2 * made + 1] = sep_text.ptr();
        ++made;
    }
    pieces[2 * made - 1] = end_text.ptr();
    if (write_joined(2 * made) != 0) {
        if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return nullptr;
        PyErr_Clear();
        for (Py_ssize_t i = 0; i < 2 * made; ++i)
            if (write_to(file, pieces[i]) != 0) return nullptr;
    }
    if (flush) {
        PyObject* r = PyObject_CallMethodNoArgs(file, key_flush);
        if (r == nullptr) return nullptr;
        Py_DECREF(r);
    }
    Py_RETURN_NONE;
}

// print(*args, **kwargs) with the scope as self. Only a print into the result is numbered: one to any other
// stream, or after the main code, writes what the host's print writes. C++ errors leave as the bindings' would.
PyObject* print_entry(PyObject* scope, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    try {
        Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
        PyObject *sep = nullptr, *end = nullptr, *file = nullptr, *flush = nullptr;
        bool other = false;
        for (Py_ssize_t i = 0; i < nkw; ++i) {
            PyObject* name = PyTuple_GET_ITEM(kwnames, i);
            PyObject* value = args[nargs + i];
            if (is_keyword(name, "file")) file = value;
            else if (is_keyword(name, "sep")) sep = value;
            else if (is_keyword(name, "end")) end = value;
            else if (is_keyword(name, "flush")) flush = value;
            else other = true;
        }
        PyObject* target = file;
        if (target == nullptr || target == Py_None) {
            target = PyDict_GetItemWithError(sys_dict, key_stdout);
            if (target == nullptr && PyErr_Occurred()) return nullptr;
        }
        // The builtins' print as it stands now, as the host's own lookup finds it.
        py::object now = py::reinterpret_steal<py::object>(PyObject_GetAttr(builtins_module, key_print));
        if (!now) return nullptr;
        if (target == nullptr || target != capture::stream())
            return PyObject_Vectorcall(now.ptr(), args, static_cast<size_t>(nargs), kwnames);

        py::object prefix = py::reinterpret_steal<py::object>(line_prefix(scope));
        if (!prefix) return nullptr;
        if (now.ptr() != original_print || other) {
            // A print the script put in the builtins' place, or keywords the builtins' print refuses: called
            // with the prefix in front, as it comes.
            std::vector<PyObject*> all(static_cast<std::size_t>(nargs + nkw + 1));
            all[0] = prefix.ptr();
            std::copy(args, args + nargs + nkw, all.begin() + 1);
            return PyObject_Vectorcall(now.ptr(), all.data(), static_cast<size_t>(nargs + 1), kwnames);
        }
        // The builtins' print takes flush as a truth value while it reads its arguments, then checks the rest.
        int flushing = flush ? PyObject_IsTrue(flush) : 0;
        if (flushing < 0) return nullptr;
        if (sep == Py_None) sep = nullptr;
        if (end == Py_None) end = nullptr;
        for (auto [value, what] : {std::pair{sep, "sep"}, std::pair{end, "end"}}) {
            if (value != nullptr && !PyUnicode_Check(value)) {
                PyErr_Format(PyExc_TypeError, "%s must be None or a string, not %.200s", what, Py_TYPE(value)->tp_name);
                return nullptr;
            }
        }
        return print_whole(target, prefix.ptr(), args, nargs, sep, end, flushing != 0);
    } catch (py::error_already_set& e) {
        e.restore();
    } catch (const std::exception& e) {
        set_stray_error(&e);
    } catch (...) {
        set_stray_error(nullptr);
    }
    return nullptr;
}

PyMethodDef print_def = {"print", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(print_entry)),
                         METH_FASTCALL | METH_KEYWORDS, nullptr};

}  // namespace

void set_stray_error(const std::exception* e) {
    if (dynamic_cast<const std::bad_alloc*>(e)) {
        PyErr_NoMemory();
        return;
    }
    PyObject* text = PyUnicode_DecodeFSDefault(e ? e->what() : "Caught an unknown exception!");
    if (text) {
        PyErr_SetObject(PyExc_RuntimeError, text);
        Py_DECREF(text);
    }
}

py::dict make_scope() {
    py::module_ sys = py::module_::import("sys");
    if (builtins_module == nullptr) {
        builtins_module = py::module_::import("builtins").release().ptr();
        key_print = interned("print");
        original_print = PyObject_GetAttr(builtins_module, key_print);
        if (original_print == nullptr) throw py::error_already_set();
        sys_dict = py::object(sys.attr("__dict__")).release().ptr();
        key_stdout = interned("stdout");
        key_offset = interned("_VEXA_USER_LINE_OFFSET");
        key_write = interned("write");
        key_flush = interned("flush");
        default_sep = interned(" ");
        default_end = interned("\n");
        empty_text = interned("");
    }
    // The main module's own namespace, as the host runs a script read from standard input: its module
    // attributes first (__name__ "__main__", __doc__, ..., __builtins__), then the two the host adds for it.
    py::dict scope = sys.attr("modules")["__main__"].attr("__dict__");
    scope["__file__"] = py::str("<stdin>");
    scope["__cached__"] = py::none();
    py::list argv;
    argv.append(py::str("-"));
    sys.attr("argv") = argv;
    scope["os"] = py::module_::import("os");
    scope["sys"] = sys;
    py::object openpyxl = py::module_::import("openpyxl");
    scope["openpyxl"] = openpyxl;
    bind_operations(scope, openpyxl);
    // The scope is the function's self, which the collector sees: the cycle scope -> print -> scope is
    // collected at the end like any other cycle of the script's namespace.
    PyObject* print = PyCFunction_NewEx(&print_def, scope.ptr(), nullptr);
    if (print == nullptr) throw py::error_already_set();
    scope["print"] = py::reinterpret_steal<py::object>(print);
    bound_print = py::object(scope["print"]).inc_ref().ptr();
    bound_scope = scope.inc_ref().ptr();
    return scope;
}

void unbind_print() {
    if (bound_scope == nullptr) return;
    PyObject* entry = PyDict_GetItemString(bound_scope, "print");
    if (entry != nullptr && entry == bound_print) PyDict_DelItemString(bound_scope, "print");
    PyErr_Clear();
    Py_CLEAR(bound_print);
    Py_CLEAR(bound_scope);
}

py::object run_script(py::dict scope, py::str code) {
    capture::open();
    py::object compile = py::module_::import("builtins").attr("compile");
    capture::redirect();
    try {
        // Compiled as exec compiles a text ("<string>" frames, the host's NUL-byte error), then run as the host
        // runs its main module: the code starts at the host's depth, with no call in between.
        py::object code_object = compile(code, "<string>", "exec");
        PyObject* done = PyEval_EvalCode(code_object.ptr(), scope.ptr(), scope.ptr());
        if (done == nullptr) throw py::error_already_set();
        Py_DECREF(done);
    } catch (py::error_already_set& e) {
        capture::end_of_main();
        if (!e.matches(PyExc_Exception)) throw;
        py::object trace = e.trace() ? py::reinterpret_borrow<py::object>(e.trace()) : py::none();
        py::list lines = py::module_::import("traceback")
                             .attr("format_exception")(e.type(), e.value(), trace);
        py::str text = py::str("").attr("join")(lines);
        // A compile-time error has no frame, and the host prints no header for it then.
        if (trace.is_none()) text = py::str("Traceback (most recent call last):\n") + text;
        return text;
    }
    capture::end_of_main();
    return py::none();
}

}  // namespace runner
