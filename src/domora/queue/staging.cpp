#include "domora/queue/staging.h"

#include "common/diskname.h"
#include "common/shownpath.h"
#include "common/fdio.h"

#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace domora::staging {
namespace {

// A group is open (its names may be half given) while this marker is in it.
constexpr const char* kOpen = "open";

// The pid in "<start>~<pid>-<n>", 0 when `name` is no such name.
pid_t pidOf(std::string_view name, std::string_view start) {
    if (!name.starts_with(start)) return 0;
    name.remove_prefix(start.size());
    if (name.empty() || name.front() != '~') return 0;
    name.remove_prefix(1);
    const auto dash = name.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash + 1 == name.size() || dash > 9) return 0;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (i != dash && (name[i] < '0' || name[i] > '9')) return 0;
    return pid_t(std::stol(std::string(name.substr(0, dash))));
}

bool gone(pid_t pid) { return pid > 0 && pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH; }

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

int writeWorking(int dirFd, const char* start, std::string_view bytes, std::string& name) {
    std::string suffix;
    const int fd = common::createWorkingFileAt(dirFd, start, 0644, suffix);
    if (fd < 0) return errno;
    name = std::string(start) + suffix;
    int e = common::writeAll(fd, bytes);
    if (e == 0 && ::fsync(fd) != 0) e = errno;
    if (::close(fd) != 0 && e == 0 && errno != EINTR) e = errno;
    if (e != 0) ::unlinkat(dirFd, name.c_str(), 0);
    return e;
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
                       const std::function<void(std::size_t)>& named) {
    placed.clear();
    common::Fd dir(::open(emails.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return common::ioErrorText("open", emails, errno);
    // The group's files wait in a folder of their own until each has its name.
    const std::string pid = std::to_string(::getpid());
    std::string groupName;
    for (int n = 0;; ++n) {
        groupName = std::string(kUpload) + "~" + pid + "-" + std::to_string(n);
        if (::mkdirat(dir.get(), groupName.c_str(), 0700) == 0) break;
        if (errno != EEXIST || n >= 1000) return common::ioErrorText("create", common::listedPath(emails, groupName), errno);
    }
    const std::filesystem::path shownGroup = common::listedPath(emails, groupName);
    common::Fd group(::openat(dir.get(), groupName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    auto drop = [&](const std::string& why) {
        // Nothing placed stays: the queue could not take any of it yet.
        for (const auto& p : placed) ::unlinkat(dir.get(), p.filename().c_str(), 0);
        placed.clear();
        closeGroup(dir.get(), groupName);
        return why;
    };
    if (group.get() < 0) return drop(common::ioErrorText("open", shownGroup, errno));
    if (const int fd = ::openat(group.get(), kOpen, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); fd >= 0)
        ::close(fd);
    else
        return drop(common::ioErrorText("create", shownGroup, errno));
    std::vector<std::string> staged;
    for (const std::string& text : texts) {
        std::string name;
        if (const int e = writeWorking(group.get(), "r.", text, name); e != 0)
            return drop(common::ioErrorText("write", shownGroup, e));
        staged.push_back(std::move(name));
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
            if (gone(pidOf(name, kUpload))) closeGroup(dir.get(), name);
        } else if (S_ISREG(st.st_mode)) {
            if (gone(pidOf(name, kDirect)) || gone(pidOf(name, kDue)) || gone(pidOf(name, kUpload)))
                ::unlinkat(dir.get(), name.c_str(), 0);
        }
    }
}

} // namespace domora::staging
