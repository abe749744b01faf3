// Office children as process groups: leftovers end with the child, cancellation ends the wait and the group.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "runner/workbook/child_process.hpp"
#include "runner/workbook/errors.hpp"
#include "runner/workbook/office_run.hpp"
#include "runner/workbook/temp_files.hpp"

namespace fs = std::filesystem;
using namespace runner::workbook;
using clock_type = std::chrono::steady_clock;

namespace {

// Gone means reaped too: the runner is the subreaper of what its children leave.
bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

pid_t pid_in(const fs::path& file) {
    for (int i = 0; i < 500 && !fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pid_t pid = 0;
    std::ifstream(file) >> pid;
    return pid;
}

// A self-pipe and a flag, as the program hands them over; removed again when the test ends.
struct Cancel {
    int fds[2] = {-1, -1};
    std::atomic<bool> flag{false};
    Cancel() {
        EXPECT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
        set_cancellation({fds[0], [this] { return flag.load(); }, {}});
    }
    ~Cancel() {
        set_cancellation({});
        ::close(fds[0]);
        ::close(fds[1]);
    }
    void request() {
        flag = true;
        EXPECT_EQ(::write(fds[1], "x", 1), 1);
    }
};

}  // namespace

// Led by the caller's own child, which the caller alone waits for; not the caller's group.
TEST(ChildGroup, ChildRunsInAGroupOfItsOwn) {
    auto r = run_hidden({"/bin/sh", "-c", "g=$(cut -d' ' -f5 /proc/$$/stat); echo $g; cut -d' ' -f4 /proc/$g/stat"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    pid_t group = 0, leader_parent = 0;
    lines >> group >> leader_parent;
    EXPECT_NE(group, ::getpgrp());
    EXPECT_EQ(leader_parent, ::getpid());
}

// A script's SIGCHLD handler runs inside the wait, once the wake-up descriptor turns readable. This one
// reaps every ended child with waitpid(-1, WNOHANG), and only after the command has ended: its status is
// still the call's, and the wait found nothing of the call's to reap.
TEST(ChildGroup, AReapingWaitAtTheWakeUpLeavesTheCommandToTheCall) {
    TempDir dir("child_group_test_");
    auto ids = dir.path() / "ids", handled = dir.path() / "handled";
    auto ended = [](pid_t pid) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        return !std::getline(stat, line) || line.substr(line.rfind(')') + 2, 1) == "Z";
    };
    std::vector<pid_t> reaped;
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    set_cancellation({fds[0],
                      [&] {
                          if (!fs::exists(ids)) return false;
                          std::ofstream(handled).put('x');
                          pid_t pid = 0, parent = 0;
                          std::ifstream(ids) >> pid >> parent;
                          for (int i = 0; i < 6000 && !(ended(pid) && (parent == ::getpid() || ended(parent))); ++i)
                              std::this_thread::sleep_for(std::chrono::milliseconds(10));
                          for (pid_t p; (p = ::waitpid(-1, nullptr, WNOHANG)) > 0;) reaped.push_back(p);
                          return false;
                      },
                      {}});
    std::thread wake([&] {
        pid_in(ids);
        EXPECT_EQ(::write(fds[1], "x", 1), 1);
    });
    ChildResult r;
    EXPECT_NO_THROW(r = run_hidden({"/bin/sh", "-c",
                                    "echo $$ $PPID > " + ids.string() + "; i=0; while [ ! -e " + handled.string() +
                                        " ] && [ $i -lt 6000 ]; do sleep 0.01; i=$((i + 1)); done; echo done; exit 3"}));
    wake.join();
    set_cancellation({});
    ::close(fds[0]);
    ::close(fds[1]);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "done\n");
    EXPECT_TRUE(fs::exists(handled));
    EXPECT_EQ(reaped, std::vector<pid_t>{});
}

// A name without "/" is looked up on PATH, as posix_spawnp does: entries that lack it or refuse it are passed
// over, and the error is the one posix_spawnp gives.
TEST(ChildGroup, StartLooksUpPathAndReportsWhyNot) {
    TempDir dir("child_group_test_");
    auto plain = dir.path() / "plain", exec = dir.path() / "exec", bad = dir.path() / "bad";
    fs::create_directories(plain);
    fs::create_directories(exec);
    fs::create_directories(bad);
    std::ofstream(plain / "tool") << "#!/bin/sh\nexit 5\n";
    std::ofstream(exec / "tool") << "#!/bin/sh\nexit 6\n";
    std::ofstream(bad / "tool") << "not a program\n";
    fs::permissions(exec / "tool", fs::perms::owner_all);
    fs::permissions(bad / "tool", fs::perms::owner_all);
    std::string saved = ::getenv("PATH") ? ::getenv("PATH") : "";
    struct Case {
        std::string path, name;
        int status, err;
    } const cases[] = {
        {plain.string() + ":" + exec.string(), "tool", 6, 0},        // not executable: the next entry
        {plain.string(), "tool", 0, EACCES},                          // found only where it may not run
        {(dir.path() / "none").string() + "::/nonexistent", "tool", 0, ENOENT},  // nowhere
        {bad.string() + ":" + exec.string(), "tool", 0, ENOEXEC},     // found, not a program: no further
        {"", "tool", 0, ENOENT},                                      // the current directory only
        {"/nonexistent", (exec / "tool").string(), 6, 0},             // a name with "/" as it is
        {"/nonexistent", (plain / "tool").string(), 0, EACCES},
        {exec.string(), "", 0, ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " " + c.name);
        ::setenv("PATH", c.path.c_str(), 1);
        try {
            auto r = run_hidden({c.name});
            EXPECT_EQ(c.err, 0);
            EXPECT_EQ(r.status, c.status);
        } catch (const os_error& e) {
            EXPECT_EQ(e.code().value(), c.err);
            EXPECT_EQ(e.filename, c.name);
        }
    }
    ::setenv("PATH", saved.c_str(), 1);
}

TEST(ChildGroup, WhatTheChildLeavesRunningEndsWithIt) {
    TempDir dir("child_group_test_");
    auto file = dir.path() / "pid";
    auto start = clock_type::now();
    // The background sleep holds the output pipe open: only the leader's end can end the wait.
    auto r = run_hidden({"/bin/sh", "-c", "sleep 60 & echo $! > " + file.string() + "; echo done; exit 3"});
    EXPECT_LT(clock_type::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "done\n");
    EXPECT_TRUE(gone(pid_in(file)));
}

TEST(ChildGroup, CancellationEndsTheWaitAndTheWholeGroup) {
    TempDir dir("child_group_test_");
    auto file = dir.path() / "pid";
    Cancel cancel;
    std::thread later([&] {
        pid_in(file);
        cancel.request();
    });
    auto start = clock_type::now();
    EXPECT_THROW(run_hidden({"/bin/sh", "-c", "sleep 60 & echo $! > " + file.string() + "; sleep 60"}), cancelled);
    later.join();
    EXPECT_LT(clock_type::now() - start, std::chrono::seconds(20));
    EXPECT_TRUE(gone(pid_in(file)));
}

TEST(ChildGroup, WakeUpWithoutRequestKeepsWaiting) {
    Cancel cancel;
    EXPECT_EQ(::write(cancel.fds[1], "x", 1), 1);
    auto r = run_hidden({"/bin/sh", "-c", "sleep 0.2; echo fine"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "fine\n");
}

TEST(ChildGroup, RequestBeforeTheStartStartsNothing) {
    TempDir dir("child_group_test_");
    Cancel cancel;
    cancel.request();
    EXPECT_THROW(run_hidden({"/bin/sh", "-c", "touch " + (dir.path() / "ran").string()}), cancelled);
    EXPECT_FALSE(fs::exists(dir.path() / "ran"));
}

TEST(ChildGroup, CancelledOfficeRunRemovesItsProfile) {
    TempDir dir("child_group_test_");
    auto file = dir.path() / "profile";
    Cancel cancel;
    std::thread later([&] {
        for (int i = 0; i < 500 && !fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        cancel.request();
    });
    EXPECT_THROW(run_office({"/bin/sh", "-c", "echo ${UserInstallation#file://} > " + file.string() + "; sleep 60"}),
                 cancelled);
    later.join();
    std::string profile;
    std::ifstream(file) >> profile;
    ASSERT_FALSE(profile.empty());
    EXPECT_FALSE(fs::exists(profile));
}
