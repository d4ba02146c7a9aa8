// domora as a real process in a copy of the test installation, its COM port
// a pty on which the bus simulator plays the installation's devices.
#include "support/stop.h"
#include "support/namecases.h"
#include "common/names.h"
#include "common/textfile.h"
#include "domora/config/catalogue.h"
#include "domora/config/settings.h"
#include "domora/service/heating.h"
#include "domora/startup/startup.h"
#include "fixtures/installation.h"
#include "sim.h"

#include "domora/app/domora_process.h"
#include "domora/app/polled_bus.h"
#include "support/hang.h"
#include "support/pty.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <thread>
#include <unistd.h>
#include "support/testpaths.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The registered bus devices of the installation (the template and the
// alarm devices are not polled).
using domora_test::kPolled;

class AppProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.valid());
        root_ = dir_.path();
        base_ = fixture::copyInstallation(root_ / "base");
        fs::create_symlink(fs::path(testpaths::buildBin()) / "domora", base_ / "bin/domora");
        fs::copy_file(fs::path(testpaths::buildBin()) / "keymaterial.cfg", base_ / "bin/keymaterial.cfg");
        fs::create_directories(root_ / "runtime");
        fs::create_directories(root_ / "tmp");

        // The slave stays open so the master never sees a hang-up.
        ASSERT_EQ(pty_.open(), 0);
        fixture::writeComCfg(base_, pty_.name());

        bussim::Config cfg;
        cfg.hubFraming = hub();
        if (hub()) std::ofstream(base_ / "linkora_hub.cfg") << "127.0.0.1\r\n";
        domora_test::addPolledDevices(cfg);
        sim_ = std::make_unique<bussim::Simulator>(cfg);
        sim_->start(pty_.master());
    }
    void TearDown() override {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
        sim_->stop();
        pty_.close();
    }

    // The COM port leads to the hub ("linkora_hub.cfg" present).
    virtual bool hub() const { return false; }

    // The installation's own polling interval ("autoquery.cfg", the other
    // intervals as they are): a round over the six devices in a fraction of
    // the default six seconds.
    void pollEvery(int ms) {
        domora::Intervals iv;
        iv.QUERY_DEV = ms;
        ASSERT_TRUE(common::writeLines(base_ / "autoquery.cfg", domora::autoqueryLines(iv),
                                       common::Durability::Snapshot));
    }

    void start() {
        domora_test::startDomora(process_, root_, base_);
        ASSERT_TRUE(process_.waitForStarted(60000));
    }

    // Waits (bounded) until `done` holds, reading domora's results mirror.
    bool waitUntil(const std::function<bool()>& done, std::chrono::seconds bound) {
        const auto until = std::chrono::steady_clock::now() + support::hangBound(bound);
        while (std::chrono::steady_clock::now() < until) {
            process_.waitForReadyRead(100);
            out_ += process_.readAllStandardOutput();
            if (done()) return true;
        }
        return false;
    }
    bool said(const std::string& text) { return out_.toStdString().find(text) != std::string::npos; }

    void stopDomora() {
        ASSERT_TRUE(support::stop(process_.processId(), SIGTERM));
        ASSERT_TRUE(process_.waitForFinished(support::kHangMs)) << "domora did not end";
        EXPECT_EQ(process_.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process_.exitCode(), 0);
    }

    support::TempDir dir_{"domora-app"};
    fs::path root_, base_;
    support::Pty pty_;
    std::unique_ptr<bussim::Simulator> sim_;
    QProcess process_;
    QByteArray out_;
};

// A maintenance request "ApplicationReboot" in the event queue ends domora
// cleanly; the watchdog starts it again.
TEST_F(AppProcessTest, ApplicationRebootRequestEndsDomora) {
    start();
    const fs::path emails = base_ / "emails";
    fs::create_directories(emails);
    std::ofstream(emails / "support reboot.tmp", std::ios::binary) << "PC; ApplicationReboot\r\n";
    fs::rename(emails / "support reboot.tmp", emails / "support reboot.run");
    ASSERT_TRUE(waitUntil([&] { return process_.state() == QProcess::NotRunning; }, 180s)) << out_.toStdString();
    EXPECT_EQ(process_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process_.exitCode(), 0);
    EXPECT_FALSE(fs::exists(emails / "support reboot.run"));
}

TEST_F(AppProcessTest, PollsEveryDeviceAndRunsQueuedRequestsOverTheBus) {
    pollEvery(300);
    start();
    // The start panel presses "Run"; the update sequence hands over to the
    // polling loop, which asks every registered device in turn.
    const fs::path status = base_ / "logs/status";
    auto allStatus = [&] {
        for (auto [h, l] : kPolled)
            if (!fs::exists(status / (std::to_string(h) + "-" + std::to_string(l) + ".sta"))) return false;
        return true;
    };
    ASSERT_TRUE(waitUntil(allStatus, 180s)) << out_.toStdString();

    for (auto [h, l] : kPolled)
        EXPECT_TRUE(sim_->waitForLine("status " + std::to_string(h) + "," + std::to_string(l), 1ms));

    // A named request and a direct-event file, each complete by rename.
    const fs::path emails = base_ / "emails";
    auto drop = [&](const std::string& name, const std::string& text) {
        std::ofstream(emails / (name + ".tmp"), std::ios::binary) << text;
        fs::rename(emails / (name + ".tmp"), emails / (name + ".run"));
    };
    drop("named", "Kitchen; Kitchen lights off\r\n");
    drop("direct",
         "TCP Event; Direct Event\r\n\r\nDirect Event Dont change this file\r\n55\r\n5\r\n1\r\n7\r\n1\r\n255\r\n"
         "255\r\n");
    // A file that another process writes slowly under its final name.
    QProcess writer;
    support::diesWithTest(writer);
    writer.start("/bin/sh", {"-c",
                             "exec 3>\"$0\"; printf 'Slow; Writer\\r\\n\\r\\n' >&3; sleep 1; "
                             "printf 'Direct Event Dont change this file\\r\\n55\\r\\n' >&3; sleep 1; "
                             "printf '4\\r\\n1\\r\\n3\\r\\n1\\r\\n255\\r\\n255\\r\\n' >&3",
                             QString::fromStdString((emails / "slow.run").native())});
    ASSERT_TRUE(writer.waitForStarted(60000));

    ASSERT_TRUE(waitUntil(
        [&] {
            return said("Kitchen - Kitchen lights off") && said("TCP Event - Direct Event") && said("Slow - Writer");
        },
        180s))
        << out_.toStdString();
    ASSERT_TRUE(writer.waitForFinished(support::kHangMs));
    EXPECT_TRUE(waitUntil([&] { return !fs::exists(emails / "direct.run") && !fs::exists(emails / "slow.run"); }, 180s));
    EXPECT_FALSE(fs::exists(emails / "named.run"));
    EXPECT_TRUE(support::listedTexts(emails, "*.run").empty());
    EXPECT_FALSE(fs::exists(emails / "failed"));

    // The frames on the wire: "eEV" and the five event bytes for each.
    std::vector<bussim::Bytes> events;
    for (const auto& f : sim_->framesFromPc())
        if (f.size() >= 6 && f[3] == 'e' && f[4] == 'E' && f[5] == 'V') events.push_back(f);
    auto sent = [&](std::uint8_t h, std::uint8_t l, std::vector<std::uint8_t> five) {
        for (const auto& f : events)
            if (f[1] == h && f[2] == l && bussim::Bytes(f.begin() + 6, f.end()) == five) return true;
        return false;
    };
    EXPECT_TRUE(sent(55, 5, {1, 7, 1, 255, 255}));
    EXPECT_TRUE(sent(55, 4, {1, 3, 1, 255, 255}));
    // Kitchen's second catalogue event: output 1 off.
    EXPECT_TRUE(sent(55, 3, {1, 1, 0, 0, 0}));
    // Nothing half-read was sent: every event frame is one of the three,
    // each ran once and never went again after it ran. Before it ran it may
    // go again: another device's answer between a frame and its echo ends
    // the wait for that echo, and domora sends the event once more.
    const auto all = sim_->framesFromPc();
    const auto runs = sim_->runs();
    std::set<bussim::Bytes> ran;
    for (const auto& r : runs) {
        ran.insert(r.frame);
        EXPECT_EQ(std::count(all.begin() + std::ptrdiff_t(r.after), all.end(), r.frame), 0) << "sent after it ran";
    }
    EXPECT_EQ(runs.size(), 3u) << "each event ran once";
    EXPECT_EQ(ran.size(), 3u);
    for (const auto& f : events) EXPECT_EQ(ran.count(f), 1u) << "a damaged event frame";
    EXPECT_TRUE(sim_->waitForLine("exec 55,3", 1ms));
    EXPECT_TRUE(sim_->waitForLine("exec 55,5", 1ms));
    EXPECT_TRUE(sim_->waitForLine("exec 55,4", 1ms));

    stopDomora();
}

// Through the hub, the outside temperatures go to the heating controller
// in hub form, so the copy kept for the echo test stays hub-form and the
// answers after it are still dispatched.
class AppProcessHubTest : public AppProcessTest {
protected:
    bool hub() const override { return true; }
};

TEST_F(AppProcessHubTest, OutsideTemperaturesTravelInHubForm) {
    pollEvery(300);
    start();
    auto temperatures = [&]() -> std::optional<bussim::Bytes> {
        for (const auto& f : sim_->framesFromPc())
            if (f.size() > 5 && f[1] == 1 && f[2] == 1 && (f[3] == 'T' || f[5] == 'T')) return f;
        return std::nullopt;
    };
    ASSERT_TRUE(waitUntil([&] { return temperatures().has_value(); }, 180s)) << out_.toStdString();
    const bussim::Bytes frame = *temperatures();
    ASSERT_EQ(frame.size(), 18u);
    EXPECT_EQ(bussim::Bytes(frame.begin(), frame.begin() + 6), (bussim::Bytes{17, 1, 1, 0xFE, 0xFE, 'T'}));
    // Every device answers and is decoded after it.
    const fs::path status = base_ / "logs/status";
    for (auto [h, l] : kPolled) fs::remove(status / (std::to_string(h) + "-" + std::to_string(l) + ".sta"));
    auto allStatus = [&] {
        for (auto [h, l] : kPolled)
            if (!fs::exists(status / (std::to_string(h) + "-" + std::to_string(l) + ".sta"))) return false;
        return true;
    };
    EXPECT_TRUE(waitUntil(allStatus, 180s)) << out_.toStdString();
    stopDomora();
}

// A catalogue the configuration form generated is what the registry reads:
// an event requested by its name reaches the device as its "eEV" frame.
TEST_F(AppProcessTest, AGeneratedCatalogueEventReachesTheBus) {
    for (const char* ext : {".lev", ".cev", ".nev", ".sev", ".iev"})
        fs::remove(base_ / ("events/Zonar/55-3" + std::string(ext)));
    domora::ZonarModel m;
    domora::buildValueLists(m);
    domora::reload(m, base_, "Kitchen");
    ASSERT_TRUE(domora::read_dev_settings(m, base_, {}).loaded);
    domora::readPrograms(m, base_);
    ASSERT_EQ(domora::recreateevents(m, base_, true), "");
    const std::string event = m.caption("O2") + "<-(1)";
    ASSERT_EQ(common::readLine(base_ / "events/Zonar/55-3.lev", 4), event);

    pollEvery(300);
    start();
    ASSERT_TRUE(waitUntil([&] { return fs::exists(base_ / "logs/status/55-3.sta"); }, 180s)) << out_.toStdString();
    const fs::path emails = base_ / "emails";
    std::ofstream(emails / "gen.tmp", std::ios::binary) << "Kitchen; " << event << "\r\n";
    fs::rename(emails / "gen.tmp", emails / "gen.run");
    ASSERT_TRUE(waitUntil([&] { return said("Kitchen - " + event); }, 180s)) << out_.toStdString();
    bool sent = false;
    for (const auto& f : sim_->framesFromPc())
        if (f.size() == 11 && f[1] == 55 && f[2] == 3 && f[3] == 'e' && f[4] == 'E' && f[5] == 'V')
            sent = sent || bussim::Bytes(f.begin() + 6, f.end()) == bussim::Bytes{1, 2, 1, 0, 0};
    EXPECT_TRUE(sent) << "no eEV frame setting output 2 of 55-3";
    stopDomora();
}

// The heating form's catalogue of 1-1 is what the registry reads: its 32nd
// command, requested by name, reaches the heating controller as "thermRb".
TEST_F(AppProcessTest, TheHeatingCatalogueEventReachesTheBus) {
    std::vector<std::string> commands = domora::heating::builtinCommands();
    commands.push_back("Lato");
    commands.push_back("Zima Max");
    ASSERT_EQ(domora::heating::writeCatalogue(base_, "Heating", commands, {"Noc"}), "");

    start();
    ASSERT_TRUE(waitUntil([&] { return fs::exists(base_ / "logs/status/1-1.sta"); }, 180s)) << out_.toStdString();
    const fs::path emails = base_ / "emails";
    std::ofstream(emails / "heat.tmp", std::ios::binary) << "Heating; Zima Max\r\n";
    fs::rename(emails / "heat.tmp", emails / "heat.run");
    ASSERT_TRUE(waitUntil([&] { return said("Heating - Zima Max"); }, 180s)) << out_.toStdString();
    bool sent = false;
    for (const auto& f : sim_->framesFromPc())
        if (f.size() == 11 && f[1] == 1 && f[2] == 1 && f[3] == 'e' && f[4] == 'E' && f[5] == 'V')
            sent = sent || bussim::Bytes(f.begin() + 6, f.end()) == bussim::Bytes{104, 'R', 'b', 255, 255};
    EXPECT_TRUE(sent) << "no eEV frame of thermRb to 1-1";
    stopDomora();
}

// "/cdr" as the first argument: the layer file, then the end, with nothing
// sent on the bus.
TEST_F(AppProcessTest, CdrWritesTheLayerFileAndEnds) {
    domora_test::startDomora(process_, root_, base_, {"/cdr"});
    ASSERT_TRUE(process_.waitForStarted(60000));
    ASSERT_TRUE(process_.waitForFinished(support::kHangMs)) << "domora /cdr did not end";
    EXPECT_EQ(process_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process_.exitCode(), 0);
    const auto lines = common::readLines(base_ / "layers-gen.txt");
    ASSERT_TRUE(lines);
    EXPECT_NE(std::find(lines->begin(), lines->end(), "Kitchen - Kitchen Out 1 (1)"), lines->end());
    EXPECT_TRUE(sim_->framesFromPc().empty());
}

// The serial adapter appears only after domora has started (a USB adapter
// that enumerates late): domora tries the port again as after a hang-up and
// polls the devices once it is there, without a restart.
TEST_F(AppProcessTest, APortThatAppearsAfterTheStartIsPolled) {
    const support::TempDir dev{"domora-port", support::memoryTempRoot()};
    const fs::path link = dev.path() / "ttyUSB0";
    if (link.string().rfind("/dev/", 0) != 0) GTEST_SKIP() << "serial ports are named under /dev";
    fixture::writeComCfg(base_, link.string());
    pollEvery(300);
    start();
    ASSERT_TRUE(waitUntil([&] { return said("is not there"); }, 180s)) << out_.toStdString();
    std::this_thread::sleep_for(1s); // a few of its tries meet no port
    EXPECT_TRUE(sim_->framesFromPc().empty());

    fs::create_symlink(pty_.name(), link);
    auto queried = [&] {
        for (const auto& f : sim_->framesFromPc())
            if (f.size() >= 4 && f[1] == 55 && f[2] == 3 && f[3] == 'q') return true;
        return false;
    };
    ASSERT_TRUE(waitUntil(queried, 180s)) << out_.toStdString();
    EXPECT_TRUE(waitUntil([&] { return fs::exists(base_ / "logs/status/55-3.sta"); }, 180s)) << out_.toStdString();
    // The line goes through domora's GUI thread, the status file does not:
    // either may show first.
    EXPECT_TRUE(waitUntil([&] { return said("is open again"); }, 180s)) << out_.toStdString();
    stopDomora();
}

} // namespace
