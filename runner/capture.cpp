// The script's standard output: a UTF-8 text stream over an anonymous memory file, and the result written from it.
#include "runner/capture.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace py = pybind11;

namespace runner::capture {
namespace {

// The runner's own descriptor of the memory file, apart from the stream's: what a script wrote stays readable
// when it closes the stream or its descriptor.
int result_fd = -1;
// The stream and what sys.stdout and sys.__stdout__ were before the script; held for the life of the process.
PyObject* text_stream = nullptr;
PyObject* saved_stdout = nullptr;
PyObject* saved_dunder_stdout = nullptr;
// io.BufferedWriter's own write and flush, which the writer's write calls in turn.
PyObject* base_write = nullptr;
PyObject* base_flush = nullptr;

constexpr std::size_t chunk = 1 << 16;

// write(self, data): BufferedWriter's write, then its flush, so that nothing waits in the buffer for a child
// that writes to the same file, or for a fork that would copy it. The flush writes all or raises, as the host's
// buffer does for a file that takes less than it was given.
PyObject* write_through(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (nargs != 2) {
        PyErr_Format(PyExc_TypeError, "write() takes exactly one argument (%zd given)", nargs - 1);
        return nullptr;
    }
    PyObject* n = PyObject_CallFunctionObjArgs(base_write, args[0], args[1], nullptr);
    if (n == nullptr) return nullptr;
    PyObject* r = PyObject_CallFunctionObjArgs(base_flush, args[0], nullptr);
    if (r == nullptr) {
        Py_DECREF(n);
        return nullptr;
    }
    Py_DECREF(r);
    return n;
}

PyMethodDef write_def = {"write", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(write_through)),
                         METH_FASTCALL, "Write the given buffer to the file at once, returning its length."};

// Writes all of data to fd; the errno of the write that failed, or 0. A non-blocking descriptor handed over by
// the caller is waited on until its reader takes more.
int write_all(int fd, const char* data, std::size_t size) {
    for (std::size_t off = 0; off < size;) {
        ssize_t n = ::write(fd, data + off, size - off);
        if (n >= 0) {
            off += static_cast<std::size_t>(n);
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, -1);
        } else if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

// Whether the file holds white space only, as the host's str.strip() counts it, read a chunk at a time up to
// the first other character. Bytes that are not UTF-8 (the script's own writes to the buffer) are no white space.
bool blank() {
    std::vector<char> buf(chunk);
    std::string pending;
    for (off_t off = 0;;) {
        ssize_t n = ::pread(result_fd, buf.data(), buf.size(), off);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;  // the copy that follows reports what cannot be read
        if (n == 0) return pending.empty();
        off += n;
        pending.append(buf.data(), static_cast<std::size_t>(n));
        // The decoder's all-ASCII path leaves the count as it was: everything is taken then.
        auto used = static_cast<Py_ssize_t>(pending.size());
        PyObject* text = PyUnicode_DecodeUTF8Stateful(pending.data(), static_cast<Py_ssize_t>(pending.size()),
                                                      "surrogateescape", &used);
        if (text == nullptr) {
            PyErr_Clear();
            return false;
        }
        int kind = PyUnicode_KIND(text);
        const void* data = PyUnicode_DATA(text);
        bool space = true;
        for (Py_ssize_t i = 0, len = PyUnicode_GET_LENGTH(text); space && i < len; ++i)
            space = Py_UNICODE_ISSPACE(PyUnicode_READ(kind, data, i));
        Py_DECREF(text);
        if (!space) return false;
        pending.erase(0, static_cast<std::size_t>(used));
    }
}

// Copies the file from off to size onto descriptor 1 through a buffer of one chunk.
int copy_out(off_t off, off_t size) {
    std::vector<char> buf(chunk);
    while (off < size) {
        ssize_t n = ::pread(result_fd, buf.data(), std::min<off_t>(size - off, chunk), off);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) break;
        if (int err = write_all(STDOUT_FILENO, buf.data(), static_cast<std::size_t>(n))) return err;
        off += n;
    }
    return 0;
}

// The file's content onto descriptor 1 by the kernel, never through the runner's memory; a descriptor that
// sendfile cannot write (one opened for appending, say) gets a chunked copy instead.
int send_out() {
    struct stat st;
    if (::fstat(result_fd, &st) != 0) return errno;
    off_t off = 0;
    while (off < st.st_size) {
        ssize_t n = ::sendfile(STDOUT_FILENO, result_fd, &off, static_cast<std::size_t>(st.st_size - off));
        if (n > 0) continue;
        if (n == 0) break;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            pollfd p{STDOUT_FILENO, POLLOUT, 0};
            ::poll(&p, 1, -1);
            continue;
        }
        if (errno == EINVAL || errno == ENOSYS) return copy_out(off, st.st_size);
        return errno;
    }
    return 0;
}

void set_stdout(const char* name, PyObject* value) {
    if (PySys_SetObject(name, value) != 0) throw py::error_already_set();
}

}  // namespace

void open() {
    int fd = ::memfd_create("runner-output", MFD_CLOEXEC);
    if (fd < 0) {
        PyErr_SetFromErrno(PyExc_OSError);
        throw py::error_already_set();
    }
    // Appending whatever the offset: a script that seeks the stream still adds to the result rather than
    // writing over it.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_APPEND);
    result_fd = fd;
    int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (own < 0) {
        PyErr_SetFromErrno(PyExc_OSError);
        throw py::error_already_set();
    }

    py::module_ io = py::module_::import("io");
    py::object base = io.attr("BufferedWriter");
    base_write = py::object(base.attr("write")).release().ptr();
    base_flush = py::object(base.attr("flush")).release().ptr();
    py::object fn = py::reinterpret_steal<py::object>(PyCFunction_New(&write_def, nullptr));
    if (!fn) throw py::error_already_set();
    py::object method = py::reinterpret_steal<py::object>(PyInstanceMethod_New(fn.ptr()));
    if (!method) throw py::error_already_set();
    py::dict body;
    body["write"] = method;
    body["__module__"] = py::str("runner");
    py::object writer = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type))(
        py::str("BufferedWriter"), py::make_tuple(base), body);

    // As the host builds its standard output: the raw file named "<stdout>", the text layer's mode "w".
    py::object raw = io.attr("FileIO")(own, "wb", py::arg("closefd") = true);
    raw.attr("name") = py::str("<stdout>");
    py::object text = io.attr("TextIOWrapper")(writer(raw), py::arg("encoding") = "utf-8",
                                               py::arg("errors") = "strict", py::arg("newline") = "\n",
                                               py::arg("line_buffering") = false, py::arg("write_through") = true);
    text.attr("mode") = py::str("w");
    text_stream = text.release().ptr();
}

PyObject* stream() { return text_stream; }

void redirect() {
    saved_stdout = py::reinterpret_borrow<py::object>(PySys_GetObject("stdout")).release().ptr();
    saved_dunder_stdout = py::reinterpret_borrow<py::object>(PySys_GetObject("__stdout__")).release().ptr();
    set_stdout("stdout", text_stream);
    set_stdout("__stdout__", text_stream);
}

void restore() {
    set_stdout("stdout", saved_stdout ? saved_stdout : Py_None);
    set_stdout("__stdout__", saved_dunder_stdout ? saved_dunder_stdout : Py_None);
    // What a script that turned write-through off left in the stream belongs before anything appended; a
    // stream it closed has put everything into the file already.
    PyObject* r = PyObject_CallMethod(text_stream, "flush", nullptr);
    Py_XDECREF(r);
    PyErr_Clear();
}

void append(const char* data, std::size_t size) {
    if (int err = write_all(result_fd, data, size)) {
        errno = err;
        PyErr_SetFromErrno(PyExc_OSError);
        throw py::error_already_set();
    }
}

bool deliver(py::object out) {
    std::string failure;
    bool flushed = true;
    try {
        out.attr("flush")();
    } catch (py::error_already_set& e) {
        flushed = false;
        failure = py::str(e.value()).cast<std::string>();
    }
    if (flushed) {
        int err = 0;
        if (blank()) {
            err = write_all(STDOUT_FILENO, "OK\n", 3);
        } else {
            err = send_out();
            if (err == 0) err = write_all(STDOUT_FILENO, "\n", 1);
        }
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

}  // namespace runner::capture
