// domora as a real process, its COM port a name that leads to a pty on
// which the bus simulator plays the installation's devices: requests that
// wait over a hung-up line or a port missing at the start, and echoes that
// come later than the next poll, each run on the bus exactly once.
#include "common/names.h"
#include "common/textfile.h"
#include "domora/startup/startup.h"
#include "fixtures/installation.h"
#include "sim.h"

#include "domora/app/domora_process.h"
#include "domora/app/polled_bus.h"
#include "support/pty.h"
#include "support/tempdir.h"
#include "support/testpaths.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using domora_test::kPolled;

// The simulated devices on a pty, reached through `link`; the line can go
// (the far end closed, the name leading nowhere) and come back on a new pty.
class Line {
public:
    Line(fs::path link, int echoDelayMs) : link_(std::move(link)), echoDelayMs_(echoDelayMs) {}
    ~Line() { down(); }
    bool up() {
        pty_ = std::make_unique<support::Pty>();
        if (pty_->open() != 0) return false;
        ::fcntl(pty_->master(), F_SETFL, ::fcntl(pty_->master(), F_GETFL) | O_NONBLOCK);
        // domora must not inherit the far end, or the line never hangs up.
        ::fcntl(pty_->master(), F_SETFD, FD_CLOEXEC);
        ::fcntl(pty_->slave(), F_SETFD, FD_CLOEXEC);
        bussim::Config cfg;
        cfg.echoDelayMs = echoDelayMs_;
        domora_test::addPolledDevices(cfg);
        sim_ = std::make_unique<bussim::Simulator>(cfg);
        sim_->start(pty_->master());
        std::error_code ec;
        fs::remove(link_, ec);
        fs::create_symlink(pty_->name(), link_, ec);
        return !ec;
    }
    void down() {
        if (sim_) {
            sim_->stop();
            for (auto& f : sim_->framesFromPc()) before_.push_back(std::move(f));
            sim_.reset();
        }
        if (pty_) pty_->close();
        std::error_code ec;
        fs::remove(link_, ec);
    }
    // Every frame the simulators of this line received.
    std::vector<bussim::Bytes> frames() const {
        std::vector<bussim::Bytes> all = before_;
        if (sim_)
            for (auto& f : sim_->framesFromPc()) all.push_back(std::move(f));
        return all;
    }
    bool queried(int h, int l) const {
        for (const auto& f : frames())
            if (f.size() == 4 && f[1] == h && f[2] == l && f[3] == 'q') return true;
        return false;
    }

private:
    fs::path link_;
    int echoDelayMs_;
    std::unique_ptr<support::Pty> pty_;
    std::unique_ptr<bussim::Simulator> sim_;
    std::vector<bussim::Bytes> before_;
};

enum class When { Outage, PortMissingAtStart, LineUp };

struct Case {
    const char* name;
    std::vector<std::pair<int, int>> devices; // requests: one per entry, in this order
    When when;
    int echoDelayMs = 5;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// One request: its own event bytes (output k) and its own request line.
struct Request {
    int h, l, k;
    std::string file() const { return "r" + std::to_string(h) + "-" + std::to_string(l) + "-" + std::to_string(k) + ".run"; }
    std::string said() const {
        return "Request " + std::to_string(h) + "-" + std::to_string(l) + " no " + std::to_string(k) + " - Direct Event";
    }
    bussim::Bytes frame() const {
        return {8, std::uint8_t(h), std::uint8_t(l), 'e', 'E', 'V', 1, std::uint8_t(k), 1, 255, 255};
    }
    std::string text() const {
        return "Request " + std::to_string(h) + "-" + std::to_string(l) + " no " + std::to_string(k) +
               "; Direct Event\r\n\r\nDirect Event Dont change this file\r\n" + std::to_string(h) + "\r\n" +
               std::to_string(l) + "\r\n1\r\n" + std::to_string(k) + "\r\n1\r\n255\r\n255\r\n";
    }
};

class RequestsOverTheLine : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.valid() && dev_.valid());
        link_ = dev_.path() / "ttyUSB0";
        if (link_.string().rfind("/dev/", 0) != 0) GTEST_SKIP() << "serial ports are named under /dev";
        root_ = dir_.path();
        base_ = fixture::copyInstallation(root_ / "base");
        fs::create_symlink(fs::path(testpaths::buildBin()) / "domora", base_ / "bin/domora");
        fs::copy_file(fs::path(testpaths::buildBin()) / "keymaterial.cfg", base_ / "bin/keymaterial.cfg");
        fs::create_directories(root_ / "runtime");
        fs::create_directories(root_ / "tmp");
        fixture::writeComCfg(base_, link_.string());
        domora::Intervals iv;
        iv.QUERY_DEV = 300;
        ASSERT_TRUE(
            common::writeLines(base_ / "autoquery.cfg", domora::autoqueryLines(iv), common::Durability::Snapshot));
        line_ = std::make_unique<Line>(link_, GetParam().echoDelayMs);
        emails_ = base_ / "emails";
        fs::create_directories(emails_);
        int k = 0;
        for (auto [h, l] : GetParam().devices) requests_.push_back(Request{h, l, ++k});
    }
    void TearDown() override {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
        if (line_) line_->down();
    }

    bool waitUntil(const std::function<bool()>& done, std::chrono::seconds bound) {
        const auto until = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < until) {
            process_.waitForReadyRead(100);
            out_ += process_.readAllStandardOutput();
            if (done()) return true;
        }
        return false;
    }
    std::string out() const { return out_.toStdString(); }
    bool said(const std::string& text) const { return out().find(text) != std::string::npos; }
    int linesSaying(const std::string& text) const {
        int n = 0;
        const std::string s = out();
        for (std::size_t p = 0; (p = s.find(text, p)) != std::string::npos; p += text.size()) ++n;
        return n;
    }
    void drop(const Request& r) {
        std::ofstream(emails_ / (r.file() + ".tmp"), std::ios::binary) << r.text();
        fs::rename(emails_ / (r.file() + ".tmp"), emails_ / r.file());
    }
    // Each request was taken at least once (and its frame could not go).
    bool allTried() const {
        for (const auto& r : requests_)
            if (!said("emails/" + r.file())) return false;
        return true;
    }

    support::TempDir dir_{"domora-outage"};
    support::TempDir dev_{"domora-port", support::memoryTempRoot()};
    fs::path root_, base_, link_, emails_;
    std::unique_ptr<Line> line_;
    std::vector<Request> requests_;
    QProcess process_;
    QByteArray out_;
};

TEST_P(RequestsOverTheLine, EachRequestRunsOnTheBusExactlyOnce) {
    const Case& c = GetParam();
    if (c.when == When::PortMissingAtStart) {
        for (const auto& r : requests_) drop(r);
    } else {
        ASSERT_TRUE(line_->up());
    }
    // "/debug" names each file the queue takes.
    domora_test::startDomora(process_, root_, base_, {"/debug"});
    ASSERT_TRUE(process_.waitForStarted(10000));

    if (c.when == When::PortMissingAtStart) {
        ASSERT_TRUE(waitUntil([&] { return said("is not there") && allTried(); }, 60s)) << out();
        ASSERT_TRUE(line_->up());
    } else {
        ASSERT_TRUE(waitUntil([&] { return line_->queried(55, 3) && line_->queried(55, 4); }, 60s)) << out();
        if (c.when == When::Outage) {
            line_->down();
            ASSERT_TRUE(waitUntil([&] { return said("the line has hung up"); }, 60s)) << out();
        }
        for (const auto& r : requests_) drop(r);
        if (c.when == When::Outage) {
            ASSERT_TRUE(waitUntil([&] { return allTried(); }, 60s)) << out();
            ASSERT_TRUE(line_->up());
        }
    }

    // Done when every request's file is gone and its execution said; a file
    // once deleted is never sent again, so the frames are then final.
    auto done = [&] {
        for (const auto& r : requests_)
            if (fs::exists(emails_ / r.file()) || !said(r.said())) return false;
        return true;
    };
    ASSERT_TRUE(waitUntil(done, 90s)) << out();
    const auto frames = line_->frames();
    for (const auto& r : requests_) {
        EXPECT_EQ(std::count(frames.begin(), frames.end(), r.frame()), 1) << r.file() << " on the wire";
        EXPECT_EQ(linesSaying(r.said()), 1) << r.said();
    }
    EXPECT_TRUE(common::listSorted(emails_, "*.run").empty());
    EXPECT_FALSE(fs::exists(emails_ / "failed"));
    EXPECT_FALSE(said("not executed"));

    ASSERT_EQ(::kill(pid_t(process_.processId()), SIGTERM), 0);
    ASSERT_TRUE(process_.waitForFinished(30000)) << "domora did not end";
}

const std::pair<int, int> kKitchen{55, 3}, kHall{55, 4};

INSTANTIATE_TEST_SUITE_P(
    Cases, RequestsOverTheLine,
    ::testing::Values(Case{"OneForOneDeviceOverAnOutage", {kKitchen}, When::Outage},
                      Case{"TwoForOneDeviceOverAnOutage", {kKitchen, kKitchen}, When::Outage},
                      Case{"ThreeForOneDeviceOverAnOutage", {kKitchen, kKitchen, kKitchen}, When::Outage},
                      Case{"TwoEachForTwoDevicesOverAnOutage", {kKitchen, kHall, kKitchen, kHall}, When::Outage},
                      Case{"OneForOneDeviceBeforeThePortIsThere", {kKitchen}, When::PortMissingAtStart},
                      Case{"TwoForOneDeviceBeforeThePortIsThere", {kKitchen, kKitchen}, When::PortMissingAtStart},
                      Case{"ThreeForOneDeviceBeforeThePortIsThere",
                           {kKitchen, kKitchen, kKitchen},
                           When::PortMissingAtStart},
                      Case{"TwoEachForTwoDevicesBeforeThePortIsThere",
                           {kKitchen, kHall, kKitchen, kHall},
                           When::PortMissingAtStart},
                      // Echoes slower than the next poll is due: a poll sent
                      // before the echo made the link forget it, the device
                      // got no "OK", and the request was sent again.
                      Case{"EchoesSlowerThanAPoll", {kKitchen, kHall, kKitchen, {55, 5}}, When::LineUp, 400}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
