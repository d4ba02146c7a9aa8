#include "common/writerlease.h"

#include "common/diskname.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace common {
namespace {

void leaseBroken(int) {}

// The break signal is SIGIO unless F_SETSIG chose another; none is chosen
// here. A handler someone set on purpose is left in place. A handler, not
// SIG_IGN: an ignored signal stays ignored in every program started later.
void ignoreLeaseBreak() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction old {};
        if (::sigaction(SIGIO, nullptr, &old) == 0 && old.sa_handler == SIG_DFL && !(old.sa_flags & SA_SIGINFO)) {
            struct sigaction sa {};
            sa.sa_handler = leaseBroken;
            sa.sa_flags = SA_RESTART;
            sigemptyset(&sa.sa_mask);
            ::sigaction(SIGIO, &sa, nullptr);
        }
    });
}

} // namespace

Writer writerOf(const std::filesystem::path& file, int* error) {
    ignoreLeaseBreak();
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int e = errno;
        if (error) *error = e;
        if (e == ENOENT) return Writer::None;
        // A file this program may not read is in no writer's hands it can
        // see: the read says why.
        if (e == EACCES || e == EPERM) return Writer::Unknown;
        // Only an open refused because of a lease says a writer holds it;
        // out of descriptors or memory says nothing of the file.
        if (e == EWOULDBLOCK) return Writer::Busy;
        return Writer::NoHandle;
    }
    Writer w = Writer::None;
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
    } else {
        const int e = errno;
        if (error) *error = e;
        w = e == EAGAIN ? Writer::Busy : Writer::Unknown;
    }
    ::close(fd);
    return w;
}

} // namespace common
