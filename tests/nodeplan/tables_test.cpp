/*
 * Runs the encoders that fill the image's tables and compares the bytes they leave with expected
 * numbers. A test builds a small image in memory from label and size pairs, passes it to an
 * encoder, then reads the result back from the NewValue of the parameter with that label. Encoders
 * that also write name and event lists are tested in a temporary device folder, with the files
 * compared line by line. The last test needs no image: it lays out device, scheduler and macro
 * files and checks what the readers make of them.
 */
#include "nodeplan/image/tables.h"

#include "common/hex.h"
#include "common/textfile.h"
#include "fixture.h"
#include "support/tempdir.h"

namespace {

namespace fs = std::filesystem;
using namespace nodeplan::image;
using nodeplantest::readText;
using nodeplantest::writeText;

// An image holding each label followed by zeros up to its size, and the
// layout that names them.
DeviceImage tableImage(const std::vector<std::pair<std::string, int>>& labels) {
    DeviceImage img;
    // The filler is not zero, so the tables stand apart from each other in the buffer.
    std::string bytes, gap(16, '\x5A');
    std::vector<std::string> layout;
    int ix = 1;
    for (const auto& [label, size] : labels) {
        // A size must be at least the label's length: the subtraction is unsigned, so a shorter
        // size would wrap to a huge count.
        bytes += gap + label + std::string(static_cast<std::size_t>(size) - label.size(), '\0');
        // A layout line is label, size and a running number from 1, parted by tabs.
        layout.push_back(label + "\t" + std::to_string(size) + "\t" + std::to_string(ix++));
    }
    std::copy(bytes.begin(), bytes.end(), img.buffer.begin());
    img.ImageLength = bytes.size();
    std::vector<std::string> messages;
    img.loadLayoutLines(layout, messages);
    EXPECT_TRUE(messages.empty());
    return img;
}

// The order here is the order of the numbers in every expected scheduler entry: minute, hour, day,
// month with weekday, year, two address bytes, event, seven arguments.
std::vector<std::pair<std::string, int>> schedulerLabels(int size = 256) {
    std::vector<std::pair<std::string, int>> v;
    for (const char* l : {"FlMiN", "FlHoUr", "FlDaYm", "FlMoNtH", "FlYeAr", "FlDeVaDrH", "FlDeVaDrL", "FlEvEnT",
                          "FlArG1", "FlArG2", "FlArG3", "FlArG4", "FlArG5", "FlArG6", "FlArG7"})
        v.emplace_back(l, size);
    return v;
}

// The label must exist and the range must lie inside NewValue, as neither is checked. The bytes
// become ints so that they compare with plain number lists.
std::vector<int> value(const DeviceImage& img, const std::string& label, std::size_t from, std::size_t count) {
    const auto& p = img.ConfigParams[img.findconfigparam(label)];
    return std::vector<int>(p.NewValue.begin() + from, p.NewValue.begin() + from + count);
}

// Scheduler entry n across the 15 columns.
std::vector<int> entry(const DeviceImage& img, std::size_t n) {
    std::vector<int> v;
    // One entry is spread over 15 tables, one byte in each at the same index n; the size in the
    // pair plays no part.
    for (const auto& [l, s] : schedulerLabels()) v.push_back(value(img, l, n, 1)[0]);
    return v;
}

// Fills the cells a scheduler row is encoded from. The arguments go to cells 4 to 10 in order, so
// year comes before month and day; cell 0 must not be empty, or the row is skipped.
SchedulerRow row(const std::string& direct, const std::string& hour, const std::string& minute, const std::string& year,
                 const std::string& month, const std::string& day, const std::string& dow) {
    SchedulerRow r(28);
    r[0] = "1";
    r[4] = direct;
    r[5] = hour;
    r[6] = minute;
    r[7] = year;
    r[8] = month;
    r[9] = day;
    r[10] = dow;
    return r;
}

// Twenty hex digits make ten bytes: address 0x00 0x64, event 0x0A, arguments 1 to 7. They fill the
// last ten columns of an entry.
const std::string kEvent = "00640A01020304050607";

TEST(ImageTablesTest, SchedulerEntriesFromGridRows) {
    struct Case {
        const char* what;
        SchedulerRow row;
        std::vector<int> expected; // empty: the row is left out
    };
    // Weekday and month share a byte, weekday in the high half: 3 and 5 give 0x35, 7 and 12 give
    // 0x7C. The year is stored less 2000, so 2013 gives 13 and 2254 gives 254, while "0" and
    // "2000" both give 0. Text that is no number, or an empty day, gives 255.
    const std::vector<Case> cases = {
        {"month 5, weekday 3",
         row(kEvent, "7", "30", "2013", "5", "15", "3"),
         {30, 7, 15, 0x35, 13, 0x00, 0x64, 0x0A, 1, 2, 3, 4, 5, 6, 7}},
        {"weekday any",
         row(kEvent, "24", "60", "0", "5", "0", "0"),
         {60, 24, 0, 0x05, 0, 0, 0x64, 10, 1, 2, 3, 4, 5, 6, 7}},
        {"year 2000", row(kEvent, "1", "2", "2000", "0", "0", "0"), {2, 1, 0, 0, 0, 0, 0x64, 10, 1, 2, 3, 4, 5, 6, 7}},
        {"year 2001", row(kEvent, "1", "2", "2001", "0", "0", "0"), {2, 1, 0, 0, 1, 0, 0x64, 10, 1, 2, 3, 4, 5, 6, 7}},
        {"not a number",
         row(kEvent, "x", "2", "2254", "12", "", "7"),
         {2, 255, 255, 0x7C, 254, 0, 0x64, 10, 1, 2, 3, 4, 5, 6, 7}},
        {"year 2255: not active", row(kEvent, "1", "2", "2255", "0", "0", "0"), {}},
        {"event of 19 digits", row(kEvent.substr(0, 19), "1", "2", "0", "0", "0", "0"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto img = tableImage(schedulerLabels());
        // This row is complete but for its index in cell 0, so the missing index alone must keep
        // it out.
        SchedulerRow noIndex = row(kEvent, "1", "1", "0", "0", "0", "0");
        noIndex[0].clear();
        // Grid row 0 is the heading and the second row has no index. The case's row must still
        // land in entry 0: skipped rows leave no gap in the tables.
        encodescheduler(img, {SchedulerRow{}, noIndex, c.row}, {}, {});
        if (c.expected.empty()) {
            EXPECT_EQ(entry(img, 0), std::vector<int>(15, 0));
        } else {
            // Entry 1 staying zero shows that exactly one of the three rows was written.
            EXPECT_EQ(entry(img, 0), c.expected);
            EXPECT_EQ(entry(img, 1), std::vector<int>(15, 0));
        }
    }
}

TEST(ImageTablesTest, PropagatedLocalTimeFollowsTheRowsAndStopsWhenTheColumnsAreFull) {
    auto img = tableImage(schedulerLabels());
    std::vector<SchedulerRow> rows{SchedulerRow{}, row(kEvent, "7", "30", "0", "0", "0", "0")};
    // The single row takes entry 0, so the two devices take entries 1 and 2. Each gets its own
    // minute (1, then 2) at hour 24, event 107 sent to its address, the address again as the first
    // two arguments, and 255 in the other five.
    encodescheduler(img, rows, {{0, 100}, {0, 254}}, {});
    EXPECT_EQ(entry(img, 1), (std::vector<int>{1, 24, 0, 0, 0, 0, 100, 107, 0, 100, 255, 255, 255, 255, 255}));
    EXPECT_EQ(entry(img, 2), (std::vector<int>{2, 24, 0, 0, 0, 0, 254, 107, 0, 254, 255, 255, 255, 255, 255}));
    EXPECT_EQ(entry(img, 3), std::vector<int>(15, 0));

    // Columns of three entries: one row, two devices, the third device dropped.
    auto small = tableImage(schedulerLabels(16));
    // The tables are built with 16 bytes because their labels would not fit in 3; only afterwards
    // is the size cut to three entries.
    for (auto& p : small.ConfigParams)
        if (p.Size == 16) p.Size = 3;
    encodescheduler(small, rows, {{0, 100}, {0, 101}, {0, 102}}, {});
    // The row's minute 30 comes first, then devices 100 and 101. Device 102 would need a fourth
    // entry.
    EXPECT_EQ(value(small, "FlMiN", 0, 3), (std::vector<int>{30, 1, 2}));
    EXPECT_EQ(value(small, "FlDeVaDrL", 0, 3), (std::vector<int>{0x64, 100, 101}));
}

TEST(ImageTablesTest, EventTextsOfLabelHints) {
    // Stands in for the macro lookup: it knows one reference and hands back any other text
    // unchanged, as a plain event needs.
    const MacroResolver macro = [](const std::string& t) {
        return t == "00FE68MMlights" ? std::string("00FE6800030200000000") : t;
    };
    struct Case {
        const char* hint;
        std::vector<int> bytes;
    };
    // The event is the third part between semicolons, and its first 20 digits give the ten bytes;
    // the 22 digits of the first case lose their last two. A hint without a third part, or with an
    // event too short such as the 8 digits of the last case, gives ten zeros.
    const std::vector<Case> cases = {
        {"Hall;Light on;0064210102000000000000", {0, 0x64, 0x21, 1, 2, 0, 0, 0, 0, 0}},
        {"Hall;All lights;00FE68MMlights", {0, 0xFE, 0x68, 0, 3, 2, 0, 0, 0, 0}},
        {"Click to Assign Events To Input", std::vector<int>(10, 0)},
        {"", std::vector<int>(10, 0)},
        {"Hall;Light on", std::vector<int>(10, 0)},
        {"Hall;Light on;00642101", std::vector<int>(10, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hint);
        const auto b = hintEvent(c.hint, macro);
        EXPECT_EQ(std::vector<int>(b.begin(), b.end()), c.bytes);
    }
}

TEST(ImageTablesTest, InputEventsInversionsAndLevelEvents) {
    // The sizes follow from the inputs: 48 events of 10 bytes, 48 inversion bits in 6 bytes, and
    // 16 ADC inputs with two events of 10 bytes each.
    auto img = tableImage({{"EventSens", 480}, {"InVeRt", 6}, {"EventAdc", 320}});
    std::vector<std::string> hints(48);
    hints[1] = "Hall;On;0064210102000000000000";
    hints[47] = "Hall;Off;0064210002000000000000";
    std::vector<bool> inverted(48);
    inverted[0] = inverted[2] = true;
    inverted[9] = inverted[47] = true;
    encodeinputevents(img, hints, inverted, {});
    EXPECT_EQ(value(img, "EventSens", 0, 10), std::vector<int>(10, 0)); // "N/A" keeps its place
    EXPECT_EQ(value(img, "EventSens", 10, 3), (std::vector<int>{0, 0x64, 0x21}));
    EXPECT_EQ(value(img, "EventSens", 470, 4), (std::vector<int>{0, 0x64, 0x21, 0}));
    // Input n is bit n % 8 of byte n / 8, lowest bit first. Inputs 0 and 2 give 1 + 4 = 5, input 9
    // gives 2 in byte 1, and input 47 gives 0x80 in byte 5.
    EXPECT_EQ(value(img, "InVeRt", 0, 6), (std::vector<int>{5, 2, 0, 0, 0, 0x80}));

    std::vector<std::string> under(16), over(16);
    under[0] = "Hall;Cold;0064210001000000000000";
    over[15] = "Hall;Hot;0064210101000000000000";
    encodeadcevents(img, under, over, {});
    EXPECT_EQ(value(img, "EventAdc", 0, 5), (std::vector<int>{0, 0x64, 0x21, 0, 1}));
    EXPECT_EQ(value(img, "EventAdc", 10, 10), std::vector<int>(10, 0));
    // Each ADC input holds its under event and then its over event, so the over event of input 15
    // starts at 15 * 20 + 10 = 310.
    EXPECT_EQ(value(img, "EventAdc", 310, 5), (std::vector<int>{0, 0x64, 0x21, 1, 1}));
}

class TableListsTest : public ::testing::Test {
protected:
    support::TempDir dir_{"tables-test"};
    // The folder's name stays the same whatever address a test passes to an encoder; the addresses
    // in the lists come from the numbers passed.
    fs::path folder() const { return dir_.path() / "000254"; }
    std::string file(const std::string& name) const { return readText(folder() / name); }
};

TEST_F(TableListsTest, SecurityProgramsAndTheirLists) {
    struct Case {
        const char* what;
        bool hub;
        bool label;
        const char* dxtFirst;
    };
    // The third byte of a list's event depends on the hub flag, 62 for a hub and 02 for a
    // controller, even though the address is 0/254 in every case.
    for (const Case& c : {Case{"hub", true, true, "00FE6200000000000000"},
                          Case{"controller", false, true, "00FE0200000000000000"},
                          Case{"no table: the lists all the same", true, false, "00FE6200000000000000"}}) {
        SCOPED_TRACE(c.what);
        auto img = c.label ? tableImage({{"SeCuPrOgRaMs", 360}}) : tableImage({{"InVeRt", 6}});
        // A program has 15 bytes. Setting the first and last of the second program shows both ends
        // of its place, bytes 15 to 29 of the table.
        SecuProgram p0{"Night", {}}, p1{"Day", {}};
        p1.bytes[0] = 0x11;
        p1.bytes[14] = 255;
        ASSERT_EQ(encodesecuprograms(img, {p0, p1}, c.hub, {folder(), 0, 254}), "");
        if (c.label)
            EXPECT_EQ(value(img, "SeCuPrOgRaMs", 15, 15),
                      (std::vector<int>{0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255}));
        for (const char* list : {"SecuPrograms", "Programs"}) {
            EXPECT_EQ(file(std::string(list) + ".evt"), "Night\r\nDay\r\n");
            EXPECT_EQ(file(std::string(list) + ".txt"), "Night\r\nDay\r\n");
            // The fourth byte is the program's number from 0, so the second line differs from the
            // first only at digits 6 and 7.
            EXPECT_EQ(file(std::string(list) + ".dxt"),
                      std::string(c.dxtFirst) + "\r\n" + std::string(c.dxtFirst).replace(6, 2, "01") + "\r\n");
        }
    }
}

TEST_F(TableListsTest, AdcProgramLevelsAndTheirLists) {
    auto img = tableImage({{"AdcLevels", 1536}});
    AdcProgram a{"Summer", {}, {}}, b{"Winter", {}, {}};
    a.low[0] = 513;
    a.high[0] = 1023;
    b.low[15] = -1;
    b.high[15] = 0;
    ASSERT_EQ(encodeadcprograms(img, {a, b}, {folder(), 0, 100}), "");
    // Each level is two bytes, high byte first, and an input's low level precedes its high one:
    // 513 is 0x02 0x01 and 1023 is 0x03 0xFF.
    EXPECT_EQ(value(img, "AdcLevels", 0, 4), (std::vector<int>{0x02, 0x01, 0x03, 0xFF}));
    // A program takes 64 bytes, 4 for each of 16 inputs, so input 15 of the second program is at
    // 64 + 60. A level of -1 is stored as 0xFFFF.
    EXPECT_EQ(value(img, "AdcLevels", 64 + 60, 4), (std::vector<int>{0xFF, 0xFF, 0, 0}));
    EXPECT_EQ(file("AdcPrograms.txt"), "Summer\r\nWinter\r\n");
    EXPECT_EQ(file("AdcPrograms.dxt"), "00646100000000000000\r\n00646101000000000000\r\n");

    // An image without the level table keeps the user's names in the lists.
    fs::remove(folder() / "AdcPrograms.txt");
    // The names file was just deleted, so finding it again below proves that this call wrote it.
    auto none = tableImage({{"InVeRt", 6}});
    ASSERT_EQ(encodeadcprograms(none, {a, b}, {folder(), 0, 100}), "");
    EXPECT_EQ(file("AdcPrograms.txt"), "Summer\r\nWinter\r\n");
    EXPECT_EQ(file("AdcPrograms.dxt"), "00646100000000000000\r\n00646101000000000000\r\n");
}

// A zone's mask line is read in groups of 8 digits (one byte of each row for
// eight inputs); a group the line does not fully hold gives 0.
TEST(ZoneTable, CutGroupsReadAsZero) {
    struct Case {
        std::string line;
        std::vector<int> first8;
    };
    // In the second case the first 8 digits fill a group and the remaining 6 do not, so even the
    // complete pairs 05, 06 and 07 read as 0.
    for (const Case& c : {Case{"0102030405060708", {1, 2, 3, 4, 5, 6, 7, 8}},
                          Case{"01020304050607", {1, 2, 3, 4, 0, 0, 0, 0}},
                          Case{"010203040A", {1, 2, 3, 4, 0, 0, 0, 0}}, Case{"0102030", {0, 0, 0, 0, 0, 0, 0, 0}},
                          Case{"", {0, 0, 0, 0, 0, 0, 0, 0}}}) {
        SCOPED_TRACE(c.line);
        const auto b = zoneTableBytes(c.line);
        EXPECT_EQ(std::vector<int>(b.begin(), b.begin() + 8), c.first8);
    }
    // A full line has 128 digits for 64 bytes, and these are its last group. With one digit fewer
    // that group is cut, and byte 60 becomes 0.
    const auto last = zoneTableBytes(std::string(120, '0') + "0A0B0C0D");
    EXPECT_EQ(std::vector<int>(last.begin() + 60, last.end()), (std::vector<int>{10, 11, 12, 13}));
    EXPECT_EQ(zoneTableBytes(std::string(120, '0') + "0A0B0C0")[60], 0);
}

TEST_F(TableListsTest, SecurityZonesNamesAndMasks) {
    std::vector<std::string> names, lines(21, std::string(48, '0'));
    for (int z = 1; z <= 21; ++z) names.push_back("Zone " + std::to_string(z));
    names[2] = "Garage";
    // This line has 136 digits, 8 more than a zone holds. The 64th byte must be the last F pair,
    // and AABBCCDD must not reach the next zone.
    lines[2] = "01020304" + std::string(120, 'F') + "AABBCCDD";
    struct Case {
        const char* what;
        int adrh, adrl;
        bool listed;
    };
    // The cases share one folder, and the hubs come first. The later cases therefore start with
    // full zone lists on disk, which have to be replaced.
    for (const Case& c : {Case{"hub", 0, 254, true}, Case{"hub on a far network", 86, 250, true},
                          Case{"controller", 0, 100, false}, Case{"hub address behind the bus", 5, 254, false}}) {
        SCOPED_TRACE(c.what);
        auto img = tableImage({{"SeCuZoNeS", 1344}, {"Brak Zabezpieczen", 672}, {"SensorNames", 3072}});
        ASSERT_EQ(encodesecuzones(img, names, lines, "Door\nWindow\n", {folder(), c.adrh, c.adrl}), "");
        // Zone z starts at z * 64, so index 2 is at 128 and the zone after it at 192.
        EXPECT_EQ(value(img, "SeCuZoNeS", 128, 4), (std::vector<int>{1, 2, 3, 4}));
        EXPECT_EQ(value(img, "SeCuZoNeS", 128 + 60, 4), (std::vector<int>{0xFF, 0xFF, 0xFF, 0xFF}));
        EXPECT_EQ(value(img, "SeCuZoNeS", 192, 4), (std::vector<int>{0, 0, 0, 0}));
        const auto& text = img.ConfigParams[img.findconfigparam("Brak Zabezpieczen")].NewValue;
        EXPECT_EQ(std::string(text.begin(), text.begin() + 23), "Zone 1\nZone 2\nGarage\nZo");
        const auto& sensors = img.ConfigParams[img.findconfigparam("SensorNames")].NewValue;
        // The length is given because a string built from the literal alone would stop at the zero
        // byte this check includes.
        EXPECT_EQ(std::string(sensors.begin(), sensors.begin() + 13), std::string("Door\nWindow\n\0", 13));
        const auto dxt = common::readLines(folder() / "ZoneChange.dxt");
        ASSERT_TRUE(dxt.has_value());
        if (c.listed) {
            ASSERT_EQ(dxt->size(), 21u);
            EXPECT_EQ(common::readLines(folder() / "ZoneChange.txt")->at(2), "Garage");
            // The line for index 20 ends its fourth byte in hex as 14, after the two address bytes
            // and 63.
            EXPECT_EQ((*dxt)[20], common::hex(c.adrh) + common::hex(c.adrl) + "6314000000000000");
        } else {
            EXPECT_EQ(file("ZoneChange.evt"), "\r\n");
            EXPECT_EQ(file("ZoneChange.dxt"), "\r\n");
        }
    }

    // A table smaller than 21 zones stops at its size.
    auto small = tableImage({{"SeCuZoNeS", 150}});
    // The third zone starts at 128, so only 22 of its bytes fit in 150. Its mask has 0xFF there,
    // so zeros from 150 on show that the write stopped.
    ASSERT_EQ(encodesecuzones(small, names, lines, "", {folder(), 0, 254}), "");
    EXPECT_EQ(value(small, "SeCuZoNeS", 128, 4), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(value(small, "SeCuZoNeS", 150, 4), (std::vector<int>{0, 0, 0, 0}));
}

TEST_F(TableListsTest, OtherDevicesSchedulerRowsAndMacroReferences) {
    for (const char* code : {"000100", "000254", "000101"})
        writeText(dir_.path() / "devs" / (std::string(code) + ".cfg"), "x\r\n");
    // The device asking, 0/254, is left out of its own list.
    EXPECT_EQ(listotherdevices(dir_.path(), 0, 254), (std::vector<OtherDevice>{{0, 100}, {0, 101}}));

    const fs::path rows = dir_.path() / "db/events/000254";
    // A line holds the cell's text, a tab and the column's name. The empty date stays an empty
    // cell, and the spaces around the event are trimmed.
    writeText(rows / "1.txt", "12:00\tTime\r\n\tDate\r\nHall on\tEvent Name\r\n " + kEvent + " \tDirect Event\r\n");
    writeText(rows / "3.txt", "no tab here\r\n");
    const auto grid = readSchedulerRows(dir_.path(), "000254");
    ASSERT_EQ(grid.size(), 3u);
    // Every column of the grid; the cells a file lacks are empty.
    const auto cells = [&](SchedulerRow r) {
        r.resize(grid[1].size());
        return r;
    };
    EXPECT_EQ(grid[1], cells({"1", "12:00", "", "Hall on", kEvent}));
    // The index is the row's place in the grid, so 3.txt becomes row 2 when there is no 2.txt. A
    // line without a tab goes whole into the first column.
    EXPECT_EQ(grid[2], cells({"2", "no tab here"}));

    // A macro's name and its event share a line number in the two files. The blank first line puts
    // "Lights" on the second, so a lookup that skipped blanks would return the wrong event.
    writeText(dir_.path() / "000254/2MacroEvents.evt", "\r\nLights\r\n");
    writeText(dir_.path() / "000254/2MacroEvents.dxd", "00FE680000030000000000\r\n00FE680003020000000000\r\n");
    writeText(dir_.path() / "000100/2MacroEvents.evt", "Lights\r\n");
    writeText(dir_.path() / "000100/2MacroEvents.dxd", "0064680000010000000000\r\n");
    struct Case {
        const char* text;
        const char* resolved;
    };
    // The first four digits are the address in hex: 00FE leads to folder 000254 and 0064 to
    // 000100. Names match in either case. An unknown name, an ordinary event and the address 00FF
    // come back unchanged.
    for (const Case& c :
         {Case{"00FE68MMlights", "00FE680003020000000000"},
          Case{"370168MMLIGHTS", "00FE680003020000000000"}, // a bus device: the hub's folder
          Case{"006468MMLights", "0064680000010000000000"}, Case{"006468MMDark", "006468MMDark"},
          Case{"00642101020000000000", "00642101020000000000"}, Case{"00FF68MMLights", "00FF68MMLights"}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(resolvemacroref(dir_.path(), "000254", c.text), c.resolved);
    }
}

} // namespace
