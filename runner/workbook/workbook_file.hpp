// The workbook as the file system holds it: the file a path names through its links, what the caller may do
// to it, the lock that serialises its rewrites between runners, and what a rewritten file keeps.
#pragma once
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "runner/workbook/temp_files.hpp"

namespace runner::workbook {

// The regular file an input path names, its links followed to the end.
struct InputFile {
    std::filesystem::path real;  // absolute, every link resolved: the file itself in its own folder
    struct stat st {};
};

// The file at path for an operation that reads it, checked before anything opens it: missing_file "Input file
// not found: <path>" as require_input; os_error EISDIR for a directory; refused_file "Input file is not a
// regular file: <path>" for anything else that is no regular file (a named pipe holds its reader in open()
// until a writer comes, which no signal cuts short); os_error EACCES when the caller may not read it. Every
// error names path as given; kind ("Output file" for a file that is only replaced) leads the messages.
InputFile check_input(const std::string& path, std::string_view kind = "Input file");

// invalid_argument "Refusing to write <output> over its input <input>: both name the same file" when output
// names the file of input (in any spelling, as a symbolic link to it or as a hard link of it). Nothing when
// nothing is at output.
void refuse_output_over_input(const InputFile& input, const std::string& input_path, const std::string& output_path);

// Whether path names the file of input (nothing at path: no).
bool names_file(const std::string& path, const InputFile& input);

// A workbook to be rewritten in place, held from before its first read until the rewrite has put the new file
// in its place: the file its path names through any chain of links, locked against the rewrite of every other
// runner. The lock is the file's own (flock), so it goes with the runner however that ends, SIGKILL included;
// a rewrite renames a new file into place, so a runner that waited on the old one looks again and locks the
// new one. The wait ends in cancelled when a cancellation is requested.
//
// Refused before the wait, naming path as given: check_input's errors; os_error EACCES when the caller may not
// write the file, or may not make and rename a file in its folder (a sticky folder lets only the file's owner
// replace it); refused_file "Refusing to rewrite <path>: it has <n> hard links ..." for a file of several
// names, since a rename would leave the others with the old content; refused_file "... is being rewritten by
// an operation of this runner already" for a file that an unfinished operation of this process holds (a
// signal handler's), whose lock it would wait for forever.
class LockedWorkbook {
public:
    explicit LockedWorkbook(const std::string& path, std::string_view kind = "Input file");
    ~LockedWorkbook();
    LockedWorkbook(const LockedWorkbook&) = delete;
    LockedWorkbook& operator=(const LockedWorkbook&) = delete;

    // The file itself: its folder takes the rewrite's sibling, so that the rename stays within it.
    const std::filesystem::path& real() const { return real_; }
    // The path as the caller gave it, which messages name.
    const std::string& shown() const { return shown_; }
    // The file as it stood once locked.
    const struct stat& status() const { return st_; }

private:
    std::filesystem::path real_;
    std::string shown_;
    struct Claim;
    std::unique_ptr<Claim> claim_;  // this process's hold on the file, which a nested operation's wait would never end
    struct stat st_ {};
    UniqueFd fd_;  // its lock, released as it closes
};

// Gives fd, a new file about to replace old_path (whose status is old), what that one had: its group and
// owner as far as the caller may set them (both for root, the group for a member of it; a refusal of the file
// system leaves them as they are), its permission bits, and its access control list. os_error naming shown
// when the bits or the list cannot be set (a file system without such lists leaves it out).
void keep_protection(int fd, const struct stat& old, const std::filesystem::path& old_path, const std::string& shown);

}  // namespace runner::workbook
