#pragma once
// domora's picture of the installation: the bus and Ethernet devices, their
// limits and channel names, the event lists, the Sensix extenders, the zone
// names and the answer aliases, loaded once at start from the installation's
// files. The decoders update the live fields of `zn` and `ethzn`; every
// access from another thread goes through `mutex`.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace domora {

struct Globals;

using SystemClock = std::chrono::system_clock;
// The time source of everything that stamps or compares dates; tests give a
// virtual one.
using NowFn = std::function<SystemClock::time_point()>;

constexpr int ZONAR_COUNT = 20;
constexpr int ETHERNET_COUNT = 20;
constexpr int ALARM_COUNT = 2;
constexpr int ALIAS_SIZE = 1000;
constexpr int SIZE_OF_TCPQUERY = 300;

// A date-time as days since 1899-12-30 (the stored `recent`).
double toDateTime(SystemClock::time_point t);

struct deviceadr {
    std::int32_t adrh = 0;
    std::int32_t adrl = 0;
    double recent = 0.0;
    std::string name;
    std::string path;
};

// One bus device. Channel n ("temp1" for n = 1) is index n-1 here.
struct an {
    std::string devname;
    std::int32_t adrh = 0, adrl = 0;
    bool loaded = false; // a .dev file filled this slot
    std::int32_t currentprogram = 0;
    std::string currentprogramname;
    std::array<double, 8> temp{}, tempprev{};
    std::array<double, 4> temphist{}, tempmin{}, tempmax{};
    std::array<double, 8> light{}, lightprev{};
    std::array<double, 4> lighthist{}, lightmin{}, lightmax{};
    std::array<double, 8> adc{}, adcprev{};
    std::array<double, 8> adcmin{}, adcmax{};
    std::array<bool, 35> out{};
    std::array<bool, 8> int_{}, in{};
    std::array<bool, 32> outprev{};
    std::array<bool, 8> intprev{}, inprev{};
    std::array<std::string, 4> tempn, lightn;
    std::array<std::string, 8> adcn;
    std::array<std::string, 35> outn;
    std::array<std::string, 8> intn, inn;
    std::array<std::int32_t, 8> RCAL{};
    bool an3temp2 = false;
    std::int32_t vcc = 5000;
    bool extern_ = false;
};

// One Ethernet device; the loader fills names and scaling, the Ethernet
// decoders the rest.
struct ethan {
    std::string devname;
    std::int32_t adrh = 0, adrl = 0;
    std::int32_t currentprogram = 0, currentzone = 0, currentadcprogram = 0, prevprogram = 0, prevzone = 0;
    std::string currentprogramname, currentzonename, currentadcprogramname;
    std::array<double, 17> temps{}, adcsvalue{}, adcs{}, adcsFactor{}, adcsOffset{}, adcsVCC{}, adcsprev{};
    std::array<std::string, 17> adcsStringValue, adcssuffix, adcsnames;
    std::array<std::int32_t, 17> adcsind{}, adcsPrecision{}, adcsOption{};
    std::array<bool, 36> douts{}, doutsprev{};
    std::array<bool, 33> dins{}, dinsprev{};
    std::array<std::string, 36> doutsnames;
    std::array<std::string, 33> dinsnames;
    std::array<bool, 257> xdouts{}, xdoutsprev{}, xdins{}, xalarms{}, xwarnings{}, xmonitorings{}, xdinsprev{};
    std::array<std::string, 257> xdoutsnames, xdinsnames;
    std::array<std::string, 129> rollernames;
    std::array<std::int32_t, 129> rollers{}, rollersprev{};
    std::array<std::string, 22> zonenames;
    std::array<std::string, 25> programsnames, adcprogramsnames;
    bool extern_ = false, roller = false, secu = false;
};

struct EventRow {
    std::string devname, adrh, adrl;
    std::vector<std::string> eventnamelist, signalnamelist, EventIdlist, EventStatelist;
};

struct als {
    std::string longcommand, command;
    std::uint32_t color = 0;
    std::string shortcommand, devtype;
};

struct Registry {
    // Guards every table below once the comm thread runs.
    mutable std::mutex mutex;

    std::array<deviceadr, ZONAR_COUNT + 1> zns{};
    std::array<deviceadr, ALARM_COUNT + 1> alrm{};
    std::array<deviceadr, ETHERNET_COUNT + 1> eth{};
    std::array<an, ZONAR_COUNT + 1> zn{};
    std::array<ethan, ETHERNET_COUNT + 1> ethzn{};
    int zonar_max = 0;
    // Record slots (zn) of device files that could not be loaded.
    int znSetAside = 0;
    // Device files (their listed bytes) whose fault was said this run: each
    // is said once, whichever loader meets it first.
    std::set<std::string> deviceFilesSaid;
    int alarm_max = 0;
    int ethernetdevscount = 0;
    int extern_device_index = -1;
    int linkoraIndex = -1;
    std::string ExternalName, HeaterName;
    bool scandevsper = false;

    // Rows 1..20 of the event lists; row 0 unused.
    std::array<EventRow, 21> events{};
    int ZonarIndexEventList = 0;

    std::vector<als> aliasesus = std::vector<als>(ALIAS_SIZE + 1);
    int alias_max = 0, alias_current = 0;

    // Sensix extenders [1..5][1..40].
    std::array<std::array<std::string, 41>, 6> alnames{};
    std::array<std::array<bool, 41>, 6> disablealarms{};
    std::array<std::array<std::int32_t, 41>, 6> movementadr{}, movmentopts{}, movementadr2{}, movmentopts2{};

    std::array<std::string, 51> zonenames{};

    // Latest accepted bus status: byte 0 the record length. `tcpQueryLength`
    // is the number of bytes the decoder or receiver actually stored.
    std::array<std::uint8_t, SIZE_OF_TCPQUERY + 1> TCPQuery{};
    std::size_t tcpQueryLength = 0;

    // For panels and relays: a copy taken under the lock.
    std::vector<std::uint8_t> tcpQueryCopy() const;
    // For the hub and UDP receivers, which keep the frame before set_zn.
    void storeTcpQuery(std::span<const std::uint8_t> bytes);
};

// The phone-client lists of `/mobile` that belong to the registry:
// "mobile/devices.txt", the per-device event lists and the external and
// heating program lists. The index page and the per-device pages of the
// exports are written through `row` (called per event-list row) and `begin`
// / `end`, when given.
struct MobileHooks {
    std::function<void()> batchToMobile;
    std::function<void(std::string& runner)> beginRunner;
    std::function<void(int row, const std::string& fileSafeName, std::string& runner)> row;
    std::function<void(std::string& runner)> endRunner;
};
// Loaders. Each loads every file it can and returns what it set aside, one
// line per file that could not be loaded (empty when none); a file met by two
// loaders is worded the same by both.
// `mobile` is handed to writeMobileDevices with `/mobile`.
std::string scandevs(Registry& r, const Globals& g, const NowFn& now, const MobileHooks& mobile = {});
std::string loadnames_zn(Registry& r, const Globals& g);
void getRCALibrate(Registry& r, const Globals& g, int k);
std::string readethernetdevs(Registry& r, const Globals& g);
void read_aliases(Registry& r, const Globals& g);
void insertalias(Registry& r, const std::string& devtype, const std::string& command, const std::string& colour,
                 const std::string& shorttext, const std::string& longtext);
void load_mem_events(Registry& r, const Globals& g, const std::string& name, const std::string& h,
                     const std::string& l);
void load_mem_secu(Registry& r, const Globals& g, const std::string& name, const std::string& h, const std::string& l);
int devname_index(const Registry& r, const std::string& name);
void load_zonenames(Registry& r, const Globals& g);
void load_input_extender(Registry& r, const Globals& g, int x);
void createmaintanance(const Globals& g, const std::string& device);
std::uint32_t colourByName(const std::string& name);

std::string writeMobileDevices(Registry& r, const Globals& g, const MobileHooks& hooks = {});

} // namespace domora
