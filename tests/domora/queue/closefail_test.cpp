// A working file whose close fails, and one a start gets to between its
// creation and its lock. A file system such as NFS may report a lost write
// only at the close; a local disk gives no way to make it fail, and no
// start can be timed into that gap: this program's own close fails the
// close of a working file the test names, after the real close has been
// done, and its own flock lets a "start" act on the file first.
#include "domora/queue/staging.h"

#include "common/textfile.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace fs = std::filesystem;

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

// What a start does to the next working file created in `raceIn` before
// its writer locks it.
std::string raceIn;
std::function<void(const std::string& path)> raceWith;
std::string racedPath;

std::string pathOf(int fd) {
    char target[4096];
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, std::size_t(n)) : std::string();
}

} // namespace

extern "C" int flock(int fd, int op) {
    using Real = int (*)(int, int);
    static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "flock"));
    if (raceWith && !raceIn.empty()) {
        const std::string path = pathOf(fd);
        if (path.starts_with(raceIn + "/.direct.~")) {
            const auto start = std::exchange(raceWith, nullptr);
            racedPath = path;
            start(path);
        }
    }
    return real(fd, op);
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

namespace {

// A start that took a new working file for one left behind before its
// writer locked it (it holds its lock, or removed it already): the writer
// leaves it to that start and writes under another name.
TEST(StagingWorkingFile, AFileAStartGotToFirstIsLeftToIt) {
    int held = -1;
    struct Case {
        const char* what;
        std::function<void(const std::string&)> start;
        bool stays;
    };
    const Case cases[] = {
        {"holds its lock",
         [&](const std::string& path) {
             held = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
             if (held >= 0) ::flock(held, LOCK_EX | LOCK_NB);
         },
         true},
        {"removed it", [](const std::string& path) { ::unlink(path.c_str()); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        support::TempDir dir("racing");
        const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        raceIn = dir.path().string();
        racedPath.clear();
        raceWith = c.start;
        staging::Working work;
        const int rc = staging::writeWorking(fd, staging::kDirect, "00642101010000000000\r\n", work);
        raceWith = nullptr;
        ::close(fd);
        ASSERT_FALSE(racedPath.empty()) << "no start came between the creation and the lock";
        ASSERT_EQ(rc, 0) << std::strerror(rc);
        EXPECT_NE(dir.path() / work.name(), fs::path(racedPath));
        EXPECT_EQ(common::readFile(dir.path() / work.name()).value_or(""), "00642101010000000000\r\n");
        // Its own file is locked: a start leaves it.
        const int other = ::open((dir.path() / work.name()).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(other, 0);
        EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
        ::close(other);
        EXPECT_EQ(fs::exists(racedPath), c.stays);
        if (held >= 0) ::close(std::exchange(held, -1));
    }
}

} // namespace
