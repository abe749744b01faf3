// Signals during workbook operations: the cancellation the office waits listen to, and the runner's end.
#include "runner/signals.hpp"

#include <Python.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <memory>
#include <system_error>
#include <thread>
#include <unordered_map>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <pybind11/pybind11.h>

#include "runner/workbook/child_process.hpp"

namespace py = pybind11;

namespace runner {
namespace {

// The self-pipe every wait for an office child polls: written by the termination handler below and, while
// an operation runs, by the interpreter's own signal handler as its wake-up descriptor.
int wake_pipe[2] = {-1, -1};
volatile sig_atomic_t operations = 0;   // workbook operations under way (the GIL orders the changes)
volatile sig_atomic_t termination = 0;  // SIGTERM or SIGHUP that came during one, else 0
// The error the interpreter's handlers raised while a wait asked for them, kept while the call unwinds.
std::unique_ptr<py::error_already_set> pending_error;

// The operation's own Python work (openpyxl's load, the sheet copy, the save) never polls the wake pipe: a
// termination during one is written here too, for the watcher thread that interrupts that work.
int watch_pipe[2] = {-1, -1};
// Raised in the operation's Python work to unwind it: derived from BaseException, so that library code
// that takes every ordinary error (except Exception) lets it pass.
PyObject* termination_error = nullptr;
// The threads inside an operation, each with the depth of its operations (changed and read under the GIL).
std::unordered_map<unsigned long, int> operation_threads;
bool watcher_started = false;

[[noreturn]] void end_by(int sig) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(sig, &dfl, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);
}

extern "C" void on_termination(int sig) {
    if (operations == 0) {
        // No child, no private directory: end as the default disposition would, once this handler returns.
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        ::sigaction(sig, &dfl, nullptr);
        ::raise(sig);
        return;
    }
    termination = sig;
    int saved = errno;
    [[maybe_unused]] ssize_t n = ::write(wake_pipe[1], "T", 1);
    if (watch_pipe[1] >= 0) n = ::write(watch_pipe[1], "T", 1);
    errno = saved;
}

// Waits for a termination during an operation, then raises termination_error in every thread inside one,
// at the interpreter's next check there, and again every 100 ms in case library code took it (a bare
// except, an error in a finaliser, which is only reported): the operation unwinds, its private directories
// removed by their owners, and the runner ends as after an office run. A pending call would not do: 3.11
// serves one only in the main thread, and one added from another thread leaves that thread running pure
// Python work until it next takes the GIL. Taking the GIL here is what makes the running thread look; it is
// given while the operation runs Python code, and C++ work that holds it on ends in the operation's end.
void watch() {
    char byte;
    while (::read(watch_pipe[0], &byte, 1) < 0 && errno == EINTR) {
    }
    for (;;) {
        // Once the interpreter finalises, a thread that takes the GIL is ended by it: an operation called
        // from a finaliser then, whose library imports fail at once, ends the runner when it ends.
        if (_Py_IsFinalizing()) return;
        PyGILState_STATE gil = PyGILState_Ensure();
        for (const auto& [thread, depth] : operation_threads) PyThreadState_SetAsyncExc(thread, termination_error);
        PyGILState_Release(gil);
        ::poll(nullptr, 0, 100);
    }
}

// The watcher, started with every signal blocked, so that the signals still reach the thread that runs
// the script (the host's own waits end on the EINTR they bring). Without it signals act as before.
void start_watcher() {
    watcher_started = true;
    if (watch_pipe[0] < 0 || termination_error == nullptr) return;
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    try {
        std::thread(watch).detach();
    } catch (const std::system_error&) {
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// The termination handler, with the signals it serves blocked while it runs.
struct sigaction termination_action() {
    struct sigaction sa {};
    sa.sa_handler = on_termination;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) sigaddset(&sa.sa_mask, sig);
    return sa;
}

// Asked by a waiting office run: a termination, or an error that the interpreter's handlers raised now
// (the default SIGINT handler's KeyboardInterrupt; a script's own handler may raise nothing and the wait
// goes on, as the host's own waits do).
bool cancellation_requested() {
    if (termination) return true;
    if (PyErr_CheckSignals() == 0) return false;
    pending_error = std::make_unique<py::error_already_set>();
    return true;
}

// signal.set_wakeup_fd, taken once at start: an operation called from a finaliser at the end, when imports
// fail, still sets it.
PyObject* wakeup_setter = nullptr;

// signal.set_wakeup_fd; the previous descriptor, or -1 where the host refuses (a thread other than the
// main one, whose waits the interpreter's handlers never serve anyway). Any pending error stays as it was.
int set_wakeup_fd(int fd) {
    if (wakeup_setter == nullptr) return -1;
    py::error_scope pending;
    int previous = -1;
    try {
        py::handle set(wakeup_setter);
        previous = set(fd, py::arg("warn_on_full_buffer") = false).cast<int>();
    } catch (const py::error_already_set&) {
    } catch (const py::cast_error&) {
    }
    return previous;
}

// gc.get_threshold and gc.set_threshold, taken once at start like the wake-up setter.
PyObject* threshold_getter = nullptr;
PyObject* threshold_setter = nullptr;
// The collector's third threshold while operations run: no automatic full pass. One walks every object
// the workbook library loaded, millions for a big sheet, in one call that holds the interpreter, and with
// it a termination, for most of a second. The young generations are still collected, so cycles that die
// young go as before.
constexpr int operation_full_threshold = INT_MAX;
bool full_passes_held = false;
int host_full_threshold = 0;  // the host's, while full_passes_held

// The collector's thresholds; false where the host refuses. Leaves no error of its own.
bool get_thresholds(int (&t)[3]) {
    PyObject* now = PyObject_CallNoArgs(threshold_getter);
    bool got = now != nullptr && PyArg_ParseTuple(now, "iii", &t[0], &t[1], &t[2]);
    Py_XDECREF(now);
    PyErr_Clear();
    return got;
}

bool set_thresholds(int t0, int t1, int t2) {
    PyObject* set = PyObject_CallFunction(threshold_setter, "iii", t0, t1, t2);
    Py_XDECREF(set);
    PyErr_Clear();
    return set != nullptr;
}

// Holds the automatic full passes for the span of the operations. Any pending error stays as it was.
void hold_full_passes() {
    if (threshold_getter == nullptr || threshold_setter == nullptr) return;
    py::error_scope pending;
    int t[3];
    if (get_thresholds(t) && set_thresholds(t[0], t[1], operation_full_threshold)) {
        host_full_threshold = t[2];
        full_passes_held = true;
    }
}

// Gives the host its third threshold back, unless the script set one of its own meanwhile (from another
// thread), which stays; the first two are the script's to change meanwhile too, and stay as they are.
void release_full_passes() {
    if (!full_passes_held) return;
    py::error_scope pending;
    int t[3];
    if (get_thresholds(t) && t[2] == operation_full_threshold) set_thresholds(t[0], t[1], host_full_threshold);
    full_passes_held = false;
}

// A thread whose operations have unwound after a termination while another thread's still unwind: it
// gives up the GIL for good and waits for the last one to end the runner, so that the script neither sees
// the termination nor goes on with its work, and nothing ends the runner before every private directory
// is gone.
[[noreturn]] void wait_for_the_end() {
    PyEval_SaveThread();
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) sigaddset(&set, sig);
    // The signals go to the threads still at work; this one only sleeps.
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    for (;;) ::pause();
}

// SIGTERM, SIGHUP and SIGINT at their default disposition would end the runner at once and leave the office
// child's group and the operation's private directories behind. While operations run, each of them that is at
// its default (the runner's start, the script's own choice: a handler put back as getsignal gave it, SIG_DFL
// set) ends the runner as the default would, once all of that is gone. Outside operations the kernel's own
// default stands, which is what signal.getsignal tells the script; a handler of the script's and SIG_IGN stay
// as they are (nohup and the like hand the runner SIGHUP ignored). The interpreter's finalisation restores
// SIGINT's default before the last finalisers run.
constexpr int terminations[] = {SIGTERM, SIGHUP, SIGINT};
bool taken[3] = {false, false, false};

void take_default_terminations() {
    struct sigaction sa = termination_action();
    for (int i = 0; i < 3; ++i) {
        struct sigaction old {};
        taken[i] = ::sigaction(terminations[i], nullptr, &old) == 0 && !(old.sa_flags & SA_SIGINFO) &&
                   old.sa_handler == SIG_DFL && ::sigaction(terminations[i], &sa, nullptr) == 0;
    }
}

// The defaults back, where the runner's handler is still the one in place.
void give_back_terminations() {
    for (int i = 0; i < 3; ++i) {
        if (!taken[i]) continue;
        taken[i] = false;
        struct sigaction now {};
        if (::sigaction(terminations[i], nullptr, &now) != 0 || (now.sa_flags & SA_SIGINFO) ||
            now.sa_handler != on_termination)
            continue;
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        ::sigaction(terminations[i], &dfl, nullptr);
    }
}

}  // namespace

void install_signal_handling() {
    if (::pipe2(wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0) return;  // no pipe: signals act as before
    // The interpreter's own signal module (the one signal re-exports), loaded with the interpreter.
    PyObject* module = PyImport_ImportModule("_signal");
    if (module != nullptr) {
        wakeup_setter = PyObject_GetAttrString(module, "set_wakeup_fd");
        Py_DECREF(module);
    }
    PyErr_Clear();
    module = PyImport_ImportModule("gc");
    if (module != nullptr) {
        threshold_getter = PyObject_GetAttrString(module, "get_threshold");
        threshold_setter = PyObject_GetAttrString(module, "set_threshold");
        Py_DECREF(module);
    }
    PyErr_Clear();
    termination_error = PyErr_NewException("runner.Termination", PyExc_BaseException, nullptr);
    PyErr_Clear();
    // The watcher blocks on its end; the handler's end never blocks.
    if (::pipe2(watch_pipe, O_CLOEXEC) == 0 && ::fcntl(watch_pipe[1], F_SETFL, O_NONBLOCK) != 0) {
        ::close(watch_pipe[0]);
        ::close(watch_pipe[1]);
        watch_pipe[0] = watch_pipe[1] = -1;
    }
    workbook::set_cancellation({wake_pipe[0], cancellation_requested, [] { return termination != 0; }});
}

OperationScope::OperationScope() {
    // A new operation after a termination would only hold up the end that the others' unwinding brings.
    if (termination) wait_for_the_end();
    if (!watcher_started) start_watcher();
    if (operations == 0 && wake_pipe[1] >= 0) {
        previous_wakeup_fd_ = set_wakeup_fd(wake_pipe[1]);
        take_default_terminations();
    }
    if (operations == 0) hold_full_passes();
    operations = operations + 1;
    ++operation_threads[PyThread_get_thread_ident()];
}

OperationScope::~OperationScope() {
    if (operations == 1 && wake_pipe[1] >= 0) {
        set_wakeup_fd(previous_wakeup_fd_);
        give_back_terminations();
    }
    if (operations == 1) release_full_passes();
    operations = operations - 1;
    auto self = operation_threads.find(PyThread_get_thread_ident());
    bool outermost = self != operation_threads.end() && --self->second == 0;
    if (outermost) operation_threads.erase(self);
    if (!termination) return;
    // A termination during the operation: everything of it has unwound by now, and the last thread's end
    // is the runner's.
    if (operations == 0) end_by(termination);
    if (outermost) wait_for_the_end();
}

void restore_cancelled_error() {
    // The operation's scope ends the runner, or waits for the other threads' operations to unwind first.
    if (termination) {
        PyErr_SetNone(termination_error ? termination_error : PyExc_BaseException);
        return;
    }
    if (pending_error) {
        std::unique_ptr<py::error_already_set> e = std::move(pending_error);
        e->restore();
    } else {
        PyErr_SetNone(PyExc_KeyboardInterrupt);
    }
}

}  // namespace runner
