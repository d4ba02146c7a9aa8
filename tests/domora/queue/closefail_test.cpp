// A working file whose close fails. A file system such as NFS may report a
// lost write only at the close; a local disk gives no way to make it fail,
// so this program's own close fails the close of a working file the test
// names, after the real close has been done.
#include "domora/queue/staging.h"

#include "common/textfile.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <string>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The folder whose working files' close fails, and with what.
std::string failIn;
std::atomic<int> failWith{0};

bool isWorkingFileThere(int fd) {
    if (failIn.empty() || failWith == 0) return false;
    char target[4096];
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
    if (n <= 0) return false;
    const std::string path(target, std::size_t(n));
    return path.starts_with(failIn + "/") && path.find("/.direct.~", failIn.size()) == failIn.size();
}

} // namespace

extern "C" int close(int fd) {
    using Real = int (*)(int);
    static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "close"));
    const bool fail = isWorkingFileThere(fd);
    const int rc = real(fd);
    if (rc == 0 && fail) {
        errno = failWith;
        return -1;
    }
    return rc;
}

namespace {

using namespace domora;

// A close interrupted by a signal has still closed a file written whole and
// on disk; any other failed close is a working file that may not hold its
// bytes: it is a failure and the file goes.
TEST(StagingWorkingFile, AFailedCloseIsAFailureUnlessASignalBrokeIt) {
    struct Case {
        int error;
        int expected;
        bool kept;
    };
    for (const Case c : {Case{EIO, EIO, false}, Case{ENOSPC, ENOSPC, false}, Case{EINTR, 0, true}}) {
        SCOPED_TRACE(c.error);
        support::TempDir dir("closefail");
        const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        failIn = dir.path().string();
        failWith = c.error;
        staging::Working work;
        const int rc = staging::writeWorking(fd, staging::kDirect, "00642101010000000000\r\n", work);
        const std::string name = work.name();
        failWith = 0;
        ::close(fd);
        EXPECT_EQ(rc, c.expected);
        EXPECT_EQ(common::readFile(dir.path() / name).has_value(), c.kept);
        if (c.kept) {
            EXPECT_EQ(*common::readFile(dir.path() / name), "00642101010000000000\r\n");
        }
    }
}

} // namespace
