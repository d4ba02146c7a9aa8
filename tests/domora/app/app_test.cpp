// The wired application object offscreen: the hooks this build leaves
// unset, a menu entry whose form is missing saying so, and the demo
// installation's configuration form.
#include "domora/app/app.h"

#include "common/textfile.h"
#include "domora/config/zonar_form.h"
#include "domora/core/messages.h"
#include "domora/forms/main_form.h"
#include "domora/forms/results_form.h"
#include "domora/service/heater_form.h"
#include "fixtures/app.h"
#include "platform/system.h"
#include "platform/tray.h"
#include "platform/window_registry.h"
#include "support/stop.h"
#include "support/files.h"
#include "support/namecases.h"
#include "support/windows.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <sys/stat.h>
#include <sstream>
#include <csignal>
#include <functional>
#include <iostream>
#include <string>
#include <vector>
#include "support/testpaths.h"

using namespace domora;

namespace {

class AppTest : public fixture::AppInstallation {
protected:
    AppTest() : AppInstallation("domora-app") {}
};

TEST_F(AppTest, ListsTheHooksThisBuildLeavesUnset) {
    App app({"/offline"}, base_);
    app.createForms();
    std::vector<std::string> unset;
    auto collect = [&unset](const char* table) {
        return [&unset, table](const char* name, const auto& hook) {
            if (!hook) unset.push_back(std::string(table) + "." + name + " (" + hook.what() + ")");
        };
    };
    app.hooks.forEach(collect("Hooks"));
    app.busHooks.forEach(collect("BusHooks"));
    for (const std::string& u : unset) std::cout << "unset: " << u << "\n";
    // What the heating form, the administration forms and
    // the configuration form's later tabs still have to fill.
    EXPECT_EQ(unset, (std::vector<std::string>{
                         "Hooks.TimertcpTimer (hub link tick)",
                     }));
    app.finish();
}

// Device files that cannot be loaded at start: each is said once, though
// two loaders meet it, and the start goes on: the devices around them and
// the Ethernet devices are in the registry.
TEST_F(AppTest, EachDeviceFileThatCannotBeLoadedIsSaidOnceAtStart) {
    const std::filesystem::path aliases = std::filesystem::path(base_) / "devices aliases";
    std::ofstream(aliases / "55-4.dev", std::ios::binary | std::ios::app) << '\x01';
    ASSERT_TRUE(common::writeLines(aliases / "55-5.dev", {"Living Room", "Zonar", "55a", "5"},
                                   common::Durability::Durable));
    ASSERT_TRUE(common::writeLines(aliases / "55-8.dev", {"Attic", "Zonar", "55", "8", std::string(5000, 'x')},
                                   common::Durability::Durable));
    std::vector<std::string> said;
    const LineSink previous = setLineSink([&](const Line& l) { said.push_back(l.text); });
    {
        App app({"/offline"}, base_);
        app.hooks.scandevs(app.g);
        app.hooks.scandevs(app.g); // only the first works
        for (const char* file : {"55-4.dev", "55-5.dev", "55-8.dev"}) {
            const auto n = std::count_if(said.begin(), said.end(), [&](const std::string& l) {
                return l.find(file) != std::string::npos && l.rfind("Error reading the device registry: ", 0) == 0;
            });
            EXPECT_EQ(n, 1) << file;
        }
        std::lock_guard lock(app.registry.mutex);
        EXPECT_EQ(app.registry.zn[6].devname, "Bedroom");
        EXPECT_TRUE(app.registry.zn[6].loaded);
        EXPECT_EQ(app.registry.ethernetdevscount, 2);
        // The bus scan's table, which polling and the status side use.
        const auto& zns = app.registry.zns;
        const auto polled = [&](int h, int l) {
            const auto end = zns.begin() + std::min<std::size_t>(app.registry.zonar_max + 1, zns.size());
            return std::any_of(zns.begin(), end, [&](const auto& d) { return d.adrh == h && d.adrl == l; });
        };
        EXPECT_TRUE(polled(55, 3));
        EXPECT_TRUE(polled(55, 7));
        EXPECT_FALSE(polled(55, 4));
        app.finish();
    }
    setLineSink(previous);
}

// The tray entry shows the configuration form; an entry whose form this
// build lacks says so.
TEST_F(AppTest, ZonarConfigurationEntryShowsTheForm) {
    App app({"/offline"}, base_);
    app.createForms();
    ASSERT_TRUE(app.zonar);
    EXPECT_FALSE(app.zonar->isVisible());
    QMenu* menu = app.form1->RxTrayIcon1()->menu();
    // The tray menu answers once the start panel has pressed "Run" (offline:
    // at the countdown's first tick).
    ASSERT_TRUE(settle([menu] { return menu->isEnabled(); }));
    auto click = [&](QAction* entry) {
        menu->popup(QPoint(0, 0));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(entry).center());
    };
    click(app.form1->ZonarConfiguration1);
    EXPECT_TRUE(settle([&] { return app.zonar->isVisible(); }));
    EXPECT_EQ(app.zonar->windowTitle(), "Zonar Configuration");
    ASSERT_TRUE(app.heater);
    EXPECT_FALSE(app.heater->isVisible());
    click(app.form1->Heating1);
    EXPECT_TRUE(settle([&] { return app.heater->isVisible(); }));
    // An entry whose hook is unset says so.
    app.heater->hide();
    app.hooks.showHeater = Hook<void()>("Heating");
    const QString line = QStringLiteral("not available in this build: Heating");
    EXPECT_FALSE(app.results->lines().contains(line));
    click(app.form1->Heating1);
    EXPECT_TRUE(settle([&] { return app.results->lines().contains(line); }))
        << app.results->lines().join('\n').toStdString();
    EXPECT_FALSE(app.heater->isVisible());
    app.finish();
}

// Without a system tray (offscreen has none) the tray menu is a window of
// its own: it answers once "Run" is pressed, its buttons open the forms, and
// closing it shuts domora down as "Shut down" does.
TEST_F(AppTest, WithoutTrayTheMenuWindowOpensTheFormsAndClosingItShutsDown) {
    App app({"/offline"}, base_);
    app.createForms();
    QWidget* window = app.form1->RxTrayIcon1()->menuWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), "Domora Manager");
    ASSERT_TRUE(settle([window] { return window->isEnabled(); }));
    auto press = [window](const char* text) {
        for (QPushButton* b : window->findChildren<QPushButton*>())
            if (b->text() == QString::fromLatin1(text) && b->isVisibleTo(window) && b->isEnabled()) {
                b->click();
                return true;
            }
        return false;
    };
    ASSERT_TRUE(press("Zonar Configuration"));
    EXPECT_TRUE(settle([&] { return app.zonar->isVisible(); }));
    ASSERT_TRUE(press("Heating"));
    EXPECT_TRUE(settle([&] { return app.heater->isVisible(); }));
    app.zonar->hide();
    app.heater->hide();

    // As main() runs it: the loop ends when domora would end.
    QTimer::singleShot(0, window, [window] { window->close(); });
    QTimer guard; // only against a hanging test
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    guard.start(20000);
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_TRUE(app.form1->shutDown());
    app.finish();
}

// The demo installation's configuration form as a user opens it: every
// device fills its General tab, and Kitchen its eight converters by name with
// limits and events that are entries of their boxes (a limit or an event
// that is no entry, or Polish letters read in the wrong code page, would
// show as a bare text or not at all).
TEST_F(AppTest, DemoInstallationShowsBusSpeedsAndKitchensConvertersWithTheirEvents) {
    namespace fs = std::filesystem;
    const fs::path demo = dir_.path() / "demo";
    fs::copy(fs::path(testpaths::sourceDir()) / "demo", demo, fs::copy_options::recursive);
    App app({"/offline"}, demo.string() + "/");
    app.createForms();
    QWidget* window = app.form1->RxTrayIcon1()->menuWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(settle([window] { return window->isEnabled(); }));
    QPushButton* entry = support::button(window, QStringLiteral("Zonar Configuration"));
    ASSERT_NE(entry, nullptr);
    entry->click();
    ASSERT_TRUE(settle([&] { return app.zonar->isVisible(); }));
    TZonar& z = *app.zonar;
    auto box = [&z](const std::string& name) {
        auto* c = z.findChild<QComboBox*>(QString::fromStdString(name));
        EXPECT_NE(c, nullptr) << name;
        return c;
    };
    QComboBox* device = box("DName");
    ASSERT_TRUE(device);
    // Choosing a device as the keyboard does, entry by entry down the list.
    auto choose = [&](const QString& name) {
        QTest::keyClick(device, Qt::Key_Home);
        for (int i = 0; i < device->count() && device->currentText() != name; ++i)
            QTest::keyClick(device, Qt::Key_Down);
        return device->currentText() == name;
    };

    // The General tab of every device: the bus speed as typed, restart
    // time, IR transmitter 2 and low-voltage detection each an entry of its box.
    const struct {
        const char *name, *text;
        bool entry;
    } general[] = {{"RSspeed", "115200", false},
                   {"ModFreq1", "255", true},
                   {"ModFreq2", "36", true},
                   {"ModDuty2", "50", true},
                   {"LVD", "Off", true}};
    ASSERT_EQ(device->count(), 7) << "the six simulated bus devices and the template";
    for (int i = 0; i < device->count(); ++i) {
        const QString dev = device->itemText(i);
        SCOPED_TRACE(dev.toStdString());
        ASSERT_TRUE(choose(dev));
        for (const auto& [name, text, entry] : general) {
            QComboBox* b = box(name);
            ASSERT_TRUE(b);
            EXPECT_EQ(b->currentText().toStdString(), text) << name;
            if (entry) {
                EXPECT_GE(b->currentIndex(), 0) << name;
                EXPECT_EQ(b->currentIndex(), b->findText(QString::fromUtf8(text), Qt::MatchExactly)) << name;
            }
        }
    }

    ASSERT_TRUE(choose(QStringLiteral("Kitchen")));
    struct Converter {
        const char* name;
        const char *low, *high;
        const char *under, *over, *inRange; // "" where the file gives none
    };
    const Converter kitchen[] = {
        {"Światło dzienne", "20", "80", "Kitchen lights on", "Opuść roletę", "Kitchen lights off"},
        {"Temperatura powietrza", "19.1", "24", "Otwórz zawór grzejnika", "Zamknij zawór grzejnika", ""},
        {"Temperatura podłogi", "20", "30", "Włącz ogrzewanie podłogi", "Wyłącz ogrzewanie podłogi", ""},
        {"Wilgotność", "30", "70", "Wyłącz wyciąg", "Włącz wyciąg", ""},
        {"Dwutlenek węgla", "0", "60", "", "Włącz wyciąg", "Wyłącz wyciąg"},
        {"Stężenie gazu", "0", "10", "", "Włącz syrenę", "Wyłącz syrenę"},
        {"Ciśnienie wody", "20", "90", "Zamknij zawór wody", "", "Otwórz zawór wody"},
        {"Pobór prądu", "0", "80", "", "Wyłącz gniazdo czajnika", "Włącz gniazdo czajnika"},
    };
    for (int n = 1; n <= 8; ++n) {
        const Converter& c = kitchen[n - 1];
        SCOPED_TRACE(c.name);
        auto* group = z.findChild<QGroupBox*>(QStringLiteral("ADC%1").arg(n));
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(group->title().toStdString(), c.name);
        const std::pair<std::string, const char*> shown[] = {
            {nm("AdcL", n), c.low},     {nm("AdcH", n), c.high},      {nm("AdcLEv", n), c.under},
            {nm("AdcHEv", n), c.over}, {nm("ADCOKEv", n), c.inRange},
        };
        for (const auto& [name, text] : shown) {
            QComboBox* b = box(name);
            ASSERT_TRUE(b);
            EXPECT_EQ(b->currentText().toStdString(), text) << name;
            if (*text == '\0') continue;
            // A value the box offers: a limit of its scale, an event of Kitchen's catalogue.
            EXPECT_EQ(b->currentIndex(), b->findText(QString::fromUtf8(text), Qt::MatchExactly)) << name;
            EXPECT_GE(b->currentIndex(), 0) << name;
        }
    }
    app.finish();
}

// The program itself loads what the configuration form's creation reads:
// the outside temperature source of "temperatures.cfg" and the heating texts.
TEST_F(AppTest, TheFormsCreationLoadsTemperatureSourcesAndHeatingTexts) {
    const std::string lcid = std::to_string(platform::windowsLocaleId());
    std::filesystem::create_directories(base_ + "Lang");
    common::writeLines(base_ + "Lang/" + lcid + ".het", {"Poziom:"}, common::Durability::Snapshot);
    App app({"/offline"}, base_);
    EXPECT_EQ(app.decoder->TEMP[1][1], 200);
    app.createForms();
    EXPECT_EQ((std::array{app.decoder->TEMP[1][1], app.decoder->TEMP[2][1], app.decoder->TEMP[3][1]}),
              (std::array{55, 3, 1}));
    EXPECT_EQ(app.decoder->heati[1], "Poziom:");
    EXPECT_TRUE(std::filesystem::exists(base_ + "Lang/heat-adc." + lcid));
    app.finish();
}

// A settings file that several parts read as the program starts, found as
// something that cannot be read (a pipe), is said once in the whole start,
// with why and that its defaults are used.
TEST_F(AppTest, ASettingsFileThatCannotBeReadIsSaidOnceAStart) {
    const char* const names[] = {"broadcast_text.cfg", "heater.evt"};
    for (const char* name : names) {
        std::filesystem::remove(base_ + name);
        ASSERT_EQ(::mkfifo((base_ + name).c_str(), 0644), 0) << name;
    }
    // As main() wires it.
    common::setRefusalReporter([](const std::string& text) { admem(text, LineColor::Red); });
    struct Unset {
        ~Unset() { common::setRefusalReporter({}); }
    } unset;
    App app({"/offline"}, base_);
    app.createForms();
    const auto saying = [&](const char* name) {
        QStringList out;
        for (const QString& l : app.results->lines())
            if (l.contains(QString::fromStdString(base_ + name))) out << l;
        return out;
    };
    // Lines arrive in order, and the heating form's reading comes last.
    ASSERT_TRUE(settle([&] { return !saying("heater.evt").isEmpty(); }))
        << app.results->lines().join('\n').toStdString();
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const QStringList lines = saying(name);
        ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
        EXPECT_TRUE(lines[0].contains(QStringLiteral("not a regular file"))) << lines[0].toStdString();
        EXPECT_TRUE(lines[0].contains(QStringLiteral("defaults are used"))) << lines[0].toStdString();
    }
    app.finish();
}

// "/mobile": after "Run" the configuration form writes the mobile export
// of every device of its list.
TEST_F(AppTest, MobileWritesEachDevicesExport) {
    App app({"/offline", "/mobile"}, base_);
    app.createForms();
    for (const char* name : {"Kitchen", "Bathroom", "External"})
        EXPECT_TRUE(settle([&] { return std::filesystem::exists(base_ + "dMobile/devs/" + name + ".dev"); })) << name;
    app.finish();
}

// The bus switches the configuration form's timers: a device's restart
// notice starts the clock-setting sequence, which ends by resuming polling
// and waits while an upload runs.
TEST_F(AppTest, TheBusDrivesTheConfigurationFormsTimers) {
    App app({"/offline"}, base_);
    app.createForms();
    ASSERT_TRUE(app.zonar);
    // Offline, the first countdown tick stops every timer; the bus comes after.
    QMenu* menu = app.form1->RxTrayIcon1()->menu();
    ASSERT_TRUE(settle([menu] { return menu->isEnabled(); }));
    app.busHooks.timer(BusTimer::AfterRestart, TimerMode::Start, 200);
    EXPECT_TRUE(app.zonar->AfterRestart->isActive());
    EXPECT_TRUE(settle([&] { return !app.zonar->AfterRestart->isActive(); }));
    EXPECT_EQ(app.loop.interval(), 7600);
    // During an upload the sequence waits, ticking, and runs once it ends.
    int ticks = 0;
    QObject::connect(app.zonar->AfterRestart, &QTimer::timeout, [&ticks] { ++ticks; });
    // Offline the IR tables go nowhere: the upload runs, repeating its block.
    app.zonar->program_ir();
    ASSERT_TRUE(app.zonar->uploading());
    app.busHooks.timer(BusTimer::AfterRestart, TimerMode::Start, 20);
    EXPECT_TRUE(settle([&] { return ticks >= 6; }));
    EXPECT_TRUE(app.zonar->AfterRestart->isActive());
    EXPECT_EQ(app.loop.interval(), 30000);
    app.zonar->uploads().stop("the test ends it");
    EXPECT_TRUE(settle([&] { return !app.zonar->AfterRestart->isActive(); }));
    EXPECT_EQ(app.loop.interval(), 7600);
    // The upload's tick with no upload running stops, sends nothing and
    // leaves polling alone.
    app.busHooks.timer(BusTimer::SendCfg, TimerMode::Start, 50);
    EXPECT_TRUE(app.zonar->SendCfg->isActive());
    EXPECT_TRUE(settle([&] { return !app.zonar->SendCfg->isActive(); }));
    EXPECT_TRUE(app.loop.active()); // polling is not held off by it
    EXPECT_FALSE(app.results->lines().join(QChar(10)).contains(QStringLiteral("block programming")));
    app.hooks.stopConfigTimers();
    EXPECT_FALSE(app.zonar->disablbluetooth->isActive());
    app.finish();
}

// Maintenance requests go through the event queue as "support" files of
// the device "PC": the marker words, a listed device's "ZnSaveCfg", an
// unknown device (polling pauses, nothing else) and "ApplicationReboot".
// The heating view that cannot be written at the deferred start step (a
// folder in its place) is said, and the step goes on to the configuration
// form's part.
TEST_F(AppTest, AHeatingViewThatCannotBeWrittenIsSaidAndTheStartGoesOn) {
    namespace fs = std::filesystem;
    const fs::path base(base_);
    fs::create_directories(base / "all graphics");
    ASSERT_TRUE(common::writeLines(base / "all graphics/ogrzewanie.asc", {"KOMSTAT TEMP0"}, common::Durability::Durable));
    fs::create_directories(base / "views/ogrzewanie.asc/inside");
    App app({"/offline", "/obsolete"}, base_);
    app.createForms();
    app.form1->Button1->click(); // "Cancel" on the start panel: the step is the test's
    QMenu* menu = app.form1->RxTrayIcon1()->menu();
    ASSERT_TRUE(settle([menu] { return menu->isEnabled(); }));
    app.form1->Timer2Timer(); // the deferred start step
    EXPECT_FALSE(app.zonar->fstime) << "the form's part of the step ran";
    admem("end of the step");
    ASSERT_TRUE(settle([&] { return app.results->lines().contains(QStringLiteral("end of the step")); }));
    const QStringList lines = app.results->lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const QString& l) { return l.contains("ogrzewanie.asc"); }),
              1)
        << lines.join('\n').toStdString();
    EXPECT_TRUE(fs::is_directory(base / "views/ogrzewanie.asc/inside"));
    app.finish();
}

// A queued "Batch; <macro>" runs the macro of the Execute Event form: its
// steps are placed in the queue in the request's own step; a macro that is
// not there fails the request.
TEST_F(AppTest, BatchRequestsPlaceTheMacrosStepsInTheQueue) {
    namespace fs = std::filesystem;
    const fs::path batch = fs::path(base_) / "batch";
    fs::create_directories(batch);
    ASSERT_TRUE(common::writeLines(batch / "Night.mac", {"Kitchen; Kitchen lights off"}, common::Durability::Durable));
    ASSERT_TRUE(common::writeLines(batch / "Night.mca", {"55,3,1,1,0,0,0"}, common::Durability::Durable));
    App app({"/offline", "/tcpquery"}, base_);
    app.createForms();
    ASSERT_TRUE(app.runEV);
    QMenu* menu = app.form1->RxTrayIcon1()->menu();
    ASSERT_TRUE(settle([menu] { return menu->isEnabled(); }));
    const fs::path emails = fs::path(base_) / "emails";
    auto request = [&](const std::string& text) {
        const fs::path file = emails / "batch request.run";
        ASSERT_TRUE(common::writeLines(file, {text}, common::Durability::Snapshot));
        for (int i = 0; i < 10 && fs::exists(file); ++i) app.queue->AutoQueryTimer();
        EXPECT_FALSE(fs::exists(file)) << text;
    };
    auto steps = [&] { return support::listedTexts(emails, "Kitchen; Kitchen lights off *.run"); };

    request("Batch; Night");
    EXPECT_EQ(steps().size(), 1u);
    EXPECT_TRUE(support::listedTexts(emails / "failed").empty());
    request("Batch; Morning");
    EXPECT_EQ(steps().size(), 1u);
    EXPECT_EQ(support::listedTexts(emails / "failed").size(), 1u);
    app.finish();
}

TEST_F(AppTest, MaintenanceRequestsRunTheirCommands) {
    namespace fs = std::filesystem;
    // With /tcpquery the queue runs although no serial bus is open.
    App app({"/offline", "/tcpquery"}, base_);
    app.createForms();
    QMenu* menu = app.form1->RxTrayIcon1()->menu();
    ASSERT_TRUE(settle([menu] { return menu->isEnabled(); }));
    const fs::path emails = fs::path(base_) / "emails";
    auto request = [&](const std::string& text) {
        const fs::path file = emails / "support request.run";
        ASSERT_TRUE(common::writeLines(file, {"PC; " + text}, common::Durability::Snapshot));
        for (int i = 0; i < 10 && fs::exists(file); ++i) app.queue->AutoQueryTimer();
        EXPECT_FALSE(fs::exists(file)) << text;
    };
    auto saw = [&](const QString& line) { return settle([&] { return app.results->lines().contains(line); }); };

    request("WDTKill");
    EXPECT_EQ(support::readText(fs::path(base_) / "wdtkill.cfg"), "1\r\n");
    request("WDTUnKill");
    EXPECT_FALSE(fs::exists(fs::path(base_) / "wdtkill.cfg"));
    request("WDTDisable");
    EXPECT_TRUE(fs::exists(fs::path(base_) / "wdtdisable.cfg"));
    request("wdtenable");
    EXPECT_TRUE(fs::exists(fs::path(base_) / "wdtdisable.cfg")) << "words are case-sensitive";

    request("Garage; ZnSaveCfg");
    EXPECT_TRUE(app.zonar->isVisible());
    EXPECT_EQ(app.loop.interval(), 120000) << "polling pauses for two minutes";
    EXPECT_FALSE(app.results->lines().contains(QStringLiteral("Save configuration for device: Kitchen")));

    const fs::path dev = fs::path(base_) / "devices aliases/55-3.dev";
    fs::last_write_time(dev, fs::last_write_time(dev) - std::chrono::hours(1));
    const auto before = fs::last_write_time(dev);
    request("KITCHEN; ZnSaveCfg");
    EXPECT_TRUE(saw(QStringLiteral("Save configuration for device: Kitchen")));
    EXPECT_GT(fs::last_write_time(dev), before) << "the device's settings are written";

    // The save's upload runs on (offline its blocks go nowhere): a device
    // command meanwhile waits in the queue, said once, and runs once the
    // upload has ended.
    ASSERT_TRUE(app.zonar->uploading());
    const fs::path waiting = emails / "support waiting.run";
    ASSERT_TRUE(common::writeLines(waiting, {"PC; Kitchen; ZnUpdateIrCodes"}, common::Durability::Snapshot));
    for (int i = 0; i < 10; ++i) app.queue->AutoQueryTimer();
    EXPECT_TRUE(fs::exists(waiting));
    EXPECT_TRUE(saw(QStringLiteral("Request support waiting.run kept in the queue for a later try: \"Kitchen; "
                                   "ZnUpdateIrCodes\" waits: another upload is running")));
    EXPECT_FALSE(app.results->lines().contains(QStringLiteral("Update IR Codes for Device: Kitchen")));
    app.zonar->uploads().stop("the test ends it");
    EXPECT_TRUE(settle([&] {
        app.queue->AutoQueryTimer();
        return !fs::exists(waiting);
    }));
    EXPECT_TRUE(saw(QStringLiteral("Update IR Codes for Device: Kitchen")));
    EXPECT_FALSE(fs::exists(emails / "failed"));

    request("ApplicationReboot");
    EXPECT_TRUE(app.g.Terminat) << "the main form's Shut down ran";
    app.finish();
}

// The priming enables the supervision tick, which starts the programs of
// "exec/*.runs" (reaper in an installation) and then keeps its 10 s.
TEST_F(AppTest, ThePrimedSupervisorStartsTheProgramsOfItsDescriptors) {
    namespace fs = std::filesystem;
    fs::create_directories(base_ + "bin");
    fs::create_directories(base_ + "exec");
    fs::create_symlink(testpaths::testProgram("reaperhelper"), base_ + "bin/helper");
    const std::string record = base_ + "starts.txt";
    ASSERT_TRUE(common::writeLines(
        base_ + "exec/wdt.runs",
        {"System Monitor for Domora", "helper.exe", "normal \"System Monitor for Domora\" " + record, "200000", "40"},
        common::Durability::Snapshot));
    App app({"/offline"}, base_);
    app.createForms();
    QMenu* menu = app.form1->RxTrayIcon1()->menu();
    ASSERT_TRUE(settle([menu] { return menu->isEnabled(); }));
    EXPECT_FALSE(app.zonar->smsemailtimer->isActive()) << "offline: nothing is supervised";
    app.hooks.startSupervisor();
    ASSERT_TRUE(app.zonar->smsemailtimer->isActive());
    EXPECT_EQ(app.zonar->smsemailtimer->interval(), 20000);
    app.zonar->smsemailtimer->setInterval(10); // rather than wait for the first tick
    const bool started = settle([] { return platform::windowExists(QStringLiteral("System Monitor for Domora")); });
    std::istringstream starts(support::readText(record));
    std::string word;
    pid_t pid = 0;
    while (starts >> word >> pid) support::stop(pid, SIGKILL);
    EXPECT_TRUE(started);
    EXPECT_EQ(app.zonar->smsemailtimer->interval(), 10000);
    app.finish();
}

// The deferred start step links through the hub last, after the form's
// own part of it (here its word on an unusable oscillator frequency).
TEST_F(AppTest, TheDeferredStepConnectsThroughTheHubLast) {
    ASSERT_TRUE(common::writeLines(std::string(base_) + "fosc.cfg", {"0"}, common::Durability::Durable));
    fixture::copyKeyMaterial(base_);
    App app({"/viatcp"}, base_);
    app.createForms();
    app.form1->Button1->click(); // "Cancel" on the start panel: no update sequence
    QMenu* menu = app.form1->RxTrayIcon1()->menu();
    ASSERT_TRUE(settle([menu] { return menu->isEnabled(); }));
    app.form1->Timer2Timer();
    EXPECT_TRUE(settle([&] { return app.results->lines().contains("Connect Via Linkora"); }));
    const QStringList lines = app.results->lines();
    qsizetype fosc = -1;
    for (qsizetype i = 0; i < lines.size() && fosc < 0; ++i)
        if (lines[i].startsWith("fosc.cfg: oscillator frequency 0")) fosc = i;
    const qsizetype hub = lines.indexOf("Connect Via Linkora");
    ASSERT_GE(fosc, 0) << lines.join('\n').toStdString();
    ASSERT_GE(hub, 0) << lines.join('\n').toStdString();
    EXPECT_LT(fosc, hub);
    app.finish();
}

} // namespace
