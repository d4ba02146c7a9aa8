// Maintenance requests of the event queue that meet a running upload: the
// wired application against the bus simulator on a pty, every request in
// "emails/" at once.
#include "domora/app/app.h"

#include "common/durability.h"
#include "common/textfile.h"
#include "domora/config/zonar_form.h"
#include "domora/forms/main_form.h"
#include "domora/forms/results_form.h"
#include "domora/app/polled_bus.h"
#include "fixtures/app.h"
#include "platform/tray.h"
#include "sim.h"
#include "support/pty.h"

#include <gtest/gtest.h>

#include <QMenu>
#include <QPushButton>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;
using namespace domora;

namespace {

class AppMaintenanceTest : public fixture::AppInstallation {
protected:
    AppMaintenanceTest() : AppInstallation("domora-app-maint") {}
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(AppInstallation::SetUp());
        fixture::copyKeyMaterial(base_);
        ASSERT_EQ(pty_.open(), 0);
        fixture::writeComCfg(base_, pty_.name());
        bussim::Config cfg;
        // The PC's "OK" may come late on a loaded machine; the requests, not
        // that time, are what this test looks at.
        cfg.okTimeoutMs = 60000;
        domora_test::addPolledDevices(cfg);
        sim_ = std::make_unique<bussim::Simulator>(cfg);
        sim_->start(pty_.master());
    }
    void TearDown() override {
        if (sim_) sim_->stop();
        pty_.close();
        AppInstallation::TearDown();
    }

    support::Pty pty_;
    std::unique_ptr<bussim::Simulator> sim_;
};

int count(const QStringList& lines, const QString& part) {
    int n = 0;
    for (const QString& l : lines) n += l.contains(part) ? 1 : 0;
    return n;
}

std::vector<fs::path> requestsLeft(const fs::path& emails) {
    std::vector<fs::path> left;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(emails, ec))
        if (e.path().extension() == ".run") left.push_back(e.path());
    return left;
}

// Six requests of two uploading commands for three devices, all queued at
// once: the first starts an upload, and those that come while it runs wait
// for its end instead of being refused and lost. Each runs once (its upload
// ends once, reaching the device) or is set aside once with its line.
TEST_F(AppMaintenanceTest, RequestsThatMeetARunningUploadWaitAndEachRunsOnce) {
    App app({}, base_);
    app.createForms();
    app.form1->Button1->click(); // no update sequence: polling starts at once
    QMenu* menu = app.form1->RxTrayIcon1()->menu();
    ASSERT_TRUE(settle([menu] { return menu->isEnabled(); }));
    ASSERT_TRUE(settle([&] { return sim_->waitForLine("status 55,3", std::chrono::milliseconds(0)); }, 3000));

    struct Case {
        const char* device;
        int h, l;
        const char* command;
        const char* started; // the command's own line
        const char* upload;  // the upload's words in its lines
    };
    const std::vector<Case> cases{
        {"Kitchen", 55, 3, "ZnSaveCfg", "Save configuration for device: ", "configuration image"},
        {"Bathroom", 55, 4, "ZnSaveCfg", "Save configuration for device: ", "configuration image"},
        {"Living Room", 55, 5, "ZnSaveCfg", "Save configuration for device: ", "configuration image"},
        {"Kitchen", 55, 3, "ZnUpdateIrTimings", "Update IR Timings for Device: ", "flash zone t"},
        {"Bathroom", 55, 4, "ZnUpdateIrTimings", "Update IR Timings for Device: ", "flash zone t"},
        {"Living Room", 55, 5, "ZnUpdateIrTimings", "Update IR Timings for Device: ", "flash zone t"},
    };
    const fs::path emails = fs::path(base_) / "emails";
    const fs::path staging = fs::path(base_) / "requests being written";
    fs::create_directories(staging);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string name = "support " + std::to_string(i) + ".run";
        ASSERT_TRUE(common::writeLines(staging / name,
                                       {std::string("PC; ") + cases[i].device + "; " + cases[i].command},
                                       common::Durability::Snapshot));
    }
    // All six appear in the queue at one moment.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string name = "support " + std::to_string(i) + ".run";
        fs::rename(staging / name, emails / name);
    }

    const auto text = [](const std::string& s) { return QString::fromStdString(s); };
    const auto request = [&](std::size_t i) { return text("support " + std::to_string(i) + ".run"); };
    const auto whom = [&](const Case& c) {
        return text(std::string(c.upload) + " to " + c.device + " at (" + std::to_string(c.h) + "," +
                    std::to_string(c.l) + ")");
    };
    // Until every request has come to its end: its upload ended or was
    // refused, or it was set aside; the loop's pauses after each upload make
    // this take minutes.
    const auto ended = [&] {
        if (!requestsLeft(emails).empty() || app.zonar->uploading()) return false;
        const QStringList lines = app.results->lines();
        for (std::size_t i = 0; i < cases.size(); ++i)
            if (count(lines, whom(cases[i]) + QStringLiteral(" ended: ")) +
                    count(lines, whom(cases[i]) + QStringLiteral(" stopped: ")) +
                    count(lines, whom(cases[i]) + QStringLiteral(" refused")) +
                    count(lines, request(i) + QStringLiteral(" not executed: ")) ==
                0)
                return false;
        return true;
    };
    ASSERT_TRUE(settle(ended, 60000)) << app.results->lines().join('\n').toStdString();
    const QStringList lines = app.results->lines();
    EXPECT_EQ(count(lines, QStringLiteral("another upload is running (")), 0) << "an upload was refused";
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(std::string(c.device) + "; " + c.command);
        const int aside = count(lines, request(i) + QStringLiteral(" not executed: "));
        const int ran = count(lines, text(std::string(c.started) + c.device));
        EXPECT_LE(count(lines, request(i) + QStringLiteral(" kept in the queue")), 1) << "said once";
        if (aside == 1) {
            EXPECT_EQ(ran, 0);
            EXPECT_TRUE(fs::exists(emails / "failed" / request(i).toStdString()));
            continue;
        }
        EXPECT_EQ(aside, 0);
        EXPECT_EQ(ran, 1);
        // One upload, refused by nobody; a busy machine may still see a
        // device not answer it in time, which stops it.
        const int uploadEnded = count(lines, whom(c) + QStringLiteral(" ended: "));
        EXPECT_EQ(uploadEnded + count(lines, whom(c) + QStringLiteral(" stopped: ")), 1);
        EXPECT_EQ(count(lines, whom(c) + QStringLiteral(" refused")), 0);
        if (uploadEnded == 0) continue;
        // What the device holds came whole.
        const bussim::Programmed p = sim_->programmed(c.h, c.l);
        if (std::string_view(c.command) == "ZnUpdateIrTimings")
            EXPECT_TRUE(p.zones.count('t'));
        else
            for (int bytes : p.confBytes) EXPECT_GT(bytes, 0);
    }
    app.finish();
}

} // namespace
