// textrelay as a program on a modem device that never runs dry: a device
// without line settings (/dev/zero) is refused with a message, and a line
// flooded without pause is read a bounded piece per wake-up, so the run
// ends by its run limit within a bounded memory.
#include "installation.h"

#include "support/hostilefiles.h"
#include "support/pty.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>

namespace {

// The whole run needs far less; a line read until it runs dry takes gigabytes.
constexpr long kMostMemoryKb = 160 * 1024;

} // namespace

TEST(EndlessPort, ADeviceWithoutLineSettingsIsRefused) {
    Installation inst;
    inst.config("/dev/zero", true, 20000);
    inst.script(kPduScript);
    inst.queue("a.txt", "+48601111111", "one");
    const support::MeasuredRun e = support::runMeasured(inst.base / "bin" / "textrelay", 60);
    EXPECT_EQ(e.exitCode, 2) << inst.log();
    const std::string log = inst.log();
    EXPECT_NE(log.find("cant read com params: /dev/zero: "), std::string::npos) << log;
    EXPECT_NE(log.find("Can not Connect to: /dev/zero"), std::string::npos) << log;
    EXPECT_EQ(inst.files("smsout"), (std::vector<std::string>{"a.txt"}));
    if (support::kPeakMemoryIsOurs) {
        EXPECT_LT(e.peakKb, kMostMemoryKb);
    }
}

TEST(EndlessPort, AFloodedLineEndsWithTheRunLimitInBoundedMemory) {
    support::Pty pty;
    ASSERT_EQ(pty.open(), 0);
    std::atomic<bool> stop{false};
    std::thread flood([&] {
        ::fcntl(pty.master(), F_SETFL, ::fcntl(pty.master(), F_GETFL) | O_NONBLOCK);
        const std::string chunk(4096, 'x');
        while (!stop) {
            if (::write(pty.master(), chunk.data(), chunk.size()) < 0 && errno != EAGAIN) break;
            // The far end drains too, so the line never waits on a full buffer.
            char sink[4096];
            while (::read(pty.master(), sink, sizeof sink) > 0) {}
        }
    });
    Installation inst;
    inst.config(pty.name(), true, 3000);
    inst.script(kPduScript);
    inst.queue("a.txt", "+48601111111", "one");
    const support::MeasuredRun e = support::runMeasured(inst.base / "bin" / "textrelay", 120);
    stop = true;
    flood.join();
    std::printf("[ memory ] flooded line: textrelay's peak %ld kB\n", e.peakKb);
    EXPECT_EQ(e.exitCode, 1) << inst.log();
    EXPECT_EQ(inst.files("smsout"), (std::vector<std::string>{"a.txt"}));
    if (support::kPeakMemoryIsOurs) {
        EXPECT_LT(e.peakKb, kMostMemoryKb);
    }
}
