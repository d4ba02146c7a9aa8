#pragma once
// A stand-in server (a Python FTP or mail server, vsftpd) run as a child of
// the test: in a process group of its own, killed with the test process
// (PR_SET_PDEATHSIG: a test cut by a time-out leaves no server behind), and
// killed and reaped, the whole group, when its guard goes. It counts as ready
// once it listens on its port, seen in /proc without connecting to it, so a
// stand-in that counts the connections it takes counts only the test's.
#include "support/execready.h"
#include "support/stop.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace support {

// How long a stand-in may take to listen: Python starts slowly on a loaded
// two-core machine (more than 12 s has been seen).
inline constexpr std::chrono::seconds kStandInReady{90};

// Whether process `pid` holds a socket listening on TCP `port` (IPv4 or IPv6).
inline bool listensOn(pid_t pid, int port) {
    std::set<std::string> inodes;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line); // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            const auto colon = local.rfind(':');
            if (state != "0A" || colon == std::string::npos) continue;
            if (std::stoi(local.substr(colon + 1), nullptr, 16) == port) inodes.insert("socket:[" + inode + "]");
        }
    }
    if (inodes.empty()) return false;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = ::opendir(fds.c_str());
    if (!dir) return false;
    bool found = false;
    while (const dirent* e = ::readdir(dir)) {
        char target[64] = {};
        const std::string link = fds + "/" + e->d_name;
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0 && inodes.count(std::string(target, std::size_t(n)))) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

class StandIn {
public:
    StandIn() = default;
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;
    ~StandIn() { stop(); }

    // Starts `args` (args[0] a full path) with its output in `logFile` and
    // waits until it listens on `port`. False, with the server ended, when it
    // ended first or did not listen within `limit`.
    bool start(const std::vector<std::string>& args, const std::filesystem::path& logFile, int port,
               std::chrono::seconds limit = kStandInReady) {
        stop();
        const ExecReady ready(args);
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            dieWithParent(parent);
            ExecReady::outputTo(logFile.c_str(), 1, 2);
            const int nothing = ::open("/dev/null", O_RDONLY);
            if (nothing >= 0) ::dup2(nothing, 0);
            ready.exec();
        }
        if (pid_ < 0) return pid_ = 0, false;
        ::setpgid(pid_, pid_); // whichever of the two runs first
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (listensOn(pid_, port)) return true;
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = 0;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        stop();
        return false;
    }
    // Kills the server's whole group (its per-connection processes too) and reaps it.
    void stop() {
        if (pid_ <= 0) return;
        support::stopGroup(pid_);
        support::stop(pid_);
        ::waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }
    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = 0;
};

} // namespace support
