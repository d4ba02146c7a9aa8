#include "domora/queue/staging.h"

#include "common/diskname.h"
#include "common/shownpath.h"
#include "common/fdio.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <set>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace domora::staging {
namespace {

// A group is open (its names may be half given) while this marker is in it.
constexpr const char* kOpen = "open";

// This process's run name: "r" and 16 hex digits drawn at random. It only
// keeps the names of runs apart (a name in use is passed over, O_EXCL);
// whose a file is, its lock tells.
constexpr std::size_t kRunHex = 16;

const std::string& runName() {
    static const std::string name = [] {
        unsigned char bytes[kRunHex / 2] = {};
        [[maybe_unused]] const ssize_t got = ::getrandom(bytes, sizeof bytes, GRND_NONBLOCK);
        std::string id = "r";
        char hex[3];
        for (const unsigned char b : bytes) {
            std::snprintf(hex, sizeof hex, "%02x", b);
            id += hex;
        }
        return id;
    }();
    return name;
}

std::atomic<unsigned> counter{0};

bool isRunName(std::string_view s) {
    if (s.size() != 1 + kRunHex || s.front() != 'r') return false;
    for (const char c : s.substr(1))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// The owner part of a working name "<start>~<owner>-<n>": a run's name or,
// in names earlier versions made, a pid. Empty when `name` is no such name.
std::string_view ownerOf(std::string_view name, std::string_view start) {
    if (!name.starts_with(start)) return {};
    name.remove_prefix(start.size());
    if (name.empty() || name.front() != '~') return {};
    name.remove_prefix(1);
    const auto dash = name.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash + 1 == name.size() || name.size() - dash - 1 > 10)
        return {};
    for (const char c : name.substr(dash + 1))
        if (c < '0' || c > '9') return {};
    const std::string_view owner = name.substr(0, dash);
    if (isRunName(owner)) return owner;
    if (owner.size() > 9) return {};
    for (const char c : owner)
        if (c < '0' || c > '9') return {};
    return owner;
}

// Takes the lock of `fd` without waiting; false when another holds it or
// the file system refuses (then nothing tells whether its writer ended).
bool lockNow(int fd) {
    int rc;
    do rc = ::flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    return rc == 0;
}

// Whether `fd` is what `name` in `dirFd` names now.
bool stillNamed(int dirFd, const std::string& name, int fd) {
    struct stat held {}, named {};
    return ::fstat(fd, &held) == 0 && ::fstatat(dirFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// Whether the working file or group folder `name` is one a run left
// behind; its lock is then held in `lock` until the caller has removed it.
bool takeLeft(int dirFd, const std::string& name, std::string_view owner, common::Fd& lock) {
    if (owner.empty()) return false;
    if (!isRunName(owner)) {
        // An earlier version's name: its process, by pid. Its own pid is an
        // earlier run's; a process that cannot be asked (another user's,
        // EPERM) may be the writer, and keeps it.
        const pid_t pid = pid_t(std::stol(std::string(owner)));
        if (pid <= 0) return false;
        return pid == ::getpid() || (::kill(pid, 0) != 0 && errno == ESRCH);
    }
    // A file that cannot be opened or locked here tells nothing: kept.
    lock.reset(::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    return lock.get() >= 0 && lockNow(lock.get()) && stillNamed(dirFd, name, lock.get());
}

std::vector<std::string> entries(int dirFd) {
    std::vector<std::string> names;
    const int fd = ::dup(dirFd);
    if (fd < 0) return names;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return names;
    }
    ::rewinddir(dir);
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view n = e->d_name;
        if (n != "." && n != "..") names.emplace_back(n);
    }
    ::closedir(dir);
    return names;
}

// Empties and removes the group folder `name`; when it is still open, first
// takes back the names its files were given in `dirFd`.
void closeGroup(int dirFd, const std::string& name) {
    common::Fd group(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (group.get() < 0) return;
    const std::vector<std::string> files = entries(group.get());
    struct stat st {};
    if (::fstatat(group.get(), kOpen, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        std::set<std::pair<dev_t, ino_t>> named;
        for (const std::string& f : files)
            if (f != kOpen && ::fstatat(group.get(), f.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
                st.st_nlink > 1)
                named.emplace(st.st_dev, st.st_ino);
        if (!named.empty()) {
            for (const std::string& other : entries(dirFd))
                if (::fstatat(dirFd, other.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
                    named.count({st.st_dev, st.st_ino}))
                    ::unlinkat(dirFd, other.c_str(), 0);
            ::fsync(dirFd);
        }
    }
    for (const std::string& f : files)
        if (f != kOpen) ::unlinkat(group.get(), f.c_str(), 0);
    // The marker goes last: until then a stop here is taken up again.
    ::unlinkat(group.get(), kOpen, 0);
    ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR);
}

} // namespace

int writeWorking(int dirFd, const char* start, std::string_view bytes, Working& work) {
    int fd = -1, err = EEXIST;
    std::string name;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        // The same name first: one removed a moment ago is found again at
        // once, where a new one each time has the folder grow.
        name = std::string(start) + "~" + runName() + "-" + (attempt == 0 ? std::string("0") : std::to_string(++counter));
        fd = ::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            err = errno;
            if (err != EEXIST && err != EINTR) break;
            continue;
        }
        // A start that looked at the file before the lock was on took it
        // for one left behind: it holds it now, or removed it. Another name.
        if (!lockNow(fd) || !stillNamed(dirFd, name, fd)) {
            ::close(fd);
            fd = -1;
            err = EWOULDBLOCK;
        }
    }
    if (fd < 0) return err;
    // The lock stays with a second descriptor; the first one's close still
    // tells of a write the file system lost.
    common::Fd lock(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    int e = lock.get() < 0 ? errno : common::writeAll(fd, bytes);
    if (e == 0 && ::fsync(fd) != 0) e = errno;
    if (::close(fd) != 0 && e == 0 && errno != EINTR) e = errno;
    if (e != 0) {
        ::unlinkat(dirFd, name.c_str(), 0);
        return e;
    }
    work.lock_.reset(lock.release());
    work.name_ = std::move(name);
    return 0;
}

PlacingLock::PlacingLock(const std::filesystem::path& emails, bool exclusive, bool wait) {
    fd_ = ::open(emails.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) {
        held_ = true;
        return;
    }
    int rc;
    do rc = ::flock(fd_, (exclusive ? LOCK_EX : LOCK_SH) | (wait ? 0 : LOCK_NB));
    while (rc != 0 && errno == EINTR);
    // A file system without locks has no group being named by another lock.
    held_ = rc == 0 || (errno != EWOULDBLOCK);
}

PlacingLock::~PlacingLock() {
    if (fd_ >= 0) ::close(fd_);
}

std::string placeWhole(const std::filesystem::path& emails, const std::vector<std::string>& texts,
                       const common::NameRule& names, std::vector<std::filesystem::path>& placed,
                       const std::function<void(std::size_t)>& named, const std::function<void()>& whole) {
    placed.clear();
    common::Fd dir(::open(emails.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return common::ioErrorText("open", emails, errno);
    // The group's files wait in a folder of their own until each has its
    // name, locked while this run uses it.
    std::string groupName;
    common::Fd group(-1);
    for (int n = 0;; ++n) {
        groupName = std::string(kUpload) + "~" + runName() + "-" + std::to_string(++counter);
        if (::mkdirat(dir.get(), groupName.c_str(), 0700) != 0) {
            if (errno != EEXIST || n >= 1000)
                return common::ioErrorText("create", common::listedPath(emails, groupName), errno);
            continue;
        }
        group.reset(::openat(dir.get(), groupName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (group.get() < 0) {
            const int e = errno;
            ::unlinkat(dir.get(), groupName.c_str(), AT_REMOVEDIR);
            return common::ioErrorText("open", common::listedPath(emails, groupName), e);
        }
        // Taken by a start before the lock was on: another name.
        if (lockNow(group.get()) && stillNamed(dir.get(), groupName, group.get())) break;
        if (n >= 1000) return common::ioErrorText("lock", common::listedPath(emails, groupName), EWOULDBLOCK);
    }
    const std::filesystem::path shownGroup = common::listedPath(emails, groupName);
    auto drop = [&](const std::string& why) {
        // Nothing placed stays: the queue could not take any of it yet.
        for (const auto& p : placed) ::unlinkat(dir.get(), p.filename().c_str(), 0);
        placed.clear();
        closeGroup(dir.get(), groupName);
        return why;
    };
    if (const int fd = ::openat(group.get(), kOpen, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); fd >= 0)
        ::close(fd);
    else
        return drop(common::ioErrorText("create", shownGroup, errno));
    std::vector<std::string> staged;
    for (const std::string& text : texts) {
        Working work;
        if (const int e = writeWorking(group.get(), "r.", text, work); e != 0)
            return drop(common::ioErrorText("write", shownGroup, e));
        staged.push_back(work.name());
    }
    ::fsync(group.get());
    {
        PlacingLock placing(emails, true, true);
        for (std::size_t i = 0; i < staged.size(); ++i) {
            int err = 0;
            std::string given;
            for (int n = 0;; ++n) {
                const std::optional<std::string> name = names(n);
                if (!name) {
                    err = EEXIST;
                    break;
                }
                int rc;
                do rc = ::linkat(group.get(), staged[i].c_str(), dir.get(), name->c_str(), 0);
                while (rc != 0 && errno == EINTR);
                if (rc == 0) {
                    given = *name;
                    break;
                }
                if (errno != EEXIST) {
                    err = errno;
                    given = *name;
                    break;
                }
            }
            if (err != 0)
                return drop(err == EEXIST && given.empty()
                                ? "No free name in " + common::shownPath(emails)
                                : common::ioErrorText("link", common::listedPath(emails, given), err));
            placed.push_back(common::listedPath(emails, given));
            if (named) named(i);
        }
        ::fsync(dir.get());
        // Whole: from here a start keeps every name.
        if (::unlinkat(group.get(), kOpen, 0) != 0) return drop(common::ioErrorText("remove", shownGroup, errno));
        ::fsync(group.get());
    }
    // Answered before the clearing away: a stop in it leaves the upload
    // queued and answered, and the next start clears the folder.
    if (whole) whole();
    closeGroup(dir.get(), groupName);
    return {};
}

void tidy(const std::filesystem::path& emails) {
    common::Fd dir(::open(emails.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return;
    struct stat st {};
    for (const std::string& name : entries(dir.get())) {
        if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            common::Fd lock(-1);
            if (takeLeft(dir.get(), name, ownerOf(name, kUpload), lock)) closeGroup(dir.get(), name);
        } else if (S_ISREG(st.st_mode)) {
            std::string_view owner = ownerOf(name, kDirect);
            if (owner.empty()) owner = ownerOf(name, kDue);
            if (owner.empty()) owner = ownerOf(name, kUpload);
            common::Fd lock(-1);
            if (takeLeft(dir.get(), name, owner, lock)) ::unlinkat(dir.get(), name.c_str(), 0);
        }
    }
}

} // namespace domora::staging
