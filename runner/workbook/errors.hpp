// The workbook layer's error kinds, each reaching the script as one host error, and the input checks.
#pragma once
#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>

#include <sys/stat.h>

namespace runner::workbook {

// Reaches the script as FileNotFoundError; std::invalid_argument becomes ValueError
// and any other std::runtime_error becomes RuntimeError (see bindings.cpp).
struct missing_file : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// An operating-system error on one file; reaches the script as the host's OSError subclass for
// the errno (PermissionError, IsADirectoryError, ...) with the file name attached.
struct os_error : std::system_error {
    std::string filename;
    os_error(int err, std::string file)
        : std::system_error(err, std::generic_category(), file), filename(std::move(file)) {}
};

// A file the operation will not touch as the file system holds it (a named pipe, a workbook with other
// hard links); reaches the script as a plain OSError carrying the message, which names the file and why.
struct refused_file : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Bytes that are not valid UTF-8; the binding decodes them again with the host's strict codec,
// so the script sees the host's own UnicodeDecodeError.
struct utf8_error : std::runtime_error {
    std::string bytes;
    explicit utf8_error(std::string raw)
        : std::runtime_error("'utf-8' codec can't decode bytes"), bytes(std::move(raw)) {}
};

// Whether something exists at path, decided as the host's pathlib does: "" stands for ".",
// symbolic links are followed, a missing entry, a non-directory in the path, a link loop or an
// embedded NUL mean no; any other failure (a name too long, no search right) is an os_error.
inline bool path_exists(const std::string& path) {
    if (path.find('\0') != std::string::npos) return false;
    struct stat st {};
    if (::stat(path.empty() ? "." : path.c_str(), &st) == 0) return true;
    int e = errno;
    if (e == ENOENT || e == ENOTDIR || e == EBADF || e == ELOOP) return false;
    throw os_error(e, path);
}

// missing_file "Input file not found: <path>" when nothing exists at path.
inline void require_input(const std::string& path) {
    if (!path_exists(path)) throw missing_file("Input file not found: " + path);
}

}  // namespace runner::workbook
