/*
 * Exercises the helpers that keep a device folder's text files: state lists made from base
 * templates or built-in defaults, zone masks turned into hex lines and back, and small hex, save
 * and copy functions. Each test works in its own temporary directory. The ensure, save and copy
 * helpers report success by an empty result, so the checks look at that first and then read the
 * files back.
 */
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

// A file that cannot be read gives an empty list, so a comparison fails instead of dereferencing
// an empty optional.
std::vector<std::string> lines(const fs::path& p) { return common::readLines(p).value_or(std::vector<std::string>{}); }

class FolderFilesTest : public ::testing::Test {
protected:
    support::TempDir dir_;
    // Initialised from dir_, so it must stay declared after it.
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

TEST_F(FolderFilesTest, ZoneMasks) {
    ZoneMask m;
    m.rows[0][0] = 0x01;  // input 1 alarms
    m.rows[3][11] = 0x80; // input 96 in column E
    const std::string line = zoneMaskLine(m);
    // 12 columns of 4 row bytes make 96 hex digits, and 40 zeros follow. A byte sits at column * 8
    // + row * 2: rows[3][11] at 94, rows[2][5] at 44.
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
    // With false an existing file is kept, and that counts as success, not as an error.
    EXPECT_EQ(savetextfile(p, "two", false), "");
    EXPECT_EQ(readText(p), "one\r\n");
    EXPECT_EQ(copyfileover(p, dir.path() / "copy.txt"), "");
    EXPECT_EQ(readText(dir.path() / "copy.txt"), "one\r\n");
}

} // namespace
