#pragma once
// The files of the inputs pages: input names, the input events with their
// inversion flags, the zone names and the zone masks of the device folder.
#include "nodeplan/start/startup.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace nodeplan::pages {

inline constexpr int kInputControls = 96;
inline constexpr int kInputEvents = 48;
inline constexpr int kZones = 21;

// The 96 names, each followed by LF, made file-safe: the image's
// "SensorNames" text.
std::string sensorNamesText(const std::vector<std::string>& names);
// "SensorNames.txt": names 1..12, and 13..96 for kinds SQ and LK.
std::string writeSensorNames(const std::filesystem::path& folder, const std::vector<std::string>& names,
                             std::optional<DeviceKind> kind);
// 96 names; lines past the file's end give empty names.
std::vector<std::string> readSensorNames(const std::filesystem::path& folder);

// An event label as a file line shows it: the caption and the hint.
struct EventLabelText {
    std::string caption;
    std::string hint;
};
// Input event labels: a line with ";" shows, when longer than 22
// characters, its text up to the first ";" and the second field, else "N/A"
// and the second field; any other line "N/A".
EventLabelText inputEventLabel(const std::string& line);
// Level event labels: the first field and, when a second ";" follows, ";"
// and the second field, shown only when text remains after them.
EventLabelText levelEventLabel(const std::string& line);

// "SensorsEvents.cfg" (hints of inputs 1..48) and "SensorsInverts.cfg".
struct InputEvents {
    std::vector<std::string> hints;            // 48, or none when the file is missing
    std::optional<std::vector<bool>> inverted; // 48 when the file exists
};
InputEvents readInputEvents(const std::filesystem::path& folder);
std::string writeInputEvents(const std::filesystem::path& folder, const std::vector<std::string>& hints,
                             const std::vector<bool>& inverted);

// "ZonesNames.txt" when present (cut to 21 lines).
std::optional<std::vector<std::string>> readZoneNames(const std::filesystem::path& folder);
std::string writeZoneNames(const std::filesystem::path& folder, const std::vector<std::string>& names);
// "ZonesSecu.txt" lines, or 21 lines of 48 zeros when it is missing.
std::vector<std::string> readZoneLines(const std::filesystem::path& folder);
std::string writeZoneLines(const std::filesystem::path& folder, const std::vector<std::string>& lines);

// A name list's lines written whole (CR LF after each).
std::string writeNameList(const std::filesystem::path& path, const std::vector<std::string>& lines);

} // namespace nodeplan::pages
