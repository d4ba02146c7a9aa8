#include "nodeplan/pages/folderfiles.h"

#include "common/textfile.h"
#include "fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace nodeplan::pages;
using nodeplan::BuildTraits;
using nodeplan::DeviceKind;
using nodeplantest::readText;
using nodeplantest::writeText;

std::vector<std::string> lines(const fs::path& p) { return common::readLines(p).value_or(std::vector<std::string>{}); }

class FolderFilesTest : public ::testing::Test {
protected:
    support::TempDir dir_;
    fs::path base_ = dir_.path();
};

TEST_F(FolderFilesTest, StateListsComeFromTheBaseTemplatesElseTheDefaults) {
    writeText(base_ / "outnames.txt", "off\r\non\r\nflip\r\n");
    ASSERT_TRUE(ensureStateLists(base_, "000100").empty());
    EXPECT_EQ(readText(base_ / "000100/outnames.txt"), "off\r\non\r\nflip\r\n");
    EXPECT_EQ(lines(base_ / "000100/OutputChange.txt"), kOutputChangeDefault);
    EXPECT_EQ(lines(base_ / "000100/RollerChange.txt"), kRollerChangeDefault);
    EXPECT_FALSE(fs::exists(base_ / "OutputChange.txt"));

    // Without a template "outnames.txt" also lands in the base directory.
    fs::remove(base_ / "outnames.txt");
    ASSERT_TRUE(ensureStateLists(base_, "000101").empty());
    EXPECT_EQ(lines(base_ / "outnames.txt"), kOutnamesDefault);
    // An existing list is left as it is.
    writeText(base_ / "000101/OutputChange.txt", "mine\r\n");
    ensureStateLists(base_, "000101");
    EXPECT_EQ(readText(base_ / "000101/OutputChange.txt"), "mine\r\n");
}

TEST_F(FolderFilesTest, NewControllerFolder) {
    const auto errors =
        writeFolderFiles(base_, "000100", DeviceKind::EZN, 0, 100, BuildTraits::current(), {true, true});
    ASSERT_TRUE(errors.empty()) << errors.front();
    const fs::path f = base_ / "000100";
    const auto names = lines(f / "OutputNames.txt");
    ASSERT_EQ(names.size(), 56u);
    EXPECT_EQ(names[0], "Output 1");
    EXPECT_EQ(names[23], "Output 24");
    EXPECT_EQ(names[29], "@Output 30");
    const auto dxt = lines(f / "Outputs.dxt");
    ASSERT_EQ(dxt.size(), 56u * 4u);
    EXPECT_EQ(dxt[0], "00642100000000000000");
    EXPECT_EQ(dxt[4 * 55 + 3], "00642137030000000000");
    EXPECT_EQ(lines(f / "Outputs.evt")[2], "Output 1 (OFF)");
    EXPECT_EQ(lines(f / "Outputs.txt"), lines(f / "Outputs.evt"));
    // A controller: no zone change events, one empty line in each file.
    for (const char* ext : {".evt", ".txt", ".dxt"}) EXPECT_EQ(readText(f / (std::string("ZoneChange") + ext)), "\r\n");
    // Both program lists, same content, code 02 for a controller.
    EXPECT_EQ(readText(f / "Programs.dxt"), readText(f / "SecuPrograms.dxt"));
    EXPECT_EQ(lines(f / "Programs.dxt")[23], "00640217000000000000");
    EXPECT_EQ(lines(f / "Programs.txt")[0], "Program 1");
    EXPECT_EQ(lines(f / "AdcPrograms.dxt")[0], "00646100000000000000");
    EXPECT_EQ(lines(f / "SensorNames.txt")[11], "Switch 12");
    const auto adc = lines(f / "AdcNames.txt");
    ASSERT_EQ(adc.size(), 16u);
    EXPECT_EQ(adc[0], "@ADC 1");
    EXPECT_EQ(adc[8], "Temperature");
    EXPECT_EQ(adc[9], "Light");
    EXPECT_EQ(readText(f / "VCC.CFG"), "33000000000000\r\n\r\n");
    EXPECT_FALSE(fs::exists(f / "Rollers.dxt"));
}

TEST_F(FolderFilesTest, HubFolderAndMissingTables) {
    writeText(base_ / "000254/AdditionalOutputNames.txt", "Pump\r\n");
    ASSERT_TRUE(
        writeFolderFiles(base_, "000254", DeviceKind::LK, 0, 254, BuildTraits::current(), {false, false}).empty());
    const fs::path f = base_ / "000254";
    EXPECT_EQ(lines(f / "ZoneChange.dxt").size(), 21u);
    EXPECT_EQ(lines(f / "ZoneChange.dxt")[20], "00FE6314000000000000");
    EXPECT_EQ(lines(f / "Rollers.dxt").size(), 56u * 4u);
    EXPECT_EQ(lines(f / "Rollers.evt")[1], "Roller / Shade Awnings / Gate / Door 1 (Open)");
    EXPECT_EQ(lines(f / "AdditionalOutputs.dxt"),
              (std::vector<std::string>{"00FE2100000000000000", "00FE2100010000000000", "00FE2100020000000000"}));
    EXPECT_EQ(lines(f / "AdditionalOutputs.evt")[2], "Pump (toggle)");
    EXPECT_EQ(lines(f / "SensorNames.txt").size(), 96u);
    EXPECT_EQ(lines(f / "SensorNames.txt")[0], "Sensor Name");
    // No security program or ADC program table in the image: empty lists.
    for (const char* list : {"Programs", "SecuPrograms", "AdcPrograms"})
        EXPECT_EQ(readText(f / (std::string(list) + ".dxt")), "\r\n") << list;
    EXPECT_EQ(zoneChangeListed(86, 250), true);
    EXPECT_EQ(zoneChangeListed(85, 254), false);
}

TEST_F(FolderFilesTest, OlderBuildWritesNoHiddenMarkers) {
    ASSERT_TRUE(
        writeFolderFiles(base_, "000100", DeviceKind::EZN, 0, 100, BuildTraits::olderBuild(), {true, true}).empty());
    EXPECT_EQ(lines(base_ / "000100/OutputNames.txt")[29], "Output 30");
    const auto adc = lines(base_ / "000100/AdcNames.txt");
    EXPECT_EQ(adc[0], "ADC 1");
    EXPECT_EQ(adc[8], "Temperature Front Panel");
    EXPECT_EQ(adc[9], "Light Level Front Panel");
}

TEST_F(FolderFilesTest, NamesOnDiskKeepTheirMarkers) {
    std::string names;
    for (int i = 1; i <= 56; ++i) names += (i == 30 ? "@Output 30" : "Out " + std::to_string(i)) + "\r\n";
    writeText(base_ / "000100/OutputNames.txt", names);
    writeFolderFiles(base_, "000100", DeviceKind::EZN, 0, 100, BuildTraits::current(), {true, true});
    EXPECT_EQ(readText(base_ / "000100/OutputNames.txt"), names);
    EXPECT_EQ(lines(base_ / "000100/Outputs.evt")[29 * 4], "@Output 30 (N/A)");
}

TEST_F(FolderFilesTest, ZoneMasks) {
    ZoneMask m;
    m.rows[0][0] = 0x01;  // input 1 alarms
    m.rows[3][11] = 0x80; // input 96 in column E
    const std::string line = zoneMaskLine(m);
    ASSERT_EQ(line.size(), 136u);
    EXPECT_EQ(line.substr(0, 8), "01000000");
    EXPECT_EQ(line.substr(88, 8), "00000080");
    EXPECT_EQ(line.substr(96), std::string(40, '0'));
    m.rows[2][5] = 0xAB;
    EXPECT_EQ(zoneMaskLine(m).substr(44, 2), "AB"); // upper case
    EXPECT_EQ(parseZoneMaskLine(zoneMaskLine(m)).rows, m.rows);
    // The missing-file default: 21 zones without any input.
    const auto zones = readZonesSecu(base_ / "none");
    ASSERT_EQ(zones.size(), 21u);
    for (const auto& z : zones) EXPECT_EQ(z.rows, ZoneMask{}.rows);
}

TEST(FolderHelpersTest, HexAndTextFiles) {
    EXPECT_EQ(bytetohexpair(10), "0A");
    EXPECT_EQ(bytetohexpair(255), "FF");
    EXPECT_EQ(hexpadded(5), "05");
    EXPECT_EQ(hexpadded(0x1234), "1234");
    support::TempDir dir;
    const fs::path p = dir.path() / "a/b/file.txt";
    EXPECT_EQ(savetextfile(p, "one", true), "");
    EXPECT_EQ(readText(p), "one\r\n");
    EXPECT_EQ(savetextfile(p, "two", false), "");
    EXPECT_EQ(readText(p), "one\r\n");
    EXPECT_EQ(copyfileover(p, dir.path() / "copy.txt"), "");
    EXPECT_EQ(readText(dir.path() / "copy.txt"), "one\r\n");
}

} // namespace
