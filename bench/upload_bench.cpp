// Block programming against the bus simulator on a pty: a whole
// configuration upload ("Save Settings and Update") and a 128000-byte
// firmware upload, in wall time and in bytes on the bus. The bound is the
// wire time of every byte both ways at 115200 bit/s (8E1: 11 bits a byte)
// plus the pacing the device needs: 800 ms after each acknowledgement (the
// last one's tick ends the upload), for firmware 200 ms before the first
// block and 10 ms after each acknowledgement. "ratio" is wall / bound;
// "turn_ms" is the wall time of one block turn less the pacing and the
// device's own time (its 3 ms frame silence and the simulator's answer
// delay), i.e. what the PC adds: the 3 ms of line silence that ends a read,
// plus any slack. "min_pause_ms" is the shortest time from an answer's read
// to the next block: at least 800 ms (10 ms for firmware) when the pacing
// is held.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <limits>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include "benchdir.h"
#include "common/busfirmware.h"
#include "common/keymaterial.h"
#include "domora/bus/cmdlink.h"
#include "domora/bus/comm.h"
#include "domora/config/zonar_form.h"
#include "domora/core/messages.h"
#include "domora/status/status.h"
#include "fixtures/installation.h"
#include "sim.h"
#include "support/testpaths.h"

namespace fs = std::filesystem;
using namespace domora;

namespace {

struct Rig {
    Rig() {
        g.path = fixture::copyInstallation(bench::benchFolder("upload"));
        fs::copy_file(fs::path(testpaths::buildBin()) / "keymaterial.cfg", fs::path(g.path) / "keymaterial.cfg");
        fixture::loadRegistry(r, g, [] { return fixture::startTime(); });
        g.notstart = true;
        ::openpty(&master, &slave, nullptr, nullptr, nullptr);
        termios t{};
        ::tcgetattr(slave, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(slave, TCSANOW, &t);
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        auto cfg = *bussim::parseConfig("zonar 55 3\n", nullptr);
        cfg.keyFile = fs::path(g.path) / "keymaterial.cfg";
        answerDelayS = cfg.answerDelayMs / 1000.0;
        sim = std::make_unique<bussim::Simulator>(cfg);
        sim->start(master);
        // As domora wires them: the pause after an answer counts from the
        // answer. The answer's moment is kept for the pause it is given.
        busHooks.timer = [this](BusTimer which, TimerMode mode, int ms) {
            const auto asked = std::chrono::steady_clock::now();
            if (which == BusTimer::SendCfg && mode == TimerMode::Start) answeredAt = asked.time_since_epoch().count();
            QMetaObject::invokeMethod(
                qApp,
                [this, which, mode, ms, asked] {
                    QTimer* t = which == BusTimer::SendCfg   ? z->SendCfg
                                : which == BusTimer::TimeOut ? z->TimeOut
                                                             : nullptr;
                    if (!t) return;
                    const bool pause = which == BusTimer::SendCfg && mode != TimerMode::Stop && ms > 0;
                    if (ms > 0) t->setInterval(pause ? pauseLeft(ms, asked) : ms);
                    mode == TimerMode::Stop ? t->stop() : t->start();
                },
                Qt::QueuedConnection);
        };
        comm = std::make_unique<Comm>(g, busHooks);
        comm->setFrameHandler([](const RxFrame&) {});
        link = std::make_unique<CmdLink>(g, busHooks, *comm);
        comm->start(::ptsname(master), 115200);
        ZonarHooks h;
        h.runCommand = [this](int hi, int lo, const std::string& c) {
            return link->run_command(std::uint8_t(hi), std::uint8_t(lo), c);
        };
        h.withFlash = [this](const std::function<void(FlashState&)>& fn) { comm->withFlash(fn); };
        h.write_bin_rs232 = [this](std::span<const std::uint8_t> c, bool i) {
            // The pause from the end of the answer's read to this block.
            if (const auto at = answeredAt.exchange(0)) {
                const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
                shortestPauseNs = std::min<std::int64_t>(shortestPauseNs, now - at);
            }
            return comm->write_bin_rs232(c, i);
        };
        h.tcpGatewayEnabled = [] { return false; };
        h.autoQuery = [](TimerMode, int) {};
        h.loadTemperatures = [] {};
        z = std::make_unique<TZonar>(g, r, std::move(h));
        z->model.box("DName").select("Kitchen");
        z->showModel();
        z->DNameChange();
    }
    ~Rig() {
        z.reset();
        comm->stop();
        sim->stop();
        ::close(slave);
        ::close(master);
    }
    void finish() {
        while (z->uploading()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    std::size_t busBytes() {
        std::size_t n = 0;
        for (const auto& f : sim->framesFromPc()) n += f.size();
        return n;
    }

    Globals g;
    Registry r;
    int master = -1, slave = -1;
    double answerDelayS = 0;
    std::atomic<std::int64_t> answeredAt{0}; // steady clock, 0: no answer since the last block
    std::int64_t shortestPauseNs = std::numeric_limits<std::int64_t>::max();
    std::unique_ptr<bussim::Simulator> sim;
    BusHooks busHooks;
    std::unique_ptr<Comm> comm;
    std::unique_ptr<CmdLink> link;
    std::unique_ptr<TZonar> z;
};

constexpr double kLineBitsPerSecond = 115200.0 / 11.0;
constexpr std::size_t kAnswerBytes = 2 + 8 + 1; // address, "lOKWRROM", NUL

void reportBound(benchmark::State& state, const Rig& rig, std::size_t pcBytes, double blocks, double pacingS,
                 double wallS) {
    const double answerDelayS = rig.answerDelayS;
    const double wireS = double(pcBytes + std::size_t(blocks) * kAnswerBytes) / kLineBitsPerSecond;
    const double bound = wireS + pacingS;
    state.counters["bus_bytes"] = double(pcBytes);
    state.counters["wire_s"] = wireS;
    state.counters["pacing_s"] = pacingS;
    state.counters["bound_s"] = bound;
    state.counters["ratio"] = wallS / bound;
    // The device's own time per block: the 3 ms of silence that ends the
    // block on its side and the simulator's answer delay.
    state.counters["turn_ms"] = (wallS - pacingS - blocks * (0.003 + answerDelayS)) / blocks * 1000.0;
    // The shortest pause between an answer (the end of its read) and the
    // next block: never below the pacing when the pacing is held.
    state.counters["min_pause_ms"] = double(rig.shortestPauseNs) / 1e6;
}

double seconds(const QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e9; }

void BM_ConfigurationUpload(benchmark::State& state) {
    Rig rig;
    std::size_t bytes = 0;
    double wall = 0, click = 0;
    for (auto _ : state) {
        // The button saves the device's files first (disk work, no bus),
        // then uploads: the upload is timed on its own from its start.
        QElapsedTimer c;
        c.start();
        rig.z->Button1Click();
        rig.finish();
        click += seconds(c);
        const std::size_t before = rig.busBytes();
        QElapsedTimer t;
        t.start();
        rig.z->Program_Zonar_matrix();
        rig.finish();
        wall += seconds(t);
        bytes = rig.busBytes() - before;
    }
    state.counters["save_and_upload_s"] = click / double(state.iterations());
    const double blocks = double(rig.z->upload.conf.size());
    reportBound(state, rig, bytes, blocks, blocks * 0.8, wall / double(state.iterations()));
}
BENCHMARK(BM_ConfigurationUpload)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_FirmwareUpload128k(benchmark::State& state) {
    Rig rig;
    const std::size_t size = 128000;
    std::vector<std::uint8_t> image(size);
    for (std::size_t i = 0; i < size; ++i) image[i] = std::uint8_t(i * 31);
    common::BusFirmwareScrambler::create(common::loadKeyMaterial(rig.g.path))->encrypt_firmw(image);
    {
        std::ofstream f(fs::path(rig.g.path) / "comp_18F8723.bin", std::ios::binary);
        const char len[3] = {char(size >> 16), char(size >> 8), char(size)};
        f.write(len, 3);
        f.write(reinterpret_cast<const char*>(image.data()), std::streamsize(size));
    }
    std::size_t bytes = 0;
    double wall = 0;
    for (auto _ : state) {
        const std::size_t before = rig.busBytes();
        QElapsedTimer t;
        t.start();
        rig.z->Button22Click();
        rig.finish();
        wall += seconds(t);
        bytes = rig.busBytes() - before;
    }
    const double blocks = double(size / 248 + 1);
    state.counters["blocks"] = blocks;
    reportBound(state, rig, bytes, blocks, 0.2 + blocks * 0.010, wall / double(state.iterations()));
}
BENCHMARK(BM_FirmwareUpload128k)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    setLineSink([](const Line&) {});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
