/*
 * Converts remote timing records between four forms: the compiled-in table, numbered text files,
 * RemoteTiming values and tables of bytes in the device image. One list of field descriptors
 * drives all of these conversions, so each loop walks the same fields in the same order through
 * member pointers. Files are seeded in one direction, from a record to the template set and from
 * there to the device set. On the way to the image, byte-wide fields are stored as they are and
 * durations are first turned into 16-bit timer values.
 */
#include "common/fsx.h"
#include "common/names.h"
#include "nodeplan/ir/remotes.h"

#include "common/text.h"
#include "common/textfile.h"
#include "common/uniquefile.h"
#include "nodeplan/image/image.h"
#include "nodeplan/start/helpers.h"

#include <algorithm>
#include <cmath>
#include <system_error>

namespace fs = common::fsx;

namespace nodeplan::ir {

// The order here is a contract: it is the line order of the timing files after the name and the
// column order of the rows in builtinRemotes. Moving an entry would make existing files read into
// the wrong members.
const std::array<TimingField, 18>& timingFields() {
    using R = RemoteTiming;
    static const std::array<TimingField, 18> fields = {{
        {"HeaderHF", &R::HeaderHF, false, "HeDeRH"},
        {"HeaderLF", &R::HeaderLF, false, "HeDeRL"},
        {"FmodF", &R::FmodF, true, "IrFMoD"},
        {"FmodDutyF", &R::FmodDutyF, true, "IrFMoDdUty"},
        {"MaxBitsF", &R::MaxBitsF, true, "IrMaxBits"},
        {"SpaceBitF", &R::SpaceBitF, true, "IrSpAcEBiTs"},
        {"SpaceLengthF", &R::SpaceLengthF, false, "IrSpAcElEnGt"},
        {"SpacePulseLengthF", &R::SpacePulseLengthF, false, "IrSpAcPulnGt"},
        {"PulseHF", &R::PulseHF, false, "IrPuLsEH"},
        {"PulseLF", &R::PulseLF, false, "IrPuLsEL"},
        {"SpaceHF", &R::SpaceHF, false, "IrSpAcEH"},
        {"SpaceLF", &R::SpaceLF, false, "IrSpAcEL"},
        {"StopBitF", &R::StopBitF, true, "StOpBiT"},
        {"FooterHF", &R::FooterHF, false, "FoOtErrH"},
        {"FooterLF", &R::FooterLF, false, "FoOtErrL"},
        {"RepeatAfterF", &R::RepeatAfterF, false, "RePeAtAR"},
        {"MultipleTimesF", &R::MultipleTimesF, true, "MuLtIpLeTiMeS"},
        {"RepeatDelayF", &R::RepeatDelayF, false, nullptr},
    }};
    return fields;
}

// A row's index is the remote type number, which also names its timing file, so rows must keep
// their places. The values are copied through timingFields(), the first into HeaderHF and the last
// into RepeatDelayF.
RemoteTable builtinRemotes() {
    // Name, HeaderH, HeaderL, FMod, FModDuty, MaxBits, SpaceBit, SpaceLength,
    // SpacePulseLength, PulseH, PulseL, SpaceH, SpaceL, StopBit, FooterH,
    // FooterL, RepeatAfter, MultipleTimes, RepeatDelay.
    struct Row {
        const char* name;
        std::array<std::int64_t, 18> v;
    };
    // The array has a fixed extent of kRemoteTypes, so a row left out would still compile and
    // leave a null name, which std::string must not be built from.
    static constexpr Row rows[kRemoteTypes] = {
        {"SONY20", {2400, 600, 40, 25, 20, 255, 0, 0, 1200, 600, 600, 600, 0, 0, 0, 45000, 4, 10000}},
        {"SONY15", {2400, 600, 40, 25, 15, 255, 0, 0, 1200, 600, 600, 600, 0, 0, 0, 45000, 4, 10000}},
        {"SONY12", {2400, 600, 40, 25, 12, 255, 0, 0, 1200, 600, 600, 600, 0, 0, 0, 45000, 4, 10000}},
        {"PANASONIC", {4350, 1740, 38, 33, 48, 255, 0, 0, 435, 435, 1305, 435, 1, 0, 0, 9700, 1, 7000}},
        {"PANASONIC2", {4300, 2053, 38, 25, 15, 255, 0, 0, 373, 373, 2054, 853, 1, 0, 0, 9700, 1, 7000}},
        {"JAPAN", {9000, 4500, 38, 25, 42, 255, 0, 0, 550, 550, 1660, 550, 1, 0, 0, 23000, 1, 10000}},
        {"JAPAN2", {0, 0, 1, 25, 16, 255, 0, 0, 1, 1, 1, 1, 1, 0, 0, 23000, 1, 10000}},
        {"PHILIPS", {0, 0, 36, 25, 0, 255, 0, 0, 1, 1, 1, 1, 1, 0, 0, 38000, 3, 10000}},
        {"RC05A", {0, 0, 36, 25, 0, 255, 0, 0, 1, 1, 1, 1, 1, 0, 0, 38000, 3, 10000}},
        {"DAEWOO", {8000, 4000, 38, 25, 16, 9, 4000, 550, 550, 550, 1450, 450, 1, 0, 0, 1, 1, 10000}},
        {"MITSUBISHI", {0, 0, 32, 25, 16, 255, 0, 0, 350, 350, 1950, 880, 1, 0, 0, 25000, 1, 10000}},
        {"NEC", {8800, 2200, 32, 25, 32, 255, 0, 0, 550, 550, 1650, 550, 1, 0, 0, 1, 1, 10000}},
        {"CANON", {8800, 4400, 37, 25, 32, 255, 0, 0, 550, 550, 1650, 550, 1, 0, 0, 1, 1, 10000}},
        {"ORION", {9000, 4400, 37, 25, 32, 255, 0, 0, 550, 550, 1650, 550, 1, 0, 0, 1, 1, 10000}},
        {"SANYO", {7850, 4400, 37, 25, 32, 255, 0, 0, 525, 525, 1575, 525, 1, 0, 0, 1, 1, 10000}},
        {"JVC", {2080, 4400, 35, 25, 16, 255, 0, 0, 520, 520, 1560, 520, 1, 0, 0, 1, 1, 10000}},
        {"PIONEER", {8000, 4400, 35, 25, 16, 255, 0, 0, 500, 500, 1500, 500, 1, 0, 0, 1, 1, 10000}},
        {"FUNAI", {3200, 3200, 32, 25, 24, 255, 0, 0, 800, 800, 2400, 800, 1, 0, 0, 1, 1, 10000}},
        {"TECHNICS", {4000, 1600, 32, 25, 48, 255, 0, 0, 400, 400, 1200, 400, 1, 0, 0, 1, 1, 10000}},
        {"TECHOLD", {3640, 2730, 32, 25, 22, 255, 0, 0, 910, 910, 2730, 910, 1, 0, 0, 1, 1, 10000}},
        {"TECHUS", {3376, 2532, 32, 25, 22, 255, 0, 0, 844, 844, 2532, 844, 1, 0, 0, 1, 1, 10000}},
        {"DENON", {0, 0, 32, 25, 15, 255, 0, 0, 275, 275, 1900, 275, 1, 0, 0, 1, 1, 10000}},
        {"SALORA", {50, 550, 32, 25, 12, 255, 0, 0, 10, 10, 375, 190, 1, 0, 0, 1, 1, 10000}},
        {"LG", {4500, 4500, 38, 25, 32, 255, 0, 0, 560, 560, 1680, 560, 1, 0, 0, 50000, 3, 10000}},
    };
    RemoteTable t;
    for (int i = 0; i < kRemoteTypes; ++i) {
        t[i].Name = rows[i].name;
        for (std::size_t f = 0; f < timingFields().size(); ++f) t[i].*(timingFields()[f].member) = rows[i].v[f];
    }
    return t;
}

std::string timingFileText(const RemoteTiming& r) {
    std::string t = r.Name + "\t;Name\r\n";
    for (const auto& f : timingFields()) {
        const std::int64_t v = r.*(f.member);
        // Narrowing on writing as well as on reading keeps text and parsed record in step: a
        // byte-wide 300 is written as 44.
        t += std::to_string(f.byteWide ? static_cast<std::int64_t>(common::lowByte(v)) : v) + "\t;" + f.key + "\r\n";
    }
    return t + "\r\n";
}

RemoteTiming parseTimingFile(const std::vector<std::string>& lines) {
    RemoteTiming r;
    r.Name = girs(common::lineAt(lines, 0));
    for (std::size_t f = 0; f < timingFields().size(); ++f) {
        const auto& field = timingFields()[f];
        const std::int64_t v = gir(common::lineAt(lines, f + 1));
        r.*(field.member) = field.byteWide ? static_cast<std::int64_t>(common::lowByte(v)) : v;
    }
    return r;
}

TimingSets timingSets(const fs::path& base, const std::string& code, bool shared) {
    // An "IR" folder already there is the one: no twin beside it.
    const fs::path templates = common::findCaseInsensitive(base, "ir/timings");
    // With a shared set both members hold the same path, and write_ir_remote_type relies on that
    // equality to skip the device copy.
    return {templates, shared ? templates : common::findCaseInsensitive(common::partPath(base, code), "ir/timings")};
}

fs::path timingFile(const fs::path& set, int type) { return set / (common::DiskPart::number(type) + common::DiskPart(".cfg")); }

namespace {

// Created complete under its final name, or left alone when it exists.
std::string createOnce(const fs::path& path, const std::string& bytes) {
    std::error_code ec;
    if (fs::exists(path, ec)) return {};
    const std::string name = path.filename().string();
    auto placed = common::createAndLink(
        path.parent_path(), bytes,
        [name](int n) -> std::optional<std::string> {
            // Only the first try offers a name. Giving none afterwards keeps the file from ending
            // up under some other name that timingFile would not find.
            if (n == 0) return name;
            return std::nullopt;
        },
        common::Durability::Durable);
    // Another writer that got there first leaves its file, which is as good.
    if (!placed && fs::exists(path, ec)) return {};
    return placed.error;
}

// Returns the message text, empty on success, so that callers can pass it straight on as their own
// error.
std::string makeFolder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    return ec ? "Cannot create " + folder.string() + ": " + ec.message() : std::string();
}

} // namespace

// The template has to be in place first because the device file is made from it. Each step returns
// its error at once, so a failed template leaves the device set untouched.
std::string write_ir_remote_type(const TimingSets& sets, int type, const RemoteTiming& entry) {
    if (auto e = makeFolder(sets.templates); !e.empty()) return e;
    const fs::path templ = timingFile(sets.templates, type);
    if (auto e = createOnce(templ, timingFileText(entry)); !e.empty()) return e;
    if (sets.device == sets.templates) return {};
    if (auto e = makeFolder(sets.device); !e.empty()) return e;
    const fs::path own = timingFile(sets.device, type);
    std::error_code ec;
    if (fs::exists(own, ec)) return {};
    // The device gets the template's bytes, not `entry`: when a template already existed with
    // other values, those are the ones handed on.
    auto bytes = common::readFile(templ);
    if (!bytes) return "Cannot read " + templ.string();
    return createOnce(own, *bytes);
}

// The result is the 16-bit complement of the tick count, so longer durations give smaller values.
// For 2400 microseconds: 2400 * 10 / 8 = 3000 ticks, and 65536 - 3000 = 62536 (0xF448). Durations
// above 52428 exceed 65535 ticks and all give 1.
std::uint16_t timerValue(std::int64_t microseconds) {
    const std::int64_t ticks = std::clamp<std::int64_t>(
        common::delphiRound(static_cast<double>(microseconds) * MUL_IR_TIM / DIV_IR_TIM), 0, 65535);
    // Zero ticks would give 65536, which does not fit 16 bits; the remainder brings it to 0.
    return static_cast<std::uint16_t>((65536 - ticks) % 65536);
}

// Fills the values of the labelled parameters in place and never resizes them. The image's layout
// must be loaded before, since a label that findconfigparam answers with 0 is passed over without
// a message.
void writeTimingTables(const std::vector<RemoteTiming>& loaded, image::DeviceImage& img) {
    for (const auto& f : timingFields()) {
        if (!f.label) continue;
        const int ix = img.findconfigparam(f.label);
        if (ix == 0) continue;
        auto& p = img.ConfigParams[ix];
        // The declared size and the bytes actually held can differ; the smaller one bounds every
        // write below.
        const int size = std::min<int>(p.Size, static_cast<int>(p.NewValue.size()));
        // `loaded` may hold more entries than the image takes: of kLoadedEntries (259), those from
        // 255 on are left out.
        for (int k = 0; k < kImageEntries && k < static_cast<int>(loaded.size()); ++k) {
            const std::int64_t v = loaded[k].*(f.member);
            if (f.byteWide) {
                if (k < size) p.NewValue[k] = common::lowByte(v);
            } else {
                const std::uint16_t t = timerValue(v);
                // Both bytes must fit, so no half value is written: with a size of 5, entry 1
                // fills bytes 2 and 3, and entry 2 would need bytes 4 and 5 and is skipped.
                if (2 * k + 1 < size) {
                    p.NewValue[2 * k] = static_cast<std::uint8_t>(t & 0xFF);
                    p.NewValue[2 * k + 1] = static_cast<std::uint8_t>(t >> 8);
                }
            }
        }
    }
}

} // namespace nodeplan::ir
