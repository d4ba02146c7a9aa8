// One accepted bus status: decode and every file it writes, in the folder
// of benchdir.h (the installation's disk unless DOMORA_BENCH_DIR says).
#include "domora/core/globals.h"
#include "domora/status/status.h"
#include "domora/status/frames.h"
#include "fixtures/installation.h"
#include "benchdir.h"
#include "common/snapshotfiles.h"
#include "common/textfile.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace domora;

namespace {

void run(benchmark::State& state, frames::Frame (*make)(), bool changing) {
    const fs::path dir = bench::benchFolder("domora_bench");
    Globals g;
    g.path = fixture::copyInstallation(dir);
    g.smsadmins = {"48600100200"};
    Registry r;
    const NowFn now = [] { return fixture::startTime(); };
    if (!fixture::loadRegistry(r, g, now).empty()) {
        state.SkipWithError("registry did not load");
        return;
    }
    StatusDecoder d(r, g, now);
    // Changing: two frames that differ in every channel and output, so each
    // status writes value files and switches flags, as a busy device does.
    // Steady: the same frame each time, as most statuses of a quiet house.
    frames::Frame a = make(), b = make();
    for (std::size_t i = 0; i < b.buffer.size(); ++i) {
        const std::size_t pos = i % (b.buffer.size() / 2) - std::size_t(b.offset);
        if (pos >= 3 && pos <= 21 && changing) b.buffer[i] ^= 0x01;
    }
    std::size_t files = 0, frames = 0;
    bool flip = false;
    for (auto _ : state) {
        const auto& f = (flip = !flip) ? a : b;
        const auto res = d.set_zn(f.buffer, f.offset, false);
        if (!res.accepted) {
            state.SkipWithError(res.error.c_str());
            break;
        }
        files += res.filesWritten;
        ++frames;
    }
    // Files written anew; an unchanged file only has its time moved on.
    state.counters["files_per_frame"] = frames ? double(files) / double(frames) : 0;
    fs::remove_all(dir);
}

void BM_RoomStatusChanging(benchmark::State& s) { run(s, frames::kitchen, true); }
void BM_RoomStatusSteady(benchmark::State& s) { run(s, frames::kitchen, false); }
frames::Frame outrix() { return frames::outrix(true); }
void BM_ExternalControllerChanging(benchmark::State& s) { run(s, outrix, true); }
void BM_ExternalControllerSteady(benchmark::State& s) { run(s, outrix, false); }
void BM_HeatingChanging(benchmark::State& s) { run(s, frames::heating, true); }
void BM_HeatingSteady(benchmark::State& s) { run(s, frames::heating, false); }

// What one changed file costs at the least: the atomic replace that each
// changed value, flag or status file of a status goes through.
void BM_OneChangedSnapshotFile(benchmark::State& state) {
    const fs::path dir = bench::benchFolder("domora_bench_file");
    fs::create_directories(dir / "logs/Heating/Temps");
    const fs::path file = dir / "logs/Heating/Temps/Temperatura Kotła.txt";
    long n = 0;
    for (auto _ : state) {
        const auto res =
            common::replaceFileAtomically(file, std::to_string(++n % 1000) + "\r\n", common::Durability::Snapshot);
        if (!res) {
            state.SkipWithError(res.error.c_str());
            break;
        }
    }
    fs::remove_all(dir);
}

// The same file through the status writer: the change goes into the file
// it replaced one change before, so no inode is made or freed.
void BM_OneChangedSnapshotFileWithSpares(benchmark::State& state) {
    const fs::path dir = bench::benchFolder("domora_bench_spare");
    fs::create_directories(dir / "logs/Heating/Temps");
    const fs::path file = dir / "logs/Heating/Temps/Temperatura Kotła.txt";
    {
        common::SnapshotFiles files;
        files.keepSparesUnder(dir / ".spares");
        long n = 0;
        for (auto _ : state) {
            const auto res = files.replace(file, std::to_string(++n % 1000) + "\r\n");
            if (!res.result) {
                state.SkipWithError(res.result.error.c_str());
                break;
            }
        }
    }
    fs::remove_all(dir);
}

BENCHMARK(BM_RoomStatusChanging)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RoomStatusSteady)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExternalControllerChanging)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExternalControllerSteady)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HeatingChanging)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HeatingSteady)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OneChangedSnapshotFile)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OneChangedSnapshotFileWithSpares)->Unit(benchmark::kMicrosecond);

} // namespace
