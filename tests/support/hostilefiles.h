#pragma once
// Files that never end or are no text, put where a program reads one of its
// installation files: a reader must refuse each with a message naming the
// file, at once and without taking memory, and go on. And the memory a
// program fed by a hostile peer takes.
#include "support/execready.h"
#include "support/stop.h"
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace support {

struct HostileFile {
    const char* kind;
    std::function<void(const std::filesystem::path&)> make; // replaces whatever is there
};

inline void removeAny(const std::filesystem::path& p) {
    std::error_code ec;
    std::filesystem::remove(p, ec);
}

inline std::vector<HostileFile> hostileFiles() {
    auto bytes = [](std::string content) {
        return [content](const std::filesystem::path& p) {
            removeAny(p);
            std::ofstream(p, std::ios::binary) << content;
        };
    };
    std::string binary;
    for (int i = 0; i < 4096; ++i) binary += static_cast<char>(i % 256);
    return {
        {"named pipe",
         [](const std::filesystem::path& p) {
             removeAny(p);
             ::mkfifo(p.c_str(), 0644);
         }},
        {"link to /dev/zero",
         [](const std::filesystem::path& p) {
             removeAny(p);
             std::filesystem::create_symlink("/dev/zero", p);
         }},
        // Sparse: the size is what a reader must look at first.
        {"60 MB file",
         [](const std::filesystem::path& p) {
             removeAny(p);
             const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
             if (fd >= 0) {
                 (void)::ftruncate(fd, off_t(60) << 20);
                 ::close(fd);
             }
         }},
        {"binary", bytes(binary)},
        {"one 1 MB line", bytes(std::string(std::size_t(1) << 20, '7') + "\r\n")},
    };
}

// Under AddressSanitizer freed memory waits in its quarantine, so the peak
// says nothing of what a reader kept; the plain build measures it.
inline constexpr bool kPeakMemoryIsOurs =
#ifdef __SANITIZE_ADDRESS__
    false;
#else
    true;
#endif

// The most memory this process has held, in kB.
inline long peakMemoryKb() {
    struct rusage u {};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// A program run to its end in its own folder (QT_QPA_PLATFORM offscreen),
// with the peak resident memory the kernel kept for it (its last VmHWM).
struct MeasuredRun {
    bool finished = false; // by itself within the time
    int exitCode = -1;
    long peakKb = 0;
};
inline MeasuredRun runMeasured(const std::filesystem::path& program, int seconds) {
    const ExecReady ready({program.string()}, {"QT_QPA_PLATFORM=offscreen"});
    const std::string dir = program.parent_path().string();
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        dieWithParent(parent);
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        ready.exec();
    }
    MeasuredRun m;
    for (int i = 0; i < seconds * 10; ++i) {
        int status = 0;
        struct rusage use {};
        if (::wait4(pid, &status, WNOHANG, &use) == pid) {
            m.finished = true;
            m.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            m.peakKb = use.ru_maxrss;
            return m;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    support::stop(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return m;
}

// The peak resident memory (VmHWM) of a running process, in kB; 0 when gone.
inline long peakMemoryKbOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

} // namespace support
