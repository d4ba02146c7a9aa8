#include "common/fdio.h"
#include "common/shownpath.h"
#include "common/diskname.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <string>
#include <system_error>

namespace common {

int writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        bytes.remove_prefix(std::size_t(n));
    }
    return 0;
}

int ownFileOrNothing(const std::filesystem::path& file) {
    struct stat st;
    if (::lstat(file.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
    if (S_ISLNK(st.st_mode)) return kALink;
    if (!S_ISREG(st.st_mode)) return kNotARegularFile;
    return 0;
}

int appendOrNothing(const std::filesystem::path& file, std::string_view bytes) {
    const auto disk = file;
    // Looked at before it is opened, as the readers do: opening a pipe for
    // writing waits for a reader, and opening a device may do something.
    if (const int err = ownFileOrNothing(file); notOwnFile(err)) return err;
    struct stat st;
    const int raw =
        ::open(disk.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW, 0644);
    if (raw < 0) return errno == ELOOP ? kALink : errno == EISDIR ? kNotARegularFile : errno;
    Fd fd(raw);
    // Again on what was opened: the name may have been swapped meanwhile.
    if (::fstat(fd.get(), &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return kNotARegularFile;
    if (const int err = appendOrNothing(fd.get(), bytes)) return err;
    if (::close(fd.release()) != 0 && errno != EINTR) return errno;
    return 0;
}

int appendOrNothing(int fd, std::string_view bytes) {
    // Several programs append to one log (webdrop and its event copy share
    // theirs): the lock keeps another's line from landing between our
    // write and its cut-back, which would cut that line too.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {}
    struct Unlock {
        int fd;
        ~Unlock() { ::flock(fd, LOCK_UN); }
    } unlock{fd};
    struct stat st;
    if (::fstat(fd, &st) != 0) return errno;
    std::size_t done = 0;
    int err = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            err = n < 0 ? errno : EIO;
            break;
        }
        done += std::size_t(n);
    }
    if (err == 0) return 0;
    // Nothing of ours reached the file: a cut-back could only take a line
    // that a writer without the lock appended meanwhile.
    if (done == 0) return err;
    // Cut back only our own part: a writer that takes no lock may have
    // appended after it, and that line stays.
    struct stat now;
    if (::fstat(fd, &now) == 0 && now.st_size == st.st_size + off_t(done))
        while (::ftruncate(fd, st.st_size) != 0 && errno == EINTR) {}
    return err;
}

int writeAllAt(int fd, std::string_view bytes, off_t at) {
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), at);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        bytes.remove_prefix(std::size_t(n));
        at += n;
    }
    return 0;
}

std::string ioErrorText(std::string_view operation, const std::filesystem::path& path, int err) {
    return std::string(operation) + " " + shownPath(path) + ": " +
           (err == kNotARegularFile ? std::string("not a regular file")
            : err == kALink      ? std::string("a link, not written through")
                                 : std::generic_category().message(err));
}

bool swapIn(int dirFd, const char* working, const char* target, mode_t targetMode) {
    if (!S_ISREG(targetMode)) return false;
    if (::renameat2(dirFd, working, dirFd, target, RENAME_EXCHANGE) != 0) return false;
    if (::unlinkat(dirFd, working, 0) != 0 && errno == EISDIR) {
        ::renameat2(dirFd, working, dirFd, target, RENAME_EXCHANGE);
        return false;
    }
    return true;
}

int createWorkingFileAt(int dirFd, const std::string& start, mode_t mode, std::string& suffix) {
    static std::atomic<unsigned> counter{0};
    // Asked once: a forked child that writes too meets the parent's names
    // at worst, and O_EXCL passes over those.
    static const std::string pid = std::to_string(::getpid());
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        // Every write of a file tries the same name first: a name removed a
        // moment ago is found again at once, where a new name each time has
        // the kernel search the folder and keep one more absent name.
        suffix = "~" + pid + "-" + (attempt == 0 ? std::string("0") : std::to_string(++counter));
        fd = ::openat(dirFd, (start + suffix).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST && errno != EINTR) break;
    }
    return fd;
}

int createWorkingFile(const std::filesystem::path& start, mode_t mode, std::filesystem::path& path) {
    std::string suffix;
    const int fd = createWorkingFileAt(AT_FDCWD, start.native(), mode, suffix);
    path = systemPath(start.native() + suffix);
    return fd;
}

namespace {

// The pid in a working file's name, 0 when the name is none.
pid_t workingFilePid(const std::string& name) {
    const auto tilde = name.rfind('~');
    if (tilde == std::string::npos || tilde == 0 || name[tilde - 1] != '.') return 0;
    const auto dash = name.find('-', tilde);
    if (dash == std::string::npos || dash == tilde + 1 || dash + 1 == name.size()) return 0;
    auto digits = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i)
            if (name[i] < '0' || name[i] > '9') return false;
        return to - from <= 9;
    };
    if (!digits(tilde + 1, dash) || !digits(dash + 1, name.size())) return 0;
    return pid_t(std::stol(name.substr(tilde + 1, dash - tilde - 1)));
}

} // namespace

void removeDeadWorkingFiles(const std::filesystem::path& folder, bool recursive) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path dir = folder;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code sec;
        const auto status = it->symlink_status(sec);
        if (sec) continue;
        if (fs::is_directory(status)) {
            if (recursive) {
                removeDeadWorkingFiles(it->path(), true);
            }
            continue;
        }
        if (!fs::is_regular_file(status)) continue;
        const pid_t pid = workingFilePid(it->path().filename().string());
        if (pid <= 0 || pid == ::getpid()) continue;
        if (::kill(pid, 0) == 0 || errno != ESRCH) continue; // it runs (or may): its file may be finished yet
        ::unlink(it->path().c_str());
    }
}

void syncFolder(const std::filesystem::path& folder) {
    Fd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) ::fsync(fd.get());
}

} // namespace common
