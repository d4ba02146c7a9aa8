// The network side: how long an accepted status takes to reach each of 40
// panels, and how many status datagrams are decoded a second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "domora/net/tcpserver.h"
#include "domora/net/net_env.h"
#include "benchdir.h"

namespace {

using namespace nettest;
using Steady = std::chrono::steady_clock;

void BM_StatusToFortyPanels(benchmark::State& state) {
    domora::Globals g;
    g.path = (fs::temp_directory_path() / "domora_bench_panels").string() + "/";
    domora::Registry reg;
    domora::PanelServer server(reg, g, testKey(), [] { return domora::SystemClock::now(); });
    // Port 0 lets the system pick a free port, which the clients get from server.port(). An empty
    // string from start means success.
    if (!server.start(0, "127.0.0.1").empty()) {
        state.SkipWithError("server did not start");
        return;
    }
    constexpr int kPanels = 40;
    constexpr std::size_t kFrame = 53;
    std::vector<std::unique_ptr<LinkClient>> panels;
    for (int i = 0; i < kPanels; ++i) {
        panels.push_back(std::make_unique<LinkClient>(server.port()));
        panels.back()->login(testKey());
        panels.back()->send({1, 'x'});
    }
    while (server.panelsConnected() < kPanels) std::this_thread::sleep_for(std::chrono::milliseconds(5));

    std::atomic<int> arrived{0};
    std::atomic<bool> running{true};
    // Each reader appends only to its own vector, so the vectors need no lock among the readers.
    std::vector<std::vector<Steady::time_point>> arrivals(kPanels);
    std::vector<std::thread> readers;
    for (int i = 0; i < kPanels; ++i) {
        readers.emplace_back([&, i] {
            while (running) {
                if (panels[std::size_t(i)]->read(kFrame, 200).size() == kFrame) {
                    // The time is stored before the counter goes up. Once the main thread sees the
                    // count, it can read the entry without racing the reader.
                    arrivals[std::size_t(i)].push_back(Steady::now());
                    ++arrived;
                }
            }
        });
    }
    std::vector<double> latencyMs;
    int n = 0;
    for (auto _ : state) {
        Bytes frame(kFrame, 0);
        frame[0] = std::uint8_t(kFrame - 1);
        // The count is split over two bytes, so round 300 gives 1 and 44, and the 500 rounds never
        // repeat a pair.
        frame[1] = std::uint8_t(n >> 8);
        frame[2] = std::uint8_t(n); // a new device each time: no second to wait
        ++n;
        // Taken before the status is stored and announced, so no arrival of this round can slip
        // into the starting count.
        const int before = arrived.load();
        reg.storeTcpQuery(frame);
        const auto t0 = Steady::now();
        server.notifyPanels();
        while (arrived.load() < before + kPanels) std::this_thread::yield();
        // With one frame per panel in each round, the last entry of every vector now belongs to
        // this round. That adds 40 latencies a round, 20000 in all, and p99 is index 19800.
        for (auto& a : arrivals) latencyMs.push_back(std::chrono::duration<double, std::milli>(a.back() - t0).count());
    }
    // The readers use the panels and vectors by reference, so they are joined before the results
    // are sorted and the server stops.
    running = false;
    for (auto& t : readers) t.join();
    std::sort(latencyMs.begin(), latencyMs.end());
    if (!latencyMs.empty()) {
        state.counters["p50_ms"] = latencyMs[latencyMs.size() / 2];
        state.counters["p99_ms"] = latencyMs[latencyMs.size() * 99 / 100];
        state.counters["max_ms"] = latencyMs.back();
    }
    server.stop();
}
// The work happens in other threads, which the main thread's CPU time would miss.
BENCHMARK(BM_StatusToFortyPanels)->Iterations(500)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_UdpDatagramsDecoded(benchmark::State& state) {
    // The folder of benchdir.h: the installation's disk unless DOMORA_BENCH_DIR says.
    setenv("TMPDIR", bench::benchRoot().c_str(), 1);
    Env env("bench");
    domora::Network net(env.reg, env.g, *env.decoder, *env.eth, testKey(), env.now);
    Bytes a = ethFrame(101, 5), b = ethFrame(101, 5);
    b[73] = 77;    // another reading: value files rewritten
    b[104] = 0x05; // other outputs: flag files created and deleted
    // The sums are made after the edits above, from the final bytes.
    const Bytes da = withSum(a), db = withSum(b);
    long i = 0;
    // The first datagram is da, the next db, so each one differs from the one before it and no
    // round repeats an unchanged status.
    for (auto _ : state) net.handleDatagram(++i % 2 ? da : db);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UdpDatagramsDecoded)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

// A main of its own lets the sink be set once, before any benchmark runs.
int main(int argc, char** argv) {
    domora::setLineSink([](const domora::Line&) {}); // results lines are not what is measured
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
