/*
 * Checks the files behind the analogue inputs and the output programs, without any window.
 * createadcdefaults writes a calibration file for each sensor type and input and works out from it
 * a table of 1024 value texts, one per raw value; the table of the chosen type becomes the one in
 * use. The tests call it on a new folder and on one with files edited by hand, then read single
 * lines back. Program files are written, read and packed into the records sent to a controller or
 * a hub.
 */
#include "nodeplan/pages/adc.h"
#include "nodeplan/pages/programs.h"

#include "common/textfile.h"
#include "fixture.h"
#include "support/tempdir.h"

namespace {

namespace fs = std::filesystem;
using namespace nodeplan::pages;
using nodeplantest::readText;
using nodeplantest::writeText;

class AdcFilesTest : public ::testing::Test {
protected:
    support::TempDir dir_{"adc-test"};
    fs::path folder() const { return dir_.path() / "000100"; }
    // Counts lines from 1, as an editor does, while lineAt counts from 0. A missing file gives a
    // text that matches no expected value.
    std::string line(const std::string& file, std::size_t n) {
        const auto lines = common::readLines(folder() / file);
        return lines ? common::lineAt(*lines, n - 1) : "<missing>";
    }
};

TEST_F(AdcFilesTest, CalibrationFilesAndValueTablesAtVcc3300) {
    ASSERT_TRUE(createadcdefaults(folder(), kSensorTypes, "LM335").empty());
    // Numbers are stored as integers scaled by 10^10, so 3300 mV becomes 33000000000000.
    EXPECT_EQ(readText(folder() / "VCC.CFG"), "33000000000000\r\n\r\n");
    // Reference, offset, factor, decimal places, position of the type, unit. The offset is -273.15
    // and the factor 330 / 1023 = 0.3225806452, both times 10^10.
    EXPECT_EQ(readText(folder() / "ADCS/LM335 1.cfg"),
              "33000000000000\r\n-2731500000000\r\n3225806452\r\n1\r\n0\r\n C\r\n");
    EXPECT_EQ(line("ADCS/MCP9701 16.cfg", 5), "6");
    struct Case {
        const char* table;
        std::size_t line;
        const char* text;
    };
    // Worked out by hand from the stored factor and offset (10 decimal places).
    for (const Case& c :
         {Case{"LM335 1.txt", 513, "-108 C"}, Case{"LM335 1.txt", 901, "17.2 C"}, Case{"LM335 1.txt", 1024, "56.9 C"},
          Case{"LM35 2.txt", 1024, "330 C"}, Case{"% 1.txt", 901, "87.98 %"}, Case{"% 1.txt", 1, "0 %"},
          Case{"% Inv 1.txt", 1, "100 %"}, Case{"% Inv 1.txt", 1024, "0 %"}, Case{"Voltage 1.txt", 1024, "3300 mV"},
          Case{"Voltage 1.txt", 2, "3 mV"}, Case{"MCP9700 9.txt", 157, "0.3 C"},
          Case{"MCP9701 10.txt", 1024, "129.2 C"}}) {
        SCOPED_TRACE(std::string(c.table) + " line " + std::to_string(c.line));
        EXPECT_EQ(line("ADCS/" + std::string(c.table), c.line), c.text);
    }
    for (int n : {1, 16}) {
        const auto table = readTableInUse(folder(), n);
        ASSERT_TRUE(table.has_value());
        EXPECT_EQ(table->size(), 1024u);
        EXPECT_EQ(*table, *common::readLines(folder() / ("ADCS/LM335 " + std::to_string(n) + ".txt")));
    }
}

// Calibration files that exist are kept and the tables are computed from them: factor 2 gives 1023
// * 2 = 2046. Input 4 has no file yet, so its calibration is derived from the edited VCC.CFG.
TEST_F(AdcFilesTest, TablesFollowHandEditedCalibrationAndReference) {
    writeText(folder() / "VCC.CFG", "50000000000000\r\n\r\n");
    writeText(folder() / "ADCS/Voltage 3.cfg", "50000000000000\r\n0\r\n20000000000\r\n0\r\n2\r\n mV\r\n");
    ASSERT_TRUE(createadcdefaults(folder(), kSensorTypes, "Voltage").empty());
    EXPECT_EQ(line("ADCS/Voltage 3.txt", 1024), "2046 mV"); // the edited factor 2
    EXPECT_EQ(line("ADCS/Voltage 4.txt", 1024), "5000 mV"); // the reference of VCC.CFG
    EXPECT_EQ(line("ADCS/Adc 3.txt", 1024), "2046 mV");     // the table in use of the first type
    // A damaged line reads as -1 / 10^10; a type added by hand gets no files.
    writeText(folder() / "ADCS/LM35 5.cfg", "x\r\nx\r\nx\r\n10\r\n1\r\n C\r\n");
    auto types = kSensorTypes;
    types.push_back("PT100");
    ASSERT_TRUE(createadcdefaults(folder(), types, "LM335").empty());
    // Offset and factor both read as -10^-10, so raw value 1 gives -10^-10 - 10^-10. The ten
    // decimal places in the file make the result visible.
    EXPECT_EQ(line("ADCS/LM35 5.txt", 2), "-2e-10 C");
    EXPECT_FALSE(fs::exists(folder() / "ADCS/PT100 1.cfg"));
}

TEST(AdcCalibrationTest, RoundsHalvesToEvenAtThePrecision) {
    AdcCalibration c{0.5, 0, 3300, 0, 2, " mV"};
    EXPECT_EQ(adcvaluetext(1, c), "0 mV"); // 0.5 to even
    EXPECT_EQ(adcvaluetext(3, c), "2 mV"); // 1.5 to even
    c.precision = 1;
    // 0.25 and 0.75 are exact in binary, so both are true halves at one decimal place and test the
    // rule, not a representation error.
    c.factor = 0.25;
    EXPECT_EQ(adcvaluetext(1, c), "0.2 mV");
    EXPECT_EQ(adcvaluetext(3, c), "0.8 mV");
}

TEST_F(AdcFilesTest, ProgramRecordsAndFiles) {
    // Positions 0 to 55 are the outputs with two bits each, four to a byte; 56 to 59 belong to the
    // zone.
    std::array<int, 60> p{};
    p[0] = 1;                               // output 1 ON
    p[1] = 2;                               // output 2 OFF
    p[4] = 3;                               // output 5 in byte 1
    for (int k = 52; k < 56; ++k) p[k] = 3; // outputs 53..56 give way to the zone
    p[56] = 3;
    p[57] = 200;
    p[58] = 100;
    p[59] = 255;
    ASSERT_EQ(writeProgramFile(folder(), 4, false, p), "");
    const auto read = readProgramFile(folder(), 4, false);
    EXPECT_EQ(read, p);
    const auto controller = programRecord(read, false);
    // Output 1 fills the lowest two bits: 1 + (2 << 2) = 9.
    EXPECT_EQ(controller[0], 0x09);
    EXPECT_EQ(controller[1], 0x03);
    EXPECT_EQ(controller[10], 200);
    EXPECT_EQ(controller[12], 255);
    // Outputs 53 to 56 would make this byte 255. It holds position 56 instead, although the file
    // keeps all 60 positions.
    EXPECT_EQ(controller[13], 3);
    EXPECT_EQ(controller[14], 255);
    EXPECT_EQ(controller[15], 0);
    const auto hub = programRecord(read, true);
    // The hub's record doesn't carry the 200 of position 57 here, but byte 13 is the same in both.
    EXPECT_EQ(hub[10], 0);
    EXPECT_EQ(hub[13], 3);
    // A short or missing file: the missing positions are 0.
    writeText(folder() / "programs/SecuProgram 2.cfg", "1\r\n1\r\n");
    const auto shortFile = readProgramFile(folder(), 2, true);
    EXPECT_EQ(shortFile[1], 1);
    EXPECT_EQ(shortFile[56], 0);
    EXPECT_EQ(programRecord(readProgramFile(folder(), 9, true), true)[13], 0);

    std::array<int, 32> levels{};
    levels[0] = 512;
    // -1 has to survive writing and reading, as it stands for no usable level.
    levels[31] = -1;
    ASSERT_EQ(writeAdcProgramFile(folder(), 24, levels), "");
    EXPECT_EQ(line("ADCS/ADCProgram 24.cfg", 32), "-1");
    EXPECT_EQ(readAdcProgramFile(folder(), 24), levels);
    // 1024 is just above the highest raw value and -5 below the lowest; both are read as -1, while
    // 7 is kept.
    writeText(folder() / "ADCS/ADCProgram 1.cfg", "1024\r\n-5\r\n7\r\n");
    const auto bounded = readAdcProgramFile(folder(), 1);
    EXPECT_EQ(bounded[0], -1);
    EXPECT_EQ(bounded[1], -1);
    EXPECT_EQ(bounded[2], 7);
}

} // namespace
