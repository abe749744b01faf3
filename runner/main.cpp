// runner: one automation script on standard input, one result text on standard output.
#include <pybind11/embed.h>

#include <csignal>
#include <cstdio>

#include <unistd.h>

#include "runner/script_host.hpp"
#include "runner/signals.hpp"

namespace py = pybind11;

namespace {

// The interpreter's own report of an uncaught error; an exit request ends the process right here
// with its status, as the host does.
int report_uncaught(py::error_already_set& e) {
    bool interrupted = e.matches(PyExc_KeyboardInterrupt);
    e.restore();
    PyErr_Print();
    PyObject* err = PySys_GetObject("stderr");
    if (err) {
        PyObject* r = PyObject_CallMethod(err, "flush", nullptr);
        Py_XDECREF(r);
        PyErr_Clear();
    }
    if (interrupted) {
        // The host ends by the interrupt signal itself, so the parent sees how it ended.
        std::fflush(nullptr);
        std::signal(SIGINT, SIG_DFL);
        ::kill(::getpid(), SIGINT);
    }
    return 1;
}

}  // namespace

int main() {
    PyPreConfig pre;
    PyPreConfig_InitPythonConfig(&pre);
    pre.utf8_mode = 1;  // file-system and stdio encodings are UTF-8 whatever the locale
    PyStatus st = Py_PreInitialize(&pre);
    if (PyStatus_Exception(st)) Py_ExitStatusException(st);

    PyConfig config;
    PyConfig_InitPythonConfig(&config);
    config.parse_argv = 0;
    config.safe_path = 1;  // no script directory or '' in front of sys.path
    // sys.executable must be Debian's interpreter, not whichever python3 comes first on PATH.
    PyConfig_SetString(&config, &config.program_name, L"/usr/bin/python3");
    PyConfig_SetString(&config, &config.stdio_encoding, L"utf-8");
    PyConfig_SetString(&config, &config.stdio_errors, L"strict");
    py::scoped_interpreter interp(&config, 0, nullptr, false);
    runner::install_signal_handling();

    try {
        py::dict scope = runner::make_scope();
        py::module_ sys = py::module_::import("sys");
        // The host opens stderr with backslashreplace whatever the configuration says.
        for (const char* name : {"stdin", "stdout", "stderr"})
            sys.attr(name).attr("reconfigure")(py::arg("encoding") = "utf-8", py::arg("errors") = "strict");
        py::str code = sys.attr("stdin").attr("read")().attr("lstrip")();
        py::str result = runner::run_script(scope, code);
        py::object out = sys.attr("stdout");
        out.attr("write")(result + py::str("\n"));
        out.attr("flush")();
    } catch (py::error_already_set& e) {
        return report_uncaught(e);
    }
    return 0;
}
