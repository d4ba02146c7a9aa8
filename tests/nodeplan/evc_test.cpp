// The Event Creator offscreen, against simulated controllers on their own
// loopback addresses: Run Now, Accept into a label, the command controls and
// the macros and user events of the main device folder.
#include "nodeplan/app/app.h"

#include "common/calendarrows.h"
#include "common/textfile.h"
#include "ethsim.h"
#include "fixture.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

namespace {

namespace fs = std::filesystem;
using nodeplan::eventcreator::TEventCreatorF;
using nodeplantest::readText;
using nodeplantest::writeText;

class EventCreatorTest : public nodeplantest::Installation {
protected:
    void SetUp() override {
        Installation::SetUp();
        writeText(base_ / "devs/000201.cfg", "000201\r\nKitchen Node\r\nEZN\r\n");
        const fs::path dev = base_ / "000201";
        writeText(dev / "Outputs.evt", "Lamp ON\r\nLamp OFF\r\n");
        writeText(dev / "Outputs.dxt", "00C92100010000000000\r\n00C92100020000000000\r\n");
        writeText(dev / "OutputNames.txt", "Lamp\r\nFan\r\n");
        writeText(dev / "OutputChange.txt", "N/A\r\nON\r\nOFF\r\n");
        writeText(dev / "eventsmatrix.cfg",
                  "Set Output\t33\tOutput\t\"OutputNames.txt\"\tState\t\"OutputChange.txt\"\r\n"
                  "Analogue Level\t12\tInput\t1\t8\tLow High\t0\t0\tLow\t0\t0\tHigh High\t0\t0\tHigh\t0\t0\r\n");
        std::string adc;
        for (int i = 0; i < 1024; ++i) adc += std::to_string(i * 10) + " mV\r\n";
        writeText(dev / "ADCS/Adc 3.txt", adc);
        // A bus device of domora's mobile lists.
        writeText(base_ / "mobile/Hall.txt", "Light ON\r\nLight OFF\r\n");
        writeText(base_ / "mobile/Hall.dxt", "37012101010000000000\r\n37012101000000000000\r\n");
        app_ = std::make_unique<nodeplan::App>(base_, QStringList{"/a:000201"}, nodeplan::BuildTraits::current(),
                                               [](const QString&) {});
    }

    TEventCreatorF& evc() { return app_->eventCreator(); }
    void choose(QComboBox* box, int index) {
        box->setCurrentIndex(index);
        emit box->activated(index);
    }

    // A controller at the loopback address of (h, l) on the link's port.
    std::unique_ptr<ethsim::Controller> device(int h, int l) {
        ethsim::Config cfg;
        cfg.key = app_->state().key;
        auto c = std::make_unique<ethsim::Controller>(cfg);
        QString error;
        EXPECT_TRUE(c->listen(QHostAddress(QString("127.168.%1.%2").arg(h).arg(l)), 9876, &error))
            << error.toStdString();
        return c;
    }

    support::EnvGuard loopback_{"DOMORA_LOOPBACK_DEVICES", "1"};
    std::unique_ptr<nodeplan::App> app_;
};

TEST_F(EventCreatorTest, DevicesAndTheirEventLists) {
    EXPECT_EQ(evc().windowTitle(), "Event Creator for Domora");
    ASSERT_EQ(evc().DeviceName->count(), 2);
    EXPECT_EQ(evc().DeviceName->itemText(0), "Kitchen Node");
    EXPECT_EQ(evc().DeviceName->itemText(1), "Hall");
    EXPECT_EQ(evc().DeviceAddress->itemText(1), "055001");
    EXPECT_EQ(evc().EventToRun->count(), 2);
    EXPECT_EQ(evc().EventToRun->currentIndex(), -1);
    // The device folder gets its any-byte list.
    EXPECT_EQ(common::readLines(base_ / "000201/hexdigit.cfg")->at(255), "FF");
    choose(evc().DeviceName, 1);
    EXPECT_EQ(evc().chosenCode(), "055001");
    EXPECT_EQ(evc().EventToRun->itemText(1), "Light OFF");
}

TEST_F(EventCreatorTest, RunNowReachesTheControllerAndTheHub) {
    auto controller = device(0, 201);
    auto hub = device(0, 254);
    // A listed event of the controller.
    choose(evc().EventToRun, 1);
    evc().RunNow->click();
    ASSERT_TRUE(nodeplantest::waitUntil([&] { return controller->events().size() == 1; }));
    EXPECT_EQ(ethsim::eventText(controller->events()[0]), "00C92100020000000000");
    ASSERT_TRUE(nodeplantest::waitUntil([&] { return evc().panels[0]->text() == "Event Sent OK."; }));
    // A bus device's event goes through the hub.
    choose(evc().DeviceName, 1);
    choose(evc().EventToRun, 0);
    evc().RunNow->click();
    ASSERT_TRUE(nodeplantest::waitUntil([&] { return hub->events().size() == 1; }));
    EXPECT_EQ(ethsim::eventText(hub->events()[0]), "37012101010000000000");
    // No listed event: the command controls' event to the chosen device.
    choose(evc().DeviceName, 0);
    evc().loadeventsmatrix();
    choose(evc().cmdname, 0);
    choose(evc().args[0], 1);
    choose(evc().args[1], 1);
    evc().RunNow->click();
    ASSERT_TRUE(nodeplantest::waitUntil([&] { return controller->events().size() == 2; }));
    EXPECT_EQ(ethsim::eventText(controller->events()[1]), "00C92101010000000000");
    EXPECT_EQ(hub->events().size(), 1u);
}

TEST_F(EventCreatorTest, AcceptWritesTheLabel) {
    QLabel label(QStringLiteral("N/A"));
    label.setToolTip(QStringLiteral("Kitchen Node;Lamp OFF;00C92100020000000000"));
    QStringList accepted;
    evc().openForLabel(&label, [&](const QString& caption, const QString& hint) { accepted << caption << hint; });
    EXPECT_TRUE(evc().isVisible());
    EXPECT_TRUE(evc().AddToScheduler->isHidden());
    // The hint preselected device and event, and the event shows as a command.
    EXPECT_EQ(evc().EventToRun->currentText(), "Lamp OFF");
    EXPECT_EQ(evc().cmd->text(), "Cmd"); // no table before the first activation
    evc().Accept->click();
    EXPECT_FALSE(evc().isVisible());
    EXPECT_EQ(label.text(), "Kitchen Node;Lamp OFF");
    EXPECT_EQ(label.toolTip(), "Kitchen Node;Lamp OFF;00C92100020000000000");
    EXPECT_EQ(accepted, QStringList({"Kitchen Node;Lamp OFF", "Kitchen Node;Lamp OFF;00C92100020000000000"}));
    // Nothing chosen: "N/A" and no hint.
    QLabel other(QStringLiteral("old"));
    other.setToolTip(QStringLiteral("old hint"));
    evc().openForLabel(&other);
    choose(evc().DeviceName, 0);
    evc().AcceptClick();
    EXPECT_EQ(other.text(), "N/A");
    EXPECT_EQ(other.toolTip(), "");
    EXPECT_FALSE(evc().openedForLabel());
    // Accept does nothing unless opened for a label.
    evc().AcceptClick();
    EXPECT_EQ(other.text(), "N/A");
}

// The program appends the chosen event to the device's scheduler rows, the
// rows domora's calendar reads too.
TEST_F(EventCreatorTest, AddToSchedulerAppendsARowOfTheDevice) {
    choose(evc().EventToRun, 0);
    evc().AddToSchedulerClick();
    const auto rows = common::readCalendarRows(base_, "000201", common::defaultCalendarCaptions().size(), 256);
    ASSERT_EQ(rows.rows.size(), 1u) << rows.error;
    EXPECT_EQ(rows.rows[0][common::cal_Direct_Event], "00C92100010000000000");

    std::string handed;
    evc().addToScheduler = [&](TEventCreatorF&, const nodeplan::eventcreator::SchedulerEvent& e) {
        handed = e.eventText;
    };
    choose(evc().EventToRun, 0);
    evc().AddToSchedulerClick();
    EXPECT_EQ(handed, "00C92100010000000000");
}

TEST_F(EventCreatorTest, AnalogueLevelCommandLoadsTheValueTable) {
    evc().loadeventsmatrix();
    choose(evc().cmdname, 1);
    EXPECT_EQ(evc().cmd->text(), "12");
    choose(evc().args[0], 2); // analogue input 3
    ASSERT_EQ(evc().args[2]->count(), 1024);
    ASSERT_EQ(evc().args[1]->count(), 1024);
    EXPECT_EQ(evc().args[1]->itemText(255), "0");
    EXPECT_EQ(evc().args[1]->itemText(256), "1");
    choose(evc().args[2], 300);
    EXPECT_EQ(evc().args[1]->currentIndex(), 300);
    const std::string text = evc().buildeventhex();
    EXPECT_EQ(text, "00C90C02012C00000000");
    // Shown again, the event selects the same items.
    choose(evc().args[2], 0);
    evc().showEventBytes(*nodeplan::eventcreator::eventBytes(text));
    EXPECT_EQ(evc().args[0]->currentIndex(), 2);
    EXPECT_EQ(evc().args[1]->currentIndex(), 300);
    EXPECT_EQ(evc().args[2]->currentIndex(), 300);
    EXPECT_EQ(evc().args[2]->currentText(), "3000 mV");
}

} // namespace
