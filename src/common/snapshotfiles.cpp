#include "common/snapshotfiles.h"
#include "common/diskname.h"
#include "common/fdio.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <time.h>
#include <unistd.h>

namespace common {
namespace {

std::string spareName(std::uint64_t id) { return std::to_string(id); }

// Empties and removes a spare folder, given open; best effort.
void removeFolder(int parentFd, const char* name, int dirFd) {
    if (DIR* d = ::fdopendir(::dup(dirFd))) {
        while (const dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') ::unlinkat(dirFd, e->d_name, 0);
        ::closedir(d);
    }
    ::unlinkat(parentFd, name, AT_REMOVEDIR);
}

// Folders whose process is gone hold no lock any more.
void removeAbandonedFolders(int rootFd) {
    DIR* d = ::fdopendir(::dup(rootFd));
    if (!d) return;
    while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        Fd sub(::openat(rootFd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (sub.get() < 0 || ::flock(sub.get(), LOCK_EX | LOCK_NB) != 0) continue;
        removeFolder(rootFd, e->d_name, sub.get());
    }
    ::closedir(d);
}

// True when no one else has the file open: a write lease is granted only
// then. It is given back at once; a lease break would otherwise signal us,
// so the signal is one that does nothing by default.
bool aloneWith(int fd) {
    if (::fcntl(fd, F_SETSIG, SIGURG) != 0) return false;
    if (::fcntl(fd, F_SETLEASE, F_WRLCK) != 0) return false;
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
    return true;
}

} // namespace

SnapshotFiles::~SnapshotFiles() {
    if (spareDir_ >= 0) {
        const Fd root(::open(common::diskPath(spareRoot_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (root.get() >= 0) removeFolder(root.get(), spareFolder_.filename().c_str(), spareDir_);
        ::close(spareDir_);
    }
}

void SnapshotFiles::keepSparesUnder(const std::filesystem::path& root) {
    std::lock_guard lock(mutex_);
    if (spareDir_ >= 0 || root.empty()) return;
    spareRoot_ = root;
    sparesOff_ = false;
}

bool SnapshotFiles::openSpareFolder() {
    if (sparesOff_) return false;
    if (spareDir_ >= 0) return true;
    sparesOff_ = true; // until it is open
    const std::string root = common::diskPath(spareRoot_);
    if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) return false;
    const Fd rootFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (rootFd.get() < 0) return false;
    removeAbandonedFolders(rootFd.get());
    for (int attempt = 0; attempt < 10; ++attempt) {
        std::string name = root + "/XXXXXX";
        if (!::mkdtemp(name.data())) return false;
        Fd dir(::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (dir.get() < 0) continue;
        ::flock(dir.get(), LOCK_EX);
        // Another process clearing abandoned folders may have taken this one
        // between its making and the lock.
        struct stat st {};
        if (::fstat(dir.get(), &st) != 0 || st.st_nlink == 0) continue;
        spareFolder_ = name;
        spareDir_ = dir.release();
        sparesOff_ = false;
        return true;
    }
    return false;
}

void SnapshotFiles::dropSpare(std::uint64_t id) {
    if (id && spareDir_ >= 0) ::unlinkat(spareDir_, spareName(id).c_str(), 0);
}

std::optional<std::uint64_t> SnapshotFiles::takeSpare(const std::string& key) {
    std::lock_guard lock(mutex_);
    if (!openSpareFolder()) return std::nullopt;
    const auto it = seen_.find(key);
    if (it == seen_.end()) return 0;
    // Taken out while in use: a second writer of the same name makes its own.
    return std::exchange(it->second.spare, 0);
}

std::optional<IoResult> SnapshotFiles::replaceViaSpare(const std::string& key, const std::filesystem::path& path,
                                                       std::string_view bytes, FileStamp& written,
                                                       std::uint64_t& spare) {
    spare = 0;
    const auto taken = takeSpare(key);
    if (!taken) return std::nullopt;
    std::uint64_t id = *taken;
    struct stat target {};
    // Only a plain file is exchanged; anything else, or nothing, goes the
    // usual way, which makes the name anew.
    if (::stat(common::diskPath(path).c_str(), &target) != 0 || !S_ISREG(target.st_mode)) {
        dropSpare(id);
        return std::nullopt;
    }
    Fd fd(-1);
    struct stat made {};
    if (id) {
        fd.reset(::openat(spareDir_, spareName(id).c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
        const bool reusable = fd.get() >= 0 && ::fstat(fd.get(), &made) == 0 && S_ISREG(made.st_mode) &&
                              made.st_nlink == 1 && aloneWith(fd.get());
        if (!reusable) {
            fd.reset();
            dropSpare(id);
            id = 0;
        }
    }
    if (!id) {
        std::lock_guard lock(mutex_);
        id = nextSpare_++;
        made = {};
    }
    const std::string name = spareName(id);
    if (fd.get() < 0) fd.reset(::openat(spareDir_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.get() < 0) return std::nullopt;
    auto fail = [&](std::string_view operation, int err) {
        ::unlinkat(spareDir_, name.c_str(), 0);
        return IoResult{ioErrorText(operation, path, err)};
    };
    if (const int err = writeAllAt(fd.get(), bytes, 0)) return fail("Error writing", err);
    if (made.st_size > off_t(bytes.size()) && ::ftruncate(fd.get(), off_t(bytes.size())) != 0)
        return fail("Error writing", errno);
    // The name keeps its permission bits, as with the usual replace.
    if (::fstat(fd.get(), &made) != 0) return fail("Error writing", errno);
    if ((made.st_mode & 07777) != (target.st_mode & 07777) && ::fchmod(fd.get(), target.st_mode & 07777) != 0)
        return fail("Error setting the mode of", errno);
    if (::close(fd.release()) != 0 && errno != EINTR) return fail("Error closing", errno);
    if (::renameat2(spareDir_, name.c_str(), AT_FDCWD, common::diskPath(path).c_str(), RENAME_EXCHANGE) != 0) {
        const int err = errno;
        ::unlinkat(spareDir_, name.c_str(), 0);
        // Another disk, or no exchange there: spares cannot serve these files.
        if (err == EXDEV || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP) {
            std::lock_guard lock(mutex_);
            sparesOff_ = true;
        }
        return std::nullopt;
    }
    // Neither the exchange nor a mode change moves the modification time.
    written = FileStamp{std::uint64_t(made.st_dev), std::uint64_t(made.st_ino), std::int64_t(made.st_size),
                        std::int64_t(made.st_mtim.tv_sec) * 1000000000 + made.st_mtim.tv_nsec};
    spare = id;
    return IoResult{};
}

bool SnapshotFiles::unchanged(const std::string& key, std::string_view bytes) {
    std::lock_guard lock(mutex_);
    const auto it = seen_.find(key);
    if (it == seen_.end() || it->second.bytes != bytes) return false;
    const auto now = stampOf(key);
    if (!now || *now != it->second.stamp) return false;
    // Readers and watchdogs take a file's time as the time of the last
    // status, so the time moves on as if the file had been written.
    struct timespec times[2] = {{0, UTIME_OMIT}, {}};
    if (::clock_gettime(CLOCK_REALTIME, &times[1]) != 0) return false;
    if (::utimensat(AT_FDCWD, common::diskPath(key).c_str(), times, 0) != 0) return false;
    it->second.stamp.mtimeNs = std::int64_t(times[1].tv_sec) * 1000000000 + times[1].tv_nsec;
    return true;
}

void SnapshotFiles::forgetLocked(std::unordered_map<std::string, Seen>::iterator it) {
    dropSpare(it->second.spare);
    seen_.erase(it);
}

void SnapshotFiles::remember(const std::string& key, std::string_view bytes, const FileStamp& stamp,
                             std::uint64_t spare) {
    std::lock_guard lock(mutex_);
    if (seen_.size() >= kMaxFiles && !seen_.contains(key)) {
        for (const auto& [name, seen] : seen_) dropSpare(seen.spare);
        seen_.clear();
    }
    auto& seen = seen_[key];
    seen.bytes.assign(bytes);
    seen.stamp = stamp;
    // A second writer of the same name may have put one back meanwhile.
    if (seen.spare && spare) dropSpare(std::exchange(spare, 0));
    if (spare) seen.spare = spare;
}

void SnapshotFiles::settle(const std::string& key, std::string_view bytes, const FileStamp& stamp, std::uint64_t spare,
                           Outcome& out) {
    if (out.result) {
        out.written = true;
        remember(key, bytes, stamp, spare);
        return;
    }
    // A write that failed half way may have left anything there.
    std::lock_guard lock(mutex_);
    dropSpare(spare);
    if (const auto it = seen_.find(key); it != seen_.end()) forgetLocked(it);
}

SnapshotFiles::Outcome SnapshotFiles::replace(const std::filesystem::path& path, std::string_view bytes) {
    const std::string& key = path.native();
    if (unchanged(key, bytes)) return {};
    FileStamp stamp;
    std::uint64_t spare = 0;
    Outcome out;
    if (auto viaSpare = replaceViaSpare(key, path, bytes, stamp, spare))
        out.result = std::move(*viaSpare);
    else
        out.result = replaceFileAtomically(path, bytes, Durability::Snapshot, stamp);
    settle(key, bytes, stamp, spare, out);
    return out;
}

SnapshotFiles::Outcome SnapshotFiles::rewrite(const std::filesystem::path& path, std::string_view bytes) {
    const std::string& key = path.native();
    if (unchanged(key, bytes)) return {};
    FileStamp stamp;
    Outcome out{rewriteInPlace(path, bytes, stamp), false};
    settle(key, bytes, stamp, 0, out);
    return out;
}

std::size_t SnapshotFiles::remembered() const {
    std::lock_guard lock(mutex_);
    return seen_.size();
}

std::filesystem::path SnapshotFiles::spareFolder() const {
    std::lock_guard lock(mutex_);
    return spareFolder_;
}

} // namespace common
