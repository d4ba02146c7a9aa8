#pragma once
// Input extenders: per security zone an alarm and a warning mask of the 29
// inputs of each of five extenders, the zone names, their files in
// "devices aliases", the mask frame of one extender and the command that
// makes a zone active.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "domora/config/model.h"

namespace domora {

constexpr int EXTENDERS = 5;
constexpr int EXTENDER_INPUTS = 29;
constexpr int MASK_ZONES = 25; // zones the frame carries

// The boxes and lists of the tab.
std::string warningBox(int k);         // unnamed box of input k: CheckBox32 .. CheckBox60
std::string alarmList(int extender);   // ComboBox67 .. ComboBox71
std::string warningList(int extender); // ComboBox73 .. ComboBox77

// The eleven ".ext" files (zones first), or the defaults when any is missing.
struct ExtenderLists {
    std::vector<std::string> zones;
    std::array<std::vector<std::string>, EXTENDERS + 1> alarms, warnings; // [1..5]
};
ExtenderLists readExtenderLists(const std::filesystem::path& base);
std::string saveExtenderLists(const std::filesystem::path& base, const ExtenderLists& l);

// decodesensix's text: "000", then inputs 29 down to 1.
std::string maskText(const std::map<std::string, bool>& checks, bool warning);
// encodesensix (alarm) and encodesensixw (warning): a mask onto the boxes.
void showMask(std::map<std::string, bool>& checks, const std::string& text, bool warning);
// Eight mask characters as binary, first highest; another length gives 0.
std::uint8_t charfrombinstring(const std::string& eight);

// The 258-byte mask frame of extender 1..5; nullopt (and *error) when a
// list has fewer than 25 entries or the extender is not 1..5.
std::optional<std::vector<std::uint8_t>> extenderFrame(int h, int l, int extender,
                                                       const std::vector<std::string>& alarms,
                                                       const std::vector<std::string>& warnings, std::string* error);
// 0xFC, 'a' + zone, 0xFF, 0xFF, 0xFF.
std::string zoneCommand(int zone);

} // namespace domora
