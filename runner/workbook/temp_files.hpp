// Temporary directories and files, their background removal, and the owner of an open descriptor.
#pragma once
#include <sys/types.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace runner::workbook {

// Owns an open file descriptor (-1 for none) and closes it when it goes.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return fd_; }
    // Closes the descriptor held, if any, and holds fd instead.
    void reset(int fd = -1);
    // Gives the descriptor up unclosed; -1 when none was held.
    int release();

private:
    int fd_ = -1;
};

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

// An unnamed temporary file in system_temp_dir(), open for reading and writing: gone from the directory
// at once, freed when closed. os_error naming it when it cannot be made.
std::FILE* unnamed_temp_file();

// A new file beside a final one, named <name>.XXXXXX<suffix> and created exclusively (O_CREAT|O_EXCL)
// with the given mode (the umask applies, as for any new file); unlinked when the object goes unless
// commit() renamed it into place. os_error naming the directory when no such file can be created.
// shown is the file name that errors while writing it carry: the file the caller puts in place.
class SiblingFile {
public:
    SiblingFile(const std::filesystem::path& dir, const std::string& name, std::string_view suffix,
                mode_t mode, std::string shown);
    ~SiblingFile();
    SiblingFile(const SiblingFile&) = delete;
    SiblingFile& operator=(const SiblingFile&) = delete;

    int fd() const { return fd_.get(); }
    const std::string& path() const { return path_; }
    const std::string& shown() const { return shown_; }
    // Closes the file (another writer may then replace it under its name); os_error naming shown().
    void close();
    // Flushes the file's data to disk and closes it, then moves it over target in one rename (a symbolic
    // link at target is replaced, not followed); os_error naming shown(), or target when the rename fails.
    void commit(const std::filesystem::path& target);

private:
    std::string path_, shown_;
    UniqueFd fd_;
};

}  // namespace runner::workbook
