/*
 * Exercises log rotation and log conversion on real files in temporary folders. Rotation tests
 * write a log of a chosen byte size, call RotateLog, then compare its result with what is left in
 * the logs and backup-logs folders. Conversion tests check the date filter on plain vectors first,
 * then run ConvertLogFile and compare the output byte for byte. Fixed local times are passed in
 * where a name or cutoff is compared, so those expectations do not depend on the day of the run.
 */
#include "gateways/shared/convert.h"
#include "gateways/shared/rotate.h"

#include "common/textfile.h"
#include "support/clock.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <ctime>

namespace fs = std::filesystem;
using namespace gwshared;
using support::localTime;

namespace {

// Members initialise in declaration order, so dir must stay before base and base before log. The
// temporary tree is removed when the object goes out of scope.
struct Install {
    QTemporaryDir dir;
    fs::path base{dir.path().toStdString()};
    fs::path log{base / "logs" / "emails.logs"};
    Install()
    {
        fs::create_directories(base / "logs");
        fs::create_directories(base / "backup-logs");
    }
    void writeLog(std::size_t size) { common::replaceFileAtomically(log, std::string(size, 'x')); }
};
} // namespace

TEST(RotateLog, MovesOnlyALogOverItsLimit)
{
    const auto when = localTime(2026, 1, 2, 3, 4, 5);
    Install inst;
    const fs::path backup = inst.base / "backup-logs" / "2026-01-02 03_04_05-emails.logs";
    // The name is the local time with underscores for the colons, then a dash and the log's own
    // file name.
    EXPECT_EQ(backupName(inst.log, when), backup);

    // A log of exactly the limit stays, as 100000 is not over 100000; one byte more moves it
    // further down.
    inst.writeLog(100000);
    EXPECT_EQ(RotateLog(inst.log, 100000, when), RotateResult::Kept);
    EXPECT_TRUE(fs::exists(inst.log));
    // A limit of zero or below turns rotation off, even with 100000 bytes in the log.
    EXPECT_EQ(RotateLog(inst.log, 0, when), RotateResult::Kept);
    EXPECT_EQ(RotateLog(inst.log, -5, when), RotateResult::Kept);
    EXPECT_EQ(RotateLog(inst.base / "logs" / "missing.logs", 1, when), RotateResult::Kept);

    inst.writeLog(100001);
    EXPECT_EQ(RotateLog(inst.log, 100000, when), RotateResult::Moved);
    EXPECT_FALSE(fs::exists(inst.log));
    ASSERT_TRUE(fs::exists(backup));
    EXPECT_EQ(fs::file_size(backup), 100001u);

    // Same second again: the earlier backup is kept, the log goes.
    inst.writeLog(20);
    // The log's 20 bytes exceed the limit of 10, but the same time gives a backup name already
    // taken. The reason comes back through the optional last pointer.
    std::string why;
    EXPECT_EQ(RotateLog(inst.log, 10, when, &why), RotateResult::Deleted);
    EXPECT_FALSE(why.empty());
    EXPECT_FALSE(fs::exists(inst.log));
    EXPECT_EQ(fs::file_size(backup), 100001u);
}

TEST(RotateLog, WithoutBackupFolderTheLogIsDeleted)
{
    Install inst;
    // fs::remove takes a folder only when it is empty, which holds here because nothing has been
    // rotated yet.
    fs::remove(inst.base / "backup-logs");
    inst.writeLog(50);
    EXPECT_EQ(RotateLog(inst.log, 10), RotateResult::Deleted);
    EXPECT_FALSE(fs::exists(inst.log));

    // Unless the caller asks for the folder to be made.
    inst.writeLog(50);
    EXPECT_EQ(RotateLog(inst.log, 10, std::chrono::system_clock::now(), nullptr, BackupFolder::Create),
              RotateResult::Moved);
    EXPECT_FALSE(fs::exists(inst.log));
    EXPECT_TRUE(fs::is_directory(inst.base / "backup-logs"));
}

TEST(RotateLog, OnlyTheLogsFolderItselfIsRenamed)
{
    const auto when = localTime(2026, 1, 2, 3, 4, 5);
    // "blogs" also contains "logs" but stays, since the whole folder name must match. Without such
    // a parent folder the result is an empty path.
    EXPECT_EQ(backupName("/srv/blogs/logs/ftp.logs", when), fs::path("/srv/blogs/backup-logs/2026-01-02 03_04_05-ftp.logs"));
    EXPECT_EQ(backupName("/srv/blogs/ftp.logs", when), fs::path());
}

TEST(ConvertLogFile, FilteringKeepsRecentLinesNewestFirst)
{
    const auto now = localTime(2026, 3, 20);
    // 20 March less 5 days is 15 March, held as the number 20260315. A line must be dated after it
    // to be kept.
    EXPECT_EQ(cutoffDate(now, 5), 20260315);
    struct Case {
        std::vector<std::string> lines;
        std::string want;
    };
    const Case cases[] = {
        // three lines of today, reversed
        {{"2026-03-20 01:00:00 :    a", "2026-03-20 02:00:00 :    b", "2026-03-20 03:00:00 :    c"},
         "2026-03-20 03:00:00 :    c\r\n2026-03-20 02:00:00 :    b\r\n2026-03-20 01:00:00 :    a\r\n"},
        // exactly five days old is dropped; a day later kept; undated kept
        {{"2026-03-15 10:00:00 :    old", "2026-03-16 10:00:00 :    new", "no date here at all"},
         "no date here at all\r\n2026-03-16 10:00:00 :    new\r\n"},
        // a short first line: oldest first
        {{"short", "2026-03-19 x long line", "2020-01-01 very old"}, "short\r\n2026-03-19 x long line\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(filterLines(c.lines, cutoffDate(now, 5)), c.want);
}

TEST(ConvertLogFile, CopiesAndEncodes)
{
    QTemporaryDir dir;
    const fs::path base(dir.path().toStdString());
    const auto now = localTime(2026, 3, 20);
    // The 2020 date lies far before the five-day cutoff, so the filtered run below has nothing to
    // keep while the plain copy still carries the line.
    common::replaceFileAtomically(base / "src.logs", "2020-01-01 00:00:00 :    gone\r\n");
    // plain copy, folder created one level deep
    EXPECT_FALSE(ConvertLogFile(base / "src.logs", base / "out" / "plain.log", 0, false));
    EXPECT_EQ(common::readFile(base / "out" / "plain.log"), "2020-01-01 00:00:00 :    gone\r\n");
    // UTF-8 with an empty result: preamble and one blank
    EXPECT_FALSE(ConvertLogFile(base / "src.logs", base / "u.txt", 5, true, FileEncoding::Utf8, now));
    EXPECT_EQ(common::readFile(base / "u.txt"), "\xEF\xBB\xBF ");
    // ANSI keeps the code page bytes as they are
    common::replaceFileAtomically(base / "pl.logs", "2026-03-20 \xB9\x9C\r\n");
    // ConvertLogFile gives false on success and true on failure, as the missing source below
    // shows.
    EXPECT_FALSE(ConvertLogFile(base / "pl.logs", base / "a.txt", 5, true, FileEncoding::Ansi, now));
    EXPECT_EQ(common::readFile(base / "a.txt"), "2026-03-20 \xB9\x9C\r\n");
    // a missing source leaves the destination as it was
    EXPECT_TRUE(ConvertLogFile(base / "none", base / "a.txt", 5, true, FileEncoding::Ansi, now));
    EXPECT_TRUE(fs::exists(base / "a.txt"));
}

TEST(ConvertLogFile, Utf8ConvertsCodePageText)
{
    QTemporaryDir dir;
    const fs::path base(dir.path().toStdString());
    const auto now = localTime(2026, 3, 20);
    // "2026-03-20 \xB9" is CP1250 for a with ogonek
    common::replaceFileAtomically(base / "pl.logs", "2026-03-20 12:00:00 \xB9\r\n");
    EXPECT_FALSE(ConvertLogFile(base / "pl.logs", base / "u.txt", 5, true, FileEncoding::Utf8, now));
    // The literal is split after \xBF because a hex escape would otherwise swallow the digits of
    // 2026. Byte B9 becomes the two bytes C4 85, and the closing blank follows non-empty text too.
    EXPECT_EQ(common::readFile(base / "u.txt"), "\xEF\xBB\xBF" "2026-03-20 12:00:00 \xC4\x85\r\n ");
}
