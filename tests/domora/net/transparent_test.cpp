// The transparent hub path end to end: domora's hub client, the hub
// simulator passing the bytes on to the bus simulator on a pty, and the
// comm side's handling of each received buffer before the dispatcher.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QHostAddress>

#include <condition_variable>
#include <fcntl.h>
#include <unistd.h>

#include "domora/bus/cmdlink.h"
#include "domora/bus/comm.h"
#include "domora/bus/dispatcher.h"
#include "domora/net/network.h"
#include "ethsim.h"
#include "hub_bridge.h"
#include "net_env.h"
#include "support/hang.h"
#include "support/pty.h"
#include "support/qt_core.h"
#include "sim.h"

namespace {

using namespace nettest;
using namespace std::chrono_literals;

QCoreApplication& app() { return support::qtCore(); }
template <class F>
bool pumpUntil(F done, int ms = kEventMs) {
    // Every wait here is for something that comes: any bound only guards a hang.
    return support::pumpUntil(done, support::hangBoundMs(ms));
}

// What the dispatcher and the comm side did, from any thread.
class Seen {
public:
    void add(std::string s) {
        std::lock_guard lock(m_);
        items_.push_back(std::move(s));
    }
    bool has(const std::string& s) const {
        std::lock_guard lock(m_);
        return std::find(items_.begin(), items_.end(), s) != items_.end();
    }
    std::string all() const {
        std::lock_guard lock(m_);
        std::string out;
        for (const auto& i : items_) out += i + "\n";
        return out;
    }

private:
    mutable std::mutex m_;
    std::vector<std::string> items_;
};

struct Param {
    const char* name;
    bool hubFraming;
    int prefix; // TCP_INDEX_INC: 3 with /extendedaddress
};

class TransparentHub : public ::testing::TestWithParam<Param> {
protected:
    void SetUp() override {
        app();
        const Param p = GetParam();
        env = std::make_unique<Env>(std::string("transparent_") + p.name);
        domora::Globals& g = env->g;
        g.vialinkora = g.viaLinkora = true;
        g.hubFraming = p.hubFraming;
        g.TCP_INDEX_INC = p.prefix;
        g.notstart = true;

        // The bus behind the hub: the simulator on a pty's master, the hub
        // simulator's transparent connection on its slave.
        ASSERT_EQ(pty.open(), 0);
        ::fcntl(pty.slave(), F_SETFL, ::fcntl(pty.slave(), F_GETFL) | O_NONBLOCK);
        cfg = *bussim::parseConfig("zonar 1 2\nzonar 1 3 122\n", nullptr);
        cfg.hubFraming = p.hubFraming;
        cfg.prefix = p.prefix;
        bus = std::make_unique<bussim::Simulator>(cfg);
        bus->start(pty.master());

        ethsim::Config hc;
        hc.key = testKey();
        hub = std::make_unique<ethsim::Controller>(hc);
        bridgeTransparent(*hub, pty.slave());
        QString error;
        ASSERT_TRUE(hub->listen(QHostAddress("127.0.0.1"), 0, &error)) << error.toStdString();
        g.berkeleyHost = "127.0.0.1";
        g.berkeleyPort = hub->port();

        hooks.deviceName = [](std::uint8_t h, std::uint8_t l) -> std::optional<domora::DeviceName> {
            return domora::DeviceName{"dev" + std::to_string(h) + "." + std::to_string(l), "Zonar"};
        };
        hooks.statusFrame = [this](std::span<const std::uint8_t> b, int off, bool) {
            seen.add("status " + std::to_string(off) + " " +
                     std::to_string(b.size() > std::size_t(off) + 1 ? b[std::size_t(off) + 1] : 0));
        };
        hooks.takeExecutedEvent = [this](std::uint8_t h, std::uint8_t l) {
            seen.add("lEXEC " + std::to_string(h) + "," + std::to_string(l));
            return std::string("Lamp");
        };
        hooks.timer = [this](domora::BusTimer tm, domora::TimerMode m, int ms) {
            seen.add("timer " + std::to_string(int(tm)) + " " + std::to_string(int(m)) + " " + std::to_string(ms));
        };
        hooks.tcpGatewayEnabled = [this] { return net && net->tcpGatewayEnabled(); };
        hooks.sendViaTcp = [this](std::span<const std::uint8_t> b) { return net && net->SendViaTcp(b); };
        comm = std::make_unique<domora::Comm>(g, hooks);
        link = std::make_unique<domora::CmdLink>(g, hooks, *comm, [] { return domora::bus::ClockReading{}; });
        disp = std::make_unique<domora::Dispatcher>(g, hooks, *link, *comm);
        comm->setFrameHandler([this](const domora::RxFrame& f) { disp->decode(f); });
        comm->start("/dev/domora-no-port-behind-the-hub", 115200); // the dispatcher's thread runs all the same

        domora::Network::Options o;
        o.bindHost = "127.0.0.1";
        domora::Network::Hooks nh;
        nh.readFromEthernet = [this](std::span<const std::uint8_t> b) { comm->ReadFromEthernet(b); };
        net = std::make_unique<domora::Network>(env->reg, g, *env->decoder, *env->eth, testKey(), env->now, nh, o);
        net->sendsoc(3);
        ASSERT_TRUE(pumpUntil([&] { return net->tcpGatewayEnabled(); }));
    }
    void TearDown() override {
        if (net) net->stop();
        if (comm) comm->stop();
        if (bus) bus->stop();
        pty.close();
    }
    bool busSaw(const std::string& line) {
        return pumpUntil([&] { return bus->waitForLine(line, 0ms); });
    }
    bool domoraDid(const std::string& item) {
        return pumpUntil([&] { return seen.has(item); });
    }

    std::unique_ptr<Env> env;
    support::Pty pty;
    bussim::Config cfg;
    std::unique_ptr<bussim::Simulator> bus;
    std::unique_ptr<ethsim::Controller> hub;
    domora::BusHooks hooks;
    Seen seen;
    Lines lines;
    std::unique_ptr<domora::Comm> comm;
    std::unique_ptr<domora::CmdLink> link;
    std::unique_ptr<domora::Dispatcher> disp;
    std::unique_ptr<domora::Network> net;
};

TEST_P(TransparentHub, EchoesAreConfirmedAndEveryAnswerIsHandled) {
    // An event: the device echoes it, domora confirms with "OK" over the
    // link, the device runs it and says "lEXEC".
    ASSERT_TRUE(link->execevent(1, 2, {1, 5, 1, 0, 0}));
    EXPECT_TRUE(busSaw("OK 1,2")) << seen.all();
    EXPECT_TRUE(domoraDid("lEXEC 1,2")) << seen.all();

    // A status answer, read at the buffer's address offset.
    link->query_device(1, 3);
    EXPECT_TRUE(domoraDid("status " + std::to_string(GetParam().prefix) + " 3")) << seen.all();

    // An alarm notice restarts the polling loop at once.
    bus->inject(bus->textFrame(1, 2, "lALARM"));
    EXPECT_TRUE(domoraDid("timer " + std::to_string(int(domora::BusTimer::AutoQuery)) + " " +
                          std::to_string(int(domora::TimerMode::Start)) + " " +
                          std::to_string(env->g.iv.AFTER_ALARM_RECEPTION)))
        << seen.all();

    // A flash acknowledgement moves a running block upload on.
    comm->withFlash([](domora::FlashState& f) {
        f.active = true;
        f.awaiting_answer = true;
    });
    bus->inject(bus->textFrame(1, 2, "lOKWRROM"));
    EXPECT_TRUE(pumpUntil([&] { return comm->flash().index_flash_buff == 1; }));

    // A relay frame goes back over the link unchanged.
    const bussim::Bytes relay = bus->relayFrame('b', false);
    const std::size_t before = bus->framesFromPc().size();
    bus->inject(relay);
    EXPECT_TRUE(pumpUntil([&] {
        const auto frames = bus->framesFromPc();
        return frames.size() > before && std::find(frames.begin() + long(before), frames.end(), relay) != frames.end();
    }));
    EXPECT_TRUE(pumpUntil([&] { return lines.count("R ") > 0; }));
}

INSTANTIATE_TEST_SUITE_P(Framings, TransparentHub,
                         ::testing::Values(Param{"bus", false, 0}, Param{"extended_address", false, 3},
                                           Param{"hub", true, 0}, Param{"hub_extended_address", true, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
