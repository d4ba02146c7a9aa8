// The event catalogue of a room controller and of an external controller,
// compared with files written from the block list; the run templates; the
// catalogue read back into the event pickers.
#include "support/namecases.h"
#include "domora/config/catalogue.h"
#include "domora/config/settings.h"

#include "common/names.h"
#include "common/textfile.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>
#include "support/testpaths.h"

namespace fs = std::filesystem;
using namespace domora;

namespace {

// Each test gets an empty base folder, loads one device file into the model and has the catalogue
// built from it. The result is compared with stored files and read back.
class CatalogueTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.valid());
        base = dir_.path().string() + "/";
        fs::create_directories(fs::path(base) / "devices aliases");
    }
    // Brings the model to the state recreateevents works from. The device file has to be copied
    // first, since the later steps read it. The value lists are built before the settings are read
    // into them.
    void load(const std::string& file, const std::string& name) {
        fs::copy_file(fs::path(testpaths::sourceDir()) / "tests/domora/config/data" / file,
                      fs::path(base) / "devices aliases" / file);
        buildValueLists(m);
        reload(m, base, name);
        ASSERT_TRUE(read_dev_settings(m, base, {}).loaded);
        readPrograms(m, base);
    }
    // A missing file gives a text with its own path, so two missing files do not compare as equal.
    static std::string bytes(const fs::path& p) { return common::readFile(p).value_or("<missing " + p.string() + ">"); }
    // The five lists describe the same events line by line, so besides matching the stored files
    // they must have the same number of lines. One line too many in one list would pair each later
    // event with the wrong data.
    void expectCatalogue(const std::string& folder, const std::string& stem) {
        std::size_t count = 0;
        for (const char* ext : {".lev", ".cev", ".nev", ".sev", ".iev"}) {
            SCOPED_TRACE(stem + ext);
            const fs::path got = fs::path(base) / "events" / folder / (stem + ext);
            EXPECT_EQ(bytes(got),
                      bytes(fs::path(testpaths::sourceDir()) / "tests/domora/config/data" / "expected" / (stem + ext)));
            const std::size_t n = common::readLines(got).value_or(std::vector<std::string>{}).size();
            if (count == 0) count = n;
            EXPECT_EQ(n, count) << "the five lists are out of step";
        }
    }

    support::TempDir dir_{"domora-catalogue"};
    std::string base;
    ZonarModel m;
};

TEST_F(CatalogueTest, RoomController) {
    load("12-3.dev", "Lounge");
    // The two entries cover a code with parts to cut and one whose first part is empty. The first
    // must turn up as the template "IR (TV;Radio)".
    m.box("ListBox4").items = {"TV {x};Radio[y]", ";Radio"};
    ASSERT_EQ(recreateevents(m, base, true), "");
    expectCatalogue("Zonar", "12-3");
    const fs::path all = fs::path(base) / "AllEvents/Lounge";
    // The file name drops the "<-" that the line inside keeps, so the two texts differ on purpose.
    EXPECT_EQ(common::readLine(all / "Lounge - Lamp (1).run", 0), "Lounge; Lamp<-(1)");
    EXPECT_EQ(common::readLine(all / "Lounge - Fan (toggle).run", 0), "Lounge; Fan<-(toggle)");
    EXPECT_EQ(common::readLine(all / "Lounge - Program 24.run", 0), "Lounge; Program 24");
    EXPECT_EQ(common::readLine(all / "Lounge - IR (TV;Radio).run", 0), "Lounge; IR (TV;Radio)");
    EXPECT_FALSE(fs::exists(fs::path(base) / "events/Zonar/2-1.lev"));

    // Read back: the hidden lists and every event picker, index = line.
    readevents(m, base);
    // One item per catalogue line, and the pickers below must have as many, because a chosen index
    // is used as a line number in all the lists.
    EXPECT_EQ(m.box("evntname").items.size(), 259u);
    EXPECT_EQ(m.box("EvntID").items[3], "O2");
    EXPECT_EQ(m.box("AdcLEv1").items[1], "Lamp<-(1)");
    EXPECT_EQ(m.box("TempOkEv4").items.size(), 259u);
    EXPECT_EQ(m.box("ComboBox1").items.back(), "Fast Input 8->(Error)");
}

TEST_F(CatalogueTest, ExternalControllerAtTwoOneBeginsWithItsExternalEvents) {
    // The external events and the zone names must be in place before the catalogue is built, as
    // both go into it.
    fs::copy_file(fs::path(testpaths::sourceDir()) / "tests/domora/config/data" / "extern.evs",
                  fs::path(base) / "extern.evs");
    std::vector<std::string> zones;
    for (int i = 1; i <= 30; ++i) zones.push_back("Zone " + std::to_string(i));
    common::writeLines(fs::path(base) / "devices aliases/Sensix zones.ext", zones, common::Durability::Snapshot);
    load("2-1.dev", "Gate Controller");
    ASSERT_EQ(recreateevents(m, base, true), "");
    expectCatalogue("Zonar", "2-1");
    const fs::path all = fs::path(base) / "AllEvents";
    EXPECT_EQ(common::readLine(all / "Gate Controller/Gate Controller - Gate open.run", 0),
              "Gate Controller; Gate open");
    // A level word: catalogue lines, no template.
    EXPECT_FALSE(fs::exists(all / "Gate Controller/Gate Controller - Gate (Alarm).run"));
    // Thirty zone names are supplied, but just 26 templates are made.
    EXPECT_EQ(support::listedTexts(all / "Secu", "*.run").size(), 26u);
    EXPECT_EQ(common::readLine(all / "Secu/Secu - Zone 26.run", 0), "Secu; Zone 26");
}

TEST_F(CatalogueTest, WhenNothingIsWritten) {
    load("12-3.dev", "Lounge");
    // Five files present and no rebuild asked: nothing changes.
    ASSERT_EQ(recreateevents(m, base, false), "");
    const fs::path lev = fs::path(base) / "events/Zonar/12-3.lev";
    // Marks the list with a line no rebuild would produce. If it is still there after the next
    // call, the file was left alone.
    common::writeLines(lev, {"kept"}, common::Durability::Snapshot);
    ASSERT_EQ(recreateevents(m, base, false), "");
    EXPECT_EQ(bytes(lev), "kept\r\n");
    // The heating controller's catalogue is the heating form's.
    m.box("DAddrH").select("1");
    // Turns the loaded device into 1-1, the heating controller's address, without loading another
    // file.
    m.box("DAddrL").select("1");
    // Removed first, so that finding the folder afterwards proves this call made it, although no
    // catalogue was written.
    fs::remove_all(fs::path(base) / "AllEvents");
    ASSERT_EQ(recreateevents(m, base, true), "");
    EXPECT_TRUE(fs::is_directory(fs::path(base) / "AllEvents"));
    EXPECT_FALSE(fs::exists(fs::path(base) / "events/Zonar/1-1.lev"));
}

TEST_F(CatalogueTest, TemplateNamesArePlainLettersAndStayInTheirFolder) {
    load("12-3.dev", "Lounge");
    m.box("ComboBox65").items[1] =
        "\xa3\xf3\xbf"
        "ko"; // "Łóżko" in code page 1250
    // From AllEvents/Lounge, "../../escape" points to the base folder itself. The checks below
    // look there and one folder higher.
    m.box("ComboBox65").items[2] = "../../escape";
    ASSERT_EQ(recreateevents(m, base, true), "");
    const fs::path all = fs::path(base) / "AllEvents/Lounge";
    // The file name is reduced to plain letters, but the line inside keeps the code page 1250
    // bytes.
    EXPECT_EQ(common::readLine(all / "Lounge - Lozko.run", 0),
              "Lounge; \xa3\xf3\xbf"
              "ko");
    EXPECT_FALSE(fs::exists(fs::path(base) / "escape.run"));
    EXPECT_FALSE(fs::exists(dir_.path().parent_path() / "escape.run"));
    // The catalogue keeps the name as it is.
    EXPECT_EQ(common::readLine(fs::path(base) / "events/Zonar/12-3.lev", 72 + 9 + 1), "../../escape");
}

TEST(IrCodeText, PartsCutBeforeBraceAndBracket) {
    EXPECT_EQ(irCodeText("TV {x};Radio[y]"), "TV;Radio");
    // An empty first part is kept, so the remaining parts hold their places.
    EXPECT_EQ(irCodeText(";Radio"), ";Radio");
    // At most four parts are used; the fifth is dropped.
    EXPECT_EQ(irCodeText("a;b;c;d;e"), "a;b;c;d");
    EXPECT_EQ(irCodeText("One"), "One");
    EXPECT_TRUE(chk_external("Gate open"));
    // A level word in brackets makes the answer false. That agrees with the external controller
    // test, where "Gate (Alarm)" gets catalogue lines but no template.
    EXPECT_FALSE(chk_external("x (Min;Max)"));
}

} // namespace
