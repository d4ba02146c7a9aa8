#pragma once
// Signals for the processes a test started, and the hooks that make every
// such process die with the test, also when the test binary is SIGKILLed.
//
// A pid that is not positive is never signalled: kill(0, ...) reaches every
// process of the test's own group, which under ctest is the runner and every
// test beside it, and kill(-1, ...) reaches every process the user owns. A
// pid of 0 is what a failed start, a program that already ended
// (QProcess::processId) or a lock file that held no number gives; the test
// fails instead, naming the signal it meant to send.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QProcess>

#include <cstring>
#include <functional>
#include <string>

namespace support {

namespace detail {
inline bool refused(long long pid, int sig, const char* what) {
    if (pid > 0 && pid != ::getpid() && pid != ::getpgrp()) return false;
    ADD_FAILURE() << "refused to send " << ::strsignal(sig) << " to " << what << " " << pid
                  << ": not a process the test started";
    return true;
}
} // namespace detail

// Sends `sig` to `pid`, a process the test started. False, with the test
// failed and nothing sent, for a pid that is not positive or is the test's
// own; false as well when the process is gone (kill's ESRCH).
inline bool stop(long long pid, int sig = SIGKILL) {
    if (detail::refused(pid, sig, "pid")) return false;
    return ::kill(static_cast<pid_t>(pid), sig) == 0;
}

// Sends `sig` to the process group that `leader` leads (a child the test
// put in a group of its own), with the same refusals as stop.
inline bool stopGroup(long long leader, int sig = SIGKILL) {
    if (detail::refused(leader, sig, "process group")) return false;
    return ::kill(-static_cast<pid_t>(leader), sig) == 0;
}

// In a forked child before exec: dies with the thread that forked it (the
// test's), also when that one died before this call. A program started
// through setpriv --reuid loses this at the change of user: give setpriv
// "--pdeathsig=KILL" as well.
inline void dieWithParent(pid_t parent) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(126);
}

// A QProcess whose program dies with the test (it must be started from the
// thread that lives as long as the test: the main one). `more` runs in the
// child as well, after that (a process group of its own, a descriptor).
inline void diesWithTest(QProcess& p, std::function<void()> more = {}) {
    const pid_t parent = ::getpid();
    p.setChildProcessModifier([parent, more = std::move(more)] {
        dieWithParent(parent);
        if (more) more();
    });
}

} // namespace support
