// The process's end: the host's shutdown steps that a script can observe, in the host's order, then _exit.
#include "runner/host_exit.hpp"

#include <unistd.h>

#include <csignal>
#include <cstdio>

namespace py = pybind11;

namespace runner {

namespace {

PyObject* scope_dict = nullptr;  // a strong reference, dropped at the end
bool interrupted = false;

// Calls module.name() of a module already imported, the error reported as unraisable as the host's
// shutdown reports it; nothing when the module was never imported.
void call_if_imported(const char* module, const char* name) {
    PyObject* mod = PyImport_GetModule(py::str(module).ptr());
    if (mod == nullptr) {
        if (PyErr_Occurred()) PyErr_WriteUnraisable(nullptr);
        return;
    }
    PyObject* r = PyObject_CallMethod(mod, name, nullptr);
    if (r == nullptr) PyErr_WriteUnraisable(mod);
    Py_XDECREF(r);
    Py_DECREF(mod);
}

// The host's test of a standard stream at exit: a stream whose closed attribute cannot be read is open.
bool stream_closed(PyObject* stream) {
    PyObject* closed = PyObject_GetAttrString(stream, "closed");
    if (closed == nullptr) {
        PyErr_Clear();
        return false;
    }
    int r = PyObject_IsTrue(closed);
    Py_DECREF(closed);
    if (r < 0) PyErr_Clear();
    return r > 0;
}

// sys.stdout and sys.stderr flushed as the host flushes them at exit: stdout's failure reported as an
// unraisable error, stderr's silently. False when either failed.
bool flush_std_streams() {
    bool flushed = true;
    for (bool out : {true, false}) {
        PyObject* stream = PySys_GetObject(out ? "stdout" : "stderr");  // borrowed
        if (stream == nullptr || stream == Py_None || stream_closed(stream)) continue;
        PyObject* r = PyObject_CallMethod(stream, "flush", nullptr);
        if (r != nullptr) {
            Py_DECREF(r);
            continue;
        }
        flushed = false;
        if (out) PyErr_WriteUnraisable(stream);
        else PyErr_Clear();
    }
    return flushed;
}

// The script's globals dropped as the host clears a module's at shutdown: names with one leading
// underscore first, then the rest, each replaced by None so finalizers still find their globals;
// __builtins__ stays. Then a full collection, whether or not the script paused the collector, takes the
// cycles through the script's functions and objects, as the host's shutdown does.
void release_scope() {
    if (scope_dict != nullptr) {
        PyObject* keys = PyDict_Keys(scope_dict);
        if (keys == nullptr) PyErr_WriteUnraisable(nullptr);
        for (int pass = 0; keys != nullptr && pass < 2; ++pass) {
            for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys); ++i) {
                PyObject* key = PyList_GET_ITEM(keys, i);
                if (!PyUnicode_Check(key)) continue;
                Py_ssize_t n = PyUnicode_GET_LENGTH(key);
                bool single = n > 0 && PyUnicode_READ_CHAR(key, 0) == '_' &&
                              (n == 1 || PyUnicode_READ_CHAR(key, 1) != '_');
                if (pass == 0 ? !single : PyUnicode_CompareWithASCIIString(key, "__builtins__") == 0) continue;
                PyObject* value = PyDict_GetItemWithError(scope_dict, key);  // a finalizer may have taken it
                if (value == nullptr || value == Py_None) {
                    if (PyErr_Occurred()) PyErr_WriteUnraisable(nullptr);
                    continue;
                }
                if (PyDict_SetItem(scope_dict, key, Py_None) != 0) PyErr_WriteUnraisable(nullptr);
            }
        }
        Py_XDECREF(keys);
        Py_CLEAR(scope_dict);
    }
    PyObject* gc = PyImport_ImportModule("gc");
    PyObject* r = gc ? PyObject_CallMethod(gc, "collect", nullptr) : nullptr;
    if (r == nullptr) PyErr_WriteUnraisable(gc);
    Py_XDECREF(r);
    Py_XDECREF(gc);
}

}  // namespace

void release_at_exit(py::dict scope) {
    Py_XDECREF(scope_dict);
    scope_dict = scope.release().ptr();
}

int take_system_exit() {
    PyObject *type, *value, *trace;
    PyErr_Fetch(&type, &value, &trace);
    std::fflush(stdout);
    int status = 0;
    PyObject* code = value;
    Py_XINCREF(code);
    if (code != nullptr && PyExceptionInstance_Check(code)) {
        // A code attribute that cannot be read leaves the error itself to be printed.
        PyObject* attr = PyObject_GetAttrString(code, "code");
        if (attr != nullptr) {
            Py_DECREF(code);
            code = attr;
        }
    }
    if (code != nullptr && code != Py_None) {
        if (PyLong_Check(code)) {
            status = static_cast<int>(PyLong_AsLong(code));
        } else {
            PyErr_Clear();
            PyObject* err = PySys_GetObject("stderr");
            if (err != nullptr && err != Py_None) {
                PyFile_WriteObject(code, err, Py_PRINT_RAW);
            } else {
                PyObject_Print(code, stderr, Py_PRINT_RAW);
                std::fflush(stderr);
            }
            PySys_WriteStderr("\n");
            status = 1;
        }
    }
    Py_XDECREF(code);
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(trace);
    PyErr_Clear();
    return status;
}

void end_by_interrupt() { interrupted = true; }

void end_process(int status) {
    call_if_imported("threading", "_shutdown");
    // The exit handlers in the host's order (last registered first), each failure reported and passed.
    call_if_imported("atexit", "_run_exitfuncs");
    release_scope();
    if (!flush_std_streams()) status = 120;
    std::fflush(nullptr);
    if (interrupted) {
        // The parent sees the interrupt, as the host re-raises it with its default disposition.
        std::signal(SIGINT, SIG_DFL);
        ::kill(::getpid(), SIGINT);
        status = 128 + SIGINT;
    }
    ::_exit(status);
}

}  // namespace runner
