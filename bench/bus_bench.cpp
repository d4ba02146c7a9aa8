// The serial bus: dispatcher throughput, the time from a device's echo to
// the "OK" on a pty, and the comm thread's CPU while the line is idle.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "domora/bus/cmdlink.h"
#include "domora/bus/comm.h"
#include "domora/bus/dispatcher.h"
#include "domora/core/messages.h"

using namespace domora;
using Clock = std::chrono::steady_clock;

namespace {

// Every write reports success and sends nothing, so an answer the dispatcher gives during the
// timed loop costs one virtual call and never takes a failure path.
struct NullWriter : BusWriter {
    bool write_bin_rs232(std::span<const std::uint8_t>, bool) override { return true; }
    bool Write_rs232(std::span<const std::uint8_t>) override { return true; }
    bool Write_rs232_TCP(std::span<const std::uint8_t>) override { return true; }
    bool write_bin_rs232_TCP(std::span<const std::uint8_t>) override { return true; }
    void clearWasSend() override {}
};

void BM_DispatcherThroughput(benchmark::State& state) {
    const bool clips = state.range(0) != 0;
    const auto base = std::filesystem::temp_directory_path() / ("bus-bench-" + std::to_string(::getpid()));
    // For argument 0 the base folder is not created at all, though g.path still names it, so clip
    // lookups find nothing there. The remove_all at the end does no harm when the folder is
    // missing.
    if (clips) {
        std::filesystem::create_directories(base / "audios");
        std::filesystem::create_directories(base / "audio to play");
    }
    Globals g;
    g.path = base.string() + "/";
    BusHooks hooks;
    hooks.deviceName = [](std::uint8_t h, std::uint8_t l) -> std::optional<DeviceName> {
        return DeviceName{"Room " + std::to_string(h) + "." + std::to_string(l), "Zonar"};
    };
    // What the program wires; left unset, each answer would also time the
    // "not available" line of every hook it touches.
    hooks.timer = [](BusTimer, TimerMode, int) {};
    hooks.alias = [](const std::string&, const std::string&) -> std::optional<AliasText> { return std::nullopt; };
    hooks.takeExecutedEvent = [](std::uint8_t, std::uint8_t) { return std::string(); };
    hooks.pollDeviceNext = [](std::uint8_t, std::uint8_t) {};
    hooks.revokeAlarm = [] { return false; };
    hooks.zoneName = [](int) { return std::string(); };
    hooks.createsms = [](const std::string&, const std::string&) {};
    NullWriter w;
    CmdLink link(g, hooks, w);
    Dispatcher disp(g, hooks, link, w);
    auto previous = setLineSink([](const Line&) {});

    // 64 KB of text answers from several devices, NUL-separated.
    const char* words[] = {"lEXEC", "lZONE-2", "lDOOR1", "lWINDOW-OPEN", "lTEMP-OK"};
    bus::Bytes buf;
    std::size_t frames = 0;
    // The longest frame is 15 bytes: two address bytes, the 12 characters of "lWINDOW-OPEN" and
    // the NUL. A last frame begun at 65519 bytes therefore ends at 65534, and the buffer stays
    // below 64 KB without being cut inside a frame.
    while (buf.size() < 65536 - 16) {
        buf.push_back(1);
        // The low address and the word follow the same count, so each device repeats one text: 1-2
        // sends "lEXEC", 1-6 sends "lTEMP-OK", then 1-2 comes round again.
        buf.push_back(static_cast<std::uint8_t>(2 + frames % 5));
        const std::string w8 = words[frames % 5];
        buf.insert(buf.end(), w8.begin(), w8.end());
        buf.push_back(0);
        ++frames;
    }
    for (auto _ : state) disp.decode(buf, 0, false, true);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buf.size()));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * frames));
    state.counters["frames_per_buffer"] = static_cast<double>(frames);
    // The sink outlives this function, so the earlier one goes back in before the next benchmark
    // runs.
    setLineSink(previous);
    std::filesystem::remove_all(base);
}
// Argument 1: an installation with sound-clip folders (looked up per answer).
BENCHMARK(BM_DispatcherThroughput)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A pseudo-terminal in place of the serial line: the benchmark plays the device on the master side
// while Comm opens the slave by its name. The slave descriptor held here keeps that side open
// whatever Comm does; on Linux a master with no open slave fails its reads.
struct PtyBus {
    int master = -1, slave = -1;
    Globals g;
    BusHooks hooks;
    std::unique_ptr<Comm> comm;
    PtyBus() {
        ::openpty(&master, &slave, nullptr, nullptr, nullptr);
        // Raw mode has to be set before Comm starts. A terminal's default settings echo input
        // back, translate line ends and hold bytes until a newline, which would corrupt or stall
        // binary frames.
        termios t{};
        ::tcgetattr(slave, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(slave, TCSANOW, &t);
        comm = std::make_unique<Comm>(g, hooks);
        comm->start(::ptsname(master), 115200);
    }
    ~PtyBus() {
        // Comm stops while both descriptors are still open, so its thread does not meet the
        // hang-up that closing the master causes.
        comm->stop();
        ::close(slave);
        ::close(master);
    }
    // Gathers n bytes from as many short reads as it takes. The timeout applies to each wait, not
    // to the whole call, so bytes that trickle in can stretch it well past timeoutMs. On false,
    // the bytes already read are gone from the line.
    bool readExactly(std::uint8_t* out, std::size_t n, int timeoutMs) {
        std::size_t got = 0;
        while (got < n) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, timeoutMs) <= 0) return false;
            // Asks only for what is still missing, so bytes of a following message stay queued for
            // the next call.
            const ssize_t r = ::read(master, out + got, n - got);
            if (r <= 0) return false;
            got += static_cast<std::size_t>(r);
        }
        return true;
    }
};

void BM_EchoToOk(benchmark::State& state) {
    auto previous = setLineSink([](const Line&) {});
    PtyBus bus;
    const bus::Bytes cmd = *bus::textCommand(1, 2, "eIRSCAN", false);
    std::vector<double> samples;
    for (auto _ : state) {
        bus.comm->Write_rs232(cmd);
        std::uint8_t frame[10];
        if (!bus.readExactly(frame, 10, 1000)) {
            state.SkipWithError("command frame not seen");
            break;
        }
        // The echo is 9 bytes: address 1-2, then bytes 3 to 9 of the frame, as many as "eIRSCAN"
        // has characters.
        bus::Bytes echo{1, 2};
        echo.insert(echo.end(), frame + 3, frame + 10);
        [[maybe_unused]] auto n = ::write(bus.master, echo.data(), echo.size());
        // The clock starts once write has returned, so handing over the echo is not counted.
        const auto t0 = Clock::now();
        std::uint8_t ok[5];
        // The first byte alone stops the clock. The other four are read afterwards, outside the
        // measured time, so that the next round's ten-byte read starts at a command frame.
        if (!bus.readExactly(ok, 1, 1000)) {
            state.SkipWithError("no OK");
            break;
        }
        const auto t1 = Clock::now();
        bus.readExactly(ok + 1, 4, 1000);
        const double ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
        state.SetIterationTime(ms / 1000);
        samples.push_back(ms);
    }
    // A failure in the first round leaves no samples, and back() on an empty vector is undefined.
    // With all 300, the median is index 150 and p90 is index 270.
    if (!samples.empty()) {
        std::sort(samples.begin(), samples.end());
        state.counters["median_ms"] = samples[samples.size() / 2];
        state.counters["p90_ms"] = samples[samples.size() * 9 / 10];
        state.counters["max_ms"] = samples.back();
    }
    setLineSink(previous);
}
BENCHMARK(BM_EchoToOk)->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);

// Returns the user plus system time the thread has used since it started, in clock ticks, or -1
// when its stat file cannot be read. The thread name stands in parentheses and may itself hold
// spaces or ')', so fields are counted from the last ')'.
long threadTicks(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), {});
    const auto close = all.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(all.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    // Fields after the name: state is 3rd; utime 14th, stime 15th.
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
}

void BM_CommThreadIdleCpu(benchmark::State& state) {
    auto previous = setLineSink([](const Line&) {});
    PtyBus bus;
    while (bus.comm->readerThreadId() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const pid_t tid = bus.comm->readerThreadId();
    // At the usual 100 ticks a second, three seconds make one tick worth about 0.33 percent; a
    // shorter sleep would give a coarser figure.
    const double seconds = 3;
    for (auto _ : state) {
        const long before = threadTicks(tid);
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        const long after = threadTicks(tid);
        // For example, 3 ticks at 100 a second are 0.03 s of CPU, which over 3 s gives 1 percent.
        const double cpu = static_cast<double>(after - before) / static_cast<double>(::sysconf(_SC_CLK_TCK));
        state.counters["idle_cpu_percent"] = 100.0 * cpu / seconds;
        state.counters["idle_ticks"] = static_cast<double>(after - before);
    }
    setLineSink(previous);
}
// The reported time is just the sleep; the counters hold the result. One fixed iteration keeps the
// library from repeating the sleep.
BENCHMARK(BM_CommThreadIdleCpu)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
