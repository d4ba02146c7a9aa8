// Linked into every test binary: whatever the test started (a program, a
// server, the programs those start) ends with the test binary, also when the
// binary is SIGKILLed in the middle of a test.
//
// At start the binary puts a token of its own in its environment, which every
// process started from it inherits, and forks a guard. Once the binary has
// ended, however it ended, the guard kills every process that carries the
// token, until none is left. A process the test started with a blank
// environment is not found this way: those die by the parent-death signal
// of support/stop.h.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

constexpr const char* kVar = "DOMORA_TEST_GUARD";

// Whether the environment block of `pid` holds kVar with `token` among its
// colon-separated values. A process that cannot be read is not ours to judge.
bool carries(pid_t pid, const std::string& token) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/environ", static_cast<int>(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string env;
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        env.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    const std::string prefix = std::string(kVar) + "=";
    for (std::size_t at = 0; at < env.size();) {
        const std::size_t end = env.find('\0', at);
        const std::string entry = env.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (entry.rfind(prefix, 0) == 0) {
            const std::string values = ":" + entry.substr(prefix.size()) + ":";
            return values.find(":" + token + ":") != std::string::npos;
        }
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return false;
}

// Kills every process but this one that carries `token`; how many it found.
int killCarriers(const std::string& token) {
    int found = 0;
    DIR* d = ::opendir("/proc");
    if (!d) return 0;
    while (dirent* e = ::readdir(d)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (!end || *end || pid <= 1 || pid == ::getpid()) continue;
        if (!carries(static_cast<pid_t>(pid), token)) continue;
        ++found;
        ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
    ::closedir(d);
    return found;
}

[[noreturn]] void guard(pid_t test, const std::string& token) {
    // Out of the test's group and session: a signal to the group that ends
    // the test (a runner's time-out, Ctrl-C) leaves the guard to clean up.
    ::setsid();
    ::signal(SIGINT, SIG_IGN);
    ::signal(SIGTERM, SIG_IGN);
    ::signal(SIGHUP, SIG_IGN);
    ::signal(SIGPIPE, SIG_IGN);
    // Holds none of the test's descriptors: a reader waiting for the end of
    // the test's output or of a pipe it made must not wait for the guard.
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
    if (null > 2) ::close(null);
    ::syscall(SYS_close_range, 3U, ~0U, 0U);
    // Until the test binary has ended: its pidfd turns readable then.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, test, 0));
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        while (::poll(&p, 1, -1) < 0) {}
    } else {
        // No pidfds: the test's pid is looked at; it could be reused only
        // after the test has ended and been reaped, which is all this waits for.
        while (::kill(test, 0) == 0 || errno == EPERM) {
            timespec ts{0, 200'000'000};
            ::nanosleep(&ts, nullptr);
        }
    }
    // Processes forked while the last sweep ran are found by the next one.
    for (int quiet = 0, sweeps = 0; quiet < 3 && sweeps < 1000; ++sweeps) {
        quiet = killCarriers(token) == 0 ? quiet + 1 : 0;
        if (quiet == 0) {
            timespec ts{0, 20'000'000};
            ::nanosleep(&ts, nullptr);
        }
    }
    ::_exit(0);
}

struct Guard {
    Guard() {
        // A test never needs a real display: a binary run by hand without one
        // shows its windows offscreen, as under ctest, unless told otherwise.
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        const pid_t test = ::getpid();
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        const std::string token = std::to_string(test) + "." + std::to_string(now.tv_sec) + "." +
                                  std::to_string(now.tv_nsec);
        // A test binary started by another test keeps the outer token too.
        std::string value = token;
        if (const char* outer = std::getenv(kVar); outer && *outer) value = std::string(outer) + ":" + token;
        ::setenv(kVar, value.c_str(), 1);
        // Forked twice: the guard is no child of the test, so nothing that
        // waits for the test's children waits for it or reaps it.
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::fork() == 0) guard(test, token);
            ::_exit(0);
        }
        if (pid > 0)
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
    }
};

const Guard guardOfThisBinary;

} // namespace
