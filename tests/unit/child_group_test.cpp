// Office children as process groups: leftovers end with the child, cancellation ends the wait and the group.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "runner/workbook/child_process.hpp"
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

TEST(ChildGroup, ChildLeadsAGroupOfItsOwn) {
    auto r = run_hidden({"/bin/sh", "-c", "echo $$; cut -d' ' -f5 /proc/$$/stat"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto nl = r.out.find('\n');
    EXPECT_EQ(r.out.substr(0, nl), r.out.substr(nl + 1, r.out.size() - nl - 2));
    EXPECT_NE(r.out.substr(0, nl), std::to_string(::getpgrp()));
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
