// Whole-file copies through read(2)/write(2), and exclusive siblings renamed into place.
#include "runner/workbook/file_copy.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>

#include "runner/workbook/errors.hpp"

namespace fs = std::filesystem;

namespace runner::workbook {
namespace {

[[noreturn]] void throw_errno(const std::string& file) { throw os_error(errno, file); }

fs::path dir_of(const fs::path& p) { return p.parent_path().empty() ? fs::path(".") : p.parent_path(); }

// Six characters drawn from 62, as mkstemp draws them.
std::string random_tag() {
    static const char chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char raw[6];
    if (::getrandom(raw, sizeof raw, 0) != static_cast<ssize_t>(sizeof raw)) {
        // No entropy source: time and address still make a name that O_EXCL checks.
        auto seed = static_cast<unsigned long long>(std::time(nullptr)) ^ reinterpret_cast<std::uintptr_t>(raw);
        for (auto& c : raw) c = static_cast<unsigned char>(seed >>= 5);
    }
    std::string tag;
    for (unsigned char c : raw) tag += chars[c % 62];
    return tag;
}

// Owns an open descriptor.
struct Fd {
    int fd;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

}  // namespace

SiblingFile::SiblingFile(const fs::path& dir, const std::string& name, std::string_view suffix, mode_t mode,
                         std::string shown)
    : shown_(std::move(shown)) {
    // A name at the file system's limit leaves no room for the tag: its head stands in for it.
    std::string head = name.substr(0, std::min<std::size_t>(name.size(), NAME_MAX - 7 - suffix.size()));
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path = (dir / (head + "." + random_tag() + std::string(suffix))).string();
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            path_ = std::move(path);
            fd_ = fd;
            return;
        }
        if (errno != EEXIST) throw_errno(dir.string());
    }
    throw os_error(EEXIST, dir.string());
}

SiblingFile::~SiblingFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
}

void SiblingFile::close() {
    int f = fd_;
    fd_ = -1;
    if (f >= 0 && ::close(f) != 0) throw_errno(shown_);
}

void SiblingFile::commit(const fs::path& target) {
    if (fd_ >= 0) {
        // Delayed allocation reports a full disk at fsync or close, not at write.
        if (::fsync(fd_) != 0) throw_errno(shown_);
        close();
    } else {
        // Closed already, or replaced by another writer under the same name: its data is synced here.
        Fd f(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
        if (f.fd < 0 || ::fsync(f.fd) != 0) throw_errno(shown_);
    }
    if (::rename(path_.c_str(), target.c_str()) != 0) throw_errno(target.string());
    path_.clear();
    // The directory entry too, so that the new name survives a crash.
    Fd d(::open(dir_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d.fd >= 0) ::fsync(d.fd);
}

void copy_data(int in_fd, const std::string& in_name, int out_fd, const std::string& out_name) {
    std::string buf(1 << 20, '\0');
    for (;;) {
        ssize_t n = ::read(in_fd, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw_errno(in_name);
        }
        if (n == 0) return;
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
    Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (in.fd < 0 || ::fstat(in.fd, &st) != 0) throw_errno(from.string());
    mode_t mode = (st.st_mode & 07777) | S_IRUSR | S_IWUSR;
    Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.fd < 0) throw_errno(to.string());
    try {
        copy_data(in.fd, from.string(), out.fd, to.string());
        if (::fchmod(out.fd, mode) != 0) throw_errno(to.string());
        int f = out.fd;
        out.fd = -1;
        if (::close(f) != 0) throw_errno(to.string());
    } catch (...) {
        ::unlink(to.c_str());
        throw;
    }
}

void place_file(const fs::path& from, const fs::path& to) {
    Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (in.fd < 0 || ::fstat(in.fd, &st) != 0) throw_errno(from.string());
    // A copy even where a rename would do: the result is the same on one file system or two.
    SiblingFile tmp(dir_of(to), to.filename().string(), ".tmp", 0666, to.string());
    copy_data(in.fd, from.string(), tmp.fd(), to.string());
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::futimens(tmp.fd(), times) != 0) throw_errno(to.string());
    tmp.commit(to);
    ::unlink(from.c_str());
}

}  // namespace runner::workbook
