#pragma once
// The lists the Event Creator chooses from: the devices (the main device's
// list file and domora's mobile lists), each device's events, and the lookup
// lists the performing mode resolves named events with.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace nodeplan::eventcreator {

// Two parallel lists: display names and event texts at the same positions.
struct NamedEvents {
    std::vector<std::string> names;
    std::vector<std::string> texts;
};

struct DeviceList {
    std::vector<std::string> names; // `DeviceName`
    std::vector<std::string> codes; // `DeviceAddress`
};

// Where a list came from, and what went wrong on the way.
struct LoadedEvents {
    NamedEvents events;
    std::vector<std::string> messages;
};

// The main device (devs/<code>.cfg) followed by the devices of the mobile
// lists (`listmobiledevices`).
DeviceList loaddevicelist(const std::filesystem::path& base, const std::string& mainCode,
                          std::vector<std::string>* messages = nullptr);
void listmobiledevices(const std::filesystem::path& base, DeviceList& list);

// A device code whose address high is 1 to 80, or no number at all: a bus
// device, whose events come from domora's mobile lists.
bool isBusDeviceCode(std::string_view code);

// mobile/<name>.txt and .dxt read in step until either gives an empty line
// or ends; `trimmed` trims blanks off each line.
LoadedEvents loadmobileevents(const std::filesystem::path& base, const std::string& name, bool trimmed);
// Every <code>/*.evt with its .dxt, read in step until either gives an empty
// line. A list without its .dxt stops the load with a message.
LoadedEvents loaddeviceevents(const std::filesystem::path& base, const std::string& code);
// hexdigit.cfg ("00" to "FF") in the folder when missing; the error, if any.
std::string writehexdigit(const std::filesystem::path& folder);

// The performing mode's lookup lists: "<device>; <event>" and event texts
// from every Ethernet device's folder and from domora's mobile lists.
NamedEvents loadperformlists(const std::filesystem::path& base);

// One line of a queued event file: a name of the lookup lists (compared
// without regard to case) or a run of 20-digit event texts. Each event goes
// to `add`; the result is the message for the log, empty when nothing went.
std::string parserunline(const std::string& line, const NamedEvents& lookup,
                         const std::function<bool(const std::string&)>& add);

} // namespace nodeplan::eventcreator
