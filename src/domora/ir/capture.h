#pragma once
// What a room controller reports after capturing an infrared signal, and
// the decoders that name its protocol and code: the pulse-width decoder
// against a timing set, and the RC-5 (biphase) decoder.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "domora/ir/timing.h"

namespace domora::ir {

inline constexpr int kCaptureCounts = 125; // tick counts in one capture frame
inline constexpr int kUnknown = 255;       // UNKNOWN: no protocol
inline constexpr int kRc5 = 7;             // the number the RC-5 decoder reports

// The built-in protocol names, index = protocol number.
extern const std::array<const char*, kProtocols> Names;

// IredBuffer: durations in microseconds, pulses at even entries.
struct Capture {
    std::array<std::int32_t, 256> B{};
    int LastByte = 1;
};

// LastByte: entries up to the last non-zero one among 1..254 (1 when none).
int lastByteOf(const std::array<std::int32_t, 256>& b);

// The capture frame [h][l]['r'][-][125 counts, high byte first] at
// `offset` of `frame`, converted with the oscillator frequency: entry j =
// ((ticks x 4) div 3) x 24 div fosc. A frame cut short reads as zeros.
Capture convertCapture(std::span<const std::uint8_t> frame, int offset, int fosc);

// notthesame and getmax of the timing analysis.
bool notthesame(std::int64_t a, std::int64_t b);
std::int64_t getmax(std::int64_t current, std::int64_t candidate);

struct Decoded {
    int protocol = -1; // -1: none
    std::uint64_t code = 0;
    std::vector<std::string> memo;   // lines for the tab's result window
    std::vector<std::string> errors; // words for the results window
};

// CheckPulseSpaceWidth: the first protocol 0..23 of the set that decodes
// the capture without an error.
Decoded CheckPulseSpaceWidth(const Capture& c, const TimingSet& timings);

// check_RC05: the RC-5 code (toggle bit cleared), nullopt for no RC-5 frame.
std::optional<std::uint16_t> check_RC05(const Capture& c);

// TryToGetRemoteType's analysis of an undecodable capture: the lines it
// shows (base: the base directory for the hint line). No protocol ever.
std::vector<std::string> TryToGetRemoteType(const Capture& c, const std::string& base);

// The whole intake of one capture (ired's steps 3 to 9), without the
// capture flags and widgets: the protocol (IRMODEZONAR, 255 for none) and
// the result text ("#3E3" or "Unknown Remote Type").
struct Outcome {
    int IRMODEZONAR = kUnknown;
    std::string result;
    std::vector<std::string> memo;
    std::vector<std::string> errors;
};
struct AnalyseOptions {
    bool learnCode = false; // "Learn Code" checked (and not through the hub)
    std::string base;       // for the analysis hint
    std::string rcType;     // the device's remote type ("N/A", "SONY", "PHILIPS")
    bool irwarn = false;
    // Loads the device's own set before the analysis (it replaces the arrays).
    std::function<void()> loadDeviceSet;
};
Outcome analyse(const Capture& c, const TimingSet& timings, const AnalyseOptions& o);

// The code text of a list entry: "$", the protocol in decimal and the result.
std::string codeText(int protocol, const std::string& result);

// Upper-case hexadecimal without leading zeros ("0" for zero).
std::string upperHex(std::uint64_t v);

} // namespace domora::ir
