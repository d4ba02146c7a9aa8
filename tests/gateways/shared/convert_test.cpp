#include "gateways/shared/convert.h"

#include "common/textfile.h"
#include "support/clock.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <ctime>

namespace fs = std::filesystem;
using namespace gwshared;
using support::localTime;

TEST(ConvertLogFile, FilteringKeepsRecentLinesNewestFirst) {
    const auto now = localTime(2026, 3, 20);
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
    for (const auto& c : cases) EXPECT_EQ(filterLines(c.lines, cutoffDate(now, 5)), c.want);
}

TEST(ConvertLogFile, CopiesAndEncodes) {
    QTemporaryDir dir;
    const fs::path base(dir.path().toStdString());
    const auto now = localTime(2026, 3, 20);
    common::replaceFileAtomically(base / "src.logs", "2020-01-01 00:00:00 :    gone\r\n", common::Durability::Snapshot);
    // plain copy, folder created one level deep
    EXPECT_FALSE(ConvertLogFile(base / "src.logs", base / "out" / "plain.log", 0, false));
    EXPECT_EQ(common::readFile(base / "out" / "plain.log"), "2020-01-01 00:00:00 :    gone\r\n");
    // UTF-8 with an empty result: preamble and one blank
    EXPECT_FALSE(ConvertLogFile(base / "src.logs", base / "u.txt", 5, true, FileEncoding::Utf8, now));
    EXPECT_EQ(common::readFile(base / "u.txt"), "\xEF\xBB\xBF ");
    // ANSI keeps the code page bytes as they are
    common::replaceFileAtomically(base / "pl.logs", "2026-03-20 \xB9\x9C\r\n", common::Durability::Snapshot);
    EXPECT_FALSE(ConvertLogFile(base / "pl.logs", base / "a.txt", 5, true, FileEncoding::Ansi, now));
    EXPECT_EQ(common::readFile(base / "a.txt"), "2026-03-20 \xB9\x9C\r\n");
    // a missing source leaves the destination as it was
    EXPECT_TRUE(ConvertLogFile(base / "none", base / "a.txt", 5, true, FileEncoding::Ansi, now));
    EXPECT_TRUE(fs::exists(base / "a.txt"));
}

TEST(ConvertLogFile, Utf8ConvertsCodePageText) {
    QTemporaryDir dir;
    const fs::path base(dir.path().toStdString());
    const auto now = localTime(2026, 3, 20);
    // "2026-03-20 \xB9" is CP1250 for a with ogonek
    common::replaceFileAtomically(base / "pl.logs", "2026-03-20 12:00:00 \xB9\r\n", common::Durability::Snapshot);
    EXPECT_FALSE(ConvertLogFile(base / "pl.logs", base / "u.txt", 5, true, FileEncoding::Utf8, now));
    EXPECT_EQ(common::readFile(base / "u.txt"),
              "\xEF\xBB\xBF"
              "2026-03-20 12:00:00 \xC4\x85\r\n ");
}
