// The profile read-back of the wired application against the bus simulator
// on a pty: "Download Profiles" reads the five EEPROM banks the simulated
// Kitchen holds, each twice, between the polls of the running loop.
#include "domora/app/app.h"

#include "domora/config/profiles.h"
#include "domora/config/zonar_form.h"
#include "domora/forms/main_form.h"
#include "domora/forms/results_form.h"
#include "fixtures/installation.h"
#include "platform/tray.h"
#include "sim.h"
#include "support/qt_app.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <QMenu>
#include <QTest>
#include <QTimer>

#include <fstream>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace domora;

namespace {

class AppProfilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        support::qtApp();
        ASSERT_TRUE(dir_.valid());
        base_ = fixture::copyInstallation(dir_.path() / "base");
        fs::copy_file(fs::path(DOMORA_BUILD_BIN) / "keymaterial.cfg", fs::path(base_) / "keymaterial.cfg");
        setenv("DOMORA_RUNTIME_DIR", (dir_.path() / "runtime").c_str(), 1);
        char name[256] = {};
        ASSERT_EQ(::openpty(&master_, &slave_, name, nullptr, nullptr), 0);
        termios t{};
        ::tcgetattr(slave_, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(slave_, TCSANOW, &t);
        std::ofstream(fs::path(base_) / "com.cfg") << name << "\r\n115200\r\n";
    }
    void TearDown() override {
        if (sim_) sim_->stop();
        ::close(master_);
        ::close(slave_);
        unsetenv("DOMORA_RUNTIME_DIR");
    }
    void startSim(const EepromImage& kitchen) {
        bussim::Config cfg;
        for (auto [h, l] : {std::pair{55, 3}, {55, 4}, {55, 5}, {55, 7}}) {
            bussim::Device d;
            d.h = static_cast<std::uint8_t>(h);
            d.l = static_cast<std::uint8_t>(l);
            if (h == 55 && l == 3) d.eeprom.assign(kitchen.begin(), kitchen.end());
            cfg.devices.push_back(d);
        }
        sim_ = std::make_unique<bussim::Simulator>(cfg);
        sim_->start(master_);
    }
    static bool settle(const std::function<bool()>& done, int rounds = 2000) {
        for (int i = 0; i < rounds && !done(); ++i) QTest::qWait(10);
        return done();
    }

    support::TempDir dir_{"domora-app"};
    std::string base_;
    int master_ = -1, slave_ = -1;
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

} // namespace
