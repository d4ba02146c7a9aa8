/*
 * Checks the text shown to the user or written to logs, and the small file helpers that go with
 * it. The text cases call plain functions and compare results, while the file cases work in a
 * temporary folder whose logs folder is made beforehand, because WriteLog does not create it. The
 * case for admem swaps the line sink shared by the whole program, so it has to put the previous
 * one back before its local vector goes away.
 */
#include "domora/core/messages.h"
#include "domora/core/results.h"

#include "common/textfile.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QLocale>

#include <filesystem>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class ResultsFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = temp_.path();
        fs::create_directories(root_ / "logs");
        // WriteLog and crfile take the base folder as text with its closing slash, and the rest of
        // the path follows it directly.
        base_ = root_.native() + "/";
    }
    support::TempDir temp_{"domora-results"};
    fs::path root_;
    std::string base_;
};

TEST(ResultsText, HelpTextIsThirteenLinesAndTwoEmptyOnes) {
    const auto lines = domora::messageLines(domora::helpText());
    // Two line ends after the last text line give the two empty entries. The size is asserted
    // first because the lines below index up to 14.
    ASSERT_EQ(lines.size(), 15u);
    EXPECT_EQ(lines[0], "Params:");
    EXPECT_EQ(lines[1],
              "/adl\tGenerate Event Names for recording application - \"Audiograbber\", (notifications of events for "
              "\"player.exe\")");
    EXPECT_EQ(lines[5], "/offline\tUse for remote controll when no hardware is locally connected");
    EXPECT_EQ(lines[12], "/cancel\tDo nothing on start");
    EXPECT_EQ(lines[13], "");
    EXPECT_EQ(lines[14], "");
}

TEST(ResultsText, MessagesSplitAtLineEnds) {
    using V = std::vector<std::string>;
    EXPECT_EQ(domora::messageLines("a\r\nb\nc"), (V{"a", "b", "c"}));
    // The result has one entry more than there are line ends, so empty text gives one empty line,
    // not none, and a closing line end gives an empty last entry.
    EXPECT_EQ(domora::messageLines(""), (V{""}));
    EXPECT_EQ(domora::messageLines("a\r\n"), (V{"a", ""}));
    EXPECT_EQ(domora::messageLines("tab\tkept"), (V{"tab\tkept"}));
}

TEST(ResultsText, HelpSwitchesAreExact) {
    // The switch may stand anywhere in the list and in either case, but must match the whole
    // argument.
    EXPECT_TRUE(domora::hasHelpSwitch({"/x", "/H"}));
    EXPECT_TRUE(domora::hasHelpSwitch({"/?"}));
    EXPECT_FALSE(domora::hasHelpSwitch({"/HELP", "/Help", "h"}));
}

TEST(ResultsText, LogLineLayout) {
    const QDateTime when(QDate(2013, 5, 17), QTime(14, 3, 22));
    // The user's short date, a blank, the long time (seconds included, no
    // time zone), then the separators, device and text, and nothing else.
    const std::string line = domora::logLine(when, "Kitchen", "Window open");
    // The date's layout depends on the machine's locale, so the expected text is made with the
    // same locale instead of being written out.
    const QLocale locale = QLocale::system();
    const std::string date = locale.toString(QDate(2013, 5, 17), QLocale::ShortFormat).toStdString();
    ASSERT_EQ(line.rfind(date + " ", 0), 0u) << line;
    const std::string tail = " :    Kitchen ->    Window open";
    // This guarantees that some text is left between date and tail; otherwise the unsigned
    // subtraction for the time's length below could wrap round.
    ASSERT_GT(line.size(), date.size() + 1 + tail.size());
    ASSERT_EQ(line.compare(line.size() - tail.size(), tail.size(), tail), 0) << line;
    const std::string time = line.substr(date.size() + 1, line.size() - tail.size() - date.size() - 1);
    EXPECT_NE(time.find_first_of("12"), std::string::npos) << time; // 14 or 2 PM
    EXPECT_NE(time.find("03"), std::string::npos) << time;
    EXPECT_NE(time.find("22"), std::string::npos) << time;
    EXPECT_EQ(time.find_first_of("+-"), std::string::npos) << time; // no zone
}

TEST_F(ResultsFilesTest, WriteLogAppendsLinesFromSeveralThreads) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([this, t] {
            // The lambda takes t by value, since the loop changes it while earlier threads are
            // running. Four threads of 50 lines must give 200 whole lines, with none lost or run
            // together.
            for (int i = 0; i < 50; ++i) domora::WriteLog(base_, "dev.log", "Dev" + std::to_string(t), "text");
        });
    for (auto& t : threads) t.join();
    const auto bytes = common::readFile(root_ / "logs/dev.log");
    ASSERT_TRUE(bytes);
    const auto lines = common::splitLines(*bytes);
    ASSERT_EQ(lines.size(), 200u);
    for (const auto& l : lines) EXPECT_NE(l.find(" :    Dev"), std::string::npos) << l;
    // The file ends in a line end, yet splitLines gave 200 entries and not 201: unlike
    // messageLines, it adds no empty one at the end.
    EXPECT_EQ(bytes->substr(bytes->size() - 2), "\r\n");
    // A missing logs folder loses the line quietly.
    domora::WriteLog(base_ + "nowhere/", "dev.log", "Dev", "text");
}

TEST_F(ResultsFilesTest, CopyAndFlagFile) {
    ASSERT_TRUE(common::replaceFileAtomically(root_ / "a", "new", common::Durability::Snapshot));
    ASSERT_TRUE(common::replaceFileAtomically(root_ / "b", "old", common::Durability::Snapshot));
    // With true, cp refuses to replace an existing target and leaves it as it was; with false it
    // overwrites. A target that does not exist, such as c, is created even with true.
    EXPECT_FALSE(domora::cp(root_ / "a", root_ / "b", true));
    EXPECT_EQ(common::readFile(root_ / "b"), "old");
    EXPECT_TRUE(domora::cp(root_ / "a", root_ / "b", false));
    EXPECT_EQ(common::readFile(root_ / "b"), "new");
    EXPECT_TRUE(domora::cp(root_ / "a", root_ / "c", true));
    EXPECT_FALSE(domora::cp(root_ / "missing", root_ / "d", false));
    // A name of 1300 characters is longer than a file system accepts, and this must come back as
    // false, not as an exception.
    EXPECT_FALSE(domora::cp(root_ / "a", root_ / std::string(1300, 'x'), false));

    domora::crfile(base_, "logs/flag.sta");
    EXPECT_EQ(common::readFile(root_ / "logs/flag.sta"), "1\r\n");
    domora::crfile(base_, "missing/flag.sta"); // swallowed
}

TEST(ResultsLines, FrameBytesThatAreNoCharactersBecomeHexEscapes) {
    // The explicit length 7 keeps the bytes after the embedded zero, where a plain literal would
    // end. The literals are split before the letter d because it is a hex digit and would
    // otherwise be read as part of \xF3.
    const struct {
        std::string bytes, shown;
    } cases[] = {
        {"Kitchen ->    Event executed", "Kitchen ->    Event executed"},
        {"\x02\x01lExt-12-O-3-n", "\\x02\\x01lExt-12-O-3-n"},
        {std::string("a\0b\r\n\t\x7F", 7), "a\\x00b\\x0D\\x0A\\x09\\x7F"},
        // Letters of code page 1250 stay; its unused positions do not.
        {"\xA3\xF3"
         "d\xBF \x81\x98",
         "\xA3\xF3"
         "d\xBF \\x81\\x98"},
    };
    for (const auto& c : cases) EXPECT_EQ(domora::printable(c.bytes), c.shown);
}

} // namespace

#include "domora/core/messages.h"

TEST(ResultsLines, OutsideTextIsCutWithANoteOfHowMuch) {
    std::vector<std::string> seen;
    const auto previous = domora::setLineSink([&](const domora::Line& l) { seen.push_back(l.text); });
    domora::admem("Error reading: " + std::string(10 * 1000 * 1000, 'z'));
    domora::admem("short");
    // The sink refers to the local vector, so it is taken out before the ASSERT, which can leave
    // the function early.
    domora::setLineSink(previous);
    ASSERT_EQ(seen.size(), 2u);
    // The limit of 4096 bytes covers the whole message: the 15 bytes of the prefix leave room for
    // 4081 of the z's, and 10000015 - 4096 = 9995919 bytes are reported as cut. The note itself
    // comes on top of the limit.
    EXPECT_EQ(seen[0], "Error reading: " + std::string(4096 - 15, 'z') + " [... " +
                           std::to_string(10 * 1000 * 1000 + 15 - 4096) + " bytes cut]");
    EXPECT_EQ(seen[1], "short");
}

#include "domora/core/registry.h"

// Every alias colour by name shows in its own colour; only Black is black.
TEST(ResultsLines, EveryAliasColourHasItsLineColour) {
    using domora::LineColor;
    // Three names borrow another's line colour: Silver shows as Gray, Lime as Green and Fuchsia as
    // Purple.
    const std::pair<const char*, LineColor> cases[] = {
        {"Black", LineColor::Black}, {"Maroon", LineColor::Maroon},  {"Green", LineColor::Green},
        {"Olive", LineColor::Olive}, {"Navy", LineColor::Navy},      {"Purple", LineColor::Purple},
        {"Teal", LineColor::Teal},   {"Gray", LineColor::Gray},      {"Silver", LineColor::Gray},
        {"Red", LineColor::Red},     {"Lime", LineColor::Green},     {"Yellow", LineColor::Yellow},
        {"Blue", LineColor::Blue},   {"Fuchsia", LineColor::Purple}, {"Aqua", LineColor::Aqua},
        {"White", LineColor::White},
    };
    for (const auto& [name, want] : cases) EXPECT_EQ(domora::lineColorOf(domora::colourByName(name)), want) << name;
}
