// Uploads from the configuration form through domora's comm thread on a real
// pty to the bus simulator, which stores what it receives as a controller
// does: the image, the firmware (descrambled) and the acknowledgements.
#include "domora/config/zonar_form.h"

#include "common/busfirmware.h"
#include "common/keymaterial.h"
#include "domora/bus/cmdlink.h"
#include "domora/bus/comm.h"
#include "domora/core/messages.h"
#include "domora/status/status.h"
#include "fixtures/installation.h"
#include "sim.h"
#include "support/pty.h"
#include "support/qt_app.h"
#include "support/tempdir.h"
#include "zonar_fixture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <fcntl.h>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace domora;

namespace {

struct Param {
    const char* name;
    bool hub;
};
void PrintTo(const Param& p, std::ostream* os) { *os << p.name; }

class UploadOnPty : public ::testing::TestWithParam<Param> {
protected:
    void SetUp() override {
        support::qtApp();
        ASSERT_TRUE(dir_.valid());
        g.path = fixture::copyInstallation(dir_.path() / "base");
        fixture::copyKeyMaterial(g.path);
        ASSERT_EQ(fixture::loadRegistry(r, g, [] { return fixture::startTime(); }), "");
        g.hubFraming = GetParam().hub;
        g.notstart = true;

        ASSERT_EQ(pty.open(), 0);
        ::fcntl(pty.master(), F_SETFL, ::fcntl(pty.master(), F_GETFL) | O_NONBLOCK);
        auto cfg = *bussim::parseConfig("zonar 55 3\n", nullptr);
        cfg.hubFraming = GetParam().hub;
        cfg.answerDelayMs = 2;
        cfg.echoDelayMs = 2;
        cfg.keyFile = fs::path(g.path) / "keymaterial.cfg";
        cfg.dumpDir = dir_.path() / "received";
        sim = std::make_unique<bussim::Simulator>(cfg);
        sim->start(pty.master());

        log_.start();
        // The comm thread switches the form's timers on the GUI thread.
        busHooks.timer = [this](BusTimer which, TimerMode mode, int ms) {
            QMetaObject::invokeMethod(
                qApp,
                [this, which, mode, ms] {
                    if (!z || which == BusTimer::AutoQuery) return;
                    QTimer* t = which == BusTimer::SendCfg   ? z->SendCfg
                                : which == BusTimer::TimeOut ? z->TimeOut
                                                             : nullptr;
                    if (!t) return;
                    if (mode == TimerMode::Stop) {
                        if (ms > 0) t->setInterval(ms);
                        t->stop();
                    } else if (mode == TimerMode::Start) {
                        t->setInterval(ms);
                        t->start();
                    }
                },
                Qt::QueuedConnection);
        };
        comm = std::make_unique<Comm>(g, busHooks);
        comm->setFrameHandler([](const RxFrame&) {});
        link = std::make_unique<CmdLink>(g, busHooks, *comm);
        ASSERT_TRUE(comm->start(::ptsname(pty.master()), 115200));

        ZonarHooks h;
        h.runCommand = [this](int hi, int lo, const std::string& c) {
            return link->run_command(std::uint8_t(hi), std::uint8_t(lo), c);
        };
        h.loadTemperatures = [this] { decoder.loadTemperatureSources(); };
        h.withFlash = [this](const std::function<void(FlashState&)>& fn) { comm->withFlash(fn); };
        h.write_bin_rs232 = [this](std::span<const std::uint8_t> cmd, bool insert) {
            return comm->write_bin_rs232(cmd, insert);
        };
        h.write_bin_rs232_TCP = [this](std::span<const std::uint8_t> cmd) { return comm->write_bin_rs232_TCP(cmd); };
        h.tcpGatewayEnabled = [] { return false; };
        h.autoQuery = [this](TimerMode m, int ms) { polling.emplace_back(m, ms); };
        z = domora_test::kitchenForm(g, r, std::move(h));
    }
    void TearDown() override {
        z.reset();
        comm->stop();
        sim->stop();
        pty.close();
        log_.stop();
    }
    // Runs the GUI thread until the upload has ended (or a generous limit).
    bool finish() {
        QElapsedTimer t;
        t.start();
        while (z->uploading() && t.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return !z->uploading();
    }
    bool saw(const std::string& part) { return log_.saw(part); }

    support::TempDir dir_{"domora-upload-pty"};
    Globals g;
    Registry r;
    StatusDecoder decoder{r, g, [] { return fixture::startTime(); }};
    support::Pty pty;
    std::unique_ptr<bussim::Simulator> sim;
    BusHooks busHooks;
    std::unique_ptr<Comm> comm;
    std::unique_ptr<CmdLink> link;
    std::unique_ptr<TZonar> z;
    std::vector<std::pair<TimerMode, int>> polling;
    domora_test::LineLog log_;
};

// "Save Settings and Update" for Kitchen: the four blocks arrive equal to
// the built ones (in hub form the frame carries positions 0..251 only), and
// the fields set in the form are where the controller reads them.
TEST_P(UploadOnPty, SaveSettingsAndUpdateProgramsTheImage) {
    z->model.box("RSspeed").setText("38400");
    z->model.box("TempL1").setText("21.5");
    z->model.box("InpWL1").select("Alarm");
    z->model.box("InputLEv1").setText("lDirEvt-0102011B00FFFF");
    z->showModel();
    z->Button1Click();
    ASSERT_TRUE(finish()) << sim->lines().size();
    const bussim::Programmed p = sim->programmed(55, 3);
    EXPECT_EQ(p.blocks, 4);
    const int travelled = GetParam().hub ? 252 : 255;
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

// A refusing device: fourteen refusals abort, nothing more is sent.
TEST_P(UploadOnPty, RefusedBlocksAbort) {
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

// Firmware of 1000 bytes (five blocks, the last padded) and of more than
// 512 blocks, reassembled by the simulator after descrambling.
TEST_P(UploadOnPty, FirmwareArrivesByteForByte) {
    const auto scrambler = common::BusFirmwareScrambler::create(common::loadKeyMaterial(g.path));
    ASSERT_TRUE(scrambler);
    for (std::size_t size : {std::size_t(1000), std::size_t(518 * 248 + 10)}) {
        SCOPED_TRACE(size);
        std::vector<std::uint8_t> image(size);
        for (std::size_t i = 0; i < size; ++i) image[i] = std::uint8_t(i * 13 + i / 256);
        auto stored = image;
        scrambler->encrypt_firmw(stored);
        {
            std::ofstream f(fs::path(g.path) / "comp_18F8723.bin", std::ios::binary | std::ios::trunc);
            const char len[3] = {char(size >> 16), char(size >> 8), char(size)};
            f.write(len, 3);
            f.write(reinterpret_cast<const char*>(stored.data()), std::streamsize(size));
        }
        z->Button22Click();
        ASSERT_TRUE(finish());
        const std::size_t total = size / 248 + 1;
        ASSERT_TRUE(sim->waitForLine("program started 55,3", std::chrono::seconds(5)));
        const bussim::Programmed p = sim->programmed(55, 3);
        EXPECT_TRUE(p.flashCleared);
        ASSERT_EQ(p.firmware.size(), total * 248);
        for (std::size_t i = 0; i < p.firmware.size(); ++i) ASSERT_EQ(p.firmware[i], i < size ? image[i] : 0xFF) << i;
        EXPECT_TRUE(saw("Firmware Upgraded Succesfully: " + std::to_string(total) + "/" + std::to_string(total)));
    }
}

// The ready-made tables: the fourteen IR tables, the five EEPROM banks and a
// flash zone, each arriving where the controller keeps it.
TEST_P(UploadOnPty, TablesBanksAndZonesArrive) {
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
    const int travelled = GetParam().hub ? 252 : 255;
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
    // In hub form a zone block is cut like every long frame: 247 data bytes travel.
    const std::size_t data = GetParam().hub ? 247 : 248;
    for (std::size_t i = 0; i < 600; ++i)
        if (i % 248 < data) {
            ASSERT_EQ(p.zones['t'][i], z->upload.buff[i]) << i;
        }
}

INSTANTIATE_TEST_SUITE_P(Framings, UploadOnPty, ::testing::Values(Param{"bus", false}, Param{"hub", true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
