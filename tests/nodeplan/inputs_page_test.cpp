// The inputs, zones and input events pages on the main window (offscreen):
// what they load, edit and save in the device folder, and the image tables a
// save builds from them.
#include "nodeplan/app/app.h"
#include "nodeplan/app/inputspage.h"
#include "nodeplan/app/outputspage.h"
#include "nodeplan/app/savetables.h"

#include "common/hex.h"
#include "common/textfile.h"
#include "pages_fixture.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>

namespace {

namespace fs = std::filesystem;
using nodeplantest::readText;
using nodeplantest::writeText;

// Fixes the second argument of the base class's start to true, so a test gives only the device
// code. Keep the returned pointer while using form(), since the pages live in that application.
class InputsPageTest : public nodeplantest::MainWindowTest {
protected:
    std::unique_ptr<nodeplan::App> start(const char* code) { return MainWindowTest::start(code, true); }
};

TEST_F(InputsPageTest, FirstActivationWritesTheInputFilesOfTheKind) {
    struct Case {
        const char* code;
        std::size_t names;
        const char* first;
        const char* programs;
    };
    // 000254 gets 96 sensor names and 000100 only 12, while the event and inversion files have 48
    // lines for both.
    for (const Case& c :
         {Case{"000254", 96, "Sensor Name", "SecuPrograms.txt"}, Case{"000100", 12, "Switch 1", "Programs.txt"}}) {
        SCOPED_TRACE(c.code);
        auto app = start(c.code);
        const std::string folder = std::string(c.code) + "/";
        const auto names = lines(folder + "SensorNames.txt");
        // Asserted, not expected, because the next line reads names[0].
        ASSERT_EQ(names.size(), c.names);
        EXPECT_EQ(names[0], c.first);
        EXPECT_EQ(lines(folder + "SensorsEvents.cfg").size(), 48u);
        EXPECT_EQ(lines(folder + "SensorsInverts.cfg"), std::vector<std::string>(48, "0"));
        for (const char* list : {"Programs.txt", "SecuPrograms.txt"})
            EXPECT_EQ(lines(folder + list).at(23), "Program 24");
        EXPECT_EQ(app->form().inputs->inv[0]->text().toStdString(), c.first);
        // Text of the image: every name and a LF, 96 of them.
        const std::string& text = app->form().inputs->sensorNamesText;
        // The count is the same for 000100, whose file has only 12 names: the image text is filled
        // up to 96 lines.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 96);
    }
}

// A folder without sensor names but with the user's program lists: the
// first activation writes the defaults only where a list is missing.
TEST_F(InputsPageTest, FirstActivationKeepsTheProgramListsAUserHas) {
    // Two bytes above 7F that are not valid UTF-8 make the comparison notice a list that was
    // converted and written again.
    const std::string programs = "Morning\r\n\x8Cwiat\xB3o\r\n", secu = "Night watch\r\n";
    // The first round provides only Programs.txt, so SecuPrograms.txt must get the defaults; the
    // second provides both, and neither may change.
    for (const char* list : {"Programs.txt", "SecuPrograms.txt"}) {
        SCOPED_TRACE(list);
        // Without this the second round would find the sensor names of the first, and its start
        // would no longer be a first activation.
        fs::remove_all(base_ / "000100");
        writeText(base_ / "000100/Programs.txt", programs);
        if (std::string(list) == "SecuPrograms.txt") writeText(base_ / "000100/SecuPrograms.txt", secu);
        auto app = start("000100");
        ASSERT_EQ(lines("000100/SensorNames.txt").at(0), "Switch 1");
        EXPECT_EQ(readText(base_ / "000100/Programs.txt"), programs);
        if (std::string(list) == "SecuPrograms.txt")
            EXPECT_EQ(readText(base_ / "000100/SecuPrograms.txt"), secu);
        else
            EXPECT_EQ(lines("000100/SecuPrograms.txt").at(23), "Program 24");
        // For 000100 the SecuPrograms widget shows Programs.txt. In the second round
        // SecuPrograms.txt begins with "Night watch", and the first item is still "Morning".
        EXPECT_EQ(app->form().outputs->SecuPrograms->item(0)->text().toStdString(), "Morning");
    }
}

TEST_F(InputsPageTest, InputEventLabelsAndInversionsRoundTrip) {
    std::string events;
    const std::vector<std::string> given = {"Hall;Light on;00642101020000000000", "", "Click to Assign Events To Input",
                                            "ab;cd;ef", "Hall;Light on;"};
    // Five given lines and 43 blank ones make one line for each of the inputs 1 to 48.
    for (int n = 0; n < 48; ++n) events += (n < 5 ? given[n] : std::string()) + "\r\n";
    writeText(base_ / "000254/SensorsEvents.cfg", events);
    std::string inverts;
    for (int n = 0; n < 48; ++n) inverts += (n == 0 || n == 2 || n == 47 ? "1" : "0") + std::string("\r\n");
    writeText(base_ / "000254/SensorsInverts.cfg", inverts);
    writeText(base_ / "000254/SensorNames.txt", "Door\r\n");

    auto app = start("000254");
    auto& p = *app->form().inputs;
    struct Case {
        int input;
        const char* caption;
        const char* hint;
    };
    // A full line is device, event and a code of 20 digits; the caption shows the first two parts
    // and the tool tip the whole line. Without a full code the caption is N/A followed directly by
    // the second part, if there is one, as in "N/Acd", and the tool tip keeps the original text.
    // Input 49 is past the 48 lines of the file and shows "@N/A".
    for (const Case& c : {Case{1, "Hall;Light on", "Hall;Light on;00642101020000000000"}, Case{2, "N/A", ""},
                          Case{3, "N/A", "Click to Assign Events To Input"}, Case{4, "N/Acd", "ab;cd;ef"},
                          Case{5, "N/ALight on", "Hall;Light on;"}, Case{49, "@N/A", ""}}) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(p.ie[c.input - 1]->text().toStdString(), c.caption);
        EXPECT_EQ(p.ie[c.input - 1]->toolTip().toStdString(), c.hint);
    }
    EXPECT_TRUE(p.inv[0]->isChecked());
    EXPECT_FALSE(p.inv[1]->isChecked());
    EXPECT_TRUE(p.inv[47]->isChecked());
    EXPECT_EQ(p.inv[0]->text(), "Door");

    // A click on a box saves both files; the Event Creator's accept sets a label.
    p.inv[1]->click();
    // The click alone writes the file; no separate save is needed.
    EXPECT_EQ(lines("000254/SensorsInverts.cfg")[1], "1");
    p.acceptEvent(p.ie[5], "Hall", "Light off", "00642101010000000000");
    // Three empty texts clear the label, and its line in the file becomes blank.
    p.acceptEvent(p.ie[0], "", "", "");
    const auto saved = lines("000254/SensorsEvents.cfg");
    EXPECT_EQ(saved[0], "");
    EXPECT_EQ(saved[5], "Hall;Light off;00642101010000000000");
    // The line is saved as it was read, not as the caption "N/Acd" shows it, so an incomplete
    // entry survives a save.
    EXPECT_EQ(saved[3], "ab;cd;ef");
    EXPECT_EQ(lines("000254/SensorsInverts.cfg")[1], "1");
    EXPECT_EQ(p.ie[5]->text(), "Hall;Light off");
    EXPECT_EQ(p.ie[0]->text(), "N/A");

    // A click on an event label opens the Event Creator and saves the events
    // as the page shows them, whatever the file holds meanwhile.
    fs::remove(base_ / "000254/SensorsEvents.cfg");
    QTest::mouseClick(p.ie[5], Qt::LeftButton);
    EXPECT_EQ(lines("000254/SensorsEvents.cfg"), saved);
}

TEST_F(InputsPageTest, ZoneMasksNamesAndSensorNames) {
    auto app = start("000254");
    auto& f = app->form();
    auto& p = *f.inputs;
    // A fresh folder's first activation opened the lock (no roller settings yet).
    EXPECT_TRUE(f.advanced());
    // With the lock closed the zone masks are still saved below, but changes to names stay on the
    // page.
    f.ModificationEnabled->setChecked(false);
    p.Zones->setCurrentRow(2);
    // setCurrentRow does not count as a click, so the handler that shows the zone's name and mask
    // is called directly.
    p.ZonesClick();
    EXPECT_EQ(p.ChZone->text(), "Zone 3");
    p.a[8]->click();  // a9
    p.e[95]->click(); // e96
    p.Button1->click();
    const auto secu = lines("000254/ZonesSecu.txt");
    ASSERT_EQ(secu.size(), 21u);
    for (std::size_t z = 0; z < 21; ++z)
        if (z != 2) {
            // Zones that were not edited are written as 48 zeros, while the edited one has the
            // full 136 digits, so a reader must accept both lengths.
            EXPECT_EQ(secu[z], std::string(48, '0')) << z;
        }
    ASSERT_EQ(secu[2].size(), 136u);
    // Input 9 is the lowest bit of the second group of eight, and a group takes eight digits, so
    // column a has 01 at offset 8. Input 96 is the highest bit of group 11, and column e is the
    // fourth byte there: 11 * 8 + 6 = 94.
    EXPECT_EQ(secu[2].substr(8, 2), "01");
    EXPECT_EQ(secu[2].substr(11 * 8 + 6, 2), "80"); // the E byte of inputs 89..96
    // Another zone shows its own (empty) mask; back to zone 3 shows the saved one.
    p.Zones->setCurrentRow(0);
    p.ZonesClick();
    EXPECT_FALSE(p.a[8]->isChecked());
    p.Zones->setCurrentRow(2);
    p.ZonesClick();
    EXPECT_TRUE(p.a[8]->isChecked());
    EXPECT_TRUE(p.e[95]->isChecked());

    // Names change on the page; files only with the lock open.
    p.ChZone->setText("Zone 3X");
    EXPECT_EQ(p.Zones->item(2)->text(), "Zone 3X");
    EXPECT_FALSE(fs::exists(base_ / "000254/ZonesNames.txt"));
    f.ModificationEnabled->setChecked(true);
    p.ChZone->setText("Zone 3XY");
    EXPECT_EQ(lines("000254/ZonesNames.txt").at(2), "Zone 3XY");
    QTest::mouseClick(p.SensorName[4], Qt::LeftButton);
    EXPECT_EQ(p.ChSensorName->text(), "Sensor Name");
    p.ChSensorName->setText("Window");
    EXPECT_EQ(lines("000254/SensorNames.txt").at(4), "Window");
    f.ModificationEnabled->setChecked(false);
    // Activating reads the names from the files again, so the texts checked next are the saved
    // ones. The sensor name has to reach the inversion boxes too.
    f.activate();
    EXPECT_EQ(p.SensorName[4]->text(), "Window");
    EXPECT_EQ(p.inv[4]->text(), "Window");
    EXPECT_EQ(p.Zones->item(2)->text(), "Zone 3XY");
}

// Bytes at the labels after the save's encoders, worked out by hand.
TEST_F(InputsPageTest, SaveOfAHubFillsTheTablesAtTheirLabels) {
    for (const char* code : {"000254", "000100", "000101"})
        writeText(base_ / "devs" / (std::string(code) + ".cfg"), std::string(code) + "\r\nx\r\nEZN\r\n");
    // One output state per line; being program 2, it fills the second 15-byte record of
    // SeCuPrOgRaMs.
    writeText(base_ / "000254/programs/SecuProgram 2.cfg", "1\r\n2\r\n3\r\n0\r\n2\r\n");
    writeText(base_ / "000254/ADCS/ADCProgram 1.cfg", "513\r\n1023\r\n");
    std::string adcEvents(16 * 2, '\0');
    adcEvents.clear();
    for (int i = 0; i < 32; ++i)
        adcEvents += (i == 16 ? "Hall;Hot;00FE210301000000000" + std::string("0") : "") + "\r\n";
    writeText(base_ / "000254/AdcEvents.cfg", adcEvents);
    writeText(base_ / "db/events/000254/1.txt",
              "12:30\tTime\r\nx\tDate\r\nHall on\tEvent Name\r\n00FE210001000000000"
              "0\tDirect Event\r\n12\tHour\r\n30\tMinute\r\n2013\tYear\r\n5\tMonth\r\n"
              "15\tDay\r\n3\tDOW\r\n");
    auto app = start("000254");
    auto& f = app->form();
    auto& p = *f.inputs;
    p.acceptEvent(p.ie[1], "Hall", "Light on", "00FE210102000000000" + std::string("0"));
    p.inv[0]->click();
    p.inv[2]->click();
    p.Zones->setCurrentRow(1);
    p.ZonesClick();
    // Input 1 in column w of zone 2. A zone takes 64 bytes in the image, so its record starts at
    // 64, and w is the second byte of the group.
    p.w[0]->click();
    p.Button1->click();

    // An empty result is success. The two address pairs are the devices 100 and 101, which appear
    // again in the timer tables below.
    ASSERT_EQ(nodeplan::encodeImageTables(f, {base_ / "000254", 0, 254}, {{0, 100}, {0, 101}}), "");
    auto& img = f.deviceImage;
    // Gives bytes of a label's new value as ints, so that a failed comparison prints numbers. The
    // label must be in the layout, as findconfigparam gives 0 for an unknown one.
    auto at = [&img](const char* label, std::size_t from, std::size_t count) {
        const auto& v = img.ConfigParams[img.findconfigparam(label)].NewValue;
        return std::vector<int>(v.begin() + from, v.begin() + from + count);
    };
    // Input 2 has the second record: the 20 digits of its code become ten bytes. Input 1 has no
    // event and stays zero.
    EXPECT_EQ(at("EventSens", 10, 10), (std::vector<int>{0, 0xFE, 0x21, 1, 2, 0, 0, 0, 0, 0}));
    EXPECT_EQ(at("EventSens", 0, 10), std::vector<int>(10, 0));
    // Inputs 1 and 3 are inverted, bits 0 and 2, which makes 1 + 4 = 5.
    EXPECT_EQ(at("InVeRt", 0, 6), (std::vector<int>{5, 0, 0, 0, 0, 0}));
    EXPECT_EQ(at("EventAdc", 10, 5), (std::vector<int>{0, 0xFE, 0x21, 3, 1}));
    EXPECT_EQ(at("SeCuZoNeS", 64, 4), (std::vector<int>{0, 1, 0, 0}));
    // Program 2: outputs 1..5 in states 1, 2, 3, 0, 2; no zone; 255 after.
    EXPECT_EQ(at("SeCuPrOgRaMs", 15, 3), (std::vector<int>{0x39, 0x02, 0}));
    EXPECT_EQ(at("SeCuPrOgRaMs", 15 + 13, 2), (std::vector<int>{0, 255}));
    // Levels are stored high byte first: 513 is 02 01 and 1023 is 03 FF.
    EXPECT_EQ(at("AdcLevels", 0, 4), (std::vector<int>{0x02, 0x01, 0x03, 0xFF}));
    // Slot 0 is the user's event at 12:30. The next two slots belong to the devices passed in:
    // minutes 1 and 2, hour 24, addresses 100 and 101, event 107.
    EXPECT_EQ(at("FlMiN", 0, 4), (std::vector<int>{30, 1, 2, 0}));
    EXPECT_EQ(at("FlHoUr", 0, 3), (std::vector<int>{12, 24, 24}));
    // Day of week 3 is in the high half of the byte and month 5 in the low half. The year below is
    // counted from 2000.
    EXPECT_EQ(at("FlMoNtH", 0, 1), (std::vector<int>{0x35}));
    EXPECT_EQ(at("FlYeAr", 0, 1), (std::vector<int>{13}));
    EXPECT_EQ(at("FlDeVaDrL", 0, 3), (std::vector<int>{0xFE, 100, 101}));
    EXPECT_EQ(at("FlEvEnT", 0, 3), (std::vector<int>{0x21, 107, 107}));
    const auto& zones = img.ConfigParams[img.findconfigparam("Brak Zabezpieczen")].NewValue;
    EXPECT_EQ(std::string(zones.begin(), zones.begin() + 14), "Zone 1\nZone 2\n");
    const auto& sensors = img.ConfigParams[img.findconfigparam("SensorNames")].NewValue;
    EXPECT_EQ(std::string(sensors.begin(), sensors.begin() + 12), "Sensor Name\n");

    EXPECT_EQ(lines("000254/ZoneChange.txt").size(), 21u);
    // The address FE is 254 and the fourth byte is the line's index from 0 in hex, so the third
    // zone has 02 and the 24th ADC program 0x17 = 23. Only the third byte tells the lists apart.
    EXPECT_EQ(lines("000254/ZoneChange.dxt").at(2), "00FE6302000000000000");
    EXPECT_EQ(lines("000254/SecuPrograms.dxt").at(1), "00FE6201000000000000");
    EXPECT_EQ(lines("000254/Programs.evt").at(1), "Program 2");
    EXPECT_EQ(lines("000254/AdcPrograms.dxt").at(23), "00FE6117000000000000");
    EXPECT_EQ(lines("000254/AdcPrograms.txt").at(0), "ADC Program 1");
}

} // namespace
