// The heating form inside the wired application: its lists at the first
// start, heating events saved and loaded through the form, the status of
// the simulated heating controller on the form, and a single command on a
// pty through domora's comm thread to the bus simulator.
#include "domora/app/app.h"

#include "common/statusrecord.h"
#include "common/textfile.h"
#include "domora/bus/comm.h"
#include "domora/config/zonar_form.h"
#include "domora/forms/results_form.h"
#include "domora/service/heater_form.h"
#include "domora/status/convert.h"
#include "fixtures/app.h"
#include "sim.h"
#include "support/pty.h"
#include "support/screenfit.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QTest>

#include <fstream>
#include "support/testpaths.h"

namespace fs = std::filesystem;
using namespace domora;

namespace {

class HeaterForm : public fixture::AppInstallation {
protected:
    HeaterForm() : AppInstallation("domora-heater") {}
};

TEST_F(HeaterForm, FirstStartWritesTheCommandsAndEventsComeBackAsSaved) {
    App app({"/offline"}, base_);
    app.createForms();
    ASSERT_TRUE(app.heater);
    THeater& h = *app.heater;
    EXPECT_EQ(h.windowTitle(), "Heating System");
    const auto evt = common::readLines(base_ + "heater.evt");
    ASSERT_TRUE(evt);
    EXPECT_EQ(evt->size(), 30u);
    EXPECT_EQ(h.ComboBox24->count(), 30);
    EXPECT_EQ(h.pickers[0]->count(), 259);
    EXPECT_EQ(h.pickers[0]->currentText(), "-2.9");
    EXPECT_EQ(h.pickers[21]->count(), 256);

    // A set of values, saved as "Zima".
    for (std::size_t i = 0; i < h.pickers.size(); ++i) h.pickers[i]->setCurrentIndex(static_cast<int>(7 * i + 1));
    h.Level->setCurrentIndex(2);
    h.CoolingC->setChecked(true);
    h.DGP->setChecked(true);
    h.T_RECU->setCurrentIndex(-1); // nothing selected: stored as 0 plus the flags
    h.A_M->setCurrentIndex(1);
    h.S_W->setCurrentIndex(0);
    h.FullAuto->setChecked(true);
    const heating::Event saved = h.currentEvent();
    EXPECT_EQ(saved.vent, (heating::VentBytes{64 + 32, 2 + 4 + 16}));
    h.Edit1->setText("Zima");
    h.Button1Click();
    ASSERT_EQ(h.ListBox1->count(), 1);
    EXPECT_EQ(common::readLines(base_ + "heater.evs"), std::vector<std::string>{"Zima"});
    const auto lines = common::readLines(base_ + "heater events/Zima.evt");
    ASSERT_TRUE(lines);
    EXPECT_EQ(lines->size(), 25u);

    // Everything changed, then the event selected: the 25 values are back.
    for (QComboBox* c : h.pickers) c->setCurrentIndex(0);
    h.Level->setCurrentIndex(0);
    h.HeatingC->setChecked(true);
    h.DGP->setChecked(false);
    h.A_M->setCurrentIndex(0);
    h.ListBox1->setCurrentRow(0);
    h.ListBox1Click();
    heating::Event back = h.currentEvent();
    EXPECT_EQ(back, saved);
    EXPECT_EQ(heating::eventLines(back), *lines);

    // A recuperator value of 31 selects nothing; saving then stores 0 in bits 0-4.
    std::vector<std::string> edited = *lines;
    edited[23] = std::to_string(31 + 128);
    common::writeLines(base_ + "heater events/Zima.evt", edited, common::Durability::Durable);
    h.ListBox1Click();
    EXPECT_EQ(h.T_RECU->currentIndex(), -1);
    EXPECT_EQ(h.S_W->currentIndex(), 1);
    h.Button3Click();
    EXPECT_EQ(common::readLine(base_ + "heater events/Zima.evt", 23), "128");

    // Saving the configuration of 1-1 writes the form's values into "heater.dev".
    const auto boxes = h.heatingBoxes();
    ASSERT_EQ(boxes.size(), 28u);
    EXPECT_EQ(boxes[0].index, 1);

    // Removing the event deletes the catalogue; the event file stays.
    fs::create_directories(base_ + "events/Zonar");
    std::ofstream(base_ + "events/Zonar/1-1.iev") << "PGR0\r\n";
    h.ListBox1->setCurrentRow(0);
    h.Button2Click();
    EXPECT_EQ(h.ListBox1->count(), 0);
    EXPECT_FALSE(fs::exists(base_ + "events/Zonar/1-1.iev"));
    EXPECT_TRUE(fs::exists(base_ + "heater events/Zima.evt"));
    app.finish();
}

// The demo installation's heating form: its set-points come from the demo's
// "heater.dev" (item 41, "-2.9", is only the start value of a fresh form),
// and every heating event it lists has its file.
TEST_F(HeaterForm, DemoInstallationShowsItsSetPointsAndEveryListedEvent) {
    const fs::path demo = dir_.path() / "demo";
    fs::copy(fs::path(testpaths::sourceDir()) / "demo", demo, fs::copy_options::recursive);
    App app({"/offline"}, demo.string() + "/");
    app.createForms();
    ASSERT_TRUE(app.heater);
    THeater& h = *app.heater;
    const std::pair<int, std::string> shown[] = {{0, "45"}, {1, "60.2"}, {2, "80.2"}, {9, "60.2"}, {18, "22.1"}};
    for (const auto& [line, text] : shown)
        EXPECT_EQ(h.pickers[std::size_t(line)]->currentText().toStdString(), text) << line;
    EXPECT_EQ(h.T_RECU->currentText().toStdString(), "21");
    ASSERT_EQ(h.ListBox1->count(), 6);
    std::vector<heating::Event> seen;
    for (int row = 0; row < h.ListBox1->count(); ++row) {
        SCOPED_TRACE(h.ListBox1->item(row)->text().toStdString());
        for (QComboBox* c : h.pickers) c->setCurrentIndex(heating::DEFAULT_ITEM);
        h.ListBox1->setCurrentRow(row);
        h.ListBox1Click();
        int atStart = 0;
        for (QComboBox* c : h.pickers) atStart += c->currentIndex() == heating::DEFAULT_ITEM;
        EXPECT_EQ(atStart, 0) << "the event file is missing or leaves pickers at -2.9";
        if (std::find(seen.begin(), seen.end(), h.currentEvent()) == seen.end()) seen.push_back(h.currentEvent());
    }
    EXPECT_EQ(seen.size(), 6u) << "events that differ in name only";
    app.finish();
}

// On a 1280 x 800 screen, with a status of long texts shown: every caption,
// label, value and button whole, inside the window and clear of the others.
TEST_F(HeaterForm, FitsASmallScreenWithEveryCaptionValueAndButtonClear) {
    App app({"/offline"}, base_);
    app.createForms();
    THeater& h = *app.heater;
    h.show();
    HeatingDisplay d;
    d.caption = "2026-03-01 12:00:00";
    for (std::size_t i = 0; i < d.temps.size(); ++i) d.temps[i] = -12.5 + 7.0 * double(i);
    d.komi = "2 ,Pompa Kominka";
    d.koci = "Wl ,Pompa Kotla ,Brak Paliwa ,Podajnik Wl";
    d.sola = "Wyl";
    d.went = "Wl ,Nagrzewnica Wl ,+";
    d.recuperator = "Poziom 2, T: 21 C, Tryb Zima Auto";
    ASSERT_TRUE(h.showStatus(d));
    QApplication::processEvents();
    ASSERT_EQ(h.temps[2]->text().toStdString(), "1.5");
    std::vector<QWidget*> controls;
    for (QWidget* w : h.findChildren<QWidget*>())
        if (w->isVisible() &&
            (qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w) || qobject_cast<QGroupBox*>(w) ||
             qobject_cast<QComboBox*>(w)) &&
            !qobject_cast<QComboBox*>(w->parentWidget()))
            controls.push_back(w);
    EXPECT_GT(controls.size(), 80u);
    for (const std::string& fault : support::smallScreenFaults(&h, controls)) ADD_FAILURE() << fault;
    app.finish();
}

// "Zaladuj listę zdarzeń" writes the catalogue and hands over to the EEPROM
// upload; with another device selected it only changes the device.
TEST_F(HeaterForm, LoadingTheEventListWritesTheCatalogueOfTheSelectedHeatingDevice) {
    App app({"/offline"}, base_);
    app.createForms();
    THeater& h = *app.heater;
    // The device list is rebuilt when a device is loaded: no reference is kept.
    auto dn = [&]() -> Box& { return app.zonar->model.box("DName"); };
    ASSERT_FALSE(dn().items.empty());
    EXPECT_EQ(dn().items[0], "Heating");
    dn().setIndex(2);
    h.Button4Click();
    EXPECT_EQ(dn().index, 0);
    EXPECT_FALSE(fs::exists(base_ + "events/Zonar/1-1.lev"));
    h.Edit1->setText("Noc");
    h.Button1Click();
    h.Button4Click();
    const auto lev = common::readLines(base_ + "events/Zonar/1-1.lev");
    ASSERT_TRUE(lev);
    EXPECT_EQ(lev->size(), 31u);
    EXPECT_EQ(lev->back(), "Noc");
    EXPECT_EQ(common::readLine(base_ + "events/Zonar/1-1.iev", 30), "PGR0");
    EXPECT_TRUE(fs::exists(base_ + "AllEvents/Heating/Heating - Noc.run"));
    EXPECT_TRUE(settle([&] { return app.results->lines().contains("Update Heating events."); }));
    app.finish();
}

// While the form is visible the status of the simulated heating controller
// sets its caption and temperatures; hidden, it is left alone.
TEST_F(HeaterForm, TemperaturesFollowTheHeatingControllersStatus) {
    using namespace common::statusrecord;
    App app({"/offline"}, base_);
    app.createForms();
    THeater& h = *app.heater;
    bussim::Device d;
    d.h = 1, d.l = 1, d.kind = bussim::Kind::Heating, d.statusLength = 122;
    for (int v = 0; v < 16; ++v) d.analog[static_cast<std::size_t>(v)] = static_cast<std::uint16_t>(520 + 11 * v);

    app.decoder->set_zn(bussim::statusBuffer(d, 0), 0, false);
    QTest::qWait(20);
    EXPECT_EQ(h.windowTitle(), "Heating System");
    EXPECT_TRUE(h.temps[KOM1]->text().isEmpty());

    h.show();
    d.analog[KOM1] = 700;
    app.decoder->set_zn(bussim::statusBuffer(d, 0), 0, false);
    EXPECT_TRUE(settle([&] { return h.windowTitle().startsWith("Heating System      "); }))
        << h.windowTitle().toStdString();
    const std::string kom1 = shortText(app.decoder->HADC[KOM1]);
    EXPECT_EQ(h.temps[KOM1]->text().toStdString(), kom1);
    EXPECT_NE(kom1, shortText(app.decoder->HADC[KOC]));
    EXPECT_EQ(h.temps[KOC]->text().toStdString(), shortText(app.decoder->HADC[KOC]));
    EXPECT_TRUE(h.GroupBox1->fullTitle().startsWith(QString::fromStdString("Kominek: (" + kom1 + ", ")));
    h.hide();
    app.finish();
}

// "Uruchom Zdarzenie": the selected command on the wire, the 32nd as "eEVhRb".
TEST_F(HeaterForm, ASingleCommandReachesTheBusSimulator) {
    support::Pty pty;
    ASSERT_EQ(pty.open(), 0);
    fixture::writeComCfg(base_, pty.name());
    fixture::copyKeyMaterial(base_);
    std::vector<std::string> commands = heating::builtinCommands();
    commands.push_back("Lato");
    commands.push_back("Zima");
    common::writeLines(base_ + "heater.evt", commands, common::Durability::Durable);
    bussim::Config cfg = *bussim::parseConfig("heating\n", nullptr);
    bussim::Simulator sim(cfg);
    sim.start(pty.master());
    {
        App app({}, base_);
        app.createForms();
        THeater& h = *app.heater;
        ASSERT_EQ(h.ComboBox24->count(), 32);
        ASSERT_TRUE(settle([&] { return app.comm->portOpen(); })) << app.results->lines().join('\n').toStdString();
        h.Button5Click(); // nothing selected: nothing sent
        h.ComboBox24->setCurrentIndex(31);
        h.Button5Click();
        const bussim::Bytes want{6, 1, 1, 'e', 'E', 'V', 'h', 'R', 'b'};
        auto sent = [&] {
            for (const auto& f : sim.framesFromPc())
                if (f == want) return true;
            return false;
        };
        EXPECT_TRUE(settle(sent)) << [&] {
            std::string seen;
            for (const auto& line : sim.lines()) seen += line + "\n";
            return seen + app.results->lines().join('\n').toStdString();
        }();
        std::size_t commands = 0;
        for (const auto& f : sim.framesFromPc())
            if (f.size() > 6 && f[3] == 'e' && f[4] == 'E' && f[5] == 'V' && f[6] == 'h') ++commands;
        EXPECT_EQ(commands, 1u) << "a command was sent without a selection";
        app.finish();
    }
    sim.stop();
    pty.close();
}

} // namespace
