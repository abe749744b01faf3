#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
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
};
void set_cancellation(Cancellation c);

// Runs cmd[0] with the rest as arguments, no shell, stdin from the null device, both pipes read to
// their end, in a process group of its own: when the child ends, whatever it left running in that
// group is ended too, so nothing it started outlives the call. Throws os_error when the child cannot
// start, utf8_error on output that is not UTF-8, cancelled when a cancellation is requested before
// the start or during the wait (the child's whole group is killed and reaped first).
ChildResult run_hidden(const std::vector<std::string>& cmd);
// The same with "NAME=value" entries put into (or over) the child's copy of the environment.
ChildResult run_hidden(const std::vector<std::string>& cmd, const std::vector<std::string>& env);

class BackgroundRemoval;

// run_hidden for an soffice command: the child gets a fresh private user profile (removed afterwards)
// that recalculates formulas on load, so it never hands its job to another running office.
ChildResult run_office(const std::vector<std::string>& cmd);
// The same, with the profile's removal handed to *removal, which carries it out while the caller goes on.
ChildResult run_office(const std::vector<std::string>& cmd, BackgroundRemoval& removal);

// The directory the host's tempfile module would pick: TMPDIR, TEMP, TMP, then /tmp, /var/tmp,
// /usr/tmp, then the current directory; the first writable directory wins.
std::filesystem::path system_temp_dir();

// A new private directory (mode 0700) in system_temp_dir() whose name begins with prefix; removed
// with its contents when the owner goes, ignoring every error of the removal. Throws os_error.
class TempDir {
public:
    explicit TempDir(const std::string& prefix);
    // The same inside parent instead of the system's temporary directory.
    TempDir(const std::filesystem::path& parent, const std::string& prefix);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Removes temporary directories on a thread of its own, so that the caller's next steps need not wait for
// a large tree (an office profile) to go; every removal is complete when the object goes. Without a
// thread the removal happens at once.
class BackgroundRemoval {
public:
    BackgroundRemoval() = default;
    ~BackgroundRemoval();
    BackgroundRemoval(const BackgroundRemoval&) = delete;
    BackgroundRemoval& operator=(const BackgroundRemoval&) = delete;
    void remove(std::unique_ptr<TempDir> dir);

private:
    std::vector<std::thread> threads_;
};

// file:// URL of an absolute path, bytes outside the unreserved set percent-encoded.
std::string file_url(const std::filesystem::path& absolute_path);

}  // namespace runner::workbook
