// Child processes: started without a shell in a group of their own, read to their end, cancellable.
#include "runner/workbook/child_process.hpp"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <map>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "runner/workbook/errors.hpp"
#include "runner/workbook/host_text.hpp"
#include "runner/workbook/temp_files.hpp"

extern char** environ;

namespace runner::workbook {
namespace {


// Owns a started helper (see Launch), the leader of the command's process group. The group is ended
// and reaped while the leader is not yet reaped, so its number cannot have been reused by then; and only
// this owner can reap the leader.
class ChildProcess {
public:
    explicit ChildProcess(pid_t pid) : pid_(pid) {
#ifdef SYS_pidfd_open
        pidfd_.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#endif
    }
    // A child that was not waited for (an error or a cancellation on the way) is killed with its group.
    ~ChildProcess() {
        if (pid_ > 0) end_group();
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Readable once the leader has ended; -1 where the kernel has no process descriptors.
    int exit_fd() const { return pidfd_.get(); }
    // Whether the leader has ended; it stays unreaped.
    bool exited() {
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT | __WALL) != 0) {
            if (errno != EINTR) throw os_error(errno, "waitid");
        }
        return info.si_pid != 0;
    }
    // After exited(): the command's status; whatever it left in its group is ended, and all is reaped.
    int finish() {
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT | __WALL) != 0) {
            if (errno != EINTR) throw os_error(errno, "waitid");
        }
        end_group();
        // The helper exits with the command's status, already 128 + signal for a command killed by one.
        if (info.si_code == CLD_EXITED) return info.si_status;
        return 128 + info.si_status;
    }

private:
    // The runner is the subreaper of its children's descendants, so members orphaned by the helper's or
    // the command's end are its own children and reaped here too: none is left behind, not even as a
    // zombie. __WALL: the leader reports its end with no signal.
    void end_group() {
        ::kill(-pid_, SIGKILL);
        int st = 0;
        while (::waitpid(-pid_, &st, __WALL) > 0 || errno == EINTR) {
        }
        pid_ = -1;
    }

    pid_t pid_;
    UniqueFd pidfd_;
};

// The runner's children are its own to wait for, whatever the script does: a SIGCHLD handler that reaps
// with waitpid(-1, WNOHANG), an os.wait() in a thread, SIGCHLD ignored (the kernel then reaps as children
// end). None of those sees a child whose exit signal is not SIGCHLD, and none is sent for it; but exec
// makes any child an ordinary one again (the kernel sets its exit signal back to SIGCHLD). So the child
// the runner waits for is a helper that never execs: a copy of the runner (clone without CLONE_VM, pages
// shared until written) started with no exit signal. It leads a group of its own, starts the command in it
// as its own child, waits for it and exits with its status. Other threads of the runner may have held any
// lock at the copy: the helper makes nothing but system calls, on what the runner prepared before.
struct Launch {
    char* const* argv;
    char* const* envp;
    // The names execve tries in turn, null-terminated: cmd[0] itself, or its lookups on PATH.
    const char* const* paths;
    int out_fd, err_fd;  // the write ends of the command's pipes
    int report_fd;       // the helper writes one int: 0 once the command runs, else why it could not start
    int max_fd;          // where closing descriptors one by one stops, for kernels without close_range
};

// The command's side: a vfork child of the helper, in the helper's memory until its exec.
struct CommandStart {
    const Launch* launch;
    int err;  // set when no exec succeeded
};

// posix_spawnp's lookup errors that only mean "not here": the next name is tried.
bool try_next(int err) {
    return err == EACCES || err == ENOENT || err == ESTALE || err == ENOTDIR || err == ENODEV || err == ETIMEDOUT;
}

int command_main(void* arg) {
    auto* start = static_cast<CommandStart*>(arg);
    const Launch& l = *start->launch;
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    int err = ENOENT;
    bool denied = false;
    for (const char* const* path = l.paths; *path != nullptr; ++path) {
        ::execve(*path, l.argv, l.envp);
        err = errno;
        if (!try_next(err)) break;
        denied = denied || err == EACCES;
    }
    // An executable found but refused on the way wins over a name found nowhere, as posix_spawnp reports.
    start->err = try_next(err) && denied ? EACCES : err;
    ::_exit(127);
}

[[noreturn]] void helper_fail(int report_fd, int err) {
    (void)!::write(report_fd, &err, sizeof err);
    ::_exit(127);
}

int helper_main(void* arg) {
    const Launch& l = *static_cast<const Launch*>(arg);
    int report = l.report_fd;
    // A group of its own: soffice is a script that starts oosplash, which starts soffice.bin, and only
    // the whole group ends them all. The terminal's Ctrl-C then reaches the runner alone, which decides.
    ::setpgid(0, 0);
    // The command gets SIGPIPE and SIGXFSZ (the embedding interpreter ignores both, and ignored signals
    // survive exec) and SIGCHLD (the runner's starter or the script may ignore it: the kernel would reap
    // the office's own children, which waits for them, and here the command before the helper's wait) at
    // their defaults, and every caught signal too, since the command shares this memory until its exec.
    // All signals stay blocked in the helper, which only waits.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction now {};
        if (sig == SIGKILL || sig == SIGSTOP || ::sigaction(sig, nullptr, &now) != 0) continue;
        bool caught = now.sa_handler != SIG_DFL && now.sa_handler != SIG_IGN;
        if (caught || sig == SIGPIPE || sig == SIGXFSZ || sig == SIGCHLD) ::sigaction(sig, &dfl, nullptr);
    }
    // stdin from the null device, the pipes as stdout and stderr, the report on 3 (closed at the exec), and
    // nothing else of the runner's: this copy holds no pipe's other end, no lock, while the command runs.
    // The four go above 3 first, so that no dup2 below overwrites one of them.
    int fds[4] = {::open("/dev/null", O_RDONLY | O_CLOEXEC), l.out_fd, l.err_fd, report};
    if (fds[0] < 0) helper_fail(report, errno);
    for (int& fd : fds) {
        if (fd > 3) continue;
        int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 4);
        if (high < 0) helper_fail(report, errno);
        fd = high;
    }
    report = fds[3];
    if (::dup2(fds[0], 0) < 0 || ::dup2(fds[1], 1) < 0 || ::dup2(fds[2], 2) < 0 || ::dup3(fds[3], 3, O_CLOEXEC) < 0)
        helper_fail(report, errno);
    report = 3;
    if (::close_range(4, ~0U, 0) != 0) {
        for (int fd = 4; fd < l.max_fd; ++fd) ::close(fd);
    }

    CommandStart start{&l, 0};
    alignas(64) char stack[64 * 1024];
    pid_t pid = ::clone(command_main, stack + sizeof stack, CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
    if (pid < 0) helper_fail(report, errno);
    if (start.err != 0) {
        ::waitpid(pid, nullptr, 0);
        helper_fail(report, start.err);
    }
    // The pipes end with the command's group, not with this helper.
    ::close(0);
    ::close(1);
    ::close(2);
    int started = 0;
    (void)!::write(report, &started, sizeof started);
    ::close(report);
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED) != 0 && errno == EINTR) {
    }
    ::_exit(info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status);
}

// Starts helper_main with no exit signal, all signals blocked from its first instruction (none of the
// runner's handlers may run in the copy); the pid, or os_error naming the command.
pid_t start_helper(Launch& launch, const std::string& name) {
    constexpr size_t kStack = 256 * 1024;
    void* stack = ::mmap(nullptr, kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) throw os_error(errno, name);
    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &old);
    pid_t pid = ::clone(helper_main, static_cast<char*>(stack) + kStack, 0, &launch);
    int err = errno;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    // The helper has a copy of the stack of its own.
    ::munmap(stack, kStack);
    if (pid < 0) throw os_error(err, name);
    // From this side too, so that the group exists before the runner can end it.
    ::setpgid(pid, pid);
    return pid;
}

// The names posix_spawnp tries for cmd[0]: itself when it holds a "/", else each entry of PATH (the runner's
// own; an empty entry is the current directory, "/bin:/usr/bin" where it is unset) with "/" and the name.
std::vector<std::string> exec_paths(const std::string& name) {
    if (name.empty()) return {};
    if (name.find('/') != std::string::npos) return {name};
    if (name.size() > NAME_MAX) throw os_error(ENAMETOOLONG, name);
    const char* env_path = ::getenv("PATH");
    std::string_view rest = env_path != nullptr ? env_path : "/bin:/usr/bin";
    std::vector<std::string> paths;
    for (;;) {
        auto colon = rest.find(':');
        auto entry = rest.substr(0, colon);
        if (entry.size() < PATH_MAX) paths.push_back(entry.empty() ? name : std::string(entry) + "/" + name);
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return paths;
}

std::vector<std::string> child_environment(const std::vector<std::string>& overrides) {
    std::map<std::string, size_t> at;
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        at.emplace(entry.substr(0, entry.find('=')), env.size());
        env.push_back(std::move(entry));
    }
    for (const auto& entry : overrides) {
        auto name = entry.substr(0, entry.find('='));
        auto it = at.find(name);
        if (it != at.end()) {
            env[it->second] = entry;
        } else {
            at.emplace(name, env.size());
            env.push_back(entry);
        }
    }
    return env;
}

Cancellation& cancellation() {
    static Cancellation c;
    return c;
}

// Empties the wake-up descriptor, then asks; a wake-up that comes after the emptying stays for the next poll.
bool cancel_requested() {
    Cancellation& c = cancellation();
    if (c.wake_fd >= 0) {
        char buf[256];
        ssize_t n;
        while ((n = ::read(c.wake_fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
        }
    }
    return c.requested && c.requested();
}

}  // namespace

ChildResult run_hidden(const std::vector<std::string>& cmd) { return run_hidden(cmd, {}); }

void set_cancellation(Cancellation c) { cancellation() = std::move(c); }

void stop_if_ending() {
    const Cancellation& c = cancellation();
    if (c.ending && c.ending()) throw cancelled();
}

void pause_cancellable(int ms) {
    pollfd wake{cancellation().wake_fd, POLLIN, 0};
    if (::poll(&wake, wake.fd >= 0 ? 1 : 0, ms) < 0 && errno != EINTR) throw os_error(errno, "poll");
    if (cancel_requested()) throw cancelled();
}

ChildResult run_hidden(const std::vector<std::string>& cmd, const std::vector<std::string>& env) {
    if (cmd.empty()) throw std::invalid_argument("empty command");
    // A request that came before the start (a signal while no child ran) ends the call here.
    if (cancel_requested()) throw cancelled();
    int out_pipe[2], err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) throw os_error(errno, "pipe");
    UniqueFd out_r(out_pipe[0]), out_w(out_pipe[1]);
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) throw os_error(errno, "pipe");
    UniqueFd err_r(err_pipe[0]), err_w(err_pipe[1]);

    int report_pipe[2];
    if (::pipe2(report_pipe, O_CLOEXEC) != 0) throw os_error(errno, "pipe");
    UniqueFd report_r(report_pipe[0]), report_w(report_pipe[1]);

    std::vector<char*> argv;
    for (const auto& a : cmd) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    auto envs = child_environment(env);
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    auto paths = exec_paths(cmd[0]);
    std::vector<const char*> path_list;
    for (const auto& p : paths) path_list.push_back(p.c_str());
    path_list.push_back(nullptr);
    long open_max = ::sysconf(_SC_OPEN_MAX);
    Launch launch{argv.data(), envp.data(), path_list.data(), out_w.get(), err_w.get(), report_w.get(),
                  open_max > 0 && open_max < INT_MAX ? static_cast<int>(open_max) : 1024};

    // Descendants orphaned inside the child's group become the runner's children, to be reaped by it.
    static const bool subreaper [[maybe_unused]] = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
    ChildProcess child(start_helper(launch, cmd[0]));
    out_w.reset();
    err_w.reset();
    report_w.reset();
    // The helper reports once the command runs or could not start; nothing (an end it did not choose) leaves
    // the wait below to find its status.
    int start_err = 0;
    ssize_t n;
    while ((n = ::read(report_r.get(), &start_err, sizeof start_err)) < 0 && errno == EINTR) {
    }
    if (n == sizeof start_err && start_err != 0) throw os_error(start_err, cmd[0]);

    std::string out, err;
    std::string* sinks[2] = {&out, &err};
    int wake = cancellation().wake_fd;
    // Pipes, the wake-up descriptor and the leader's exit; without a process descriptor the exit is
    // looked for every 50 ms.
    pollfd fds[4] = {{out_r.get(), POLLIN, 0}, {err_r.get(), POLLIN, 0}, {wake, POLLIN, 0},
                     {child.exit_fd(), POLLIN, 0}};
    int timeout = child.exit_fd() >= 0 ? -1 : 50;
    char buf[65536];
    for (;;) {
        if (::poll(fds, 4, timeout) < 0) {
            if (errno == EINTR) continue;
            throw os_error(errno, "poll");
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                fds[i].fd = -1;
            }
        }
        if (fds[2].fd >= 0 && fds[2].revents != 0 && cancel_requested()) throw cancelled();
        // Output still buffered in a pipe is read after the end, once nothing can write any more.
        if ((fds[3].fd < 0 || fds[3].revents != 0) && child.exited()) break;
    }
    ChildResult r;
    r.status = child.finish();
    for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0) continue;
        // Something outside the group may still hold the pipe: take what is there, never wait for it.
        ::fcntl(fds[i].fd, F_SETFL, O_NONBLOCK);
        ssize_t n;
        while ((n = ::read(fds[i].fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
            if (n > 0) sinks[i]->append(buf, static_cast<size_t>(n));
    }
    r.out = pipe_text(std::move(out));
    r.err = pipe_text(std::move(err));
    return r;
}

}  // namespace runner::workbook
