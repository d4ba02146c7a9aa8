// domora's hub client and UDP reception against the controller and hub
// simulator, in-process on loopback.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QHostAddress>
#include <QUdpSocket>

#include <cstring>

#include "domora/status/frames.h"
#include "ethsim.h"
#include "net_env.h"
#include "support/qt_core.h"

namespace {

using namespace nettest;

QCoreApplication& app() { return support::qtCore(); }
template <class F>
bool pumpUntil(F done, int ms = kEventMs) {
    return support::pumpUntil(done, ms);
}

// Loopback only, with a short prompt timeout and pauses between 50 and 400 ms, so that the fault
// test can see several reconnects within one wait.
domora::Network::Options fastOptions() {
    domora::Network::Options o;
    o.bindHost = "127.0.0.1";
    o.hub.promptTimeoutMs = 400;
    o.hub.firstPauseMs = 50;
    o.hub.maxPauseMs = 400;
    return o;
}

// One domora network wired to its own hub simulator in the same process. Building it only starts
// the simulator listening; a test opens the link itself with sendsoc, after setting up what it
// needs in env and modes.
struct Hub {
    Env env;
    std::shared_ptr<ethsim::HubModes> modes = std::make_shared<ethsim::HubModes>();
    std::unique_ptr<ethsim::Controller> sim;
    std::unique_ptr<domora::Network> net;
    std::mutex m;
    std::vector<Bytes> transparent;

    Hub(const std::string& name, ethsim::Config cfg, domora::Network::Options o = fastOptions()) : env(name) {
        app();
        env.g.vialinkora = env.g.viaLinkora = true;
        // Client and simulator share testKey() unless the caller has put a table of its own into
        // the configuration, as the wrong-key row does.
        if (cfg.key.table == common::tcplink::KeyTable{}) cfg.key = testKey();
        sim = std::make_unique<ethsim::Controller>(cfg);
        ethsim::installHubModes(*sim, modes);
        QString error;
        // Port 0 lets the system choose a free port, so sim->port() can be asked only after listen
        // has succeeded.
        if (!sim->listen(QHostAddress("127.0.0.1"), 0, &error)) throw std::runtime_error(error.toStdString());
        env.g.berkeleyHost = "127.0.0.1";
        env.g.berkeleyPort = sim->port();
        domora::Network::Hooks h;
        // Each delivery is kept as a separate piece, so tests can check piece sizes as well as
        // content. They must hold m while they look at transparent.
        h.readFromEthernet = [this](std::span<const std::uint8_t> b) {
            std::lock_guard lock(m);
            transparent.emplace_back(b.begin(), b.end());
        };
        net = std::make_unique<domora::Network>(env.reg, env.g, *env.decoder, *env.eth, testKey(), env.now, h, o);
    }
    // m and transparent are declared after net and so are destroyed before it, although its hook
    // uses both. The network therefore has to be stopped here, while they still exist.
    ~Hub() { net->stop(); }
    bool exists(const std::string& rel) const { return fs::exists(env.dir / rel); }
};

// The deferred start step's link through the hub: query for /Linkora,
// transparent for /viatcp, none with /VIAUDP, and none while the
// transparent gateway is already enabled.
TEST(HubMode, FollowsTheSwitchesAndTheGateway) {
    // Two of the switches differ only in the case of one letter: vialinkora asks for the query
    // link (1), viaLinkora for the transparent one (3). When both are set the query link wins, and
    // ViaUDP or an enabled gateway overrides either.
    struct Case {
        bool ViaUDP, vialinkora, viaLinkora, gateway;
        int mode;
    };
    const Case cases[] = {
        {false, true, true, false, 1},  {false, false, true, false, 3}, {true, true, true, false, 0},
        {false, false, false, false, 0}, {false, true, true, true, 0},  {false, false, true, true, 0},
    };
    for (const Case& c : cases) {
        domora::Globals g;
        g.ViaUDP = c.ViaUDP;
        g.vialinkora = c.vialinkora;
        g.viaLinkora = c.viaLinkora;
        EXPECT_EQ(domora::hubMode(g, c.gateway), c.mode)
            << c.ViaUDP << c.vialinkora << c.viaLinkora << c.gateway;
    }
}

TEST(HubClient, QueryModeDecodesBusDevicesAndTheHubAndRelaysThem) {
    ethsim::Config cfg;
    cfg.splitChallenge = true;
    Hub hub("query", cfg);
    Lines lines;
    QUdpSocket relay;
    ASSERT_TRUE(relay.bind(QHostAddress("127.0.0.1"), 0));
    hub.env.g.broadcast_disabled_binary = false;
    // The relay socket is bound first because its port, chosen by the system, has to be in the
    // settings before startUdp.
    hub.env.g.NMUDP1 = {"127.0.0.1", relay.localPort(), 0, 1};
    ASSERT_EQ(hub.net->startUdp(), "");
    std::fstream(hub.env.dir / "logs/0.txt", std::ios::out); // the dump file is only appended to

    const Bytes kitchen = frames::kitchen().record, hubStatus = ethFrame(1, 1);
    hub.modes->statusFrames = {kitchen, hubStatus};
    hub.modes->intervalMs = 200;
    // The Hub constructor sets both link switches, so hubMode gives 1 here, the query link.
    hub.net->sendsoc(domora::hubMode(hub.env.g));
    ASSERT_TRUE(pumpUntil([&] { return hub.exists("logs/Kitchen.txt") && hub.exists("logs/Linkora Hub.txt"); }));
    EXPECT_EQ(hub.net->hub()->SocketStatus(), domora::HubClient::QueryAnswers);
    EXPECT_TRUE(hub.exists("logs/Linkora Hub/Inputs/Hall Motion.txt"));
    for (const char* l : {"Connecting to Linkora", "Connected to Linkora", "Receive Challange Code",
                          "Sending Response Code", "Accepted", "Receive Query Mode"})
        EXPECT_GE(lines.count(l), 1) << l;

    // Each answer relayed twice, as it came (answers that reached one read
    // together stay together: the link has no framing of its own).
    std::map<Bytes, int> relayed;
    // Datagrams are counted by their full content, so one that holds two answers together counts
    // for neither. The wait goes on until each answer has come alone at least twice.
    ASSERT_TRUE(pumpUntil([&] {
        while (relay.hasPendingDatagrams()) {
            QByteArray d(int(relay.pendingDatagramSize()), 0);
            relay.readDatagram(d.data(), d.size());
            ++relayed[Bytes(d.begin(), d.end())];
        }
        return relayed[kitchen] >= 2 && relayed[hubStatus] >= 2;
    }));
    // The dump is plain hex, two digits a byte, and the two literals join into 37037302: the bytes
    // 55, 3, 's' and 2.
    EXPECT_EQ(readText(hub.env.dir / "logs/0.txt").substr(0, 8),
              "3703"
              "7302");
}

TEST(HubClient, FaultsEndTheConnectionAndItComesBackWithGrowingPauses) {
    struct Row {
        const char* what;
        ethsim::Config cfg;
        const char* lastStep; // the furthest step reached each time
    };
    ethsim::Config silent, noPrompt, closing, wrongKey;
    silent.silence = true;
    noPrompt.noPrompt = true;
    closing.closeAfterMode = true;
    wrongKey.key = testKey();
    // One inverted table byte is enough for the keys to differ, whatever value it had. The client
    // still sends its response, which is why that is the last step expected for this row.
    wrongKey.key.table[0] ^= 0xFF;
    const Row rows[] = {{"silence", silent, "Connected to Linkora"},
                        {"no prompt", noPrompt, "Sending Response Code"},
                        {"close after the mode byte", closing, "Receive Query Mode"},
                        {"wrong key", wrongKey, "Sending Response Code"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Hub hub("faults", r.cfg);
        Lines lines;
        hub.net->sendsoc(1);
        // A loaded machine may end a session before its step: it comes back.
        EXPECT_TRUE(pumpUntil([&] {
            // A third session can open only after two have ended, so this shows the client coming
            // back repeatedly and not just once.
            return hub.net->hub()->sessionsOpened() >= 3 && lines.count(r.lastStep) >= 2 &&
                   lines.count("Disconnect from Linkora") >= 2;
        })) << ::testing::PrintToString(lines.all());
        EXPECT_FALSE(hub.exists("logs/Kitchen.txt"));
    }
}

TEST(HubClient, TransparentModeDeliversEchoedFramesInBoundedPieces) {
    Hub hub("transparent", {});
    Lines lines;
    hub.net->sendsoc(3);
    // Sending has to wait for this: SendViaTcp refuses with false while the gateway is not
    // enabled, as the end of the test shows.
    ASSERT_TRUE(pumpUntil([&] { return hub.net->tcpGatewayEnabled(); }));
    EXPECT_EQ(lines.count("Transparent Uart 1 <-> Ethernet"), 1);
    const Bytes frame = {55, 3, 'l', 'O', 'K', 0};
    ASSERT_TRUE(hub.net->SendViaTcp(frame));
    ASSERT_TRUE(pumpUntil([&] {
        std::lock_guard lock(hub.m);
        return !hub.transparent.empty();
    }));
    {
        std::lock_guard lock(hub.m);
        EXPECT_EQ(hub.transparent.front(), frame);
        // Emptied so that the large transfer below is compared from its first byte.
        hub.transparent.clear();
    }
    Bytes big(10000);
    // 7 is odd, so the pattern runs through all 256 byte values before it repeats, and a piece
    // lost or shifted by anything but a multiple of 256 bytes shows.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = std::uint8_t(i * 7);
    ASSERT_TRUE(hub.net->SendViaTcp(big));
    Bytes joined;
    ASSERT_TRUE(pumpUntil([&] {
        std::lock_guard lock(hub.m);
        // Rebuilt from the start on each poll, because the list of pieces keeps growing between
        // polls.
        joined.clear();
        for (const auto& p : hub.transparent) {
            EXPECT_LE(p.size(), domora::HubClient::kTransparentLimit);
            joined.insert(joined.end(), p.begin(), p.end());
        }
        // Surplus bytes also end the wait, and the comparison after it then fails with the content
        // at hand rather than by timeout.
        return joined.size() >= big.size();
    }));
    EXPECT_EQ(joined, big);

    hub.net->KillSocket();
    EXPECT_FALSE(hub.net->tcpGatewayEnabled());
    EXPECT_FALSE(hub.net->SendViaTcp(frame));
}

TEST(HubSimulator, TimeRecordsAreCheckedAndAcknowledged) {
    app();
    ethsim::Config cfg;
    cfg.key = testKey();
    ethsim::Controller sim(cfg);
    ASSERT_TRUE(sim.listen(QHostAddress("127.0.0.1"), 0));
    const auto good = common::tcplink::timeRecord(2026, 3, 1, 1, 500, 12, 30, 15);
    auto bad = good;
    bad[3] = 24; // hour 24
    for (const auto& [record, ack] : {std::pair{good, true}, std::pair{bad, false}}) {
        Bytes got;
        std::atomic<bool> done{false};
        // The client waits for its answers, while the simulator needs this thread's event loop to
        // give them. On one thread both would stand still, so the client runs beside pumpUntil.
        std::thread client([&] {
            LinkClient c(sim.port());
            if (c.login(testKey())) {
                c.send(common::tcplink::timePacket(record));
                got = c.read(1, kEventMs);
            }
            // Set after a failed login too, so the wait ends and the check on got reports the
            // failure.
            done = true;
        });
        EXPECT_TRUE(pumpUntil([&] { return done.load(); }));
        // got belongs to the client thread until the join, and only then may it be read here.
        client.join();
        EXPECT_EQ(got, ack ? Bytes{'+'} : Bytes{});
    }
    // The refused record leaves no trace: only the good one is stored.
    ASSERT_EQ(sim.times().size(), 1u);
    EXPECT_EQ(sim.times()[0], good);
}

TEST(UdpReception, SimulatorDatagramsBecomeFilesAndAWrongSumAResultsLine) {
    Env env("viaudp");
    app();
    Lines lines;
    env.g.ViaUDP = env.g.vialinkora = true;
    env.g.NMUDP1.localPort = 6789;
    domora::Network::Options o;
    o.bindHost = "127.0.0.1";
    domora::Network net(env.reg, env.g, *env.decoder, *env.eth, testKey(), env.now, {}, o);
    ASSERT_EQ(net.startUdp(), "");

    ethsim::EthStatus st;
    st.lead = 0x10;
    st.adrh = 101;
    st.adrl = 5;
    st.adcs[0] = 512;
    st.outputs[1] = true;
    st.inputs[0] = true;
    st.program = 1;
    ethsim::StatusSender sender;
    // The false asks for a wrong sum; the same status goes out again below with the right one, so
    // the sum alone decides whether files appear.
    ASSERT_TRUE(sender.sendTo(QHostAddress("127.0.0.1"), 6789, ethsim::withSum(ethsim::statusFrame(st), false)));
    // The text stops before the two numbers, so the sums themselves are not compared here.
    ASSERT_TRUE(pumpUntil([&] { return lines.count("UDP query (101,5) Error in CheckSum recv: ") == 1; }));
    EXPECT_FALSE(fs::exists(env.dir / "logs/Far Node.txt"));
    ASSERT_TRUE(sender.sendTo(QHostAddress("127.0.0.1"), 6789, ethsim::withSum(ethsim::statusFrame(st))));
    ASSERT_TRUE(pumpUntil([&] { return fs::exists(env.dir / "logs/Far Node.txt"); }));
    // A named channel is written twice, under its name and under its number, with the same text.
    EXPECT_EQ(readText(env.dir / "logs/Far Node/Adcs/Level.txt"), "5.1V\r\n");
    EXPECT_EQ(readText(env.dir / "logs/Far Node/Adcs/Adc1.txt"), "5.1V\r\n");
    EXPECT_EQ(readText(env.dir / "logs/Far Node/Valve.txt"), "1\r\n");
    EXPECT_EQ(readText(env.dir / "logs/Far Node/Inputs/Door.txt"), "1\r\n");
    EXPECT_EQ(readText(env.dir / "logs/InputSet/Door.txt"), "1\r\n");
    EXPECT_TRUE(fs::exists(env.dir / "logs/udpbuf/0.txt"));
    EXPECT_EQ(lines.count("101.5   ->  date: 0/0/0{0}   0:0:0"), 1);
    const Bytes q = env.reg.tcpQueryCopy();
    ASSERT_EQ(q.size(), 176u);
    // The copy kept for queries starts like the frame: the lead byte, then the high part of
    // address 101,5.
    EXPECT_EQ(q[1], 101);
    EXPECT_EQ(q.back(), 0);
}

TEST(PanelServer, WithLoopbackDevicesListensBesideTheSimulatedControllers) {
    // A simulated controller holds its own address with the link's port; a
    // server on every address would fail with "Address already in use".
    app();
    ethsim::Config cfg;
    cfg.key = testKey();
    ethsim::Controller controller(cfg);
    QString error;
    ASSERT_TRUE(controller.listen(QHostAddress("127.168.0.10"), 9876, &error)) << error.toStdString();
    EXPECT_EQ(domora::panelServerHost("127.0.0.2"), "127.0.0.2");
    unsetenv("DOMORA_LOOPBACK_DEVICES");
    EXPECT_EQ(domora::panelServerHost(""), "");

    // The variable has to be set before activateServer, since the choice of address depends on it.
    setenv("DOMORA_LOOPBACK_DEVICES", "1", 1);
    Env env("loopserver");
    domora::Network net(env.reg, env.g, *env.decoder, *env.eth, testKey(), env.now);
    const std::string started = net.activateServer(9876);
    // Removed before the assertion, because a failing ASSERT leaves the test at once and the
    // variable would stay set for later tests in this process.
    unsetenv("DOMORA_LOOPBACK_DEVICES");
    ASSERT_EQ(started, "");
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(9876);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The system completes a connection to a listening socket without waiting for accept, so no
    // event loop has to run for this check.
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
    ::close(fd);
    net.stop();
}

} // namespace
