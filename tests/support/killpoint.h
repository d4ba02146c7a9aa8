#pragma once
// A program run as a child without waiting for it, and a watcher that kills
// it outright (SIGKILL) at the n-th file system event of a kind: the kill
// tables of the programs that take items from a peer.
#include "support/execready.h"
#include "support/hang.h"
#include "support/stop.h"

#include <sys/inotify.h>
#include <sys/wait.h>
#include <poll.h>
#include <grp.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace support {

// SIGKILL for `pid`; returns once it is dead (not yet reaped).
inline void killNow(pid_t pid) {
    if (!stop(pid)) return;
    siginfo_t info{};
    ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
}

// As root, `dir` and everything in it become the user nobody's (for
// Child::startAsOrdinaryUser); nothing changes otherwise. False when an
// owner could not be changed.
inline bool giveToNobody(const std::filesystem::path& dir) {
    if (::geteuid() != 0) return true;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (::lchown(e.path().c_str(), 65534, 65534) != 0) return false;
    return ::lchown(dir.c_str(), 65534, 65534) == 0;
}

// As root, this process itself acts as the user nobody (effective ids, no
// supplementary groups) until the object ends, so code run in the test meets
// the permissions an ordinary user would; as it is otherwise. Hand it its
// files with giveToNobody first.
class AsNobody {
public:
    AsNobody() {
        if (::geteuid() != 0) return;
        const int n = ::getgroups(0, nullptr);
        groups_.resize(n > 0 ? std::size_t(n) : 0);
        if (n > 0) ::getgroups(n, groups_.data());
        active_ = true;
        ok_ = ::setgroups(0, nullptr) == 0 && ::setegid(65534) == 0 && ::seteuid(65534) == 0;
    }
    ~AsNobody() {
        if (!active_) return;
        (void)::seteuid(0);
        (void)::setegid(0);
        (void)::setgroups(groups_.size(), groups_.data());
    }
    AsNobody(const AsNobody&) = delete;
    AsNobody& operator=(const AsNobody&) = delete;
    bool ok() const { return ok_; }

private:
    std::vector<gid_t> groups_;
    bool active_ = false, ok_ = true;
};

class Child {
public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { end(std::chrono::seconds(0)); }

    // Starts `program` with `args` in `dir`.
    void start(const std::filesystem::path& dir, const std::string& program, const std::vector<std::string>& args = {}) {
        std::vector<std::string> all{program};
        all.insert(all.end(), args.begin(), args.end());
        const ExecReady ready(all);
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            dieWithParent(parent);
            if (::chdir(dir.c_str()) != 0) ::_exit(126);
            ready.exec();
        }
    }
    // Starts the program in `dir` as the user nobody when the tests run as
    // root, so it meets the permissions an ordinary user would; as it is
    // otherwise. Hand it its files with giveToNobody first.
    void startAsOrdinaryUser(const std::filesystem::path& dir, const std::string& program) {
        if (::geteuid() == 0)
            start(dir, "/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "--pdeathsig=KILL", program});
        else
            start(dir, program);
    }
    // The exit code; -1 when it had to be killed or was killed. A limit of
    // 0 kills it at once; any other waits for its end, killing it only after
    // the hang guard.
    int end(std::chrono::seconds limit = kHang) {
        if (pid_ <= 0) return -1;
        const auto until = std::chrono::steady_clock::now() + (limit.count() > 0 ? hangBound(limit) : limit);
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until) {
                stop(pid_);
                ::waitpid(pid_, &status, 0);
                pid_ = 0;
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        pid_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // The running copy's process id, 0 when none runs.
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = 0;
};

// Kills the process `pid()` names at the n-th event that `counts` accepts.
class FileKill {
public:
    struct Watch {
        std::filesystem::path dir;
        std::uint32_t mask; // IN_CREATE, IN_MOVED_TO, ...
    };
    // `counts(watch, event)`: `watch` is the index into `watches`.
    using Counts = std::function<bool(std::size_t watch, const inotify_event& e)>;
    FileKill(const std::vector<Watch>& watches, Counts counts, int n, std::function<pid_t()> pid)
        : counts_(std::move(counts)), n_(n), pid_(std::move(pid)), fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        for (const Watch& w : watches) {
            std::filesystem::create_directories(w.dir);
            wds_.push_back(::inotify_add_watch(fd_, w.dir.c_str(), w.mask));
        }
        thread_ = std::thread([this] { loop(); });
    }
    ~FileKill() {
        stop();
        ::close(fd_);
    }
    void stop() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
    }
    bool fired() const { return fired_; }

private:
    void loop() {
        alignas(inotify_event) char buf[16384];
        int seen = 0;
        while (!done_ && !fired_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const ssize_t got = ::read(fd_, buf, sizeof buf);
            for (ssize_t i = 0; i < got && !fired_;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + i);
                i += ssize_t(sizeof(inotify_event) + e->len);
                std::size_t watch = 0;
                while (watch < wds_.size() && wds_[watch] != e->wd) ++watch;
                if (watch < wds_.size() && counts_(watch, *e) && ++seen == n_) {
                    killNow(pid_());
                    fired_ = true;
                }
            }
        }
    }
    Counts counts_;
    int n_;
    std::function<pid_t()> pid_;
    int fd_;
    std::vector<int> wds_;
    std::atomic<bool> done_{false}, fired_{false};
    std::thread thread_;
};

} // namespace support
