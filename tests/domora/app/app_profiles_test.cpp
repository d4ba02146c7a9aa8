// The profile read-back of the wired application against the bus simulator
// on a pty: "Download Profiles" reads the five EEPROM banks the simulated
// Kitchen holds, each twice, between the polls of the running loop.
#include "domora/app/app.h"

#include "domora/config/profiles.h"
#include "domora/config/zonar_form.h"
#include "domora/forms/main_form.h"
#include "domora/forms/results_form.h"
#include "fixtures/app.h"
#include "platform/tray.h"
#include "sim.h"
#include "support/pty.h"

#include <gtest/gtest.h>

#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <fstream>

namespace fs = std::filesystem;
using namespace domora;

namespace {

class AppProfilesTest : public fixture::AppInstallation {
protected:
    AppProfilesTest() : AppInstallation("domora-app") {}
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(AppInstallation::SetUp());
        fixture::copyKeyMaterial(base_);
        ASSERT_EQ(pty_.open(), 0);
        fixture::writeComCfg(base_, pty_.name());
    }
    void TearDown() override {
        if (sim_) sim_->stop();
        pty_.close();
        AppInstallation::TearDown();
    }
    void startSim(const EepromImage& kitchen) {
        bussim::Config cfg;
        // A loaded machine can keep the PC's "OK" past a real device's patience;
        // the read-back's own guard is what these tests are about.
        cfg.okTimeoutMs = 3000;
        for (auto [h, l] : {std::pair{55, 3}, {55, 4}, {55, 5}, {55, 7}}) {
            bussim::Device d;
            d.h = static_cast<std::uint8_t>(h);
            d.l = static_cast<std::uint8_t>(l);
            if (h == 55 && l == 3) d.eeprom.assign(kitchen.begin(), kitchen.end());
            cfg.devices.push_back(d);
        }
        sim_ = std::make_unique<bussim::Simulator>(cfg);
        sim_->start(pty_.master());
    }
    // "Cancel" on the start panel, before its countdown presses "Run": polling
    // starts within seconds, without the update sequence these tests do not need.
    static void skipUpdateSequence(App& app) { app.form1->Button1->click(); }
    static bool settle(const std::function<bool()>& done, int rounds = 2000) {
        return AppInstallation::settle(done, rounds);
    }

    support::Pty pty_;
    std::unique_ptr<bussim::Simulator> sim_;
};

TEST_F(AppProfilesTest, DownloadProfilesReadsTheDevicesBanksTwiceOverThePty) {
    Profiles held = ReadProfiles({});
    for (int p = 0; p < PROFILES_USED; ++p) {
        auto& pr = held[static_cast<std::size_t>(p)];
        pr.profileno = p;
        pr.o[static_cast<std::size_t>(p % 24 + 1)] = true;
        pr.adcmin[static_cast<std::size_t>(p % 8 + 1)] = 10 * p;
        pr.adcmax[static_cast<std::size_t>(p % 8 + 1)] = 1000 - p;
    }
    startSim(roomImage(held));
    App app({}, base_);
    app.createForms();
    skipUpdateSequence(app);
    ASSERT_TRUE(app.zonar);
    QMenu* menu = app.form1->RxTrayIcon1()->menu();
    ASSERT_TRUE(settle([menu] { return menu->isEnabled(); }));
    // The loop polls the devices over the pty.
    ASSERT_TRUE(settle([&] { return sim_->waitForLine("status 55,3", std::chrono::milliseconds(0)); }, 3000));

    TZonar& z = *app.zonar;
    z.model.box("DName").select("Kitchen");
    z.showModel();
    z.DNameChange();
    ASSERT_EQ(z.model.wasadrl, 3);
    const QString done = QStringLiteral("Read EEPROM Successfully");
    z.Button25Click();
    ASSERT_TRUE(settle([&] { return app.results->lines().contains(done); }))
        << app.results->lines().join('\n').toStdString();
    for (int bank = 1; bank <= 5; ++bank)
        EXPECT_TRUE(sim_->waitForLine("eeprom bank " + std::to_string(bank) + " 55,3", std::chrono::milliseconds(1)));
    EXPECT_EQ(profileLines(z.profiles), profileLines(held));
    EXPECT_FALSE(z.disablekeeloqdet);
    EXPECT_FALSE(z.EepromRead->isActive());
    // Every bank was asked for at least twice; the answers of a bank agreed.
    int requests[6] = {};
    for (const auto& f : sim_->framesFromPc())
        if (f.size() == 7 && f[1] == 55 && f[2] == 3 && f[3] == 5 && f[4] == 10 && f[5] == 15 && f[6] >= 1 && f[6] <= 5)
            ++requests[f[6]];
    for (int bank = 1; bank <= 5; ++bank) EXPECT_GE(requests[bank], 2) << bank;
    app.finish();
}

// Answers lost while "Download Profiles" reads: the read timer ends the
// read-back (no "not available" in its place), polling runs again, and a
// later read-back of the same run completes.
TEST_F(AppProfilesTest, ALostAnswerEndsTheReadBackByItsGuard) {
    Profiles held = ReadProfiles({});
    held[2].o[3] = true;
    startSim(roomImage(held));
    App app({}, base_);
    app.createForms();
    skipUpdateSequence(app);
    QMenu* menu = app.form1->RxTrayIcon1()->menu();
    ASSERT_TRUE(settle([menu] { return menu->isEnabled(); }));
    ASSERT_TRUE(settle([&] { return sim_->waitForLine("status 55,3", std::chrono::milliseconds(0)); }, 3000));
    TZonar& z = *app.zonar;
    ASSERT_TRUE(z.selectDevice("Kitchen"));
    bussim::Faults lost;
    lost.silence = true;
    sim_->setFaults(lost);
    z.Button25Click();
    ASSERT_TRUE(z.disablekeeloqdet);
    ASSERT_TRUE(settle([&] { return !z.disablekeeloqdet; }, 3000)) << app.results->lines().join('\n').toStdString();
    EXPECT_FALSE(app.results->lines().join('\n').contains(QStringLiteral("not available in this build")));
    sim_->setFaults({});
    const std::size_t from = sim_->lines().size();
    EXPECT_TRUE(settle([&] { return sim_->waitForLine("status 55,3", std::chrono::milliseconds(0), from); }, 3000));

    // Five banks read over the bus after a lost read: slow under the sanitizers.
    // A first answer later than the guard's 2 s ends a read-back without a word,
    // as it should, so a user on a busy machine presses again.
    const QString done = QStringLiteral("Read EEPROM Successfully");
    for (int press = 0; press < 3 && !app.results->lines().contains(done); ++press) {
        z.Button25Click();
        settle([&] { return !z.disablekeeloqdet; }, 6000);
    }
    ASSERT_TRUE(app.results->lines().contains(done)) << app.results->lines().join('\n').toStdString();
    EXPECT_TRUE(z.profiles[2].o[3]);
    EXPECT_FALSE(z.profiles[2].o[4]);
    app.finish();
}

} // namespace
