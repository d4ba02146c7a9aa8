#include "common/snapshotfiles.h"
#include "common/diskname.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

namespace common {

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

void SnapshotFiles::remember(const std::string& key, std::string_view bytes, const FileStamp& stamp) {
    std::lock_guard lock(mutex_);
    if (seen_.size() >= kMaxFiles && !seen_.contains(key)) seen_.clear();
    auto& seen = seen_[key];
    seen.bytes.assign(bytes);
    seen.stamp = stamp;
}

void SnapshotFiles::settle(const std::string& key, std::string_view bytes, const FileStamp& stamp, Outcome& out) {
    if (out.result) {
        out.written = true;
        remember(key, bytes, stamp);
        return;
    }
    // A write that failed half way may have left anything there.
    std::lock_guard lock(mutex_);
    seen_.erase(key);
}

SnapshotFiles::Outcome SnapshotFiles::replace(const std::filesystem::path& path, std::string_view bytes) {
    const std::string& key = path.native();
    if (unchanged(key, bytes)) return {};
    FileStamp stamp;
    Outcome out{replaceFileAtomically(path, bytes, Durability::Snapshot, stamp), false};
    settle(key, bytes, stamp, out);
    return out;
}

SnapshotFiles::Outcome SnapshotFiles::rewrite(const std::filesystem::path& path, std::string_view bytes) {
    const std::string& key = path.native();
    if (unchanged(key, bytes)) return {};
    FileStamp stamp;
    Outcome out{rewriteInPlace(path, bytes, stamp), false};
    settle(key, bytes, stamp, out);
    return out;
}

std::size_t SnapshotFiles::remembered() const {
    std::lock_guard lock(mutex_);
    return seen_.size();
}

} // namespace common
