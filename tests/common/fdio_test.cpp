#include "common/fdio.h"
#include "common/textfile.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <string>
#include <tuple>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Two programs append lines to one log; one of them cannot grow the file
// (a file size limit stands in for its full disk), so each of its appends
// fails and is cut back. The other's lines all stay, each once and whole.
TEST(AppendOrNothingTest, ACutBackNeverCutsAnotherWritersLine) {
    support::TempDir dir("fdio");
    const fs::path log = dir.path() / "ftp.logs";
    ASSERT_EQ(common::appendOrNothing(log, "start\r\n"), 0);
    constexpr int kLines = 3000;
    auto writer = [&](char who, bool limited) {
        const pid_t pid = ::fork();
        if (pid != 0) return pid;
        if (limited) {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{7, 7}; // the file holds that much already
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        int failed = 0;
        for (int i = 0; i < kLines; ++i)
            failed += common::appendOrNothing(log, std::string(1, who) + " line " + std::to_string(i) + "\r\n") != 0;
        ::_exit(limited ? failed != kLines : failed != 0);
    };
    const pid_t full = writer('A', true);
    const pid_t free = writer('B', false);
    for (pid_t pid : {full, free}) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << (pid == full ? "A" : "B");
    }
    const auto text = common::readFile(log);
    ASSERT_TRUE(text);
    std::map<std::string, int> seen;
    for (const auto& line : common::splitLines(*text)) ++seen[line];
    EXPECT_EQ(seen.size(), std::size_t(kLines) + 1) << "no line lost, none torn, none of A's";
    for (int i = 0; i < kLines; ++i) EXPECT_EQ(seen["B line " + std::to_string(i)], 1) << i;
    EXPECT_EQ(text->substr(text->size() - 2), "\r\n");
}

// A program that appends without the lock (a shell's ">>", an editor)
// writes lines beside one whose every append fails before a byte lands (a
// file size limit stands in for its full disk). The failing appends have
// nothing to cut back and cut nothing: every line of the other stays.
TEST(AppendOrNothingTest, AnAppendThatWroteNothingCutsNoLineOfAWriterWithoutTheLock) {
    support::TempDir dir("fdio");
    const fs::path log = dir.path() / "sms.log";
    ASSERT_EQ(common::appendOrNothing(log, "start\r\n"), 0);
    auto* bDone = static_cast<std::atomic<bool>*>(
        ::mmap(nullptr, sizeof(std::atomic<bool>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(bDone, MAP_FAILED);
    new (bDone) std::atomic<bool>(false);
    constexpr int kLines = 100000;
    const pid_t failing = ::fork();
    if (failing == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{7, 7}; // the file holds that much already
        ::setrlimit(RLIMIT_FSIZE, &limit);
        bool allFailed = true;
        while (!bDone->load()) allFailed = allFailed && common::appendOrNothing(log, "A never\r\n") == EFBIG;
        ::_exit(allFailed ? 0 : 1);
    }
    const pid_t plain = ::fork();
    if (plain == 0) {
        const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        bool ok = fd >= 0;
        for (int i = 0; ok && i < kLines; ++i) {
            const std::string line = "B line " + std::to_string(i) + "\r\n";
            ok = ::write(fd, line.data(), line.size()) == ssize_t(line.size());
        }
        bDone->store(true);
        ::_exit(ok ? 0 : 1);
    }
    for (pid_t pid : {plain, failing}) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << (pid == failing ? "A" : "B");
    }
    ::munmap(bDone, sizeof(std::atomic<bool>));
    const auto text = common::readFile(log);
    ASSERT_TRUE(text);
    std::map<std::string, int> seen;
    for (const auto& line : common::splitLines(*text)) ++seen[line];
    EXPECT_EQ(seen.size(), std::size_t(kLines) + 1) << "no line lost, none of A's";
    int lost = 0;
    for (int i = 0; i < kLines; ++i) lost += seen["B line " + std::to_string(i)] != 1;
    EXPECT_EQ(lost, 0);
}

// A log that is a pipe, a device, a folder or a link (to a device or to a
// file outside) is refused before a byte is written, and without waiting
// for a reader that never comes; the error says what it is. A regular file
// beside it is written as ever.
TEST(AppendOrNothingTest, APipeADeviceAFolderOrALinkIsRefusedAtOnce) {
    support::TempDir dir("fdio"), outside("fdio-outside");
    const fs::path unread = dir.path() / "unread.log", read = dir.path() / "read.log", device = dir.path() / "null.log",
                   folder = dir.path() / "folder.log", linked = dir.path() / "linked.log";
    ASSERT_EQ(::mkfifo(unread.c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo(read.c_str(), 0644), 0);
    fs::create_symlink("/dev/null", device);
    fs::create_directory(folder);
    std::ofstream(outside.path() / "target", std::ios::binary) << "outside\n";
    fs::create_symlink(outside.path() / "target", linked);
    // A reader holds this one open: a write would be taken, and must not be.
    const int reader = ::open(read.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    for (const auto& [p, err, words] : {std::tuple{unread, common::kNotARegularFile, "not a regular file"},
                                        std::tuple{read, common::kNotARegularFile, "not a regular file"},
                                        std::tuple{folder, common::kNotARegularFile, "not a regular file"},
                                        std::tuple{device, common::kALink, "a link, not written through"},
                                        std::tuple{linked, common::kALink, "a link, not written through"}}) {
        SCOPED_TRACE(p.filename().string());
        const int got = common::appendOrNothing(p, "a line\r\n");
        EXPECT_EQ(got, err);
        EXPECT_EQ(common::ioErrorText("Error writing", p, got), "Error writing " + p.string() + ": " + words);
    }
    char buf[16];
    EXPECT_EQ(::read(reader, buf, sizeof buf), 0) << "nothing reached the reader";
    ::close(reader);
    EXPECT_TRUE(fs::is_fifo(unread) && fs::is_fifo(read) && fs::is_symlink(device) && fs::is_symlink(linked));
    EXPECT_TRUE(fs::is_empty(folder));
    EXPECT_EQ(common::readFile(outside.path() / "target").value_or(""), "outside\n");
    EXPECT_EQ(common::appendOrNothing(dir.path() / "plain.log", "a line\r\n"), 0);
    EXPECT_EQ(common::readFile(dir.path() / "plain.log").value_or(""), "a line\r\n");
}

// Working files of a process that no longer runs are removed; those of a
// running one (this test, or pid 1) and names of another form stay.
TEST(WorkingFilesTest, OnlyThoseOfEndedProcessesGo) {
    support::TempDir dir("fdio");
    const pid_t dead = ::fork();
    if (dead == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
    const std::string d = std::to_string(dead), me = std::to_string(::getpid());
    fs::create_directories(dir.path() / "sub");
    const std::vector<std::string> gone{"a.txt.~" + d + "-0", ".~" + d + "-17", "sub/b.cfg.~" + d + "-3"};
    const std::vector<std::string> kept{"a.txt",      "c.txt.~" + me + "-2", "d.txt.~1-0",  "e.txt~" + d + "-1",
                                        "f.~" + d,    "g.~" + d + "-",       "h.~x-1",      "i.~" + d + "-1a",
                                        "a.txt.~" + d + "-0.run"};
    for (const auto& name : gone) std::ofstream(dir.path() / name) << "half";
    for (const auto& name : kept) std::ofstream(dir.path() / name) << "keep";
    fs::create_directory(dir.path() / ("dir.~" + d + "-5"));

    common::removeDeadWorkingFiles(dir.path());
    EXPECT_TRUE(fs::exists(dir.path() / ("sub/b.cfg.~" + d + "-3"))) << "not below unless asked";
    common::removeDeadWorkingFiles(dir.path(), true);
    for (const auto& name : gone) EXPECT_FALSE(fs::exists(dir.path() / name)) << name;
    for (const auto& name : kept) EXPECT_TRUE(fs::exists(dir.path() / name)) << name;
    EXPECT_TRUE(fs::is_directory(dir.path() / ("dir.~" + d + "-5")));
}

// The look before an open: nothing there, or a regular file, is the
// program's own to write; a link or anything else is told apart.
TEST(OwnFileOrNothing, TellsAFileOfItsOwnFromALinkOrAnythingElse) {
    support::TempDir dir("ownfile");
    const fs::path plain = dir.path() / "plain", fifo = dir.path() / "fifo", folder = dir.path() / "folder",
                   linked = dir.path() / "linked", dangling = dir.path() / "dangling";
    std::ofstream(plain) << "x";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    fs::create_directory(folder);
    fs::create_symlink(plain, linked);
    fs::create_symlink(dir.path() / "nowhere", dangling);
    for (const auto& [p, want] : {std::pair{dir.path() / "missing", 0}, std::pair{plain, 0},
                                  std::pair{fifo, common::kNotARegularFile}, std::pair{folder, common::kNotARegularFile},
                                  std::pair{linked, common::kALink}, std::pair{dangling, common::kALink}}) {
        SCOPED_TRACE(p.filename().string());
        errno = ENOENT; // what an earlier call may leave
        EXPECT_EQ(common::ownFileOrNothing(p), want);
    }
}

} // namespace
