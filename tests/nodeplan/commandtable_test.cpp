// The command table and event texts: a command and the positions picked in
// its argument lists give an event, and the event gives them back.
#include "fixture.h"
#include "nodeplan/eventcreator/commandtable.h"

#include <gtest/gtest.h>
#include "support/testpaths.h"

namespace {

namespace fs = std::filesystem;
using namespace nodeplan::eventcreator;
using nodeplantest::readText;
using nodeplantest::writeText;

struct TableTest : ::testing::Test {
    void SetUp() override { ASSERT_TRUE(dir_.valid()); }
    fs::path folder() const { return dir_.path(); }
    support::TempDir dir_{"commandtable"};
};

TEST_F(TableTest, LinesFieldsAndCommentsOfTheFile) {
    // Name, number and 40 more fields make 42, too many for a row, so the row must be refused with
    // a message.
    std::string many = "Many\t5";
    for (int i = 0; i < 40; ++i) many += "\tx";
    // A row is name, number and then the arguments, separated by tabs. An argument is a caption
    // followed either by a list file in quotes or by the first and last number of a range, so it
    // takes two or three fields.
    writeText(folder() / "eventsmatrix.cfg",
              "// a comment line\r\n"
              "\r\n"
              "Set Output\t33\tOutput\t\"Outs.txt\"\tState\t1\t8\t// trailing comment\tNot read\t1\t2\r\n"
              "Short\t7\tOnly One\t0\r\n"
              "Hidden\t9\t\t1\t9\tSecond\t1\t2\r\n"
              "Bad\t256\tA\t1\t2\r\n"
              "Word\tx\tA\t1\t2\r\n" +
                  many + "\r\n");
    CommandTable t;
    // No row of the file has number 200. A successful load rebuilds the list of names but touches
    // only the entries it reads, so this one must stay.
    t.entries[200].name = "left from before";
    const auto messages = loadeventsmatrix(t, folder());
    EXPECT_EQ(t.names, (std::vector<std::string>{"Set Output", "Short", "Hidden"}));
    EXPECT_EQ(messages.size(), 3u); // 256, "x" and 42 fields
    EXPECT_EQ(t.entries[200].name, "left from before");
    const auto& out = t.entries[33];
    EXPECT_EQ(out.number, 33);
    EXPECT_EQ(out.args[0].caption, "Output");
    EXPECT_EQ(out.args[0].listFile, "Outs.txt");
    EXPECT_EQ(out.args[1].caption, "State");
    EXPECT_EQ(out.args[1].first, 1);
    EXPECT_EQ(out.args[1].last, 8);
    EXPECT_EQ(out.args[2].caption, ""); // the comment ends the line
    // A line that ends early leaves its remaining arguments without caption.
    EXPECT_EQ(t.entries[7].args[0].caption, "Only One");
    EXPECT_EQ(t.entries[7].args[0].first, 0);
    // The row ends after the first number. With -1 as the last one the range 0 to -1 is empty.
    EXPECT_EQ(t.entries[7].args[0].last, -1);
    EXPECT_EQ(t.entries[7].args[1].caption, "");
    // An empty caption hides an argument whatever its description says.
    EXPECT_EQ(t.entries[9].args[0].caption, "");
    EXPECT_EQ(t.entries[9].args[1].caption, "Second");
    EXPECT_EQ(t.findName("Set Output"), 33);
    // Names are matched exactly, including case.
    EXPECT_EQ(t.findName("set output"), std::nullopt);
    EXPECT_EQ(t.findNumber(9), 9);
}

// Unlike a successful load, a missing file clears names and entries alike, so that the commands of
// another device don't remain on offer.
TEST_F(TableTest, AMissingFileEmptiesTheTable) {
    CommandTable t;
    t.names = {"Other device"};
    t.entries[33].name = "Other device";
    EXPECT_EQ(loadeventsmatrix(t, folder()).size(), 1u);
    EXPECT_TRUE(t.names.empty());
    EXPECT_EQ(t.entries[33].name, "");
}

TEST_F(TableTest, PickListsFromFilesAndRanges) {
    writeText(folder() / "OutputNames.txt", "Lamp\r\nFan\r\n");
    // The loader has already removed the quotes, so a name that still has them matches no file.
    EXPECT_EQ(argumentItems({"Output", "\"OutputNames.txt\"", 0, 0}, folder()), (std::vector<std::string>{}));
    // The file is found although the case of its name differs.
    EXPECT_EQ(argumentItems({"Output", "outputnames.txt", 0, 0}, folder()), (std::vector<std::string>{"Lamp", "Fan"}));
    EXPECT_EQ(argumentItems({"Range", "", 1, 8}, folder()),
              (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8"}));
    // A range whose last number is below the first gives an empty list, not a list counted
    // downwards.
    EXPECT_TRUE(argumentItems({"Empty", "", 5, 4}, folder()).empty());
    EXPECT_TRUE(argumentItems({"Outside", "../OutputNames.txt", 0, 0}, folder()).empty());
}

// Text -> command bytes -> text, for the rules of the argument values.
TEST(EventText, PositionsToBytesAndBack) {
    struct Case {
        const char* what;
        const char* code;
        std::array<int, 7> positions;
        // The number of items in each argument's list. Arguments 2 and 3, 4 and 5, 6 and 7 form
        // pairs: beyond 256 items a position no longer fits a byte, so the first of the pair
        // carries the high byte and the second the low one. Position 300 becomes 01 2C, and both
        // lists stand at the same position.
        std::array<std::size_t, 7> sizes;
        const char* text; // nullptr: refused
    };
    const std::array<std::size_t, 7> small{8, 8, 8, 8, 8, 8, 8};
    const Case cases[] = {
        {"third item of argument 1, code 000", "000201", {2, 0, 0, 0, 0, 0, 0}, small, "00C92102000000000000"},
        {"third item of argument 1, other code", "055001", {2, 0, 0, 0, 0, 0, 0}, small, "37012103000000000000"},
        {"range 1..8, first item", "000201", {0, 0, 0, 0, 0, 0, 0}, small, "00C92100000000000000"},
        {"257 items are split", "000201", {0, 256, 256, 0, 0, 0, 0}, {8, 257, 257, 8, 8, 8, 8}, "00C92100010000000000"},
        {"256 items are not split",
         "000201",
         {0, 255, 255, 0, 0, 0, 0},
         {8, 256, 256, 8, 8, 8, 8},
         "00C92100FFFF00000000"},
        {"400 items carry high and low",
         "000201",
         {0, 300, 300, 0, 0, 0, 0},
         {8, 400, 400, 8, 8, 8, 8},
         "00C92100012C00000000"},
        {"pair 6, 7 of 1024 items",
         "000201",
         {0, 0, 0, 0, 0, 1023, 1023},
         {8, 8, 8, 8, 8, 1024, 1024},
         "00C921000000000003FF"},
        {"position 256 of 300 items in argument 1",
         "000201",
         {256, 0, 0, 0, 0, 0, 0},
         {300, 8, 8, 8, 8, 8, 8},
         nullptr},
        {"256 items and the +1 rule overflow", "055001", {255, 0, 0, 0, 0, 0, 0}, {256, 8, 8, 8, 8, 8, 8}, nullptr},
        {"no device code", "", {0, 0, 0, 0, 0, 0, 0}, small, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const BuiltEvent b = buildeventhex(c.code, 33, c.positions, c.sizes);
        if (!c.text) {
            EXPECT_TRUE(b.text.empty());
            // A refused event has no text and says why. Position 256 doesn't fit the single byte
            // of argument 1, and neither does 255 once one is added.
            EXPECT_FALSE(b.error.empty());
            continue;
        }
        EXPECT_EQ(b.text, c.text);
        // Back: the event selects the same positions.
        const auto bytes = eventBytes(b.text);
        ASSERT_TRUE(bytes);
        std::array<std::uint8_t, 7> args{};
        // Skips the two device bytes and the command, which leaves the seven arguments.
        std::copy(bytes->begin() + 3, bytes->end(), args.begin());
        for (int k = 1; k <= 7; ++k) {
            // The size that decides about splitting is that of the first argument in the pair. For
            // k = 2 this is its own, sizes[1]; for k = 3 it is sizes[1] again. Argument 1 has no
            // partner and gets 0.
            const std::size_t pairFirst = k == 1 ? 0 : c.sizes[static_cast<std::size_t>(k % 2 == 0 ? k - 1 : k - 2)];
            // The last parameter tells whether argument 1 counts from 0, which holds when the
            // first device byte is 0.
            EXPECT_EQ(argumentPosition(k, args, c.sizes[static_cast<std::size_t>(k - 1)], pairFirst, (*bytes)[0] == 0),
                      c.positions[static_cast<std::size_t>(k - 1)])
                << "argument " << k;
        }
    }
}

TEST(EventText, ShowingAnEventOutsideItsLists) {
    // A value past the end of a list leaves it without a selection.
    EXPECT_EQ(argumentPosition(2, {0, 9, 0, 0, 0, 0, 0}, 8, 8, true), std::nullopt);
    // Argument 1 of a bus device's event counted from 1: value 0 shows nothing.
    EXPECT_EQ(argumentPosition(1, {0, 0, 0, 0, 0, 0, 0}, 8, 0, false), std::nullopt);
    // 0x01, 0x2C shows position 300 in both lists of the pair.
    EXPECT_EQ(argumentPosition(2, {0, 1, 0x2C, 0, 0, 0, 0}, 400, 400, true), 300);
    EXPECT_EQ(argumentPosition(3, {0, 1, 0x2C, 0, 0, 0, 0}, 400, 400, true), 300);
}

TEST(EventText, DeviceCodesOfEvents) {
    // Each device byte is written as three decimal digits: 00 and C9 give 000 and 201.
    EXPECT_EQ(deviceCodeOfEvent("00C92100000000000000"), "000201");
    EXPECT_EQ(deviceCodeOfEvent("37012100000000000000"), "055001");
    EXPECT_EQ(deviceCodeOfEvent("FF0A2100000000000000"), "255010");
    EXPECT_EQ(deviceCodeOfEvent("3701210000000000000"), std::nullopt); // 19 digits
}

// The shipped tables load without a message, and each command's event goes
// to its bytes and back through its own lists.
TEST_F(TableTest, ShippedTablesOfEveryKind) {
    for (const char* kind : {"EZN", "ESQ", "ETQ", "EHL", "LK"}) {
        SCOPED_TRACE(kind);
        const fs::path dev = folder() / kind;
        fs::create_directories(dev);
        ASSERT_EQ(installMatrix(dev, fs::path(testpaths::sourceDir()) / "data", kind), "");
        // An existing table stays.
        writeText(dev / "hexdigit.cfg", "");
        CommandTable t;
        EXPECT_TRUE(loadeventsmatrix(t, dev).empty());
        EXPECT_TRUE(t.findNumber(33) && t.findNumber(104) && t.findNumber(254) && t.findNumber(12));
        for (const auto& name : t.names) {
            const auto& e = t.entries[static_cast<std::size_t>(*t.findName(name))];
            std::array<int, 7> pos{};
            std::array<std::size_t, 7> sizes{};
            for (std::size_t k = 0; k < 7; ++k) {
                // The folder doesn't exist, so lists from files are empty and only number ranges
                // deliver items.
                const auto items = argumentItems(e.args[k], "/nonexistent");
                // An argument without a caption is hidden and has size 0. A visible one counts at
                // least one item, so an empty file list still allows position 0.
                sizes[k] = e.args[k].caption.empty() ? 0 : std::max<std::size_t>(items.size(), 1);
                // Uses the second item where there is one, so the argument bytes are not all 0.
                // Both lists of a pair then stand at the same position, as splitting requires.
                pos[k] = sizes[k] > 1 ? 1 : 0;
            }
            const auto b = buildeventhex("000201", e.number, pos, sizes);
            ASSERT_EQ(b.error, "") << name;
            const auto bytes = *eventBytes(b.text);
            EXPECT_EQ(bytes[2], e.number);
            EXPECT_EQ(*t.findNumber(bytes[2]), e.number);
        }
    }
    // A table that is already there must survive installing, and keeping it is a success, not an
    // error.
    writeText(folder() / "EZN/eventsmatrix.cfg", "Own\t1\r\n");
    ASSERT_EQ(installMatrix(folder() / "EZN", fs::path(testpaths::sourceDir()) / "data", "EZN"), "");
    EXPECT_EQ(readText(folder() / "EZN/eventsmatrix.cfg"), "Own\t1\r\n");
}

} // namespace
