#pragma once
// The heating controller's settings without widgets: the picker lists, the
// ventilation bytes, the heating event files, the single commands and the
// controller's event catalogue. The heating form shows them.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace domora::heating {

// The controller's bus address.
inline constexpr int ADRH = 1, ADRL = 1;
inline constexpr int PICKERS = 23; // lines 1..23 of a heating event file
inline constexpr int EVENT_LINES = 25;
inline constexpr int TEMP_ITEMS = 259;
inline constexpr int DEFAULT_ITEM = 41; // -2.9 degrees

// Item i: the temperature of the raw sensor value 512 + i.
std::vector<std::string> temperatureList();
// 0, 10 .. 2550: the minutes of the boiler's cleaning and loading pickers.
std::vector<std::string> minuteList();
// The 30 built-in command names ("heater.evt" when it is missing).
std::vector<std::string> builtinCommands();

// therm_ev: the command letters; command j below PLAIN is "eEVh" + letter j.
inline constexpr char therm_ev[] = "abcdefghij+-klmnoprstuWwXxYyZzR";
inline constexpr int PLAIN = 30;
// The text command of command j (0-based), "" for a negative j.
std::string commandText(int j);
// The catalogue's state and id of command j ("a", "therma"; "Ra", "thermRa").
std::string commandState(int j);
std::string commandId(int j);

// The ventilation controls; -1 is "nothing selected".
struct Ventilation {
    int level = -1;       // Level: 0..3
    bool cooling = false; // CoolingC (HeatingC otherwise)
    bool unconditional = false, dgp = false, wgwc = false, gwcon = false, rgwc = false;
    int tRecu = -1;        // T_RECU: 0..30
    bool fullAuto = false; // FullAuto
    int mode = -1;         // A_M: 0 Auto, 1 Manual
    int recovery = -1;     // S_W: 0, 1
    bool operator==(const Ventilation&) const = default;
};
struct VentBytes {
    int recu_mode = 0, went_mode = 0;
    bool operator==(const VentBytes&) const = default;
};
// get_recu_mode and set_recu_mode.
VentBytes pack(const Ventilation& v);
Ventilation unpack(VentBytes b);

// One heating event: the picker indexes (line order of the file) and the
// ventilation bytes.
struct Event {
    std::array<int, PICKERS> pickers{};
    VentBytes vent;
    bool operator==(const Event&) const = default;
};
// "heater events/<name>.evt".
std::filesystem::path eventFile(const std::filesystem::path& base, const std::string& name);
// The 25 lines; a negative picker is written as "0".
std::vector<std::string> eventLines(const Event& e);
Event parseEvent(const std::vector<std::string>& lines);
// Writes the file; returns the error ("" when written). A name that cannot
// be a file name is refused.
std::string saveEvent(const std::filesystem::path& base, const std::string& name, const Event& e);
// nullopt when the file is missing (or the name unusable).
std::optional<Event> loadEvent(const std::filesystem::path& base, const std::string& name);

// The five catalogue files "events/Zonar/1-1.*".
std::filesystem::path catalogueStem(const std::filesystem::path& base);
void removeCatalogue(const std::filesystem::path& base);
// Deletes and writes the catalogue of the commands and heating events, and
// a run template of each under "AllEvents/<device>/". Returns the error.
std::string writeCatalogue(const std::filesystem::path& base, const std::string& device,
                           const std::vector<std::string>& commands, const std::vector<std::string>& events);

} // namespace domora::heating
