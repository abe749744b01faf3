/*
 * Tests the runner's process and office helpers: soffice command lines, run_hidden's capture of
 * output and exit status, run_office's per-run profile, TempDir, ensure_executable, root
 * discovery, soffice resolution and path_exists. File-system cases build their trees in a TempDir,
 * canonicalised so expected paths compare equal to resolved ones. The signal tests change
 * process-wide dispositions and the thread's mask around one run_hidden call. They restore them
 * before asserting, so a failing check cannot leave the process altered.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "runner/workbook/child_process.hpp"
#include "runner/workbook/errors.hpp"
#include "runner/workbook/office_install.hpp"
#include "runner/workbook/office_run.hpp"
#include "runner/workbook/soffice_args.hpp"
#include "runner/workbook/temp_files.hpp"

namespace fs = std::filesystem;
using namespace runner::workbook;

namespace {

// The mode is set after writing, so a test can make a file executable or not; the default is 0644.
void write_file(const fs::path& p, const std::string& text, fs::perms mode = fs::perms(0644)) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    fs::permissions(p, mode);
}

// Keeps setuid, setgid and sticky along with the permission bits. If stat fails, the zeroed struct
// gives 0.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

}  // namespace

// A leading-dash name becomes absolute so it cannot read as an option, and ".." is collapsed. The
// path holding byte 0xE9 is passed as a file URL with %E9 and %20. The flags always come before
// the output directory and input.
TEST(SofficeArgs, CommandsKeepTheirOrderAndTheInputIsAbsolute) {
    auto cwd = fs::current_path();
    struct Case {
        const char* input;
        fs::path expected;
    } cases[] = {
        {"-x.xlsx", cwd / "-x.xlsx"},
        {"/data/book.xlsx", "/data/book.xlsx"},
        {"sub/../book v2.xlsx", cwd / "book v2.xlsx"},
        {"/data/caf\xe9 1.xlsx", "file:///data/caf%E9%201.xlsx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto cmd = convert_command("/opt/soffice", "pdf", "/out dir", c.input);
        std::vector<std::string> want = {"/opt/soffice", "--headless", "--nologo", "--nolockcheck",
                                         "--nodefault", "--convert-to", "pdf", "--outdir",
                                         "/out dir", c.expected.string()};
        EXPECT_EQ(cmd, want);
    }
    EXPECT_EQ(version_command("soffice"), (std::vector<std::string>{"soffice", "--version"}));
}

// CR LF and lone CR become LF on both streams. stdin is the null device, so cat ends at once.
// Death by signal 9 is reported as 128 + 9 = 137.
TEST(RunHidden, CapturesBothStreamsAndTheStatus) {
    struct Case {
        const char* name;
        std::string script;
        int status;
        std::string out, err;
    } cases[] = {
        {"line ends folded", "printf 'a\\r\\nb\\rc\\n'; printf 'e\\r' >&2", 0, "a\nb\nc\n", "e\n"},
        {"exit status kept", "echo out; echo err >&2; exit 3", 3, "out\n", "err\n"},
        {"stdin is the null device", "cat; echo done", 0, "done\n", ""},
        {"killed by a signal", "kill -9 $$", 128 + 9, "", ""},
        {"non-ASCII text", "printf '\\303\\251t\\303\\251'", 0, "\xC3\xA9t\xC3\xA9", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = run_hidden({"/bin/sh", "-c", c.script});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

// The script writes all of stderr before any stdout. A reader that drained stdout first would wait
// forever while the child blocked on a full stderr pipe.
TEST(RunHidden, ReadsLargeOutputOnBothPipesWithoutBlocking) {
    auto r = run_hidden({"/bin/sh", "-c", "head -c 3000000 /dev/zero | tr '\\0' e >&2; "
                                          "head -c 3000000 /dev/zero | tr '\\0' o"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.size(), 3000000u);
    EXPECT_EQ(r.err.size(), 3000000u);
}

// A missing program gives ENOENT with its path; a 0644 file gives EACCES. The byte strings are
// invalid UTF-8: a 0xFF byte, an overlong form, a surrogate, a truncated sequence and a value
// above U+10FFFF. Each must raise utf8_error.
TEST(RunHidden, FailuresToStartAndBadTextRaise) {
    TempDir dir("runner_office_test_");
    write_file(dir.path() / "noexec", "#!/bin/sh\necho hi\n", fs::perms(0644));
    try {
        run_hidden({(dir.path() / "missing").string()});
        ADD_FAILURE() << "no error for a missing program";
    } catch (const os_error& e) {
        EXPECT_EQ(e.code().value(), ENOENT);
        EXPECT_EQ(e.filename, (dir.path() / "missing").string());
    }
    try {
        run_hidden({(dir.path() / "noexec").string()});
        ADD_FAILURE() << "no error for a program without execute rights";
    } catch (const os_error& e) {
        EXPECT_EQ(e.code().value(), EACCES);
    }
    const char* bad[] = {"printf '\\377'", "printf '\\300\\257'", "printf '\\355\\240\\200'",
                         "printf '\\303'", "printf '\\364\\220\\200\\200'"};
    for (const char* script : bad) {
        SCOPED_TRACE(script);
        EXPECT_THROW(run_hidden({"/bin/sh", "-c", script}), utf8_error);
    }
}

// Ignored signals and the blocked mask survive exec: the child gets SIGPIPE and SIGXFSZ at their defaults
// and nothing blocked, whatever the calling thread blocks.
TEST(RunHidden, ChildGetsDefaultSigpipeAndSigxfszAndNothingBlocked) {
    // The ignores and the SIGUSR1 block are set just for the run and undone before any assertion.
    auto old_pipe = std::signal(SIGPIPE, SIG_IGN);
    auto old_xfsz = std::signal(SIGXFSZ, SIG_IGN);
    sigset_t usr1, old_mask;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &usr1, &old_mask);
    // grep itself: the shell would clear the mask on its own.
    auto r = run_hidden({"/bin/grep", "-e", "SigIgn", "-e", "SigBlk", "/proc/self/status"});
    ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    std::signal(SIGPIPE, old_pipe);
    std::signal(SIGXFSZ, old_xfsz);
    ASSERT_EQ(r.status, 0);
    // Parses the hex mask after "Name:"; bit n-1 stands for signal n. A missing field yields all
    // bits set, so the checks fail.
    auto field = [&](const std::string& name) {
        auto at = r.out.find(name + ":");
        return at == std::string::npos ? ~0ull : std::stoull(r.out.substr(at + name.size() + 1), nullptr, 16);
    };
    EXPECT_EQ(field("SigIgn") & (1ull << (SIGPIPE - 1)), 0u);
    EXPECT_EQ(field("SigIgn") & (1ull << (SIGXFSZ - 1)), 0u);
    EXPECT_EQ(field("SigBlk"), 0u);
}

namespace {
// Does nothing; it exists so SA_NOCLDWAIT can be set with a real handler.
void count_sigchld(int) {}
}  // namespace

// An ignored SIGCHLD, or one flagged SA_NOCLDWAIT, has the kernel reap children as they end: the wait must
// still learn the status, the child start with SIGCHLD at its default, and the disposition come back after.
TEST(RunHidden, StatusIsKnownWhateverTheSigchldDisposition) {
    // For each disposition: install it, run, read it back and restore it. The script prints its
    // SigIgn and exits 3.
    struct Case { const char* name; void (*handler)(int); int flags; };
    for (Case c : {Case{"ignored", SIG_IGN, 0}, Case{"no-wait handler", count_sigchld, SA_NOCLDWAIT}}) {
        SCOPED_TRACE(c.name);
        struct sigaction set {}, old {}, after {};
        set.sa_handler = c.handler;
        set.sa_flags = c.flags;
        ASSERT_EQ(::sigaction(SIGCHLD, &set, &old), 0);
        ChildResult r;
        // With the kernel reaping, a plain wait would fail with ECHILD; the run must still report
        // 3.
        EXPECT_NO_THROW(r = run_hidden({"/bin/sh", "-c", "grep SigIgn /proc/self/status; exit 3"}));
        ::sigaction(SIGCHLD, nullptr, &after);
        ::sigaction(SIGCHLD, &old, nullptr);
        EXPECT_EQ(r.status, 3);
        ASSERT_NE(r.out.find(':'), std::string::npos);
        unsigned long long mask = std::stoull(r.out.substr(r.out.find(':') + 1), nullptr, 16);
        EXPECT_EQ(mask & (1ull << (SIGCHLD - 1)), 0u);
        EXPECT_EQ(after.sa_handler, c.handler);
        // Both the handler and the SA_NOCLDWAIT flag must be back as installed.
        EXPECT_EQ(after.sa_flags & SA_NOCLDWAIT, c.flags);
    }
}

// A child of the caller's that ends while the office runs goes as SIGCHLD ignored has it: at once, never a
// zombie, since the run leaves the caller's disposition alone.
TEST(RunHidden, ChildrenEndedDuringTheRunGoAsTheIgnoredSignalHasIt) {
    // The file's appearance tells the forked child to exit. The pid in its name keeps runs apart.
    fs::path go = fs::temp_directory_path() / ("vexa-go-" + std::to_string(::getpid()));
    fs::remove(go);
    struct sigaction set {}, old {};
    set.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGCHLD, &set, &old), 0);
    pid_t other = ::fork();
    if (other == 0) {
        // Polls for up to 6000 × 10 ms = 60 s, so the child ends during the run once the script
        // creates the file.
        for (int i = 0; i < 6000 && !fs::exists(go); ++i) ::usleep(10000);
        ::_exit(0);
    }
    // The command lets the other child end, then waits until it is gone or a zombie, and tells which.
    std::string stat_file = "/proc/" + std::to_string(other) + "/stat";
    // Loops while the child's /proc stat exists and does not show state Z. It exits 0 only if the
    // entry vanished, meaning the child was reaped rather than left a zombie.
    std::string script = "touch '" + go.string() + "'; while [ -e " + stat_file + " ] && ! grep -q '^[0-9]* (.*) Z' " +
                         stat_file + "; do sleep 0.05; done; [ ! -e " + stat_file + " ]";
    auto r = run_hidden({"/bin/sh", "-c", script});
    ::sigaction(SIGCHLD, &old, nullptr);
    fs::remove(go);
    EXPECT_EQ(r.status, 0);
    errno = 0;
    // ECHILD confirms nothing is left for the caller to reap.
    EXPECT_EQ(::waitpid(other, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(RunOffice, EachRunHasItsOwnSeededProfileThatIsRemovedAfterwards) {
    std::string script =
        "case \"$UserInstallation\" in file:///*) ;; *) exit 9;; esac; "
        "d=${UserInstallation#file://}; echo \"$d\"; stat -c %a \"$d\"; "
        "cat \"$d/user/registrymodifications.xcu\"";
    auto a = run_office({"/bin/sh", "-c", script});
    auto b = run_office({"/bin/sh", "-c", script});
    ASSERT_EQ(a.status, 0) << a.err;
    auto dir_a = a.out.substr(0, a.out.find('\n'));
    auto dir_b = b.out.substr(0, b.out.find('\n'));
    EXPECT_NE(dir_a, dir_b);
    EXPECT_NE(a.out.find("\n700\n"), std::string::npos);
    EXPECT_NE(a.out.find("oor:path=\"/org.openoffice.Office.Calc/Formula/Load\""), std::string::npos);
    EXPECT_NE(a.out.find("<prop oor:name=\"OOXMLRecalcMode\" oor:op=\"fuse\"><value>0</value>"),
              std::string::npos);
    EXPECT_NE(a.out.find("<prop oor:name=\"ODFRecalcMode\" oor:op=\"fuse\"><value>0</value>"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(dir_a));
    EXPECT_FALSE(fs::exists(dir_b));
}

TEST(TempDir, IsPrivateAndGoesWithItsContents) {
    fs::path kept;
    {
        TempDir d("runner_office_test_");
        kept = d.path();
        EXPECT_EQ(mode_of(kept), 0700u);
        // An rfind at 0 returning 0 means the name begins with the prefix.
        EXPECT_EQ(kept.filename().string().rfind("runner_office_test_", 0), 0u);
        write_file(kept / "a" / "b.txt", "x");
    }
    EXPECT_FALSE(fs::exists(kept));
}

// Bits are added only when the owner's x is clear. 0644 gets all three and becomes 0755; 0744 is
// left alone although group and others lack x. Setuid in 04640 is kept, giving 04751. A missing
// path and a directory are accepted without change.
TEST(EnsureExecutable, AddsAllExecuteBitsOnlyWhenTheOwnersIsClear) {
    TempDir dir("runner_office_test_");
    struct Case {
        unsigned before, after;
    } cases[] = {{0644, 0755}, {0600, 0711}, {0744, 0744}, {0700, 0700}, {04640, 04751}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        auto p = dir.path() / "f";
        write_file(p, "x");
        ::chmod(p.c_str(), c.before);
        ensure_executable(p);
        EXPECT_EQ(mode_of(p), c.after);
    }
    ensure_executable(dir.path() / "missing");
    ensure_executable(dir.path());
    EXPECT_EQ(mode_of(dir.path()), 0700u);
}

// office_win marks a root; links and ".." are resolved before the search. shared (0777) and grp
// (0775) are writable by others, so their marker is not accepted and the start itself comes back.
TEST(FindProjectRoot, NearestMarkedAncestorInsideTrustedDirectories) {
    TempDir dir("runner_office_test_");
    auto base = fs::canonical(dir.path());
    fs::create_directories(base / "proj/office_win");
    fs::create_directories(base / "proj/a/b");
    fs::create_directories(base / "plain/x");
    fs::create_directory_symlink(base / "proj/a/b", base / "link");
    fs::create_directories(base / "shared/a");
    fs::create_directories(base / "shared/office_win");
    ::chmod((base / "shared").c_str(), 0777);
    fs::create_directories(base / "grp/office_win");
    fs::create_directories(base / "grp/a");
    ::chmod((base / "grp").c_str(), 0775);
    struct Case {
        fs::path start, root;
    } cases[] = {
        {base / "proj/a/b", base / "proj"},
        {base / "proj", base / "proj"},
        {base / "link", base / "proj"},
        {base / "proj/a/../a/b", base / "proj"},
        {base / "plain/x", base / "plain/x"},  // nothing marked below the shared temp directory
        {base / "shared/a", base / "shared/a"},
        {base / "grp/a", base / "grp/a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start.string());
        EXPECT_EQ(find_project_root(c.start), c.root);
    }
}

// A runner in resources/python_runner gives resources. The dist-linux and dist-win layouts and bin
// give the marked proj. An unrecognised parent of python_runner is returned as it stands.
TEST(RuntimeRoot, FollowsTheInstallLayout) {
    TempDir dir("runner_office_test_");
    auto base = fs::canonical(dir.path());
    fs::create_directories(base / "proj/office_win");
    fs::create_directories(base / "proj/dist-linux/python_runner");
    fs::create_directories(base / "proj/dist-win/python_runner");
    fs::create_directories(base / "app/resources/python_runner");
    fs::create_directories(base / "app/other/python_runner");
    fs::create_directories(base / "proj/bin");
    struct Case {
        fs::path exe, root;
    } cases[] = {
        {base / "app/resources/python_runner/runner", base / "app/resources"},
        {base / "proj/dist-linux/python_runner/runner", base / "proj"},
        {base / "proj/dist-win/python_runner/runner", base / "proj"},
        {base / "app/other/python_runner/runner", base / "app/other"},
        {base / "proj/bin/runner", base / "proj"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exe.string());
        EXPECT_EQ(runtime_root_for(c.exe), c.root);
    }
}

// Order: office_lin/program/soffice, then soffice.bin beside it, then the system directories, then
// a walk under office_lin. The walk ranks the name soffice above soffice.bin before depth, so
// deep/er/soffice beats a top-level soffice.bin, and breaks ties by shorter path.
TEST(ResolveSoffice, CandidatesInOrderThenTheRankedWalk) {
    TempDir dir("runner_office_test_");
    auto base = fs::canonical(dir.path());
    auto sys = base / "usr_bin";
    write_file(sys / "soffice", "#!/bin/sh\n", fs::perms(0755));
    auto empty_sys = base / "none";

    struct Case {
        const char* name;
        std::vector<std::string> files;  // relative to the root, written mode 0644
        bool with_system;
        std::string expected;  // relative to the root, or "SYS"
    } cases[] = {
        {"L1 beats the system soffice", {"office_lin/program/soffice", "office_lin/program/soffice.bin"},
         true, "office_lin/program/soffice"},
        {"L2 when L1 is missing", {"office_lin/program/soffice.bin"}, true, "office_lin/program/soffice.bin"},
        {"system soffice beats the walk", {"office_lin/soffice"}, true, "SYS"},
        {"walk ranks soffice before soffice.bin",
         {"office_lin/a/b/c/d/soffice.bin", "office_lin/soffice.bin", "office_lin/deep/er/soffice"},
         false, "office_lin/deep/er/soffice"},
        {"walk ranks the shorter path first", {"office_lin/x/yy/soffice", "office_lin/x/soffice"}, false,
         "office_lin/x/soffice"},
        {"a directory named soffice is no candidate", {"office_lin/program/soffice/keep", "office_lin/z/soffice.bin"},
         false, "office_lin/z/soffice.bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto root = base / "root";
        fs::remove_all(root);
        fs::create_directories(root);
        for (const auto& f : c.files) write_file(root / f, "#!/bin/sh\n");
        // The second argument lists system directories; empty_sys does not exist.
        auto got = resolve_soffice_under(root, {c.with_system ? sys : empty_sys});
        auto want = c.expected == "SYS" ? (sys / "soffice").string() : (root / c.expected).string();
        EXPECT_EQ(got, want);
        // Every file of either name that the walk meets is made executable.
        if (!c.with_system) {
            for (const auto& f : c.files) {
                auto name = fs::path(f).filename();
                if ((name == "soffice" || name == "soffice.bin") && fs::is_regular_file(root / f)) {
                    EXPECT_EQ(mode_of(root / f) & 0111, 0111u) << f;
                }
            }
        }
    }
}

// The only soffice sits behind a directory link, which the walk does not follow. A missing root
// with no system directories gives the same error, naming the root.
TEST(ResolveSoffice, WalkSkipsLinkedDirectoriesAndReportsTheRoot) {
    TempDir dir("runner_office_test_");
    auto base = fs::canonical(dir.path());
    write_file(base / "elsewhere/soffice", "#!/bin/sh\n");
    fs::create_directories(base / "root/office_lin");
    fs::create_directory_symlink(base / "elsewhere", base / "root/office_lin/linked");
    try {
        resolve_soffice_under(base / "root", {base / "none"});
        ADD_FAILURE() << "found a soffice behind a directory link";
    } catch (const missing_file& e) {
        EXPECT_EQ(std::string(e.what()), "office_win not found. root=" + (base / "root").string());
    }
    try {
        resolve_soffice_under(base / "bare", {});
        ADD_FAILURE() << "found a soffice in an empty root";
    } catch (const missing_file& e) {
        EXPECT_EQ(std::string(e.what()), "office_win not found. root=" + (base / "bare").string());
    }
}

// An empty string exists, as in Python's pathlib, where it means ".". A path under a regular file,
// a dangling link and an embedded NUL all count as absent. A 5000-character name raises os_error
// instead.
TEST(PathExists, DecidesAsTheHostsPathlib) {
    TempDir dir("runner_office_test_");
    write_file(dir.path() / "f", "x");
    fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");
    EXPECT_TRUE(path_exists(""));
    EXPECT_TRUE(path_exists((dir.path() / "f").string()));
    EXPECT_FALSE(path_exists((dir.path() / "f/under").string()));
    EXPECT_FALSE(path_exists((dir.path() / "dangling").string()));
    EXPECT_FALSE(path_exists(std::string("a\0b", 3)));
    EXPECT_THROW(path_exists(std::string(5000, 'a')), os_error);
    EXPECT_THROW(require_input((dir.path() / "missing.xlsx").string()), missing_file);
}
