#include "common/writerlease.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <fstream>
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

} // namespace
