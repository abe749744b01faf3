// The process's end: the interpreter's own finalisation, with the script's namespace held as the host
// holds its main module's, then the host's status.
#include "runner/host_exit.hpp"

#include <unistd.h>

#include <csignal>
#include <cstdio>

namespace py = pybind11;

namespace runner {

namespace {

bool interrupted = false;

// The main module's state: the script's namespace. Visited and cleared by the collector, so a cycle
// through the namespace and the module (a script that imports __main__) is collected like any other.
struct MainState {
    PyObject* scope;
};

MainState* main_state(PyObject* module) { return static_cast<MainState*>(PyModule_GetState(module)); }

int main_traverse(PyObject* module, visitproc visit, void* arg) {
    MainState* s = main_state(module);
    if (s != nullptr) Py_VISIT(s->scope);
    return 0;
}

int main_clear(PyObject* module) {
    MainState* s = main_state(module);
    if (s != nullptr) Py_CLEAR(s->scope);
    return 0;
}

void main_free(void* module) { main_clear(static_cast<PyObject*>(module)); }

PyModuleDef main_def = {
    PyModuleDef_HEAD_INIT, "__main__", nullptr, sizeof(MainState), nullptr, nullptr,
    main_traverse,         main_clear, main_free,
};

}  // namespace

void hold_as_main(py::dict scope) {
    py::object modules = py::module_::import("sys").attr("modules");
    py::object old = modules["__main__"];
    PyObject* raw = PyModule_Create(&main_def);
    if (raw == nullptr) throw py::error_already_set();
    py::object held = py::reinterpret_steal<py::object>(raw);
    // The same attributes as the module it replaces (__name__, __loader__, __builtins__, ...).
    if (PyDict_Update(PyModule_GetDict(raw), PyModule_GetDict(old.ptr())) != 0) throw py::error_already_set();
    main_state(raw)->scope = scope.inc_ref().ptr();
    // Replacing the value keeps the main module's place in sys.modules, and so its place in the order in
    // which finalisation releases the modules.
    modules["__main__"] = held;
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
    // The host's own end of a run (Py_Exit, Py_RunMain): a finalisation that cannot flush the standard
    // streams gives 120.
    if (Py_FinalizeEx() < 0) status = 120;
    std::fflush(nullptr);
    if (interrupted) {
        // The parent sees the interrupt, as the host re-raises it with its default disposition.
        std::signal(SIGINT, SIG_DFL);
        ::kill(::getpid(), SIGINT);
        status = 128 + SIGINT;
    }
    // Nothing of the interpreter is left for the C++ statics' destructors to release.
    ::_exit(status);
}

}  // namespace runner
