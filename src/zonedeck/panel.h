#pragma once
// What the panel shows and sends, without widgets: the layout files, the
// label texts, the click-to-event table, the device status reports.
#include "zonedeck/model.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace zonedeck {

// Panel layout files "panels/<device>.<computer>" and "panels/<device>.txt"
// under the file root: read, copied from the template, or generated. False,
// with a message, when a file cannot be used or written.
bool loadbuspanel(State& s, int slot);
bool loadethpanel(State& s, int slot);

// x rounded to a tenth (halves to even), shortest decimal text.
std::string valuetext(double x);

// The 25 label texts for the shown device. The stored heating texts stay as
// they are; the words "bonfire", "solar" and "boiler" are left out of the
// copies shown.
std::array<std::string, 25> buslabels(const State& s);
std::array<std::string, 25> ethlabels(const State& s);

// The caption base: "Domora Control Panel: <name> yyyy-mm-dd, hh:nn:ss".
std::string captionbase(const std::string& name, double lasttime);

enum class Button { Output, Program, AdcProgram };
struct PanelEvent {
    std::uint8_t code = 0;
    std::uint8_t arg1 = 255;
    std::uint8_t arg2 = 255;
};
// The event of button n (1..24) for the device shown; nothing when the
// button sends nothing.
std::optional<PanelEvent> clickevent(const State& s, Button b, int n);

// Rewrites "logs/<device>_test.txt" of every device whose report is pending.
// A device that cannot be written is reported in `errors` and the others
// are still written.
void writeReports(State& s, std::vector<std::string>& errors);

} // namespace zonedeck
