// domora as a real process, its COM port a name that leads to a pty on
// which the bus simulator plays the installation's devices: requests that
// wait over a hung-up line or a port missing at the start, and echoes that
// come later than the next poll, each run on the bus exactly once.
#include "support/stop.h"
#include "support/namecases.h"
#include "common/names.h"
#include "common/textfile.h"
#include "domora/startup/startup.h"
#include "fixtures/installation.h"
#include "sim.h"

#include "domora/app/domora_process.h"
#include "domora/app/polled_bus.h"
#include "support/hang.h"
#include "support/pty.h"
#include "support/tempdir.h"
#include "support/testpaths.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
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
        // A manager of another user reaches the line too.
        if (openToAll_ && ::fchmod(pty_->slave(), 0666) != 0) return false;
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
            for (auto r : sim_->runs()) {
                r.after += before_.size();
                runsBefore_.push_back(std::move(r));
            }
            for (auto& f : sim_->framesFromPc()) before_.push_back(std::move(f));
            for (auto& l : sim_->lines()) logBefore_ += l + "\n";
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
    // Every event the devices of this line ran, `after` counting in frames().
    std::vector<bussim::Simulator::Run> runs() const {
        std::vector<bussim::Simulator::Run> all = runsBefore_;
        if (sim_)
            for (auto r : sim_->runs()) {
                r.after += before_.size();
                all.push_back(std::move(r));
            }
        return all;
    }
    // What the simulators of this line said, for a failure's message.
    std::string log() const {
        std::string all = logBefore_;
        if (sim_)
            for (const auto& l : sim_->lines()) all += l + "\n";
        return all;
    }
    void openToAll() { openToAll_ = true; }
    bool queried(int h, int l) const {
        for (const auto& f : frames())
            if (f.size() == 4 && f[1] == h && f[2] == l && f[3] == 'q') return true;
        return false;
    }

private:
    fs::path link_;
    int echoDelayMs_;
    bool openToAll_ = false;
    std::unique_ptr<support::Pty> pty_;
    std::unique_ptr<bussim::Simulator> sim_;
    std::vector<bussim::Bytes> before_;
    std::vector<bussim::Simulator::Run> runsBefore_;
    std::string logBefore_;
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

// domora in an installation of its own whose COM port is `link_`.
class DomoraOnALine : public ::testing::Test {
protected:
    void prepare(int echoDelayMs) {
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
        line_ = std::make_unique<Line>(link_, echoDelayMs);
        emails_ = base_ / "emails";
        fs::create_directories(emails_);
    }
    void TearDown() override {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
        if (line_) line_->down();
    }

    bool waitUntil(const std::function<bool()>& done, std::chrono::seconds bound) {
        const auto until = std::chrono::steady_clock::now() + support::hangBound(bound);
        while (std::chrono::steady_clock::now() < until) {
            process_.waitForReadyRead(100);
            out_ += process_.readAllStandardOutput();
            if (done()) return true;
        }
        return false;
    }
    // A manager that is no root, where a file's mode must stop it: the
    // installation becomes the user nobody's, but for `keep`.
    QStringList asNobody(const std::vector<fs::path>& keep = {}) {
        for (const fs::path& p : {root_, dev_.path()}) fs::permissions(p, fs::perms(0755));
        for (const auto& e : fs::recursive_directory_iterator(root_))
            if (!e.is_symlink() && std::find(keep.begin(), keep.end(), e.path()) == keep.end())
                ::chown(e.path().c_str(), 65534, 65534);
        ::chown(root_.c_str(), 65534, 65534);
        return {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    }
    // Status queries the simulators received.
    std::size_t queries() const {
        std::size_t n = 0;
        for (const auto& f : line_->frames()) n += f.size() == 4 && f[3] == 'q';
        return n;
    }
    // How often the devices ran request r, and whether its frame came to
    // them again after its last run. Before a run it may come again: when
    // its echo or the "OK" comes later than domora waits (a loaded
    // machine), the device does not run it and domora sends it once more.
    std::size_t runs(const Request& r) const {
        std::size_t n = 0;
        for (const auto& run : line_->runs()) n += run.frame == r.frame();
        return n;
    }
    bool sentAfterItRan(const Request& r) const {
        std::size_t last = 0;
        for (const auto& run : line_->runs())
            if (run.frame == r.frame()) last = run.after;
        const auto frames = line_->frames();
        return last > 0 && std::count(frames.begin() + std::ptrdiff_t(last), frames.end(), r.frame()) > 0;
    }
    // Request r ran exactly once and never came again after it ran.
    void ranOnce(const Request& r) const {
        EXPECT_EQ(runs(r), 1u) << r.file() << " run on the bus\n" << line_->log();
        EXPECT_FALSE(sentAfterItRan(r)) << r.file() << " sent again after it ran\n" << line_->log();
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

class RequestsOverTheLine : public DomoraOnALine, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override {
        prepare(GetParam().echoDelayMs);
        int k = 0;
        for (auto [h, l] : GetParam().devices) requests_.push_back(Request{h, l, ++k});
    }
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
    ASSERT_TRUE(process_.waitForStarted(60000));

    if (c.when == When::PortMissingAtStart) {
        ASSERT_TRUE(waitUntil([&] { return said("is not there") && allTried(); }, 180s)) << out();
        ASSERT_TRUE(line_->up());
    } else {
        ASSERT_TRUE(waitUntil([&] { return line_->queried(55, 3) && line_->queried(55, 4); }, 180s)) << out();
        if (c.when == When::Outage) {
            line_->down();
            ASSERT_TRUE(waitUntil([&] { return said("the line has hung up"); }, 180s)) << out();
        }
        for (const auto& r : requests_) drop(r);
        if (c.when == When::Outage) {
            ASSERT_TRUE(waitUntil([&] { return allTried(); }, 180s)) << out();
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
    ASSERT_TRUE(waitUntil(done, 240s)) << out();
    const auto frames = line_->frames();
    for (const auto& r : requests_) {
        // Echoes slower than a poll: nothing else goes before the echo, so
        // the frame goes once.
        if (c.when == When::LineUp)
            EXPECT_EQ(std::count(frames.begin(), frames.end(), r.frame()), 1) << r.file() << " on the wire";
        else
            ranOnce(r);
        EXPECT_EQ(linesSaying(r.said()), 1) << r.said();
    }
    EXPECT_TRUE(support::listedTexts(emails_, "*.run").empty());
    EXPECT_FALSE(fs::exists(emails_ / "failed"));
    EXPECT_FALSE(said("not executed"));

    ASSERT_TRUE(support::stop(process_.processId(), SIGTERM));
    ASSERT_TRUE(process_.waitForFinished(support::kHangMs)) << "domora did not end";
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

// What lies oldest in the queue, before good requests.
enum class Bad { NotUtf8Name, OverTheSizeBound, Unreadable, Fifo, Folder, LinkOut };

struct BadCase {
    const char* name;
    Bad bad;
    const char* file;   // its name in "emails/" as bytes on disk
    const char* reason; // part of the one line that names it
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class BadOldestRequest : public DomoraOnALine, public ::testing::WithParamInterface<BadCase> {
protected:
    void SetUp() override { prepare(5); }
    // The bad entry, 300 s old.
    void placeBad() {
        const BadCase& c = GetParam();
        const fs::path p = emails_ / c.file;
        switch (c.bad) {
        case Bad::NotUtf8Name:
            // As a program naming files in code page 1250 leaves it; what it
            // asks for cannot run, so it is read and set aside.
            std::ofstream(p, std::ios::binary) << "Nowhere; Lights on\r\n";
            break;
        case Bad::OverTheSizeBound:
            std::ofstream(p, std::ios::binary) << Request{55, 3, 9}.text();
            fs::resize_file(p, std::uintmax_t(300) << 20);
            break;
        case Bad::Unreadable:
            std::ofstream(p, std::ios::binary) << Request{55, 3, 9}.text();
            fs::permissions(p, fs::perms::none);
            break;
        case Bad::Fifo: ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); break;
        case Bad::Folder: fs::create_directories(p); break;
        case Bad::LinkOut: {
            // A request the queue must never act on, out of the installation.
            const fs::path outside = root_ / "outside.run";
            std::ofstream(outside, std::ios::binary) << Request{55, 3, 9}.text();
            fs::create_symlink(outside, p);
            break;
        }
        }
        if (c.bad != Bad::Fifo && c.bad != Bad::Folder)
            fs::last_write_time(p, fs::file_time_type::clock::now() - 300s);
    }
    void dropOld(const Request& r) {
        drop(r);
        fs::last_write_time(emails_ / r.file(), fs::file_time_type::clock::now() - 100s);
    }
};

TEST_P(BadOldestRequest, IsSetAsideOnceAndTheGoodRequestsRun) {
    const BadCase& c = GetParam();
    if (::geteuid() != 0) GTEST_SKIP() << "the manager runs as another user";
    line_->openToAll();
    ASSERT_TRUE(line_->up());
    placeBad();
    const std::vector<Request> good{{55, 3, 1}, {55, 4, 2}, {55, 3, 3}};
    for (const auto& r : good) dropOld(r);
    domora_test::startDomora(process_, root_, base_, {},
                             c.bad == Bad::Unreadable ? asNobody({emails_ / c.file}) : QStringList{});
    ASSERT_TRUE(process_.waitForStarted(60000));

    auto done = [&] {
        for (const auto& r : good)
            if (fs::exists(emails_ / r.file()) || !said(r.said())) return false;
        return said("not executed");
    };
    ASSERT_TRUE(waitUntil(done, 240s)) << out();
    const auto frames = line_->frames();
    for (const auto& r : good) {
        ranOnce(r);
        EXPECT_EQ(linesSaying(r.said()), 1) << r.said();
    }
    EXPECT_EQ(std::count(frames.begin(), frames.end(), Request{55, 3, 9}.frame()), 0) << "the bad one never runs";
    // Set aside under its own name, said once in one line with the reason.
    EXPECT_FALSE(fs::exists(fs::symlink_status(emails_ / c.file)));
    EXPECT_TRUE(fs::exists(fs::symlink_status(emails_ / "failed" / c.file))) << out();
    EXPECT_EQ(linesSaying("not executed"), 1) << out();
    EXPECT_TRUE(said(c.reason)) << out();
    if (c.bad == Bad::LinkOut) {
        EXPECT_TRUE(fs::exists(root_ / "outside.run")) << "what it leads to is left alone";
    }

    ASSERT_TRUE(support::stop(process_.processId(), SIGTERM));
    ASSERT_TRUE(process_.waitForFinished(support::kHangMs)) << "domora did not end";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadOldestRequest,
    ::testing::Values(BadCase{"NameNotUtf8", Bad::NotUtf8Name, "aa\xB3"
                                                               "1.run",
                              "unknown device \"Nowhere\""},
                      BadCase{"OverTheSizeBound", Bad::OverTheSizeBound, "big.run", "314572800 bytes, more than"},
                      BadCase{"UnreadableByTheManager", Bad::Unreadable, "locked.run", "Permission denied"},
                      BadCase{"Fifo", Bad::Fifo, "fifo.run", "not a request file but a FIFO"},
                      BadCase{"Folder", Bad::Folder, "folder.run", "not a request file but a folder"},
                      BadCase{"LinkOutOfTheInstallation", Bad::LinkOut, "link.run", "a link out of the installation"}),
    [](const ::testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

// Two installations name one port, both managers run as root (for whom the
// kernel's exclusive mode is no bar): the second is refused while the first
// holds the port, tries again as for a missing port, and takes the port
// once the first is killed; each request runs once throughout.
class TwoManagers : public DomoraOnALine {
protected:
    void SetUp() override { prepare(5); }
};

TEST_F(TwoManagers, TheSecondOnOnePortWaitsUntilTheFirstIsGone) {
    if (::geteuid() != 0) GTEST_SKIP() << "the exclusive mode stops every other user already";
    ASSERT_TRUE(line_->up());
    const fs::path root2 = root_ / "second";
    const fs::path base2 = fixture::copyInstallation(root2 / "base");
    fs::create_symlink(fs::path(testpaths::buildBin()) / "domora", base2 / "bin/domora");
    fs::copy_file(fs::path(testpaths::buildBin()) / "keymaterial.cfg", base2 / "bin/keymaterial.cfg");
    fs::create_directories(root2 / "runtime");
    fs::create_directories(root2 / "tmp");
    fs::create_directories(base2 / "emails");
    fixture::writeComCfg(base2, link_.string());
    fs::copy_file(base_ / "autoquery.cfg", base2 / "autoquery.cfg", fs::copy_options::overwrite_existing);

    domora_test::startDomora(process_, root_, base_);
    ASSERT_TRUE(process_.waitForStarted(60000));
    ASSERT_TRUE(waitUntil([&] { return line_->queried(55, 3); }, 180s)) << out();
    QProcess second;
    QByteArray secondOut;
    auto secondSaid = [&](const std::string& text) { return secondOut.toStdString().find(text) != std::string::npos; };
    domora_test::startDomora(second, root2, base2);
    ASSERT_TRUE(second.waitForStarted(60000));
    ASSERT_TRUE(waitUntil(
        [&] {
            second.waitForReadyRead(100);
            secondOut += second.readAllStandardOutput();
            return secondSaid("is busy: another program holds it");
        },
        180s))
        << secondOut.toStdString();

    const Request first{55, 3, 1}, later{55, 4, 2};
    drop(first);
    ASSERT_TRUE(waitUntil(
        [&] {
            second.waitForReadyRead(10);
            secondOut += second.readAllStandardOutput();
            return !fs::exists(emails_ / first.file()) && said(first.said());
        },
        180s))
        << out();
    EXPECT_FALSE(secondSaid("is open again")) << "the second never had the port";

    ASSERT_TRUE(support::stop(process_.processId(), SIGKILL));
    ASSERT_TRUE(process_.waitForFinished(support::kHangMs));
    std::ofstream(base2 / "emails" / later.file(), std::ios::binary) << later.text();
    ASSERT_TRUE(waitUntil(
        [&] {
            second.waitForReadyRead(100);
            secondOut += second.readAllStandardOutput();
            return secondSaid("is open again: polling runs again") && !fs::exists(base2 / "emails" / later.file()) &&
                   secondSaid(later.said());
        },
        240s))
        << secondOut.toStdString();
    for (const auto& r : {first, later}) ranOnce(r);
    std::size_t busy = 0;
    const std::string all = secondOut.toStdString();
    for (std::size_t p = 0; (p = all.find("is busy", p)) != std::string::npos; ++p) ++busy;
    EXPECT_EQ(busy, 1u) << "said once while it lasts";

    ASSERT_TRUE(support::stop(second.processId(), SIGTERM));
    ASSERT_TRUE(second.waitForFinished(support::kHangMs)) << "the second domora did not end";
}

} // namespace

namespace {

// The manager runs as an ordinary user; "emails/" is root's and open to all
// (mode 1777, as a shared drop folder), so a request root left there can be
// read and run but not removed. It runs once and is said once with the
// reason, the requests around it run once each and polling goes on. A
// restart does not run it again while it is unchanged; written again, it
// is a new request and runs once more.
class UndeletableRequest : public DomoraOnALine {
protected:
    void SetUp() override { prepare(5); }
    bool stopped() {
        if (!support::stop(process_.processId(), SIGTERM)) return false;
        return process_.waitForFinished(support::kHangMs);
    }
};

TEST_F(UndeletableRequest, RunsOnceIsSaidOnceAndRunsAgainOnlyWhenWrittenAgain) {
    if (::geteuid() != 0) GTEST_SKIP() << "the manager runs as another user";
    line_->openToAll();
    ASSERT_TRUE(line_->up());
    const Request stuck{55, 3, 9};
    const fs::path stuckFile = emails_ / stuck.file();
    std::ofstream(stuckFile, std::ios::binary) << stuck.text();
    fs::last_write_time(stuckFile, fs::file_time_type::clock::now() - 300s);
    const std::vector<Request> good{{55, 3, 1}, {55, 4, 2}, {55, 3, 3}};
    for (const auto& r : good) {
        drop(r);
        fs::last_write_time(emails_ / r.file(), fs::file_time_type::clock::now() - 100s);
    }
    const QStringList nobody = asNobody({emails_, stuckFile});
    ASSERT_EQ(::chmod(emails_.c_str(), 01777), 0);

    domora_test::startDomora(process_, root_, base_, {}, nobody);
    ASSERT_TRUE(process_.waitForStarted(60000));
    auto done = [&] {
        for (const auto& r : good)
            if (fs::exists(emails_ / r.file()) || !said(r.said())) return false;
        return said(stuck.said()) && said("cannot be removed");
    };
    ASSERT_TRUE(waitUntil(done, 240s)) << out();
    const std::size_t polled = queries();
    ASSERT_TRUE(waitUntil([&] { return queries() >= polled + 4; }, 180s)) << "polling goes on\n" << out();
    for (const auto& r : good) {
        ranOnce(r);
        EXPECT_EQ(linesSaying(r.said()), 1) << r.said();
    }
    ranOnce(stuck);
    EXPECT_EQ(linesSaying(stuck.said()), 1);
    EXPECT_EQ(linesSaying("cannot be removed"), 1) << out();
    EXPECT_TRUE(said("Request " + stuck.file() + " ran but its file cannot be removed: Operation not permitted")) << out();
    EXPECT_TRUE(fs::exists(stuckFile));
    ASSERT_TRUE(stopped()) << "domora did not end";

    // The next start knows it; a request dropped then runs, it does not.
    out_.clear();
    const Request later{55, 4, 4};
    drop(later);
    ::chown((emails_ / later.file()).c_str(), 65534, 65534);
    domora_test::startDomora(process_, root_, base_, {}, nobody);
    ASSERT_TRUE(process_.waitForStarted(60000));
    ASSERT_TRUE(waitUntil([&] { return !fs::exists(emails_ / later.file()) && said(later.said()); }, 240s)) << out();
    ranOnce(later);
    ranOnce(stuck); // not run again by the restart
    EXPECT_FALSE(said("cannot be removed")) << out();

    // Written again in place: a new request under the same file.
    std::ofstream(stuckFile, std::ios::binary | std::ios::trunc) << stuck.text();
    ASSERT_TRUE(waitUntil([&] { return said("cannot be removed") && said(stuck.said()); }, 240s)) << out();
    EXPECT_EQ(runs(stuck), 2u) << line_->log();
    EXPECT_EQ(linesSaying(stuck.said()), 1) << out();
    ASSERT_TRUE(stopped()) << "domora did not end";
    EXPECT_EQ(runs(stuck), 2u) << line_->log();
    EXPECT_FALSE(sentAfterItRan(stuck)) << line_->log();
}

// A manager is killed while it holds the port; the next one, started by an
// ordinary user on the same pty, opens it at its first try and polls: the
// killed one left no mark on the tty that only root would pass.
class ManagerKilled : public DomoraOnALine {
protected:
    void SetUp() override { prepare(5); }
};

TEST_F(ManagerKilled, TheNextManagerOfAnOrdinaryUserOpensThePortAtOnce) {
    if (::geteuid() != 0) GTEST_SKIP() << "the next manager runs as another user";
    line_->openToAll();
    ASSERT_TRUE(line_->up());
    domora_test::startDomora(process_, root_, base_);
    ASSERT_TRUE(process_.waitForStarted(60000));
    ASSERT_TRUE(waitUntil([&] { return line_->queried(55, 3); }, 180s)) << out();
    ASSERT_TRUE(support::stop(process_.processId(), SIGKILL));
    ASSERT_TRUE(process_.waitForFinished(support::kHangMs));

    out_.clear();
    const std::size_t before = queries();
    domora_test::startDomora(process_, root_, base_, {}, asNobody());
    ASSERT_TRUE(process_.waitForStarted(60000));
    ASSERT_TRUE(waitUntil([&] { return queries() >= before + 2; }, 180s)) << out();
    EXPECT_FALSE(said("Cant connect to com")) << out();
    EXPECT_FALSE(said("is busy")) << out();
    ASSERT_TRUE(support::stop(process_.processId(), SIGTERM));
    ASSERT_TRUE(process_.waitForFinished(support::kHangMs)) << "domora did not end";
}

} // namespace
