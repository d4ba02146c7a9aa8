#pragma once
// A piece of a test run as a process of its own, stopped and killed at a
// point it reports: for the kill tests of code that needs no program.
#include "support/stop.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <functional>

namespace support {

// Code of the test run in a forked process of its own that stops for good
// at the point it reports: as another user (`uid` other than 0), or as the
// first process of a pid namespace of its own, as domora in a container.
// It dies with the test.
class ForkedRun {
public:
    using Body = std::function<void(const std::function<void()>& reached)>;
    explicit ForkedRun(const Body& body, uid_t uid = 0, bool pidOne = false) {
        // The pid and the report on pipes of their own: a run in a namespace
        // may report before its parent has told its pid.
        int report[2], told[2];
        if (::pipe2(report, O_CLOEXEC) != 0) return;
        if (::pipe2(told, O_CLOEXEC) != 0) {
            ::close(report[0]);
            ::close(report[1]);
            return;
        }
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            support::dieWithParent(parent);
            ::close(report[0]);
            ::close(told[0]);
            pid_t self = ::getpid();
            if (pidOne) {
                if (::unshare(CLONE_NEWPID) != 0) ::_exit(90);
                self = ::fork();
                if (self < 0) ::_exit(91);
                if (self > 0) {
                    // This process is in the test's namespace: `self` is the pid the test can stop.
                    [[maybe_unused]] const ssize_t n = ::write(told[1], &self, sizeof self);
                    int status = 0;
                    while (::waitpid(self, &status, 0) < 0 && errno == EINTR) {
                    }
                    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
                }
                ::prctl(PR_SET_PDEATHSIG, SIGKILL); // its parent is outside: getppid() says 0
                if (::getpid() != 1) ::_exit(92);
            } else {
                [[maybe_unused]] const ssize_t n = ::write(told[1], &self, sizeof self);
            }
            ::close(told[1]);
            if (uid != 0) {
                if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0)
                    ::_exit(93);
                // A change of user clears the signal.
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (!pidOne && ::getppid() != parent) ::_exit(126);
            }
            const int fd = report[1];
            body([fd] {
                [[maybe_unused]] const ssize_t n = ::write(fd, "k", 1);
                for (;;) ::pause();
            });
            ::_exit(0);
        }
        ::close(report[1]);
        ::close(told[1]);
        report_ = report[0];
        if (pid_ > 0 && ::read(told[0], &run_, sizeof run_) != ssize_t(sizeof run_)) run_ = 0;
        ::close(told[0]);
    }
    ~ForkedRun() {
        if (pid_ > 0) {
            support::stop(pid_); // a run in a namespace of its own dies with it
            ::waitpid(pid_, nullptr, 0);
        }
        if (report_ >= 0) ::close(report_);
    }
    ForkedRun(const ForkedRun&) = delete;
    ForkedRun& operator=(const ForkedRun&) = delete;

    // Waits for the run's report; false when it ended before its point.
    bool reached() {
        char k = 0;
        reached_ = run_ > 0 && ::read(report_, &k, 1) == 1;
        return reached_;
    }
    // SIGKILL for a run stopped at its point; returns once it is dead.
    void kill() {
        ASSERT_TRUE(reached_) << "killed before its point";
        ASSERT_TRUE(support::stop(run_));
        ::waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }
    // The exit code of a run that ends by itself.
    int wait() {
        int status = 0;
        if (pid_ <= 0 || ::waitpid(pid_, &status, 0) != pid_) return -1;
        pid_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    pid_t pid() const { return run_; }

private:
    pid_t pid_ = -1, run_ = 0;
    int report_ = -1;
    bool reached_ = false;
};

} // namespace support
