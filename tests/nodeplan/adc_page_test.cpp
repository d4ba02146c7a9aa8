// The analogue inputs page on the main window (offscreen): types, names,
// level lists, ADC programs and level events against the device folder.
#include "nodeplan/app/adcpage.h"
#include "nodeplan/app/app.h"

#include "common/textfile.h"
#include "pages_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

namespace {

namespace fs = std::filesystem;
using nodeplantest::readText;
using nodeplantest::writeText;

class AdcPageTest : public nodeplantest::MainWindowTest {};

// Starts with a controller folder that has no ADC files yet; the start must create them, and the
// page must show what they hold.
TEST_F(AdcPageTest, FreshControllerFolderAndItsLevelLists) {
    auto app = start("000100");
    auto& p = *app->form().adc;
    EXPECT_EQ(lines("000100/ADCSensorTypes.txt"),
              (std::vector<std::string>{"LM335", "LM35", "Voltage", "%", "% Inv", "MCP9700", "MCP9701"}));
    const auto names = lines("000100/AdcNames.txt");
    ASSERT_EQ(names.size(), 16u);
    for (std::size_t i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        if (i == 8) {
            EXPECT_EQ(names[i], "Temperature");
        } else if (i == 9) {
            EXPECT_EQ(names[i], "Light");
        } else {
            EXPECT_EQ(names[i].front(), '@');
        }
    }
    EXPECT_EQ(p.ADC[8]->title(), "Temperature");
    // Each line is a position in the list of sensor types, counted from 0: input 9 has 5, MCP9700,
    // and input 10 has 4, "% Inv".
    const auto config = lines("000100/AdcConfig.cfg");
    ASSERT_EQ(config.size(), 16u);
    EXPECT_EQ(config[0], "0");
    EXPECT_EQ(config[8], "5");
    EXPECT_EQ(config[9], "4");
    EXPECT_EQ(p.ADCO[8]->currentText(), "MCP9700");
    ASSERT_EQ(p.AdcL[0]->count(), 1024);
    // The position in a level list is the raw value. Input 1 is an LM335, so 900 * 0.3225806452 -
    // 273.15 = 17.17, shown as 17.2 C.
    EXPECT_EQ(p.AdcL[0]->itemText(900), "17.2 C");
    EXPECT_EQ(p.ADCPrograms->currentRow(), 0);
    EXPECT_EQ(lines("000100/AdcPrograms.txt").at(23), "ADC Program 24");
    for (int n = 1; n <= 16; ++n) EXPECT_TRUE(fs::exists(base_ / ("000100/ADCS/Adc " + std::to_string(n) + ".txt")));
}

TEST_F(AdcPageTest, TypeChangeProgramsAndLevelEvents) {
    // Only the first line has both names and an event. The other two show N/A, and the unusable
    // text is kept in the tooltip.
    writeText(base_ / "000100/AdcEvents.cfg", "Hall;Cold;00642100010000000000\r\nHall;Cold;\r\nplain\r\n");
    auto app = start("000100");
    auto& f = app->form();
    auto& p = *f.adc;
    EXPECT_EQ(p.adclev[0]->text(), "Hall;Cold");
    EXPECT_EQ(p.adclev[1]->text(), "N/A");
    EXPECT_EQ(p.adclev[2]->text(), "N/A");
    EXPECT_EQ(p.adclev[2]->toolTip(), "plain");

    // Lock open: the type's table becomes the input's table in use.
    f.ModificationEnabled->setChecked(true);
    p.ADCO[2]->setCurrentIndex(2);
    p.ADCOChange(3);
    EXPECT_EQ(lines("000100/AdcConfig.cfg").at(2), "2");
    EXPECT_EQ(readText(base_ / "000100/ADCS/Adc 3.txt"), readText(base_ / "000100/ADCS/Voltage 3.txt"));
    EXPECT_EQ(p.AdcL[2]->itemText(1023), "3300 mV");
    EXPECT_EQ(p.AdcL[2]->currentIndex(), 0);
    f.ModificationEnabled->setChecked(false);

    p.ADCPrograms->setCurrentRow(1);
    p.ADCProgramsClick();
    EXPECT_EQ(p.ChangeADCProgramName->text(), "ADC Program 2");
    p.ChangeADCProgramName->setText("Night");
    p.AdcL[0]->setCurrentIndex(512);
    p.AdcH[15]->setCurrentIndex(1023);
    p.Button3->click();
    const auto program = lines("000100/ADCS/ADCProgram 2.cfg");
    ASSERT_EQ(program.size(), 32u);
    EXPECT_EQ(program[0], "512");
    EXPECT_EQ(program[31], "1023");
    EXPECT_EQ(lines("000100/AdcPrograms.txt").at(1), "Night");

    p.acceptEvent(p.adchev[0], "Hall", "Hot", "00642101010000000000");
    // High level events follow the 16 low ones, so input 1 is at index 16, beyond the three lines
    // written at the start.
    EXPECT_EQ(lines("000100/AdcEvents.cfg").at(16), "Hall;Hot;00642101010000000000");

    // Activation reloads the page from the folder, so what it shows afterwards was really saved.
    f.activate();
    EXPECT_EQ(p.ADCPrograms->item(1)->text(), "Night");
    EXPECT_EQ(p.AdcL[0]->currentIndex(), 0); // program 1 is selected at activation
    p.ADCPrograms->setCurrentRow(1);
    p.ADCProgramsClick();
    EXPECT_EQ(p.AdcL[0]->currentIndex(), 512);
    EXPECT_EQ(p.AdcH[15]->currentIndex(), 1023);
    EXPECT_EQ(p.AdcL[2]->itemText(1023), "3300 mV");
}

} // namespace
