// runner: one automation script on standard input, one result text on standard output.
#include <pybind11/pybind11.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <string>

#include "runner/capture.hpp"
#include "runner/host_exit.hpp"
#include "runner/script_host.hpp"
#include "runner/sheet_pdf.hpp"
#include "runner/signals.hpp"

namespace py = pybind11;

namespace {

// The interpreter's own report of the error it holds, on standard error.
void print_error() {
    PyErr_Print();
    PyObject* err = PySys_GetObject("stderr");
    if (err) {
        PyObject* r = PyObject_CallMethod(err, "flush", nullptr);
        Py_XDECREF(r);
        PyErr_Clear();
    }
}

// The interpreter's own report of an uncaught error, and the status it gives. An exit request gives its
// own status, reported as the host reports it; an interrupt ends the process by the signal at the end.
int report_uncaught(py::error_already_set& e) {
    runner::capture::discard();
    bool exit_request = e.matches(PyExc_SystemExit);
    if (e.matches(PyExc_KeyboardInterrupt)) runner::end_by_interrupt();
    e.restore();
    if (exit_request) return runner::take_system_exit();
    print_error();
    return 1;
}

// A C++ exception that nothing below took: reported as the host reports an uncaught error of the kind the
// bindings would have made of it.
int report_stray(const std::exception* e) {
    runner::capture::discard();
    runner::set_stray_error(e);
    print_error();
    return 1;
}

// The interpreter's status when it cannot flush standard output at exit.
constexpr int result_lost_status = 120;

// The runner's own process, as against a child the script forked, which reaches the end of the script too.
pid_t runner_pid = 0;

// The script read, run and its result written; the process's status.
int run_host() {
    try {
        py::dict scope = runner::make_scope();
        py::module_ sys = py::module_::import("sys");
        // The host opens stderr with backslashreplace whatever the configuration says.
        for (const char* name : {"stdin", "stdout", "stderr"})
            sys.attr(name).attr("reconfigure")(py::arg("encoding") = "utf-8", py::arg("errors") = "strict");
        py::str code = sys.attr("stdin").attr("read")();
        // The host's reader drops one byte-order mark, as editors write it for "UTF-8 with BOM".
        if (code.attr("startswith")(py::str("\ufeff")).cast<bool>()) code = code[py::slice(1, {}, {})];
        code = code.attr("lstrip")();
        py::object trace = runner::run_script(scope, code);
        if (::getpid() != runner_pid) {
            // A forked child that ran on to the end: its prints are in the result already, which the runner
            // writes; its error goes where the host's would.
            if (trace.is_none()) return 0;
            py::object err = sys.attr("stderr");
            err.attr("write")(trace);
            err.attr("flush")();
            return 1;
        }
        std::string text;
        if (!trace.is_none()) {
            // Escaped as the host escapes the traces it writes: the result is never lost to its encoding.
            py::bytes data = trace.attr("encode")("utf-8", "backslashreplace");
            text = std::string(data);
        }
        if (!runner::capture::deliver(text)) return result_lost_status;
    } catch (py::error_already_set& e) {
        return report_uncaught(e);
    } catch (const std::exception& e) {
        return report_stray(&e);
    } catch (...) {
        return report_stray(nullptr);
    }
    return 0;
}

// A standard descriptor that the runner was started without is opened on the null device before anything
// else: no file opened later takes its number, and the interpreter has all three of its streams.
void open_missing_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        int null_fd = ::open("/dev/null", O_RDWR);
        if (null_fd >= 0 && null_fd != fd) {
            ::dup2(null_fd, fd);
            ::close(null_fd);
        }
    }
}

// A start the interpreter refuses ends as the host's does: "Fatal Python error: ..." and status 1.
void check(PyStatus st, PyConfig* config = nullptr) {
    if (!PyStatus_Exception(st)) return;
    if (config) PyConfig_Clear(config);
    Py_ExitStatusException(st);
}

}  // namespace

int main() {
    open_missing_standard_descriptors();
    runner_pid = ::getpid();
    PyPreConfig pre;
    PyPreConfig_InitPythonConfig(&pre);
    pre.utf8_mode = 1;  // file-system and stdio encodings are UTF-8 whatever the locale
    check(Py_PreInitialize(&pre));
    runner::watch_library_temp_files();
    runner::capture::watch_children();

    PyConfig config;
    PyConfig_InitPythonConfig(&config);
    config.parse_argv = 0;
    config.safe_path = 1;  // no script directory or '' in front of sys.path
    // sys.executable must be Debian's interpreter, not whichever python3 comes first on PATH.
    check(PyConfig_SetString(&config, &config.program_name, L"/usr/bin/python3"), &config);
    check(PyConfig_SetString(&config, &config.stdio_encoding, L"utf-8"), &config);
    check(PyConfig_SetString(&config, &config.stdio_errors, L"strict"), &config);
    PyStatus st = Py_InitializeFromConfig(&config);
    PyConfig_Clear(&config);
    check(st);
    runner::install_signal_handling();
    int status = run_host();
    runner::unbind_print();
    runner::end_process(status);
}
