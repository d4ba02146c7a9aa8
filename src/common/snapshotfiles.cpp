/*
 * Writes a file only when its bytes or its state on disk differ from the last write, and otherwise
 * just moves its time on. Each request goes through write: entry finds or creates the file's
 * record and its folder, unchanged tries the cheap way, and the function passed in does the real
 * writing. entry, current and unchanged rely on write holding mutex_. Records point into folders_,
 * which owns the open descriptors, so folders may not go while records remain in use.
 */
#include "common/snapshotfiles.h"
#include "common/diskname.h"
#include "common/fdio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

namespace common {

SnapshotFiles::~SnapshotFiles() { closeFolders(); }

// Leaves the folder pointer of any remaining record dangling, so entry clears seen_ before it
// calls this.
void SnapshotFiles::closeFolders() {
    for (const auto& [path, folder] : folders_)
        if (folder->fd >= 0) ::close(folder->fd);
    folders_.clear();
}

void SnapshotFiles::nextRound() {
    // Only the counter moves here; each folder is looked up when its next file is written.
    std::lock_guard lock(mutex_);
    ++round_;
}

SnapshotFiles::Seen& SnapshotFiles::entry(const std::filesystem::path& path) {
    const std::string& key = path.native();
    if (const auto it = seen_.find(key); it != seen_.end()) return it->second;
    std::string folderKey = path.parent_path().native();
    auto folder = folders_.find(folderKey);
    if (folder == folders_.end()) {
        if (folders_.size() >= kMaxFolders) {
            seen_.clear();
            closeFolders();
        }
        auto made = std::make_unique<Folder>();
        made->disk = folderKey.empty() ? std::string(".") : folderKey;
        folder = folders_.emplace(std::move(folderKey), std::move(made)).first;
    }
    // Cleared before the new record is made, so the returned reference stays valid. The folders
    // can stay, as nothing in them points back to a record.
    if (seen_.size() >= kMaxFiles) seen_.clear();
    Seen& seen = seen_[key];
    seen.folder = folder->second.get();
    seen.name = path.filename().native();
    return seen;
}

// Tells whether f.fd can be used, looking the folder up again if needed. A "not there" answer is
// also kept for the round or until kRecheck passes. A new folder has round 0 while round_ starts
// at 1, so its first use always looks.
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
        // The folder may have been replaced between stat and open, so the identity is taken from
        // what was really opened.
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
    // The name points into seen, so the result must not outlive that record.
    if (current(*seen.folder)) return {seen.folder->fd, seen.name.c_str(), {}};
    return {AT_FDCWD, nullptr, seen.folder->disk + "/" + seen.name};
}

bool SnapshotFiles::unchanged(Seen& seen, std::string_view bytes) {
    if (!seen.known || seen.bytes != bytes) return false;
    const Where at = whereOf(seen);
    struct stat st {};
    if (::fstatat(at.dir, at.name(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    const FileStamp now{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), std::int64_t(st.st_size),
                        std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
    // The link itself was examined, so a symbolic link put at the name is not a regular file and
    // leads to a fresh write.
    if (!S_ISREG(st.st_mode) || now != seen.stamp) return false;
    // Readers and watchdogs take a file's time as the time of the last
    // status, so the time moves on as if the file had been written; to the
    // nanosecond, like the write's, so a later write by anyone still shows.
    struct timespec times[2] = {{0, UTIME_OMIT}, {}};
    if (::clock_gettime(CLOCK_REALTIME, &times[1]) != 0) return false;
    if (::utimensat(at.dir, at.name(), times, AT_SYMLINK_NOFOLLOW) != 0) return false;
    // Without the new time in the record, the next call would take this update for someone else's
    // write.
    seen.stamp.mtimeNs = std::int64_t(times[1].tv_sec) * 1000000000 + times[1].tv_nsec;
    return true;
}

SnapshotFiles::Outcome SnapshotFiles::write(const std::filesystem::path& path, std::string_view bytes, Write how) {
    std::lock_guard lock(mutex_);
    Seen& seen = entry(path);
    if (unchanged(seen, bytes)) return {};
    const Where at = whereOf(seen);
    FileStamp stamp;
    Outcome out{how(at.dir, at.name(), path, bytes, stamp), true};
    if (!out.result) {
        // A write that failed half way may have left anything there.
        seen_.erase(path.native());
        out.written = false;
        return out;
    }
    seen.known = true;
    seen.bytes.assign(bytes);
    seen.stamp = stamp;
    return out;
}

SnapshotFiles::Outcome SnapshotFiles::replace(const std::filesystem::path& path, std::string_view bytes) {
    return write(path, bytes, replaceFileAtomicallyAt);
}

SnapshotFiles::Outcome SnapshotFiles::rewrite(const std::filesystem::path& path, std::string_view bytes) {
    return write(path, bytes, rewriteInPlaceAt);
}

std::size_t SnapshotFiles::remembered() const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& [key, seen] : seen_) n += seen.known;
    return n;
}

} // namespace common
