#pragma once
// Remote-control timing records: the 24 built-in remote types, their timing
// files (a template set under the base directory and the set of each
// device), the table loaded from a device's set and the timing tables that
// go into the device image.
#include "common/durability.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace nodeplan::image {
class DeviceImage;
}

namespace nodeplan::ir {

inline constexpr int kRemoteTypes = 24;
inline constexpr int kLoadedEntries = 259;
inline constexpr int kImageEntries = 255;
inline constexpr int MUL_IR_TIM = 10;
inline constexpr int DIV_IR_TIM = 8;

// One remote type. Byte-wide fields keep their low 8 bits when loaded; the
// others are durations in microseconds.
struct RemoteTiming {
    std::string Name;
    std::int64_t HeaderHF = 0;
    std::int64_t HeaderLF = 0;
    std::int64_t FmodF = 0;
    std::int64_t FmodDutyF = 0;
    std::int64_t MaxBitsF = 0;
    std::int64_t SpaceBitF = 0;
    std::int64_t SpaceLengthF = 0;
    std::int64_t SpacePulseLengthF = 0;
    std::int64_t PulseHF = 0;
    std::int64_t PulseLF = 0;
    std::int64_t SpaceHF = 0;
    std::int64_t SpaceLF = 0;
    std::int64_t StopBitF = 0;
    std::int64_t FooterHF = 0;
    std::int64_t FooterLF = 0;
    std::int64_t RepeatAfterF = 0;
    std::int64_t MultipleTimesF = 0;
    std::int64_t RepeatDelayF = 0;

    bool operator==(const RemoteTiming&) const = default;
};

// The 18 numeric fields in file order, each with its file key, whether it
// is byte-wide, and its image label (none for RepeatDelayF).
struct TimingField {
    const char* key;
    std::int64_t RemoteTiming::*member;
    bool byteWide;
    const char* label;
};
const std::array<TimingField, 18>& timingFields();

// The built-in remote table; it seeds missing template files and is the
// reference of learning.
using RemoteTable = std::array<RemoteTiming, kRemoteTypes>;
RemoteTable builtinRemotes();

// A timing file's text: 19 "value TAB ;key" lines and one empty line, CRLF.
std::string timingFileText(const RemoteTiming& r);
// Its record; a value that is no number reads as -1, byte-wide fields keep
// their low 8 bits.
RemoteTiming parseTimingFile(const std::vector<std::string>& lines);

// Where the timing sets lie. The older build keeps one set for all devices
// in <root>ir/timings/.
struct TimingSets {
    std::filesystem::path templates; // <root>ir/timings
    std::filesystem::path device;    // <root><code>/ir/timings
};
TimingSets timingSets(const std::filesystem::path& base, const std::string& code, bool shared);
std::filesystem::path timingFile(const std::filesystem::path& set, int type);

// Writes the template file of `type` from `entry` when missing, then copies
// it into the device set when missing there. Existing files are never
// replaced; new ones appear complete. Returns the error, empty on success.
std::string write_ir_remote_type(const TimingSets& sets, int type, const RemoteTiming& entry);

// 16-bit timer value of a duration: (65536 - round(d * 10 / 8)) mod 65536,
// the tick count clamped to 0..65535 first.
std::uint16_t timerValue(std::int64_t microseconds);

// The timing tables: entry k of `loaded` at position k (byte fields) or 2k
// and 2k+1 (low, high) of each label's value, k = 0..254, within the value.
void writeTimingTables(const std::vector<RemoteTiming>& loaded, image::DeviceImage& image);

} // namespace nodeplan::ir
