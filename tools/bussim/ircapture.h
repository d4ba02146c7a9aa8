#pragma once
// What a room controller sends after it captured an infrared signal, and
// what the external controller sends after it learnt a radio remote: the
// simulator builds these frames from a protocol's timing record and a code.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bussim {

using Bytes = std::vector<std::uint8_t>;

// The fields of a timing record the signal's shape depends on.
struct IrTiming {
    int headerH = 0, headerL = 0, pulseH = 0, pulseL = 0, spaceH = 0, spaceL = 0;
    int maxBits = 0, stopBit = 0, repeatDelay = 0;
};
// A timing record file ("<n>.cfg" of a set); nullopt when unreadable.
std::optional<IrTiming> readIrTiming(const std::string& file);

// Pulse and space durations (microseconds) of one frame carrying the low
// maxBits bits of code, first bit = code bit 0, ended by a long gap.
std::vector<int> pulseDurations(const IrTiming& t, std::uint64_t code);

// RC-5: the 14 bits as sent, first bit (start bit) = bit 0.
std::uint16_t rc5Bits(int address, int command, bool toggle);
// The biphase durations of those bits from the first pulse on (889 us per
// half bit, equal halves merged); nothing follows the last pulse.
std::vector<int> rc5Durations(std::uint16_t bits);

// Each duration scaled by a factor drawn from [1 - fraction, 1 + fraction].
std::vector<int> jitter(std::vector<int> durations, double fraction, std::uint32_t seed);

// The capture frame: [prefix][h][l]['r'][0] and 125 tick counts, high byte
// first; ticks = durations x fosc x 3 / 96, the device's timer.
Bytes captureFrame(std::uint8_t h, std::uint8_t l, int prefix, const std::vector<int>& micros, int fosc = 40);

// A learnt radio code: [prefix][h][l][14] and the 8 code bytes, most
// significant first.
Bytes radioCodeFrame(std::uint8_t h, std::uint8_t l, int prefix, std::uint64_t code);

} // namespace bussim
