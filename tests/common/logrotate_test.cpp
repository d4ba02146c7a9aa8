#include "common/logrotate.h"
#include "common/textfile.h"
#include "support/clock.h"
#include "support/files.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace fs = std::filesystem;
using namespace common;
using support::localTime;

namespace {

struct Install {
    support::TempDir tmp{"logrotate"};
    fs::path base = tmp.path();
    fs::path log = base / "logs" / "emails.logs";
    Install() {
        fs::create_directories(base / "logs");
        fs::create_directories(base / "backup-logs");
    }
    void writeLog(std::size_t size) { writeLog(std::string(size, 'x')); }
    void writeLog(const std::string& bytes) { replaceFileAtomically(log, bytes, Durability::Snapshot); }
    std::map<std::string, std::string> backups() const {
        std::map<std::string, std::string> out;
        for (const auto& e : fs::directory_iterator(base / "backup-logs"))
            out[e.path().filename()] = support::readText(e.path());
        return out;
    }
};

} // namespace

TEST(RotateLog, MovesOnlyALogOverItsLimit) {
    const auto when = localTime(2026, 1, 2, 3, 4, 5);
    Install inst;
    const fs::path backup = inst.base / "backup-logs" / "2026-01-02 03_04_05-emails.logs";
    EXPECT_EQ(backupName(inst.log, when), backup);

    inst.writeLog(100000);
    EXPECT_EQ(RotateLog(inst.log, 100000, when), RotateResult::Kept);
    EXPECT_TRUE(fs::exists(inst.log));
    EXPECT_EQ(RotateLog(inst.log, 0, when), RotateResult::Kept);
    EXPECT_EQ(RotateLog(inst.log, -5, when), RotateResult::Kept);
    EXPECT_EQ(RotateLog(inst.base / "logs" / "missing.logs", 1, when), RotateResult::Kept);

    inst.writeLog(100001);
    EXPECT_EQ(RotateLog(inst.log, 100000, when), RotateResult::Moved);
    EXPECT_FALSE(fs::exists(inst.log));
    ASSERT_TRUE(fs::exists(backup));
    EXPECT_EQ(fs::file_size(backup), 100001u);
}

TEST(RotateLog, TwoRotationsInOneSecondKeepBothBackups) {
    const auto when = localTime(2026, 1, 2, 3, 4, 5);
    Install inst;
    for (const char* text : {"first log\r\n", "second log\r\n", "third log\r\n"}) {
        inst.writeLog(std::string(text));
        EXPECT_EQ(RotateLog(inst.log, 5, when), RotateResult::Moved) << text;
        EXPECT_FALSE(fs::exists(inst.log));
    }
    EXPECT_EQ(inst.backups(), (std::map<std::string, std::string>{
                                  {"2026-01-02 03_04_05-emails.logs", "first log\r\n"},
                                  {"2026-01-02 03_04_05_1-emails.logs", "second log\r\n"},
                                  {"2026-01-02 03_04_05_2-emails.logs", "third log\r\n"},
                              }));
}

TEST(RotateLog, WithoutBackupFolderTheLogIsDeleted) {
    Install inst;
    fs::remove(inst.base / "backup-logs");
    inst.writeLog(50);
    std::string why;
    EXPECT_EQ(RotateLog(inst.log, 10, std::chrono::system_clock::now(), &why), RotateResult::Deleted);
    EXPECT_NE(why.find("backup-logs"), std::string::npos) << why;
    EXPECT_FALSE(fs::exists(inst.log));

    // Unless the caller asks for the folder to be made.
    inst.writeLog(50);
    EXPECT_EQ(RotateLog(inst.log, 10, std::chrono::system_clock::now(), nullptr, BackupFolder::Create),
              RotateResult::Moved);
    EXPECT_FALSE(fs::exists(inst.log));
    EXPECT_TRUE(fs::is_directory(inst.base / "backup-logs"));
}

// A "backup-logs" that is not the installation's own folder: a link to a
// folder outside, a link to a file outside, a pipe, a plain file. Nothing
// moves into it or through it (the folder outside stays empty, the file
// outside keeps its bytes and its time) and it stays what it was; the
// rotation fails as one that cannot be done (the log goes, so it never
// grows without bound), once, with the reason naming "backup-logs". Even
// when the caller asks for the folder to be made.
TEST(RotateLog, ABackupFolderThatIsNotItsOwnTakesNothing) {
    enum class Odd { LinkToFolder, LinkToFile, Pipe, File };
    for (const BackupFolder mode : {BackupFolder::MustExist, BackupFolder::Create})
        for (const Odd odd : {Odd::LinkToFolder, Odd::LinkToFile, Odd::Pipe, Odd::File}) {
            SCOPED_TRACE(std::to_string(int(mode)) + "/" + std::to_string(int(odd)));
            Install inst;
            support::TempDir elsewhere("logrotate-outside");
            const fs::path backups = inst.base / "backup-logs";
            const fs::path outside = elsewhere.path() / "target";
            fs::remove(backups);
            switch (odd) {
            case Odd::LinkToFolder:
                fs::create_directory(outside);
                fs::create_symlink(outside, backups);
                break;
            case Odd::LinkToFile: support::makeOdd(support::OddKind::LinkOutside, backups, outside); break;
            case Odd::Pipe: support::makeOdd(support::OddKind::Fifo, backups, outside); break;
            case Odd::File: support::writeText(backups, "mine\n"); break;
            }
            const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
            if (fs::exists(outside)) fs::last_write_time(outside, old);
            inst.writeLog(50);
            std::string why;
            EXPECT_EQ(RotateLog(inst.log, 10, std::chrono::system_clock::now(), &why, mode), RotateResult::Deleted);
            EXPECT_NE(why.find(backups.string() + (odd == Odd::LinkToFolder || odd == Odd::LinkToFile ? ": a link"
                                                                                                     : ": not a folder")),
                      std::string::npos)
                << why;
            EXPECT_FALSE(fs::exists(inst.log));
            switch (odd) {
            case Odd::LinkToFolder:
                EXPECT_TRUE(fs::is_symlink(backups));
                EXPECT_TRUE(fs::is_empty(outside)) << "nothing lands outside";
                EXPECT_EQ(fs::last_write_time(outside), old);
                break;
            case Odd::LinkToFile:
                EXPECT_TRUE(support::oddUntouched(support::OddKind::LinkOutside, backups, outside));
                EXPECT_EQ(fs::last_write_time(outside), old);
                break;
            case Odd::Pipe: EXPECT_TRUE(fs::is_fifo(fs::symlink_status(backups))); break;
            case Odd::File: EXPECT_EQ(support::readText(backups), "mine\n"); break;
            }
            // A log under the limit is no rotation, and nothing is said.
            inst.writeLog(5);
            why.clear();
            EXPECT_EQ(RotateLog(inst.log, 10, std::chrono::system_clock::now(), &why, mode), RotateResult::Kept);
            EXPECT_TRUE(why.empty()) << why;
        }
}

TEST(RotateLog, OnlyTheLogsFolderItselfIsRenamed) {
    const auto when = localTime(2026, 1, 2, 3, 4, 5);
    EXPECT_EQ(backupName("/srv/blogs/logs/ftp.logs", when),
              fs::path("/srv/blogs/backup-logs/2026-01-02 03_04_05-ftp.logs"));
    EXPECT_EQ(backupName("/srv/blogs/ftp.logs", when), fs::path());
}

// A log that is not a file of the program's own (a link to a file outside
// the installation, over the limit by what it leads to; a pipe; a folder)
// is left as it is: nothing moves into backup-logs, the link stays a link
// and what it leads to keeps its bytes and its time; nothing is said.
TEST(RotateLog, ALogThatIsNoFileOfItsOwnIsLeftAlone) {
    for (const support::OddKind kind : {support::OddKind::LinkOutside, support::OddKind::Fifo, support::OddKind::Folder})
        for (const BackupFolder mode : {BackupFolder::MustExist, BackupFolder::Create}) {
            SCOPED_TRACE(std::string(support::oddKindName(kind)) + "/" + std::to_string(int(mode)));
            Install inst;
            support::TempDir elsewhere("logrotate-outside");
            const fs::path outside = elsewhere.path() / "big.logs";
            support::makeOdd(kind, inst.log, outside);
            const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
            if (fs::exists(outside)) fs::last_write_time(outside, old);
            std::string why;
            EXPECT_EQ(RotateLog(inst.log, 4, std::chrono::system_clock::now(), &why, mode), RotateResult::Kept);
            EXPECT_TRUE(why.empty()) << why;
            EXPECT_EQ(rotatelog(inst.log, 4), "");
            EXPECT_TRUE(support::oddUntouched(kind, inst.log, outside));
            if (fs::exists(outside)) {
                EXPECT_EQ(fs::last_write_time(outside), old);
            }
            EXPECT_TRUE(inst.backups().empty());
        }
}
