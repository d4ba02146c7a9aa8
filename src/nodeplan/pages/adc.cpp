/*
 * Converts raw analogue readings (0 to 1023) into value texts and keeps the ADC files of a folder
 * in step. A reference voltage and a type position give a built-in calibration, which is stored as
 * scaled whole numbers, read back, and expanded into one text per raw reading. createadcdefaults
 * runs that chain in order, then copies the first type's tables to the inputs that have no table
 * in use yet. Writing functions hand back an error text that is empty on success, so a failed file
 * does not stop the rest.
 */
#include "common/fsx.h"
#include "nodeplan/pages/adc.h"

#include "common/durability.h"
#include "common/names.h"
#include "common/numbers.h"
#include "common/text.h"
#include "common/textfile.h"
#include "nodeplan/pages/folderfiles.h"
#include "nodeplan/pages/inputs.h"

#include <algorithm>
#include <system_error>

namespace fs = common::fsx;

namespace nodeplan::pages {

namespace {

// Calibration numbers are stored as whole numbers, so ten decimal places survive: 3300 mV is
// written as 33000000000000.
constexpr double kScale = 1e10;

// Writers return an empty string for success, so only real errors may enter the list.
void keep(std::vector<std::string>& errors, const std::string& e) {
    if (!e.empty()) errors.push_back(e);
}

bool present(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

} // namespace

// The braces follow the field order factor, offset, vcc, precision, option, suffix. With vcc in
// mV, vcc / 1023 is the mV per raw step and the further / 10 makes it degrees at 10 mV each: at
// 3300 mV type 1 gets 0.32258 per step. An unlisted type keeps factor and offset at 0.
AdcCalibration builtinCalibration(int type, double vcc) {
    AdcCalibration c;
    c.vcc = vcc;
    c.option = type;
    switch (type) {
    case 0: c = {vcc / 1023 / 10, -273.15, vcc, 1, type, " C"}; break;
    case 1: c = {vcc / 1023 / 10, 0, vcc, 1, type, " C"}; break;
    case 2: c = {vcc / 1023, 0, vcc, 0, type, " mV"}; break;
    case 3: c = {100.0 / 1023, 0, vcc, 2, type, " %"}; break;
    // Falls from 100 at raw 0 to 0 at raw 1023, the mirror of type 3.
    case 4: c = {-100.0 / 1023, 100, vcc, 2, type, " %"}; break;
    case 5: c = {vcc / 1023 / 10, -50, vcc, 1, type, " C"}; break;
    // 19.5 mV per degree, written as vcc * 10 / 195 to stay with whole constants.
    case 6: c = {vcc * 10 / 1023 / 195, -40, vcc, 1, type, " C"}; break;
    default: break;
    }
    return c;
}

// The line order (vcc, offset, factor, precision, option, suffix) differs from the struct's and
// must match loadadccalibration, which reads by position.
std::vector<std::string> calibrationLines(const AdcCalibration& c) {
    return {std::to_string(common::delphiRound(c.vcc * kScale)),
            std::to_string(common::delphiRound(c.offset * kScale)),
            std::to_string(common::delphiRound(c.factor * kScale)),
            std::to_string(c.precision),
            std::to_string(c.option),
            c.suffix};
}

// A file that cannot be read counts as one without lines; no error is passed on.
AdcCalibration loadadccalibration(const fs::path& file) {
    const auto lines = common::readLines(file).value_or(std::vector<std::string>{});
    AdcCalibration c;
    c.vcc = static_cast<double>(common::check_int64(common::lineAt(lines, 0))) / kScale;
    c.offset = static_cast<double>(common::check_int64(common::lineAt(lines, 1))) / kScale;
    c.factor = static_cast<double>(common::check_int64(common::lineAt(lines, 2))) / kScale;
    c.precision = common::chk_int(common::lineAt(lines, 3));
    c.option = common::chk_int(common::lineAt(lines, 4));
    c.suffix = common::lineAt(lines, 5);
    return c;
}

// Rounds by shifting the decimal point: with factor 0.32258 and one place, raw 100 gives 32.258,
// then 322.58, 323 and finally 32.3. A negative precision counts as 0 and yields a whole number.
double adccalibrate(int raw, const AdcCalibration& c) {
    double v = raw * c.factor;
    v = v + c.offset;
    // A damaged precision counts as at most 15 places.
    const int places = std::clamp(c.precision, 0, 15);
    for (int i = 0; i < places; ++i) v = v * 10;
    v = static_cast<double>(common::delphiRound(v));
    for (int i = 0; i < places; ++i) v = v / 10;
    return v;
}

// The suffix is added as it stands; the built-in ones bring their own leading space.
std::string adcvaluetext(int raw, const AdcCalibration& c) {
    return common::generalText(adccalibrate(raw, c)) + c.suffix;
}

// `error` is written only when the file could not be read, and then also with an empty text if the
// default was saved. The return value is usable either way.
double readVcc(const fs::path& folder, std::string* error) {
    const fs::path file = common::findCaseInsensitive(folder, "VCC.CFG");
    if (auto lines = common::readLines(file))
        return static_cast<double>(common::check_int64(common::lineAt(*lines, 0))) / kScale;
    // Without overwriting, a file that exists but could not be read stays as it is, and 3300 is
    // used for this call.
    const std::string e = savetextfile(file, "33000000000000\r\n", false);
    if (error) *error = e;
    return 3300;
}

// A list that can be read is returned unchanged, even if shorter, longer or reordered. Otherwise
// the built-in list is returned, even when saving it failed.
std::vector<std::string> loadSensorTypes(const fs::path& folder, std::string* error) {
    const fs::path file = common::findCaseInsensitive(folder, "ADCSensorTypes.txt");
    if (auto lines = common::readLines(file)) return *lines;
    const std::string e = writeNameList(file, kSensorTypes);
    if (error) *error = e;
    return kSensorTypes;
}

fs::path calibrationFile(const fs::path& folder, const std::string& type, int input) {
    return common::findCaseInsensitive(folder, "ADCS/" + type + " " + std::to_string(input) + ".cfg");
}

fs::path valueTableFile(const fs::path& folder, const std::string& type, int input) {
    return common::findCaseInsensitive(folder, "ADCS/" + type + " " + std::to_string(input) + ".txt");
}

fs::path tableInUse(const fs::path& folder, int input) {
    return common::findCaseInsensitive(folder, "ADCS/Adc " + std::to_string(input) + ".txt");
}

std::vector<std::string> createadcdefaults(const fs::path& folder, const std::vector<std::string>& types,
                                           const std::string& firstType) {
    std::vector<std::string> errors;
    std::string e;
    const double vcc = readVcc(folder, &e);
    keep(errors, e);
    // Calibrations go by position, not by name, so a renamed type keeps the formula of its place.
    // The smaller count keeps both lists within range.
    const int builtin = std::min<int>(static_cast<int>(types.size()), static_cast<int>(kSensorTypes.size()));
    for (int t = 0; t < builtin; ++t) {
        // A type name becomes a file name.
        if (!common::isSafeName(types[t] + " 1.cfg")) continue;
        std::array<AdcCalibration, 16> cal;
        for (int n = 1; n <= kAdcInputs; ++n) {
            const fs::path file = calibrationFile(folder, types[t], n);
            // An existing calibration is never replaced here, which preserves values edited by
            // hand.
            if (!present(file)) keep(errors, writeNameList(file, calibrationLines(builtinCalibration(t, vcc))));
            // Loaded from the file even when just written, so the table below follows what is
            // stored.
            cal[n - 1] = loadadccalibration(file);
        }
        // Derived tables: rewritten from the calibration at every run.
        for (int n = 1; n <= kAdcInputs; ++n) {
            std::vector<std::string> lines;
            lines.reserve(kAdcValues);
            // The line position is the raw reading: the first line belongs to 0, the last to 1023.
            for (int r = 0; r < kAdcValues; ++r) lines.push_back(adcvaluetext(r, cal[n - 1]));
            const fs::path table = valueTableFile(folder, types[t], n);
            std::error_code ec;
            // The error code is not looked at, since a missing folder shows up as an error of the
            // write that follows.
            fs::create_directories(table.parent_path(), ec);
            keep(errors, common::writeLines(table, lines, common::Durability::Snapshot).error);
        }
    }
    // Runs after the tables above are written, because it copies from them. A table in use that
    // already exists is kept, so a changed calibration does not reach it here.
    for (int n = 1; n <= kAdcInputs; ++n) {
        const fs::path inUse = tableInUse(folder, n);
        if (present(inUse) || !common::isSafeName(firstType + " 1.txt")) continue;
        const fs::path from = valueTableFile(folder, firstType, n);
        // `firstType` may be a type without built-in files; its inputs are then passed over
        // without an error.
        if (present(from)) keep(errors, copyfileover(from, inUse));
    }
    return errors;
}

std::optional<std::vector<std::string>> readTableInUse(const fs::path& folder, int input) {
    return common::readLines(tableInUse(folder, input));
}

// The result has 16 entries whatever the file holds; without a readable file all are 0. Input 1 is
// at index 0.
std::array<int, 16> readAdcConfig(const fs::path& folder) {
    std::array<int, 16> t{};
    const auto lines = common::readLines(common::findCaseInsensitive(folder, "AdcConfig.cfg"));
    if (!lines) return t;
    for (std::size_t n = 0; n < t.size(); ++n) t[n] = common::chk_int(common::lineAt(*lines, n));
    return t;
}

std::string writeAdcConfig(const fs::path& folder, const std::array<int, 16>& types) {
    std::vector<std::string> lines;
    // A negative position, such as -1 for no selection, is stored as 0.
    for (int t : types) lines.push_back(std::to_string(t < 0 ? 0 : t));
    return writeNameList(common::findCaseInsensitive(folder, "AdcConfig.cfg"), lines);
}

} // namespace nodeplan::pages
