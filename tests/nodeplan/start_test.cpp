/*
 * Runs nodeplan's App from its command line through construction, first activation and showing of
 * windows, and checks what each stage leaves in the widgets, the messages and the installation
 * folder. Constructing the App settles the options, log and device list file; activate() on the
 * form loads the template image; start() on the App shows the window of the chosen mode. The tests
 * share one fixture, whose folder keeps its files from one App to the next within a test, so
 * several tests delete files or clear the messages between runs.
 */
#include "nodeplan/app/app.h"
#include "nodeplan/app/adcpage.h"
#include "nodeplan/app/outputspage.h"
#include "nodeplan/start/startup.h"

#include "fixture.h"
#include "platform/system.h"
#include "platform/tray.h"

#include <QAction>
#include <QMenu>
#include <QTimer>

#include <QCheckBox>
#include <QGroupBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

#include <optional>
#include <sys/wait.h>
#include <unistd.h>
#include <set>
#include "support/testpaths.h"

namespace {

namespace fs = std::filesystem;
using nodeplan::DeviceKind;
using nodeplantest::readText;
using nodeplantest::writeText;

// One command line with the state expected after construction. The code is six digits, the last
// two address octets padded to three each, and also names the device's folder and its list file.
struct CommandLineCase {
    QStringList args;
    std::string code;
    // True for 000250 as well as 000254 in the table, so hub mode does not depend on the default
    // address alone.
    bool hub;
    DeviceKind kind; // the radio button checked at start
    std::string log; // the message log's file name
    QString title;
    bool mainShown;
    bool refused; // an "invalid address" message
};

// Starts Apps in the fixture's folder and collects the messages they would show to the user.
class StartTest : public nodeplantest::Installation {
protected:
    // The callback keeps a pointer to the fixture, so the App must not outlive the test. Each call
    // works on whatever earlier Apps left in base_.
    std::unique_ptr<nodeplan::App> start(const QStringList& args,
                                         nodeplan::BuildTraits build = nodeplan::BuildTraits::current()) {
        return std::make_unique<nodeplan::App>(base_, args, build, [this](const QString& m) { messages_ << m; });
    }
    // Grows across all Apps of a test; start() does not clear it, so a test that needs one App's
    // messages clears it first.
    QStringList messages_;
};

TEST_F(StartTest, CommandLinesChooseDeviceModeAndLog) {
    // Refused addresses fall back to the hub 000254 with a message: 3010 is too short, and 300010
    // has an octet of 300, above 255. The colon may be missing, as in /a000100. An upper-case /A:
    // is passed over without a message, although the word switches ignore case. The log name gains
    // p for performing and e for events only, in that order when both are given.
    const std::vector<CommandLineCase> cases = {
        {{}, "000254", true, DeviceKind::LK, "tcpevents.logs", "Linkora Configuration", true, false},
        {{"/a:003010"}, "003010", false, DeviceKind::EZN, "tcpevents.logs", "Linkora Configuration", true, false},
        {{"/a:3010"}, "000254", true, DeviceKind::LK, "tcpevents.logs", "Linkora Configuration", true, true},
        {{"/a:300010"}, "000254", true, DeviceKind::LK, "tcpevents.logs", "Linkora Configuration", true, true},
        {{"/a000100"}, "000100", false, DeviceKind::EZN, "tcpevents.logs", "Linkora Configuration", true, false},
        {{"/a:000250"}, "000250", true, DeviceKind::LK, "tcpevents.logs", "Linkora Configuration", true, false},
        {{"/A:000100"}, "000254", true, DeviceKind::LK, "tcpevents.logs", "Linkora Configuration", true, false},
        {{"/EventsOnly"}, "000254", true, DeviceKind::LK, "tcpeventse.logs", "TCP Events Only", false, false},
        {{"/performevents"}, "000254", true, DeviceKind::LK, "tcpeventsp.logs", "TCP Events Perform", false, false},
        {{"/EventsOnly", "/PerformEvents", "/a:000100"},
         "000100",
         false,
         DeviceKind::EZN,
         "tcpeventspe.logs",
         "TCP Events Perform Only and Perform",
         false,
         false},
        {{"/SetTime", "/a:000100", "/mobile", "/AutoShutdown"},
         "000100",
         false,
         DeviceKind::EZN,
         "tcpevents.logs",
         "Linkora Configuration",
         true,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        messages_.clear();
        auto app = start(c.args);
        const auto& o = app->state().options;
        EXPECT_EQ(o.code, c.code);
        EXPECT_EQ(o.isHub(), c.hub);
        EXPECT_EQ(app->form().checkedKind(), c.kind);
        EXPECT_EQ(app->log().path().filename().string(), c.log);
        EXPECT_EQ(o.applicationTitle(), c.title);
        EXPECT_EQ(o.showMainWindow(), c.mainShown);
        EXPECT_EQ(messages_.join('\n').contains("invalid address"), c.refused) << messages_.join('\n').toStdString();
        // The hub shows its bus device count; a controller shows "Programs".
        EXPECT_EQ(!app->form().Domora1DevsCount->isHidden(), c.hub);
        // The tab is looked up by its page, so the check does not depend on the tab order.
        const int rollers = app->form().PageControl1->indexOf(app->form().RollersPage);
        EXPECT_EQ(app->form().PageControl1->tabText(rollers), c.hub ? "Rollers / Gates / Gateways Drives  and Programs" : "Programs");
        EXPECT_TRUE(fs::is_directory(base_ / c.code / "macros"));
        // With no list file present, start-up writes one that uses the code as the name and EZN as
        // the type, even for the hub.
        EXPECT_EQ(readText(base_ / "devs" / (c.code + ".cfg")), c.code + "\r\n" + c.code + "\r\nEZN\r\n");
        // The name defaults to the code, so the title starts with it. The octets keep their
        // leading zeros: 003010 gives 192.168.003.010.
        EXPECT_TRUE(app->form().windowTitle().startsWith(QString::fromStdString(c.code) + " (192.168." +
                                                         QString::fromStdString(c.code.substr(0, 3)) + "." +
                                                         QString::fromStdString(c.code.substr(3)) + ")     "));
        EXPECT_TRUE(app->form().windowTitle().endsWith("\"General\" tab"));
        // Several cases share a code, and an existing list file would be read instead of written,
        // so the folder goes before the next case.
        fs::remove_all(base_ / "devs");
    }
}

TEST_F(StartTest, UsageAndSwitchesIgnoringCase) {
    auto o = nodeplan::parseCommandLine({"/?", "/debug", "/SETTIME"});
    EXPECT_TRUE(o.showUsage);
    EXPECT_TRUE(o.debug);
    EXPECT_TRUE(o.setTime);
    const QStringList lines = nodeplan::usageText().split("\r\n");
    // Six parts mean that the text does not end in a line break, which would add an empty seventh.
    ASSERT_EQ(lines.size(), 6);
    EXPECT_EQ(lines[0], "Usage:");
    EXPECT_EQ(lines[5], "/a:xxxyyy - set prefered tcp ip device address expample /a:000254 for LK");
    auto app = start({"/?"});
    ASSERT_FALSE(messages_.isEmpty());
    // Only the first message is compared, since others may follow it.
    EXPECT_EQ(messages_.front(), nodeplan::usageText());
}

TEST_F(StartTest, DeviceListFileIsReadBackAndFollowsTheName) {
    writeText(base_ / "devs/000100.cfg", "000100\r\nKitchen\r\nESQ\r\n");
    auto app = start({"/a:000100"});
    auto& f = app->form();
    EXPECT_EQ(f.devName->text(), "Kitchen");
    EXPECT_EQ(f.DevAddres->text(), "000100");
    // Start-up reads the file without writing it.
    EXPECT_EQ(readText(base_ / "devs/000100.cfg"), "000100\r\nKitchen\r\nESQ\r\n");
    // The type line of the file must still read ESQ after the name change below has rewritten it.
    f.RadioButton2->setChecked(true);
    // Setting the text is enough to rewrite the file; no save is called. The letter d is written
    // as \x64 because a plain d would be taken as another digit of the hex escape before it.
    f.devName->setText(QString::fromUtf8("Kuchnia \xc5\x81\xc3\xb3\x64\xc5\xba"));
    // Code page 1250: Ł 0xA3, ó 0xF3, ź 0x9F.
    EXPECT_EQ(readText(base_ / "devs/000100.cfg"), "000100\r\nKuchnia \xA3\xF3\x64\x9F\r\nESQ\r\n");
}

// The demo's Ethernet controller starts without a message, under the name
// of its device list file, with the sensor types its files give.
TEST_F(StartTest, DemoControllerStartsQuietlyWithItsNameAndTypes) {
    const fs::path source = fs::path(testpaths::sourceDir());
    // The demo is laid over the prepared folder. Without overwrite_existing, the first file found
    // in both would make the copy throw.
    fs::copy(source / "demo", base_, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    for (const char* f : {"comp_ethernet.bin", "Linkora.bin", "comp_eth.cfg"})
        fs::copy_file(source / "data" / f, base_ / f, fs::copy_options::overwrite_existing);
    // This App is built directly, not through start(), so it reports to a list of its own.
    QStringList messages;
    nodeplan::App app(base_, {"/a:000010"}, nodeplan::BuildTraits::current(),
                      [&messages](const QString& m) { messages << m; });
    app.form().activate();
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
    EXPECT_EQ(app.form().devName->text(), "Garden Node");
    EXPECT_TRUE(app.form().windowTitle().startsWith("Garden Node (192.168.000.010)"))
        << app.form().windowTitle().toStdString();
    EXPECT_EQ(app.form().adc->ADC[1]->title(), "Garden Temperature");
    EXPECT_EQ(app.form().adc->ADCO[1]->currentText(), "LM335");
    // Item 0 of the level list stands for a raw reading of 0. An LM335 gives 10 mV per kelvin, so
    // zero volts is absolute zero, about -273.2C.
    EXPECT_EQ(app.form().adc->AdcL[1]->itemText(0), "-273.2C");
    // Runs the show handler directly, which fills the device list without opening the window.
    app.eventCreator().FormShow();
    EXPECT_EQ(app.eventCreator().DeviceName->currentText(), "Garden Node");
}

TEST_F(StartTest, HubAddressCodeComesFromLinkoraCfg) {
    EXPECT_EQ(nodeplan::hubCodeOf("192.168.0.254"), "000254");
    // Only the last two octets count, each padded to three digits: 3 and 10 give 003 and 010.
    EXPECT_EQ(nodeplan::hubCodeOf("127.168.3.10"), "000310");
    // The file must be there before the App is constructed, because the hub's address is read at
    // start-up.
    writeText(base_ / "Linkora.cfg", "127.168.12.250\r\n");
    auto app = start({});
    EXPECT_EQ(app->state().hub.address, "127.168.12.250");
    EXPECT_EQ(app->state().hub.code, "012250");
}

// One App is switched through all kinds, so each case also checks that nothing remains from the
// case before it.
TEST_F(StartTest, DeviceKindShowsThePagesOfTheKind) {
    struct KindCase {
        DeviceKind kind;
        bool advanced;
        bool sms, email, zones, additional;
    };
    // EZN and LK appear both with and without modification enabled: that switch alone adds the
    // zones page for EZN and the SMS page for LK. The e-mail page stays hidden throughout.
    const std::vector<KindCase> cases = {
        {DeviceKind::EZN, false, false, false, false, false}, {DeviceKind::EZN, true, false, false, true, false},
        {DeviceKind::ESQ, true, false, false, false, true},   {DeviceKind::ETQ, false, false, false, false, false},
        {DeviceKind::EHL, false, false, false, false, false}, {DeviceKind::LK, false, false, false, true, true},
        {DeviceKind::LK, true, true, false, true, true},
    };
    auto app = start({"/a:000100"});
    auto& f = app->form();
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind) * 10 + c.advanced);
        // Cleared first, so that finding it checked afterwards proves that devicekind() set it.
        f.DisableGSM->setChecked(false);
        f.checkKind(c.kind);
        f.ModificationEnabled->setChecked(c.advanced);
        // Called explicitly because a button that already has the wanted state sends no signal,
        // and the pages would then not be worked out again.
        f.devicekind();
        EXPECT_EQ(f.pageShown(f.SmsGsm), c.sms);
        EXPECT_EQ(f.pageShown(f.EmailGprs), c.email);
        EXPECT_EQ(f.pageShown(f.SecurityZones), c.zones);
        EXPECT_EQ(f.pageShown(f.AdditionalOutputs), c.additional);
        // Every kind but the hub is put into the GSM-off state.
        if (c.kind != DeviceKind::LK) {
            EXPECT_TRUE(f.DisableGSM->isChecked() && f.NormalOuts->isChecked());
        }
        EXPECT_EQ(f.hubKind, c.kind == DeviceKind::LK);
        EXPECT_EQ(f.roomController, c.kind == DeviceKind::EZN);
        EXPECT_EQ(f.UseAdcControl->isHidden(), c.kind != DeviceKind::LK);
    }
}

// The General page's "Event Creator" shows it; a controller names its
// outputs where the hub names rollers.
TEST_F(StartTest, EventCreatorButtonAndTheControllersRenameCaption) {
    auto controller = start({"/a:000100"});
    EXPECT_EQ(controller->form().outputs->RollerNameLabel->text(), "Change Output Name");
    EXPECT_FALSE(controller->eventCreator().isVisible());
    controller->form().Button4->click();
    EXPECT_TRUE(controller->eventCreator().isVisible());
    // The first App is ended before the hub starts, so only one works in the folder at a time.
    controller.reset();
    auto hub = start({"/a:000254"});
    EXPECT_EQ(hub->form().outputs->RollerNameLabel->text(), "Change Roller, Awnings, Gate Name");
}

TEST_F(StartTest, MessageLogLinesAndRotation) {
    auto app = start({"/a:000100", "/Debug"});
    // The flag decides whether a line reaches the file. With false it stays out, even though the
    // App runs with /Debug.
    app->log().logtcpevent("quiet", false);
    app->log().logtcpevent("Events Confirmed", true);
    const std::string log = readText(base_ / "logs/tcpevents.logs");
    EXPECT_EQ(log.find("quiet"), std::string::npos);
    // Comparing the whole length shows that the file holds exactly one line. Its timestamp takes
    // the first 19 characters, which substr(19) skips because they change with every run.
    ASSERT_EQ(log.size(), std::string("2026-12-14 16:00:00 :    Events Confirmed\r\n").size());
    EXPECT_EQ(log.substr(19), " :    Events Confirmed\r\n");
    EXPECT_TRUE(app->form().Memo1->toPlainText().contains("Events Confirmed"));

    // Exactly 10000 bytes stay; 10001 bytes are moved to backup-logs.
    const fs::path path = app->log().path();
    // Replaces the log with a file of exactly the limit; one more byte below is what triggers the
    // move.
    writeText(path, std::string(10000, 'x'));
    EXPECT_EQ(app->log().rotate(), "");
    EXPECT_TRUE(fs::exists(path));
    writeText(path, std::string(10001, 'x'));
    EXPECT_EQ(app->log().rotate(), "");
    EXPECT_FALSE(fs::exists(path));
    ASSERT_TRUE(fs::is_directory(base_ / "backup-logs"));
    // The second rotate() makes the only backup; the call at the limit must not have added one.
    EXPECT_EQ(std::distance(fs::directory_iterator(base_ / "backup-logs"), fs::directory_iterator()), 1);
}

// Runs the same start with both sets of build traits. The last three checks in the loop read the
// traits themselves, the others look at what the App made of them.
TEST_F(StartTest, OlderBuildDiffersInItsListedPoints) {
    struct BuildCase {
        nodeplan::BuildTraits build;
        bool zonedeckButton, disableSntp, languageFile, udp;
        int testEventCommand;
        std::string temperature, light;
    };
    const std::vector<BuildCase> cases = {
        {nodeplan::BuildTraits::current(), true, false, true, false, 33, "Temperature", "Light"},
        {nodeplan::BuildTraits::olderBuild(), false, true, false, true, 1, "Temperature Front Panel",
         "Light Level Front Panel"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.build.older);
        // Without this, a language file written by the first build would still be found when the
        // second is checked.
        fs::remove_all(base_ / "Lang");
        auto app = start({"/a:000100"}, c.build);
        auto& f = app->form();
        // The button is null in the older build, so code that uses it has to test the pointer
        // first.
        EXPECT_EQ(f.Button8 != nullptr, c.zonedeckButton);
        EXPECT_EQ(f.DisableSNTP->isChecked(), c.disableSntp);
        bool lkc = false;
        if (fs::is_directory(base_ / "Lang"))
            for (const auto& e : fs::directory_iterator(base_ / "Lang")) lkc = lkc || e.path().extension() == ".lkc";
        EXPECT_EQ(lkc, c.languageFile);
        // The object is found by its Qt object name, so renaming it would make this check fail for
        // the older build.
        EXPECT_EQ(app->findChild<QObject*>("NMUDP1") != nullptr, c.udp);
        EXPECT_EQ(c.build.emptyTestEventCommand, c.testEventCommand);
        EXPECT_EQ(c.build.adcTemperatureName, c.temperature);
        EXPECT_EQ(c.build.adcLightName, c.light);
    }
}

} // namespace

namespace {

// Goes through three states of the folder: no template at all, a controller with an image under
// its own code, and that image removed again.
TEST_F(StartTest, ActivationLoadsTheTemplateOfTheDeviceKind) {
    const fs::path data = fs::path(testpaths::sourceDir()) / "data";
    auto hub = start({});
    hub->form().activate();
    ASSERT_FALSE(messages_.isEmpty());
    EXPECT_EQ(messages_.back(), "File not found:   " + QString::fromStdString((base_ / "Linkora.bin").string()));
    // Labels are numbered from 1, so 0 means not found; with no template loaded, no label can be
    // found.
    EXPECT_EQ(hub->form().deviceImage.findconfigparam("DeVcOnFiG"), 0);

    // Linkora.bin is not installed under its own name; it serves below as the controller's own
    // image.
    for (const char* f : {"comp_ethernet.bin", "comp_eth.cfg"}) fs::copy_file(data / f, base_ / f);
    // A controller with an image of its own uses it; the layout is the default one.
    fs::copy_file(data / "Linkora.bin", base_ / "000100.bin");
    // Drops the hub's missing-file message, so that an empty list afterwards speaks for the
    // controller alone.
    messages_.clear();
    auto controller = start({"/a:000100"});
    EXPECT_EQ(controller->form().templateImagePath(), base_ / "000100.bin");
    controller->form().activate();
    EXPECT_TRUE(messages_.isEmpty()) << messages_.join('\n').toStdString();
    const auto& img = controller->form().deviceImage;
    EXPECT_EQ(img.ImageLength, 45007u);
    EXPECT_EQ(img.findconfigparam("DeVcOnFiG"), 1);
    EXPECT_GE(img.ConfigParams[1].Addr, 0);
    fs::remove(base_ / "000100.bin");
    // The path is worked out at each call, so deleting the device's image brings back the default
    // template without a restart.
    EXPECT_EQ(controller->form().templateImagePath(), base_ / "comp_ethernet.bin");
}

} // namespace

namespace {

TEST_F(StartTest, TrayMenuAndModeWindows) {
    struct Case {
        QStringList args;
        bool configurationItem;
    };
    for (const Case& c : {Case{{}, true}, Case{{"/EventsOnly"}, false}}) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        auto app = start(c.args);
        QStringList items;
        // The Configuration entry may be in the menu but hidden, so only visible actions are
        // collected.
        for (QAction* a : app->tray().menu()->actions())
            if (a->isVisible()) items << a->text();
        EXPECT_EQ(items, c.configurationItem ? QStringList({"Configuration", "Run Events", "About", "Exit"})
                                             : QStringList({"Run Events", "About", "Exit"}));
        // The windows are shown here and not by the constructor: the main form in normal mode, the
        // event creator in events-only mode.
        app->start();
        EXPECT_EQ(app->form().isVisible(), c.configurationItem);
        EXPECT_EQ(app->eventCreator().isVisible(), !c.configurationItem);
        app->form().hide();
        app->eventCreator().hide();
    }
}

// The switch acts at the first activation, not at construction, and only once.
TEST_F(StartTest, SetTimeSwitchPressesSetTimeAtTheFirstActivation) {
    support::EnvGuard loopback("DOMORA_LOOPBACK_DEVICES", "1");
    fs::copy_file(fs::path(testpaths::sourceDir()) / "data/comp_ethernet.bin", base_ / "comp_ethernet.bin");
    fs::copy_file(fs::path(testpaths::sourceDir()) / "data/comp_eth.cfg", base_ / "comp_eth.cfg");
    auto app = start({"/SetTime", "/a:000100"});
    EXPECT_FALSE(app->settimer().isActive());
    app->form().activate();
    EXPECT_TRUE(app->settimer().isActive());
    EXPECT_EQ(app->settimer().interval(), 5000);
    EXPECT_EQ(app->link().mode(), nodeplan::link::SendTime);
    EXPECT_EQ(app->link().targetHost(), "127.168.0.100");
    // Ends the transfer and the timer the first activation started; otherwise the timer would
    // still be active below, whatever the second activation did.
    app->link().killsocket();
    app->settimer().stop();
    // Later activations press nothing.
    app->form().activate();
    EXPECT_FALSE(app->settimer().isActive());
}

TEST_F(StartTest, ZonePanelButtonStartsZonedeckForTheDevice) {
    // A stand-in zonedeck that records its arguments.
    const fs::path zonedeck = base_ / "bin/zonedeck";
    writeText(zonedeck, "#!/bin/sh\necho \"$@\" > \"" + (base_ / "zonedeck.args").string() + "\"\n");
    // The script has to be executable, or the button could not start it.
    fs::permissions(zonedeck, fs::perms::owner_all);
    auto app = start({"/a:003010"});
    ASSERT_NE(app->form().Button8, nullptr);
    app->form().Button8->click();
    ASSERT_TRUE(nodeplantest::waitUntil([&] { return fs::exists(base_ / "zonedeck.args"); }, 30000));
    // The shell creates the file before echo writes to it, so the file can exist while still
    // empty. Waiting for content as well avoids reading too early.
    ASSERT_TRUE(nodeplantest::waitUntil([&] { return !readText(base_ / "zonedeck.args").empty(); }, 30000));
    // The code is passed on with a hyphen between its halves, 003010 as 003-010.
    EXPECT_EQ(readText(base_ / "zonedeck.args"), "/a:003-010\n");
}

// nodeplan's form texts and its scheduler's grid captions lie in the one
// "Lang" folder the other programs use, not in a second folder whose name
// differs only in case.
TEST_F(StartTest, LanguageFilesGoToTheOneLanguageFolder) {
    // Both spellings are removed first, so any folder found later was made by this run.
    for (const char* f : {"lang", "Lang"}) fs::remove_all(base_ / f);
    {
        auto app = start({"/a:000100"});
        // Form texts and grid captions may be written at different stages, so the App is both
        // started and activated before the folder is examined.
        app->start();
        app->form().activate();
    }
    // Names are compared in lower case but collected as spelled, so a second folder such as lang
    // would show up as an extra entry.
    std::set<std::string> folders;
    for (const auto& e : fs::directory_iterator(base_))
        if (e.is_directory() && QString::fromStdString(e.path().filename().string()).toLower() == "lang")
            folders.insert(e.path().filename().string());
    EXPECT_EQ(folders, std::set<std::string>{"Lang"});
    // The caption file is named after the Windows locale number, for example 1033 for US English.
    EXPECT_TRUE(fs::exists(base_ / "Lang" / (std::to_string(platform::windowsLocaleId()) + ".evg")));
    bool lkc = false;
    for (const auto& e : fs::directory_iterator(base_ / "Lang")) lkc = lkc || e.path().extension() == ".lkc";
    EXPECT_TRUE(lkc);
}

// Working files that a nodeplan killed while saving left behind can never be
// finished: the next start removes them; a running process's stay.
TEST_F(StartTest, AKilledSavesWorkingFilesGoAtTheNextStart) {
    // A child that exits at once supplies a process number that was real and is now dead. waitpid
    // is needed because an exited child that nobody has waited for still counts as an existing
    // process.
    const pid_t dead = ::fork();
    if (dead == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
    const std::string d = std::to_string(dead);
    // A working file is named after its target, followed by .~, the writer's process number, a
    // hyphen and a counter. The three lie at different depths, so the clean-up has to search
    // subfolders as well as the root.
    const std::vector<fs::path> left{base_ / ("000010/Programs/x.cfg.~" + d + "-3"), base_ / ("devs/y.dev.~" + d + "-0"),
                                     base_ / ("z.cfg.~" + d + "-1")};
    // Carries this test's own process number, which is certainly running, so the file must survive
    // the clean-up.
    const fs::path live = base_ / ("000010/w.cfg.~" + std::to_string(::getpid()) + "-0");
    for (const auto& p : left) writeText(p, "half");
    writeText(live, "being written");
    auto app = start({"/a:000010"});
    for (const auto& p : left) EXPECT_FALSE(fs::exists(p)) << p;
    EXPECT_TRUE(fs::exists(live));
}

} // namespace
