#pragma once
// Descriptor-level helpers of the file writers: a descriptor closed on every
// path out of a function, and the one write loop.
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <unistd.h>
#include <utility>

namespace common {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// Writes every byte, going on after a short write or EINTR. Returns 0, or
// the errno of the write that failed (EIO when a write took nothing).
int writeAll(int fd, std::string_view bytes);
// The same from offset `at` on (pwrite), leaving the file position alone.
int writeAllAt(int fd, std::string_view bytes, off_t at);

// What appendOrNothing(file, ...) gives for a name that is no regular file
// (a pipe, a device): writing there could block for good or drive a device.
// Not an errno; ioErrorText words it.
inline constexpr int kNotARegularFile = -1;
// What it gives for a name that is a link: the file it points to may lie
// anywhere, outside the installation too, and is never written through it.
inline constexpr int kALink = -2;
// Either of the two: the name holds something that is not the program's own file.
inline bool notOwnFile(int err) { return err == kNotARegularFile || err == kALink; }

// What stands at `file`, looked at without following a link: 0 for a
// regular file or nothing at all, kALink, kNotARegularFile (a pipe, a device,
// a folder), or the errno of the look. The check appendOrNothing makes, for
// writers that put a file in place by other means.
int ownFileOrNothing(const std::filesystem::path& file);

// Appends `bytes` to `file` (made, mode 0644 less the umask, when missing).
// When the disk takes only a part, the file is cut back to its old length,
// so a reader never meets half a line. Writers of one file through these
// take turns (flock), so a cut-back never cuts another's line. Returns 0,
// kNotARegularFile (a pipe, a device, a folder: nothing opened or written),
// kALink, or the errno of what failed.
int appendOrNothing(const std::filesystem::path& file, std::string_view bytes);
// The same on an open O_APPEND descriptor.
int appendOrNothing(int fd, std::string_view bytes);

// "<operation> <path>: <reason of err>", the one form of the writers' errors.
std::string ioErrorText(std::string_view operation, const std::filesystem::path& path, int err);

// Creates a new working file `start` + "~<pid>-<counter>" (O_EXCL: a name
// left by an earlier run is passed over) and sets `path` to it. Returns the
// descriptor, or -1 with errno set.
int createWorkingFile(const std::filesystem::path& start, mode_t mode, std::filesystem::path& path);
// The same for `start` (a name on disk) relative to dirFd; `suffix` is set
// to what follows `start` in the new file's name.
int createWorkingFileAt(int dirFd, const std::string& start, mode_t mode, std::string& suffix);

// Removes the working files (createWorkingFile's names: "<start>~<pid>-<n>",
// the start ending in ".") that a process left in `folder` (and below it,
// when `recursive`) and that can no longer be finished: only those whose
// process no longer runs. A live process's files, its pid reused or not,
// stay.
void removeDeadWorkingFiles(const std::filesystem::path& folder, bool recursive = false);

// Puts a finished working file in place of `target`, both named relative to
// dirFd, by exchanging the two names and removing the old file now under the
// working name. ext4 writes a file's data out at once when a plain rename
// replaces another file (auto_da_alloc), which makes every snapshot cost a
// disk write and a wait; an exchange is just as atomic for a reader and
// leaves the data to the usual writeback. Only over a regular file (a link
// to one included: the exchange, like rename, replaces the link), so the
// caller says what stat saw there. False, nothing moved, when the target is
// no such file or the file system cannot exchange: the caller renames. A
// folder that took the target's place meanwhile is put back, never left
// under the working name: the caller's rename then fails as over a folder.
bool swapIn(int dirFd, const char* working, const char* target, mode_t targetMode);

// fsync of a folder, so a name just made in it survives a crash. Best
// effort: some file systems refuse fsync on a folder, and the file is
// already visible to readers by then.
void syncFolder(const std::filesystem::path& folder);

} // namespace common
