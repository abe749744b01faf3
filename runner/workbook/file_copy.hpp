// Whole-file copies through read(2)/write(2), and copies put in place through a sibling and one rename.
#pragma once
#include <filesystem>
#include <string>

namespace runner::workbook {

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

// Puts a copy of from at to (contents and time stamps) through a temporary sibling and one rename. An
// existing target keeps its protection (keep_protection; a new one gets from's permission bits) and must be
// writable (EACCES otherwise); a symbolic link at to is followed. A failed copy (ENOSPC on a full disk) is an
// os_error naming to (as shown_as, when given), with to untouched.
void copy_over(const std::filesystem::path& from, const std::filesystem::path& to, const std::string& shown_as = {});

}  // namespace runner::workbook
