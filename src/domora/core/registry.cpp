/*
 * Reads the installation's text files into the fixed-size tables of Registry, taking most fields
 * by their line position. scandevs goes through the bus device files once, fills the address
 * tables, writes command templates and adds an event row per Zonar device; writeMobileDevices
 * builds on those rows, so it comes last there. loadnames_zn reads the same files again for limits
 * and names, into slots counted differently. A device file that fails becomes a line of text and
 * loading goes on. Only the two TCPQuery methods lock Registry::mutex; for the rest, locking is up
 * to the caller.
 */
#include "common/fsx.h"
#include "common/shownpath.h"
#include "domora/core/filename.h"
#include "domora/core/registry.h"

#include "common/names.h"
#include "common/numbers.h"
#include "common/text.h"
#include "common/textfile.h"
#include "domora/core/globals.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

namespace fs = common::fsx;

namespace domora {
namespace {

constexpr std::size_t NAME_SIZE = 255;

// The limit counts bytes, not characters; a shorter string comes back unchanged.
std::string cut(std::string s, std::size_t n) {
    if (s.size() > n) s.resize(n);
    return s;
}

fs::path base(const Globals& g) { return common::systemPath(g.path); }

fs::path devicesAliases(const Globals& g) { return common::findCaseInsensitive(base(g), "devices aliases"); }

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// A failure is not reported: the caller goes on, and it shows only in what is then read or written
// there.
void makeDirs(const fs::path& p) {
    std::error_code ec;
    fs::create_directories(p, ec);
}

// Creates logs/<name> and its subfolders; a name that is not a plain file
// name gets no folder.
void makeLogFolders(const Globals& g, const std::string& name, std::initializer_list<const char*> subs) {
    if (!common::isSafeName(name)) return;
    const fs::path dir = common::findCaseInsensitive(base(g), "logs/" + name);
    makeDirs(dir);
    for (const char* s : subs) makeDirs(common::findCaseInsensitive(dir, s));
}

// Lines of a file into names[0..], stopping at the end of either.
template <std::size_t N>
void readNames(const fs::path& file, std::array<std::string, N>& names) {
    const auto lines = common::readLines(file);
    if (!lines) return;
    // A file shorter than the table leaves the remaining names as they were; in a longer one the
    // lines past N are ignored.
    for (std::size_t i = 0; i < N && i < lines->size(); ++i) names[i] = cut((*lines)[i], NAME_SIZE);
}

// A device file's lines, or nullopt with why it cannot be read in `why`.
// Every loader words it the same, so the caller says each file once.
std::optional<std::vector<std::string>> readDevice(const fs::path& dir, const common::ListedName& file,
                                                   std::string& why) {
    std::string error;
    auto lines = common::readLines(file.in(dir), &error);
    if (!lines)
        why = error.empty() ? "Error reading " + common::shownPath(dir) + "/" + common::printable(file.text) + ": it is gone"
                            : error;
    return lines;
}

// Why an address line is not a number, naming the file.
std::string badAddress(const std::string& line, const common::ListedName& file) {
    return "'" + common::printable(line) + "' is not a valid integer value (" + common::printable(file.text) + ")";
}

void addProblem(std::string& problems, const std::string& line) {
    if (!problems.empty()) problems += '\n';
    problems += line;
}

bool fileExists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

} // namespace

double toDateTime(SystemClock::time_point t) {
    using namespace std::chrono;
    const double secs = duration<double>(t.time_since_epoch()).count();
    // Day 25569 is 1970-01-01 counted from 1899-12-30, and a day has 86400 seconds. Noon on
    // 1970-01-02 UTC is 129600 seconds, so 1.5 + 25569 = 25570.5. No time zone is applied.
    return secs / 86400.0 + 25569.0;
}

// Returns only the bytes of the latest frame, not the whole buffer. It takes the mutex itself, so
// a caller already holding it must not call this.
std::vector<std::uint8_t> Registry::tcpQueryCopy() const {
    std::lock_guard lock(mutex);
    return {TCPQuery.begin(), TCPQuery.begin() + tcpQueryLength};
}

void Registry::storeTcpQuery(std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(mutex);
    // A frame longer than the buffer's 301 bytes is cut. After a shorter frame the tail of the
    // previous one stays in the buffer, so the length has to be stored with the bytes under the
    // same lock.
    const std::size_t n = std::min(bytes.size(), TCPQuery.size());
    std::copy_n(bytes.begin(), n, TCPQuery.begin());
    tcpQueryLength = n;
}

std::string scandevs(Registry& r, const Globals& g, const NowFn& now, const MobileHooks& mobile) {
    // The flag is set before any work, so a second call returns an empty text without scanning,
    // even if the first one reported problems.
    if (r.scandevsper) return {};
    r.scandevsper = true;
    const fs::path dir = devicesAliases(g);
    // `i` is the next free slot of zns and `l` that of alrm. Each advances only for a registered
    // device of its kind, so neither is the file's place in the listing.
    int i = 0, l = 0;
    std::string error;
    for (const auto& file : common::listSorted(dir, "*.dev")) {
        // A file that cannot be read or names no address is set aside; the
        // devices around it are registered all the same.
        std::string why;
        const auto lines = readDevice(dir, file, why);
        if (!lines) {
            // The set is shared with loadnames_zn, which reads the same files: whichever loader
            // inserts the name first reports the fault, and the other skips the file without a
            // word.
            if (r.deviceFilesSaid.insert(file.disk).second) addProblem(error, why);
            continue;
        }
        const std::string name = common::lineAt(*lines, 0);
        const std::string kind = common::lineAt(*lines, 1);
        const std::string h = common::lineAt(*lines, 2), lo = common::lineAt(*lines, 3);
        const auto ah = common::parseInt(h), al = common::parseInt(lo);
        if (!ah || !al) {
            // When both address lines are bad, only the first is named.
            if (r.deviceFilesSaid.insert(file.disk).second) addProblem(error, badAddress(ah ? lo : h, file));
            continue;
        }
        createmaintanance(g, name);
        const bool templ = startsWith(name, "TEMPLATE_");
        if (kind == "Zonar") {
            // A TEMPLATE_ device is written to the slot but does not advance the index, so the
            // next Zonar device overwrites it. If none follows, the zero address set after the
            // loop covers it.
            r.zns[i] = deviceadr{*ah, *al, toDateTime(now()), name, {}};
            if (*ah == 2 && *al == 1) r.extern_device_index = i;
            if (!templ) {
                load_mem_events(r, g, name, h, lo);
                ++i;
            }
        } else if (kind == "Alarm") {
            r.alrm[l] = deviceadr{*ah, *al, toDateTime(now()), name, {}};
            if (!templ) ++l;
        }
        if (l >= ALARM_COUNT) {
            --r.alarm_max;
            break;
        }
        r.alarm_max = l;
        if (i >= ZONAR_COUNT) {
            r.zonar_max = ZONAR_COUNT;
            break;
        }
        r.zonar_max = i;
    }
    // A zero address ends each list. With three Zonar devices, slots 0 to 2 are filled and slot 3
    // becomes 0-0. The arrays have one element more than their COUNT, which leaves room for this
    // mark when the list is full.
    r.zns[std::min(i, ZONAR_COUNT)].adrh = r.zns[std::min(i, ZONAR_COUNT)].adrl = 0;
    r.alrm[std::min(l, ALARM_COUNT)].adrh = r.alrm[std::min(l, ALARM_COUNT)].adrl = 0;
    if (g.mobile)
        if (const std::string e = writeMobileDevices(r, g, mobile); !e.empty()) addProblem(error, e);
    return error;
}

// Takes the next event row, counting from 1, and stops taking rows at 20. The row is used up even
// if no event files are found, so the device can still be found by name and listed for the phone
// clients.
void load_mem_events(Registry& r, const Globals& g, const std::string& name, const std::string& h,
                     const std::string& l) {
    if (r.ZonarIndexEventList >= 20) return;
    EventRow& row = r.events[++r.ZonarIndexEventList];
    row = EventRow{name, h, l, {}, {}, {}, {}};
    const fs::path dir = common::findCaseInsensitive(base(g), "events/Zonar");
    // Built from the address lines as written in the device file, not from the parsed numbers, so
    // a line with a leading zero looks for a file name with that zero.
    const std::string stem = h + "-" + l;
    if (!common::isSafeName(stem)) return;
    const auto iev = common::readLines(common::findCaseInsensitive(dir, stem + ".iev"));
    const auto nev = common::readLines(common::findCaseInsensitive(dir, stem + ".nev"));
    const auto sev = common::readLines(common::findCaseInsensitive(dir, stem + ".sev"));
    const auto lev = common::readLines(common::findCaseInsensitive(dir, stem + ".lev"));
    // All four files or none: the lists are read side by side, one index per event, and a partial
    // set would leave some of them empty next to filled ones.
    if (iev && nev && sev && lev) {
        row.EventIdlist = *iev;
        row.eventnamelist = *lev;
        row.signalnamelist = *nev;
        row.EventStatelist = *sev;
    }
}

// Makes one event row from the zone list instead of the per-device event files. Unlike
// load_mem_events, it takes no row when its file cannot be read.
void load_mem_secu(Registry& r, const Globals& g, const std::string& name, const std::string& h, const std::string& l) {
    const auto lines = common::readLines(common::findCaseInsensitive(devicesAliases(g), "Sensix zones.ext"));
    if (!lines || r.ZonarIndexEventList >= 20) return;
    EventRow& row = r.events[++r.ZonarIndexEventList];
    row = EventRow{name, h, l, {}, {}, {}, {}};
    for (std::size_t k = 0; k < lines->size(); ++k) {
        row.eventnamelist.push_back((*lines)[k]);
        row.signalnamelist.push_back((*lines)[k]);
        // Ids count from zero and states run through the letters: the first line gets ZONE0 and
        // "a", the third ZONE2 and "c". The line itself serves as both event and signal name.
        row.EventIdlist.push_back("ZONE" + std::to_string(k));
        row.EventStatelist.push_back(std::string(1, char(97 + k)));
    }
}

// Returns the row number, or 0 when the name is not listed; row 0 never holds a device, so the two
// cannot be confused. Of two rows with the same name the first wins.
int devname_index(const Registry& r, const std::string& name) {
    for (int j = 1; j <= r.ZonarIndexEventList; ++j)
        if (r.events[j].devname == name) return j;
    return 0;
}

// Fills zn in listing order, whatever kind of device a file describes. An index into zn therefore
// need not match one into zns, where scandevs leaves out failed files and Alarm devices; compare
// addresses or names instead.
std::string loadnames_zn(Registry& r, const Globals& g) {
    const fs::path dir = devicesAliases(g);
    int k = 0;
    std::string problems;
    r.znSetAside = 0;
    for (const auto& file : common::listSorted(dir, "*.dev")) {
        // The tables end at slot 20; later files are not loaded.
        if (k > ZONAR_COUNT) break;
        an& z = r.zn[k];
        // Clears the live readings along with the names and limits, so nothing of an earlier
        // device stays in a slot whose file then fails.
        z = an{};
        // The slot is the file's place in the listing whatever it holds: a
        // file that cannot be loaded leaves its slot empty, and the files
        // after it keep theirs.
        ++k;
        std::string why;
        const auto lines = readDevice(dir, file, why);
        if (!lines) {
            if (r.deviceFilesSaid.insert(file.disk).second) addProblem(problems, why);
            ++r.znSetAside;
            continue;
        }
        // Line numbers here count from 1, as in the file: L(3) is element 2 of `lines`.
        const auto L = [&](int lineNo) { return common::lineAt(*lines, std::size_t(lineNo - 1)); };
        const auto ah = common::parseInt(L(3)), al = common::parseInt(L(4));
        if (!ah || !al) {
            if (r.deviceFilesSaid.insert(file.disk).second) addProblem(problems, badAddress(ah ? L(4) : L(3), file));
            ++r.znSetAside;
            continue;
        }
        z.devname = cut(L(1), NAME_SIZE);
        makeLogFolders(g, z.devname, {"Outs", "Temps", "Ins", "All"});
        z.adrh = *ah;
        z.adrl = *al;
        z.loaded = true;
        // Needs adrh and adrl already set, because the calibration file is named after them. `k`
        // has already moved on, so this record is k - 1.
        getRCALibrate(r, g, k - 1);
        for (int c = 0; c < 8; ++c) {
            const double lo = c == 1 ? -50 : 0, hi = c == 1 ? 150 : 100;
            z.adcmin[c] = common::check_float(L(11 + 5 * c), lo, hi, 0);
            z.adcmax[c] = common::check_float(L(12 + 5 * c), lo, hi, 100);
        }
        for (int reg = 0; reg < 4; ++reg) {
            z.lightmin[reg] = common::check_float(L(123 + 8 * reg), 0, 100, 0);
            z.lightmax[reg] = common::check_float(L(124 + 8 * reg), 0, 100, 100);
            z.lighthist[reg] = common::check_float(L(125 + 8 * reg), 0, 10, 10);
            z.tempmin[reg] = common::check_float(L(155 + 8 * reg), 0, 100, 0);
            z.tempmax[reg] = common::check_float(L(156 + 8 * reg), 0, 100, 100);
            z.temphist[reg] = common::check_float(L(157 + 8 * reg), 0, 10, 10);
        }
        for (int c = 0; c < 8; ++c) z.adcn[c] = cut(L(187 + c), NAME_SIZE);
        for (int o = 0; o < 24; ++o) z.outn[o] = cut(L(195 + o), NAME_SIZE);
        const std::string oex = std::to_string(z.adrh) + "-" + std::to_string(z.adrl) + ".oex";
        if (const auto ex = common::readLines(common::findCaseInsensitive(dir, oex)))
            for (std::size_t o = 0; o < 11; ++o) z.outn[24 + o] = cut(common::lineAt(*ex, o), NAME_SIZE);
        for (int c = 0; c < 8; ++c) z.inn[c] = cut(L(219 + c), NAME_SIZE);
        for (int c = 0; c < 8; ++c) z.intn[c] = cut(L(227 + c), NAME_SIZE);
        for (int c = 0; c < 4; ++c) z.lightn[c] = cut(L(235 + c), NAME_SIZE);
        for (int c = 0; c < 4; ++c) z.tempn[c] = cut(L(239 + c), NAME_SIZE);
        z.an3temp2 = L(243) == "ON";
        z.extern_ = L(244) == "ON";
    }
    return problems;
}

// Works on a slot whose address is already filled in; `k` is not checked here.
void getRCALibrate(Registry& r, const Globals& g, int k) {
    an& z = r.zn[k];
    const fs::path file =
        common::findCaseInsensitive(devicesAliases(g), std::to_string(z.adrh) + "-" + std::to_string(z.adrl) + ".cal");
    // Created when missing; one that cannot be read is said and left as it
    // is, and the record works with the defaults meanwhile.
    const auto lines = common::readOrCreate(
        file, {"5000", "-27315", "-27315", "-27315", "-27315", "-27315", "-27315", "-27315", "-27315"});
    z.vcc = common::intAt(lines, 0, 1000, 6000, 5000);
    for (int i = 0; i < 8; ++i) z.RCAL[i] = common::intAt(lines, std::size_t(i + 1), -60000, -10000, -27315);
}

std::string readethernetdevs(Registry& r, const Globals& g) {
    r.ethernetdevscount = 0;
    std::string problems;
    const fs::path devs = common::findCaseInsensitive(base(g), "devs");
    makeDirs(devs);
    for (const auto& file : common::listSorted(devs, "*.cfg")) {
        const int n = r.ethernetdevscount;
        // Slots 0 to ETHERNET_COUNT are all usable, 21 in total. A file that cannot be read takes
        // no slot, as the count rises only further down; loadnames_zn, by contrast, leaves a gap.
        if (n > ETHERNET_COUNT) break;
        std::string why;
        const auto lines = readDevice(devs, file, why);
        if (!lines) {
            addProblem(problems, why);
            continue;
        }
        const std::string code = common::lineAt(*lines, 0);
        r.eth[n] = deviceadr{};
        r.ethzn[n] = ethan{};
        r.eth[n].path = code;
        // The first three characters are the high address and up to six after them the low one:
        // "100254" splits into 100 and 254. The length test matters because substr throws when its
        // start lies past the end of the string.
        const int h = common::chk_int(code.substr(0, 3));
        const int l = common::chk_int(code.size() > 3 ? code.substr(3, 6) : std::string());
        r.eth[n].adrh = r.ethzn[n].adrh = h;
        r.eth[n].adrl = r.ethzn[n].adrl = l;
        // If several devices have low address 254, the last one listed is kept.
        if (l == 254) r.linkoraIndex = n;
        r.eth[n].name = common::lineAt(*lines, 1);
        r.ethzn[n].devname = r.eth[n].name;
        r.eth[n].recent = -1.0;
        makeLogFolders(g, r.eth[n].name, {"Outs", "Inputs", "InputSet", "Adcs", "All"});
        // Counted before its folder is looked at: a device with an unusable folder code or missing
        // name files stays registered, just without those names.
        r.ethernetdevscount = n + 1;
        // The folder code names a folder of the base directory.
        if (!common::isSafeName(code)) continue;
        const fs::path folder = common::findCaseInsensitive(base(g), code);
        ethan& e = r.ethzn[n];
        readNames(common::findCaseInsensitive(folder, "AdcNames.txt"), e.adcsnames);
        const fs::path additional = common::findCaseInsensitive(folder, "AdditionalOutputNames.txt");
        // The additional list replaces the ordinary one, they are not merged: when it exists,
        // OutputNames.txt is not read.
        readNames(fileExists(additional) ? additional : common::findCaseInsensitive(folder, "OutputNames.txt"),
                  e.xdoutsnames);
        readNames(common::findCaseInsensitive(folder, "SensorNames.txt"), e.xdinsnames);
        readNames(common::findCaseInsensitive(folder, "ADCPrograms.txt"), e.adcprogramsnames);
        readNames(common::findCaseInsensitive(folder, "RollerNames.txt"), e.rollernames);
        readNames(common::findCaseInsensitive(folder, "SecuPrograms.txt"), e.programsnames);
        readNames(common::findCaseInsensitive(folder, "ZonesNames.txt"), e.zonenames);
        const auto config = common::readLines(common::findCaseInsensitive(folder, "AdcConfig.cfg"));
        const auto types = common::readLines(common::findCaseInsensitive(folder, "ADCSensorTypes.txt"));
        if (!config || !types) continue;
        for (std::size_t i = 0; i < 17 && i < config->size(); ++i) {
            // The configured number picks a line of the type list, counted from zero: 2 picks the
            // third line, while 0 and negative numbers both pick the first. The scale file is then
            // named by that type and the channel counted from 1, so the first channel reads
            // "<type> 1.cfg".
            const int t = common::chk_int((*config)[i]);
            // get_adc_sensor_type: line t+1, the first line when t+1 < 2.
            const std::size_t line = t + 1 < 2 ? 0 : std::size_t(t);
            const std::string type = common::lineAt(*types, line);
            const std::string scaleName = type + " " + std::to_string(i + 1) + ".cfg";
            if (!common::isSafeName(scaleName)) continue;
            const auto scale = common::readLines(common::findCaseInsensitive(folder, "ADCS/" + scaleName));
            if (!scale) continue;
            // The three scale values are stored as whole numbers in steps of 1e-10: 25000000000
            // becomes 2.5. A channel without a scale file keeps zeros here, its factor included.
            e.adcsVCC[i] = double(common::check_int64(common::lineAt(*scale, 0))) / 1e10;
            e.adcsOffset[i] = double(common::check_int64(common::lineAt(*scale, 1))) / 1e10;
            e.adcsFactor[i] = double(common::check_int64(common::lineAt(*scale, 2))) / 1e10;
            e.adcsPrecision[i] = common::chk_int(common::lineAt(*scale, 3));
            e.adcsOption[i] = common::chk_int(common::lineAt(*scale, 4));
            e.adcssuffix[i] = common::lineAt(*scale, 5);
        }
    }
    return problems;
}

// Values have red in the low byte, as lineColorOf expects. Case does not matter, and an unknown
// name gives 0, the same as Black.
std::uint32_t colourByName(const std::string& name) {
    static const std::pair<const char*, std::uint32_t> table[] = {
        {"Black", 0x000000},  {"Maroon", 0x000080},  {"Green", 0x008000}, {"Olive", 0x008080},
        {"Navy", 0x800000},   {"Purple", 0x800080},  {"Teal", 0x808000},  {"Gray", 0x808080},
        {"Silver", 0xC0C0C0}, {"Red", 0x0000FF},     {"Lime", 0x00FF00},  {"Yellow", 0x00FFFF},
        {"Blue", 0xFF0000},   {"Fuchsia", 0xFF00FF}, {"Aqua", 0xFFFF00},  {"White", 0xFFFFFF}};
    for (const auto& [n, v] : table)
        if (common::caseInsensitiveEquals(name, n)) return v;
    return 0;
}

void insertalias(Registry& r, const std::string& devtype, const std::string& command, const std::string& colour,
                 const std::string& shorttext, const std::string& longtext) {
    // Cut before comparing, so that the search sees what is stored. Two commands that agree in
    // their first 255 bytes count as the same one.
    const std::string type = cut(devtype, 50), cmd = cut(command, 255);
    // The first alias for a type and command wins. The table is filled with empty rows from the
    // start and searched whole, so an alias with both fields empty is exempt; otherwise it would
    // match an unused row and never be added.
    for (const als& a : r.aliasesus)
        if (a.devtype == type && a.command == cmd && !(a.devtype.empty() && a.command.empty())) return;
    // The table has ALIAS_SIZE + 1 rows, so index 1000 is still valid; aliases beyond it are
    // dropped silently.
    if (r.alias_current > ALIAS_SIZE) return;
    r.aliasesus[r.alias_current] = als{cut(longtext, 255), cmd, colourByName(colour), cut(shorttext, 50), type};
    ++r.alias_current;
    ++r.alias_max;
}

// The folder layout supplies the key: a subfolder's name is the device type and a file's name the
// command. Entries that are not folders are passed over.
void read_aliases(Registry& r, const Globals& g) {
    r.alias_max = r.alias_current = 0;
    const fs::path dir = common::findCaseInsensitive(base(g), "aliases");
    for (const auto& type : common::listSorted(dir, "*", common::Entries::All)) {
        std::error_code ec;
        if (!fs::is_directory(type.in(dir), ec)) continue;
        const std::string& t = type.text;
        for (const auto& file : common::listSorted(type.in(dir), "*.txt")) {
            const auto lines = common::readLines(file.in(type.in(dir)));
            if (!lines) continue;
            const std::string command = file.text.substr(0, file.text.size() - 4);
            insertalias(r, t, command, common::lineAt(*lines, 1), common::lineAt(*lines, 2), common::lineAt(*lines, 0));
        }
    }
}

// Extenders and their inputs both count from 1, so index 0 of the tables stays unused. Without the
// .nam file the .mov file is not read either, and the extender's entries stay as they were.
void load_input_extender(Registry& r, const Globals& g, int x) {
    if (x < 1 || x > 5) return;
    const fs::path dir = devicesAliases(g);
    const std::string stem = "Sensix " + std::to_string(x);
    const auto names = common::readLines(common::findCaseInsensitive(dir, stem + ".nam"));
    if (!names) return;
    for (int i = 1; i <= 39; ++i) {
        const std::string line = common::lineAt(*names, std::size_t(i - 1));
        r.alnames[x][i] = line.empty() ? std::to_string(i) : line;
        // A leading "@" turns the input's alarm off. It is kept in the stored name, so code that
        // shows the name gets it too.
        r.disablealarms[x][i] = !line.empty() && line[0] == '@';
    }
    const auto mov = common::readLines(common::findCaseInsensitive(dir, stem + ".mov"));
    if (!mov) return;
    // "<address>-<option...>"; nothing without a "-".
    const auto parse = [](std::string_view part, std::int32_t& adr, std::int32_t& opt) {
        adr = opt = 0;
        const auto dash = part.find('-');
        if (dash == std::string_view::npos) return;
        adr = common::chkint(part.substr(0, dash), 0, 255, 0);
        opt = common::chkint(part.substr(dash + 1, 1), 0, 2, 0);
    };
    for (int i = 1; i <= 39; ++i) {
        // A line holds one or two parts split at the first blank. "12-1 7-2" gives address 12 with
        // option 1, then address 7 with option 2. Only one character after the dash is read as the
        // option. Without a blank the second pair is zeroed.
        const std::string line = common::lineAt(*mov, std::size_t(i - 1));
        const auto blank = line.find(' ');
        parse(std::string_view(line).substr(0, blank), r.movementadr[x][i], r.movmentopts[x][i]);
        if (blank == std::string::npos)
            r.movementadr2[x][i] = r.movmentopts2[x][i] = 0;
        else
            parse(std::string_view(line).substr(blank + 1), r.movementadr2[x][i], r.movmentopts2[x][i]);
    }
}

// Fills elements 0 to 48; the last two of the table are not touched. If the file cannot be read,
// the names in place stay.
void load_zonenames(Registry& r, const Globals& g) {
    const auto lines = common::readLines(common::findCaseInsensitive(devicesAliases(g), "zones.sms"));
    if (!lines) return;
    for (std::size_t i = 0; i < 49; ++i) r.zonenames[i] = common::lineAt(*lines, i);
}

void createmaintanance(const Globals& g, const std::string& device) {
    // ZnUpdateAccessRights is the longest name here, and the check below tries the file name built
    // with it. A longer command added to this list should take its place in that check.
    static const char* const deviceCommands[] = {
        "ZnFwUpgrade",     "ZnSaveCfg",        "ZnUpdateProfiles",     "ZnUpdateIrCodes",  "ZnUpdateIrTimings",
        "ZnUpdateRfCodes", "OxUpdatePrograms", "ZnUpdateAccessRights", "ZnInitCardReader", "ZnCreateMifareCard"};
    static const char* const pcCommands[] = {"ApplicationReboot", "WDTDisable", "WDTEnable", "WDTKill", "WDTUnKill"};
    const fs::path dir = common::findCaseInsensitive(base(g), "maintanance");
    makeDirs(dir);
    // Every template's name holds the device's; one that cannot be a file
    // name gets none.
    if (!canNameFile("support " + device + " - ZnUpdateAccessRights.run")) return;
    const fs::path devDir = common::findCaseInsensitive(dir, device);
    // The device's folder doubles as the mark that its templates were written. While it exists
    // nothing is written again, so edits to the templates survive a restart.
    if (fileExists(devDir)) return;
    makeDirs(devDir);
    const fs::path fw = common::findCaseInsensitive(dir, "FirmwareUpdate");
    makeDirs(fw);
    for (const char* cmd : deviceCommands) {
        const std::string c = cmd;
        // For a device "Hall", ZnSaveCfg gives "support Hall - ZnSaveCfg.run" holding the line
        // "PC; Hall; ZnSaveCfg". The firmware command alone goes to the shared FirmwareUpdate
        // folder.
        const std::string name = "support " + device + " - " + c + ".run";
        common::writeLines(common::textPath(c == "ZnFwUpgrade" ? fw : devDir, name), {"PC; " + device + "; " + c},
                           common::Durability::Durable);
    }
    // These do not depend on the device, so they are written again each time a new device gets its
    // folder.
    for (const char* cmd : pcCommands)
        common::writeLines(common::textPath(dir, "support PC - " + std::string(cmd) + ".run"), {"PC; " + std::string(cmd)},
                           common::Durability::Durable);
}

// Needs the event rows already loaded, since the device list is made from them. Hooks run in a
// fixed order: batch, begin, one call per row, end; the same `runner` text passes through the last
// three and collects the index page.
std::string writeMobileDevices(Registry& r, const Globals& g, const MobileHooks& hooks) {
    const fs::path mobile = common::findCaseInsensitive(base(g), "mobile");
    makeDirs(mobile);
    if (hooks.batchToMobile) hooks.batchToMobile();
    std::string runner;
    if (hooks.beginRunner) hooks.beginRunner(runner);
    std::vector<std::string> devices;
    for (int j = 1; j <= r.ZonarIndexEventList; ++j) {
        const EventRow& row = r.events[j];
        const std::string& n = row.devname;
        devices.push_back(n);
        // Addresses are compared as text, exactly as the device file has them. The names found
        // here choose the file names for the external and heating lists below, so the loop has to
        // finish first.
        if (row.adrh == "2" && row.adrl == "1") r.ExternalName = n;
        if (row.adrh == "1" && row.adrl == "1") r.HeaterName = n;
        const std::string safe = common::getascival(n);
        if (hooks.row) hooks.row(j, safe, runner);
        devices.push_back(n + " - E");
        devices.push_back(n + " - P");
        if (common::isSafeName(safe + ".txt"))
            common::writeLines(common::textPath(mobile, safe + ".txt"), row.eventnamelist, common::Durability::Snapshot);
    }
    const auto copyList = [&](const std::string& from, const std::string& to) {
        // A source that cannot be read is skipped, leaving an earlier copy in place.
        if (!common::isSafeName(to)) return;
        if (const auto bytes = common::readFile(common::findCaseInsensitive(base(g), from)))
            common::replaceFileAtomically(common::textPath(mobile, to), *bytes, common::Durability::Snapshot);
    };
    const std::string ext = common::getascival(r.ExternalName), heat = common::getascival(r.HeaterName);
    copyList("extern.evs", ext + " - P.txt");
    if (const auto lev = common::readLines(common::findCaseInsensitive(base(g), "events/Zonar/2-1.lev"))) {
        std::vector<std::string> picked;
        // Keeps only lines with "<-(" after at least one other character: "Pump<-(3)" is kept, a
        // line that begins with the marker is not.
        for (const auto& line : *lev)
            if (const auto p = line.find("<-("); p != std::string::npos && p >= 1) picked.push_back(line);
        if (common::isSafeName(ext + " - E.txt"))
            common::writeLines(common::textPath(mobile, ext + " - E.txt"), picked, common::Durability::Snapshot);
    }
    copyList("heater.evs", heat + " - P.txt");
    copyList("heater.evt", heat + " - E.txt");
    // Without an end hook no index page is written, whatever the earlier hooks put into `runner`.
    if (hooks.endRunner) {
        hooks.endRunner(runner);
        const fs::path html = common::findCaseInsensitive(base(g), "html");
        makeDirs(html);
        common::replaceFileAtomically(html / "runner.htm", runner, common::Durability::Snapshot);
    }
    // Each row gave three entries, so two devices make a list of seven with this one.
    devices.push_back("Batch");
    const auto res = common::writeLines(mobile / "devices.txt", devices, common::Durability::Snapshot);
    // Only the result of writing devices.txt is returned; the other lists do not affect it.
    return res ? std::string() : res.error;
}

} // namespace domora
