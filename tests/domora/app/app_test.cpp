// The wired application object offscreen: the hooks this build leaves
// unset, and a menu entry whose form is missing saying so.
#include "domora/app/app.h"

#include "domora/forms/main_form.h"
#include "domora/forms/results_form.h"
#include "fixtures/installation.h"
#include "platform/tray.h"
#include "support/qt_app.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QTest>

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
    // What the configuration form, the heating form, the administration
    // forms and the supervisor still have to fill.
    EXPECT_EQ(unset, (std::vector<std::string>{
                         "Hooks.init_winamp (media player keys)",
                         "Hooks.TimertcpTimer (hub link tick)",
                         "Hooks.startSupervisor (supervisor)",
                         "Hooks.stopConfigTimers (configuration form timers)",
                         "Hooks.showZonar (Zonar Configuration)",
                         "Hooks.showHeater (Heating)",
                         "Hooks.showAdmin (Administration)",
                         "Hooks.showAdmin2 (Administration CD)",
                         "Hooks.generateLayers (Generate layers)",
                         "BusHooks.irCapture (infrared capture)",
                         "BusHooks.radioCode (radio code learning)",
                         "BusHooks.eepromBank (EEPROM reading)",
                         "BusHooks.runWinamp (media player control)",
                     }));
    app.finish();
}

TEST_F(AppTest, ZonarConfigurationEntrySaysItIsNotAvailable) {
    App app({"/offline"}, base_);
    app.createForms();
    QMenu* menu = app.form1->RxTrayIcon1()->menu();
    // The tray menu answers once the start panel has pressed "Run" (offline:
    // at the countdown's first tick).
    ASSERT_TRUE(settle([menu] { return menu->isEnabled(); }));
    const QString line = QStringLiteral("not available in this build: Zonar Configuration");
    EXPECT_FALSE(app.results->lines().contains(line));
    menu->popup(QPoint(0, 0));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(app.form1->ZonarConfiguration1).center());
    EXPECT_TRUE(settle([&] { return app.results->lines().contains(line); }))
        << app.results->lines().join('\n').toStdString();
    app.finish();
}

} // namespace
