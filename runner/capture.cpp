// The script's standard output: a UTF-8 text stream over a pipe the runner drains, the result written from it,
// and whatever comes after the script's main code.
#include "runner/capture.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace py = pybind11;

namespace runner::capture {
namespace {

constexpr std::size_t chunk = 1 << 16;
// Room in the pipe for a burst of writes while the drain is busy: the kernel's default cap for any user.
constexpr int pipe_room = 1 << 20;

// The process that made the capture; a child the script forked has copies of everything but the drain.
pid_t owner = 0;
// The pipe's read end, the drain's alone until the end; its identity, to tell the write ends left at the end.
int pipe_r = -1;
dev_t pipe_dev = 0;
ino_t pipe_ino = 0;
// What the drain stores: the memory file, appended to; the runner's own descriptor of it.
int result_fd = -1;
// Standard output as the runner was started with it, taken before the script runs: a script that puts the
// stream's pipe on descriptor 1 (for a library's C-level prints) sends what is written there into the result,
// rather than the result into the pipe it is drained from.
int out_fd = STDOUT_FILENO;

// The stream, held until the main code ends and then left to the host's own teardown, which flushes and
// closes it as it closes the host's standard output (a weak reference serves the flushes after that). Once
// it is no longer held, every write through it is flushed at once: nothing waits in the buffer for an end
// that may never flush it (an object kept alive past the teardown, a process that ends by a signal).
PyObject* text_stream = nullptr;
PyObject* stream_ref = nullptr;
PyObject* saved_stdout = nullptr;
// io.BufferedWriter's own write, flush and fileno, which the writer's overrides call in turn.
PyObject* base_write = nullptr;
PyObject* base_flush = nullptr;
PyObject* base_fileno = nullptr;

// The drain's commands and their acknowledgements, each a byte through a pipe of its own.
int ctl[2] = {-1, -1};
int ack[2] = {-1, -1};
std::thread drain;
std::atomic<off_t> cut{0};     // the result's end in the memory file
std::atomic<int> store_error{0};  // errno of a failed store into the memory file
bool forwarding = false;       // main thread: forward() sent
bool drain_stopped = false;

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

// Copies the memory file from off to end onto fd through a buffer of one chunk.
int copy_out(int fd, off_t off, off_t end) {
    std::vector<char> buf(chunk);
    while (off < end) {
        ssize_t n = ::pread(result_fd, buf.data(), static_cast<std::size_t>(std::min<off_t>(end - off, chunk)), off);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) break;
        if (int err = write_all(fd, buf.data(), static_cast<std::size_t>(n))) return err;
        off += n;
    }
    return 0;
}

// The memory file from off to end onto fd by the kernel, never through the runner's memory; a descriptor that
// sendfile cannot write (one opened for appending, say) gets a chunked copy instead. A short count is the
// usual answer of a pipe that filled: the loop goes on from where it stopped.
int send_out(int fd, off_t off, off_t end) {
    while (off < end) {
        ssize_t n = ::sendfile(fd, result_fd, &off, static_cast<std::size_t>(end - off));
        if (n > 0) continue;
        if (n == 0) break;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, -1);
            continue;
        }
        if (errno == EINVAL || errno == ENOSYS) return copy_out(fd, off, end);
        return errno;
    }
    return 0;
}

// The drain: everything the pipe brings is appended to the memory file, up to forward(); after it, what the
// file holds past the result and then what the pipe brings goes to descriptor 1. It never waits for the
// interpreter, so no writer of the pipe waits for the runner's main thread. Commands: 'C' marks the result's
// end at what the pipe held when it came, 'F' forwards, 'S' stops.
void drain_loop() {
    std::vector<char> buf(chunk);
    off_t stored = 0;
    bool forward = false, eof = false, sink_broken = false;
    auto take = [&](const char* data, std::size_t size) {
        if (forward) {
            if (!sink_broken && write_all(out_fd, data, size) != 0) sink_broken = true;
            return;
        }
        if (store_error.load() != 0) return;
        if (int err = write_all(result_fd, data, size)) {
            store_error = err;
            return;
        }
        stored += static_cast<off_t>(size);
    };
    for (;;) {
        pollfd fds[2] = {{ctl[0], POLLIN, 0}, {eof ? -1 : pipe_r, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[0].revents != 0) {
            char cmd = 0;
            if (::read(ctl[0], &cmd, 1) != 1) continue;
            if (cmd == 'C') {
                // Exactly what the pipe holds now: a writer that goes on meanwhile is the output after it.
                int pending = 0;
                if (!eof && ::ioctl(pipe_r, FIONREAD, &pending) == 0) {
                    while (pending > 0) {
                        ssize_t n = ::read(pipe_r, buf.data(), std::min<std::size_t>(buf.size(), pending));
                        if (n < 0 && errno == EINTR) continue;
                        if (n <= 0) break;
                        take(buf.data(), static_cast<std::size_t>(n));
                        pending -= static_cast<int>(n);
                    }
                }
                cut = stored;
            } else if (cmd == 'F') {
                if (!sink_broken && send_out(out_fd, cut.load(), stored) != 0) sink_broken = true;
                forward = true;
            }
            [[maybe_unused]] ssize_t w = ::write(ack[1], &cmd, 1);
            if (cmd == 'S') return;
            continue;
        }
        if (fds[1].revents == 0) continue;
        ssize_t n = ::read(pipe_r, buf.data(), buf.size());
        if (n > 0) {
            take(buf.data(), static_cast<std::size_t>(n));
        } else if (n == 0) {
            eof = true;  // every write end is closed: nothing more can come
        } else if (errno != EINTR && errno != EAGAIN) {
            eof = true;
        }
    }
}

// Sends one command to the drain and waits for it to be carried out.
void command(char cmd) {
    if (!drain.joinable()) return;
    while (::write(ctl[1], &cmd, 1) < 0 && errno == EINTR) {
    }
    char got;
    while (::read(ack[0], &got, 1) < 0 && errno == EINTR) {
    }
}

// The drain thread, started with every signal blocked so that signals still reach the script's threads.
void start_drain() {
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    try {
        drain = std::thread(drain_loop);
    } catch (const std::system_error& e) {
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        errno = e.code().value();
        PyErr_SetFromErrno(PyExc_OSError);
        throw py::error_already_set();
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// The stream while it lives, as a new reference; null (no error) once it has gone.
PyObject* live_stream() {
    if (text_stream != nullptr) return Py_NewRef(text_stream);
    if (stream_ref == nullptr) return nullptr;
    PyObject* s = PyWeakref_GetObject(stream_ref);
    return s == Py_None || s == nullptr ? nullptr : Py_NewRef(s);
}

// Flushes the stream: its text layer and its buffer. A stream the script closed has nothing to flush; any
// other error is left set, and -1 returned.
int flush_stream() {
    PyObject* s = live_stream();
    if (s == nullptr) return 0;
    PyObject* r = PyObject_CallMethod(s, "flush", nullptr);
    Py_DECREF(s);
    if (r != nullptr) {
        Py_DECREF(r);
        return 0;
    }
    if (PyErr_ExceptionMatches(PyExc_ValueError)) {
        PyErr_Clear();
        return 0;
    }
    return -1;
}

// The host's events for a new process or a copy of this one (subprocess, os.system, os.posix_spawn, os.exec*,
// os.fork, os.forkpty): the child must find everything written before it in the pipe, and a fork must not copy
// what waits in the buffer, which both processes would then write.
int on_audit(const char* event, PyObject*, void*) {
    static constexpr const char* spawning[] = {"subprocess.Popen", "os.system", "os.posix_spawn", "os.exec",
                                               "os.fork", "os.forkpty", "os.spawn"};
    if (event[0] != 'o' && event[0] != 's') return 0;
    for (const char* name : spawning)
        if (std::strcmp(event, name) == 0) return flush_stream();
    return 0;
}

// write(self, data): BufferedWriter's write; after the main code, its flush too. The flush writes all or
// raises, as the host's buffer does for a file that takes less than it was given.
PyObject* writer_write(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (nargs != 2) {
        PyErr_Format(PyExc_TypeError, "write() takes exactly one argument (%zd given)", nargs - 1);
        return nullptr;
    }
    PyObject* n = PyObject_Vectorcall(base_write, args, 2, nullptr);
    if (n == nullptr || text_stream != nullptr) return n;
    PyObject* r = PyObject_Vectorcall(base_flush, args, 1, nullptr);
    if (r == nullptr) {
        Py_DECREF(n);
        return nullptr;
    }
    Py_DECREF(r);
    return n;
}

// fileno(self): flushed first, so that a write straight to the descriptor (os.write, a file on a duplicate)
// comes after everything the stream took before.
PyObject* writer_fileno(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (nargs != 1) {
        PyErr_Format(PyExc_TypeError, "fileno() takes no arguments (%zd given)", nargs - 1);
        return nullptr;
    }
    PyObject* r = PyObject_Vectorcall(base_flush, args, 1, nullptr);
    if (r == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_ValueError)) return nullptr;
        PyErr_Clear();  // a closed file: its own fileno says so
    }
    Py_XDECREF(r);
    return PyObject_Vectorcall(base_fileno, args, 1, nullptr);
}

PyMethodDef write_def = {"write", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(writer_write)),
                         METH_FASTCALL, "Write the given buffer to the file, returning its length."};
PyMethodDef fileno_def = {"fileno", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(writer_fileno)),
                          METH_FASTCALL, "Return the underlying file descriptor, all buffered data written."};

py::object instance_method(PyMethodDef* def) {
    py::object fn = py::reinterpret_steal<py::object>(PyCFunction_New(def, nullptr));
    if (!fn) throw py::error_already_set();
    py::object method = py::reinterpret_steal<py::object>(PyInstanceMethod_New(fn.ptr()));
    if (!method) throw py::error_already_set();
    return method;
}

void set_stdout(const char* name, PyObject* value) {
    if (PySys_SetObject(name, value) != 0) throw py::error_already_set();
}

// Whether the memory file holds white space only up to end, as the host's str.strip() counts it, read a chunk at
// a time up to the first other character. Bytes that are not UTF-8 (the script's own writes to the buffer) are
// no white space.
bool blank(off_t end) {
    std::vector<char> buf(chunk);
    std::string pending;
    for (off_t off = 0;;) {
        auto want = static_cast<std::size_t>(std::min<off_t>(end - off, chunk));
        ssize_t n = off < end ? ::pread(result_fd, buf.data(), want, off) : 0;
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

// Copies what the pipe brings onto out_fd until its end (every write end closed) or a failed write; true when,
// read without waiting, it holds nothing now while a writer still holds it.
bool copy_pipe(int from) {
    std::vector<char> buf(chunk);
    for (;;) {
        ssize_t n = ::read(from, buf.data(), buf.size());
        if (n > 0) {
            if (write_all(out_fd, buf.data(), static_cast<std::size_t>(n)) != 0) return false;
        } else if (n == 0 || errno != EINTR) {
            return n < 0 && errno == EAGAIN;
        }
    }
}

void forward() {
    if (forwarding || ::getpid() != owner) return;
    forwarding = true;
    command('F');
}

void raise_errno() {
    PyErr_SetFromErrno(PyExc_OSError);
    throw py::error_already_set();
}

}  // namespace

void watch_children() { PySys_AddAuditHook(on_audit, nullptr); }

void open() {
    owner = ::getpid();
    int out = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (out >= 0) out_fd = out;
    result_fd = ::memfd_create("runner-output", MFD_CLOEXEC);
    if (result_fd < 0) raise_errno();
    ::fcntl(result_fd, F_SETFL, ::fcntl(result_fd, F_GETFL) | O_APPEND);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) raise_errno();
    pipe_r = fds[0];
    int write_end = fds[1];
    ::fcntl(write_end, F_SETPIPE_SZ, pipe_room);  // the default 64 KiB where the kernel refuses
    struct stat st;
    if (::fstat(pipe_r, &st) != 0) raise_errno();
    pipe_dev = st.st_dev;
    pipe_ino = st.st_ino;
    if (::pipe2(ctl, O_CLOEXEC) != 0 || ::pipe2(ack, O_CLOEXEC) != 0) raise_errno();

    py::module_ io = py::module_::import("io");
    py::object base = io.attr("BufferedWriter");
    base_write = py::object(base.attr("write")).release().ptr();
    base_flush = py::object(base.attr("flush")).release().ptr();
    base_fileno = py::object(base.attr("fileno")).release().ptr();
    py::dict body;
    body["write"] = instance_method(&write_def);
    body["fileno"] = instance_method(&fileno_def);
    body["__module__"] = py::str("runner");
    py::object writer = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type))(
        py::str("BufferedWriter"), py::make_tuple(base), body);

    // As the host builds its standard output: the raw file named "<stdout>", the text layer's mode "w". The
    // buffer keeps a print's pieces until it fills, the script flushes, a child starts or the main code ends.
    py::object raw = io.attr("FileIO")(write_end, "wb", py::arg("closefd") = true);
    raw.attr("name") = py::str("<stdout>");
    py::object text = io.attr("TextIOWrapper")(writer(raw, chunk), py::arg("encoding") = "utf-8",
                                               py::arg("errors") = "strict", py::arg("newline") = "\n",
                                               py::arg("line_buffering") = false, py::arg("write_through") = true);
    text.attr("mode") = py::str("w");
    stream_ref = PyWeakref_NewRef(text.ptr(), nullptr);
    if (stream_ref == nullptr) throw py::error_already_set();
    text_stream = text.release().ptr();
    start_drain();
}

PyObject* stream() { return text_stream; }

void redirect() {
    saved_stdout = py::reinterpret_borrow<py::object>(PySys_GetObject("stdout")).release().ptr();
    set_stdout("stdout", text_stream);
    set_stdout("__stdout__", text_stream);
}

void end_of_main() {
    if (text_stream == nullptr) return;
    // What a script that turned write-through off left in the text layer belongs to the result too.
    {
        py::error_scope pending;
        if (flush_stream() != 0) PyErr_Clear();
    }
    // Held, the interpreter lets no thread of the script write between the flush and the mark.
    if (::getpid() == owner) command('C');
    Py_CLEAR(text_stream);
}

bool deliver(std::string_view trace) {
    std::string failure;
    bool flushed = true;
    if (saved_stdout != nullptr && saved_stdout != Py_None) {
        try {
            py::reinterpret_borrow<py::object>(saved_stdout).attr("flush")();
        } catch (py::error_already_set& e) {
            flushed = false;
            failure = py::str(e.value()).cast<std::string>();
        }
    }
    if (flushed) {
        int err = store_error.load();
        if (err == 0) {
            off_t end = cut.load();
            if (trace.empty() && blank(end)) {
                err = write_all(out_fd, "OK\n", 3);
            } else {
                err = send_out(out_fd, 0, end);
                if (err == 0) err = write_all(out_fd, trace.data(), trace.size());
                if (err == 0) err = write_all(out_fd, "\n", 1);
            }
        }
        if (err == 0) {
            forward();
            return true;
        }
        failure = "[Errno " + std::to_string(err) + "] " + std::strerror(err);
    }
    PyObject* r = PyObject_CallMethod(PySys_GetObject("stderr"), "flush", nullptr);
    Py_XDECREF(r);
    PyErr_Clear();
    std::string line = "runner: the result could not be written to standard output: " + failure + "\n";
    [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
    // What comes later would fail again: it goes nowhere instead.
    int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd >= 0) {
        ::dup2(null_fd, out_fd);
        if (out_fd != STDOUT_FILENO) ::dup2(null_fd, STDOUT_FILENO);
        ::close(null_fd);
    }
    forward();
    return false;
}

void discard() {
    end_of_main();
    forward();
}

void finish() {
    if (owner == 0 || ::getpid() != owner || drain_stopped) return;
    drain_stopped = true;
    forward();
    command('S');
    if (drain.joinable()) drain.join();
    // The stream's own descriptor, duplicates the script left open, files it opened on /proc/self/fd/N: none of
    // them writes any more, and none may keep the pipe open for whoever forwards the rest.
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        std::vector<int> ours;
        while (dirent* e = ::readdir(dir)) {
            int fd = std::atoi(e->d_name);
            struct stat st;
            if (e->d_name[0] < '0' || e->d_name[0] > '9' || fd == pipe_r || fd == ::dirfd(dir)) continue;
            if (::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode) && st.st_dev == pipe_dev && st.st_ino == pipe_ino)
                ours.push_back(fd);
        }
        ::closedir(dir);
        for (int fd : ours) ::close(fd);
    }
    ::fcntl(pipe_r, F_SETFL, ::fcntl(pipe_r, F_GETFL) | O_NONBLOCK);
    if (!copy_pipe(pipe_r)) return;
    // A child still holds the pipe.
    ::fcntl(pipe_r, F_SETFL, ::fcntl(pipe_r, F_GETFL) & ~O_NONBLOCK);
    pid_t pid = ::fork();
    if (pid > 0) return;
    if (pid == 0) {
        // The forwarder holds nothing but the pipe and descriptor 1: no lock, no file of the runner's.
        ::dup2(pipe_r, STDIN_FILENO);
        if (out_fd != STDOUT_FILENO) ::dup2(out_fd, STDOUT_FILENO);
        out_fd = STDOUT_FILENO;
        ::close_range(STDERR_FILENO, ~0U, 0);
        sigset_t none;
        sigemptyset(&none);
        ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
    }
    // Without a forwarder the runner itself stays until the last child closes the pipe.
    copy_pipe(pid == 0 ? STDIN_FILENO : pipe_r);
    if (pid == 0) ::_exit(0);
}

}  // namespace runner::capture
