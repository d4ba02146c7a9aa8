#pragma once
// Infrared captures and their analysis: the capture frame turned into
// durations, the pulse-width decoder that matches the loaded remote types,
// the bi-phase decoder of RC-5 remotes and the learning of an unknown
// pulse-width remote. No widgets and no files but the capture logs.
#include "nodeplan/ir/remotes.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace nodeplan::ir {

inline constexpr int kBufferEntries = 256;
inline constexpr int kCapturedEntries = 127;
inline constexpr std::size_t kMinCaptureFrame = 241;
inline constexpr std::size_t kMaxCaptureFrame = 255;
inline constexpr int calibrateh = -50;
inline constexpr int calibratel = 50;
inline constexpr int kRc5Type = 7;

// Durations in microseconds, marks at even indexes.
using IredBuffer = std::array<std::int32_t, kBufferEntries>;

// ((t * 4) div 3) * 24 div 42
std::int32_t ticksToMicroseconds(std::uint16_t ticks);

struct Capture {
    IredBuffer d{};
    int count = 1; // index of the last non-zero duration plus one; 1 when none
};

// Bytes 1..254 of the frame as 127 big-endian tick counts. A frame shorter
// than 255 bytes reads as zeros past its end; a longer one does not fit the
// capture buffer and is refused (nothing, with the reason in *why).
std::optional<Capture> convertCapture(std::span<const std::uint8_t> frame, std::string* why = nullptr);
int countDurations(const IredBuffer& d);
// "logs/ir.txt": the 127 durations; "logs/ir2.txt": the 127 mark+space sums.
std::string captureLogText(const Capture& c);
std::string pairLogText(const Capture& c);

// True when a > 1.2 b or b > 1.2 a; false for two zeros.
bool notthesame(std::int64_t a, std::int64_t b);

// What a decoder found for one type.
struct Decoded {
    int type = -1;
    std::uint64_t code = 0;
};

// Result window lines are appended to `lines`.
// The first of the loaded types 0..23 whose timings decode the capture.
// Each type tried sets its entries of `dta` (code and type, 0 when it fails).
struct DtaTable {
    std::array<std::uint64_t, kRemoteTypes> DtaCode{};
    std::array<int, kRemoteTypes> DtaType{};
};
std::optional<Decoded> CheckPulseSpaceWidth(const Capture& c, const std::vector<RemoteTiming>& loaded,
                                            std::vector<std::string>& lines, DtaTable* dta = nullptr);
// One type alone; nothing when it does not decode.
std::optional<std::uint64_t> decodePulseWidth(const Capture& c, const RemoteTiming& t);
// The RC-5 bi-phase code (16 bits); nothing when the durations do not fit.
std::optional<std::uint16_t> check_RC05(const Capture& c);

// Learning: the record measured from a capture, or why there is none.
struct Learned {
    RemoteTiming record;
    int repeatGap = -1; // index of the repeat gap
    std::optional<int> knownType;
    std::optional<int> storedAt; // slot of the built-in table it went to
};
// Measures the capture against `builtin` and stores a new record in the
// first unnamed slot after a mismatching entry. Values are clamped to 0..65535.
std::optional<Learned> TryToGetRemoteType(const Capture& c, std::span<RemoteTiming> builtin,
                                          std::vector<std::string>& lines, const std::string& root);

} // namespace nodeplan::ir
