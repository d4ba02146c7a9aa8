#include "common/folderwatch.h"
#include "common/diskname.h"

#include <cerrno>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace common {

namespace {
constexpr std::uint32_t kEvery =
    IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO;
// The folder itself going away is always watched for.
constexpr std::uint32_t kSelf = IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
static_assert(FolderWatch::kAppearing == (IN_CREATE | IN_MOVED_TO));
} // namespace

FolderWatch::FolderWatch(std::filesystem::path folder, std::uint32_t events)
    : folder_(std::move(folder)), events_((events ? events : kEvery) | kSelf) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
}

FolderWatch::~FolderWatch() {
    if (fd_ >= 0) ::close(fd_);
}

void FolderWatch::arm() {
    if (fd_ < 0) return;
    struct stat st {};
    if (::stat(folder_.c_str(), &st) != 0) return;
    dev_ = std::uint64_t(st.st_dev);
    ino_ = std::uint64_t(st.st_ino);
    wd_ = ::inotify_add_watch(fd_, folder_.c_str(), events_);
}

bool FolderWatch::samePlace() const {
    // A link re-pointed, or a file system mounted on the folder: inotify
    // goes on watching the folder that was there, which nobody writes now.
    struct stat st {};
    return ::stat(folder_.c_str(), &st) == 0 && std::uint64_t(st.st_dev) == dev_ &&
           std::uint64_t(st.st_ino) == ino_;
}

FolderWatch::Changes FolderWatch::take() {
    Changes c;
    if (fd_ < 0) return c;
    if (wd_ >= 0 && !samePlace()) {
        ::inotify_rm_watch(fd_, wd_);
        wd_ = -1;
    }
    bool lost = wd_ < 0; // not watched yet, the folder went away or is another now
    alignas(inotify_event) char buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break; // EAGAIN: nothing more queued
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
            at += ssize_t(sizeof(inotify_event) + e->len);
            if (e->mask & IN_Q_OVERFLOW) {
                lost = true; // the watch stays; only events were dropped
                continue;
            }
            if (e->wd != wd_) continue; // of a watch given up before
            if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) {
                lost = true;
                ::inotify_rm_watch(fd_, wd_);
                wd_ = -1;
                continue;
            }
            if (e->len > 0) {
                c.names.emplace_back(e->name);
            }
        }
    }
    if (!lost) {
        c.whole = false;
        return c;
    }
    // Watch again (a folder made anew since), then the caller looks at all.
    if (wd_ < 0) arm();
    c.names.clear();
    return c;
}

} // namespace common
