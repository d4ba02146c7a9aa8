// The advanced-configuration lock, the capacity of the device kinds with
// its "@" marker, and "Logging Device" (offscreen).
#include "nodeplan/app/adcpage.h"
#include "nodeplan/app/app.h"
#include "nodeplan/app/inputspage.h"
#include "nodeplan/app/outputspage.h"

#include "common/textfile.h"
#include "pages_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

namespace {

namespace fs = std::filesystem;
using nodeplantest::readText;
using nodeplantest::writeText;

class LockTest : public nodeplantest::MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        // A folder that was configured before: the lock stays closed.
        for (const char* code : {"000254", "000100"})
            writeText(base_ / code / "AdvRollers.cfg", "3\r\n60\r\n4\r\n1\r\n\r\n");
    }
};

TEST_F(LockTest, WindowTitleAndControlsFollowTheLock) {
    auto app = start("000254");
    auto& f = app->form();
    f.devName->setText("Hall");
    EXPECT_FALSE(f.advanced());
    f.ModificationEnabled->setChecked(true);
    EXPECT_EQ(f.windowTitle(), "Hall (192.168.000.254)     Domora for Ethernet: Advanced configuration is ENABLED");
    EXPECT_TRUE(f.RadioButton5->isEnabled());
    EXPECT_FALSE(f.RadioButton1->isEnabled());
    EXPECT_TRUE(f.pageShown(f.Network));
    EXPECT_TRUE(f.pageShown(f.SmsGsm));
    EXPECT_TRUE(f.inputs->ChZone->isEnabled());
    EXPECT_FALSE(f.inputs->ChZone->isReadOnly());
    EXPECT_TRUE(f.adc->ADCO[0]->isEnabled());
    EXPECT_FALSE(f.HashingCode->isEnabled());
    f.ModificationEnabled->setChecked(false);
    EXPECT_EQ(f.windowTitle(), QString("Hall (192.168.000.254)     ") + nodeplan::kLockedText);
    EXPECT_FALSE(f.RadioButton5->isEnabled());
    EXPECT_FALSE(f.pageShown(f.Network));
    EXPECT_FALSE(f.pageShown(f.SecurityZones));
    EXPECT_TRUE(f.inputs->ChZone->isReadOnly());
    EXPECT_FALSE(f.devName->isEnabled());
}

TEST_F(LockTest, CapacityStepOfTheKinds) {
    auto app = start("000100");
    auto& f = app->form();
    // Every start runs the step for a controller (EZN): 12 inputs, 35 outputs.
    EXPECT_TRUE(f.inputs->SensorName[12]->isHidden());
    EXPECT_FALSE(f.inputs->SensorName[11]->isHidden());
    EXPECT_EQ(f.inputs->SensorName[11]->text(), "Switch 12");
    EXPECT_TRUE(f.outputs->Roller[35]->isHidden());
    EXPECT_EQ(lines("000100/OutputNames.txt").at(35), "@Output 36");
    EXPECT_TRUE(f.adc->ADC[11]->title().startsWith("@"));
    EXPECT_EQ(lines("000100/AdcConfig.cfg").at(8), "5");
    EXPECT_EQ(lines("000100/AdcConfig.cfg").at(9), "4");

    // With the lock closed a kind button changes the choice only.
    f.RadioButton2->setChecked(true);
    f.RadioButton5Click();
    EXPECT_EQ(f.inputCount, 12);
    // Two SQ choices with the lock open: "@@" before input 60.
    f.ModificationEnabled->setChecked(true);
    f.RadioButton2->click();
    f.RadioButton2->click();
    EXPECT_EQ(f.inputCount, 48);
    EXPECT_EQ(f.outputs->additionalOutputCount, 80);
    EXPECT_TRUE(f.inputs->SensorName[59]->text().startsWith("@@"));
    EXPECT_FALSE(f.inputs->SensorName[47]->text().startsWith("@"));
    EXPECT_FALSE(f.adc->ADC[15]->isHidden());
    // The lock open, the kind EZN ends with the lock closed and inputs 9 and 10
    // set to MCP9700 and "% Inv".
    f.adc->ADCO[0]->setCurrentIndex(2);
    f.RadioButton1->click();
    EXPECT_FALSE(f.advanced());
    EXPECT_EQ(f.adc->ADCO[8]->currentText(), "MCP9700");
    EXPECT_EQ(f.adc->ADCO[9]->currentText(), "% Inv");
    EXPECT_EQ(lines("000100/AdcConfig.cfg").at(0), "2");
    EXPECT_EQ(f.adc->ADC[3]->title(), "Vref Optional");
}

TEST_F(LockTest, CapacityShowsTheColumnHeadingsOfTheKind) {
    using nodeplan::DeviceKind;
    struct Case {
        const char* code;
        DeviceKind kind;
        int columns; // columns whose "Inv", "Event" and "A" show
        bool emw;    // "E", "M" and "W" over those columns
    };
    const Case cases[] = {
        {"000100", DeviceKind::EZN, 1, false}, {"000100", DeviceKind::ESQ, 2, false},
        {"000100", DeviceKind::ETQ, 1, false}, {"000100", DeviceKind::EHL, 1, false},
        {"000254", DeviceKind::LK, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(nodeplan::kindWord(c.kind));
        auto app = start(c.code);
        auto& f = app->form();
        f.ModificationEnabled->setChecked(true);
        f.checkKind(c.kind);
        f.RadioButton5Click();
        // 48 inputs end in the second column: the third and fourth stay hidden.
        for (int col = 0; col < 4; ++col) {
            SCOPED_TRACE(col);
            const auto& h = f.inputs->headings[col];
            const bool shown = col < c.columns;
            for (QLabel* l : {h.inv, h.event, h.a}) EXPECT_EQ(!l->isHidden(), shown) << l->text().toStdString();
            for (QLabel* l : {h.e, h.m, h.w}) EXPECT_EQ(!l->isHidden(), shown && c.emw) << l->text().toStdString();
        }
    }
}

TEST_F(LockTest, SntpIpBoxUnlocksTheServerEdit) {
    auto app = start("000100");
    auto& f = app->form();
    for (bool own : {true, false, true}) {
        f.IPSNTP->click();
        ASSERT_EQ(f.IPSNTP->isChecked(), own);
        EXPECT_EQ(f.SNTPip->isEnabled(), own);
        EXPECT_EQ(f.SNTPip->isReadOnly(), !own);
    }
    // The settings file's box goes through the same step.
    f.IPSNTP->setChecked(false);
    f.savedcf("000100");
    f.IPSNTP->setChecked(true);
    f.loaddcf("000100");
    EXPECT_FALSE(f.SNTPip->isEnabled());
}

TEST_F(LockTest, LoggingDeviceStartsItsProgramWithTheAddress) {
    auto app = start("000100");
    EXPECT_FALSE(app->form().Button2Click());
    ASSERT_EQ(messages_.size(), 1);
    EXPECT_TRUE(messages_.back().contains("wiretrace is missing"));
    // One that cannot be run is said.
    writeText(base_ / "bin/wiretrace", "#!/no/such/interpreter\n");
    fs::permissions(base_ / "bin/wiretrace", fs::perms::owner_all);
    EXPECT_FALSE(app->form().Button2Click());
    ASSERT_EQ(messages_.size(), 2);
    EXPECT_TRUE(messages_.back().startsWith("Cannot start the logging program: ")) << messages_.back().toStdString();
    EXPECT_TRUE(messages_.back().endsWith("/bin/wiretrace")) << messages_.back().toStdString();
    // A small real program in bin/ that writes down its arguments.
    const fs::path out = base_ / "args.txt";
    writeText(base_ / "bin/wiretrace", "#!/bin/sh\nprintf '%s|' \"$@\" > '" + out.string() + ".tmp'\nmv '" +
                                           out.string() + ".tmp' '" + out.string() + "'\n");
    fs::permissions(base_ / "bin/wiretrace", fs::perms::owner_all);
    EXPECT_TRUE(app->form().Button2Click());
    ASSERT_TRUE(nodeplantest::waitUntil([&] { return fs::exists(out); }));
    EXPECT_EQ(readText(out), "192.168.0.100|");
    EXPECT_EQ(messages_.size(), 2) << messages_.join('\n').toStdString();
}

} // namespace
