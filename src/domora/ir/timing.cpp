/*
 * Reads and writes the text records of infrared timing sets and turns a set in memory into the
 * byte image for the device. loadSet fills the caller's TimingSet through read_ir_remote_type,
 * which hands the lines of a file to parseRecord; write_ir_remote_type goes the other way through
 * recordLines. Those two line functions share one fixed line order and must change together.
 * buildImage lays a set out field by field and converts durations with preload and a tick factor
 * such as getosctype returns. Nothing is kept between calls: the caller owns the set.
 */
#include "common/fsx.h"
#include "common/shownpath.h"
#include "domora/ir/timing.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "common/durability.h"
#include "common/names.h"
#include "common/numbers.h"
#include "common/text.h"
#include "common/textfile.h"

namespace fs = common::fsx;

namespace domora::ir {
namespace {

void cutAt(std::string_view& s, char c) {
    if (const auto p = s.find(c); p != std::string_view::npos) s = s.substr(0, p);
}

const char* const kComments[19] = {
    ";Name",        ";HeaderHF",     ";HeaderLF",          ";FmodF",    ";FmodDutyF",    ";MaxBitsF",
    ";SpaceBitF",   ";SpaceLengthF", ";SpacePulseLengthF", ";PulseHF",  ";PulseLF",      ";SpaceHF",
    ";SpaceLF",     ";StopBitF",     ";FooterHF",          ";FooterLF", ";RepeatAfterF", ";MultipleTimesF",
    ";RepeatDelayF"};

fs::path recordPath(const fs::path& base, std::string_view set, int n) {
    return setFolder(base, set) / (common::DiskPart::number(n) + common::DiskPart(".cfg"));
}

} // namespace

// Each cut shortens what the one before left, so the earliest mark ends the value:
// "9000\t;HeaderHF" gives "9000". A space inside a value ends it too, so a name reads back only up
// to its first space.
std::string girs(std::string_view line) {
    cutAt(line, ' ');
    cutAt(line, '\t');
    cutAt(line, ';');
    cutAt(line, '\x13');
    return common::trim(line);
}

int gir(std::string_view line) { return common::chk_int(girs(line)); }

// The 8-bit fields come out as numbers, not characters, because to_string promotes them to int.
std::vector<std::string> recordLines(const Timing& t) {
    const std::string values[19] = {t.NameF,
                                    std::to_string(t.HeaderHF),
                                    std::to_string(t.HeaderLF),
                                    std::to_string(t.FmodF),
                                    std::to_string(t.FmoddutyF),
                                    std::to_string(t.MaxbitsF),
                                    std::to_string(t.SpaceBitF),
                                    std::to_string(t.SpaceLengthF),
                                    std::to_string(t.SpacePulseLengthF),
                                    std::to_string(t.PulseHF),
                                    std::to_string(t.PulseLF),
                                    std::to_string(t.SpaceHF),
                                    std::to_string(t.SpaceLF),
                                    std::to_string(t.StopBitF),
                                    std::to_string(t.FooterHF),
                                    std::to_string(t.FooterLF),
                                    std::to_string(t.RepeatAfterF),
                                    std::to_string(t.MultipleTimesF),
                                    std::to_string(t.RepeatDelayF)};
    std::vector<std::string> lines;
    for (int i = 0; i < 19; ++i) lines.push_back(values[i] + "\t" + kComments[i]);
    // The 20th line is empty; parseRecord stops at index 18.
    lines.emplace_back();
    return lines;
}

Timing parseRecord(const std::vector<std::string>& lines) {
    auto line = [&](std::size_t i) { return common::lineAt(lines, i); };
    auto i32 = [&](std::size_t i) { return static_cast<std::int32_t>(gir(line(i))); };
    auto u8 = [&](std::size_t i) { return common::lowByte(gir(line(i))); };
    Timing t;
    t.NameF = girs(line(0));
    t.HeaderHF = i32(1);
    t.HeaderLF = i32(2);
    t.FmodF = u8(3);
    t.FmoddutyF = u8(4);
    t.MaxbitsF = u8(5);
    t.SpaceBitF = u8(6);
    t.SpaceLengthF = i32(7);
    t.SpacePulseLengthF = i32(8);
    t.PulseHF = i32(9);
    t.PulseLF = i32(10);
    t.SpaceHF = i32(11);
    t.SpaceLF = i32(12);
    t.StopBitF = u8(13);
    t.FooterHF = i32(14);
    t.FooterLF = i32(15);
    t.RepeatAfterF = i32(16);
    t.MultipleTimesF = u8(17);
    t.RepeatDelayF = i32(18);
    return t;
}

// The name is checked before it becomes part of a path, so a refused one throws before the disk is
// touched.
fs::path setFolder(const fs::path& base, std::string_view set) {
    if (!common::isSafeName(set))
        throw std::runtime_error("\"" + std::string(set) + "\" cannot be the name of a timing set");
    // The set's folder in whatever bytes it is listed, else its disk name.
    return common::findCaseInsensitive(base / "db" / "ir" / "timings", set);
}

// The entry is replaced only once its file has been read, so a missing file or a read error leaves
// the old values standing.
bool read_ir_remote_type(const fs::path& base, std::string_view set, int n, TimingSet& timings) {
    if (n < 0 || n >= kEntries) return false;
    const fs::path file = recordPath(base, set, n);
    std::error_code ec;
    if (!fs::exists(file, ec)) return false;
    const auto lines = common::readLines(file);
    if (!lines) throw std::runtime_error("cannot read " + common::shownPath(file));
    timings[static_cast<std::size_t>(n)] = parseRecord(*lines);
    return true;
}

// A number outside 0..258 returns without an error, while a folder or file that cannot be written
// throws.
void write_ir_remote_type(const fs::path& base, std::string_view set, int n, const TimingSet& timings) {
    if (n < 0 || n >= kEntries) return;
    const fs::path folder = setFolder(base, set);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw std::runtime_error("cannot create " + common::shownPath(folder) + ": " + ec.message());
    const auto r = common::writeLines(recordPath(base, set, n), recordLines(timings[static_cast<std::size_t>(n)]),
                                      common::Durability::Durable);
    if (!r.error.empty()) throw std::runtime_error(r.error);
}

// Loading stops at the first gap, and entries from there on keep what the caller had in them. With
// files 0 to 4 and 6 present, entry 5 and entry 6 both stay as they were.
void loadSet(const fs::path& base, std::string_view set, TimingSet& timings) {
    const fs::path folder = setFolder(base, set);
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        // The copy passes through the caller's set: a record of "init" is read into its entry and
        // written out from there, up to the first one missing.
        for (int n = 0; n < kProtocols && read_ir_remote_type(base, "init", n, timings); ++n)
            write_ir_remote_type(base, set, n, timings);
    }
    fs::create_directories(folder, ec);
    fs::create_directories(setFolder(base, "init"), ec);
    // A set just copied is read back from its own files, so new and existing sets end the same
    // way.
    for (int n = 0; n < kProtocols && read_ir_remote_type(base, set, n, timings); ++n) {}
}

TickFactor getosctype(const fs::path& base, int adrh, int adrl) {
    const fs::path prc = common::findCaseInsensitive(
        base, "devices aliases/" + std::to_string(adrh) + "-" + std::to_string(adrl) + ".prc");
    // Stands when the .prc file cannot be read, so a device without one gets 10/8; a type that
    // matches neither name below gets 3/4.
    std::string type = "18F8723";
    if (const auto lines = common::readLines(prc)) type = common::lineAt(*lines, 0);
    const bool big = common::caseInsensitiveEquals(type, "18F8722") || common::caseInsensitiveEquals(type, "18F8723");
    return big ? TickFactor{10, 8, 1.0} : TickFactor{3, 4, 1.0};
}

// With 10/8, 560 us are 700 ticks and give 65536 - 700 = 64836; with 3/4 they are 420 ticks and
// give 65116. At 10/8 durations above 52428 us all end at 65535 ticks, preload 1. A negative
// duration counts as zero ticks, which has its own case because 65536 does not fit the field.
std::uint16_t preload(std::int64_t micros, TickFactor f) {
    if (f.div == 0) return 0;
    const double t = std::nearbyint(static_cast<double>(micros * f.mul) * f.scale / static_cast<double>(f.div));
    // The field holds 16 bits: a longer duration is stored as the longest.
    const std::int64_t ticks = std::isfinite(t) ? static_cast<std::int64_t>(std::clamp(t, 0.0, 65535.0)) : 0;
    return ticks == 0 ? 0 : static_cast<std::uint16_t>(65536 - ticks);
}

// Eleven duration blocks of 512 bytes and six byte blocks of 256 make 7168 bytes, and the fill
// brings them to kImageBytes. Writes are not bounds-checked, so a block added or dropped must go
// with a new size. NameF, RepeatDelayF and entries 256 to 258 are not part of the image.
std::vector<std::uint8_t> buildImage(const TimingSet& timings, TickFactor f) {
    std::vector<std::uint8_t> img(kImageBytes, 0);
    std::size_t at = 0;
    // Both helpers advance the same position, so the order of the calls below is the layout.
    // Values go low byte first: HeaderLF of entry 3 lies at 512 + 6, bytes 518 and 519.
    auto durations = [&](auto field) {
        for (int i = 0; i < 256; ++i) {
            const std::uint16_t v = preload(timings[static_cast<std::size_t>(i)].*field, f);
            img[at++] = static_cast<std::uint8_t>(v & 0xFF);
            img[at++] = static_cast<std::uint8_t>(v >> 8);
        }
    };
    auto bytes = [&](auto field) {
        for (int i = 0; i < 256; ++i) img[at++] = timings[static_cast<std::size_t>(i)].*field;
    };
    durations(&Timing::HeaderHF);
    durations(&Timing::HeaderLF);
    bytes(&Timing::FmodF);
    bytes(&Timing::FmoddutyF);
    bytes(&Timing::MaxbitsF);
    bytes(&Timing::SpaceBitF);
    durations(&Timing::SpaceLengthF);
    durations(&Timing::SpacePulseLengthF);
    durations(&Timing::PulseHF);
    durations(&Timing::PulseLF);
    durations(&Timing::SpaceHF);
    durations(&Timing::SpaceLF);
    bytes(&Timing::StopBitF);
    durations(&Timing::FooterHF);
    durations(&Timing::FooterLF);
    durations(&Timing::RepeatAfterF);
    bytes(&Timing::MultipleTimesF);
    for (int i = 0; i < 256; ++i) img[at++] = 255;
    return img;
}

} // namespace domora::ir
