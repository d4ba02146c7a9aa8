#include "common/snapshotfiles.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class SnapshotFilesTest : public ::testing::Test {
protected:
    void put(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }
    static std::string bytesOf(const fs::path& p) { return common::readFile(p).value_or("<missing>"); }
    static ino_t inodeOf(const fs::path& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
    }
    static void ageAnHour(const fs::path& p) { fs::last_write_time(p, fs::last_write_time(p) - std::chrono::hours(1)); }

    void SetUp() override { files_.keepSparesUnder(dir_ / ".spares"); }

    support::TempDir tmp_{"snapshotfiles"};
    fs::path dir_ = tmp_.path();
    common::SnapshotFiles files_;
};

// The same bytes on a file nobody touched: no new inode, but the time moves
// on as a write would move it (watchdogs and readers go by the time).
TEST_F(SnapshotFilesTest, SameBytesOnAnUntouchedFileOnlyMoveItsTime) {
    using Write = std::function<common::SnapshotFiles::Outcome(const fs::path&, std::string_view)>;
    const std::pair<const char*, Write> writers[] = {
        {"replace", [&](const fs::path& p, std::string_view b) { return files_.replace(p, b); }},
        {"rewrite", [&](const fs::path& p, std::string_view b) { return files_.rewrite(p, b); }},
    };
    for (const auto& [how, write] : writers) {
        SCOPED_TRACE(how);
        const fs::path p = dir_ / (std::string(how) + ".txt");
        ASSERT_TRUE(write(p, "21.5\r\n").written);
        const ino_t first = inodeOf(p);
        const auto before = fs::last_write_time(p);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));

        const auto again = write(p, "21.5\r\n");
        ASSERT_TRUE(again.result) << again.result.error;
        EXPECT_FALSE(again.written);
        EXPECT_EQ(inodeOf(p), first);
        EXPECT_GT(fs::last_write_time(p), before);
        EXPECT_EQ(bytesOf(p), "21.5\r\n");

        // A file whose time someone else set is no longer the one written.
        ageAnHour(p);
        EXPECT_TRUE(write(p, "21.5\r\n").written);
        EXPECT_FALSE(write(p, "21.5\r\n").written);
        EXPECT_TRUE(write(p, "21.6\r\n").written);
        EXPECT_EQ(bytesOf(p), "21.6\r\n");
    }
}

// Whatever someone else did to the file since, the writer's bytes end up in it.
TEST_F(SnapshotFilesTest, AFileChangedByAnyoneElseIsWrittenAgain) {
    const std::pair<const char*, std::function<void(const fs::path&)>> meddlers[] = {
        {"removed", [](const fs::path& p) { fs::remove(p); }},
        {"replaced by another file of the same size",
         [&](const fs::path& p) {
             const fs::path other = p.string() + ".new";
             put(other, "99.9\r\n");
             fs::rename(other, p);
         }},
        {"rewritten in place, longer", [&](const fs::path& p) { put(p, "99.99\r\n"); }},
        {"emptied", [&](const fs::path& p) { put(p, ""); }},
    };
    for (const auto& [what, meddle] : meddlers) {
        SCOPED_TRACE(what);
        for (const bool inPlace : {false, true}) {
            const fs::path p = dir_ / (std::string(inPlace ? "w_" : "r_") + what + ".txt");
            auto write = [&] { return inPlace ? files_.rewrite(p, "21.5\r\n") : files_.replace(p, "21.5\r\n"); };
            ASSERT_TRUE(write().written);
            meddle(p);
            const auto out = write();
            ASSERT_TRUE(out.result) << out.result.error;
            EXPECT_TRUE(out.written);
            EXPECT_EQ(bytesOf(p), "21.5\r\n");
        }
    }
}

// A working file written in place keeps no tail of a longer earlier text.
TEST_F(SnapshotFilesTest, InPlaceRewriteCutsAnEarlierLongerText) {
    const fs::path p = dir_ / "heater.txtt";
    put(p, "a much longer report than the next one\r\n");
    ASSERT_TRUE(files_.rewrite(p, "short\r\n").written);
    EXPECT_EQ(bytesOf(p), "short\r\n");
    ASSERT_TRUE(files_.rewrite(p, "longer again\r\n").written);
    EXPECT_EQ(bytesOf(p), "longer again\r\n");
    ASSERT_TRUE(common::writeWhole(p, "x", common::WriteMode::Create));
    EXPECT_EQ(bytesOf(p), "x");
}

TEST_F(SnapshotFilesTest, AFailedWriteSaysWhyAndForgetsTheFile) {
    const fs::path p = dir_ / "missing folder" / "v.txt";
    const auto out = files_.replace(p, "1\r\n");
    EXPECT_FALSE(out.result);
    EXPECT_FALSE(out.written);
    EXPECT_NE(out.result.error.find("missing folder"), std::string::npos) << out.result.error;
    EXPECT_EQ(files_.remembered(), 0u);
}

// A changed file goes in by exchange with the file it replaced one change
// before, so a steady stream of changes makes no new inodes.
TEST_F(SnapshotFilesTest, AChangeReusesTheFileItReplaced) {
    const fs::path p = dir_ / "Kitchen Sensor 1.txt";
    std::vector<ino_t> inodes;
    for (const char* v : {"1\r\n", "2\r\n", "3\r\n", "4\r\n", "5\r\n"}) {
        const auto out = files_.replace(p, v);
        ASSERT_TRUE(out.result) << out.result.error;
        ASSERT_TRUE(out.written);
        EXPECT_EQ(bytesOf(p), v);
        inodes.push_back(inodeOf(p));
    }
    EXPECT_NE(inodes[1], inodes[2]);
    EXPECT_EQ(inodes[3], inodes[1]);
    EXPECT_EQ(inodes[4], inodes[2]);
    const fs::path spares = files_.spareFolder();
    ASSERT_FALSE(spares.empty());
    EXPECT_EQ(spares.parent_path(), dir_ / ".spares");
    EXPECT_EQ(std::distance(fs::directory_iterator(spares), fs::directory_iterator()), 1);
    // Nothing of the spares shows beside the file.
    for (const auto& e : fs::directory_iterator(dir_))
        EXPECT_TRUE(e.path() == p || e.path() == dir_ / ".spares") << e.path();
}

// A reused spare that held a longer value is cut to the new one: readers
// never see the tail of an older, longer value. Each row alternates between
// the two inodes of the name, so every value after the second lands in a
// spare that held the value two changes before.
TEST_F(SnapshotFilesTest, AReusedSpareIsCutToTheNewValue) {
    const std::vector<std::vector<std::string>> rows{
        {"-12.5\r\n", "100\r\n", "7\r\n", "1\r\n", "\r\n", ""},
        {"a long status line of the heating\r\n", "short\r\n", "x\r\n", "y\r\n"},
        {"12345678\r\n", "1\r\n", "1234\r\n", "12\r\n", "123456789012\r\n", "3\r\n"},
    };
    int row = 0;
    for (const auto& values : rows) {
        const fs::path p = dir_ / ("Sensor " + std::to_string(++row) + ".txt");
        std::vector<ino_t> inodes;
        for (const std::string& v : values) {
            const auto out = files_.replace(p, v);
            ASSERT_TRUE(out.result) << out.result.error;
            EXPECT_EQ(bytesOf(p), v) << "row " << row << " after " << inodes.size() << " changes";
            EXPECT_EQ(fs::file_size(p), v.size()) << "row " << row;
            inodes.push_back(inodeOf(p));
        }
        // The values after the second went into reused spares.
        EXPECT_EQ(inodes[2], inodes[0]) << "row " << row;
        EXPECT_EQ(inodes[3], inodes[1]) << "row " << row;
    }
}

// The file a change replaced is written again only when nobody could still
// see it: not while a reader holds it open, not when it has another name,
// and a link that stood in the file's place is never followed.
TEST_F(SnapshotFilesTest, ASpareSomeoneCouldStillSeeIsNeverWritten) {
    auto changes = [&](const fs::path& p, int from, int to) {
        for (int i = from; i <= to; ++i) {
            const std::string v = std::to_string(i) + "\r\n";
            const auto out = files_.replace(p, v);
            ASSERT_TRUE(out.result) << out.result.error;
            ASSERT_EQ(bytesOf(p), v);
        }
    };
    // A reader opens the file after change `upTo` and holds it while more
    // follow: it still reads that change.
    auto readerKeeps = [&](const fs::path& p, int upTo) {
        changes(p, 1, upTo);
        const int fd = ::open(p.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        changes(p, upTo + 1, upTo + 4);
        char buf[16] = {};
        EXPECT_EQ(std::string(buf, std::size_t(::pread(fd, buf, sizeof buf, 0))), std::to_string(upTo) + "\r\n");
        ::close(fd);
        changes(p, upTo + 5, upTo + 7);
    };
    {
        SCOPED_TRACE("a reader holds the old file open");
        readerKeeps(dir_ / "read.txt", 2);
    }
    {
        // The file from before this writer is asked for and then kept for
        // its next turn; a reader's open must not be taken for the writer's.
        SCOPED_TRACE("a reader opens a file from before the writer after its first reuse");
        put(dir_ / "earlier.txt", "0\r\n");
        readerKeeps(dir_ / "earlier.txt", 2);
    }
    {
        // Past the descriptors it may keep, the writer opens each spare anew
        // and asks for it every time.
        SCOPED_TRACE("a reader holds a file the writer keeps no descriptor of");
        for (std::size_t i = 0; i < common::SnapshotFiles::kMaxHeld; ++i)
            changes(dir_ / ("held" + std::to_string(i)), 1, 3);
        readerKeeps(dir_ / "unheld.txt", 3);
    }
    {
        // The changes before it went through unasked: nobody had opened
        // their files. The map holds the file after its descriptor is gone.
        SCOPED_TRACE("a reader maps the old file and lets the descriptor go");
        const fs::path p = dir_ / "mapped.txt";
        changes(p, 1, 8);
        const int fd = ::open(p.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        void* map = ::mmap(nullptr, 16, PROT_READ, MAP_SHARED, fd, 0);
        ::close(fd);
        ASSERT_NE(map, MAP_FAILED);
        changes(p, 9, 14);
        EXPECT_EQ(std::string(static_cast<const char*>(map), 3), "8\r\n");
        ::munmap(map, 16);
        changes(p, 15, 17);
    }
    {
        SCOPED_TRACE("another name links to the old file");
        const fs::path p = dir_ / "linked.txt", other = dir_ / "kept.txt";
        changes(p, 1, 2);
        fs::create_hard_link(p, other);
        changes(p, 3, 6);
        EXPECT_EQ(bytesOf(other), "2\r\n");
    }
    {
        SCOPED_TRACE("a link stood in the file's place");
        const fs::path p = dir_ / "symlinked.txt", outside = dir_ / "outside.txt";
        put(outside, "keep\r\n");
        fs::create_symlink(outside, p);
        changes(p, 1, 4);
        EXPECT_EQ(bytesOf(outside), "keep\r\n");
        EXPECT_FALSE(fs::is_symlink(p));
    }
}

// A file a reader opened is asked for (a lease) before it is written again;
// the lease is gone before the file goes out, so no reader ever waits on it.
// A non-blocking open fails at once while a lease stands.
TEST_F(SnapshotFilesTest, NoReaderWaitsOnAFileThatWasAskedFor) {
    const fs::path p = dir_ / "Kitchen Sensor 5.txt";
    for (int i = 1; i <= 12; ++i) {
        const std::string v = std::to_string(i) + "\r\n";
        ASSERT_TRUE(files_.replace(p, v).written);
        const int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(fd, 0) << "change " << i << ": " << std::strerror(errno);
        char buf[16] = {};
        EXPECT_EQ(std::string(buf, std::size_t(::pread(fd, buf, sizeof buf, 0))), v);
        ::close(fd);
    }
}

// What stood at a name is looked at as it comes out of the exchange: a
// folder someone put there goes back at once and the write fails as a
// plain replace over a folder fails; nothing of it stays among the spares.
TEST_F(SnapshotFilesTest, AFolderAtTheNameIsPutBackAndTheWriteFails) {
    const fs::path p = dir_ / "Kitchen Sensor 2.txt";
    ASSERT_TRUE(files_.replace(p, "1\r\n").written);
    ASSERT_TRUE(files_.replace(p, "2\r\n").written);
    fs::remove(p);
    fs::create_directory(p);
    put(p / "inside.txt", "kept\r\n");
    const auto out = files_.replace(p, "3\r\n");
    EXPECT_FALSE(out.result);
    EXPECT_NE(out.result.error.find("Kitchen Sensor 2.txt"), std::string::npos) << out.result.error;
    ASSERT_TRUE(fs::is_directory(p));
    EXPECT_EQ(bytesOf(p / "inside.txt"), "kept\r\n");
    for (const auto& e : fs::recursive_directory_iterator(files_.spareFolder()))
        EXPECT_FALSE(e.is_directory()) << e.path();
    // Once the folder is gone, the name is written again.
    fs::remove_all(p);
    ASSERT_TRUE(files_.replace(p, "4\r\n").written);
    EXPECT_EQ(bytesOf(p), "4\r\n");
}

// Permission bits someone gives a name stay with it through the changes
// after, whichever of the name's two files a change lands in.
TEST_F(SnapshotFilesTest, ANameKeepsThePermissionBitsSomeoneGaveIt) {
    const fs::path p = dir_ / "Kitchen Sensor 3.txt";
    auto modeOf = [&] { return fs::status(p).permissions() & fs::perms::mask; };
    int value = 0;
    auto change = [&] {
        const std::string v = std::to_string(++value) + "\r\n";
        const auto out = files_.replace(p, v);
        ASSERT_TRUE(out.result) << out.result.error;
        ASSERT_TRUE(out.written);
        ASSERT_EQ(bytesOf(p), v);
    };
    change();
    change();
    for (const fs::perms given : {fs::perms(0600), fs::perms(0640), fs::perms(0604)}) {
        fs::permissions(p, given);
        for (int i = 0; i < 3; ++i) {
            change();
            EXPECT_EQ(modeOf(), given) << "change " << value;
        }
    }
}

// A reader that held the old file open may even have written to it before
// letting go: the spare it became is still cut to the new value, so no one
// sees the tail of what the reader wrote.
TEST_F(SnapshotFilesTest, ASpareAReaderWroteToIsStillCut) {
    const fs::path p = dir_ / "Kitchen Sensor 4.txt";
    ASSERT_TRUE(files_.replace(p, "1\r\n").written);
    ASSERT_TRUE(files_.replace(p, "2\r\n").written);
    const int fd = ::open(p.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(files_.replace(p, "3\r\n").written);
    const std::string longer = "a much longer text than any value\r\n";
    ASSERT_EQ(::pwrite(fd, longer.data(), longer.size(), 0), ssize_t(longer.size()));
    ::close(fd);
    for (const char* v : {"4\r\n", "5\r\n", "6\r\n"}) {
        ASSERT_TRUE(files_.replace(p, v).written);
        EXPECT_EQ(bytesOf(p), v);
    }
}

// Each process has its own spare folder, locked while it lives; a folder
// left by a process that is gone is removed by the next one to start.
TEST_F(SnapshotFilesTest, FoldersOfProcessesThatAreGoneAreRemoved) {
    const fs::path abandoned = dir_ / ".spares" / "abandoned";
    fs::create_directories(abandoned);
    put(abandoned / "7", "old\r\n");
    ASSERT_TRUE(files_.replace(dir_ / "a.txt", "1\r\n").written);
    ASSERT_TRUE(files_.replace(dir_ / "a.txt", "2\r\n").written);
    const fs::path mine = files_.spareFolder();
    EXPECT_FALSE(fs::exists(abandoned));
    std::optional<common::SnapshotFiles> second;
    second.emplace();
    second->keepSparesUnder(dir_ / ".spares");
    ASSERT_TRUE(second->replace(dir_ / "b.txt", "1\r\n").written);
    ASSERT_TRUE(second->replace(dir_ / "b.txt", "2\r\n").written);
    const fs::path theirs = second->spareFolder();
    EXPECT_NE(theirs, mine);
    EXPECT_TRUE(fs::exists(mine)) << "a live writer's folder stays";
    ASSERT_TRUE(files_.replace(dir_ / "a.txt", "3\r\n").written);
    EXPECT_EQ(bytesOf(dir_ / "a.txt"), "3\r\n");
    EXPECT_EQ(bytesOf(dir_ / "b.txt"), "2\r\n");
    ASSERT_TRUE(fs::exists(theirs));
    second.reset();
    EXPECT_FALSE(fs::exists(theirs)) << "a writer that ends takes its folder with it";
}

// Spares on another disk cannot be exchanged in: every change still lands,
// the usual way.
TEST_F(SnapshotFilesTest, SparesOnAnotherDiskStillLetEveryChangeLand) {
    support::TempDir elsewhere{"snapshotfiles-spares", support::memoryTempRoot()};
    struct stat a {
    }, b{};
    ASSERT_EQ(::stat(dir_.c_str(), &a), 0);
    ASSERT_EQ(::stat(elsewhere.path().c_str(), &b), 0);
    if (a.st_dev == b.st_dev) GTEST_SKIP() << "the test folder is on /dev/shm too";
    common::SnapshotFiles files;
    files.keepSparesUnder(elsewhere.path());
    const fs::path p = dir_ / "far.txt";
    for (const char* v : {"1\r\n", "2\r\n", "3\r\n", "4\r\n"}) {
        const auto out = files.replace(p, v);
        ASSERT_TRUE(out.result) << out.result.error;
        EXPECT_TRUE(out.written);
        EXPECT_EQ(bytesOf(p), v);
    }
}

} // namespace
