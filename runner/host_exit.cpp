// The process's end: the interpreter's own finalisation, then the host's status.
#include "runner/host_exit.hpp"

#include "runner/capture.hpp"

#include <unistd.h>

#include <csignal>
#include <cstdio>

namespace py = pybind11;

namespace runner {

namespace {

bool interrupted = false;

}  // namespace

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
    // What the script's threads, exit handlers and finalisers wrote through the capture, and its children.
    capture::finish();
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
