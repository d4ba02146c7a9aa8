/*
 * These tests run a TcpLink against a simulated controller in the same process, joined by a
 * loopback socket. The fixture builds the link; a test then calls controller() to start a peer and
 * aim the link at it, queues events where the mode needs them, and starts a session with
 * sendsoc(). Both ends live in the test's event loop, so results are waited for, not read straight
 * after the start. They are checked on the link's flags, its log and memo lines, and what the
 * simulator recorded.
 */
#include "nodeplan/link/client.h"

#include "fixture.h"

#include "common/hex.h"
#include "ethsim.h"

#include <QSignalSpy>
#include <QTest>
#include "support/testpaths.h"

namespace {

using common::tcplink::EventRecord;
using nodeplan::link::TcpLink;

// The pairing is read from the source tree's key material on every call, so two keys made here
// differ only in their nine-byte table.
common::tcplink::LinkKey keyOf(std::array<std::uint8_t, 9> table) {
    auto material = common::KeyMaterial::fromText(
        nodeplantest::readText(std::filesystem::path(testpaths::sourceDir()) / "data/keymaterial.cfg"));
    return {table, *common::tcplink::loadPairing(material)};
}

class LinkTest : public nodeplantest::Installation {
protected:
    void SetUp() override {
        Installation::SetUp();
        log_ = std::make_unique<nodeplan::MessageLog>(base_, "");
        log_->setMemo([this](const QString& l) { logged_ << l; });
        link_ = std::make_unique<TcpLink>(key_, *log_, true);
        link_->setTickMs(1); // a 1000-tick time-out lasts about a second
        QObject::connect(link_.get(), &TcpLink::memoLine, [this](const QString& l) { memo_ << l; });
    }

    ethsim::Controller& controller(ethsim::Config cfg = {}) {
        // A config whose pairing is still the default counts as having no key and gets the link's
        // own; one that brings a key keeps it, which the wrong-key case relies on.
        if (cfg.key.pairing.pairs == common::tcplink::KeyPairing{}.pairs) cfg.key = key_;
        sim_ = std::make_unique<ethsim::Controller>(cfg);
        QString error;
        EXPECT_TRUE(sim_->listen(QHostAddress::LocalHost, 0, &error)) << error.toStdString();
        // Port 0 lets the system pick a free port, so the target can only be set once listen() has
        // returned. Each call replaces the controller, and references from an earlier call die
        // with it.
        link_->setTarget("127.0.0.1", sim_->port());
        return *sim_;
    }

    // Waits for the session to end; the wait itself is no assertion on speed.
    void finish() {
        // The flag also drops when a session fails, so callers check confirmedFlag() themselves.
        EXPECT_TRUE(nodeplantest::waitUntil([this] { return !link_->sessionFlag(); }, 30000));
    }

    common::tcplink::LinkKey key_ = keyOf({0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99});
    // Declared before link_, which is built on *log_, so that the log is destroyed after the link.
    std::unique_ptr<nodeplan::MessageLog> log_;
    std::unique_ptr<TcpLink> link_;
    std::unique_ptr<ethsim::Controller> sim_;
    QStringList memo_, logged_;
};

TEST_F(LinkTest, SetTimeSendsTheRecordTwice) {
    auto& sim = controller();
    // 31 December 2013, a Tuesday, 23:59:59.950: the rounded eighths are 8,
    // which leaves the day alone in its byte.
    link_->setClock([] { return QDateTime(QDate(2013, 12, 31), QTime(23, 59, 59, 950)); });
    link_->cleareventbuffer();
    link_->sendsoc(nodeplan::link::SendTime);
    finish();
    EXPECT_TRUE(link_->confirmedFlag());
    ASSERT_EQ(sim.times().size(), 1u);
    // The second value holds month and weekday: 12 + 16 * 2 = 44 for a Tuesday in December. The
    // seconds stay 59, with no carry from the rounding.
    EXPECT_EQ(sim.times()[0], (common::tcplink::TimeRecord{13, 44, 31, 23, 59, 59}));
    EXPECT_TRUE(logged_.contains("Events Confirmed"));
    EXPECT_TRUE(logged_.contains("Mode Send Time"));
}

TEST_F(LinkTest, ResetAndEmptyTestEventReachTheController) {
    struct Case {
        int command;
        std::array<int, 7> args;
        EventRecord expected;
    };
    const std::vector<Case> cases = {
        {254, {0, 0, 0, 0, 0, 0, 0}, {0, 100, 254, 0, 0, 0, 0, 0, 0, 0}}, // "Reset Device"
        {33, {1, 2, 0, 0, 0, 0, 0}, {0, 100, 33, 1, 2, 0, 0, 0, 0, 0}},   // "Send Empty Test Event"
        {1, {1, 2, 0, 0, 0, 0, 0}, {0, 100, 1, 1, 2, 0, 0, 0, 0, 0}},     // the older build's test event
    };
    auto& sim = controller();
    for (const auto& c : cases) {
        link_->cleareventbuffer();
        ASSERT_TRUE(link_->addevent(0, 100, c.command, c.args));
        link_->sendsoc(nodeplan::link::SendEvents);
        finish();
        EXPECT_TRUE(link_->confirmedFlag());
        ASSERT_FALSE(sim.events().empty());
        EXPECT_EQ(sim.events().back(), c.expected);
    }
    // One controller serves all the sessions and keeps their events, so back() is the newest and
    // the total shows that none was sent twice.
    EXPECT_EQ(sim.events().size(), cases.size());
}

TEST_F(LinkTest, TwentyFiveEventsFillThePacket) {
    auto& sim = controller();
    link_->cleareventbuffer();
    for (int i = 0; i < 25; ++i)
        ASSERT_TRUE(link_->addhexevent("0064" + common::hex(i + 1) + "01020304050607trailing"));
    // 25 records of ten bytes fill the buffer; further calls return false and leave its 250 bytes
    // as they were.
    EXPECT_FALSE(link_->addevent(0, 100, 33, {}));
    EXPECT_FALSE(link_->addhexevent("0064"));
    EXPECT_EQ(link_->eventBuffer().size(), 250u);
    link_->sendsoc(nodeplan::link::SendEvents);
    finish();
    EXPECT_TRUE(link_->confirmedFlag());
    ASSERT_EQ(sim.events().size(), 25u);
    // The second record, from "0064" "02" "01020304050607": 0x64 is 100, and the text after the
    // twenty hex digits is ignored.
    EXPECT_EQ(sim.events()[1], (EventRecord{0, 100, 2, 1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(LinkTest, FaultyPeers) {
    struct Case {
        const char* name;
        ethsim::Config cfg;
        bool confirmed;
        bool timedOut;
    };
    ethsim::Config split, silent, early, noPrompt, wrongKey;
    split.splitChallenge = true;
    silent.silence = true;
    early.closeAfterAnswer = true;
    noPrompt.noPrompt = true;
    wrongKey.key = keyOf({1, 2, 3, 4, 5, 6, 7, 8, 9});
    // A challenge split over two reads is collected; the others end without
    // confirmation, by the device closing or by the time-out.
    const std::vector<Case> cases = {{"split", split, true, false},
                                     {"silent", silent, false, true},
                                     {"closes early", early, false, true},
                                     {"no prompt", noPrompt, false, true},
                                     {"wrong key", wrongKey, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The link and its log outlive each round; a time-out line left from one peer would be
        // counted against the next.
        logged_.clear();
        auto& sim = controller(c.cfg);
        link_->cleareventbuffer();
        link_->addevent(0, 100, 33, {1, 2, 0, 0, 0, 0, 0});
        link_->sendsoc(nodeplan::link::SendEvents);
        finish();
        EXPECT_EQ(link_->confirmedFlag(), c.confirmed);
        EXPECT_EQ(sim.events().size(), c.confirmed ? 1u : 0u);
        EXPECT_EQ(logged_.join('\n').contains("Session time-out"), c.timedOut);
        EXPECT_EQ(link_->state(), nodeplan::link::LinkState::NotAuthorized);
    }
}

TEST_F(LinkTest, TerminalLineAndInfraredCapture) {
    auto& sim = controller();
    auto modes = std::make_shared<ethsim::HubModes>();
    ethsim::installHubModes(sim, modes); // transparent modes echo
    link_->sendsoc(nodeplan::link::TransparentUart1);
    ASSERT_TRUE(
        nodeplantest::waitUntil([this] { return link_->state() == nodeplan::link::LinkState::Terminal; }, 30000));
    link_->typeLine("  AT  \r\n");
    ASSERT_TRUE(nodeplantest::waitUntil([this] { return memo_.contains("AT\r\n"); }, 30000))
        << memo_.join('|').toStdString();
    // A line longer than 253 characters is cut, and says so.
    link_->typeLine(QString(300, 'B'));
    // Checked without waiting: the notice is out by the time typeLine() returns.
    EXPECT_TRUE(memo_.contains("Terminal line cut to 253 characters"));
    const QString cut = QString(253, 'B') + "\r\n";
    // The memo lines are joined because the echo may arrive in pieces.
    ASSERT_TRUE(nodeplantest::waitUntil([&] { return memo_.join("").contains(cut); }, 30000));
    EXPECT_FALSE(memo_.join("").contains(QString(254, 'B')));
    link_->killsocket();

    ethsim::Bytes block(250);
    // Each byte equals its index, 0 to 249, so a lost or shifted byte shows in the comparison.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i);
    ethsim::installIrCapture(sim, block);
    QSignalSpy captured(link_.get(), &TcpLink::irCaptured);
    link_->sendsoc(nodeplan::link::IrCaptureMode);
    finish();
    ASSERT_EQ(captured.size(), 1);
    EXPECT_EQ(captured[0][0].toByteArray(), QByteArray(reinterpret_cast<const char*>(block.data()), 250));
}

TEST(TimeRecordTest, MondayIsOne) {
    // 14 December 2026 is a Monday, giving 12 + 16 * 1 = 28; with no milliseconds the day byte is
    // plain 14.
    const auto r = nodeplan::link::timeRecordOf(QDateTime(QDate(2026, 12, 14), QTime(8, 30, 0, 0)));
    EXPECT_EQ(r, (common::tcplink::TimeRecord{26, 12 + 16 * 1, 14, 8, 30, 0}));
}

} // namespace
