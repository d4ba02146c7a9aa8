#pragma once
// Status intake: the binary frames on UDP 6789 and the text status on UDP
// 6788, decoded into the device records.
#include "zonedeck/model.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace zonedeck {

inline constexpr std::size_t kFrameMax = 1023;
using Frame = std::array<std::uint8_t, 1024>;

// The frame of a binary datagram, or nothing when it is not one:
// - 6 to 1023 bytes (longer ones are cut to 1023 first) ending with the
//   16-bit sum of the bytes before it, high byte first (controllers, hub);
// - or, without a sum, a bus status as domora relays it from the serial
//   line: the record beginning with the address and sent doubled; the
//   repeat stands in for the sum. The address is moved to bytes 1 and 2,
//   over the command byte, as in every other frame; the record's fields
//   stay at their positions. The datagram must be exactly the record twice.
// Bytes beyond the datagram read as 0.
std::optional<Frame> takeBinary(std::span<const std::uint8_t> datagram);

// The kinds of frame found in the frame; each decoder tests its own.
struct Decoded {
    int bus = -1; // slot decoded, -1 none
    bool hub = false;
    int eth = -1;
};
Decoded decodeBinary(State& s, const Frame& frame, double now);

// Conversions of a reading given as high and low byte.
double adctotemperature(int h, int l, double offset, double reference, double divisor);
double adctopercent(int h, int l);
double adctoinvpercent(int h, int l);
double adctolinear(int raw, double slope, double offset, double reference);

// The text status of a bus device. False when it names no registered device
// or holds a value that is no number (fields read before it stay set).
bool parsetextstatus(State& s, std::string_view text, double now);

} // namespace zonedeck
