// The wired application object offscreen: the hooks this build leaves
// unset, and a menu entry whose form is missing saying so.
#include "domora/app/app.h"

#include "common/textfile.h"
#include "domora/config/zonar_form.h"
#include "domora/forms/main_form.h"
#include "domora/forms/results_form.h"
#include "fixtures/installation.h"
#include "platform/system.h"
#include "platform/tray.h"
#include "support/qt_app.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

using namespace domora;

namespace {

class AppTest : public ::testing::Test {
protected:
    void SetUp() override {
        support::qtApp();
        ASSERT_TRUE(dir_.valid());
        base_ = fixture::copyInstallation(dir_.path() / "base");
        setenv("DOMORA_RUNTIME_DIR", (dir_.path() / "runtime").c_str(), 1);
    }
    void TearDown() override { unsetenv("DOMORA_RUNTIME_DIR"); }

    // Lets the event loop run until `done` (bounded).
    static bool settle(const std::function<bool()>& done) {
        for (int i = 0; i < 1000 && !done(); ++i) QTest::qWait(10);
        return done();
    }

    support::TempDir dir_{"domora-app"};
    std::string base_;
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
    // What the heating form, the administration forms, the supervisor and
    // the configuration form's later tabs still have to fill.
    EXPECT_EQ(unset, (std::vector<std::string>{
                         "Hooks.init_winamp (media player keys)",
                         "Hooks.TimertcpTimer (hub link tick)",
                         "Hooks.startSupervisor (supervisor)",
                         "Hooks.showHeater (Heating)",
                         "Hooks.showAdmin (Administration)",
                         "Hooks.showAdmin2 (Administration CD)",
                         "BusHooks.irCapture (infrared capture)",
                         "BusHooks.radioCode (radio code learning)",
                         "BusHooks.runWinamp (media player control)",
                     }));
    app.finish();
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
    const QString line = QStringLiteral("not available in this build: Heating");
    EXPECT_FALSE(app.results->lines().contains(line));
    click(app.form1->Heating1);
    EXPECT_TRUE(settle([&] { return app.results->lines().contains(line); }))
        << app.results->lines().join('\n').toStdString();
    app.finish();
}

// The program itself loads what the configuration form's creation reads:
// the outside temperature source of "temperatures.cfg" and the heating texts.
TEST_F(AppTest, TheFormsCreationLoadsTemperatureSourcesAndHeatingTexts) {
    const std::string lcid = std::to_string(platform::windowsLocaleId());
    std::filesystem::create_directories(base_ + "lang");
    common::writeLines(base_ + "lang/" + lcid + ".het", {"Poziom:"}, common::Durability::Snapshot);
    App app({"/offline"}, base_);
    EXPECT_EQ(app.decoder->TEMP[1][1], 200);
    app.createForms();
    EXPECT_EQ((std::array{app.decoder->TEMP[1][1], app.decoder->TEMP[2][1], app.decoder->TEMP[3][1]}),
              (std::array{55, 3, 1}));
    EXPECT_EQ(app.decoder->heati[1], "Poziom:");
    EXPECT_TRUE(std::filesystem::exists(base_ + "lang/heat-adc." + lcid));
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
// notice starts the clock-setting sequence, which ends by resuming polling;
// a timer whose work belongs to a later form says so when it fires.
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
    app.busHooks.timer(BusTimer::SendCfg, TimerMode::Start, 50);
    EXPECT_TRUE(app.zonar->SendCfg->isActive());
    EXPECT_TRUE(settle([&] {
        return app.results->lines().contains(QStringLiteral("not available in this build: configuration upload"));
    }));
    EXPECT_FALSE(app.zonar->SendCfg->isActive());
    app.hooks.stopConfigTimers();
    EXPECT_FALSE(app.zonar->disablbluetooth->isActive());
    app.finish();
}

} // namespace
