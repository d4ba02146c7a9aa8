// One webdrop mirror pass against a running server, timed; the bench script
// compares it with lftp's mirror -R.
// Usage: webdrop_mirror_bench <base dir> <port> <user> <password> <remote dir> first|incremental
#include "gateways/shared/gwlog.h"
#include "gateways/shared/runstate.h"
#include "gateways/webdrop/gateway.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s <base dir> <port> <user> <password> <remote dir> first|incremental\n", argv[0]);
        return 2;
    }
    webdrop::RunState state;
    // Logged as the program logs: every line into "ftp.logs", its twin
    // brought up to date once a second and at the end of the pass.
    const std::string root = std::string(argv[1]) + "/";
    gwshared::GatewayLog log(gwshared::logsFile(root, "ftp", ""));
    // BENCH_TWIN_EVERY_LINE=1: the twin copied after every line, for comparison.
    const char* everyLine = std::getenv("BENCH_TWIN_EVERY_LINE");
    log.copyTwinInBatches(!(everyLine && std::string(everyLine) == "1"));
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread twin([&] {
        std::unique_lock lock(m);
        while (!cv.wait_for(lock, std::chrono::seconds(1), [&] { return done; })) log.flushTwin();
    });
    webdrop::Hooks hooks;
    hooks.passEnded = [&log] { log.flushTwin(); };
    webdrop::Gateway gateway(root, state, [&log](const std::string& m, bool on) { log.add(m, on); }, hooks);
    webdrop::Settings s;
    s.host = "127.0.0.1";
    s.port = argv[2];
    s.user = argv[3];
    s.password = argv[4];
    s.directory = argv[5];
    s.passive = true;
    gateway.setSettings(s);
    const auto start = std::chrono::steady_clock::now();
    if (std::string(argv[6]) == "first") {
        // A fresh installation: the folders first, then everything goes up.
        state.recreationRequest = true;
        gateway.recreate();
    }
    gateway.mirrorPass();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    {
        std::lock_guard lock(m);
        done = true;
    }
    cv.notify_one();
    twin.join();
    std::printf("%.3f %d\n", seconds, state.uploadAttempts.load());
    return 0;
}
