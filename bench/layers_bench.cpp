// "/cdr": the layer list generated from every bus device of an installation
// (each device loaded into the configuration form), for 100, 300 and 1000
// Zonar devices, and with captions far longer than any form shows. The time
// per device should stay the same as the devices grow.
#include <benchmark/benchmark.h>

#include <QApplication>

#include "benchdir.h"
#include "common/textfile.h"
#include "domora/config/zonar_form.h"
#include "domora/core/messages.h"
#include "domora/status/status.h"
#include "fixtures/installation.h"

#include <cstdlib>

namespace fs = std::filesystem;
using namespace domora;

namespace {

// The fixture with `devices` copies of its Zonar "Kitchen" at addresses
// 10-1 on; `caption` characters in every caption when not 0.
struct Rig {
    Rig(int devices, std::size_t caption) {
        g.path = fixture::copyInstallation(bench::benchFolder("layers"));
        const fs::path aliases = fs::path(g.path) / "devices aliases";
        auto lines = *common::readLines(aliases / "55-3.dev");
        for (int i = 0; i < devices; ++i) {
            const int h = 10 + i / 250, l = 1 + i % 250;
            auto dev = lines;
            dev[0] = "Room " + std::to_string(i);
            dev[2] = std::to_string(h);
            dev[3] = std::to_string(l);
            // Lines 186 to 241 hold the captions of inputs and outputs.
            if (caption > 0)
                for (std::size_t k = 186; k < 242 && k < dev.size(); ++k) dev[k] = std::string(caption, 'C');
            common::writeLines(aliases / (std::to_string(h) + "-" + std::to_string(l) + ".dev"), dev,
                               common::Durability::Snapshot);
        }
        fixture::loadRegistry(r, g, [] { return fixture::startTime(); });
        ZonarHooks hooks;
        hooks.runCommand = [](int, int, const std::string&) { return true; };
        hooks.withFlash = [](const std::function<void(FlashState&)>&) {};
        hooks.write_bin_rs232 = [](std::span<const std::uint8_t>, bool) { return true; };
        hooks.tcpGatewayEnabled = [] { return false; };
        hooks.autoQuery = [](TimerMode, int) {};
        hooks.loadTemperatures = [] {};
        z = std::make_unique<TZonar>(g, r, std::move(hooks));
    }
    ~Rig() {
        z.reset();
        std::error_code ec;
        fs::remove_all(fs::path(g.path).parent_path(), ec);
    }
    std::uintmax_t listBytes() const { return fs::file_size(fs::path(g.path) / "layers-gen.txt"); }

    Globals g;
    Registry r;
    std::unique_ptr<TZonar> z;
};

void BM_LayersOfDevices(benchmark::State& state) {
    Rig rig(int(state.range(0)), 0);
    for (auto _ : state) {
        const std::string error = rig.z->generateLayers();
        if (!error.empty()) state.SkipWithError(error.c_str());
    }
    state.SetComplexityN(state.range(0));
    state.counters["s_per_device"] = benchmark::Counter(
        double(state.range(0)), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["list_bytes"] = double(rig.listBytes());
}
BENCHMARK(BM_LayersOfDevices)
    ->Arg(100)
    ->Arg(300)
    ->Arg(1000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

// Captions of 4000 characters on 100 devices: each is cut to what a form
// shows, so the list and the time are those of short captions.
void BM_LayersWithLongCaptions(benchmark::State& state) {
    Rig rig(100, std::size_t(state.range(0)));
    for (auto _ : state) {
        const std::string error = rig.z->generateLayers();
        if (!error.empty()) state.SkipWithError(error.c_str());
    }
    state.counters["list_bytes"] = double(rig.listBytes());
}
BENCHMARK(BM_LayersWithLongCaptions)->Arg(4000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    domora::setLineSink([](const domora::Line&) {}); // the form's notes, once per device
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
