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
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <vector>

namespace fs = std::filesystem;
using namespace domora;

namespace {

// Two frames that differ in the record bytes at `flip` (counted from the
// record's start, in both copies of a doubled frame).
std::pair<frames::Frame, frames::Frame> twoFrames(frames::Frame (*make)(), const std::vector<std::size_t>& flip) {
    frames::Frame a = make(), b = make();
    const std::size_t half = b.buffer.size() / 2;
    for (std::size_t i = 0; i < b.buffer.size(); ++i) {
        const std::size_t pos = i % half - std::size_t(b.offset);
        if (std::find(flip.begin(), flip.end(), pos) != flip.end()) b.buffer[i] ^= 0x01;
    }
    return {a, b};
}

// Bytes 3 to 21: every channel and output of a room status, and ten of the
// heating controller's sixteen temperatures.
std::vector<std::size_t> busy() {
    std::vector<std::size_t> v;
    for (std::size_t i = 3; i <= 21; ++i) v.push_back(i);
    return v;
}

struct Installation {
    fs::path dir;
    Globals g;
    Registry r;
    std::unique_ptr<StatusDecoder> d;
    std::string error;
    Installation(const char* stem) : dir(bench::benchFolder(stem)) {
        g.path = fixture::copyInstallation(dir);
        g.smsadmins = {"48600100200"};
        const NowFn now = [] { return fixture::startTime(); };
        error = fixture::loadRegistry(r, g, now);
        if (error.empty()) d = std::make_unique<StatusDecoder>(r, g, now);
    }
    ~Installation() { fs::remove_all(dir); }
};

void run(benchmark::State& state, frames::Frame (*make)(), const std::vector<std::size_t>& flip) {
    Installation inst("domora_bench");
    if (!inst.d) {
        state.SkipWithError("registry did not load");
        return;
    }
    // Changing: two frames that differ in the flipped bytes, so each status
    // writes value files and switches flags, as a busy device does.
    // Steady: the same frame each time, as most statuses of a quiet house.
    const auto [a, b] = twoFrames(make, flip);
    std::size_t files = 0, frames = 0;
    bool flip2 = false;
    for (auto _ : state) {
        const auto& f = (flip2 = !flip2) ? a : b;
        const auto res = inst.d->set_zn(f.buffer, f.offset, false);
        if (!res.accepted) {
            state.SkipWithError(res.error.c_str());
            break;
        }
        files += res.filesWritten;
        ++frames;
    }
    // Files written anew; an unchanged file only has its time moved on.
    state.counters["files_per_frame"] = frames ? double(files) / double(frames) : 0;
}

void BM_RoomStatusChanging(benchmark::State& s) { run(s, frames::kitchen, busy()); }
void BM_RoomStatusSteady(benchmark::State& s) { run(s, frames::kitchen, {}); }
frames::Frame outrix() { return frames::outrix(true); }
void BM_ExternalControllerChanging(benchmark::State& s) { run(s, outrix, busy()); }
void BM_ExternalControllerSteady(benchmark::State& s) { run(s, outrix, {}); }
void BM_HeatingChanging(benchmark::State& s) { run(s, frames::heating, busy()); }
void BM_HeatingSteady(benchmark::State& s) { run(s, frames::heating, {}); }
// A heating status as it usually comes: 4 of the 34 sensor files change (two
// temperatures, each written under its number and its name). Temperatures 8
// and 9: the bytes of temperatures 0 to 7 are also the record's eight
// analogue channels, so flipping one of those changes a channel file and the
// report as well.
const std::vector<std::size_t> kFourSensors{20, 22};
void BM_HeatingFourSensorsChanging(benchmark::State& s) { run(s, frames::heating, kFourSensors); }

// A heating status against the bare system-call floor measured in the same
// iterations: a plain loop that writes the files whose bytes the status
// changes, each as a new file beside its name put in by exchange with the
// name, the old file then removed (the one atomic way snapshot files go in
// here: a plain rename over a file makes ext4 write the new data out at
// once), into a copy of the folders so neither sees the other's files, with
// nothing remembered and nothing checked. The copy holds every file of the
// status's folders, not only the changed ones: ext4 finds and adds a name
// faster in a folder of 30 names than in one of 250. "ratio" is the
// status's time over the floor's.
void againstFloor(benchmark::State& state, const std::vector<std::size_t>& flip) {
    Installation inst("domora_bench_floor");
    if (!inst.d) {
        state.SkipWithError("registry did not load");
        return;
    }
    const auto [a, b] = twoFrames(frames::heating, flip);
    // The files a status writes anew and their bytes after each frame,
    // learnt from two statuses: what changed on disk between them.
    const fs::path logs = inst.dir / "logs";
    auto snapshot = [&] {
        std::map<fs::path, std::string> m;
        for (const auto& e : fs::recursive_directory_iterator(logs))
            if (e.is_regular_file()) m[e.path()] = common::readFile(e.path()).value_or("");
        return m;
    };
    inst.d->set_zn(b.buffer, b.offset, false);
    const auto afterB = snapshot();
    inst.d->set_zn(a.buffer, a.offset, false);
    const auto afterA = snapshot();
    struct File {
        std::string path, working, bytesA, bytesB;
    };
    std::vector<File> files;
    const fs::path floorDir = inst.dir / "floor";
    fs::copy(logs, floorDir, fs::copy_options::recursive);
    for (const auto& [p, bytes] : afterA) {
        const auto it = afterB.find(p);
        if (it == afterB.end() || it->second == bytes) continue;
        const fs::path copy = floorDir / p.lexically_relative(logs);
        fs::create_directories(copy.parent_path());
        common::writeWhole(copy, bytes, common::WriteMode::Create);
        files.push_back({copy.string(), copy.string() + ".~floor", bytes, it->second});
    }
    using C = std::chrono::steady_clock;
    C::duration status{}, floor{};
    std::size_t frames = 0, written = 0;
    bool useB = true;
    for (auto _ : state) {
        const auto& f = useB ? b : a;
        const auto t0 = C::now();
        const auto res = inst.d->set_zn(f.buffer, f.offset, false);
        const auto t1 = C::now();
        for (const File& file : files) {
            const std::string& bytes = useB ? file.bytesB : file.bytesA;
            const int fd = ::open(file.working.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            const bool ok = fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
            if (fd >= 0) ::close(fd);
            if (!ok ||
                ::renameat2(AT_FDCWD, file.working.c_str(), AT_FDCWD, file.path.c_str(), RENAME_EXCHANGE) != 0 ||
                ::unlink(file.working.c_str()) != 0) {
                state.SkipWithError("the floor's write failed");
                return;
            }
        }
        const auto t2 = C::now();
        if (!res.accepted) {
            state.SkipWithError(res.error.c_str());
            return;
        }
        status += t1 - t0;
        floor += t2 - t1;
        written += res.filesWritten;
        ++frames;
        useB = !useB;
    }
    const auto us = [&](C::duration d) {
        return frames ? std::chrono::duration<double, std::micro>(d).count() / double(frames) : 0;
    };
    state.counters["status_us"] = us(status);
    state.counters["floor_us"] = us(floor);
    state.counters["ratio"] = floor.count() ? double(status.count()) / double(floor.count()) : 0;
    state.counters["files_per_frame"] = frames ? double(written) / double(frames) : 0;
    state.counters["floor_files"] = double(files.size());
}

void BM_HeatingFourSensorsChangingAgainstFloor(benchmark::State& s) { againstFloor(s, kFourSensors); }
// Every one of the sixteen temperatures changes.
void BM_HeatingAllChangingAgainstFloor(benchmark::State& s) {
    std::vector<std::size_t> all;
    for (std::size_t i = 0; i < 16; ++i) all.push_back(3 + 2 * i + 1);
    againstFloor(s, all);
}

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

// The same file through the status writer, which reaches it from its
// folder, opened once.
void BM_OneChangedSnapshotFileThroughTheWriter(benchmark::State& state) {
    const fs::path dir = bench::benchFolder("domora_bench_writer");
    fs::create_directories(dir / "logs/Heating/Temps");
    const fs::path file = dir / "logs/Heating/Temps/Temperatura Kotła.txt";
    {
        common::SnapshotFiles files;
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
BENCHMARK(BM_HeatingFourSensorsChanging)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HeatingFourSensorsChangingAgainstFloor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HeatingAllChangingAgainstFloor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OneChangedSnapshotFile)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OneChangedSnapshotFileThroughTheWriter)->Unit(benchmark::kMicrosecond);

} // namespace
