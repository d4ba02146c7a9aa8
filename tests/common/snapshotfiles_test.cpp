#include "common/snapshotfiles.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <thread>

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

} // namespace
