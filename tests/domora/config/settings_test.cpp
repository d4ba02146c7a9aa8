// The device files and value lists of the configuration form, without
// widgets: load, save unchanged, compare byte for byte; the edge cases of
// the companions; files that are not device files.
#include "domora/config/settings.h"

#include "common/textfile.h"
#include "domora/config/image.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <fstream>
#include "support/testpaths.h"

namespace fs = std::filesystem;
using namespace domora;

namespace {

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.valid());
        base = dir_.path().string() + "/";
        fs::create_directories(aliases());
    }
    fs::path aliases() const { return fs::path(base) / "devices aliases"; }
    // The copy throws if the target already exists, so a test that puts the same file twice has to
    // remove it in between.
    void put(const std::string& file, const fs::path& data = {}) {
        fs::copy_file(data.empty() ? fs::path(testpaths::sourceDir()) / "tests/domora/config/data" / file : data,
                      aliases() / file);
    }
    // Builds the form's lists, fills the device list, loads `name`.
    LoadResult load(ZonarModel& m, const std::string& name, RecordLookup rec = {}) {
        // The order matters: the value lists must exist before entries can be chosen in them, and
        // reload selects the device whose file read_dev_settings then opens.
        buildValueLists(m);
        reload(m, base, name);
        return read_dev_settings(m, base, rec);
    }
    // A file that cannot be read turns into a visible marker, so it is not mistaken for an empty
    // one in a comparison.
    static std::string bytes(const fs::path& p) { return common::readFile(p).value_or("<missing>"); }

    support::TempDir dir_{"domora-config"};
    std::string base;
};

TEST_F(SettingsTest, ValueListsBeginAndEndWhereTheFormExpects) {
    // The list climbs in sixteenths of a degree rounded to two decimals: -50 + 0.0625 is -49.9375,
    // shown as -49.94.
    const auto t = temperatureList();
    ASSERT_GE(t.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(t.begin(), t.begin() + 5),
              (std::vector<std::string>{"-50", "-49.94", "-49.88", "-49.81", "-49.75"}));
    EXPECT_EQ(t.back(), "127");
    // One entry for each of 1024 steps, so entry i is about i * 100 / 1023 percent; entry 1 is
    // 0.098, shown as 0.1.
    const auto p = percentList();
    ASSERT_EQ(p.size(), 1024u);
    EXPECT_EQ(p[0], "0");
    EXPECT_EQ(p[1], "0.1");
    EXPECT_EQ(p[1023], "100");
    const auto l = lightList();
    EXPECT_EQ(l[1], "0.5");
    EXPECT_EQ(l.back(), "100");
    EXPECT_EQ(devadrcombained(7, 15), "007015");
    EXPECT_EQ(devadrcombained(12, 3), "012003");
    // get_index_: found without regard to case; typed text not an entry gives 0.
    EXPECT_EQ(get_index_(Box{{"Off", "On"}, "ON", -1}), 1);
    // The answer 0 is also the index of the first entry, so a caller cannot tell unknown text from
    // "Off" by the result alone.
    EXPECT_EQ(get_index_(Box{{"Off", "On"}, "typed", -1}), 0);
}

// Loading a file whose values are entries of their lists and saving it
// again gives the same bytes, for both kinds of device.
TEST_F(SettingsTest, DeviceFilesSurviveLoadAndSaveByteForByte) {
    for (const auto& [file, name, lines] :
         {std::tuple{"12-3.dev", "Lounge", 248u}, std::tuple{"2-1.dev", "Gate Controller", 272u}}) {
        SCOPED_TRACE(file);
        put(file);
        ZonarModel m;
        const LoadResult r = load(m, name);
        ASSERT_TRUE(r.loaded) << r.message;
        EXPECT_EQ(r.message, "");
        // The length is checked on the model's own lines before the save, so a wrong count is told
        // apart from a fault in writing.
        EXPECT_EQ(deviceFileLines(m).size(), lines);
        const std::string before = bytes(aliases() / file);
        ASSERT_EQ(saveDeviceFiles(m, base, {}), "");
        EXPECT_EQ(bytes(aliases() / file), before);
        // Leaves the folder empty for the second device, so its list holds one file at a time.
        fs::remove(aliases() / file);
    }
}

// The General tab's lists choose the entries the file names, so the image
// the device gets follows the file: low-voltage detection "On" is bit 7 of
// its byte, "Off" leaves it clear. A value that is no entry keeps its text.
TEST_F(SettingsTest, TheGeneralTabsListsChooseTheEntriesTheFileNames) {
    const auto original =
        common::splitLines(bytes(fs::path(testpaths::sourceDir()) / "tests/domora/config/data" / "12-3.dev"));
    ASSERT_EQ(original.size(), 248u);
    const struct {
        const char* lvd;
        int bit;
    } cases[] = {{"On", 0x80}, {"Off", 0}, {"maybe", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lvd);
        auto lines = original;
        lines[9] = c.lvd;
        ASSERT_TRUE(common::writeLines(aliases() / "12-3.dev", lines, common::Durability::Snapshot));
        ZonarModel m;
        ASSERT_TRUE(load(m, "Lounge").loaded);
        for (const auto& [box, text] : {std::pair{"ModFreq1", "255"}, {"ModFreq2", "38"}, {"ModDuty2", "50"}}) {
            EXPECT_EQ(m.box(box).text, text) << box;
            // The index is checked as well as the text, because a box can show the right text with
            // no entry selected.
            EXPECT_EQ(m.box(box).index, std::stoi(text)) << box; // entries "0".."255"
        }
        EXPECT_EQ(m.box("LVD").text, c.lvd);
        image::Blocks b{};
        image::buildFirst(b, m, 96, image::catalogueConverter(m), {});
        // Only bit 7 is compared, since the other bits of this byte are not the subject here. The
        // unknown text "maybe" leaves it clear, like "Off".
        EXPECT_EQ(b[0][image::LVD_NR] & 0x80, c.bit);
        ASSERT_EQ(saveDeviceFiles(m, base, {}), "");
        // The save must return the same lines even for "maybe": the text is kept although it chose
        // no entry.
        EXPECT_EQ(common::readLines(aliases() / "12-3.dev").value_or(std::vector<std::string>{}), lines);
    }
}

TEST_F(SettingsTest, AnOutrixDeviceShowsItsDrivenDevicesAndRemoteNumbers) {
    put("2-1.dev");
    ZonarModel m;
    ASSERT_TRUE(load(m, "Gate Controller").loaded);
    EXPECT_TRUE(m.outrix());
    EXPECT_EQ(m.box("RCType").items, (std::vector<std::string>{"0", "1", "2", "3"}));
    EXPECT_EQ(m.box("RCType").index, 2);
    EXPECT_EQ(m.box("ComboBox8").text, "Close");
    EXPECT_EQ(m.box("ComboBox36").text, "Temp On"); // the horn
    EXPECT_EQ(m.caption("Label115"), "Rollers 1");
    EXPECT_EQ(m.box("ComboBox17").index, 512);
}

TEST_F(SettingsTest, RemoteTypeWithoutSelectionIsSavedAsMinusOneAndReadBackAsZero) {
    put("12-3.dev");
    ZonarModel m;
    ASSERT_TRUE(load(m, "Lounge").loaded);
    m.box("RCType").setIndex(-1);
    ASSERT_EQ(saveDeviceFiles(m, base, {}), "");
    const auto saved = common::readLines(aliases() / "12-3.dev").value();
    EXPECT_EQ(saved.at(6), "-1");
    // A fresh model, so that the 0 can come only from the file and not from what the first model
    // still held.
    ZonarModel again;
    ASSERT_TRUE(load(again, "Lounge").loaded);
    EXPECT_EQ(again.box("RCType").index, 0);
}

TEST_F(SettingsTest, TheTemperatureScaleFollowsTheDeviceCalibration) {
    put("12-3.dev");
    an rec;
    rec.adrh = 12;
    rec.adrl = 3;
    ZonarModel m;
    // The lookup receives the two halves of the device address and answers for 12-3 alone, so a
    // scale built from this record shows that the loaded device's address was asked for.
    ASSERT_TRUE(load(m, "Lounge", [&](int h, int l) -> std::optional<an> {
                    if (h == 12 && l == 3) return rec;
                    return std::nullopt;
                }).loaded);
    const auto& s = m.box("AdcL2").items;
    // One entry per converter value, 0 to 1023. Input 2 uses RCAL[1], as the calibration array
    // counts from 0 and the box names from 1.
    ASSERT_EQ(s.size(), 1024u);
    EXPECT_EQ(s.front(), "-40.5");
    EXPECT_EQ(s, temperatureScale(rec.RCAL[1], rec.vcc));
    // Input 3 measures light here: the percent list.
    EXPECT_EQ(m.box("AdcL3").items, percentList());
}

TEST_F(SettingsTest, CompanionFiles) {
    put("12-3.dev");
    ZonarModel m;
    ASSERT_TRUE(load(m, "Lounge").loaded);
    readPrograms(m, base);
    ASSERT_EQ(m.box("ComboBox65").items.size(), 25u);
    EXPECT_EQ(m.box("ComboBox65").items.front(), "Program 0");
    EXPECT_EQ(m.box("ComboBox65").items.back(), "Program 24");
    readadvconfig(m, base);
    EXPECT_EQ(m.box("DevsCount").index, -1); // index 31 of 31 entries: none
    m.box("DevsCount").setIndex(4);
    m.check("AutoStat") = true;
    std::array<std::array<std::string, 41>, 6> alnames{};
    alnames[2][5] = "Hall";
    ASSERT_EQ(CreateMobile2CFG(m, base, alnames), "");
    ASSERT_EQ(saveDeviceFiles(m, base, {}), "");
    // A missing .pgm is written once; the save never rewrites it.
    EXPECT_EQ(common::readLines(aliases() / "12-3.pgm")->size(), 25u);
    // Replaces the 25 default names with a single one; if the save wrote the file again, the line
    // count would change.
    common::writeLines(aliases() / "12-3.pgm", {"Night"}, common::Durability::Snapshot);
    ASSERT_EQ(saveDeviceFiles(m, base, {}), "");
    EXPECT_EQ(*common::readLines(aliases() / "12-3.pgm"), std::vector<std::string>{"Night"});
    // The first line is the index set in DevsCount and the last is the ticked AutoStat.
    EXPECT_EQ(*common::readLines(aliases() / "12-3.adv"), (std::vector<std::string>{"4", "0", "1"}));
    EXPECT_EQ(common::readLines(aliases() / "12-3.oex")->size(), 11u);
    const auto sensors = common::readLines(fs::path(base) / "dMobile/AlarmSensors.txt").value();
    ASSERT_EQ(sensors.size(), 120u);
    EXPECT_EQ(sensors[39], "40");
    EXPECT_EQ(sensors[79], "40");
    EXPECT_EQ(sensors[119], "40");
    EXPECT_EQ(sensors[40 + 4], "Hall");
    const auto mob = common::readLines(fs::path(base) / "dMobile/devs/Lounge.dev").value();
    EXPECT_EQ(std::vector<std::string>(mob.begin(), mob.begin() + 5),
              (std::vector<std::string>{"Lounge", "12", "3", "ZN", "Light Level"}));
    // Four leading lines (name, two address halves, kind), then five groups of captions, 71 lines
    // in all. Readers find a caption by its position, so a group that changes length moves all
    // that follow.
    EXPECT_EQ(mob.size(), 4u + 8 + 8 + 35 + 8 + 8);
    EXPECT_TRUE(fs::exists(fs::path(base) / "Mobile/devs/Lounge.dev"));
    // The caption files of the names.
    EXPECT_EQ(common::readLine(aliases() / "12-3/O1.txt", 0), "Lamp");
    EXPECT_EQ(common::readLine(aliases() / "12-3/DigitalIn2.txt", 0), "Window");
}

TEST_F(SettingsTest, MobileKindLineByAddress) {
    for (const auto& [h, l, kind] :
         {std::tuple{1, 1, "TQ"}, std::tuple{2, 1, "OX"}, std::tuple{2, 7, "Light Level"}, std::tuple{12, 3, "ZN"}}) {
        ZonarModel m;
        // No device file is loaded: the kind depends on wasadrh and wasadrl alone. For 2-7 the
        // fourth line is already "Light Level", the text that comes after the kind in the file for
        // 12-3, so that address gets no kind line.
        buildValueLists(m);
        m.box("DName").setText("Dev");
        m.wasadrh = h;
        m.wasadrl = l;
        ASSERT_EQ(CreateMobile2CFG(m, base, {}), "");
        EXPECT_EQ(common::readLine(fs::path(base) / "dMobile/devs/Dev.dev", 3), kind) << h << "-" << l;
    }
}

TEST_F(SettingsTest, BluetoothSettingsArePaddedAndCut) {
    // The host is exactly three characters, filled up with "a". The password has four to seven,
    // filled up with the character passed in: "12" with "1" becomes "1211", and nine digits are
    // cut to seven.
    EXPECT_EQ(btHost("ab"), "aba");
    EXPECT_EQ(btHost("abcdef"), "abc");
    EXPECT_EQ(btPassword("12", '1'), "1211");
    EXPECT_EQ(btPassword("123456789", '1'), "1234567");
    EXPECT_EQ(btPassword("12", 'a'), "12aa");
    // Missing: created with the defaults, and the boxes show what it holds
    // (a first save must not write their initial texts over it).
    ZonarModel m;
    m.box("Edit9").setText("box");
    m.box("Edit10").setText("80917260");
    ASSERT_EQ(readBtConfig(m, base, "varo", "608297").message, "");
    // The file keeps the default "varo" in full, while the box shows the three characters that
    // fit.
    EXPECT_EQ(*common::readLines(fs::path(base) / "btconfig.cfg"), (std::vector<std::string>{"varo", "608297"}));
    EXPECT_EQ(m.box("Edit9").text, "var");
    EXPECT_EQ(m.box("Edit10").text, "608297");
    // The file exists now, so the defaults "x" and "y" must have no effect.
    ASSERT_EQ(readBtConfig(m, base, "x", "y").message, "");
    EXPECT_EQ(m.bthost, "var");
    EXPECT_EQ(m.box("Edit10").text, "608297");
    // The password is held in 12 bytes, the unused ones zero, so the six digits are followed by
    // six zero bytes.
    EXPECT_EQ(m.btpass, std::string("608297") + std::string(6, '\0'));
    // The save pads the password with "1".
    put("12-3.dev");
    ZonarModel s;
    ASSERT_TRUE(load(s, "Lounge").loaded);
    s.box("Edit9").setText("ab");
    s.box("Edit10").setText("12");
    ASSERT_EQ(saveDeviceFiles(s, base, {}), "");
    EXPECT_EQ(*common::readLines(fs::path(base) / "btconfig.cfg"), (std::vector<std::string>{"aba", "1211"}));
    // A save without an edit leaves the file as it is, even where reading it
    // cut or padded what it holds.
    common::writeLines(fs::path(base) / "btconfig.cfg", {"varo", "60"}, common::Durability::Snapshot);
    // Reading shortens "varo" to "var" and pads "60". Had the save written the boxes back without
    // an edit, the file would have changed although nobody touched the settings.
    ASSERT_EQ(readBtConfig(s, base, "x", "y").message, "");
    ASSERT_EQ(saveDeviceFiles(s, base, {}), "");
    EXPECT_EQ(*common::readLines(fs::path(base) / "btconfig.cfg"), (std::vector<std::string>{"varo", "60"}));
}

TEST_F(SettingsTest, TheHeatingControllerAlsoWritesHeaterDev) {
    put("12-3.dev");
    ZonarModel m;
    ASSERT_TRUE(load(m, "Lounge").loaded);
    // The device was loaded as 12-3, but the save goes by the address now selected, so it writes
    // 1-1.dev and the heating file with it.
    m.box("DAddrH").select("1");
    m.box("DAddrL").select("1");
    // One box with a selection and one holding typed text with index -1. The first is saved as its
    // index, 2; neither the typed text nor -1 reaches the file.
    Box a{{"x", "y", "z"}, "z", 2}, b{{"1", "2"}, "typed", -1};
    SaveSteps steps;
    steps.heatingBoxes = [&] { return std::vector<Box>{a, b}; };
    ASSERT_EQ(saveDeviceFiles(m, base, steps), "");
    EXPECT_EQ(*common::readLines(fs::path(base) / "heater.dev"), (std::vector<std::string>{"2", "40"}));
    EXPECT_EQ(common::readLines(aliases() / "1-1.dev")->size(), 248u);
    // Without the heating form the rest is still written.
    fs::remove(fs::path(base) / "heater.dev");
    // Both results of the first save are removed, so what is found afterwards was made by the
    // second save.
    fs::remove_all(aliases() / "1-1");
    ASSERT_EQ(saveDeviceFiles(m, base, {}), "");
    EXPECT_FALSE(fs::exists(fs::path(base) / "heater.dev"));
    EXPECT_TRUE(fs::exists(aliases() / "1-1/O1.txt"));
}

// Files that are not device files leave the model as it was, with a message.
TEST_F(SettingsTest, BadDeviceFilesAreNotHalfLoaded) {
    put("12-3.dev");
    ZonarModel m;
    ASSERT_TRUE(load(m, "Lounge").loaded);
    const std::vector<std::string> good = deviceFileLines(m);
    auto writeBad = [&](const std::string& content) {
        std::ofstream(aliases() / "9-9.dev", std::ios::binary) << content;
    };
    // Adds the device by hand to the file list and the name list, since reload is not run again.
    // It is called once; the later cases rewrite 9-9.dev and use the same entry.
    auto selectBad = [&] {
        m.ListBox1.push_back("9-9.dev");
        m.box("DName").items.push_back("Bad");
        m.box("DName").select("Bad");
    };
    {
        SCOPED_TRACE("binary garbage");
        // The length is given because the text contains a zero byte, at which a string built from
        // a plain literal would end.
        writeBad(std::string("Bad\r\nZonar\r\n\x01\x02\x00\xff", 15) + std::string(500, '\x07'));
        selectBad();
        const LoadResult r = read_dev_settings(m, base, {});
        EXPECT_FALSE(r.loaded);
        EXPECT_NE(r.message.find("not a text file"), std::string::npos) << r.message;
    }
    {
        SCOPED_TRACE("10 MB");
        // This one is plain text, so it passes the check for binary content and has to be refused
        // for another reason, with another message.
        writeBad("Bad\r\nZonar\r\n" + std::string(10 << 20, 'x'));
        const LoadResult r = read_dev_settings(m, base, {});
        EXPECT_FALSE(r.loaded);
        EXPECT_NE(r.message.find("is not a device file"), std::string::npos) << r.message;
    }
    m.box("DName").select("Lounge");
    // The caption still comes from the good file: selecting the name loads nothing, so the two
    // refused files cannot have changed it.
    EXPECT_EQ(m.caption("O1"), "Lamp");
    {
        SCOPED_TRACE("3 lines: loaded, the rest empty, and said");
        writeBad("Short\r\nZonar\r\n9\r\n");
        m.box("DName").select("Bad");
        const LoadResult r = read_dev_settings(m, base, {});
        EXPECT_TRUE(r.loaded);
        // A short file is loaded rather than refused, but the message gives both counts. The 248
        // follows from the kind "Zonar" on its second line.
        EXPECT_NE(r.message.find("3 of 248"), std::string::npos) << r.message;
        // Missing lines do not keep the values of the device loaded before: the address half falls
        // back to 55 and the caption is emptied.
        EXPECT_EQ(m.wasadrl, 55);
        EXPECT_EQ(m.caption("O1"), "");
        EXPECT_EQ(m.box("ComboBox18").index, 255);
    }
}

TEST_F(SettingsTest, StartFiles) {
    // "fosc.cfg": created with 40; 0 is taken as 40 and said.
    std::string note;
    EXPECT_EQ(readFosc(base, &note), 40);
    EXPECT_EQ(common::readLines(fs::path(base) / "fosc.cfg")->size(), 2u);
    common::writeLines(fs::path(base) / "fosc.cfg", {"24"}, common::Durability::Snapshot);
    EXPECT_EQ(readFosc(base, &note), 24);
    // The note is still empty after creating the file and after reading 24, so it is filled only
    // when a value had to be replaced.
    EXPECT_EQ(note, "");
    common::writeLines(fs::path(base) / "fosc.cfg", {"0"}, common::Durability::Snapshot);
    EXPECT_EQ(readFosc(base, &note), 40);
    EXPECT_NE(note.find("40"), std::string::npos);
    // The heating texts: written from the built-in ones on first start.
    std::array<std::string, 51> heati{};
    std::array<std::string, 16> adc{};
    heati[1] = "Level:";
    adc[0] = "Sensor";
    fs::create_directories(fs::path(base) / "lang");
    EXPECT_TRUE(loadHeatingTexts(base, 1033, heati, adc).empty());
    const auto het = common::readLines(fs::path(base) / "lang/1033.het").value();
    // The array has 51 places but the file 50 lines: place 0 is not stored, and line n, counted
    // from 0, belongs to heati[n + 1]. The sensor names have no such shift.
    ASSERT_EQ(het.size(), 50u);
    EXPECT_EQ(het[0], "Level:");
    EXPECT_EQ(common::readLines(fs::path(base) / "lang/heat-adc.1033")->size(), 16u);
    common::writeLines(fs::path(base) / "lang/1033.het", {"Poziom:"}, common::Durability::Snapshot);
    common::writeLines(fs::path(base) / "lang/heat-adc.1033", {"Zasobnik"}, common::Durability::Snapshot);
    EXPECT_TRUE(loadHeatingTexts(base, 1033, heati, adc).empty());
    EXPECT_EQ(heati[1], "Poziom:");
    EXPECT_EQ(heati[2], "");
    EXPECT_EQ(adc[0], "Zasobnik");
    // Files that cannot be read (folders in their place) are left alone,
    // the texts stay, and each is said in its own words.
    fs::remove(fs::path(base) / "lang/1033.het");
    fs::remove(fs::path(base) / "lang/heat-adc.1033");
    fs::create_directories(fs::path(base) / "lang/1033.het");
    fs::create_directories(fs::path(base) / "lang/heat-adc.1033");
    // Both files are tried even though the first fails. The errors come in the order of reading,
    // the sensor names before the heating texts.
    const auto errors = loadHeatingTexts(base, 1033, heati, adc);
    ASSERT_EQ(errors.size(), 2u);
    // Finding the text at position 0 means the message starts with it; what follows may differ
    // between systems.
    EXPECT_EQ(errors[0].rfind("Error reading heater adc names file: ", 0), 0u) << errors[0];
    EXPECT_EQ(errors[1].rfind("Error reading heater lang file: ", 0), 0u) << errors[1];
    EXPECT_TRUE(fs::is_directory(fs::path(base) / "lang/1033.het"));
    EXPECT_EQ(heati[1], "Poziom:");
    EXPECT_EQ(adc[0], "Zasobnik");
}

TEST_F(SettingsTest, ViewTemplatesAreCopiedWithoutReplacing) {
    const fs::path b(base);
    fs::create_directories(b / "views/Ground");
    fs::create_directories(b / "views/Attic");
    fs::create_directories(b / "all graphics/Ground");
    common::writeLines(b / "all graphics/Ground/Ground.asc", {"template"}, common::Durability::Snapshot);
    // This view already has its own file in one of the two target folders, so one call covers both
    // cases: copied to views_www, left as edited in views.
    common::writeLines(b / "views/Ground/Ground.asc", {"edited"}, common::Durability::Snapshot);
    copyViewTemplates(base, {"Ground", "Attic"});
    EXPECT_EQ(common::readLine(b / "views_www/Ground/Ground.asc", 0), "template");
    EXPECT_EQ(common::readLine(b / "views/Ground/Ground.asc", 0), "edited");
    // A view without its template still gets its folder.
    EXPECT_TRUE(fs::is_directory(b / "views_www/Attic"));
    EXPECT_FALSE(fs::exists(b / "views_www/Attic/Attic.asc"));
}

} // namespace
