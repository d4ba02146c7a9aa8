/*
 * Reads and writes the line-based lists of a device folder: input names, input events with their
 * inversion flags, zone names and zone masks. Paths are looked up without regard to case, and each
 * writer replaces its whole file through writeNameList, so a caller has to pass the complete list
 * and not just the changed entries. The readers of input names and input events bring their lists
 * to a fixed length, while the zone readers keep a file's own, shorter line count.
 */
#include "common/fsx.h"
#include "nodeplan/pages/inputs.h"

#include "common/names.h"
#include "common/text.h"
#include "common/textfile.h"
#include "nodeplan/pages/folderfiles.h"

namespace fs = common::fsx;

namespace nodeplan::pages {

namespace {

std::optional<std::vector<std::string>> readList(const fs::path& folder, const char* name) {
    return common::readLines(common::findCaseInsensitive(folder, name));
}

} // namespace

// Separators go only between lines because savetextfile adds the last CR LF itself: "a", "b"
// becomes a CR LF b CR LF. An empty list therefore still gives a file with one empty line.
std::string writeNameList(const fs::path& path, const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? "\r\n" : "") + lines[i];
    return savetextfile(path, text, true);
}

std::string sensorNamesText(const std::vector<std::string>& names) {
    std::string s;
    for (int n = 0; n < kInputControls; ++n)
        s += (n < static_cast<int>(names.size()) ? names[n] : std::string()) + "\n";
    return common::getascival(s);
}

std::string writeSensorNames(const fs::path& folder, const std::vector<std::string>& names,
                             std::optional<DeviceKind> kind) {
    // An empty kind compares unequal to both enumerators, so it gets the short list of 12. Names
    // past the count are dropped and missing ones are written as empty lines.
    const std::size_t count = kind == DeviceKind::ESQ || kind == DeviceKind::LK ? 96 : 12;
    std::vector<std::string> lines(count);
    for (std::size_t i = 0; i < count && i < names.size(); ++i) lines[i] = names[i];
    return writeNameList(common::findCaseInsensitive(folder, "SensorNames.txt"), lines);
}

std::vector<std::string> readSensorNames(const fs::path& folder) {
    const auto lines = readList(folder, "SensorNames.txt").value_or(std::vector<std::string>{});
    std::vector<std::string> names(kInputControls);
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = common::lineAt(lines, i);
    return names;
}

// "Kitchen lamp;toggle;010203" has 26 characters and gives the caption "Kitchen lamp;toggle";
// "Lamp;ON;01" has 10 and gives "N/AON". The hint is the whole line in every case.
EventLabelText inputEventLabel(const std::string& line) {
    const std::size_t first = line.find(';');
    if (first == std::string::npos) return {"N/A", line};
    const std::size_t second = line.find(';', first + 1);
    const std::string field =
        line.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    return {(line.size() > 22 ? line.substr(0, first + 1) : std::string("N/A")) + field, line};
}

// "Low;ON;01" gives "Low;ON", but "Low;ON;" gives "N/A" since nothing follows the second field.
// With a single ";" the text behind it counts as the rest, so "Low;ON" gives "Low".
EventLabelText levelEventLabel(const std::string& line) {
    const std::size_t first = line.find(';');
    if (first == std::string::npos) return {"N/A", line};
    std::string caption = line.substr(0, first);
    std::size_t taken = first + 1;
    const std::size_t second = line.find(';', first + 1);
    if (second != std::string::npos) {
        caption += ";" + line.substr(first + 1, second - first - 1);
        taken = second + 1;
    }
    return {taken < line.size() ? caption : std::string("N/A"), line};
}

// The two files are independent: one may be missing while the other is still read. Only a flag
// line equal to "1" inverts its input.
InputEvents readInputEvents(const fs::path& folder) {
    InputEvents ev;
    if (auto lines = readList(folder, "SensorsEvents.cfg")) {
        ev.hints.resize(kInputEvents);
        for (std::size_t n = 0; n < ev.hints.size(); ++n) ev.hints[n] = common::lineAt(*lines, n);
    }
    if (auto lines = readList(folder, "SensorsInverts.cfg")) {
        std::vector<bool> inv(kInputEvents);
        for (std::size_t n = 0; n < inv.size(); ++n) inv[n] = common::lineAt(*lines, n) == "1";
        ev.inverted = inv;
    }
    return ev;
}

std::string writeInputEvents(const fs::path& folder, const std::vector<std::string>& hints,
                             const std::vector<bool>& inverted) {
    std::vector<std::string> events(kInputEvents), flags(kInputEvents, "0");
    for (std::size_t n = 0; n < events.size(); ++n) {
        if (n < hints.size()) events[n] = hints[n];
        if (n < inverted.size() && inverted[n]) flags[n] = "1";
    }
    // The events go first, and an error there returns before the flags file is touched.
    if (auto e = writeNameList(common::findCaseInsensitive(folder, "SensorsEvents.cfg"), events); !e.empty()) return e;
    return writeNameList(common::findCaseInsensitive(folder, "SensorsInverts.cfg"), flags);
}

std::optional<std::vector<std::string>> readZoneNames(const fs::path& folder) {
    auto lines = readList(folder, "ZonesNames.txt");
    // A longer list is cut but a shorter one is not padded, so check the size before indexing by
    // zone.
    if (lines && lines->size() > static_cast<std::size_t>(kZones)) lines->resize(kZones);
    return lines;
}

std::string writeZoneNames(const fs::path& folder, const std::vector<std::string>& names) {
    return writeNameList(common::findCaseInsensitive(folder, "ZonesNames.txt"), names);
}

std::vector<std::string> readZoneLines(const fs::path& folder) {
    return readList(folder, "ZonesSecu.txt").value_or(std::vector<std::string>(kZones, std::string(48, '0')));
}

std::string writeZoneLines(const fs::path& folder, const std::vector<std::string>& lines) {
    return writeNameList(common::findCaseInsensitive(folder, "ZonesSecu.txt"), lines);
}

} // namespace nodeplan::pages
