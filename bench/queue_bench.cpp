// The cost of one AutoQuery tick with 10,000 files queued in "emails/": the
// walk lists and looks at every file, then takes and sends the last one.
#include "domora/bus/bus_fakes.h"
#include "domora/bus/cmdlink.h"
#include "domora/queue/eventfile.h"
#include "domora/queue/eventqueue.h"
#include "benchdir.h"
#include "domora/queue/looptimer.h"
#include "support/qt_core.h"

#include <benchmark/benchmark.h>

#include <climits>
#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace domora;

static void BM_TickWith10000QueuedFiles(benchmark::State& state) {
    const fs::path base = bench::benchFolder("domora_queue_bench");
    fs::create_directories(base / "emails");
    const int files = static_cast<int>(state.range(0));
    for (int i = 0; i < files; ++i)
        eventfile::createUnique(base / "emails", common::DiskPart("request ") + common::DiskPart::number(100000 + i), "",
                                eventfile::directLines("Bench; Direct", 55, 3, {1, 1, 1, 0, 0}));

    Globals g;
    g.path = base.string() + "/";
    Registry r;
    testing::FakeWriter w;
    support::qtCore(); // the loop timer's thread needs an event dispatcher
    LoopTimer loop;
    UpdateSwitches switches;
    BusHooks bh{.timer = [&loop](BusTimer t, TimerMode m, int ms) {
        if (t == BusTimer::AutoQuery) loop.set(m, ms);
    }};
    CmdLink link(g, bh, w);
    QueueBounds bounds;
    bounds.resendAfter = std::chrono::milliseconds(0); // the same last file every tick
    bounds.maxSends = INT_MAX;
    const auto t = SystemClock::now() + std::chrono::minutes(1);
    EventQueue q(
        g, r, link, loop, switches, LoopHooks{}, [t] { return t; }, bounds);
    q.AutoQueryTimer(); // the first tick also looks at the schedule folder
    for (auto _ : state) {
        q.rearm();
        q.AutoQueryTimer();
        w.calls.clear();
    }
    state.counters["files"] = files;
    fs::remove_all(base);
}
BENCHMARK(BM_TickWith10000QueuedFiles)->Arg(10000)->Unit(benchmark::kMillisecond);
