/*
 * Fills the State from text files under the installation folders, where the position of a line
 * decides which field it goes to. Devices go in sorted file order into consecutive slots of fixed
 * tables; the lookups stop at the first slot whose name is empty or too short, so filled slots
 * must stay together at the front. Some unreadable files are passed over quietly, while other
 * problems are added to State::messages. The last two functions turn local time into fractional
 * days and such days into text.
 */
#include "common/fsx.h"
#include "zonedeck/model.h"

#include "common/names.h"
#include "common/numbers.h"
#include "common/text.h"
#include "common/textfile.h"
#include "platform/system.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace zonedeck {
namespace fs = common::fsx;
using common::lineAt;

namespace {

std::string cut255(std::string s) {
    if (s.size() > 255) s.resize(255);
    return s;
}

// A short file leaves the rest of target as it was and an unreadable one leaves all of it, so the
// caller resets the record first.
template <std::size_t N>
void readNames(const fs::path& file, std::array<std::string, N>& target) {
    auto lines = common::readLines(file);
    if (!lines) return;
    for (std::size_t i = 0; i < N && i < lines->size(); ++i) target[i] = cut255((*lines)[i]);
}

// The index is both the sensor number and the line in tqtemps.txt, so moving an entry would put
// names on the wrong sensors.
const char* const kHeatSensorDefaults[16] = {
    "co cwu zasobnik srodek - hot water buffer MIDDLE",
    "temperatura zewnetrzna poludnie - external temperature south",
    "co cwu zasobnik gora - hot water buffer TOP",
    "GWC - Ground Heat Exchanger",
    "Kominek Plaszcz 1 - Bonfire water jacket 1",
    "Kominek konvekcyjne - bonfire convection",
    "kominek plasz 2 - bonfire water jacket 2 (backup)",
    "Temperatura pokojowa wewnetrzna - internal room temperature",
    "Temperatura zewnetrzna polnoc - external temperature north",
    "Kolektor sloneczny - solar system",
    "temperatura kociol - boiler temperature",
    "CO CWU zasobnik dol - hot watter buffer bottom",
    "rekuperator wejscie czystego powietrza - recuperation clear air input",
    "rekuperator wyjscie do domu - recuperation fresh heaten air blow to room - temperature",
    "temperatura regulowana zaworem trojdroznym temperature after three ways cutoff",
    "rekuperator wyciag z domu brudne  - recuperation exhaust from home dirty temp",
};

} // namespace

bool usableFileName(State& s, const std::string& name, std::string_view what) {
    if (common::isSafeName(name)) return true;
    s.messages.push_back(std::string(what) + ": the name \"" + name + "\" cannot be used in a file name; skipped");
    return false;
}

// Replaces the first 24 output names of the slot. When tqouts.txt cannot be read, the names from
// the device's own file remain.
void loadheatoutputnames(State& s, int slot) {
    auto file = common::findCaseInsensitive(s.root, "tqouts.txt");
    auto lines = common::readLines(file);
    if (!lines) return;
    for (std::size_t i = 0; i < 24; ++i) s.bus[slot].outnames[i] = cut255(lineAt(*lines, i));
}

void loadbusdevices(State& s) {
    auto dir = common::findCaseInsensitive(s.root, "devices aliases");
    auto files = common::listSorted(dir, "*.dev");
    // The limit counts files, not accepted devices: of 103 files the first 101 are tried, and if
    // two of those are damaged, 99 slots are filled.
    if (files.size() > static_cast<std::size_t>(kSlots)) {
        s.messages.push_back("devices aliases: " + std::to_string(files.size()) + " device files, only the first " +
                             std::to_string(kSlots) + " are loaded");
        files.resize(kSlots);
    }
    int slot = 0;
    for (const auto& listed : files) {
        const std::string& f = listed.text;
        auto lines = common::readLines(listed.in(dir));
        if (!lines) continue;
        auto h = common::parseInt(lineAt(*lines, 2));
        auto l = common::parseInt(lineAt(*lines, 3));
        if (!h || !l) {
            // A damaged file must not hide the devices listed after it.
            s.messages.push_back("devices aliases/" + f + ": the address is not a number; device skipped");
            continue;
        }
        auto& d = s.bus[slot];
        d = domora_zn_ox_tq{};
        d.devname = cut255(lineAt(*lines, 0));
        d.adrh = *h;
        d.adrl = *l;
        // Zero-based line blocks of a .dev file: 0 name, 2 and 3 address, 186 to 193 ADC names,
        // 194 to 217 outputs, 218 to 225 and 226 to 233 the two input groups, 234 to 237 lights.
        for (std::size_t i = 0; i < 8; ++i) d.adcnames[i] = cut255(lineAt(*lines, 186 + i));
        d.present = true;
        for (std::size_t i = 0; i < 24; ++i) d.outnames[i] = cut255(lineAt(*lines, 194 + i));
        // Has to follow the loop above, which would otherwise overwrite the names from tqouts.txt.
        if (d.adrh == 1 && d.adrl == 1) loadheatoutputnames(s, slot);
        // Built from the trimmed text, not from the parsed numbers: lines "1" and "12" give
        // 1-12.oex. That optional file names the last 11 of the 35 outputs, indexes 24 to 34.
        std::string oex = common::trim(lineAt(*lines, 2)) + "-" + common::trim(lineAt(*lines, 3)) + ".oex";
        if (common::isSafeName(oex)) {
            if (auto extra = common::readLines(common::findCaseInsensitive(dir, oex)))
                for (std::size_t i = 0; i < 11; ++i) d.outnames[24 + i] = cut255(lineAt(*extra, i));
        }
        for (std::size_t i = 0; i < 8; ++i) {
            d.innames[i] = cut255(lineAt(*lines, 218 + i));
            d.intnames[i] = cut255(lineAt(*lines, 226 + i));
        }
        for (std::size_t i = 0; i < 4; ++i) d.lightnames[i] = cut255(lineAt(*lines, 234 + i));
        // Advances only after a device is accepted, so skipped files leave no gap that would end a
        // lookup early.
        ++slot;
    }
}

// The fallback names are also written out, so the next start can read them from the file. A failed
// write costs only a message; the names are already set in memory.
void loadheatsensornames(State& s) {
    auto file = common::findCaseInsensitive(s.root, "tqtemps.txt");
    if (auto lines = common::readLines(file)) {
        for (std::size_t i = 0; i < 16; ++i) s.heatSensorNames[i] = lineAt(*lines, i);
        return;
    }
    std::vector<std::string> defaults;
    for (std::size_t i = 0; i < 16; ++i) {
        s.heatSensorNames[i] = kHeatSensorDefaults[i];
        defaults.emplace_back(kHeatSensorDefaults[i]);
    }
    if (auto r = common::writeLines(s.root / "tqtemps.txt", defaults, common::Durability::Durable); !r)
        s.messages.push_back("tqtemps.txt: " + r.error);
}

void loadethdevices(State& s) {
    auto dir = common::findOrMakeFolder(s.root, "devs");
    auto files = common::listSorted(dir, "*.cfg");
    if (files.size() > static_cast<std::size_t>(kSlots)) {
        s.messages.push_back("devs: " + std::to_string(files.size()) + " device files, only the first " +
                             std::to_string(kSlots) + " are loaded");
        files.resize(kSlots);
    }
    s.ethCount = 0;
    s.hubIndex = -1;
    for (const auto& listed : files) {
        const std::string& f = listed.text;
        auto lines = common::readLines(listed.in(dir));
        if (!lines) continue;
        int n = s.ethCount;
        auto& d = s.eth[n];
        auto& r = s.registry[n];
        d = ethernet_zn_tq_lk_sq{};
        r = deviceadr{};
        std::string code = lineAt(*lines, 0);
        r.path = code;
        // The first three characters are the high part and the rest the low part: "000254" gives 0
        // and 254, the pair that marks the hub below. A code of three characters or fewer has no
        // low part and gets -1.
        d.adrh = common::chk_int(code.substr(0, std::min<std::size_t>(3, code.size())));
        d.adrl = code.size() > 3 ? common::chk_int(code.substr(3)) : -1;
        r.adrh = d.adrh;
        r.adrl = d.adrl;
        d.present = true;
        if (d.adrh == 0 && d.adrl == 254) s.hubIndex = n;
        d.devname = cut255(lineAt(*lines, 1));
        r.name = d.devname;
        r.recent = -1.0;
        std::string kind = lineAt(*lines, 2);
        d.ishub = common::caseInsensitiveEquals(kind, "LK");
        d.islevel = common::caseInsensitiveEquals(kind, "SQ");
        // Counted before the folder check, so a device whose code is refused keeps its slot,
        // address and name, and lacks only the names from its folder.
        ++s.ethCount;

        // The device code names a folder: it must stay inside the root.
        if (!common::isSafeName(code)) {
            s.messages.push_back("devs/" + f + ": the device code \"" + code + "\" is no folder name; names not read");
            continue;
        }
        auto folder = common::findCaseInsensitive(s.root, code);
        auto list = [&](const char* name) { return common::findCaseInsensitive(folder, name); };
        readNames(list("AdcNames.txt"), d.adcsnames);
        if (d.ishub || d.islevel) readNames(list("AdditionalOutputNames.txt"), d.xdoutsnames);
        readNames(list("SensorNames.txt"), d.xdinsnames);
        if (!d.ishub && !d.islevel) {
            // These captions are shared by all controllers: a non-blank name replaces the one from
            // an earlier device, a blank one leaves it. If two devices name the same output "Pump"
            // and then "Lamp", the caption ends as "Lamp".
            if (auto outs = common::readLines(list("OutputNames.txt"))) {
                for (std::size_t i = 0; i < 36 && i < outs->size(); ++i) {
                    d.doutsnames[i] = cut255((*outs)[i]);
                    std::string t = common::trim((*outs)[i]);
                    if (!t.empty()) s.outputCaptions[i] = t;
                }
            }
        }
        readNames(list("ADCPrograms.txt"), d.adcprogramsnames);
        readNames(list("RollerNames.txt"), d.rollernames);
        readNames(list("SecuPrograms.txt"), d.programsnames);
        readNames(list("ZonesNames.txt"), d.zonenames);
    }
}

// Once tq_desc.txt exists it is used as it is, so a different localeId has no effect until that
// file is removed.
void loadstatuscaptions(State& s, int localeId) {
    std::error_code ec;
    auto panels = common::findCaseInsensitive(s.fileRoot, "panels");
    auto file = common::findCaseInsensitive(panels, "tq_desc.txt");
    if (!fs::exists(file, ec)) {
        // domora writes the captions under "lang/"; a file at the root, put
        // there by hand, is taken first.
        const std::string name = std::to_string(localeId) + ".het";
        auto source = common::findCaseInsensitive(s.fileRoot, name);
        if (!fs::is_regular_file(source, ec))
            source = common::findCaseInsensitive(common::findCaseInsensitive(s.fileRoot, "Lang"), name);
        platform::copyNoOverwrite(source, file);
    }
    if (auto lines = common::readLines(file))
        for (std::size_t i = 0; i < s.heatCaptions.size(); ++i) s.heatCaptions[i] = lineAt(*lines, i);
}

bool loadlinksettings(State& s) {
    auto file = common::findCaseInsensitive(s.root, "windowsmobilewifi-text.cfg");
    auto lines = common::readLines(file);
    if (!lines) {
        s.messages.push_back("Cannot open " + file.string());
        return false;
    }
    std::string hub = lineAt(*lines, 1);
    // "hub:1024" gives host "hub" and port "1024"; text without a colon is taken whole as the port
    // and empties the host.
    auto colon = hub.find(':');
    if (colon == std::string::npos) {
        s.hubHost.clear();
        s.hubPort = hub;
    } else {
        s.hubHost = hub.substr(0, colon);
        s.hubPort = hub.substr(colon + 1);
    }
    s.password = lineAt(*lines, 8);
    return true;
}

namespace {
// "1-12.dev" is searched as high 1 and low 12, so file names work as well as plain addresses. Text
// without a dash leaves both parts 0 and looks for the device at 0,0. Returns -1 when nothing
// matches.
template <class Table>
int findByAddress(const Table& t, std::string_view text) {
    int h = 0, l = 0;
    auto dash = text.find('-');
    if (dash != std::string_view::npos) {
        auto low = text.substr(dash + 1);
        low = low.substr(0, low.find('.'));
        h = common::chk_int(text.substr(0, dash));
        l = common::chk_int(low);
    }
    for (int i = 0; i < kSlots && t[i].devname.size() >= 2; ++i)
        if (t[i].adrh == h && t[i].adrl == l) return i;
    return -1;
}

template <class Table>
int findByName(const Table& t, std::string_view text) {
    for (int i = 0; i < kSlots && !t[i].devname.empty(); ++i)
        if (common::caseInsensitiveEquals(t[i].devname, text)) return i;
    return -1;
}
} // namespace

int findbusbyaddress(const State& s, std::string_view text) { return findByAddress(s.bus, text); }
int findethbyaddress(const State& s, std::string_view text) { return findByAddress(s.eth, text); }
int findbusbyname(const State& s, std::string_view text) { return findByName(s.bus, text); }
int findethbyname(const State& s, std::string_view text) { return findByName(s.eth, text); }

// 25569 is the number of days from 1899-12-30 to 1970-01-01. The zone offset is added before
// dividing, so the result counts local days.
double nowDays() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return static_cast<double>(t + tm.tm_gmtoff) / 86400.0 + 25569.0;
}

// The value already holds local time, so gmtime_r is used; localtime_r would add the zone offset a
// second time. Rounding keeps a fraction that falls just short from showing the second before.
// 25569.5 becomes "1970-01-01, 12:00:00".
std::string formatDays(double days, bool withComma) {
    double secs = std::round((days - 25569.0) * 86400.0);
    std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[40];
    std::snprintf(buf, sizeof buf, withComma ? "%04d-%02d-%02d, %02d:%02d:%02d" : "%04d-%02d-%02d %02d:%02d:%02d",
                  tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

} // namespace zonedeck
