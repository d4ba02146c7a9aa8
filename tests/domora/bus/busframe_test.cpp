/*
 * Checks the byte layout of the bus commands and how CmdLink passes them to a writer. A command
 * starts with a byte that counts all the bytes behind it, and busForm lowers that count by 2 for
 * the wire. Hub form puts two 0xFE bytes behind the address and counts them too. The CommandLink
 * test uses a FakeWriter and a recorded timer hook in place of a port, and its steps build on each
 * other through g, hooks and w, so their order matters.
 */
#include <gtest/gtest.h>

#include "bus_fakes.h"
#include "domora/bus/busframe.h"
#include "domora/bus/cmdlink.h"

using namespace domora;
using namespace domora::testing;

namespace {

TEST(BusFrames, TextCommandsInBusAndHubForm) {
    EXPECT_EQ(*bus::textCommand(3, 7, "q", false), bytes({3, 3, 7, 'q'}));
    EXPECT_EQ(*bus::textCommand(3, 7, "q", true), bytes({5, 3, 7, 0xFE, 0xFE, 'q'}));
    EXPECT_EQ(bus::busForm(*bus::textCommand(1, 1, "q", false)), bytes({1, 1, 1, 'q'}));
    // eRESET to everybody through the hub, as it reaches the wire.
    EXPECT_EQ(bus::busForm(*bus::textCommand(0, 0, "eRESET", true)), cat(bytes({8, 0, 0, 0xFE, 0xFE}), "eRESET"));
    // The count must fit one byte: 2 address bytes, 2 marker bytes and 252 characters make 256, so
    // no frame is made, while 2 + 253 is 255 and just fits.
    EXPECT_FALSE(bus::textCommand(1, 1, std::string(252, 'x'), true).has_value());
    EXPECT_TRUE(bus::textCommand(1, 1, std::string(253, 'x'), false).has_value());
}

TEST(BusFrames, HubFormOfABlockAndItsLimit) {
    bus::Bytes cmd{4, 9, 8, 'a', 'b'};
    EXPECT_EQ(bus::hubForm(cmd), bytes({6, 9, 8, 0xFE, 0xFE, 'a', 'b'}));
    bus::Bytes big(253, 'x');
    big[0] = 252;
    // 253 bytes and the 2 marker bytes make exactly 255, the longest hub frame that is left uncut.
    EXPECT_EQ(bus::hubForm(big).size(), 255u);
    // Past 255 bytes the frame is cut to 254 with count byte 253 (a
    // configuration block has L = 254).
    for (std::uint8_t last : {253, 254}) {
        SCOPED_TRACE(int(last));
        bus::Bytes block(last + 1, 'x');
        block[0] = last;
        const bus::Bytes wire = bus::hubForm(block);
        ASSERT_EQ(wire.size(), 254u);
        EXPECT_EQ(wire[0], 253);
        EXPECT_EQ(bus::Bytes(wire.begin() + 1, wire.begin() + 5), bytes({'x', 'x', 0xFE, 0xFE}));
    }
    // The count promises 5 bytes but only 2 follow, so no command is found.
    EXPECT_FALSE(bus::commandFrame(bytes({5, 1, 1})).has_value());
}

TEST(BusFrames, EchoComparisonLooksAtThePayloadOnly) {
    const bus::Bytes wire = bus::busForm(bus::eventCommand(0, 0, {1, 5, 1, 0, 0}, false));
    const bus::Bytes sent = bus::sentCopy(wire, false);
    // The frame went to 0,0 while this echo carries 1,2 and no count byte; it still matches,
    // because the bus form compares neither.
    bus::Bytes good = cat(bytes({1, 2}), "eEV");
    for (int b : {1, 5, 1, 0, 0}) good.push_back(static_cast<std::uint8_t>(b));
    EXPECT_TRUE(bus::echoMatches(sent, wire.size(), good, false, 0));
    bus::Bytes bad = good;
    bad[6] = 9;
    EXPECT_FALSE(bus::echoMatches(sent, wire.size(), bad, false, 0));
    bus::Bytes prefixed = bytes({7, 7, 7});
    prefixed.insert(prefixed.end(), good.begin(), good.end());
    // The offset of 3 skips the three bytes in front of the echo.
    EXPECT_TRUE(bus::echoMatches(sent, wire.size(), prefixed, false, 3));

    // Hub form: the hub repeats the frame with the marker in front of the address.
    const bus::Bytes hubWire = bus::busForm(*bus::textCommand(3, 7, "eIRSCAN", true));
    const bus::Bytes hubSent = bus::sentCopy(hubWire, true);
    EXPECT_TRUE(bus::isHubFormCopy(hubSent));
    bus::Bytes hubEcho = cat(bytes({hubWire[0], 0xFE, 0xFE, 3, 7}), "eIRSCAN");
    EXPECT_TRUE(bus::echoMatches(hubSent, hubWire.size(), hubEcho, true, 0));
    // In hub form the address does count: place 4 holds the 7 of 3,7, and an 8 there is refused.
    hubEcho[4] = 8;
    EXPECT_FALSE(bus::echoMatches(hubSent, hubWire.size(), hubEcho, true, 0));
}

TEST(BusFrames, SetTimeFrameForASaturdayAfternoon) {
    bus::ClockReading t;
    t.year = 2024;
    t.month = 3;
    t.day = 9;
    t.hour = 14;
    t.minute = 5;
    t.second = 7;
    t.millisecond = 500;
    t.weekday = 6;
    const bus::Bytes wire = bus::busForm(bus::setTimeCommand(4, 5, t, false));
    // The same clock block stands twice, parted by two dashes, with the year as 24 for 2024. The
    // frame has 23 bytes, so the wire count is 23 - 1 - 2 = 20.
    EXPECT_EQ(wire, bytes({20, 4, 5, 'c', 7, 5, 14, 9, 7, 3, 24, 3, '-', '-', 7, 5, 14, 9, 7, 3, 24, 3, 0}));
    const bus::Bytes hub = bus::busForm(bus::setTimeCommand(4, 5, t, true));
    EXPECT_EQ(hub.size(), 21u);
    EXPECT_EQ(hub[0], 18);
}

TEST(CommandLink, FramesHandedToTheWriters) {
    Globals g;
    BusHooks hooks;
    std::vector<std::pair<TimerMode, int>> timers;
    hooks.timer = [&](BusTimer t, TimerMode m, int ms) {
        if (t == BusTimer::AutoQuery) timers.emplace_back(m, ms);
    };
    FakeWriter w;
    CmdLink link(g, hooks, w);

    link.query_device(3, 7);
    ASSERT_EQ(w.calls.size(), 1u);
    EXPECT_EQ(w.calls[0].how, "text");
    EXPECT_EQ(w.calls[0].cmd, bytes({3, 3, 7, 'q'}));
    EXPECT_EQ(w.clears, 1);
    // Polling paused for five query intervals.
    ASSERT_EQ(timers.size(), 2u);
    EXPECT_EQ(timers[1], std::make_pair(TimerMode::Start, 5000));

    g.hubFraming = true;
    link.execevent(1, 2, {1, 5, 1, 0, 0});
    EXPECT_EQ(w.calls.back().how, "bin");
    EXPECT_FALSE(w.calls.back().insert);
    // The writer gets the count not yet lowered by busForm: 12 bytes follow it here, where the
    // wire would carry 10.
    EXPECT_EQ(w.calls.back().cmd, bytes({12, 1, 2, 0xFE, 0xFE, 'e', 'E', 'V', 1, 5, 1, 0, 0}));

    // Set after the link was built and still expected to take effect, so the link has to work on
    // the caller's hooks and not on a copy.
    hooks.tcpGatewayEnabled = [] { return true; };
    link.run_command(3, 7, "q");
    EXPECT_EQ(w.calls.back().how, "textTCP");
    EXPECT_EQ(w.calls.back().cmd, bytes({5, 3, 7, 0xFE, 0xFE, 'q'}));

    g.offline = true;
    timers.clear();
    link.run_command(3, 7, "q");
    ASSERT_EQ(timers.size(), 1u); // stopped, not restarted
    EXPECT_EQ(timers[0].first, TimerMode::Stop);
}

} // namespace
