// Whole-file copies and placements that report the operating system's own error with the file's name.
#pragma once
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace runner::workbook {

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

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    const std::string& shown() const { return shown_; }
    // Closes the file (another writer may then replace it under its name); os_error naming shown().
    void close();
    // Flushes the file's data to disk and closes it, then moves it over target in one rename (a symbolic
    // link at target is replaced, not followed); os_error naming shown(), or target when the rename fails.
    void commit(const std::filesystem::path& target);

private:
    std::string path_, shown_;
    int fd_ = -1;
};

// Appends everything that can be read from in_fd to out_fd; os_error naming in_name or out_name with
// the errno of the read or the write that failed (ENOSPC on a full disk).
void copy_data(int in_fd, const std::string& in_name, int out_fd, const std::string& out_name);

// A copy of from at to that the caller owns: to is created or truncated (a symbolic link there is not
// followed), with from's permission bits plus owner read and write. On failure os_error naming the
// file that failed, and to is removed.
void copy_private(const std::filesystem::path& from, const std::filesystem::path& to);

// Puts a copy of from at to in one rename, through an exclusively created sibling in to's own
// directory: the new file gets the mode any new file would get there and from's modification time; a
// symbolic link at to is replaced, never followed; the old file at to is never deleted first. On
// failure os_error naming to (or from), with to untouched and no sibling left.
void place_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace runner::workbook
