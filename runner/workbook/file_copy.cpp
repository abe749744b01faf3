// Whole-file copies through read(2)/write(2), and copies put in place through a sibling and one rename.
#include "runner/workbook/file_copy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "runner/workbook/errors.hpp"
#include "runner/workbook/temp_files.hpp"
#include "runner/workbook/workbook_file.hpp"

namespace fs = std::filesystem;

namespace runner::workbook {
namespace {

// Reads errno at the throw, so it must be called straight after the failing call, before anything
// else can change errno.
[[noreturn]] void throw_errno(const std::string& file) { throw os_error(errno, file); }

// A bare file name has an empty parent, so the sibling goes in "." instead: "book.xlsx" gives ".",
// "out/book.xlsx" gives "out".
fs::path dir_of(const fs::path& p) { return p.parent_path().empty() ? fs::path(".") : p.parent_path(); }

}  // namespace

void copy_data(int in_fd, const std::string& in_name, int out_fd, const std::string& out_name) {
    // One 1 MiB buffer is reused for every read.
    std::string buf(1 << 20, '\0');
    for (;;) {
        ssize_t n = ::read(in_fd, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw_errno(in_name);
        }
        if (n == 0) return;
        // A write may take only part of the chunk, so the loop runs until all n bytes are out:
        // with n = 1000 and a first write of 600, off becomes 600 and the next write is offered
        // 400.
        for (ssize_t off = 0; off < n;) {
            ssize_t w = ::write(out_fd, buf.data() + off, static_cast<std::size_t>(n - off));
            if (w < 0) {
                if (errno == EINTR) continue;
                throw_errno(out_name);
            }
            off += w;
        }
    }
}

void copy_private(const fs::path& from, const fs::path& to) {
    UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (in.get() < 0 || ::fstat(in.get(), &st) != 0) throw_errno(from.string());
    // Owner read and write are added so the caller can rewrite its copy: 0444 becomes 0644, and
    // 0755 stays 0755.
    mode_t mode = (st.st_mode & 07777) | S_IRUSR | S_IWUSR;
    // The file is created 0600 and gets its final mode only after the data is in, so it stays
    // private while it is partial.
    UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0) throw_errno(to.string());
    try {
        copy_data(in.get(), from.string(), out.get(), to.string());
        if (::fchmod(out.get(), mode) != 0) throw_errno(to.string());
        // release() hands the descriptor over so UniqueFd does not close it a second time, and a
        // write error that only shows at close still fails the copy.
        if (::close(out.release()) != 0) throw_errno(to.string());
    } catch (...) {
        ::unlink(to.c_str());
        throw;
    }
}

void place_file(const fs::path& from, const fs::path& to) {
    UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (in.get() < 0 || ::fstat(in.get(), &st) != 0) throw_errno(from.string());
    // A copy even where a rename would do: the result is the same on one file system or two.
    SiblingFile tmp(dir_of(to), to.filename().string(), ".tmp", 0666, to.string());
    copy_data(in.get(), from.string(), tmp.fd(), to.string());
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::futimens(tmp.fd(), times) != 0) throw_errno(to.string());
    // from is unlinked only after the commit has returned, so any earlier failure leaves the
    // source in place.
    tmp.commit(to);
    ::unlink(from.c_str());
}

void copy_over(const fs::path& from, const fs::path& to, const std::string& shown_as) {
    const std::string shown = shown_as.empty() ? to.string() : shown_as;
    fs::path target = to;
    std::error_code ec;
    if (fs::is_symlink(to, ec)) {
        // The link itself is kept and the file it points to is replaced; if resolving fails, to is
        // used as given.
        target = fs::weakly_canonical(to, ec);
        if (ec) target = to;
    }
    struct stat target_st;
    bool exists = ::stat(target.c_str(), &target_st) == 0;
    // An existing target that is not writable is refused with EACCES before any bytes are copied.
    if (exists && ::access(target.c_str(), W_OK) != 0) throw_errno(shown);
    UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat from_st;
    if (in.get() < 0 || ::fstat(in.get(), &from_st) != 0) throw_errno(from.string());
    SiblingFile tmp(dir_of(target), target.filename().string(), ".tmp", 0600, shown);
    copy_data(in.get(), from.string(), tmp.fd(), shown);
    struct timespec times[2] = {from_st.st_atim, from_st.st_mtim};
    if (exists)
        keep_protection(tmp.fd(), target_st, target, shown);
    else if (::fchmod(tmp.fd(), from_st.st_mode & 07777) != 0)
        throw_errno(shown);
    if (::futimens(tmp.fd(), times) != 0) throw_errno(shown);
    tmp.commit(target);
}

}  // namespace runner::workbook
