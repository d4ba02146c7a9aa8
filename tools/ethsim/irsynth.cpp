#include "irsynth.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace ethsim {

namespace {

constexpr std::size_t kDurations = 127;
constexpr std::int64_t kQuietLimit = 49900; // what 65535 ticks measure

void add(std::vector<std::int64_t>& d, std::int64_t mark, std::int64_t space) {
    d.push_back(mark);
    d.push_back(space);
}

} // namespace

nodeplan::ir::RemoteTiming unknownRemote() {
    nodeplan::ir::RemoteTiming odd;
    odd.HeaderHF = 6000;
    odd.HeaderLF = 3000;
    odd.MaxBitsF = 24;
    odd.SpaceBitF = 255;
    odd.PulseHF = 700;
    odd.PulseLF = 700;
    odd.SpaceHF = 2100;
    odd.SpaceLF = 700;
    odd.StopBitF = 1;
    odd.RepeatAfterF = 90000;
    odd.RepeatDelayF = 15000;
    return odd;
}

std::vector<std::int64_t> pulseWidthDurations(const nodeplan::ir::RemoteTiming& t, std::uint64_t code) {
    std::vector<std::int64_t> frame;
    if (t.HeaderHF > 0) frame.push_back(t.HeaderHF);
    if (t.HeaderLF > 0) frame.push_back(t.HeaderLF);
    for (std::int64_t k = 1; k <= t.MaxBitsF; ++k) {
        if (k == t.SpaceBitF) add(frame, t.SpacePulseLengthF, t.SpaceLengthF);
        const bool one = k <= 64 && ((code >> (k - 1)) & 1) != 0;
        add(frame, one ? t.PulseHF : t.PulseLF, one ? t.SpaceHF : t.SpaceLF);
    }
    if (t.StopBitF != 0) add(frame, t.PulseLF, 0);
    if (t.FooterHF > 0) {
        frame.back() = t.FooterLF;
        add(frame, t.FooterHF, 0);
    }
    // The last space runs into the gap before the repetition.
    std::int64_t length = 0;
    for (auto v : frame) length += v;
    const std::int64_t gap = std::min(std::max(t.RepeatAfterF - length, 2 * t.RepeatDelayF), kQuietLimit - 1000);
    if (frame.empty()) return frame;
    if (frame.size() % 2 == 1) frame.push_back(0);
    frame.back() = gap;
    std::vector<std::int64_t> d;
    while (d.size() < kDurations) d.insert(d.end(), frame.begin(), frame.end());
    d.resize(kDurations);
    return d;
}

std::vector<std::int64_t> rc5Durations(int address, int command, bool toggle) {
    std::vector<int> bits = {1, 1, toggle ? 1 : 0};
    for (int b = 4; b >= 0; --b) bits.push_back((address >> b) & 1);
    for (int b = 5; b >= 0; --b) bits.push_back((command >> b) & 1);
    std::vector<int> halves; // 1 = mark
    for (int b : bits) {
        halves.push_back(b ? 0 : 1);
        halves.push_back(b ? 1 : 0);
    }
    std::vector<std::int64_t> d;
    int level = -1;
    for (int h : halves) {
        if (d.empty() && h == 0) continue; // the line is quiet before the first mark
        if (h == level)
            d.back() += 889;
        else
            d.push_back(889);
        level = h;
    }
    if (level == 0) d.pop_back(); // the quiet line after the frame ends the capture
    return d;
}

std::uint16_t microsecondsToTicks(std::int64_t microseconds) {
    auto back = [](std::int64_t t) { return ((t * 4) / 3) * 24 / 42; };
    std::int64_t t = std::clamp<std::int64_t>(std::llround(static_cast<double>(microseconds) * 42.0 / 32.0), 1, 65535);
    std::int64_t best = t;
    for (std::int64_t c = std::max<std::int64_t>(1, t - 3); c <= std::min<std::int64_t>(65535, t + 3); ++c)
        if (std::llabs(back(c) - microseconds) < std::llabs(back(best) - microseconds)) best = c;
    return static_cast<std::uint16_t>(best);
}

std::vector<std::uint8_t> captureBlock(const std::vector<std::int64_t>& durations, const IrNoise& noise) {
    std::vector<std::uint8_t> block(255, 0);
    std::uint32_t seed = noise.seed;
    auto unit = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<double>(seed >> 8) / static_cast<double>(1u << 24) * 2.0 - 1.0; // -1 .. 1
    };
    for (std::size_t i = 0; i < durations.size() && i < kDurations; ++i) {
        const bool mark = i % 2 == 0;
        double v = static_cast<double>(durations[i]) * (1.0 + noise.jitter * unit());
        v += mark ? static_cast<double>(noise.stretch) : -static_cast<double>(noise.stretch);
        const std::uint16_t t = microsecondsToTicks(std::max<std::int64_t>(1, std::llround(v)));
        block[1 + 2 * i] = static_cast<std::uint8_t>(t >> 8);
        block[2 + 2 * i] = static_cast<std::uint8_t>(t & 0xFF);
    }
    return block;
}

} // namespace ethsim
