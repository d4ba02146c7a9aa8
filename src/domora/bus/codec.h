#pragma once
// Event texts to the five bytes a bus device acts on, and the direct-event
// file of an external-device event.
#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "domora/bus/busframe.h"

namespace domora::codec {

// Event codes of the bus devices.
enum : std::uint8_t {
    COMMANDIGNORE = 0,
    SETOUTPUT = 1,
    PROGGRAM = 2,
    SETTEMP = 3,
    SETLIGHT = 4,
    SECURITY = 5,
    CHKINPUTS = 6,
    CHKINTS = 7,
    SETTEMP1 = 8,
    SETTEMP2 = 9,
    SETTEMP3 = 10,
    SETTEMP4 = 11,
    SETADC = 12,
    SETOUTPUTEXT = 21,
    SETLIGHTSTATE = 22,
    SENDEXTERN = 38,
    SENDIR = 39,
    IREXECUTE = 40,
    THERM_EVENT = 104,
    SET_PROFILE = 170,
    ZONE_CHANGE = 252,
};

constexpr int EVENT_SIZE = 10;
constexpr double TEMP_QUANT_12 = 0.0625;

using bus::Event5;
using Direct10 = std::array<std::uint8_t, 10>;
// Bytes 0..4 the last bus event; after a direct-event text bytes 0..9.
using EventArray = std::array<std::uint8_t, 11>;

constexpr Event5 Unresolved{255, 255, 255, 255, 255};

// A catalogue id whose number part is not a number.
struct ConversionError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One device's event catalogue: ".iev" ids, ".sev" states, ".lev" names.
struct EventLists {
    std::vector<std::string> ids, states, names;
};

// convert_eventcc: event `eventin` (from 0) of registry device `devind`
// (from 1). Throws ConversionError for a non-numeric number part.
Event5 convert_eventcc(int eventin, int devind, std::span<const EventLists> devices, EventArray* eventearray = nullptr);
// convert_eventc: the event shown as `text` in a box listing `shown`'s
// display names; other texts are tried as direct and external-device texts.
Event5 convert_eventc(std::string_view text, const EventLists& shown, EventArray* eventearray = nullptr);

Direct10 DecodeDirect(std::string_view text, EventArray* eventearray = nullptr);
Event5 DecodeExt(std::string_view text);

int temp_value(std::string_view text, double def, double max, double min);
std::uint8_t temp_high_nibble(int value);
std::uint8_t temp_low_nibble(int value);
std::uint8_t adc_value_s(std::string_view text, double def, double max, double min);

// The 17-line direct-event file of an external-device event for (h, l):
// "lExternEvent", 8 empty lines, the marker, h, l and the five bytes.
std::vector<std::string> externEventLines(std::uint8_t h, std::uint8_t l, const Event5& event);
// Creates that file complete in `folder` under a new name made from the
// date and time ("<date time>.run", a counter added when taken). Returns the
// path, empty on failure with `error` set.
std::filesystem::path writeExternEventFile(const std::filesystem::path& folder, std::uint8_t h, std::uint8_t l,
                                           const Event5& event, std::string* error);

} // namespace domora::codec
