#pragma once
// Macros and user events of the main device folder: the macro files, their
// references in the event lists, the compiled list "2MacroEvents.dxd" and
// the macro table of the image entry "EvEnTsDiSk".
#include "nodeplan/start/startup.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace nodeplan::image {
class DeviceImage;
}

namespace nodeplan::eventcreator {

inline constexpr std::size_t kMacroTableSize = 4097;
inline constexpr const char* kMacroLabel = "EvEnTsDiSk";
// The event that runs a macro counts its events in one byte.
inline constexpr std::size_t kMaxMacroEvents = 255;

// The device whose address a macro carries: the chosen device, or the hub
// for a bus device (address high 1..85, address low below 250).
struct MacroDevice {
    int adrh = 0, adrl = 0;
    std::string code;
};
MacroDevice macroDevice(const std::string& chosenCode, const HubAddress& hub);
// "HHLL68MM" and the macro name.
std::string macroReference(const MacroDevice& device, const std::string& name);

struct Macro {
    std::string name;
    std::vector<std::string> lines; // "<device> -> <event>"
    std::vector<std::string> texts; // event texts, same positions
};
// Names of <folder>/macros/*.evt, in listing order, without extension.
std::vector<std::string> macroNames(const std::filesystem::path& mainFolder);
// The macro's two files; the error names a missing ".dxt".
Macro loadMacro(const std::filesystem::path& mainFolder, const std::string& name, std::string* error = nullptr);
std::string saveMacro(const std::filesystem::path& mainFolder, const Macro& macro);
std::string removeMacro(const std::filesystem::path& mainFolder, const std::string& name);

// Lines of "2MacroEvents.dxd" and the table bytes for macros in this order.
struct MacroTable {
    std::vector<std::string> lines;
    std::vector<std::uint8_t> table;
};
MacroTable compilemacrotable(const std::vector<Macro>& macros, const MacroDevice& device);

// `compilemacros`: the list files of the main device folder, the ".dxd" of
// the macro's device and the image entry. A table that does not fit the
// entry, or a macro of more events than its event can count, is refused and
// nothing of it is written. Returns the errors.
std::vector<std::string> compilemacros(const std::filesystem::path& base, const std::string& mainCode,
                                       const std::string& chosenCode, const HubAddress& hub, image::DeviceImage* image);

// A macro reference's line of "2MacroEvents.dxd"; any other text unchanged.
struct Resolved {
    std::string text;
    std::string error;
};
Resolved resolvemacroref(const std::filesystem::path& base, const std::string& hubCode, const std::string& text);

// "1UserEvents.evt" and ".dxt" of the main device folder.
struct UserEvents {
    std::vector<std::string> names, texts;
};
UserEvents loaduserevents(const std::filesystem::path& mainFolder);
std::string saveuserevents(const std::filesystem::path& mainFolder, const UserEvents& events);

} // namespace nodeplan::eventcreator
