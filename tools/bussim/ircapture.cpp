/*
 * Builds the byte frames for a captured infrared signal or a learnt radio code. A signal travels
 * as a list of microsecond durations, pulses and spaces in turn: pulseDurations makes it from a
 * timing record and a code, rc5Durations from the bits of rc5Bits, jitter can scale it, and
 * captureFrame turns it into timer ticks. A radio code needs no durations and goes straight into
 * its frame. The functions share no state.
 */
#include "ircapture.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>

namespace bussim {

std::optional<IrTiming> readIrTiming(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<long> v;
    std::string line;
    while (std::getline(in, line) && v.size() < 19) {
        // Only the first word of a line counts, so text behind the number is free. A line without
        // a number gives 0 and still holds its place, because the fields go by line position.
        std::istringstream words(line);
        std::string first;
        words >> first;
        v.push_back(std::strtol(first.c_str(), nullptr, 10));
    }
    if (v.size() < 19) return std::nullopt;
    IrTiming t;
    t.headerH = static_cast<int>(v[1]);
    t.headerL = static_cast<int>(v[2]);
    t.maxBits = static_cast<int>(v[5]);
    t.pulseH = static_cast<int>(v[9]);
    t.pulseL = static_cast<int>(v[10]);
    t.spaceH = static_cast<int>(v[11]);
    t.spaceL = static_cast<int>(v[12]);
    t.stopBit = static_cast<int>(v[13]);
    t.repeatDelay = static_cast<int>(v[18]);
    return t;
}

std::vector<int> pulseDurations(const IrTiming& t, std::uint64_t code) {
    std::vector<int> d;
    if (t.headerH > 0) d.push_back(t.headerH);
    if (t.headerL > 0) d.push_back(t.headerL);
    // Three times the repeat delay, held between 20000 and 50000: a delay of 10000 gives 30000,
    // one of 2000 gives 20000.
    const int gap = std::clamp(t.repeatDelay * 3, 20000, 50000);
    // The limit of 64 keeps the shift within the width of code, whatever maxBits the record holds.
    for (int i = 0; i < t.maxBits && i < 64; ++i) {
        const bool one = (code >> i) & 1;
        d.push_back(one ? t.pulseH : t.pulseL);
        d.push_back(one ? t.spaceH : t.spaceL);
    }
    if (t.stopBit) {
        d.push_back(t.pulseL);
        d.push_back(gap);
    } else if (!d.empty()) {
        d.back() = gap; // the last bit's space is the silence after the frame
    }
    return d;
}

std::uint16_t rc5Bits(int address, int command, bool toggle) {
    std::uint16_t bits = 0b11; // the two start bits
    if (toggle) bits |= 1 << 2;
    for (int i = 0; i < 5; ++i) // address, most significant bit first
        if ((address >> (4 - i)) & 1) bits |= static_cast<std::uint16_t>(1 << (3 + i));
    // Only the low six bits of the command fit, in bits 8 to 13: command 1 sets bit 13 alone.
    for (int i = 0; i < 6; ++i)
        if ((command >> (5 - i)) & 1) bits |= static_cast<std::uint16_t>(1 << (8 + i));
    return bits;
}

std::vector<int> rc5Durations(std::uint16_t bits) {
    // Half bits: a one is space then pulse, a zero pulse then space.
    std::vector<int> levels;
    for (int i = 0; i < 14; ++i) {
        const bool one = (bits >> i) & 1;
        levels.push_back(one ? 0 : 1);
        levels.push_back(one ? 1 : 0);
    }
    while (!levels.empty() && levels.front() == 0) levels.erase(levels.begin());
    while (!levels.empty() && levels.back() == 0) levels.pop_back();
    std::vector<int> d;
    // Equal neighbours become one duration. Start bits 1 1 followed by a 0 leave the levels 1 0 1
    // 1 0, so 889, 889, 1778 and then a space.
    for (std::size_t i = 0; i < levels.size();) {
        std::size_t j = i;
        while (j < levels.size() && levels[j] == levels[i]) ++j;
        d.push_back(static_cast<int>(j - i) * 889);
        i = j;
    }
    return d;
}

std::vector<int> jitter(std::vector<int> durations, double fraction, std::uint32_t seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> f(1.0 - fraction, 1.0 + fraction);
    for (int& x : durations) x = static_cast<int>(std::lround(x * f(gen)));
    return durations;
}

Bytes captureFrame(std::uint8_t h, std::uint8_t l, int prefix, const std::vector<int>& micros, int fosc) {
    Bytes b(static_cast<std::size_t>(prefix), 0x7E);
    b.insert(b.end(), {h, l, 'r', 0});
    // Slots without a duration stay 0. 889 us at fosc 40 gives 1111 ticks, which read back as 888,
    // so the count goes up to 1112, sent as 04 58.
    for (std::size_t j = 0; j < 125; ++j) {
        const long us = j < micros.size() ? std::max(micros[j], 0) : 0;
        // The fewest ticks the PC's integer arithmetic reads back as at
        // least the duration.
        long ticks = fosc > 0 ? std::clamp<long>(us * fosc * 3 / 96, 0, 65535) : 0;
        while (fosc > 0 && ticks < 65535 && (ticks * 4 / 3) * 24 / fosc < us) ++ticks;
        b.push_back(static_cast<std::uint8_t>(ticks >> 8));
        b.push_back(static_cast<std::uint8_t>(ticks & 0xFF));
    }
    return b;
}

Bytes radioCodeFrame(std::uint8_t h, std::uint8_t l, int prefix, std::uint64_t code) {
    Bytes b(static_cast<std::size_t>(prefix), 0x7E);
    b.insert(b.end(), {h, l, 14});
    for (int i = 7; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(code >> (8 * i)));
    return b;
}

} // namespace bussim
