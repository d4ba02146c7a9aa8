#include "common/instancelock.h"

#include "common/diskname.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace common {
namespace {

// The program `pid` runs, by its file name, for the message; empty when it
// cannot be read. Its arguments stay out: switches such as /P: carry
// passwords, and a supervisor keeps what its children print.
std::string programOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string first;
    std::getline(in, first, '\0');
    return systemPath(first).filename().string();
}

} // namespace

std::string instanceLockPath(const std::string& base, const std::string& program) {
    std::string path = base.empty() ? std::string("./") : base;
    if (path.back() != '/') path += '/';
    return path + "." + program + ".lock";
}

bool holdInstanceLock(const std::string& base, const std::string& program, std::string& message) {
    message.clear();
    const std::string path = instanceLockPath(base, program);
    // Close-on-exec: a program this one starts must not hold its lock on.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    // Without the lock the program still runs; it only says so.
    auto unlocked = [&](int err) {
        message = program + ": cannot take the lock " + path + ": " + std::strerror(err) +
                  "; a second copy would not be noticed";
        return true;
    };
    if (fd < 0) return unlocked(errno);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_SETLK, &lock) == 0) {
        // The descriptor stays open (and the lock held) until the process ends.
        const std::string pid = std::to_string(::getpid()) + "\n";
        if (::ftruncate(fd, 0) == 0 && ::pwrite(fd, pid.data(), pid.size(), 0) < 0) {
            // Only for a person looking; the lock itself is what counts.
        }
        return true;
    }
    const int err = errno;
    if (err != EACCES && err != EAGAIN) {
        ::close(fd);
        return unlocked(err);
    }
    struct flock holder {};
    holder.l_type = F_WRLCK;
    holder.l_whence = SEEK_SET;
    const bool known = ::fcntl(fd, F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK && holder.l_pid > 0;
    ::close(fd);
    message = program + " is already running in " + base;
    if (known) {
        message += " (process " + std::to_string(holder.l_pid);
        if (const std::string name = programOf(holder.l_pid); !name.empty()) message += ": " + name;
        message += ")";
    }
    message += "; this copy ends";
    return false;
}

bool waitForInstanceLock(const std::string& base, const std::string& program, std::string& message) {
    message.clear();
    const std::string path = instanceLockPath(base, program);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        message = program + ": cannot take the lock " + path + ": " + std::strerror(errno);
        return true;
    }
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    while (::fcntl(fd, F_SETLKW, &lock) != 0) {
        if (errno == EINTR) continue;
        message = program + ": cannot take the lock " + path + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    return true; // held, with the descriptor, until the process ends
}

bool runsAlone(const std::string& base, const char* argv0) {
    const std::string program = systemPath(argv0 ? argv0 : "").filename().string();
    std::string message;
    const bool alone = holdInstanceLock(base, program.empty() ? std::string("program") : program, message);
    if (!message.empty()) std::fprintf(stderr, "%s\n", message.c_str());
    return alone;
}

} // namespace common
