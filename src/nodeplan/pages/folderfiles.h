#pragma once
// The per-device folder <root><HHH><LLL>/: name lists, state lists, the zone
// masks and the three-file event lists (X.evt, X.txt, X.dxt) that the
// manager, zonedeck, the Event Creator and the mobile export read.
#include "common/names.h"
#include "nodeplan/start/build.h"
#include "nodeplan/start/startup.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace nodeplan::pages {

// Writes text and one CR LF as the whole file, creating its folders; with
// overwrite false an existing file stays. Returns the error, empty on success.
std::string savetextfile(const std::filesystem::path& path, const std::string& text, bool overwrite);
std::string copyfileover(const std::filesystem::path& from, const std::filesystem::path& to);
// The list of `folder` beside the listed `list` with extension `ext` (".evt"
// beside "X.dxt"): the one with the same stem bytes, else the one whose name
// reads as the same text without regard to case, else where it would be made.
std::filesystem::path companionFile(const std::filesystem::path& folder, const common::ListedName& list,
                                    std::string_view ext);
std::string bytetohexpair(int value);
std::string hexpadded(int value);

// Name lists with their built-in defaults.
std::vector<std::string> defaultSensorNames(DeviceKind kind, int adrl);
std::vector<std::string> defaultOutputNames(DeviceKind kind, const BuildTraits& build);
std::vector<std::string> defaultAdcNames(const BuildTraits& build);
std::vector<std::string> numberedNames(const std::string& prefix, int count);

// The state lists of the base directory's templates and their defaults.
inline const std::vector<std::string> kOutnamesDefault = {"0", "1", "toggle"};
inline const std::vector<std::string> kOutputChangeDefault = {"N/A", "ON", "OFF", "Temp. On"};
inline const std::vector<std::string> kRollerChangeDefault = {"N/A", "Open", "Close", "Stop"};

// A device folder lacking "outnames.txt", "OutputChange.txt" or
// "RollerChange.txt" gets the base directory's template, else the built-in
// default (for "outnames.txt" written into the base directory as well).
// What stands at a list's name that is no file is an error, as is a copy
// or a default that cannot be written.
std::vector<std::string> ensureStateLists(const std::filesystem::path& base, const std::string& code);

// One event of a list: its display name and its ten bytes.
struct ListEvent {
    std::string name;
    std::array<std::uint8_t, 10> bytes{};
};
std::string eventHex(const std::array<std::uint8_t, 10>& bytes);
// X.evt, X.txt and X.dxt; an empty list is one empty line in each.
std::string writeEventList(const std::filesystem::path& folder, const std::string& name,
                           const std::vector<ListEvent>& events);

// Event lists built from names and states.
std::vector<ListEvent> stateEvents(int adrh, int adrl, int code, const std::vector<std::string>& names,
                                   const std::vector<std::string>& states);
std::vector<ListEvent> indexEvents(int adrh, int adrl, int code, const std::vector<std::string>& names);
// "ZoneChange" holds the zones only for address high 0 or 86 and above with
// address low 250 and above.
bool zoneChangeListed(int adrh, int adrl);

// "ZonesSecu.txt": 21 lines of 136 upper-case hex digits; a zone holds four
// rows (A, W, M, E) of 17 bytes, input n at bit (n-1) mod 8 of byte (n-1)/8.
struct ZoneMask {
    std::array<std::array<std::uint8_t, 17>, 4> rows{}; // A, W, M, E
};
std::string zoneMaskLine(const ZoneMask& mask);
ZoneMask parseZoneMaskLine(const std::string& line);
std::vector<ZoneMask> readZonesSecu(const std::filesystem::path& folder);

} // namespace nodeplan::pages
