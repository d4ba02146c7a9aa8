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
#include <sys/inotify.h>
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
// then. The lease stays until the descriptor is closed, a moment later: a
// lease break would signal us, so the signal is one that does nothing by
// default, and an opener waits only until that close.
bool aloneWith(int fd) {
    if (::fcntl(fd, F_SETSIG, SIGURG) != 0) return false;
    return ::fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
}

FileStamp stampFrom(const struct stat& st) {
    return {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), std::int64_t(st.st_size),
            std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

} // namespace

SnapshotFiles::~SnapshotFiles() {
    for (auto& [key, seen] : seen_) dropWatches(seen);
    if (watchFd_ >= 0) ::close(watchFd_);
    for (const auto& [path, folder] : folders_)
        if (folder->fd >= 0) ::close(folder->fd);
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

void SnapshotFiles::nextRound() {
    std::lock_guard lock(mutex_);
    ++round_;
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
        watchFd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        return true;
    }
    return false;
}

void SnapshotFiles::dropSpare(std::uint64_t id) {
    if (id && spareDir_ >= 0) ::unlinkat(spareDir_, spareName(id).c_str(), 0);
}

void SnapshotFiles::dropWatches(Seen& seen) {
    unwatch(seen.spareWatch);
    unwatch(seen.placeWatch);
    seen.placeIno = 0;
    for (int* fd : {&seen.spareFd, &seen.placeFd})
        if (const int held = takeFd(*fd); held >= 0) ::close(held);
}

int SnapshotFiles::takeFd(int& field) {
    if (field >= 0) --held_;
    return std::exchange(field, -1);
}

void SnapshotFiles::storeFd(int& field, int fd) {
    if (field >= 0) ::close(takeFd(field));
    field = fd;
    if (fd >= 0) ++held_;
}

void SnapshotFiles::forgetAll() {
    for (auto& [name, seen] : seen_) {
        dropSpare(seen.spare);
        dropWatches(seen);
    }
    seen_.clear();
}

void SnapshotFiles::forget(const std::string& key) {
    if (const auto it = seen_.find(key); it != seen_.end()) {
        dropSpare(it->second.spare);
        dropWatches(it->second);
        seen_.erase(it);
    }
}

int SnapshotFiles::watch(const std::string& spare) {
    if (watchFd_ < 0 || watches_.size() >= kMaxWatches) return -1;
    // Only files this writer already holds open are watched, and it never
    // opens one while it is watched: every open reported is someone
    // else's. (inotify folds a report into the one before when both are the
    // same, so one of this writer's own could hide a reader's.)
    const int wd =
        ::inotify_add_watch(watchFd_, (spareFolder_.native() + "/" + spare).c_str(), IN_OPEN | IN_DONT_FOLLOW);
    if (wd < 0) return -1;
    watches_[wd] = Watch{};
    return wd;
}

void SnapshotFiles::unwatch(int& wd) {
    if (wd < 0) return;
    if (watches_.erase(wd)) ::inotify_rm_watch(watchFd_, wd);
    wd = -1;
}

void SnapshotFiles::readReports() {
    ++reads_;
    alignas(inotify_event) char buf[16384];
    for (;;) {
        const ssize_t n = ::read(watchFd_, buf, sizeof buf);
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
            at += ssize_t(sizeof(inotify_event) + e->len);
            if (e->mask & IN_Q_OVERFLOW) {
                // Reports were lost: no watched file is known alone any more.
                for (auto& [wd, w] : watches_) w.alone = false;
                continue;
            }
            const auto it = watches_.find(e->wd);
            if (it == watches_.end()) continue;
            if (e->mask & IN_IGNORED) {
                watches_.erase(it); // the file is gone, or its watch
                continue;
            }
            if (e->mask & IN_OPEN) it->second.alone = false;
        }
    }
}

bool SnapshotFiles::aloneAsReported(int wd, std::uint64_t cameOut) {
    if (wd < 0) return false;
    // Reports of its time in place are all in only once they are read after
    // it came out.
    if (cameOut >= reads_) readReports();
    const auto it = watches_.find(wd);
    return it != watches_.end() && it->second.alone;
}

SnapshotFiles::Seen& SnapshotFiles::entry(const std::filesystem::path& path) {
    const std::string& key = path.native();
    if (const auto it = seen_.find(key); it != seen_.end()) return it->second;
    std::string folderKey = path.parent_path().native();
    auto folder = folders_.find(folderKey);
    if (folder == folders_.end()) {
        if (folders_.size() >= kMaxFolders) {
            forgetAll();
            for (const auto& [p, f] : folders_)
                if (f->fd >= 0) ::close(f->fd);
            folders_.clear();
        }
        auto made = std::make_unique<Folder>();
        made->disk = folderKey.empty() ? std::string(".") : common::diskPath(folderKey).native();
        folder = folders_.emplace(std::move(folderKey), std::move(made)).first;
    }
    if (seen_.size() >= kMaxFiles) forgetAll();
    Seen& seen = seen_[key];
    seen.folder = folder->second.get();
    seen.name = common::diskName(path.filename().native());
    return seen;
}

bool SnapshotFiles::current(Folder& f) {
    const auto now = std::chrono::steady_clock::now();
    if (f.round == round_ && now - f.looked < kRecheck) return f.fd >= 0;
    f.round = round_;
    f.looked = now;
    struct stat st {};
    if (::stat(f.disk.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        if (f.fd >= 0 && std::uint64_t(st.st_dev) == f.dev && std::uint64_t(st.st_ino) == f.ino) return true;
        if (f.fd >= 0) ::close(std::exchange(f.fd, -1));
        Fd fd(::open(f.disk.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (fd.get() >= 0 && ::fstat(fd.get(), &st) == 0) {
            f.dev = std::uint64_t(st.st_dev);
            f.ino = std::uint64_t(st.st_ino);
            f.fd = fd.release();
            return true;
        }
        return false;
    }
    // Gone: its files go by their path, which fails and says so as before.
    if (f.fd >= 0) ::close(std::exchange(f.fd, -1));
    return false;
}

SnapshotFiles::Where SnapshotFiles::whereOf(Seen& seen) {
    if (current(*seen.folder)) return {seen.folder->fd, seen.name.c_str(), {}};
    return {AT_FDCWD, nullptr, seen.folder->disk + "/" + seen.name};
}

std::optional<IoResult> SnapshotFiles::replaceViaSpare(Seen& seen, const std::filesystem::path& path,
                                                       std::string_view bytes, FileStamp& written, std::uint64_t& spare,
                                                       int& spareWatch, int& spareFd) {
    spare = 0;
    spareWatch = -1;
    spareFd = -1;
    if (!openSpareFolder()) return std::nullopt;
    std::uint64_t id = std::exchange(seen.spare, 0);
    int wd = std::exchange(seen.spareWatch, -1);
    Fd fd(takeFd(seen.spareFd));
    if (fd.get() < 0) unwatch(wd); // watched only while held: see watch()
    off_t before = off_t(seen.spareSize);
    bool leased = false;
    if (id) {
        const std::string name = spareName(id);
        const bool alone = aloneAsReported(wd, seen.spareOut);
        if (fd.get() < 0) fd.reset(::openat(spareDir_, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (fd.get() >= 0 && !alone) {
            // After the open, before the lease: any later open is reported.
            if (!watches_.count(wd)) {
                unwatch(wd);
                if (held_ < kMaxHeld) wd = watch(name);
            }
            leased = aloneWith(fd.get());
        }
        if (fd.get() < 0 || (!alone && !leased)) {
            fd.reset();
            unwatch(wd);
            dropSpare(id);
            id = 0;
        } else if (!alone && watches_.count(wd)) {
            watches_[wd].alone = true;
        }
    }
    if (!id) {
        fd.reset();
        id = nextSpare_++;
        before = 0;
    }
    const std::string name = spareName(id);
    if (fd.get() < 0) {
        fd.reset(::openat(spareDir_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (fd.get() < 0) return std::nullopt;
        if (held_ < kMaxHeld) wd = watch(name);
    }
    int kept = -1; // the written file's descriptor, kept while it is watched
    auto fail = [&](std::string_view operation, int err) {
        unwatch(wd);
        if (kept >= 0) ::close(std::exchange(kept, -1));
        ::unlinkat(spareDir_, name.c_str(), 0);
        return IoResult{ioErrorText(operation, path, err)};
    };
    const off_t size = off_t(bytes.size());
    if (const int err = writeAllAt(fd.get(), bytes, 0)) return fail("Error writing", err);
    if (before > size && ::ftruncate(fd.get(), size) != 0) return fail("Error writing", errno);
    struct stat made {};
    if (::fstat(fd.get(), &made) != 0) return fail("Error writing", errno);
    // Longer than written: a reader that held it open wrote to it. It is
    // still private here, so no one sees the tail before the cut.
    if (made.st_size > size && (::ftruncate(fd.get(), size) != 0 || ::fstat(fd.get(), &made) != 0))
        return fail("Error writing", errno);
    if (!S_ISREG(made.st_mode) || made.st_nlink != 1) {
        fd.reset();
        unwatch(wd);
        dropSpare(id);
        return std::nullopt;
    }
    // The name keeps its permission bits, as with the usual replace.
    if (seen.mode && (made.st_mode & 07777) != seen.mode) {
        if (::fchmod(fd.get(), seen.mode) != 0) return fail("Error setting the mode of", errno);
        made.st_mode = (made.st_mode & ~07777) | seen.mode;
    }
    // A watched file keeps its descriptor for its next turn as a spare, so
    // that turn needs no open. A lease goes before the file goes out:
    // readers must never wait on it.
    if (watches_.count(wd) && (!leased || ::fcntl(fd.get(), F_SETLEASE, F_UNLCK) == 0)) {
        kept = fd.release();
    } else {
        unwatch(wd);
        if (::close(fd.release()) != 0 && errno != EINTR) return fail("Error closing", errno);
    }
    const Where at = whereOf(seen);
    // What this writer put at the name before; its watch goes with it.
    const std::uint64_t placed = std::exchange(seen.placeIno, 0);
    int placedWatch = std::exchange(seen.placeWatch, -1);
    Fd placedFd(takeFd(seen.placeFd));
    auto place = [&] {
        seen.placeIno = std::uint64_t(made.st_ino);
        seen.placeWatch = std::exchange(wd, -1);
        storeFd(seen.placeFd, std::exchange(kept, -1));
    };
    auto notOurs = [&] {
        unwatch(placedWatch);
        placedFd.reset();
    };
    if (::renameat2(spareDir_, name.c_str(), at.dir, at.name(), RENAME_EXCHANGE) != 0) {
        int err = errno;
        notOurs();
        // Nothing there (a flag made again): the written file itself goes in.
        if (err == ENOENT && ::renameat2(spareDir_, name.c_str(), at.dir, at.name(), RENAME_NOREPLACE) == 0) {
            written = stampFrom(made);
            place();
            return IoResult{};
        }
        if (err == ENOENT) err = errno;
        unwatch(wd);
        if (kept >= 0) ::close(std::exchange(kept, -1));
        ::unlinkat(spareDir_, name.c_str(), 0);
        // Another disk, or no exchange there: spares cannot serve these files.
        if (err == EXDEV || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP) sparesOff_ = true;
        return std::nullopt;
    }
    struct stat out {};
    const bool looked = ::fstatat(spareDir_, name.c_str(), &out, AT_SYMLINK_NOFOLLOW) == 0;
    if (!looked || !placed || std::uint64_t(out.st_ino) != placed) notOurs();
    if (looked && !S_ISREG(out.st_mode) && !S_ISLNK(out.st_mode)) {
        // A folder or a special file stood there: it goes back, and the
        // name the usual way, as if it had been seen before.
        if (::renameat2(spareDir_, name.c_str(), at.dir, at.name(), RENAME_EXCHANGE) == 0) {
            unwatch(wd);
            if (kept >= 0) ::close(std::exchange(kept, -1));
            ::unlinkat(spareDir_, name.c_str(), 0);
        } else {
            place();
        }
        return std::nullopt;
    }
    place();
    if (looked && S_ISREG(out.st_mode)) {
        const unsigned mode = out.st_mode & 07777;
        if (mode != (made.st_mode & 07777) && ::fchmodat(at.dir, at.name(), mode, 0) != 0) {
            notOurs();
            ::unlinkat(spareDir_, name.c_str(), 0);
            return IoResult{ioErrorText("Error setting the mode of", path, errno)};
        }
        seen.mode = mode;
    }
    // Neither the exchange nor a mode change moves the modification time.
    written = stampFrom(made);
    if (looked && S_ISREG(out.st_mode) && out.st_nlink == 1) {
        spare = id;
        spareWatch = std::exchange(placedWatch, -1);
        spareFd = placedFd.release();
        seen.spareSize = std::int64_t(out.st_size);
        seen.spareOut = reads_;
    } else {
        // A link, or a file with another name too, is not ours to write.
        notOurs();
        ::unlinkat(spareDir_, name.c_str(), 0);
    }
    return IoResult{};
}

bool SnapshotFiles::unchanged(Seen& seen, std::string_view bytes) {
    if (!seen.known || seen.bytes != bytes) return false;
    const Where at = whereOf(seen);
    struct stat st {};
    if (::fstatat(at.dir, at.name(), &st, 0) != 0 || stampFrom(st) != seen.stamp) return false;
    // Readers and watchdogs take a file's time as the time of the last
    // status, so the time moves on as if the file had been written.
    struct timespec times[2] = {{0, UTIME_OMIT}, {}};
    if (::clock_gettime(CLOCK_REALTIME, &times[1]) != 0) return false;
    if (::utimensat(at.dir, at.name(), times, 0) != 0) return false;
    seen.stamp.mtimeNs = std::int64_t(times[1].tv_sec) * 1000000000 + times[1].tv_nsec;
    return true;
}

void SnapshotFiles::settle(const std::string& key, Seen& seen, std::string_view bytes, const FileStamp& stamp,
                           std::uint64_t spare, int spareWatch, int spareFd, Outcome& out) {
    if (out.result) {
        out.written = true;
        seen.known = true;
        seen.bytes.assign(bytes);
        seen.stamp = stamp;
        seen.spare = spare;
        seen.spareWatch = spareWatch;
        storeFd(seen.spareFd, spareFd);
        return;
    }
    // A write that failed half way may have left anything there.
    dropSpare(spare);
    unwatch(spareWatch);
    if (spareFd >= 0) ::close(spareFd);
    forget(key);
}

SnapshotFiles::Outcome SnapshotFiles::replace(const std::filesystem::path& path, std::string_view bytes) {
    std::lock_guard lock(mutex_);
    Seen& seen = entry(path);
    if (unchanged(seen, bytes)) return {};
    FileStamp stamp;
    std::uint64_t spare = 0;
    int spareWatch = -1, spareFd = -1;
    Outcome out;
    if (auto viaSpare = replaceViaSpare(seen, path, bytes, stamp, spare, spareWatch, spareFd)) {
        out.result = std::move(*viaSpare);
    } else {
        // A file of its own goes in: nothing of it is watched.
        dropWatches(seen);
        out.result = replaceFileAtomically(path, bytes, Durability::Snapshot, stamp);
    }
    settle(path.native(), seen, bytes, stamp, spare, spareWatch, spareFd, out);
    return out;
}

SnapshotFiles::Outcome SnapshotFiles::rewrite(const std::filesystem::path& path, std::string_view bytes) {
    std::lock_guard lock(mutex_);
    Seen& seen = entry(path);
    if (unchanged(seen, bytes)) return {};
    FileStamp stamp;
    const Where at = whereOf(seen);
    Outcome out{rewriteInPlaceAt(at.dir, at.name(), path, bytes, stamp), false};
    settle(path.native(), seen, bytes, stamp, 0, -1, -1, out);
    return out;
}

std::size_t SnapshotFiles::remembered() const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& [key, seen] : seen_) n += seen.known;
    return n;
}

std::filesystem::path SnapshotFiles::spareFolder() const {
    std::lock_guard lock(mutex_);
    return spareFolder_;
}

} // namespace common
