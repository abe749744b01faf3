// runner: one automation script on standard input, one result text on standard output.
#include <pybind11/pybind11.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "runner/host_exit.hpp"
#include "runner/script_host.hpp"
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
    runner::set_stray_error(e);
    print_error();
    return 1;
}

// The interpreter's status when it cannot flush standard output at exit.
constexpr int result_lost_status = 120;

// Writes all of data to descriptor 1; the errno of the write that failed, or 0.
int write_all(const std::string& data) {
    for (std::size_t off = 0; off < data.size();) {
        ssize_t n = ::write(STDOUT_FILENO, data.data() + off, data.size() - off);
        if (n >= 0) {
            off += static_cast<std::size_t>(n);
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // A non-blocking descriptor handed over by the caller: wait until the reader takes more.
            pollfd p{STDOUT_FILENO, POLLOUT, 0};
            ::poll(&p, 1, -1);
        } else if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

// The result text goes out with write(2) on descriptor 1, every error checked: the host's buffered
// stream loses the error of a write that a closed pipe cuts short (EPIPE, as SIGPIPE is ignored) and
// reports success. Whatever the script left in the stream goes first. False, with one line on
// standard error where that still can be written, when the result could not be written whole.
bool write_result(py::object out, const py::bytes& data) {
    std::string failure;
    bool flushed = true;
    try {
        out.attr("flush")();
    } catch (py::error_already_set& e) {
        flushed = false;
        failure = py::str(e.value()).cast<std::string>();
    }
    if (flushed) {
        int err = write_all(std::string(data));
        if (err == 0) return true;
        failure = "[Errno " + std::to_string(err) + "] " + std::strerror(err);
    }
    PyObject* r = PyObject_CallMethod(PySys_GetObject("stderr"), "flush", nullptr);
    Py_XDECREF(r);
    PyErr_Clear();
    std::string line = "runner: the result could not be written to standard output: " + failure + "\n";
    [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
    // What the stream still holds would fail again at exit: it goes nowhere instead.
    int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd >= 0) {
        ::dup2(null_fd, STDOUT_FILENO);
        ::close(null_fd);
    }
    return false;
}

// The script read, run and its result written; the process's status.
int run_host() {
    try {
        py::dict scope = runner::make_scope();
        runner::hold_as_main(scope);
        py::module_ sys = py::module_::import("sys");
        // The host opens stderr with backslashreplace whatever the configuration says.
        for (const char* name : {"stdin", "stdout", "stderr"})
            sys.attr(name).attr("reconfigure")(py::arg("encoding") = "utf-8", py::arg("errors") = "strict");
        py::str code = sys.attr("stdin").attr("read")().attr("lstrip")();
        py::str result = runner::run_script(scope, code);
        // Encoded as the stream would (strict UTF-8): a text it cannot hold is an uncaught error as before.
        py::bytes data = (result + py::str("\n")).attr("encode")("utf-8", "strict");
        if (!write_result(sys.attr("stdout"), data)) return result_lost_status;
    } catch (py::error_already_set& e) {
        return report_uncaught(e);
    } catch (const std::exception& e) {
        return report_stray(&e);
    } catch (...) {
        return report_stray(nullptr);
    }
    return 0;
}

// A start the interpreter refuses ends as the host's does: "Fatal Python error: ..." and status 1.
void check(PyStatus st, PyConfig* config = nullptr) {
    if (!PyStatus_Exception(st)) return;
    if (config) PyConfig_Clear(config);
    Py_ExitStatusException(st);
}

}  // namespace

int main() {
    PyPreConfig pre;
    PyPreConfig_InitPythonConfig(&pre);
    pre.utf8_mode = 1;  // file-system and stdio encodings are UTF-8 whatever the locale
    check(Py_PreInitialize(&pre));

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
    runner::end_process(run_host());
}
