// The scheduler row files shared by domora's calendar grid and nodeplan's
// scheduler page: round trip, rows written by hand, the captions file, the
// bound of 249 rows and a save that fails half-way.
#include "common/calendarrows.h"

#include "support/namecases.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <sys/resource.h>

namespace {

namespace fs = std::filesystem;
using namespace common;

class CalendarRowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.valid());
        base_ = dir_.path();
        fs::create_directories(base_ / "db/events");
        ASSERT_TRUE(ensureCalendarCaptions(base_));
        captions_ = *readCalendarCaptions(base_);
    }
    std::string text(const fs::path& p) const {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    CalendarRow row(const std::string& name, const std::string& hour) const {
        CalendarRow r(captions_.size());
        r[cal_Idx] = "9";
        r[cal_Time] = hour + ":**";
        r[cal_Event_Name] = name;
        r[cal_Direct_Event] = "0037030101010000FFFFFF";
        r[cal_Hour] = hour;
        r[cal_Minute] = "*";
        r[cal_Over] = "100";
        return r;
    }

    support::TempDir dir_{"calendar-rows"};
    fs::path base_;
    std::vector<std::string> captions_;
};

TEST_F(CalendarRowsTest, StandardCaptionsGiveTwentyEightColumnsAndRowsReadBackUnchanged) {
    EXPECT_EQ(text(base_ / "db/events/column-names.txt").substr(0, 12), "Idx\r\nTime\r\nD");
    EXPECT_EQ(text(base_ / "db/events/column-names.txt").substr(text(base_ / "db/events/column-names.txt").size() - 10),
              "Over\r\n\r\n\r\n");
    ASSERT_EQ(captions_.size(), 28u);
    EXPECT_EQ(captions_[cal_Over], "Over");

    const std::vector<CalendarRow> rows{row("Kuchnia \xb9\xea", "7"), row("Night", "23")};
    ASSERT_TRUE(writeCalendarRows(base_, "055003", rows, captions_));
    const std::string file = text(base_ / "db/events/055003/1.txt");
    // 27 lines (columns 1 .. 27), then one empty line.
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 28);
    EXPECT_EQ(file.substr(0, 12), "7:**\tTime\r\n\t");
    EXPECT_EQ(file.substr(file.size() - 15), "\tOver\r\n\t\r\n\t\r\n\r\n");

    const CalendarRows back = readCalendarRows(base_, "055003", captions_.size(), 256);
    ASSERT_EQ(back.error, "");
    ASSERT_EQ(back.rows.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        CalendarRow expected = rows[i];
        expected[cal_Idx] = std::to_string(i + 1); // renumbered, not stored
        EXPECT_EQ(back.rows[i], expected);
    }
}

TEST_F(CalendarRowsTest, HandWrittenRowsLoadInNumberOrder) {
    fs::create_directories(base_ / "db/events/003010");
    auto write = [&](const std::string& name, const std::string& body) {
        std::ofstream(base_ / "db/events/003010" / name, std::ios::binary) << body;
    };
    // LF line ends, blanks around cells, a line without TAB, a short file.
    write("7.txt", "12:30\tTime\n \tDate\n  Lights on  \tEvent Name\nno tab here\n12\tHour\n");
    write("3.txt", "**:05\tTime\r\n");
    write("257.txt", "beyond\tTime\r\n");
    write("notes.txt", "ignored\tTime\r\n");
    const CalendarRows back = readCalendarRows(base_, "003010", captions_.size(), 256);
    ASSERT_EQ(back.rows.size(), 2u);
    EXPECT_EQ(back.rows[0][cal_Time], "**:05");
    EXPECT_EQ(back.rows[0][cal_Idx], "1");
    EXPECT_EQ(back.rows[1][cal_Idx], "2");
    EXPECT_EQ(back.rows[1][cal_Date], "");
    EXPECT_EQ(back.rows[1][cal_Event_Name], "Lights on");
    EXPECT_EQ(back.rows[1][cal_Direct_Event], "no tab here");
    EXPECT_EQ(back.rows[1][cal_Hour], "12");
    EXPECT_EQ(back.rows[1][cal_Minute], "");
    EXPECT_EQ(readCalendarRows(base_, "003010", captions_.size(), 2).rows.size(), 0u) << "files up to 2 only";
    EXPECT_NE(readCalendarRows(base_, "../x", captions_.size(), 2).error, "");
}

// Saving renumbers from 1, drops the rows past 249, keeps other files of
// the folder, and a short captions file gives as many columns as its lines.
TEST_F(CalendarRowsTest, SaveRenumbersBoundsAndPads) {
    std::vector<CalendarRow> many(260, row("E", "1"));
    fs::create_directories(base_ / "db/events/055004");
    std::ofstream(base_ / "db/events/055004/99.txt") << "old\tTime\r\n";
    std::ofstream(base_ / "db/events/055004/keep.cfg") << "x";
    ASSERT_TRUE(writeCalendarRows(base_, "055004", many, captions_));
    EXPECT_TRUE(fs::exists(base_ / "db/events/055004/249.txt"));
    EXPECT_FALSE(fs::exists(base_ / "db/events/055004/250.txt"));
    EXPECT_FALSE(fs::exists(base_ / "db/events/055004/99.txt.old"));
    EXPECT_EQ(text(base_ / "db/events/055004/99.txt").substr(0, 5), "1:**\t");
    EXPECT_TRUE(fs::exists(base_ / "db/events/055004/keep.cfg"));
    EXPECT_FALSE(fs::exists(base_ / "db/events/055004.saving"));
    EXPECT_FALSE(appendCalendarRow(base_, "055004", row("F", "2"))) << "no row past 249";

    std::ofstream(base_ / "db/events/column-names.txt", std::ios::trunc) << "Nr\r\nWhen\r\nDate\r\n";
    const auto shortCaptions = readCalendarCaptions(base_);
    ASSERT_TRUE(shortCaptions);
    EXPECT_EQ(*shortCaptions, (std::vector<std::string>{"Nr", "When", "Date"}));
    ASSERT_TRUE(appendCalendarRow(base_, "003010", row("E", "1")));
    EXPECT_EQ(text(base_ / "db/events/003010/1.txt"), "1:**\tWhen\r\n\tDate\r\n\r\n");
    // A captions file without a line gives no column to put a row in.
    std::ofstream(base_ / "db/events/column-names.txt", std::ios::trunc);
    EXPECT_EQ(readCalendarCaptions(base_)->size(), 0u);
    EXPECT_FALSE(appendCalendarRow(base_, "003011", row("E", "1")));
}

// A save that fails half-way (the file size limit stops the third row file)
// leaves the previous rows as they were, and no working folder behind.
TEST_F(CalendarRowsTest, AFailedSaveLeavesThePreviousRows) {
    const std::vector<CalendarRow> before{row("Before", "1")};
    ASSERT_TRUE(writeCalendarRows(base_, "055003", before, captions_));
    const std::string old = text(base_ / "db/events/055003/1.txt");

    std::vector<CalendarRow> after(3, row("After", "2"));
    after[2][cal_Event_Name] = std::string(2000, 'x');
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const IoResult r = writeCalendarRows(base_, "055003", after, captions_);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_FALSE(r);
    EXPECT_EQ(text(base_ / "db/events/055003/1.txt"), old);
    EXPECT_FALSE(fs::exists(base_ / "db/events/055003/2.txt"));
    EXPECT_FALSE(fs::exists(base_ / "db/events/055003.saving"));
}

// A save keeps everything in the rows folder that is no row file, under the
// bytes it was listed with, whatever they are (names not UTF-8 among them),
// once; a folder left by a save that ended early gives its files back.
TEST_F(CalendarRowsTest, ASaveKeepsEveryOtherFileWhateverItsName) {
    const fs::path dir = base_ / "db/events/055003";
    fs::create_directories(dir / "zdj\xEA" "cia");
    std::ofstream(dir / "zdj\xEA" "cia" / "a.bin") << "photo";
    std::vector<std::string> others = {"notatki.txt", "9x.txt"};
    for (const auto& c : support::nameCases(".dat")) others.push_back(c.disk);
    others.push_back("plan\xB3.txt");
    others.push_back(".txt"); // no number: no row file
    for (const std::string& name : others) std::ofstream(dir / name, std::ios::binary) << name;
    // A save that ended before the old rows' other files went back; one of
    // them has a name the folder holds again meanwhile: both are kept.
    fs::create_directories(base_ / "db/events/055003.saving");
    std::ofstream(base_ / "db/events/055003.saving/left\xB3.dat") << "left";
    std::ofstream(base_ / "db/events/055003.saving/notatki.txt") << "left copy";

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(writeCalendarRows(base_, "055003", {row("Night", "1"), row("Day", "2")}, captions_));
        for (const std::string& name : others) EXPECT_EQ(text(dir / name), name) << name;
        EXPECT_EQ(text(dir / "zdj\xEA" "cia" / "a.bin"), "photo");
        EXPECT_EQ(text(dir / "left\xB3.dat"), "left");
        EXPECT_EQ(text(dir / "notatki_.txt"), "left copy");
        std::size_t entries = 0;
        for (const auto& e : fs::directory_iterator(dir)) entries += e.path().filename() != "" ? 1 : 0;
        EXPECT_EQ(entries, others.size() + 5) << "each once, and the two rows";
        EXPECT_FALSE(fs::exists(base_ / "db/events/055003.saving"));
        EXPECT_EQ(readCalendarRows(base_, "055003", captions_.size(), 256).rows.size(), 2u);
    }
}

TEST_F(CalendarRowsTest, AppendAddsARowAfterTheOthers) {
    ASSERT_TRUE(appendCalendarRow(base_, "003010", row("First", "1")));
    ASSERT_TRUE(appendCalendarRow(base_, "003010", row("Second", "2")));
    const CalendarRows back = readCalendarRows(base_, "003010", captions_.size(), 255);
    ASSERT_EQ(back.rows.size(), 2u);
    EXPECT_EQ(back.rows[1][cal_Event_Name], "Second");
    EXPECT_EQ(back.rows[1][cal_Idx], "2");
}

} // namespace
