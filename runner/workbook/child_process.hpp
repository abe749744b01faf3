// Child processes: started without a shell in a group of their own, read to their end, cancellable.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace runner::workbook {

struct ChildResult {
    int status = 0;    // exit status; 128 + signal number for a child killed by a signal
    std::string out;   // standard output, strict UTF-8, line ends folded to "\n"
    std::string err;   // standard error, likewise
};

// Thrown when a wait for a child ends because its cancellation was requested. Deliberately no
// std::exception: no handler for ordinary errors on the way out may take it for one.
struct cancelled {};

// What every wait for a child listens to besides the child, process-wide; none until set.
struct Cancellation {
    int wake_fd = -1;                 // non-blocking; readable when requested() may have turned true
    std::function<bool()> requested;  // whether the running call is to end now
    // Whether the runner is being ended (a termination signal): read from any thread, without the GIL.
    std::function<bool()> ending;
};
void set_cancellation(Cancellation c);
// Throws cancelled when the runner is being ended: the long loops of an operation's own work (a part read
// chunk by chunk) ask between their steps, so that a termination does not wait for their end.
void stop_if_ending();
// Waits up to ms milliseconds, less when the wake-up descriptor turns readable; throws cancelled when a
// cancellation is requested. For waits that no descriptor ends (another runner's lock).
void pause_cancellable(int ms);

// Runs cmd[0] with the rest as arguments, no shell, stdin from the null device, both pipes read to
// their end, in a process group of its own: when the child ends, whatever it left running in that
// group is ended too, so nothing it started outlives the call. The group's leader is a helper that only
// the call waits for: no wait for any child and no ignored SIGCHLD takes it, and its end sends no SIGCHLD,
// so the status is the call's whatever the script does with SIGCHLD. Throws os_error when the child cannot
// start, utf8_error on output that is not UTF-8, cancelled when a cancellation is requested before
// the start or during the wait (the child's whole group is killed and reaped first).
ChildResult run_hidden(const std::vector<std::string>& cmd);
// The same with "NAME=value" entries put into (or over) the child's copy of the environment.
ChildResult run_hidden(const std::vector<std::string>& cmd, const std::vector<std::string>& env);

}  // namespace runner::workbook
