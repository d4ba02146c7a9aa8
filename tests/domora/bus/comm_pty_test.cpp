// The comm thread on a real pty with the bus-controller simulator on the
// other end.
#include <gtest/gtest.h>

#include "support/killpoint.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <csignal>
#include <cstring>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "support/stop.h"
#include "bus_fakes.h"
#include "domora/bus/cmdlink.h"
#include "domora/bus/comm.h"
#include "domora/bus/dispatcher.h"
#include "domora/bus/serialport.h"
#include "sim.h"
#include "support/pty.h"
#include "support/tempdir.h"
#include "support/testpaths.h"

using namespace domora;
using namespace domora::testing;
using namespace std::chrono_literals;

namespace {

// Things seen on the dispatch thread, waited for by the test.
class Recorder {
public:
    void add(std::string s) {
        {
            std::lock_guard lock(mx_);
            items_.push_back(std::move(s));
        }
        cv_.notify_all();
    }
    bool waitFor(const std::string& s, std::chrono::milliseconds t = 3000ms) {
        std::unique_lock lock(mx_);
        return cv_.wait_for(lock, t, [&] { return std::find(items_.begin(), items_.end(), s) != items_.end(); });
    }
    std::vector<std::string> items() {
        std::lock_guard lock(mx_);
        return items_;
    }
    void clear() {
        std::lock_guard lock(mx_);
        items_.clear();
    }

private:
    std::mutex mx_;
    std::condition_variable cv_;
    std::vector<std::string> items_;
};

std::string hexOf(std::span<const std::uint8_t> b) {
    std::string s;
    char t[4];
    for (std::size_t i = 0; i < b.size(); ++i) {
        std::snprintf(t, sizeof t, i ? " %02X" : "%02X", b[i]);
        s += t;
    }
    return s;
}

// The pty `number` once it is freed (its holders may still be closing it),
// its master not blocking; null where another program took it first. Ptys
// below that number are kept open in `others`, so the next one opened takes
// it; one above it is given back and the try made again a moment later.
std::unique_ptr<support::Pty> ptyNumbered(const std::string& number,
                                          std::vector<std::unique_ptr<support::Pty>>& others) {
    const auto index = [](const std::string& name) { return std::stoi(name.substr(name.rfind('/') + 1)); };
    for (int i = 0; i < 500; ++i) {
        auto p = std::make_unique<support::Pty>();
        if (p->open() != 0) return nullptr;
        if (p->name() == number) {
            ::fcntl(p->master(), F_SETFL, ::fcntl(p->master(), F_GETFL) | O_NONBLOCK);
            return p;
        }
        if (index(p->name()) < index(number)) {
            others.push_back(std::move(p));
        } else {
            p.reset();
            std::this_thread::sleep_for(10ms);
        }
    }
    return nullptr;
}

bussim::Config devices(bool hub, int prefix) {
    auto c = *bussim::parseConfig("heating\nzonar 1 2\nzonar 1 3 122\nextern 2 1 72\nzonar 1 4 55\n", nullptr);
    c.hubFraming = hub;
    c.prefix = prefix;
    return c;
}

class BusOnPty : public ::testing::Test {
protected:
    void open(bool hub = false, int prefix = 0) {
        ASSERT_EQ(pty.open(), 0);
        ::fcntl(pty.master(), F_SETFL, ::fcntl(pty.master(), F_GETFL) | O_NONBLOCK);
        cfg = devices(hub, prefix);
        g.hubFraming = hub;
        g.TCP_INDEX_INC = prefix;
        g.notstart = true;
        hooks.deviceName = [](std::uint8_t h, std::uint8_t l) -> std::optional<DeviceName> {
            return DeviceName{"dev" + std::to_string(h) + "." + std::to_string(l), "Zonar"};
        };
        // A status read off the bus is checked for its doubled record.
        hooks.statusFrame = [this](std::span<const std::uint8_t> b, int off, bool dontCheck) {
            rec.add("status " + std::to_string(off) + " " + hexOf(b) + (dontCheck ? " unchecked" : ""));
        };
        hooks.takeExecutedEvent = [this](std::uint8_t, std::uint8_t) {
            rec.add("lEXEC");
            return std::string("Lamp");
        };
        hooks.timer = [this](BusTimer t, TimerMode m, int ms) {
            rec.add("timer " + std::to_string(int(t)) + " " + std::to_string(int(m)) + " " + std::to_string(ms));
        };
        sim = std::make_unique<bussim::Simulator>(cfg);
        sim->start(pty.master());
        comm.setFrameHandler([this](const RxFrame& f) {
            rec.add("buffer " + hexOf(f.bytes));
            if (beforeDecode) beforeDecode(f);
            disp.decode(f);
        });
        ASSERT_TRUE(comm.start(::ptsname(pty.master()), 115200));
    }
    void TearDown() override {
        comm.stop();
        if (sim) sim->stop();
        pty.close();
    }
    std::string statusLine(const bussim::Device& d) {
        return "status " + std::to_string(cfg.prefix) + " " + hexOf(bussim::statusBuffer(d, cfg.prefix));
    }

    support::Pty pty;
    bussim::Config cfg;
    std::unique_ptr<bussim::Simulator> sim;
    Globals g;
    BusHooks hooks;
    Recorder rec;
    // Runs on the dispatch thread before each buffer is decoded; set before open().
    std::function<void(const RxFrame&)> beforeDecode;
    LineCapture lines;
    Comm comm{g, hooks};
    bus::ClockReading clock = [] {
        bus::ClockReading c;
        c.year = 2024, c.month = 3, c.day = 9, c.hour = 14, c.minute = 5, c.second = 7, c.millisecond = 500;
        c.weekday = 6;
        return c;
    }();
    CmdLink link{g, hooks, comm, [this] { return clock; }};
    Dispatcher disp{g, hooks, link, comm};
};

void roundTrips(BusOnPty& t, bussim::Simulator& sim, CmdLink& link, Recorder& rec, const bussim::Config& cfg, bool hub,
                std::function<std::string(const bussim::Device&)> statusLine) {
    // A query of every device returns its doubled status record, whatever its length.
    for (const bussim::Device& d : cfg.devices) {
        link.query_device(d.h, d.l);
        EXPECT_TRUE(rec.waitFor(statusLine(d))) << int(d.h) << "," << int(d.l) << " length " << d.statusLength;
    }

    // An event: the Part's bytes on the wire, the echo confirmed with "OK",
    // then "lEXEC" reaches the dispatcher.
    const std::size_t before = sim.framesFromPc().size();
    ASSERT_TRUE(link.execevent(1, 2, {1, 5, 1, 0, 0}));
    EXPECT_TRUE(sim.waitForLine("OK 1,2", 2000ms));
    EXPECT_TRUE(rec.waitFor("lEXEC"));
    const auto frames = sim.framesFromPc();
    ASSERT_GE(frames.size(), before + 2);
    if (hub) {
        EXPECT_EQ(frames[before], bytes({10, 1, 2, 0xFE, 0xFE, 'e', 'E', 'V', 1, 5, 1, 0, 0}));
        EXPECT_EQ(frames[before + 1], bytes({4, 1, 2, 0xFE, 0xFE, 'O', 'K'}));
    } else {
        EXPECT_EQ(frames[before], bytes({8, 1, 2, 'e', 'E', 'V', 1, 5, 1, 0, 0}));
        EXPECT_EQ(frames[before + 1], bytes({2, 1, 2, 'O', 'K'}));
    }
    (void)t;
}

TEST_F(BusOnPty, QueriesEventsAndConfirmationsOnThePlainBus) {
    open();
    roundTrips(*this, *sim, link, rec, cfg, false, [this](const bussim::Device& d) { return statusLine(d); });
    EXPECT_TRUE(lines.waitFor("dev1.2 ->    lEXEC", 2000ms));
}

TEST_F(BusOnPty, HubFramingWithExtendedAddressTakesTheSameRoad) {
    open(true, 3);
    roundTrips(*this, *sim, link, rec, cfg, true, [this](const bussim::Device& d) { return statusLine(d); });
}

TEST_F(BusOnPty, AConfigurationBlockGoesThroughTheHubCutTo254Bytes) {
    open(true);
    bus::Bytes block(255, 0);
    block[0] = 254;
    block[1] = 1;
    block[2] = 2;
    for (std::size_t i = 3; i < block.size(); ++i) block[i] = std::uint8_t(i);
    ASSERT_TRUE(comm.write_bin_rs232(block, true));
    bus::Bytes want(254, 0xFE);
    want[0] = 253;
    want[1] = 1;
    want[2] = 2;
    std::copy(block.begin() + 3, block.begin() + 252, want.begin() + 5);
    bool seen = false;
    for (int i = 0; i < 300 && !seen; ++i) {
        for (const auto& f : sim->framesFromPc()) seen = seen || f == want;
        if (!seen) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(seen) << (sim->framesFromPc().empty() ? "nothing" : hexOf(sim->framesFromPc().back()));
    // A text command whose count byte would wrap is still refused.
    EXPECT_FALSE(bus::textCommand(1, 2, std::string(252, 'x'), true).has_value());
}

TEST_F(BusOnPty, SetTimeFrameOnTheWire) {
    open();
    ASSERT_TRUE(link.settime(1, 2));
    ASSERT_TRUE(sim->waitForLine("settime 1,2", 2000ms));
    const auto frames = sim->framesFromPc();
    EXPECT_EQ(frames.back(), bytes({20, 1, 2, 'c', 7, 5, 14, 9, 7, 3, 24, 3, '-', '-', 7, 5, 14, 9, 7, 3, 24, 3, 0}));
    EXPECT_FALSE(comm.wasSend());
}

TEST_F(BusOnPty, GapsOf2msJoinABufferAndGapsOf5msSplitIt) {
    open();
    const bus::Bytes frame = sim->textFrame(1, 2, "lGAPTEST");
    const std::string whole = "buffer " + hexOf(frame);
    const std::string firstHalf = "buffer " + hexOf(std::span(frame).first(frame.size() / 2));
    // The scheduler may stretch a gap, or wake the reader only after the
    // second half arrived; a try only counts when the gap the simulator
    // produced was what it asked for, and a loaded machine gets many tries.
    auto tryGap = [&](int ms, const std::string& expected) {
        for (int attempt = 0; attempt < 50; ++attempt) {
            rec.clear();
            const std::size_t gapsBefore = sim->splitGaps().size();
            sim->injectSplit(frame, ms);
            rec.waitFor(expected, 300ms);
            std::this_thread::sleep_for(20ms);
            const auto gaps = sim->splitGaps();
            if (gaps.size() <= gapsBefore) continue;
            const long gap = gaps.back();
            if (ms == 2 && gap >= 2900) continue; // overslept into the silence time
            const auto items = rec.items();
            if (std::find(items.begin(), items.end(), expected) != items.end()) return true;
        }
        return false;
    };
    EXPECT_TRUE(tryGap(2, whole));
    EXPECT_TRUE(tryGap(5, firstHalf));
}

TEST_F(BusOnPty, SeveralFramesInOneBufferAndUnsolicitedNotices) {
    open();
    bus::Bytes two = sim->textFrame(1, 2, "lEXEC");
    const bus::Bytes zone = sim->textFrame(1, 2, "lZONE-2");
    two.insert(two.end(), zone.begin(), zone.end());
    sim->inject(two);
    EXPECT_TRUE(rec.waitFor("lEXEC"));
    EXPECT_TRUE(rec.waitFor("timer 4 1 4000")); // the SMS timer of the zone change
    EXPECT_EQ(rec.items().front(), "buffer " + hexOf(two));

    sim->inject(sim->textFrame(2, 1, "lALARM"));
    EXPECT_TRUE(rec.waitFor("timer 0 1 3000"));
    rec.clear();
    link.reset_all_devs();
    EXPECT_TRUE(rec.waitFor("timer 0 0 4000")); // restart: polling held for WAIT_FOR_RESET_DEV
    EXPECT_TRUE(rec.waitFor("timer 3 3 3100"));
}

// Another device's "lEXEC" right behind an echo, in one read (a device
// ends its event as the next device echoes, or the reader comes late): the
// echo is confirmed and the "lEXEC" settles its own device's event, not
// read as the echo's tail.
// Devices that answer nothing of their own: the test plays them.
bussim::Faults silent() {
    bussim::Faults f;
    f.silence = true;
    return f;
}

class EchoThenLexec : public BusOnPty, public ::testing::WithParamInterface<bool> {};

TEST_P(EchoThenLexec, TheLexecRightBehindAnEchoInOneReadIsNotLost) {
    const bool hub = GetParam();
    open(hub, hub ? 3 : 0);
    Recorder executed;
    hooks.takeExecutedEvent = [&](std::uint8_t h, std::uint8_t l) {
        executed.add(std::to_string(h) + "," + std::to_string(l));
        return std::string("Lamp");
    };
    // The devices answer nothing of their own; the test plays them.
    sim->setFaults(silent());
    ASSERT_TRUE(link.execevent(1, 2, {1, 5, 1, 255, 255}));
    ASSERT_TRUE(sim->waitForLine(hub ? "rx 0A 01 02 FE FE 65 45 56" : "rx 08 01 02 65 45 56", 60000ms));
    bus::Bytes burst(static_cast<std::size_t>(cfg.prefix), 0x7E);
    if (hub)
        burst.insert(burst.end(), {10, 0xFE, 0xFE, 1, 2});
    else
        burst.insert(burst.end(), {1, 2});
    burst.insert(burst.end(), {'e', 'E', 'V', 1, 5, 1, 255, 255});
    const bus::Bytes lexec = sim->textFrame(1, 3, "lEXEC");
    burst.insert(burst.end(), lexec.begin(), lexec.end());
    sim->inject(burst);
    EXPECT_TRUE(sim->waitForLine(hub ? "rx 04 01 02 FE FE 4F 4B" : "rx 02 01 02 4F 4B", 60000ms)) << "the echo's OK";
    EXPECT_TRUE(executed.waitFor("1,3", 60000ms));
    EXPECT_EQ(executed.items(), std::vector<std::string>{"1,3"});
    comm.stop(); // no thread of the link outlives the recorder
}

INSTANTIATE_TEST_SUITE_P(Framings, EchoThenLexec, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "HubFraming" : "BusFraming"; });

// Ends the link's threads when a test leaves, however it leaves, after
// letting go of what holds them.
struct StopAtEnd {
    Comm& comm;
    std::function<void()> first = [] {};
    ~StopAtEnd() {
        first();
        comm.stop();
    }
};

// The echo of an event sent to `h`,`l` as the device sends it back: the
// frame as written, behind the prefix.
bus::Bytes echoOfEvent(const bussim::Config& cfg, bool hub, std::uint8_t h, std::uint8_t l) {
    bus::Bytes echo(static_cast<std::size_t>(cfg.prefix), 0x7E);
    if (hub)
        echo.insert(echo.end(), {10, 0xFE, 0xFE, h, l});
    else
        echo.insert(echo.end(), {h, l});
    echo.insert(echo.end(), {'e', 'E', 'V', 1, 5, 1, 255, 255});
    return echo;
}

std::string eventOnTheWire(bool hub, std::uint8_t l) {
    return std::string(hub ? "rx 0A 01 " : "rx 08 01 ") + (l < 10 ? "0" : "") + std::to_string(l) +
           (hub ? " FE FE 65 45 56" : " 65 45 56");
}

std::string okOnTheWire(bool hub, std::uint8_t l) {
    return std::string(hub ? "rx 04 01 " : "rx 02 01 ") + (l < 10 ? "0" : "") + std::to_string(l) +
           (hub ? " FE FE 4F 4B" : " 4F 4B");
}

// The echo of a text command is shown as the command alone: the "lEXEC"
// right behind it in the same read is not shown as part of it, and is shown
// once, as its own device's notice.
TEST_F(BusOnPty, TheEchoOfATextCommandIsShownWithoutTheLexecBehindIt) {
    open();
    sim->setFaults(silent());
    ASSERT_TRUE(link.run_command(1, 2, "eRESET"));
    ASSERT_TRUE(sim->waitForLine("rx 06 01 02 65 52 45 53 45 54", 60000ms)) << ::testing::PrintToString(sim->lines());
    bus::Bytes burst{1, 2, 'e', 'R', 'E', 'S', 'E', 'T'};
    const bus::Bytes lexec = sim->textFrame(1, 3, "lEXEC");
    burst.insert(burst.end(), lexec.begin(), lexec.end());
    sim->inject(burst);
    EXPECT_TRUE(sim->waitForLine(okOnTheWire(false, 2), 60000ms)) << "the echo's OK";
    ASSERT_TRUE(lines.waitFor("dev1.3 ->    lEXEC", 60000ms));
    comm.stop();
    std::vector<std::string> shown;
    for (const auto& l : lines.lines())
        if (l.find(" ->    ") != std::string::npos) shown.push_back(l);
    EXPECT_EQ(shown, (std::vector<std::string>{"dev1.2 ->    eRESET", "dev1.3 ->    lEXEC"}));
}

// Another device's status right behind an echo, in one read: it is decoded
// once, as its own buffer and checked for its doubled record, and it leaves
// alone the echo of a command the PC sent while the echo was dispatched (the
// reader already settled the echo the read confirmed).
class EchoThenStatus : public BusOnPty, public ::testing::WithParamInterface<bool> {};

TEST_P(EchoThenStatus, TheStatusRightBehindAnEchoIsDecodedOnceAndLeavesTheNextEchoAwaited) {
    const bool hub = GetParam();
    const bussim::Config devs = devices(hub, hub ? 3 : 0);
    const bussim::Device other = devs.devices.at(2);
    ASSERT_EQ(int(other.h) * 256 + other.l, 1 * 256 + 3);
    const bus::Bytes firstEcho = echoOfEvent(devs, hub, 1, 2);
    std::atomic<int> echoes{0};
    // The PC's next command goes while the echo's buffer is dispatched,
    // before the status behind it.
    beforeDecode = [&](const RxFrame& f) {
        if (f.bytes == firstEcho && ++echoes == 1) {
            EXPECT_TRUE(link.execevent(1, 4, {1, 5, 1, 255, 255}));
        }
    };
    const StopAtEnd stop{comm}; // no thread of the link outlives the lambda's locals
    open(hub, hub ? 3 : 0);
    // The devices answer nothing of their own; the test plays them.
    sim->setFaults(silent());
    ASSERT_TRUE(link.execevent(1, 2, {1, 5, 1, 255, 255}));
    ASSERT_TRUE(sim->waitForLine(eventOnTheWire(hub, 2), 60000ms));
    bus::Bytes burst = echoOfEvent(cfg, hub, 1, 2);
    const bus::Bytes status = bussim::statusBuffer(other, cfg.prefix);
    burst.insert(burst.end(), status.begin(), status.end());
    sim->inject(burst);
    EXPECT_TRUE(sim->waitForLine(okOnTheWire(hub, 2), 60000ms)) << "the echo's OK";
    EXPECT_TRUE(rec.waitFor(statusLine(other), 60000ms));
    ASSERT_TRUE(sim->waitForLine(eventOnTheWire(hub, 4), 60000ms)) << "the next command";
    // The status came after the next command went: its echo is still awaited.
    sim->inject(echoOfEvent(cfg, hub, 1, 4));
    EXPECT_TRUE(sim->waitForLine(okOnTheWire(hub, 4), 60000ms)) << "the next command's echo is confirmed";
    EXPECT_EQ(comm.confirmations(1, 4), 1u);
    comm.stop();
    const auto items = rec.items();
    EXPECT_EQ(std::count_if(items.begin(), items.end(), [](const std::string& i) { return i.rfind("status ", 0) == 0; }), 1)
        << ::testing::PrintToString(items);
    EXPECT_NE(std::find(items.begin(), items.end(), "buffer " + hexOf(status)), items.end()) << "a buffer of its own";
}

INSTANTIATE_TEST_SUITE_P(Framings, EchoThenStatus, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "HubFraming" : "BusFraming"; });

// A status read while the PC awaited another echo settles that echo at once
// (the reader refuses it as the echo); when its buffer is decoded after the
// PC's next command went, that command's echo is still awaited.
TEST_F(BusOnPty, AStatusDecodedAfterTheNextCommandWentLeavesThatCommandsEchoAwaited) {
    std::mutex mx;
    std::condition_variable cv;
    bool held = false, release = false;
    // The dispatch thread is held on an earlier notice, as by a slow decode.
    beforeDecode = [&](const RxFrame& f) {
        if (hexOf(f.bytes).find("6C 48 4F 4C 44") == std::string::npos) return; // "lHOLD"
        std::unique_lock lock(mx);
        held = true;
        cv.notify_all();
        cv.wait_for(lock, 60000ms, [&] { return release; });
    };
    auto letGo = [&] {
        std::lock_guard lock(mx);
        release = true;
        cv.notify_all();
    };
    // Declared after what the lambdas use: on every way out the dispatch
    // thread is let go and ended before those go.
    const StopAtEnd stop{comm, letGo};
    open();
    sim->setFaults(silent());
    sim->inject(sim->textFrame(1, 5, "lHOLD"));
    {
        std::unique_lock lock(mx);
        ASSERT_TRUE(cv.wait_for(lock, 60000ms, [&] { return held; }));
    }
    ASSERT_TRUE(link.execevent(1, 2, {1, 5, 1, 255, 255}));
    ASSERT_TRUE(sim->waitForLine(eventOnTheWire(false, 2), 60000ms));
    const bussim::Device other = cfg.devices.at(2);
    sim->inject(bussim::statusBuffer(other, cfg.prefix));
    bool settled = false;
    for (int i = 0; i < 6000 && !settled; ++i) {
        settled = !comm.wasSend();
        if (!settled) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(settled) << "the read of the status settles the awaited echo";
    ASSERT_TRUE(link.execevent(1, 4, {1, 5, 1, 255, 255}));
    ASSERT_TRUE(sim->waitForLine(eventOnTheWire(false, 4), 60000ms));
    letGo();
    EXPECT_TRUE(rec.waitFor(statusLine(other), 60000ms));
    sim->inject(echoOfEvent(cfg, false, 1, 4));
    EXPECT_TRUE(sim->waitForLine(okOnTheWire(false, 4), 60000ms)) << "the next command's echo is confirmed";
    EXPECT_EQ(comm.confirmations(1, 4), 1u);
    EXPECT_EQ(comm.confirmations(1, 2), 0u);
}

TEST_F(BusOnPty, RelayFramesGoBackUnchanged) {
    open();
    const bus::Bytes relay = sim->relayFrame('b', false);
    sim->inject(relay);
    ASSERT_TRUE(sim->waitForLine("rx " + hexOf(relay), 2000ms));
    EXPECT_TRUE(rec.items().empty() || rec.items().front().rfind("buffer", 0) != 0);
}

// A relay frame in hub form (the hub's marks at bytes 1 and 2) goes back only
// as a 'b' frame, turned into an 'f' frame at bytes 5 and 19 and sent in bus
// form; an 'f' frame in hub form sends nothing; any other relay frame goes back
// as it came. The same under the bus and the hub framing.
class RelayOnPty : public BusOnPty, public ::testing::WithParamInterface<bool> {};

TEST_P(RelayOnPty, HubFormBecomesAnFFrameAndAnFFrameSendsNothing) {
    open(GetParam());
    struct Case {
        char kind;
        bool hubMarked;
        bool sent;
    };
    for (const Case c : {Case{'b', true, true}, Case{'f', true, false}, Case{'b', false, true}, Case{'f', false, true}}) {
        SCOPED_TRACE(std::string("kind ") + c.kind + (c.hubMarked ? " in hub form" : " plain"));
        bus::Bytes want;
        const bus::Bytes relay = sim->relayFrame(c.kind, c.hubMarked);
        if (c.sent && c.hubMarked) {
            want.assign(relay.begin(), relay.begin() + 27);
            want[0] = 24;
            want[5] = want[19] = 'f';
        } else if (c.sent) {
            want = relay;
        }
        // A plain relay frame after each case, once the PC has taken the
        // case's frame (a relay frame restarts the polling timer): when it is
        // back, whatever the case's frame made the PC send has arrived.
        const bus::Bytes marker = sim->relayFrame('b', false);
        want.insert(want.end(), marker.begin(), marker.end());
        const std::size_t before = sim->framesFromPc().size();
        rec.clear();
        sim->inject(relay);
        const auto restarted = [&] {
            for (int i = 0; i < 1500; ++i) {
                for (const auto& item : rec.items())
                    if (item.starts_with("timer ") && item.ends_with(" 489")) return true;
                std::this_thread::sleep_for(10ms);
            }
            return false;
        };
        ASSERT_TRUE(restarted());
        sim->inject(marker);
        bus::Bytes got;
        for (int i = 0; i < 300 && got.size() < want.size(); ++i) {
            std::this_thread::sleep_for(10ms);
            got.clear();
            const auto frames = sim->framesFromPc();
            for (std::size_t f = before; f < frames.size(); ++f) got.insert(got.end(), frames[f].begin(), frames[f].end());
        }
        EXPECT_EQ(hexOf(got), hexOf(want));
    }
}

INSTANTIATE_TEST_SUITE_P(Framings, RelayOnPty, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "HubFraming" : "BusFraming"; });

TEST_F(BusOnPty, WrongEchoIsNotConfirmedAndSilenceLeavesNoTrace) {
    open();
    bussim::Faults wrongEcho;
    wrongEcho.wrongEcho = true;
    sim->setFaults(wrongEcho);
    ASSERT_TRUE(link.execevent(1, 2, {1, 5, 1, 0, 0}));
    EXPECT_TRUE(sim->waitForLine("no OK from the PC for 1,2", 3000ms));
    EXPECT_FALSE(comm.wasSend());

    sim->setFaults(silent());
    const std::size_t before = sim->framesFromPc().size();
    link.query_device(1, 2);
    EXPECT_TRUE(sim->waitForLine("rx 01 01 02 71", 2000ms));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(sim->framesFromPc().size(), before + 1);
    for (const auto& item : rec.items()) EXPECT_EQ(item.rfind("status", 0), std::string::npos) << item;
}

TEST_F(BusOnPty, WritesFailWhenOfflineOrClosedAndShutDownIsPrompt) {
    open();
    g.offline = true;
    EXPECT_FALSE(link.run_command(1, 2, "eIRSCAN"));
    g.offline = false;
    EXPECT_TRUE(link.run_command(1, 2, "eIRSCAN"));
    EXPECT_TRUE(comm.stop());
    EXPECT_FALSE(link.run_command(1, 2, "eIRSCAN"));
    EXPECT_FALSE(comm.portOpen());
    // A frame that did not go out awaits no echo.
    EXPECT_FALSE(link.execevent(1, 2, {1, 5, 1, 0, 0}));
    EXPECT_FALSE(comm.wasSend());
}

// Over a transparent hub link under the hub framing, a frame sent without
// the hub marker is confirmed by sending its echo back; that ends the
// exchange as the "OK" does, and the answers after it are not taken for
// an echo. A frame the link did not take awaits nothing.
TEST(HubLink, TheConfirmationOfAFrameWithoutTheHubMarkerEndsTheExchange) {
    Globals g;
    g.hubFraming = true;
    BusHooks hooks;
    std::vector<bus::Bytes> out;
    bool linkTakes = true;
    hooks.tcpGatewayEnabled = [] { return true; };
    hooks.sendViaTcp = [&](std::span<const std::uint8_t> b) {
        if (linkTakes) out.emplace_back(b.begin(), b.end());
        return linkTakes;
    };
    Comm comm(g, hooks);
    ASSERT_TRUE(comm.write_bin_rs232_TCP(bytes({10, 1, 2, 'e', 'E', 'V', 1, 5, 1, 0, 0})));
    ASSERT_TRUE(comm.wasSend());
    // The hub gives the frame back in the layout the copy keeps.
    comm.ReadFromEthernet(bytes({8, 'e', 'E', 1, 2, 'V', 1, 5, 1, 0, 0}));
    ASSERT_EQ(out.size(), 2u) << "the echo is sent back";
    EXPECT_FALSE(comm.wasSend());

    linkTakes = false;
    EXPECT_FALSE(comm.write_bin_rs232_TCP(bytes({10, 1, 2, 'e', 'E', 'V', 1, 6, 1, 0, 0})));
    EXPECT_FALSE(comm.wasSend());
}

// With /debug, what arrives over the hub link is shown as the bus line's
// answers are: control bytes escaped, never written raw into the window.
TEST(HubLink, TheDebugLineOfWhatArrivesIsShownEscaped) {
    Globals g;
    g.debugtimer = true;
    BusHooks hooks;
    LineCapture lines;
    Comm comm(g, hooks);
    comm.ReadFromEthernet(bytes({1, 2, 'l', 'A', '\x1b', '[', '2', 'J', '\r', 'B'}));
    bool shown = false;
    for (const auto& l : lines.lines())
        if (l.rfind("<<", 0) == 0) {
            shown = true;
            EXPECT_EQ(l.find('\x1b'), std::string::npos) << l;
            EXPECT_EQ(l.find('\r'), std::string::npos) << l;
        }
    EXPECT_TRUE(shown);
}

// Nobody reads the far end of the line: once its buffer is full a frame
// cannot go out within the write's time, and such a frame awaits no echo.
TEST(BusPort, AFrameThatCouldNotBeWrittenAwaitsNoEcho) {
    support::Pty pty;
    ASSERT_EQ(pty.open(), 0);
    Globals g;
    BusHooks hooks;
    LineCapture lines;
    Comm comm(g, hooks);
    comm.setLineWatch(3600s, 3600s);
    ASSERT_TRUE(comm.start(pty.name(), 115200));
    bus::Bytes block(254, 0x55);
    block[0] = 253;
    block[1] = 1;
    block[2] = 2;
    int written = 0;
    while (written < 100000 && comm.write_bin_rs232(block, false)) ++written;
    ASSERT_LT(written, 100000) << "the line never filled";
    EXPECT_TRUE(lines.waitFor("Com port write failed", 2000ms));
    EXPECT_TRUE(comm.portOpen()) << "the port itself is still there";
    EXPECT_FALSE(comm.wasSend());
    EXPECT_TRUE(comm.stop());
}

// The port's refusal changes while it is tried again: first the name leads
// nowhere, then to a port another manager holds (root or not: the lock
// refuses it), then that manager lets go. Each refusal is said once as it
// comes, and the port is taken when it is free.
TEST(BusLine, EachRefusalIsSaidAsItChangesAndTheFreedPortIsTaken) {
    const support::TempDir temp("busrefusal");
    const auto link = temp.path() / "com";
    Globals g;
    BusHooks hooks;
    LineCapture lines;
    Comm second(g, hooks);
    second.setLineWatch(50ms, 3600s);
    EXPECT_FALSE(second.start(link.string(), 115200));
    EXPECT_TRUE(lines.waitFor("is not there", 5000ms));

    support::Pty pty;
    ASSERT_EQ(pty.open(), 0);
    ::fcntl(pty.master(), F_SETFL, ::fcntl(pty.master(), F_GETFL) | O_NONBLOCK);
    bussim::Simulator sim(devices(false, 0));
    sim.start(pty.master());
    auto first = std::make_unique<Comm>(g, hooks);
    first->setLineWatch(3600s, 3600s);
    ASSERT_TRUE(first->start(pty.name(), 115200));
    std::filesystem::create_symlink(pty.name(), link);
    EXPECT_TRUE(lines.waitFor("is busy: another program holds it", 5000ms));
    EXPECT_EQ(lines.count("is open again"), 0u);

    EXPECT_TRUE(first->stop());
    first.reset();
    EXPECT_TRUE(lines.waitFor("is open again: polling runs again", 5000ms));
    const auto q = bus::textCommand(1, 2, "q", false);
    ASSERT_TRUE(q && second.Write_rs232(*q));
    EXPECT_TRUE(sim.waitForLine("status 1,2", 5000ms));
    EXPECT_TRUE(second.stop());
    sim.stop();
    EXPECT_EQ(lines.count("is not there"), 1u);
    EXPECT_EQ(lines.count("is busy"), 1u);
}

// A line's bytes are counted per second: minutes of busy polling stay
// below the bound however much they add up to, and a source that never
// pauses passes it within its first second.
TEST(FloodBound, MinutesOfPollingAreNoFloodAndASecondWithoutPauseIs) {
    using Clock = std::chrono::steady_clock;
    const std::size_t bound = floodBound(115200);
    FloodMeter meter(bound);
    Clock::time_point t{std::chrono::hours(1)};
    meter.restart(t);
    // Ten minutes: a 300-byte answer every 100 ms, and once a second a
    // burst of nearly a second's bound split over the second's turn.
    std::size_t total = 0;
    for (int tick = 0; tick < 10 * 60 * 10; ++tick) {
        t += std::chrono::milliseconds(100);
        std::size_t n = 300;
        if (tick % 10 == 9 || tick % 10 == 0) n += bound / 2 - 3000;
        total += n;
        ASSERT_FALSE(meter.add(t, n)) << "a flood after " << tick / 10 << " s of polling";
    }
    EXPECT_GT(total, 10 * bound) << "more than the bound in all";

    // /dev/zero: 4 KiB a millisecond.
    int ms = 0;
    while (!meter.add(t + std::chrono::milliseconds(ms), 4096) && ms < 1000) ++ms;
    EXPECT_LT(ms, 1000) << "a flood is seen within its first second";
    // A reopen starts a new second.
    meter.restart(t + std::chrono::seconds(5));
    EXPECT_FALSE(meter.add(t + std::chrono::seconds(5), 300));
}

// The port's name leads to /dev/null, which reads as a line whose far end
// has gone and never as a flood; once the name leads to the bus it is
// opened and polled.
TEST(BusLine, ANameLeadingToDevNullIsAGoneLineNotAFlood) {
    const support::TempDir temp("busnull");
    const auto link = temp.path() / "com";
    std::filesystem::create_symlink("/dev/null", link);
    Globals g;
    BusHooks hooks;
    LineCapture lines;
    Comm comm(g, hooks);
    comm.setLineWatch(100ms, 3600s);
    comm.start(link.string(), 115200);
    EXPECT_TRUE(lines.waitFor("the line has hung up", 5000ms));

    support::Pty pty;
    ASSERT_EQ(pty.open(), 0);
    ::fcntl(pty.master(), F_SETFL, ::fcntl(pty.master(), F_GETFL) | O_NONBLOCK);
    bussim::Simulator sim(devices(false, 0));
    sim.start(pty.master());
    std::filesystem::remove(link);
    std::filesystem::create_symlink(pty.name(), link);
    EXPECT_TRUE(lines.waitFor("is open again: polling runs again", 5000ms));
    const auto q = bus::textCommand(1, 2, "q", false);
    ASSERT_TRUE(q && comm.Write_rs232(*q));
    EXPECT_TRUE(sim.waitForLine("status 1,2", 5000ms)) << "the bus is polled";
    EXPECT_TRUE(comm.stop());
    sim.stop();
    EXPECT_EQ(lines.count("sends without a pause"), 0u);
    EXPECT_EQ(lines.count("is open again"), 1u) << "/dev/null is never taken for the line";
    EXPECT_EQ(lines.count("the line has hung up"), 1u);
}

// A port missing at the start is tried again like a hung-up line; writers
// fail meanwhile, and stop() does not wait for it.
TEST(BusPort, MissingDeviceIsTriedAgainAndWritersFailMeanwhile) {
    Globals g;
    BusHooks hooks;
    LineCapture lines;
    Comm comm(g, hooks);
    comm.setLineWatch(50ms, 3600s);
    EXPECT_FALSE(comm.start("/dev/domora-no-such-port", 115200));
    const bus::Bytes q{3, 1, 1, 'q'};
    EXPECT_FALSE(comm.Write_rs232(q));
    EXPECT_TRUE(lines.waitFor("Com port /dev/domora-no-such-port is not there; it is opened as soon as it is", 5000ms));
    std::this_thread::sleep_for(200ms); // tries that find nothing say nothing more
    EXPECT_TRUE(comm.stop());
    EXPECT_TRUE(lines.has("Cant connect to com: check port settings in \"com.cfg\" file"));
    const auto said = lines.lines();
    EXPECT_EQ(std::count_if(said.begin(), said.end(),
                            [](const std::string& l) { return l.find("Cant connect") != std::string::npos; }),
              1);
}

// A stop that comes while the threads are just starting must end both of
// them: a wake-up that slips past the dispatcher leaves it waiting for good.
TEST(BusPort, StopRightAfterStartEndsBothThreadsEveryTime) {
    Globals g;
    BusHooks hooks;
    LineCapture lines;
    for (int i = 0; i < 10000; ++i) {
        Comm comm(g, hooks);
        comm.setLineWatch(3600s, 3600s);
        comm.start("/dev/domora-no-such-port", 115200);
        ASSERT_TRUE(comm.stop()) << "start " << i;
    }
}

} // namespace

namespace {

// A "com.cfg" that is there but cannot be read (a folder; mode 000 for an
// ordinary user) names a port nobody may guess: nothing is opened, not the
// default port, and one line says why.
TEST(BusPort, AComCfgThatCannotBeReadOpensNothingAndIsSaidOnce) {
    struct Case {
        const char* what;
        bool folder;
    };
    for (const Case c : {Case{"a folder", true}, Case{"mode 000 for an ordinary user", false}}) {
        SCOPED_TRACE(c.what);
        if (!c.folder && ::geteuid() != 0) continue; // the owner itself: chmod would not keep it out as root does not
        const support::TempDir temp("comcfg-unreadable");
        const std::filesystem::path cfg = temp.path() / "com.cfg";
        if (c.folder) {
            std::filesystem::create_directories(cfg);
        } else {
            std::ofstream(cfg) << "/dev/pts/0\r\n115200\r\n";
            ASSERT_EQ(::chmod(cfg.c_str(), 0), 0);
            ASSERT_EQ(::chmod(temp.path().c_str(), 0755), 0);
        }
        Globals g;
        g.path = temp.path().string();
        BusHooks hooks;
        LineCapture lines;
        bool started;
        {
            std::optional<support::AsNobody> nobody;
            if (!c.folder) nobody.emplace();
            Comm comm(g, hooks);
            comm.setLineWatch(3600s, 3600s);
            started = comm.startFromComCfg();
            EXPECT_FALSE(comm.portOpen());
            EXPECT_TRUE(comm.stop());
        }
        EXPECT_FALSE(started);
        const auto said = lines.lines();
        ASSERT_EQ(said.size(), 1u) << ::testing::PrintToString(said);
        EXPECT_NE(said[0].find("com.cfg"), std::string::npos) << said[0];
        EXPECT_NE(said[0].find("no com port is opened"), std::string::npos) << said[0];
    }
}

TEST(BusPort, ComCfgNamesThePortAndItsSpeed) {
    const support::TempDir temp("comcfg");
    const auto& base = temp.path();
    std::string error;
    ComSettings s = readComCfg(base); // missing file
    EXPECT_EQ(s.port, "com1");
    EXPECT_EQ(s.speed, 115200);
    EXPECT_EQ(comDevice(s.port, &error), "/dev/ttyS0");

    std::ofstream(base / "COM.CFG") << "COM12\r\nabc\r\n";
    s = readComCfg(base);
    EXPECT_EQ(comDevice(s.port, &error), "/dev/ttyS11");
    EXPECT_EQ(s.speed, 115200);
    EXPECT_EQ(comDevice("\\\\.\\COM12", &error), "/dev/ttyS11");
    EXPECT_EQ(comDevice("/dev/pts/7", &error), "/dev/pts/7");
    EXPECT_EQ(comDevice("../etc/passwd", &error), "");
    std::ofstream(base / "COM.CFG") << "/dev/ttyUSB0\r\n57600\r\n";
    EXPECT_EQ(readComCfg(base).speed, 57600);
}

} // namespace

namespace {

// The bus simulator program on a pty linked at a fixed name, as a
// settings file names the port.
class SimProgram {
public:
    SimProgram(std::filesystem::path link, std::filesystem::path log) : link_(std::move(link)), log_(std::move(log)) {}
    ~SimProgram() { stop(); }
    bool start() {
        const std::string program = testpaths::program("bussim");
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            support::dieWithParent(parent);
            const int null = ::open("/dev/null", O_RDONLY);
            ::dup2(null, 0);
            ::execl(program.c_str(), "bussim", "--link", link_.c_str(), "--log", log_.c_str(), nullptr);
            ::_exit(127);
        }
        for (int i = 0; i < 1000 && !std::filesystem::exists(link_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return pid_ > 0 && std::filesystem::exists(link_);
    }
    void stop() {
        if (pid_ <= 0) return;
        support::stop(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    std::size_t count(const std::string& text) const {
        std::ifstream in(log_);
        std::size_t n = 0;
        for (std::string line; std::getline(in, line);)
            if (line.find(text) != std::string::npos) ++n;
        return n;
    }

private:
    std::filesystem::path link_, log_;
    pid_t pid_ = -1;
};

// The line goes and comes back under the same name while a poller queries
// a device every 50 ms: the port is closed and the loss said once (no write
// error at every query), the line is opened again and the queries reach the
// new simulator; a line where nothing answers is reported once.
TEST(BusLine, AHungUpLineIsOpenedAgainAndPollingGoesOn) {
    const support::TempDir temp("busline");
    const auto link = temp.path() / "com";
    SimProgram sim(link, temp.path() / "sim.log");
    ASSERT_TRUE(sim.start());

    Globals g;
    BusHooks hooks;
    LineCapture lines;
    Comm comm(g, hooks);
    comm.setLineWatch(300ms, 1500ms);
    ASSERT_TRUE(comm.start(link.string(), 115200));
    std::atomic<bool> polling{true};
    std::thread poller([&] {
        const auto q = bus::textCommand(1, 2, "q", false);
        while (polling && q) {
            comm.Write_rs232(*q);
            std::this_thread::sleep_for(50ms);
        }
    });
    auto waitUntil = [](const std::function<bool()>& done) {
        for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(10ms);
        return done();
    };
    EXPECT_TRUE(waitUntil([&] { return sim.count("status 1,2") > 0; })) << "polling runs";

    sim.stop();
    EXPECT_TRUE(lines.waitFor("the line has hung up", 10000ms));
    EXPECT_TRUE(waitUntil([&] { return !comm.portOpen(); })) << "the hung-up port is closed";
    std::this_thread::sleep_for(1000ms); // twenty queries into the gone line
    const std::size_t before = sim.count("status 1,2");
    ASSERT_TRUE(sim.start()) << "the simulator comes back on the same link";
    EXPECT_TRUE(lines.waitFor("is open again: polling runs again", 10000ms));
    EXPECT_TRUE(waitUntil([&] { return sim.count("status 1,2") > before; })) << "the new simulator is polled";
    polling = false;
    poller.join();

    // Nothing answers a line nobody polls.
    EXPECT_TRUE(lines.waitFor("No device has answered on the com port for 1 s", 10000ms));
    EXPECT_TRUE(comm.stop());
    sim.stop();

    std::size_t hungUp = 0, writeFailed = 0, silent = 0;
    for (const auto& l : lines.lines()) {
        hungUp += l.find("the line has hung up") != std::string::npos;
        writeFailed += l.find("Com port write failed") != std::string::npos;
        silent += l.find("No device has answered") != std::string::npos;
    }
    EXPECT_EQ(hungUp, 1u) << "said once";
    EXPECT_LE(writeFailed, 1u) << "no write error at every query";
    EXPECT_EQ(silent, 1u);
}

} // namespace

namespace {

// Runs `fn` in a child process, as the user nobody when this test runs as
// root (root opens a port held exclusively all the same). The child is made
// at once and runs `fn` at go(): made before a Comm starts its threads, it
// inherits no lock one of them holds.
class AnotherUser {
public:
    explicit AnotherUser(const std::function<int()>& fn) {
        int p[2];
        if (::pipe(p) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(p[1]);
            char go = 0;
            if (::read(p[0], &go, 1) != 1) ::_exit(97);
            if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
                ::_exit(99);
            ::_exit(fn());
        }
        ::close(p[0]);
        go_ = p[1];
    }
    ~AnotherUser() { go(); }
    // The child's exit code.
    int go() {
        if (go_ >= 0) {
            (void)!::write(go_, "g", 1);
            ::close(go_);
            go_ = -1;
        }
        if (pid_ > 0) {
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
            code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 98;
        }
        return code_;
    }

private:
    pid_t pid_ = -1;
    int go_ = -1;
    int code_ = 96;
};

int asAnotherUser(const std::function<int()>& fn) { return AnotherUser(fn).go(); }

struct OpenCase {
    const char* name;
    mode_t mode;          // of the pty's slave, whose other end stays open
    bool held;            // another program has the port open meanwhile
    bool missing;         // the name leads nowhere
    const char* expected; // what the other user's domora says; empty: it opens
    bool marked = false;  // a holder killed before left the tty's exclusive mark
};

class PortOfAnotherUser : public ::testing::TestWithParam<OpenCase> {};

// domora holds the port by its lock and gives it back when it closes it,
// so a later opener of another user (another domora, a monitor) gets it
// while the far end stays open; a refused open says why. The tty is never
// marked exclusive (a mark outlives a holder that is killed, and refuses
// every later opener but root), and a mark left by an earlier holder is
// cleared.
TEST_P(PortOfAnotherUser, OpensOnceGivenBackAndSaysWhyItCannot) {
    const OpenCase& c = GetParam();
    if (c.mode == 0600 && ::geteuid() != 0) GTEST_SKIP() << "the pty is this user's own";
    support::Pty pty;
    ASSERT_EQ(pty.open(), 0);
    ASSERT_EQ(::fchmod(pty.slave(), c.mode), 0);
    const std::string name = c.missing ? std::string("/dev/domora-no-such-port") : pty.name();

    Globals g;
    BusHooks hooks;
    LineCapture lines;
    {
        // The other user tries while the first still holds the port.
        std::optional<AnotherUser> other;
        if (c.held)
            other.emplace([&] {
                Comm second(g, hooks);
                second.setLineWatch(50ms, 3600s);
                const bool opened = second.start(name, 115200);
                const bool said = lines.waitFor(c.expected, 5000ms);
                second.stop();
                return !opened && said ? 0 : 1;
            });
        if (c.marked) {
            ASSERT_EQ(::ioctl(pty.slave(), TIOCEXCL), 0);
        }
        Comm first(g, hooks);
        first.setLineWatch(3600s, 3600s);
        ASSERT_TRUE(first.start(pty.name(), 115200));
        int exclusive = 1;
        ASSERT_EQ(::ioctl(pty.slave(), TIOCGEXCL, &exclusive), 0);
        EXPECT_EQ(exclusive, 0) << "held by the lock alone";
        if (other) {
            EXPECT_EQ(other->go(), 0) << c.expected;
        }
        EXPECT_TRUE(first.stop());
    }
    int exclusive = 1;
    ASSERT_EQ(::ioctl(pty.slave(), TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0) << "exclusive mode given back with the port";
    if (c.held) return;
    EXPECT_EQ(asAnotherUser([&] {
                  Comm second(g, hooks);
                  second.setLineWatch(50ms, 3600s);
                  const bool opened = second.start(name, 115200);
                  const bool ok = *c.expected ? !opened && lines.waitFor(c.expected, 5000ms) : opened;
                  second.stop();
                  return ok ? 0 : 1;
              }),
              0)
        << (*c.expected ? c.expected : "the port opens again");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PortOfAnotherUser,
    ::testing::Values(OpenCase{"GivenBack", 0666, false, false, ""},
                      OpenCase{"HeldByAnotherProgram", 0666, true, false, "is busy: another program holds it"},
                      OpenCase{"OfAnotherUser", 0600, false, false, ": permission denied"},
                      OpenCase{"NotThere", 0666, false, true, "is not there"},
                      OpenCase{"MarkedByAKilledHolder", 0666, false, false, "", true}),
    [](const ::testing::TestParamInfo<OpenCase>& info) { return std::string(info.param.name); });

// The bus's pty goes (its simulator killed) and another pty gets the same
// number. A port named by that pty's own path is not opened again: the new
// terminal is someone else's and never gets a byte. A port named by a link
// is not opened through the link left behind either, but follows the link
// once the bridge makes it again, and polls again.
class PtyGone : public ::testing::TestWithParam<bool> {};

TEST_P(PtyGone, ANewPtyUnderTheSameNumberIsNeverTheBusButALinkIsFollowed) {
    const bool byLink = GetParam();
    const support::TempDir temp("ptygone");
    const auto link = temp.path() / "com";
    auto bus = std::make_unique<support::Pty>();
    ASSERT_EQ(bus->open(), 0);
    ::fcntl(bus->master(), F_SETFL, ::fcntl(bus->master(), F_GETFL) | O_NONBLOCK);
    auto sim = std::make_unique<bussim::Simulator>(devices(false, 0));
    sim->start(bus->master());
    const std::string number = bus->name();
    if (byLink) std::filesystem::create_symlink(number, link);
    Globals g;
    BusHooks hooks;
    LineCapture lines;
    Comm comm(g, hooks);
    // By its own path, the pty is known gone at its hang-up, before a try
    // could meet another under its number: no try comes within the test.
    comm.setLineWatch(byLink ? 50ms : 3600s, 3600s);
    ASSERT_TRUE(comm.start(byLink ? link.string() : number, 115200));
    const auto q = bus::textCommand(1, 2, "q", false);
    ASSERT_TRUE(q && comm.Write_rs232(*q));
    ASSERT_TRUE(sim->waitForLine("status 1,2", 5000ms));

    sim->stop();
    sim.reset();
    bus->close();
    // The freed number goes to the next pty opened.
    std::vector<std::unique_ptr<support::Pty>> others;
    const auto next = ptyNumbered(number, others);
    if (!next) GTEST_SKIP() << "another program took " << number;
    ASSERT_TRUE(lines.waitFor(byLink ? "the line has hung up" : "was a pseudo-terminal that has gone", 5000ms));

    char b[64];
    if (byLink) {
        // The link the killed bridge left leads to the new terminal: it is
        // no bus until the bridge makes its link again.
        ASSERT_TRUE(lines.waitFor("still leads to the number of its pseudo-terminal that has gone", 5000ms));
        EXPECT_EQ(::read(next->master(), b, sizeof b), -1) << "the new terminal got bytes";
        sim = std::make_unique<bussim::Simulator>(devices(false, 0));
        sim->start(next->master());
        std::filesystem::remove(link);
        std::filesystem::create_symlink(number, link);
        ASSERT_TRUE(lines.waitFor("is open again: polling runs again", 5000ms));
        ASSERT_TRUE(comm.Write_rs232(*q));
        EXPECT_TRUE(sim->waitForLine("status 1,2", 5000ms)) << "the bus is polled on its new pty";
        EXPECT_TRUE(comm.stop());
        sim->stop();
        return;
    }
    // The port is given up for good, so nothing can reach the new terminal
    // later either.
    EXPECT_FALSE(comm.portOpen());
    EXPECT_FALSE(comm.Write_rs232(*q));
    EXPECT_TRUE(comm.stop());
    EXPECT_EQ(::read(next->master(), b, sizeof b), -1) << "the new terminal got bytes";
    EXPECT_EQ(lines.count("is open again"), 0u);
    EXPECT_EQ(lines.count("was a pseudo-terminal that has gone"), 1u);
    termios t{};
    ASSERT_EQ(::tcgetattr(next->slave(), &t), 0);
    EXPECT_NE(::cfgetospeed(&t), speed_t(B115200)) << "its settings untouched";
}

INSTANTIATE_TEST_SUITE_P(Names, PtyGone, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "ByALinkMadeAgain" : "ByThePtysOwnPath");
                         });

// A pty named by its own path that hangs up while its far end stays (a
// vhangup of its terminal) keeps its node: that node is the bus again, and
// polling goes on.
TEST(BusLine, APtyHungUpWhileItsFarEndStaysIsPolledAgain) {
    support::Pty bus;
    ASSERT_EQ(bus.open(), 0);
    ::fcntl(bus.master(), F_SETFL, ::fcntl(bus.master(), F_GETFL) | O_NONBLOCK);
    bussim::Simulator sim(devices(false, 0));
    sim.start(bus.master());
    Globals g;
    BusHooks hooks;
    LineCapture lines;
    Comm comm(g, hooks);
    comm.setLineWatch(50ms, 3600s);
    ASSERT_TRUE(comm.start(bus.name(), 115200));
    const auto q = bus::textCommand(1, 2, "q", false);
    ASSERT_TRUE(q && comm.Write_rs232(*q));
    ASSERT_TRUE(sim.waitForLine("status 1,2", 5000ms));

    if (::ioctl(bus.slave(), TIOCVHANGUP) != 0) {
        sim.stop();
        GTEST_SKIP() << "this test may not hang up a terminal: " << std::strerror(errno);
    }
    ASSERT_TRUE(lines.waitFor("the line has hung up", 5000ms));
    ASSERT_TRUE(lines.waitFor("is open again: polling runs again", 5000ms));
    const std::size_t before = sim.lines().size();
    ASSERT_TRUE(comm.Write_rs232(*q));
    EXPECT_TRUE(sim.waitForLine("status 1,2", 5000ms, before)) << "the bus is polled again on its pty";
    EXPECT_EQ(lines.count("was a pseudo-terminal that has gone"), 0u);
    EXPECT_TRUE(comm.stop());
    sim.stop();
}

// The port is off the line (the same hang-up; or busy at the start, another
// manager holding it) when the far end goes and a new pty takes the number
// before the next try: that node is no longer the bus, so the new terminal
// is never opened and never gets a byte.
TEST(BusLine, APtyThatGoesWhileThePortIsOffTheLineIsGoneForGood) {
    for (const bool busy : {true, false}) {
        SCOPED_TRACE(busy ? "busy at the start" : "hung up");
        auto bus = std::make_unique<support::Pty>();
        ASSERT_EQ(bus->open(), 0);
        const std::string number = bus->name();
        Globals g;
        BusHooks hooks;
        LineCapture lines;
        std::unique_ptr<Comm> holder;
        if (busy) {
            holder = std::make_unique<Comm>(g, hooks);
            holder->setLineWatch(3600s, 3600s);
            ASSERT_TRUE(holder->start(number, 115200));
        }
        Comm comm(g, hooks);
        comm.setLineWatch(1000ms, 3600s);
        if (busy) {
            EXPECT_FALSE(comm.start(number, 115200));
            ASSERT_TRUE(lines.waitFor("is busy: another program holds it", 5000ms));
        } else {
            ASSERT_TRUE(comm.start(number, 115200));
            if (::ioctl(bus->slave(), TIOCVHANGUP) != 0) GTEST_SKIP() << "this test may not hang up a terminal";
            ASSERT_TRUE(lines.waitFor("the line has hung up", 5000ms));
        }
        // The far end goes first, so the port is never free while it is the bus.
        bus->close();
        if (holder) {
            EXPECT_TRUE(holder->stop());
            holder.reset();
        }
        std::vector<std::unique_ptr<support::Pty>> others;
        const auto next = ptyNumbered(number, others);
        if (!next) GTEST_SKIP() << "another program took " << number;
        ASSERT_TRUE(lines.waitFor("was a pseudo-terminal that has gone", 5000ms));
        EXPECT_FALSE(comm.portOpen());
        EXPECT_TRUE(comm.stop());
        char b[64];
        EXPECT_EQ(::read(next->master(), b, sizeof b), -1) << "the new terminal got bytes";
        EXPECT_EQ(lines.count("is open again"), 0u);
    }
}

// The bus's bridge makes its pty and its link anew while the port waits
// (busy at the start): the new link leads to the bus, and is followed at the
// next try, never taken for the gone pty's number.
TEST(BusLine, ALinkMadeAgainWhileThePortWaitsIsFollowed) {
    const support::TempDir temp("buslinkagain");
    const auto link = temp.path() / "com";
    auto bus = std::make_unique<support::Pty>();
    ASSERT_EQ(bus->open(), 0);
    std::filesystem::create_symlink(bus->name(), link);
    Globals g;
    BusHooks hooks;
    LineCapture lines;
    auto holder = std::make_unique<Comm>(g, hooks);
    holder->setLineWatch(3600s, 3600s);
    ASSERT_TRUE(holder->start(bus->name(), 115200));
    Comm comm(g, hooks);
    comm.setLineWatch(1000ms, 3600s);
    EXPECT_FALSE(comm.start(link.string(), 115200));
    ASSERT_TRUE(lines.waitFor("is busy: another program holds it", 5000ms));
    bus->close();
    EXPECT_TRUE(holder->stop());
    holder.reset();
    auto again = std::make_unique<support::Pty>();
    ASSERT_EQ(again->open(), 0);
    std::filesystem::remove(link);
    std::filesystem::create_symlink(again->name(), link);
    EXPECT_TRUE(lines.waitFor("is open again: polling runs again", 10000ms));
    EXPECT_TRUE(comm.portOpen());
    EXPECT_TRUE(comm.stop());
}

// The port's name leads to a source that never stops sending and is no
// terminal (/dev/zero), at the start and again after a hang-up, and then
// back to the bus: the flood is read only a bounded piece at a time, the
// reopen follows the name, and polling goes on.
TEST(BusLine, APortThatFloodsIsLeftAndTheBusIsPolledWhenTheNameLeadsBack) {
    const support::TempDir temp("busflood");
    const auto link = temp.path() / "com";
    std::unique_ptr<support::Pty> pty;
    std::unique_ptr<bussim::Simulator> sim;
    auto leadTo = [&](const std::string& target) {
        std::filesystem::remove(link);
        std::filesystem::create_symlink(target, link);
    };
    auto busUp = [&] {
        pty = std::make_unique<support::Pty>();
        ASSERT_EQ(pty->open(), 0);
        ::fcntl(pty->master(), F_SETFL, ::fcntl(pty->master(), F_GETFL) | O_NONBLOCK);
        sim = std::make_unique<bussim::Simulator>(devices(false, 0));
        sim->start(pty->master());
        leadTo(pty->name());
    };
    Globals g;
    BusHooks hooks;
    LineCapture lines;
    auto waitCount = [&](const std::string& text, std::size_t n) {
        for (int i = 0; i < 1000 && lines.count(text) < n; ++i) std::this_thread::sleep_for(10ms);
        return lines.count(text) >= n;
    };

    leadTo("/dev/zero");
    Comm comm(g, hooks);
    comm.setLineWatch(200ms, 3600s);
    ASSERT_TRUE(comm.start(link.string(), 115200));
    std::atomic<bool> polling{true};
    std::thread poller([&] {
        const auto q = bus::textCommand(1, 2, "q", false);
        while (polling && q) {
            comm.Write_rs232(*q);
            std::this_thread::sleep_for(50ms);
        }
    });
    EXPECT_TRUE(waitCount("sends without a pause", 1)) << "the flood at the start is left";
    std::this_thread::sleep_for(1s); // a few tries meet the flood again
    EXPECT_EQ(lines.count("is open again"), 0u) << "a flood is never taken for the line";
    busUp();
    EXPECT_TRUE(waitCount("is open again: polling runs again", 1));
    EXPECT_TRUE(sim->waitForLine("status 1,2", 10000ms)) << "the bus is polled";

    // The line goes; the name now leads to /dev/zero, then back to the bus.
    sim->stop();
    pty->close();
    leadTo("/dev/zero");
    EXPECT_TRUE(waitCount("the line has hung up", 1));
    EXPECT_TRUE(waitCount("sends without a pause", 2));
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(lines.count("is open again"), 1u) << "a flood is never taken for the line";
    busUp();
    EXPECT_TRUE(waitCount("is open again: polling runs again", 2));
    EXPECT_TRUE(sim->waitForLine("status 1,2", 10000ms)) << "the bus is polled again";
    polling = false;
    poller.join();
    EXPECT_TRUE(comm.stop());
    sim->stop();

    // Each step of a reopen is said, once for each time the name led there.
    EXPECT_EQ(lines.count("sends without a pause"), 2u);
    EXPECT_EQ(lines.count("cant read com params"), 2u);
}

} // namespace
