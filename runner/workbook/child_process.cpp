// Child processes: started without a shell in a group of their own, read to their end, cancellable.
#include "runner/workbook/child_process.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <map>
#include <mutex>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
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


// Owns a started child, the leader of a process group of its own. The group is ended and reaped
// while the leader is not yet reaped, so its number cannot have been reused by then.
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
        while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
            if (errno != EINTR) throw os_error(errno, "waitid");
        }
        return info.si_pid != 0;
    }
    // After exited(): the leader's status; whatever it left in its group is ended, and all is reaped.
    int finish() {
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0) {
            if (errno != EINTR) throw os_error(errno, "waitid");
        }
        end_group();
        if (info.si_code == CLD_EXITED) return info.si_status;
        return 128 + info.si_status;
    }

private:
    // The runner is the subreaper of its children's descendants, so members orphaned by the leader's
    // end are its own children and reaped here too: none is left behind, not even as a zombie.
    void end_group() {
        ::kill(-pid_, SIGKILL);
        int st = 0;
        while (::waitpid(-pid_, &st, 0) > 0 || errno == EINTR) {
        }
        pid_ = -1;
    }

    pid_t pid_;
    UniqueFd pidfd_;
};

// While a child of the runner's runs, SIGCHLD is neither ignored nor flagged SA_NOCLDWAIT: either has the kernel
// reap children as they end, and no wait could learn their status. The disposition the runner inherited or the
// script set is put back once the last of them is reaped, unless it was changed in between; the children that
// ended meanwhile, which that disposition would have left no trace of, are reaped then too.
class ChildSignalHold {
public:
    ChildSignalHold() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (holders_++ > 0) return;
        struct sigaction now {};
        ::sigaction(SIGCHLD, nullptr, &now);
        if (now.sa_handler != SIG_IGN && !(now.sa_flags & SA_NOCLDWAIT)) return;
        saved_ = now;
        set_ = now;
        if (set_.sa_handler == SIG_IGN) set_.sa_handler = SIG_DFL;
        set_.sa_flags &= ~SA_NOCLDWAIT;
        changed_ = ::sigaction(SIGCHLD, &set_, nullptr) == 0;
    }
    ~ChildSignalHold() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (--holders_ > 0 || !changed_) return;
        changed_ = false;
        struct sigaction now {};
        ::sigaction(SIGCHLD, nullptr, &now);
        if (now.sa_handler != set_.sa_handler || now.sa_flags != set_.sa_flags) return;
        ::sigaction(SIGCHLD, &saved_, nullptr);
        siginfo_t info{};
        while (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG) == 0 && info.si_pid != 0) info = {};
    }
    ChildSignalHold(const ChildSignalHold&) = delete;
    ChildSignalHold& operator=(const ChildSignalHold&) = delete;

private:
    static inline std::mutex mutex_;
    static inline int holders_ = 0;
    static inline bool changed_ = false;
    static inline struct sigaction saved_ {};
    static inline struct sigaction set_ {};
};

struct SpawnFiles {
    posix_spawn_file_actions_t fa;
    SpawnFiles() { posix_spawn_file_actions_init(&fa); }
    ~SpawnFiles() { posix_spawn_file_actions_destroy(&fa); }
};

struct SpawnAttr {
    posix_spawnattr_t at;
    SpawnAttr() { posix_spawnattr_init(&at); }
    ~SpawnAttr() { posix_spawnattr_destroy(&at); }
};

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

    SpawnFiles files;
    posix_spawn_file_actions_addopen(&files.fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&files.fa, out_w.get(), 1);
    posix_spawn_file_actions_adddup2(&files.fa, err_w.get(), 2);

    // The embedding interpreter ignores SIGPIPE and SIGXFSZ, the runner's starter or the script may ignore
    // SIGCHLD, and ignored signals survive exec.
    SpawnAttr attr;
    sigset_t defaults, none;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    // An ignored SIGCHLD would have the kernel reap the office's own children, which waits for them.
    sigaddset(&defaults, SIGCHLD);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr.at, &defaults);
    posix_spawnattr_setsigmask(&attr.at, &none);
    // A group of its own: soffice is a script that starts oosplash, which starts soffice.bin, and only
    // the whole group ends them all. The terminal's Ctrl-C then reaches the runner alone, which decides.
    posix_spawnattr_setpgroup(&attr.at, 0);
    posix_spawnattr_setflags(&attr.at, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

    std::vector<char*> argv;
    for (const auto& a : cmd) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    auto envs = child_environment(env);
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);

    // Descendants orphaned inside the child's group become the runner's children, to be reaped by it.
    static const bool subreaper [[maybe_unused]] = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
    // Declared before the child, so that the child is reaped before the disposition goes back.
    ChildSignalHold sigchld;
    pid_t pid = 0;
    // A name without "/" is looked up on PATH, as the host's subprocess does.
    int rc = ::posix_spawnp(&pid, cmd[0].c_str(), &files.fa, &attr.at, argv.data(), envp.data());
    if (rc != 0) throw os_error(rc, cmd[0]);
    ChildProcess child(pid);
    out_w.reset();
    err_w.reset();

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
