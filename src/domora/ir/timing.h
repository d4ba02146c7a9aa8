#pragma once
// The infrared timing database of the room controllers: one record per
// protocol in "db/ir/timings/<set>/<n>.cfg", the binary timing image the
// device's flash takes, and the tick factor that image is built with.
// No widgets and no globals: callers hold a TimingSet and pass it around.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace domora::ir {

inline constexpr int kProtocols = 24;     // records 0..23 of a set
inline constexpr int kEntries = 259;      // entries of the arrays in memory
inline constexpr int kImageData = 7168;   // irtimingmaxindex
inline constexpr int kImageBytes = 7424;  // data part and 256 fill bytes
inline constexpr int kUploadBytes = 7417; // what the flash-zone upload copies
inline constexpr int kMaxBits = 56;       // the code word's bit capacity

struct Timing {
    std::string NameF;
    std::int32_t HeaderHF = 0, HeaderLF = 0;
    std::uint8_t FmodF = 0, FmoddutyF = 0, MaxbitsF = 0, SpaceBitF = 0;
    std::int32_t SpaceLengthF = 0, SpacePulseLengthF = 0, PulseHF = 0, PulseLF = 0, SpaceHF = 0, SpaceLF = 0;
    std::uint8_t StopBitF = 0;
    std::int32_t FooterHF = 0, FooterLF = 0, RepeatAfterF = 0;
    std::uint8_t MultipleTimesF = 0;
    std::int32_t RepeatDelayF = 0;
    bool operator==(const Timing&) const = default;
};

using TimingSet = std::array<Timing, kEntries>;

// The value part of a record line (girs) and its number (gir: -1 when
// unparsable).
std::string girs(std::string_view line);
int gir(std::string_view line);

// A record's 20 lines, and a record from lines (missing lines read as -1).
std::vector<std::string> recordLines(const Timing& t);
Timing parseRecord(const std::vector<std::string>& lines);

// The folder of a set; the set name must pass the name check.
std::filesystem::path setFolder(const std::filesystem::path& base, std::string_view set);

// read_ir_remote_type: false (and nothing changed) when record n is
// missing. Throws std::runtime_error when the file cannot be read or the
// set name is no plain name.
bool read_ir_remote_type(const std::filesystem::path& base, std::string_view set, int n, TimingSet& timings);
// write_ir_remote_type: creates the folders as needed. Throws on errors.
void write_ir_remote_type(const std::filesystem::path& base, std::string_view set, int n, const TimingSet& timings);

// Loads a set (a copy of "init" when it does not exist yet) into the
// arrays: records up to the first missing one. Throws on file errors.
void loadSet(const std::filesystem::path& base, std::string_view set, TimingSet& timings);

// Device timer ticks per microsecond: MUL_IR_TIM / DIV_IR_TIM x scale.
struct TickFactor {
    int mul = 3, div = 4;
    double scale = 1.0;
};
// getosctype: 10/8 for an 18F8722 or 18F8723 processor, else 3/4; the
// processor is line 1 of "devices aliases/<h>-<l>.prc" (18F8723 without it).
TickFactor getosctype(const std::filesystem::path& base, int adrh, int adrl);

// The 16-bit timer preload of a duration: 65536 - t, t = 0 stores 0.
std::uint16_t preload(std::int64_t micros, TickFactor f);

// irtiming: the 17 blocks of entries 0..255 and the 256 fill bytes.
std::vector<std::uint8_t> buildImage(const TimingSet& timings, TickFactor f);

} // namespace domora::ir
