#pragma once
// The configuration image of a bus controller: four 265-byte blocks tagged
// "w", "u", "W" and "U", built from the configuration form's values. Pure
// functions of the form's model, so the bytes can be checked without a bus.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "domora/config/model.h"

namespace domora::image {

// Positions in the blocks; each event constant names the first of five bytes.
enum : int {
    DEVICE_ADDRESS = 4,
    DEVICE_ADDRESS_LOW = 5,
    RS_SPEED = 6,
    RESTARTAFTER = 7,
    REMOTETYPE = 8,
    IRMOD2 = 9,
    IRMOD_DUTY2 = 10,
    LVD_NR = 11,
    OFF_ADCMIN = 12,
    OFF_ADCMAX = 20,
    OFF_TEMPMIN = 28,
    OFF_TEMPMAX = 36,
    OFF_MOVEMENT_SETS = 44,
    OFF_ADCMINLSB = 48,
    OFF_ADCMAXLSB = 50,
    OFF_OUTSTATL = 52,
    OFF_LIGHTMIN = 60,
    OFF_LIGHTMAX = 68,
    OFF_INTALARM = 76,
    OFF_INPUTALARM = 84,
    OFF_INTLEVENTA = 94,    // fast inputs 1..8 at 0: 94, 99, .. 129
    OFF_TEMPLEVENTA = 134,  // temperature controller n below: 134 + 10(n-1), above: +5
    OFF_LIGHTLEVENTA = 174, // light sensor n below: 174 + 10(n-1), above: +5
    OFF_INPUTLEVENTA = 214, // inputs 1..8 at 0: 214, 219, .. 249
    OFF2_INPUTHEVENTA = 4,
    OFF2_INTHEVENTA = 44,
    OFF2_ADCLEVENTA = 84,
    OFF2_ADCHEVENTA = 124,
    OFF2_ADCOKEVENTA = 164,
    OFF2_TEMPOKEVENTA = 204,
    OFF2_LIGHTOKEVENTA = 224,
    SIZE_OF_CONF = 265,
};

using Block = std::array<std::uint8_t, 266>;
using Blocks = std::array<Block, 4>; // "w", "u", "W", "U"
// An event slot: the five event bytes and the five bytes of its extension.
using SlotBytes = std::array<std::uint8_t, 10>;
using EventConverter = std::function<SlotBytes(const std::string& text)>;

// The event codec over the catalogue the form's event boxes list.
EventConverter catalogueConverter(const ZonarModel& m);

// Bus speed rule: RS_SPEED for the speed box's text, and the speed to write
// into "com.cfg" when the text is one of the speeds the bus runs at.
struct Speed {
    int rsSpeed = 96;
    std::optional<int> comSpeed;
};
Speed busSpeed(const std::string& text);

// Two bytes of a temperature limit text: steps of 1/16 degree, 0 outside -50..100.
std::array<std::uint8_t, 2> tempLimit(const std::string& text);
// The heating controller's two bytes: index + 512 or index - 48, 0 0 outside 0..1023.
std::array<std::uint8_t, 2> get_temp_value_for_therm(int v);
std::array<std::uint8_t, 8> get_external_outs_defaults(ZonarModel& m);

// Stage 0: clears all four blocks, writes the headers of "w", "W", "U" and
// fills "w" (with its partner "W"). `heating` holds the heating form's
// boxes by name and is used for the heating controller (address high 1).
void buildFirst(Blocks& b, ZonarModel& m, int rsSpeed, const EventConverter& convert,
                const std::map<std::string, Box>& heating);
// Stage 1: block "u" and its partner "U".
void buildSecond(Blocks& b, ZonarModel& m, const EventConverter& convert);

} // namespace domora::image
