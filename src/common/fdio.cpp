#include "common/fdio.h"
#include "common/diskname.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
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

int appendOrNothing(const std::filesystem::path& file, std::string_view bytes) {
    const int raw = ::open(diskPath(file).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (raw < 0) return errno;
    Fd fd(raw);
    if (const int err = appendOrNothing(fd.get(), bytes)) return err;
    if (::close(fd.release()) != 0 && errno != EINTR) return errno;
    return 0;
}

int appendOrNothing(int fd, std::string_view bytes) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return errno;
    if (const int err = writeAll(fd, bytes)) {
        while (::ftruncate(fd, st.st_size) != 0 && errno == EINTR) {}
        return err;
    }
    return 0;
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
    return std::string(operation) + " " + path.native() + ": " + std::generic_category().message(err);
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
        suffix = "~" + pid + "-" + std::to_string(counter++);
        fd = ::openat(dirFd, (start + suffix).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST && errno != EINTR) break;
    }
    return fd;
}

int createWorkingFile(const std::filesystem::path& start, mode_t mode, std::filesystem::path& path) {
    std::string suffix;
    const int fd = createWorkingFileAt(AT_FDCWD, common::diskPath(start).native(), mode, suffix);
    path = start;
    path += suffix;
    return fd;
}

void syncFolder(const std::filesystem::path& folder) {
    Fd fd(::open(folder.empty() ? "." : common::diskPath(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) ::fsync(fd.get());
}

} // namespace common
