// Signals during workbook operations: the cancellation the office waits listen to, and the runner's end.
#pragma once

namespace runner {

// Ctrl-C, SIGTERM and SIGHUP while a workbook operation runs: its office child is ended with its whole
// group and its private directories go before the interrupt reaches the script (SIGINT) or the runner
// ends as the signal would have ended it (SIGTERM, SIGHUP). Called once, after the interpreter starts;
// no disposition changes until an operation starts.
void install_signal_handling();

// Held by the bindings around every workbook operation. Outside one, SIGTERM and SIGHUP keep the disposition
// the runner was started with or the script set (the default ends the runner at once: nothing of the runner's
// needs cleaning up then). Inside one, each of SIGTERM, SIGHUP and SIGINT left at its default ends its office
// wait, interrupts its Python work (the workbook library's) or stops its reading of a part, in every thread
// inside one, waits for them to unwind, and the runner ends by that signal when the last scope of the last
// thread goes; a thread whose scopes have gone before, or that starts an operation then, waits for that end.
// The first scope starts the thread that interrupts the Python work. While any scope is held, the collector
// makes no automatic full pass (one call that a termination cannot cut short); the last scope gives the host
// its threshold back, or leaves the one the script set meanwhile.
class OperationScope {
public:
    OperationScope();
    ~OperationScope();
    OperationScope(const OperationScope&) = delete;
    OperationScope& operator=(const OperationScope&) = delete;

private:
    int previous_wakeup_fd_ = -1;
};

// For a workbook operation that ended by cancellation: puts the script's error back (the interrupt, or
// whatever the script's own signal handler raised). After SIGTERM or SIGHUP it raises the termination,
// which unwinds to the outermost scope, whose end is the runner's.
void restore_cancelled_error();

}  // namespace runner
