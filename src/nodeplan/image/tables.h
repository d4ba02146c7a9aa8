#pragma once
// The tables of the device image that the controller's program works from:
// the scheduler, input and level events, input inversions, security and ADC
// programs and the security zones. Each encoder fills its label's value and,
// where the table is a list of events, writes the folder's event lists the
// Event Creator, the mobile export and domora read. A label missing from the
// layout gives no table; the lists are written all the same.
#include "nodeplan/image/image.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace nodeplan::image {

using EventBytes = std::array<std::uint8_t, 10>;
// A macro reference to its macro event; any other text as it is.
using MacroResolver = std::function<std::string(const std::string&)>;

// Twenty hex digits to ten bytes; shorter texts give zeros.
EventBytes eventTextBytes(std::string_view text);
// The event of a label's hint ("device;event;<20 digits>"): the text after
// the second ";", resolved; zeros when it is short or there is no ";".
EventBytes hintEvent(std::string_view hint, const MacroResolver& resolve);

// Where lists go and whose address their events carry.
struct ListTarget {
    std::filesystem::path folder;
    int adrh = 0;
    int adrl = 0;
};

// A scheduler grid row: cells by column (0 "Idx" .. 10 "DOW" are read).
using SchedulerRow = std::vector<std::string>;
struct OtherDevice {
    int adrh = 0;
    int adrl = 0;
    bool operator==(const OtherDevice&) const = default;
};
void encodescheduler(DeviceImage& img, const std::vector<SchedulerRow>& rows, const std::vector<OtherDevice>& others,
                     const MacroResolver& resolve);

// Inputs 1..48: the event of each input's label hint, then the inversions.
void encodeinputevents(DeviceImage& img, const std::vector<std::string>& hints, const std::vector<bool>& inverted,
                       const MacroResolver& resolve);
void encodeinversions(DeviceImage& img, const std::vector<bool>& inverted);
// ADC 1..16: the "under" and "over" label hints.
void encodeadcevents(DeviceImage& img, const std::vector<std::string>& under, const std::vector<std::string>& over,
                     const MacroResolver& resolve);

// One security program as the programs page loads it: its name and the
// first 15 bytes of its record.
struct SecuProgram {
    std::string name;
    std::array<std::uint8_t, 15> bytes{};
};
// Writes the table and the lists "SecuPrograms" and "Programs" (empty when
// the image has no table). Returns the first file error, empty on success.
std::string encodesecuprograms(DeviceImage& img, const std::vector<SecuProgram>& programs, bool hub,
                               const ListTarget& target);

// One ADC program: its name and, for ADC 1..16, the low and high level
// (positions in the input's value table; -1 when none).
struct AdcProgram {
    std::string name;
    std::array<int, 16> low{};
    std::array<int, 16> high{};
};
std::string encodeadcprograms(DeviceImage& img, const std::vector<AdcProgram>& programs, const ListTarget& target);

// The zones: names and mask lines ("ZonesSecu.txt" format), and the sensor
// names text of the inputs page.
std::string encodesecuzones(DeviceImage& img, const std::vector<std::string>& zoneNames,
                            const std::vector<std::string>& zoneLines, const std::string& sensorNamesText,
                            const ListTarget& target);
// The 64 bytes of a zone in the table: groups 0..15 of its mask line, each
// the alarm, warning, monitoring and E byte of eight inputs.
std::array<std::uint8_t, 64> zoneTableBytes(const std::string& line);

// <root>devs/*.cfg whose names give an address other than (adrh, adrl), in
// name order.
std::vector<OtherDevice> listotherdevices(const std::filesystem::path& base, int adrh, int adrl);

// The scheduler rows of a device as domora's row files hold them:
// db/events/<code>/<n>.txt for n = 0..256, filling rows in turn (at most
// `maxRows`); column 0 is the row's number.
std::vector<SchedulerRow> readSchedulerRows(const std::filesystem::path& base, const std::string& code,
                                            std::size_t maxRows = 249);

// A macro reference ("HHLL68MM<name>") to the macro's line of
// "2MacroEvents.dxd"; any other text, or a name not found, unchanged.
// `hubCode` stands in for devices reached through the hub.
std::string resolvemacroref(const std::filesystem::path& base, const std::string& hubCode, const std::string& text);

} // namespace nodeplan::image
