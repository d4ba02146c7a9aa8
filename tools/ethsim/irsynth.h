#pragma once
// Infrared captures as a controller records them when a remote is held near
// it: the remote's frames, repeated, as durations measured by the receiver
// (marks stretched, spaces shortened by about 50 us, each off by a random
// share within the jitter), counted in capture ticks and sent as one block.
//
// The capture ends when its 127 durations are full or when the line stays
// quiet for longer than the 16-bit tick counter reaches (about 49.9 ms); that
// last quiet span is not recorded.
#include "nodeplan/ir/remotes.h"

#include <cstdint>
#include <vector>

namespace ethsim {

struct IrNoise {
    double jitter = 0;         // 0.1: each duration off by up to 10 %
    std::uint32_t seed = 1;    // the same seed gives the same capture
    std::int64_t stretch = 50; // added to marks, taken from spaces
};

// Nominal durations in microseconds, mark first: the frame of `code` (bit 1
// first) by the record, repeated with its gap until 127 durations are there.
std::vector<std::int64_t> pulseWidthDurations(const nodeplan::ir::RemoteTiming& t, std::uint64_t code);

// A remote that no built-in type fits (header 6000/3000 us, 24 bits, a stop
// bit): what learning measures.
nodeplan::ir::RemoteTiming unknownRemote();

// An RC-5 frame (two start bits, toggle, 5 address bits, 6 command bits,
// 889 us half bits, a mark second for a one); the capture ends after it,
// since RC-5 repeats after 114 ms.
std::vector<std::int64_t> rc5Durations(int address, int command, bool toggle);

// The capture block of 255 bytes: one lead byte, then 127 tick counts, high
// byte first, zeros after the last duration.
std::vector<std::uint8_t> captureBlock(const std::vector<std::int64_t>& durations, const IrNoise& noise);

// Ticks whose conversion back gives the duration as closely as it can.
std::uint16_t microsecondsToTicks(std::int64_t microseconds);

} // namespace ethsim
