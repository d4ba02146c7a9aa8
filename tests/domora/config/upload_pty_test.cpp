// Uploads from the configuration form through domora's comm thread on a real
// pty to the bus simulator, which stores what it receives as a controller
// does: the image, the firmware (descrambled) and the acknowledgements.
#include "domora/config/zonar_form.h"

#include "domora/config/extenders.h"
#include "domora/config/maintenance.h"

#include "common/busfirmware.h"
#include "common/keymaterial.h"
#include "domora/bus/cmdlink.h"
#include "domora/bus/comm.h"
#include "domora/core/messages.h"
#include "domora/net/network.h"
#include "domora/status/ethstatus.h"
#include "domora/status/status.h"
#include "ethsim.h"
#include "fixtures/installation.h"
#include "../net/hub_bridge.h"
#include "../net/net_env.h"
#include "sim.h"
#include "support/pty.h"
#include "support/qt_app.h"
#include "support/tempdir.h"
#include "zonar_fixture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QPushButton>
#include <QTimer>

#include <fcntl.h>
#include <termios.h>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace domora;

namespace {

struct Param {
    const char* name;
    bool hub;
    bool transparent = false; // through the hub link in its transparent mode
};
void PrintTo(const Param& p, std::ostream* os) { *os << p.name; }

// The form, domora's comm thread and the simulator on one pty; `hub` sets
// the hub link's framing on both ends. With `transparent` domora has no port
// (as with /viatcp): its frames go over the hub link in its transparent mode
// to the hub simulator, which hands them to the bus simulator on the pty.
class UploadPty : public ::testing::Test {
protected:
    virtual bool hub() const { return false; }
    virtual bool transparent() const { return false; }
    void SetUp() override {
        support::qtApp();
        ASSERT_TRUE(dir_.valid());
        g.path = fixture::copyInstallation(dir_.path() / "base");
        fixture::copyKeyMaterial(g.path);
        ASSERT_EQ(fixture::loadRegistry(r, g, [] { return fixture::startTime(); }), "");
        g.hubFraming = hub();
        g.notstart = true;

        ASSERT_EQ(pty.open(), 0);
        ::fcntl(pty.master(), F_SETFL, ::fcntl(pty.master(), F_GETFL) | O_NONBLOCK);
        auto cfg = *bussim::parseConfig("zonar 55 3\n", nullptr);
        cfg.hubFraming = hub();
        cfg.answerDelayMs = 2;
        cfg.echoDelayMs = 2;
        // The PC's "OK" after an echo (the flash's clearing before a firmware)
        // may come late on a loaded machine; the uploads, not that time, are
        // what these tests look at.
        cfg.okTimeoutMs = 60000;
        cfg.keyFile = fs::path(g.path) / "keymaterial.cfg";
        cfg.dumpDir = dir_.path() / "received";
        sim = std::make_unique<bussim::Simulator>(cfg);
        sim->start(pty.master());

        log_.start();
        // The comm thread switches the form's timers on the GUI thread; the
        // pause after an answer counts from the answer, as in domora. The
        // calls go to an object of this fixture: one still queued when the
        // fixture ends goes with it instead of running on a fixture gone.
        busHooks.timer = [this](BusTimer which, TimerMode mode, int ms) {
            QMetaObject::invokeMethod(
                &timerContext_,
                [this, which, mode, ms, asked = std::chrono::steady_clock::now()] {
                    if (!z || which == BusTimer::AutoQuery) return;
                    QTimer* t = which == BusTimer::SendCfg   ? z->SendCfg
                                : which == BusTimer::TimeOut ? z->TimeOut
                                                             : nullptr;
                    if (!t) return;
                    if (which == BusTimer::SendCfg && mode == TimerMode::Start && onAnswer) onAnswer();
                    if (mode == TimerMode::Stop) {
                        if (ms > 0) t->setInterval(ms);
                        t->stop();
                    } else if (mode == TimerMode::Start) {
                        t->setInterval(which == BusTimer::SendCfg ? pauseLeft(ms / pauseDivisor, asked) : ms);
                        t->start();
                    }
                },
                Qt::QueuedConnection);
        };
        comm = std::make_unique<Comm>(g, busHooks);
        comm->setFrameHandler([](const RxFrame&) {});
        link = std::make_unique<CmdLink>(g, busHooks, *comm);
        if (transparent()) {
            g.viaLinkora = true;
            startHub();
            busHooks.tcpGatewayEnabled = [this] { return net && net->tcpGatewayEnabled(); };
            busHooks.sendViaTcp = [this](std::span<const std::uint8_t> b) { return net && net->SendViaTcp(b); };
            comm->start("/dev/domora-no-port-behind-the-hub", 115200); // its threads run all the same
        } else {
            busHooks.tcpGatewayEnabled = [] { return false; };
            ASSERT_TRUE(comm->start(::ptsname(pty.master()), 115200));
        }

        ZonarHooks h;
        h.runCommand = [this](int hi, int lo, const std::string& c) {
            return link->run_command(std::uint8_t(hi), std::uint8_t(lo), c);
        };
        h.loadTemperatures = [this] { decoder.loadTemperatureSources(); };
        h.confirmations = [this](int hi, int lo) { return comm->confirmations(std::uint8_t(hi), std::uint8_t(lo)); };
        h.withFlash = [this](const std::function<void(FlashState&)>& fn) { comm->withFlash(fn); };
        h.write_bin_rs232 = [this](std::span<const std::uint8_t> cmd, bool insert) {
            return comm->write_bin_rs232(cmd, insert);
        };
        h.write_bin_rs232_TCP = [this](std::span<const std::uint8_t> cmd) { return comm->write_bin_rs232_TCP(cmd); };
        h.tcpGatewayEnabled = [this] { return busHooks.tcpGatewayEnabled && busHooks.tcpGatewayEnabled(); };
        h.autoQuery = [this](TimerMode m, int ms) { polling.emplace_back(m, ms); };
        z = domora_test::kitchenForm(g, r, std::move(h));
        if (transparent()) {
            domora::Network::Options o;
            o.bindHost = "127.0.0.1";
            domora::Network::Hooks nh;
            nh.readFromEthernet = [this](std::span<const std::uint8_t> b) { comm->ReadFromEthernet(b); };
            net = std::make_unique<Network>(r, g, decoder, eth, nettest::testKey(), [] { return fixture::startTime(); },
                                            nh, o);
            net->sendsoc(3);
            QElapsedTimer t;
            t.start();
            while (!net->tcpGatewayEnabled() && t.elapsed() < 10000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            ASSERT_TRUE(net->tcpGatewayEnabled());
            ASSERT_TRUE(log_.saw("Transparent Uart 1 <-> Ethernet"));
        }
    }
    // The hub simulator, its transparent mode bridged to the pty's slave.
    void startHub() {
        const int fd = pty.slave();
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        ethsim::Config hc;
        hc.key = nettest::testKey();
        hubSim = std::make_unique<ethsim::Controller>(hc);
        nettest::bridgeTransparent(*hubSim, fd);
        QString error;
        ASSERT_TRUE(hubSim->listen(QHostAddress("127.0.0.1"), 0, &error)) << error.toStdString();
        g.berkeleyHost = "127.0.0.1";
        g.berkeleyPort = hubSim->port();
    }
    void TearDown() override {
        z.reset();
        if (net) net->stop();
        hubSim.reset();
        if (comm) comm->stop();
        if (sim) sim->stop();
        pty.close();
        log_.stop();
    }
    // Runs the GUI thread until the upload has ended (or a generous limit).
    // It sleeps between events rather than spinning: a spinning GUI thread
    // takes the core that the comm thread and the simulator need to answer
    // before the block's time-out on a loaded machine.
    bool finish() {
        QElapsedTimer t;
        t.start();
        QTimer wake;
        wake.start(20);
        while (z->uploading() && t.elapsed() < 240000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        return !z->uploading();
    }
    bool saw(const std::string& part) { return log_.saw(part); }
    // Whether the simulator says `line` within 60 s; the GUI thread runs
    // meanwhile, as the hub simulator passes the bytes on there.
    bool simSaw(const std::string& line) {
        QElapsedTimer t;
        t.start();
        while (!sim->waitForLine(line, std::chrono::milliseconds(0)) && t.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return sim->waitForLine(line, std::chrono::milliseconds(0));
    }

    support::TempDir dir_{"domora-upload-pty"};
    QObject timerContext_;
    Globals g;
    Registry r;
    StatusDecoder decoder{r, g, [] { return fixture::startTime(); }};
    EthStatusDecoder eth{r, g, decoder, [] { return fixture::startTime(); }};
    support::Pty pty;
    std::unique_ptr<bussim::Simulator> sim;
    BusHooks busHooks;
    std::unique_ptr<Comm> comm;
    std::unique_ptr<CmdLink> link;
    std::unique_ptr<ethsim::Controller> hubSim;
    std::unique_ptr<Network> net;
    std::unique_ptr<TZonar> z;
    std::vector<std::pair<TimerMode, int>> polling;
    domora_test::LineLog log_;
    // Runs on the GUI thread when a block's answer asks for the next turn.
    std::function<void()> onAnswer;
    // Shortens the pause after a block's answer, for a test that only looks
    // at what arrives: the simulator takes the next block at once.
    int pauseDivisor = 1;
};

class UploadOnBus : public UploadPty {};
class UploadThroughHub : public UploadPty {
protected:
    bool hub() const override { return true; }
    bool transparent() const override { return true; }
};
class UploadOnPty : public UploadPty, public ::testing::WithParamInterface<Param> {
protected:
    bool hub() const override { return GetParam().hub; }
    bool transparent() const override { return GetParam().transparent; }
};

// "Save Settings and Update" for Kitchen: the four blocks arrive equal to
// the built ones, and the fields set in the form are where the controller
// reads them.
TEST_F(UploadOnBus, SaveSettingsAndUpdateProgramsTheImage) {
    z->model.box("RSspeed").setText("38400");
    z->model.box("TempL1").setText("21.5");
    z->model.box("InpWL1").select("Alarm");
    z->model.box("InputLEv1").setText("lDirEvt-0102011B00FFFF");
    z->showModel();
    z->Button1Click();
    ASSERT_TRUE(finish()) << sim->lines().size();
    const bussim::Programmed p = sim->programmed(55, 3);
    EXPECT_EQ(p.blocks, 4);
    const int travelled = 255;
    for (std::size_t b = 0; b < 4; ++b) {
        EXPECT_EQ(p.confBytes[b], travelled) << b;
        for (int i = 0; i < 265; ++i)
            ASSERT_EQ(p.conf[b][std::size_t(i)], i < travelled ? z->upload.conf[b][std::size_t(i)] : 0)
                << "block " << b << " position " << i;
    }
    struct At {
        int block, pos;
        std::vector<int> bytes;
    };
    for (const At& a : {At{0, 0, {0xFE, 55, 3, 'w', 55, 3, 32}}, At{0, 28, {0x01, 0x58}}, At{0, 84, {2}},
                        At{0, 214, {1, 27, 0, 255, 255}}, At{2, 214, {1, 2, 0, 0, 0}}, At{1, 0, {0xFE, 55, 3, 'u'}},
                        At{1, 247, {0x64}}})
        for (std::size_t i = 0; i < a.bytes.size(); ++i)
            EXPECT_EQ(p.conf[std::size_t(a.block)][std::size_t(a.pos) + i], a.bytes[i])
                << a.block << " " << a.pos + int(i);
    EXPECT_EQ(polling.back(), std::pair(TimerMode::Start, 7000));
    // The simulator's file of what the device received.
    std::ifstream in(dir_.path() / "received/55-3.conf", std::ios::binary);
    const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(file.size(), 4u * 265);
    EXPECT_TRUE(std::equal(p.conf[3].begin(), p.conf[3].end(), file.begin() + 3 * 265));
}

// A block answered late, after the PC timed out and sent it again: the
// device acknowledges both copies. The second acknowledgement must not count
// for the block after it, or that block would be skipped: every block reaches
// the device, whole and in order.
TEST_F(UploadOnBus, ABlockAnsweredTwiceAfterARepeatCountsOnce) {
    bussim::Faults f;
    f.lateBlocks = 1; // answered with the repeat sent after the block's time-out
    sim->setFaults(f);
    z->Button1Click();
    ASSERT_TRUE(finish());
    EXPECT_TRUE(saw("configuration image to Kitchen at (55,3) ended: 4 blocks acknowledged of 5 sent"));
    const bussim::Programmed p = sim->programmed(55, 3);
    for (std::size_t b = 0; b < 4; ++b) {
        EXPECT_EQ(p.confBytes[b], 255) << b;
        for (int i = 0; i < 255; ++i)
            ASSERT_EQ(p.conf[b][std::size_t(i)], z->upload.conf[b][std::size_t(i)])
                << "block " << b << " position " << i;
    }
    std::vector<std::string> order;
    for (const std::string& l : sim->lines())
        if (l.rfind("block 55,3 conf ", 0) == 0) order.push_back(l.substr(16));
    EXPECT_EQ(order, (std::vector<std::string>{"w", "w", "u", "W", "U"}));
}

// An installation that reaches its bus through the hub link in a transparent
// mode, under the hub framing: "Save Settings and Update" delivers the image
// a direct bus upload delivers, every block whole. Once the link has left the
// transparent mode, the hub form alone is left and would cut the blocks: the
// upload is refused before its first block.
TEST_F(UploadThroughHub, TheImageArrivesAsOnTheBusAndIsRefusedOnceTheLinkIsNoLongerTransparent) {
    z->Button1Click();
    ASSERT_TRUE(finish());
    EXPECT_TRUE(saw("configuration image to Kitchen at (55,3) ended: 4 blocks acknowledged of 4 sent"));
    const bussim::Programmed p = sim->programmed(55, 3);
    EXPECT_EQ(p.blocks, 4);
    for (std::size_t b = 0; b < 4; ++b) {
        EXPECT_EQ(p.confBytes[b], 255) << b;
        for (int i = 0; i < 265; ++i)
            ASSERT_EQ(p.conf[b][std::size_t(i)], i < 255 ? z->upload.conf[b][std::size_t(i)] : 0)
                << "block " << b << " position " << i;
    }
    // Every block travelled in bus form: count 252, no hub marker, 255 bytes.
    int blocks = 0;
    for (const bussim::Bytes& f : sim->framesFromPc())
        if (f.size() >= 200) {
            ++blocks;
            EXPECT_EQ(f.size(), 255u);
            EXPECT_EQ(f[0], 252);
            EXPECT_NE(f[3], 0xFE);
        }
    EXPECT_EQ(blocks, 4);

    net->stop();
    ASSERT_FALSE(net->tcpGatewayEnabled());
    sim->forgetProgrammed();
    log_.clear();
    const std::size_t before = sim->lines().size();
    z->Button1Click();
    ASSERT_TRUE(finish());
    EXPECT_TRUE(saw("configuration image to Kitchen at (55,3) refused: its blocks of 257 bytes do not fit"));
    EXPECT_EQ(sim->programmed(55, 3).blocks, 0);
    const auto lines = sim->lines();
    for (std::size_t i = before; i < lines.size(); ++i) EXPECT_NE(lines[i].rfind("block ", 0), 0u) << lines[i];
}

// The transparent link ends once the device has taken the first block: the
// blocks left would go in the hub form, cut. The upload ends there, said as
// cut, and nothing more reaches the bus.
TEST_F(UploadThroughHub, ALinkThatEndsDuringTheUploadEndsItAsCut) {
    int answers = 0;
    onAnswer = [&] {
        if (++answers == 1) net->stop();
    };
    z->Button1Click();
    ASSERT_TRUE(finish());
    EXPECT_FALSE(net->tcpGatewayEnabled());
    EXPECT_TRUE(saw("configuration image to Kitchen at (55,3) stopped: cut at block 2 of 4: the hub link left its "
                    "transparent mode"));
    EXPECT_TRUE(saw("1 block acknowledged of 1 sent"));
    EXPECT_TRUE(saw("Error Writing config to Device at Address (55,3)"));
    EXPECT_EQ(polling.back(), std::pair(TimerMode::Start, 7000));
    // The device holds the first block whole and nothing else.
    const bussim::Programmed p = sim->programmed(55, 3);
    EXPECT_EQ(p.blocks, 1);
    EXPECT_EQ(p.confBytes[0], 255);
    for (std::size_t b = 1; b < 4; ++b) EXPECT_EQ(p.confBytes[b], 0) << b;
    for (const bussim::Bytes& f : sim->framesFromPc())
        if (f.size() >= 200) {
            EXPECT_EQ(f.size(), 255u);
        }
    std::size_t blocks = 0;
    for (const std::string& l : sim->lines()) blocks += l.rfind("block ", 0) == 0;
    EXPECT_EQ(blocks, 1u);
}

// A refusing device: fourteen refusals abort, nothing more is sent.
TEST_F(UploadOnBus, RefusedBlocksAbort) {
    bussim::Faults f;
    f.refuseBlocks = 14;
    sim->setFaults(f);
    z->Button1Click();
    ASSERT_TRUE(finish());
    EXPECT_TRUE(saw("Error Writing config to Device at Address (55,3)"));
    EXPECT_EQ(sim->programmed(55, 3).blocks, 0);
    std::size_t blocks = 0;
    for (const std::string& l : sim->lines()) blocks += l.rfind("block ", 0) == 0;
    EXPECT_EQ(blocks, 14u);
}

// Writes the firmware file of an image of `size` bytes; the image.
std::vector<std::uint8_t> writeFirmware(const fs::path& base, std::size_t size) {
    const auto scrambler = common::BusFirmwareScrambler::create(common::loadKeyMaterial(base));
    if (!scrambler) {
        ADD_FAILURE() << "no scrambler";
        return {};
    }
    std::vector<std::uint8_t> image(size);
    for (std::size_t i = 0; i < size; ++i) image[i] = std::uint8_t(i * 13 + i / 256);
    auto stored = image;
    scrambler->encrypt_firmw(stored);
    std::ofstream f(base / "comp_18F8723.bin", std::ios::binary | std::ios::trunc);
    const char len[3] = {char(size >> 16), char(size >> 8), char(size)};
    f.write(len, 3);
    f.write(reinterpret_cast<const char*>(stored.data()), std::streamsize(size));
    return image;
}

// Firmware of 1000 bytes (five blocks, the last padded) and of more than
// 512 blocks, reassembled by the simulator after descrambling.
TEST_P(UploadOnPty, FirmwareArrivesByteForByte) {
    for (std::size_t size : {std::size_t(1000), std::size_t(518 * 248 + 10)}) {
        SCOPED_TRACE(size);
        const std::vector<std::uint8_t> image = writeFirmware(g.path, size);
        ASSERT_EQ(image.size(), size);
        z->Button22Click();
        ASSERT_TRUE(finish());
        const std::size_t total = size / 248 + 1;
        ASSERT_TRUE(simSaw("program started 55,3"));
        const bussim::Programmed p = sim->programmed(55, 3);
        EXPECT_TRUE(p.flashCleared);
        ASSERT_EQ(p.firmware.size(), total * 248);
        for (std::size_t i = 0; i < p.firmware.size(); ++i) ASSERT_EQ(p.firmware[i], i < size ? image[i] : 0xFF) << i;
        EXPECT_TRUE(saw("Firmware Upgraded Succesfully: " + std::to_string(total) + "/" + std::to_string(total)));
    }
}

// The device's echo of the flash clearing comes late, as from a busy line,
// or never. The first block waits for the clearing to be confirmed: the
// image arrives whole over a cleared flash; with no confirmation the clearing
// is asked again after each time-out, then the upload ends said as failed
// and no block reaches the device.
TEST_P(UploadOnPty, TheFirstFirmwareBlockWaitsForTheFlashClearing) {
    struct Case {
        int lateMs;
        bool arrives;
    };
    for (const Case c : {Case{1500, true}, Case{600000, false}}) {
        SCOPED_TRACE(c.lateMs);
        bussim::Faults f;
        f.lateEchoOf = "eFCLR";
        f.lateEchoMs = c.lateMs;
        sim->setFaults(f);
        sim->forgetProgrammed();
        log_.clear();
        const std::size_t from = sim->lines().size();
        auto clearings = [&] {
            int n = 0;
            for (const bussim::Bytes& fr : sim->framesFromPc())
                n += std::string(fr.begin(), fr.end()).find("eFCLR") != std::string::npos;
            return n;
        };
        const int clearingsBefore = clearings();
        const std::vector<std::uint8_t> image = writeFirmware(g.path, 1000);
        ASSERT_EQ(image.size(), 1000u);
        z->Button22Click();
        ASSERT_TRUE(finish());
        const bussim::Programmed p = sim->programmed(55, 3);
        if (c.arrives) {
            ASSERT_TRUE(simSaw("program started 55,3"));
            EXPECT_TRUE(p.flashCleared);
            ASSERT_EQ(p.firmware.size(), 5u * 248);
            for (std::size_t i = 0; i < p.firmware.size(); ++i)
                ASSERT_EQ(p.firmware[i], i < image.size() ? image[i] : 0xFF) << i;
            EXPECT_TRUE(saw("Firmware Upgraded Succesfully: 5/5"));
        } else {
            EXPECT_FALSE(saw("Firmware Upgraded Succesfully"));
            EXPECT_TRUE(saw("firmware to Kitchen at (55,3) stopped: the device did not confirm clearing its flash"))
                << log_.all();
            const auto lines = sim->lines();
            for (std::size_t i = from; i < lines.size(); ++i) EXPECT_NE(lines[i].rfind("block ", 0), 0u) << lines[i];
            EXPECT_TRUE(p.firmware.empty());
            // Asked as often as a block is sent before an upload gives up.
            EXPECT_EQ(clearings() - clearingsBefore, 14);
        }
    }
}

// On a busy PC the "OK" that lets the device clear its flash and the first
// firmware block can reach the device in one burst. The device clears its
// flash at the "OK", before it reads the block: the block is kept, in either
// framing of the confirmation.
TEST(DeviceAtTheOk, ClearsItsFlashBeforeTheBlockRightBehindIt) {
    for (bool hubForm : {false, true}) {
        SCOPED_TRACE(hubForm);
        support::Pty pty;
        ASSERT_EQ(pty.open(), 0);
        termios t{};
        ASSERT_EQ(::tcgetattr(pty.slave(), &t), 0);
        ::cfmakeraw(&t);
        ASSERT_EQ(::tcsetattr(pty.slave(), TCSANOW, &t), 0);
        auto cfg = *bussim::parseConfig("zonar 55 3\n", nullptr);
        cfg.hubFraming = hubForm;
        cfg.answerDelayMs = 2;
        cfg.echoDelayMs = 2;
        cfg.okTimeoutMs = 60000;
        bussim::Simulator sim(cfg);
        sim.start(pty.master());
        auto put = [&](const bus::Bytes& b) {
            ASSERT_EQ(::write(pty.slave(), b.data(), b.size()), ssize_t(b.size()));
        };
        put(bus::busForm(*bus::textCommand(55, 3, "eFCLR", hubForm)));
        ASSERT_TRUE(sim.waitForLine("echo ", std::chrono::seconds(60)));
        // The confirmation and block 0 (not scrambled: the simulator has no
        // keys here and keeps the bytes as they came) in one write.
        std::vector<std::uint8_t> block(256);
        block[0] = 253;
        block[1] = 55;
        block[2] = 3;
        block[3] = 0xFF;
        block[4] = 0xFD;
        block[5] = 0;
        for (std::size_t i = 6; i < block.size(); ++i) block[i] = std::uint8_t(i * 7);
        bus::Bytes burst = bus::busForm(bus::confirmation(55, 3, hubForm));
        const bus::Bytes first = bus::busForm(block);
        burst.insert(burst.end(), first.begin(), first.end());
        put(burst);
        ASSERT_TRUE(sim.waitForLine("firmware 0", std::chrono::seconds(60)));
        const bussim::Programmed p = sim.programmed(55, 3);
        EXPECT_TRUE(p.flashCleared);
        ASSERT_EQ(p.firmware.size(), 248u);
        for (std::size_t i = 0; i < 248; ++i) ASSERT_EQ(p.firmware[i], block[6 + i]) << i;
        sim.stop();
    }
}

// The ready-made tables: the fourteen IR tables, the five EEPROM banks and a
// flash zone, each arriving where the controller keeps it.
TEST_F(UploadOnBus, TablesBanksAndZonesArrive) {
    auto tables = z->upload.irTables();
    const std::uint8_t ids[14] = {0x70, 0x78, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F, 0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86};
    for (std::size_t i = 0; i < tables.size(); ++i) {
        auto& t = *tables[i];
        for (std::size_t k = 0; k < t.size(); ++k) t[k] = std::uint8_t(k * (i + 1));
        t[0] = 254;
        t[1] = 55;
        t[2] = 3;
        t[3] = ids[i];
    }
    z->program_ir();
    ASSERT_TRUE(finish());
    EXPECT_TRUE(saw("Write IR Settings Complete"));
    const int travelled = 255;
    bussim::Programmed p = sim->programmed(55, 3);
    for (std::size_t i = 0; i < tables.size(); ++i)
        for (int k = 0; k < travelled; ++k)
            ASSERT_EQ(p.ir[i][std::size_t(k)], (*tables[i])[std::size_t(k)]) << i << " " << k;

    for (std::size_t n = 0; n < 5; ++n) {
        auto& b = z->upload.secu[n];
        b.fill(std::uint8_t(0x30 + n));
        b[0] = 0xFE;
        b[1] = 55;
        b[2] = 3;
        b[3] = 7;
        b[4] = std::uint8_t(n + 1);
    }
    z->program_eeprom();
    ASSERT_TRUE(finish());
    EXPECT_TRUE(saw("Write EEPROM Complete"));
    p = sim->programmed(55, 3);
    for (std::size_t n = 0; n < 5; ++n)
        for (int k = 0; k < travelled; ++k)
            ASSERT_EQ(p.eeprom[n][std::size_t(k)], z->upload.secu[n][std::size_t(k)]) << n;

    z->upload.zone_name = 't';
    for (int i = 0; i < 600; ++i) z->upload.buff[std::size_t(i)] = std::uint8_t(i / 3);
    z->upload.flash_size = 600;
    z->Programm_flash_zone();
    ASSERT_TRUE(finish());
    EXPECT_TRUE(saw("Flash zone Upgraded Succesfully: 3/3blocks"));
    p = sim->programmed(55, 3);
    ASSERT_EQ(p.zones['t'].size(), 3u * 248);
    for (std::size_t i = 0; i < 600; ++i) ASSERT_EQ(p.zones['t'][i], z->upload.buff[i]) << i;
}

// Every way an upload starts, through its button or maintenance word: the
// blocks the simulator reassembles equal the built ones, polling runs again
// afterwards, the ending says what reached the device, and the same upload
// works a second time in the run. Through the hub, whose frames carry 255
// bytes at most, every upload of longer blocks is refused whole: nothing is
// sent and the results line says to use the serial bus. The firmware goes
// without the hub form and arrives either way. Over the hub link in its
// transparent mode every upload arrives as on the bus.
TEST_P(UploadOnPty, EveryEntryPointUploadsWholeOrIsRefusedWhole) {
    pauseDivisor = 10;
    const auto scrambler = common::BusFirmwareScrambler::create(common::loadKeyMaterial(g.path));
    ASSERT_TRUE(scrambler);
    std::vector<std::uint8_t> image(1000);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = std::uint8_t(i * 7 + 3);
    {
        auto stored = image;
        scrambler->encrypt_firmw(stored);
        std::ofstream f(fs::path(g.path) / "comp_18F8723.bin", std::ios::binary | std::ios::trunc);
        const char len[3] = {0, char(image.size() >> 8), char(image.size())};
        f.write(len, 3);
        f.write(reinterpret_cast<const char*>(stored.data()), std::streamsize(stored.size()));
    }
    Maintenance maintenance(g.path,
                            MaintenanceHooks{.pausePolling = [this] { polling.emplace_back(TimerMode::Start, 120000); },
                                             .showForm = [] {},
                                             .selectDevice = [this](const std::string& n) { return z->selectDevice(n); },
                                             .shutdown = [] {}},
                            z->maintenanceActions());
    auto click = [this](const char* name) {
        return [this, name] {
            auto* b = z->findChild<QPushButton*>(name);
            ASSERT_TRUE(b) << name;
            b->click();
        };
    };
    auto word = [&](const char* w) { return [&maintenance, w] { maintenance.support("Kitchen", w); }; };
    // What the simulator holds against what the form built, position by
    // position over the 255 bytes a bus frame carries.
    auto sameBlock = [](const auto& got, const auto& built, const std::string& what) {
        for (std::size_t k = 0; k < 255; ++k)
            if (got[k] != built[k]) return ::testing::AssertionFailure() << what << " differs at " << k;
        return ::testing::AssertionSuccess();
    };
    auto image4 = [&](const bussim::Programmed& p) {
        for (std::size_t b = 0; b < 4; ++b)
            if (auto r = sameBlock(p.conf[b], z->upload.conf[b], "conf " + std::to_string(b)); !r) return r;
        return ::testing::AssertionSuccess();
    };
    auto banks = [&](const bussim::Programmed& p) {
        for (std::size_t n = 0; n < 5; ++n)
            if (auto r = sameBlock(p.eeprom[n], z->upload.secu[n], "bank " + std::to_string(n + 1)); !r) return r;
        return ::testing::AssertionSuccess();
    };
    auto irTables = [&](const bussim::Programmed& p) {
        auto t = z->upload.irTables();
        for (std::size_t i = 0; i < t.size(); ++i)
            if (auto r = sameBlock(p.ir[i], *t[i], "IR table " + std::to_string(i)); !r) return r;
        return ::testing::AssertionSuccess();
    };
    auto zone = [&](char letter) {
        return [&, letter](const bussim::Programmed& p) -> ::testing::AssertionResult {
            const std::size_t bytes = std::size_t(z->upload.flash_size / 248 + 1) * 248;
            const auto it = p.zones.find(letter);
            if (it == p.zones.end() || it->second.size() != bytes)
                return ::testing::AssertionFailure() << "zone " << letter << " not whole";
            if (!std::equal(it->second.begin(), it->second.end(), z->upload.buff.begin()))
                return ::testing::AssertionFailure() << "zone " << letter << " differs";
            return ::testing::AssertionSuccess();
        };
    };
    auto rfTable = [&](const bussim::Programmed& p) { return sameBlock(p.eeprom[0], z->upload.secu[0], "RF table"); };
    auto extender = [&](const bussim::Programmed& p) -> ::testing::AssertionResult {
        const auto built = extenderFrame(55, 3, 1, z->model.box(alarmList(1)).items,
                                         z->model.box(warningList(1)).items, nullptr);
        const auto it = p.extenders.find('a');
        if (!built || it == p.extenders.end()) return ::testing::AssertionFailure() << "no extender frame";
        return sameBlock(it->second, *built, "extender frame");
    };
    auto firmware = [&](const bussim::Programmed& p) -> ::testing::AssertionResult {
        if (p.firmware.size() != 5 * 248) return ::testing::AssertionFailure() << p.firmware.size() << " bytes";
        for (std::size_t i = 0; i < p.firmware.size(); ++i)
            if (p.firmware[i] != (i < image.size() ? image[i] : 0xFF))
                return ::testing::AssertionFailure() << "firmware differs at " << i;
        return ::testing::AssertionSuccess();
    };
    using Check = std::function<::testing::AssertionResult(const bussim::Programmed&)>;
    struct Entry {
        const char* name;
        std::function<void()> go;
        Check arrived;
        const char* what; // the upload's words in its results lines
        bool carriedByHub = false;
    };
    const std::vector<Entry> entries{
        {"Save Settings and Update", click("Button1"), image4, "configuration image"},
        {"ZnSaveCfg", word("ZnSaveCfg"), image4, "configuration image"},
        {"Update Profiles", click("Button24"), banks, "profiles"},
        {"ZnUpdateProfiles", word("ZnUpdateProfiles"), banks, "profiles"},
        {"Update Remote Timings", click("Button43"), zone('t'), "flash zone t"},
        {"ZnUpdateIrTimings", word("ZnUpdateIrTimings"), zone('t'), "flash zone t"},
        {"Update Codes", click("Button28"), irTables, "IR tables"},
        {"ZnUpdateIrCodes", word("ZnUpdateIrCodes"), irTables, "IR tables"},
        {"cards' Update", click("Button46"), zone('a'), "flash zone a"},
        {"ZnUpdateAccessRights", word("ZnUpdateAccessRights"), zone('a'), "flash zone a"},
        {"Outrix Update", click("Button12"), rfTable, "RF code table"},
        {"ZnUpdateRfCodes", word("ZnUpdateRfCodes"), rfTable, "RF code table"},
        {"Update All", click("Button13"), irTables, "IR tables"},
        {"OxUpdatePrograms", word("OxUpdatePrograms"), irTables, "IR tables"},
        {"Program Extenders", [&] { z->SensixShow(); click("Button38")(); }, extender, "extender 1 masks"},
        {"ZnFwUpgrade", word("ZnFwUpgrade"), firmware, "firmware", true},
    };
    for (const Entry& e : entries) {
        // The words lead to the buttons' own handlers: one upload each.
        const int runs = std::string_view(e.name).find(' ') == std::string_view::npos ? 1 : 2;
        for (int run = 1; run <= runs; ++run) {
            SCOPED_TRACE(std::string(e.name) + ", upload " + std::to_string(run));
            sim->forgetProgrammed();
            log_.clear();
            polling.clear();
            const std::size_t before = sim->lines().size();
            e.go();
            ASSERT_TRUE(finish());
            ASSERT_FALSE(polling.empty());
            EXPECT_EQ(polling.back().first, TimerMode::Start) << "polling stays stopped";
            const std::string whom = std::string(e.what) + " to Kitchen at (55,3)";
            if (hub() && !transparent() && !e.carriedByHub) {
                EXPECT_TRUE(saw(whom + " refused: its blocks of ")) << "no refusal";
                EXPECT_TRUE(saw("use the serial bus"));
                const auto lines = sim->lines();
                for (std::size_t i = before; i < lines.size(); ++i) {
                    EXPECT_NE(lines[i].rfind("block ", 0), 0u) << lines[i];
                    EXPECT_NE(lines[i].rfind("table ", 0), 0u) << lines[i];
                }
                continue;
            }
            // A single table ends as it is written; the simulator may still be reading it.
            QElapsedTimer t;
            t.start();
            while (!e.arrived(sim->programmed(55, 3)) && t.elapsed() < 5000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            EXPECT_TRUE(e.arrived(sim->programmed(55, 3)));
            EXPECT_TRUE(saw(whom + " ended: ")) << "no ending line";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Framings, UploadOnPty,
                         ::testing::Values(Param{"bus", false}, Param{"hub", true},
                                           Param{"hub_transparent", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
