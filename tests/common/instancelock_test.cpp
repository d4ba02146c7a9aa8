#include "support/stop.h"
#include "common/instancelock.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A process that takes the lock of `program` in `base` and holds it until
// it is killed; its pid once the lock is held (0 when it could not take it).
// Record locks never conflict within one process, so the holder must be
// another one.
pid_t holder(const std::string& base, const std::string& program) {
    int ready[2];
    if (::pipe(ready) != 0) return 0;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        std::string message;
        const char held = common::holdInstanceLock(base, program, message) && message.empty() ? 'y' : 'n';
        if (::write(ready[1], &held, 1) != 1) ::_exit(1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char held = 'n';
    const bool answered = ::read(ready[0], &held, 1) == 1;
    ::close(ready[0]);
    if (answered && held == 'y') return pid;
    support::stop(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return 0;
}

void end(pid_t pid) {
    support::stop(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// Only the same program in the same installation is refused; a copy under
// its second name, another program or another installation runs.
TEST(InstanceLock, OnlyTheSameProgramInTheSameInstallationIsRefused) {
    support::TempDir tmp{"instancelock"};
    const std::string one = (tmp.path() / "one").string() + "/", other = (tmp.path() / "other").string() + "/";
    fs::create_directories(one);
    fs::create_directories(other);
    const pid_t running = holder(one, "domora");
    ASSERT_GT(running, 0);
    struct Case {
        std::string base, program;
        bool runs;
    };
    for (const Case& c : {Case{one, "domora", false}, Case{one, "nodeplan", true}, Case{one, "postlinkev", true},
                          Case{other, "domora", true}}) {
        const pid_t second = holder(c.base, c.program);
        EXPECT_EQ(second > 0, c.runs) << c.program << " in " << c.base;
        if (second > 0) end(second);
    }
    // The refusal names the running process and the installation.
    std::string message;
    int refused[2];
    ASSERT_EQ(::pipe(refused), 0);
    const pid_t asker = ::fork();
    if (asker == 0) {
        common::holdInstanceLock(one, "domora", message);
        const ssize_t n = ::write(refused[1], message.data(), message.size());
        ::_exit(n == ssize_t(message.size()) ? 0 : 1);
    }
    ::close(refused[1]);
    char buf[1024];
    const ssize_t n = ::read(refused[0], buf, sizeof buf);
    ::close(refused[0]);
    ::waitpid(asker, nullptr, 0);
    message.assign(buf, std::size_t(std::max<ssize_t>(n, 0)));
    EXPECT_NE(message.find("domora is already running in " + one), std::string::npos) << message;
    EXPECT_NE(message.find("(process " + std::to_string(running)), std::string::npos) << message;
    end(running);
}

// A copy that was killed leaves nothing that stops the next start.
TEST(InstanceLock, AKilledCopyLeavesNoLockBehind) {
    support::TempDir tmp{"instancelock"};
    const std::string base = tmp.path().string() + "/";
    const pid_t first = holder(base, "textrelay");
    ASSERT_GT(first, 0);
    EXPECT_EQ(holder(base, "textrelay"), 0);
    end(first);
    EXPECT_TRUE(fs::exists(common::instanceLockPath(base, "textrelay")));
    const pid_t next = holder(base, "textrelay");
    EXPECT_GT(next, 0);
    if (next > 0) end(next);
}

// A program this one starts does not inherit the lock: once the holder has
// become another program, the installation's lock is free.
TEST(InstanceLock, AProgramStartedFromTheHolderDoesNotHoldTheLock) {
    support::TempDir tmp{"instancelock"};
    const std::string base = tmp.path().string() + "/";
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(ready[0]);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        std::string message;
        const char held = common::holdInstanceLock(base, "postlink", message) && message.empty() ? 'y' : 'n';
        if (::write(ready[1], &held, 1) != 1) ::_exit(1);
        // The write end closes with the exec: the parent knows it happened.
        ::execl("/bin/sleep", "sleep", "1000", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(ready[1]);
    char held = 'n', more;
    const bool answered = ::read(ready[0], &held, 1) == 1;
    const bool execed = ::read(ready[0], &more, 1) == 0;
    ::close(ready[0]);
    EXPECT_TRUE(answered && held == 'y');
    EXPECT_TRUE(execed);
    const pid_t next = holder(base, "postlink");
    EXPECT_GT(next, 0) << "the started program holds the lock";
    if (next > 0) end(next);
    end(pid);
}

} // namespace
