// Random buffers through the frame splitting and the dispatcher: nothing may
// crash or read past a buffer (run under the sanitizers in CI).
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "bus_fakes.h"
#include "domora/bus/busframe.h"
#include "domora/bus/dispatcher.h"
#include "support/tempdir.h"

using namespace domora;
using namespace domora::testing;

TEST(BusRandomInput, SplitterAndDispatcherSurviveRandomBuffers) {
    const support::TempDir temp("bus-random");
    const auto& base = temp.path();
    std::filesystem::create_directories(base / "emails");
    Globals g;
    g.path = base.string() + "/";
    g.admins = true;
    BusHooks hooks;
    std::size_t statusBytes = 0;
    hooks.statusFrame = [&](std::span<const std::uint8_t> b, int, bool) { statusBytes += b.size(); };
    FakeWriter writer;
    CmdLink link(g, hooks, writer);
    Dispatcher disp(g, hooks, link, writer);
    LineCapture quiet;

    std::mt19937 rng(20240309);
    // Bytes drawn mostly from what frames are made of, so that the text,
    // Bluetooth and notice paths are reached, not only binary garbage.
    const std::string alphabet = std::string("lEXECZONE-ExtRecuired;0123456789 \t", 34) + std::string(1, '\0');
    for (int round = 0; round < 20000; ++round) {
        const std::size_t len = rng() % (round % 100 == 0 ? 4000 : 64);
        bus::Bytes b(len);
        for (auto& c : b) {
            const unsigned r = rng() % 10;
            c = r < 6   ? static_cast<std::uint8_t>(alphabet[rng() % alphabet.size()])
                : r < 8 ? static_cast<std::uint8_t>(rng() % 3)
                        : static_cast<std::uint8_t>(rng());
            if (r == 9 && (rng() & 1)) c = 254;
        }
        const int offset = static_cast<int>(rng() % 5);
        disp.decode(b, offset, false, rng() & 1);
        // The reader's checks on the same bytes.
        const bus::Bytes sent = bus::sentCopy(b, round & 1);
        bus::echoMatches(sent, rng() % 300, b, round & 1, offset);
        bus::isRelayFrame(b);
        if (auto f = bus::commandFrame(b)) {
            bus::busForm(*f);
            bus::hubForm(*f);
        }
    }
    SUCCEED() << statusBytes;
}
