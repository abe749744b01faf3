// The workbook as the file system holds it: the file a path names through its links, what the caller may do
// to it, the lock that serialises its rewrites between runners, and what a rewritten file keeps.
#include "runner/workbook/workbook_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "runner/workbook/child_process.hpp"
#include "runner/workbook/errors.hpp"

namespace fs = std::filesystem;

namespace runner::workbook {
namespace {

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Asked with the effective ids, as the open and the rename will be.
bool may(const fs::path& p, int how) { return ::faccessat(AT_FDCWD, p.c_str(), how, AT_EACCESS) == 0; }

// Whether the caller could rename a new file over st in folder: write and search rights there, and in a sticky
// folder (as /tmp is) owning the file or the folder, unless it is root.
void refuse_unwritable(const fs::path& real, const struct stat& st, const std::string& shown) {
    if (!may(real, W_OK)) throw os_error(errno, shown);
    fs::path folder = real.parent_path();
    if (!may(folder, W_OK | X_OK)) throw os_error(errno, folder.string());
    struct stat fst;
    if (::stat(folder.c_str(), &fst) != 0) throw os_error(errno, folder.string());
    uid_t me = ::geteuid();
    if ((fst.st_mode & S_ISVTX) && me != 0 && st.st_uid != me && fst.st_uid != me) throw os_error(EPERM, shown);
    // The rewrite renames a new file over this name alone: every other name would keep the old content.
    if (st.st_nlink > 1)
        throw refused_file("Refusing to rewrite " + shown + ": it has " + std::to_string(st.st_nlink) +
                           " hard links, and a rewrite would reach this name only, the others keeping the old "
                           "content");
}

// The files this process's unfinished rewrites hold. A signal handler's operation on one of them would wait for
// its own runner's lock.
std::mutex held_mutex;
std::set<std::pair<dev_t, ino_t>> held;

}  // namespace

struct LockedWorkbook::Claim {
    std::pair<dev_t, ino_t> key;
    Claim(const struct stat& st, const std::string& shown) : key(st.st_dev, st.st_ino) {
        std::lock_guard<std::mutex> guard(held_mutex);
        if (!held.insert(key).second)
            throw refused_file("Refusing to rewrite " + shown +
                               ": it is being rewritten by an operation of this runner already");
    }
    ~Claim() {
        std::lock_guard<std::mutex> guard(held_mutex);
        held.erase(key);
    }
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
};

namespace {

// Takes the file's exclusive lock, waiting in short cancellable pauses for the runner that holds it. A file
// system without such locks rewrites as it did before they were taken.
void take_lock(int fd, const std::string& shown) {
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int e = errno;
        if (e == EINTR) continue;
        if (e == ENOLCK || e == EOPNOTSUPP || e == ENOSYS) return;
        if (e != EWOULDBLOCK) throw os_error(e, shown);
        pause_cancellable(20);
    }
}

bool member_of(gid_t gid) {
    if (gid == ::getegid()) return true;
    int n = ::getgroups(0, nullptr);
    if (n <= 0) return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(n));
    n = ::getgroups(n, groups.data());
    return n > 0 && std::find(groups.begin(), groups.begin() + n, gid) != groups.begin() + n;
}

}  // namespace

InputFile check_input(const std::string& path, std::string_view kind) {
    if (!path_exists(path)) throw missing_file(std::string(kind) + " not found: " + path);
    // "" stands for ".", as it does for the existence check.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.empty() ? "." : path.c_str(), nullptr),
                                                         &std::free);
    if (!resolved) {
        int e = errno;
        // Gone, or a link retargeted, since the look above.
        if (e == ENOENT || e == ENOTDIR || e == ELOOP) throw missing_file(std::string(kind) + " not found: " + path);
        throw os_error(e, path);
    }
    InputFile f;
    f.real = resolved.get();
    if (::stat(f.real.c_str(), &f.st) != 0) throw os_error(errno, path);
    if (S_ISDIR(f.st.st_mode)) throw os_error(EISDIR, path);
    if (!S_ISREG(f.st.st_mode)) throw refused_file(std::string(kind) + " is not a regular file: " + path);
    if (!may(f.real, R_OK)) throw os_error(errno, path);
    return f;
}

bool names_file(const std::string& path, const InputFile& input) {
    struct stat st;
    return !path.empty() && path.find('\0') == std::string::npos && ::stat(path.c_str(), &st) == 0 &&
           same_file(st, input.st);
}

void refuse_output_over_input(const InputFile& input, const std::string& input_path, const std::string& output_path) {
    if (names_file(output_path, input))
        throw std::invalid_argument("Refusing to write " + output_path + " over its input " + input_path +
                                    ": both name the same file");
}

LockedWorkbook::LockedWorkbook(const std::string& path, std::string_view kind) : shown_(path) {
    for (;;) {
        InputFile f = check_input(path, kind);
        refuse_unwritable(f.real, f.st, path);
        // Never blocks, even on a file swapped for a named pipe since the look.
        UniqueFd fd(::open(f.real.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (fd.get() < 0) throw os_error(errno, path);
        struct stat st;
        if (::fstat(fd.get(), &st) != 0) throw os_error(errno, path);
        if (!same_file(st, f.st)) continue;  // replaced between the look and the open
        auto claim = std::make_unique<Claim>(st, path);
        take_lock(fd.get(), path);
        // The runner that held the lock renamed its new file into place: the file locked here is no longer the
        // workbook, and the new one is locked in its turn.
        struct stat now;
        if (::stat(f.real.c_str(), &now) != 0 || !same_file(now, st)) continue;
        if (::fstat(fd.get(), &st) != 0) throw os_error(errno, path);
        // What another program made of it meanwhile (a chmod, a second link) is refused as it would have been.
        refuse_unwritable(f.real, st, path);
        real_ = std::move(f.real);
        st_ = st;
        fd_.reset(fd.release());
        claim_ = std::move(claim);
        return;
    }
}

LockedWorkbook::~LockedWorkbook() = default;

void keep_protection(int fd, const struct stat& old, const fs::path& old_path, const std::string& shown) {
    // A file system that refuses (one without owners, a root squashed by its server) leaves the new file the
    // writer's, as any new file is.
    int kept = 0;
    if (::geteuid() == 0)
        kept = ::fchown(fd, old.st_uid, old.st_gid);
    else if (member_of(old.st_gid))
        kept = ::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    static_cast<void>(kept);
    // After the owner: a change of owner clears the set-id bits.
    if (::fchmod(fd, old.st_mode & 07777) != 0) throw os_error(errno, shown);
    // The users and groups an access control list names beyond the owner, the group and the others; after the
    // bits, which would otherwise narrow its mask. Only a file with such a list has the attribute.
    const char* acl = "system.posix_acl_access";
    ssize_t n = ::getxattr(old_path.c_str(), acl, nullptr, 0);
    if (n > 0) {
        std::string entries(static_cast<std::size_t>(n), '\0');
        n = ::getxattr(old_path.c_str(), acl, entries.data(), entries.size());
        if (n > 0 && ::fsetxattr(fd, acl, entries.data(), static_cast<std::size_t>(n), 0) != 0 && errno != ENOTSUP &&
            errno != EPERM)
            throw os_error(errno, shown);
    }
}

}  // namespace runner::workbook
