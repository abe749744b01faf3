// Temporary directories and files, their background removal, and the owner of an open descriptor.
#include "runner/workbook/temp_files.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <system_error>

#include "runner/workbook/errors.hpp"

namespace fs = std::filesystem;

namespace runner::workbook {
namespace {

bool writable_dir(const std::string& dir) {
    std::error_code ec;
    return !dir.empty() && fs::is_directory(dir, ec) && ::access(dir.c_str(), W_OK | X_OK) == 0;
}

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

}  // namespace

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

int UniqueFd::release() {
    int f = fd_;
    fd_ = -1;
    return f;
}

fs::path system_temp_dir() {
    for (const char* name : {"TMPDIR", "TEMP", "TMP"}) {
        const char* v = std::getenv(name);
        if (v && writable_dir(v)) return fs::absolute(v);
    }
    for (const char* dir : {"/tmp", "/var/tmp", "/usr/tmp"})
        if (writable_dir(dir)) return dir;
    return fs::current_path();
}

TempDir::TempDir(const std::string& prefix) : TempDir(system_temp_dir(), prefix) {}

TempDir::TempDir(const fs::path& parent, const std::string& prefix) {
    std::string tmpl = (parent / (prefix + "XXXXXX")).string();
    if (!::mkdtemp(tmpl.data())) throw os_error(errno, tmpl);
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

BackgroundRemoval::~BackgroundRemoval() {
    for (auto& t : threads_) t.join();
}

void BackgroundRemoval::remove(std::unique_ptr<TempDir> dir) {
    try {
        threads_.emplace_back([d = std::move(dir)]() mutable { d.reset(); });
    } catch (const std::system_error&) {
        // No thread: the directory went with the failed task's owner, at once.
    }
}

std::FILE* unnamed_temp_file() {
    fs::path dir = system_temp_dir();
    std::string tmpl = (dir / "vexa_sheet_XXXXXX").string();
    // Made without a name, a file cannot outlive a runner killed at any moment; where the file system cannot
    // (or the attempt fails), a named one is unlinked at once and reports its own errors.
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        fd = ::mkstemp(tmpl.data());
        if (fd < 0) throw os_error(errno, tmpl);
        ::unlink(tmpl.c_str());
    }
    std::FILE* f = ::fdopen(fd, "w+b");
    if (!f) {
        int e = errno;
        ::close(fd);
        throw os_error(e, tmpl);
    }
    return f;
}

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
            fd_.reset(fd);
            return;
        }
        if (errno != EEXIST) throw os_error(errno, dir.string());
    }
    throw os_error(EEXIST, dir.string());
}

SiblingFile::~SiblingFile() {
    fd_.reset();
    if (!path_.empty()) ::unlink(path_.c_str());
}

void SiblingFile::close() {
    int f = fd_.release();
    if (f >= 0 && ::close(f) != 0) throw os_error(errno, shown_);
}

void SiblingFile::commit(const fs::path& target) {
    if (fd_.get() >= 0) {
        // Delayed allocation reports a full disk at fsync or close, not at write.
        if (::fsync(fd_.get()) != 0) throw os_error(errno, shown_);
        close();
    } else {
        // Closed already, or replaced by another writer under the same name: its data is synced here.
        UniqueFd f(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
        if (f.get() < 0 || ::fsync(f.get()) != 0) throw os_error(errno, shown_);
    }
    if (::rename(path_.c_str(), target.c_str()) != 0) throw os_error(errno, target.string());
    path_.clear();
    // The directory entry too, so that the new name survives a crash.
    UniqueFd d(::open(dir_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d.get() >= 0) ::fsync(d.get());
}

}  // namespace runner::workbook
