#include "common/writerlease.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <csignal>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A writer opening a file while a read lease on it is held makes the kernel
// send the lease break signal, whose default ends the program at once. Once
// a program has asked writerOf, that signal ends nothing: here a lease is
// held for as long as another process needs to meet it, as writerOf holds
// one for a moment. And a file another process holds open for writing is
// told as held.
TEST(WriterLease, TheBreakSignalAWriterProvokesEndsNothing) {
    support::TempDir tmp("writerlease");
    const auto file = tmp.path() / "a.run";
    std::ofstream(file) << "x";
    EXPECT_EQ(common::writerOf(file), common::Writer::None);
    EXPECT_EQ(common::writerOf(tmp.path() / "gone.run"), common::Writer::None);

    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) != 0) GTEST_SKIP() << "no leases here";
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        const int w = ::open(file.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        ::_exit(w < 0 && errno == EWOULDBLOCK ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer met the lease and broke it";
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
    ::close(fd);
    SUCCEED() << "still here after the break signal";

    int pipeFd[2];
    ASSERT_EQ(::pipe(pipeFd), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        const int w = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
        char c = w >= 0 ? 'y' : 'n';
        [[maybe_unused]] auto n = ::write(pipeFd[1], &c, 1);
        for (;;) ::pause(); // holds it until the test is done

    }
    char opened = 0;
    ASSERT_EQ(::read(pipeFd[0], &opened, 1), 1);
    EXPECT_EQ(opened, 'y');
    EXPECT_EQ(common::writerOf(file), common::Writer::Busy);
    ::close(pipeFd[1]);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ::close(pipeFd[0]);
    EXPECT_EQ(common::writerOf(file), common::Writer::None);
}

// What the open itself says: a file held by another's write lease is a
// writer's; one this program may not read (an ordinary user before a file
// of mode 000) tells nothing of a writer, and the read says why.
TEST(WriterLease, AnOpenRefusedIsToldByWhy) {
    support::TempDir tmp("writerlease");
    const auto file = tmp.path() / "a.run";
    std::ofstream(file) << "x";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        ::signal(SIGIO, SIG_IGN);
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        const char c = fd >= 0 && ::fcntl(fd, F_SETLEASE, F_WRLCK) == 0 ? 'y' : 'n';
        [[maybe_unused]] auto n = ::write(ready[1], &c, 1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char leased = 0;
    const bool told = ::read(ready[0], &leased, 1) == 1;
    ::close(ready[0]);
    if (told && leased == 'y') {
        EXPECT_EQ(common::writerOf(file), common::Writer::Busy);
    }
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ASSERT_TRUE(told);

    if (::geteuid() == 0) {
        ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
        ASSERT_EQ(::chmod(file.c_str(), 0), 0);
        const pid_t nobody = ::fork();
        ASSERT_GE(nobody, 0);
        if (nobody == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
            int error = 0;
            const common::Writer w = common::writerOf(file, &error);
            ::_exit(w == common::Writer::Unknown && error == EACCES ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(nobody, &status, 0), nobody);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a file it may not read tells no writer";
    }
}

// The lease question leaves nothing behind for the programs started after
// it: the break signal has its default there.
TEST(WriterLease, AProgramStartedAfterTheQuestionHasTheDefaultBreakSignal) {
    support::TempDir tmp("writerlease");
    const auto file = tmp.path() / "a.run";
    std::ofstream(file) << "x";
    common::writerOf(file);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(out[1], 1);
        ::execl("/bin/cat", "cat", "/proc/self/status", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string status;
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) status.append(buf, std::size_t(n));
    ::close(out[0]);
    ::waitpid(child, nullptr, 0);
    const auto at = status.find("SigIgn:\t");
    ASSERT_NE(at, std::string::npos) << status;
    const unsigned long long ignored = std::stoull(status.substr(at + 8, 16), nullptr, 16);
    EXPECT_EQ(ignored & (1ULL << (SIGIO - 1)), 0u) << "SIGIO is ignored in a program started afterwards";
    struct sigaction now {};
    ASSERT_EQ(::sigaction(SIGIO, nullptr, &now), 0);
    EXPECT_NE(now.sa_handler, SIG_DFL) << "the break signal would end this program";
}

} // namespace
