/*
 * Reads, writes and fills in the text files of a controller's folder: default names, state lists,
 * event lists and zone masks. Writing ends in savetextfile or copyfileover, which replace a file
 * as a whole and return an error text, empty on success. Event lists are first built in memory by
 * stateEvents or indexEvents and then stored by writeEventList as parallel files whose lines match
 * by position. Zone masks travel as hex lines whose layout the writing and the parsing function
 * share.
 */
#include "common/fsx.h"
#include "nodeplan/pages/folderfiles.h"

#include "common/hex.h"
#include "common/names.h"
#include "common/textfile.h"

#include <system_error>

namespace fs = common::fsx;

namespace nodeplan::pages {

namespace {

// No line end follows the last line, because savetextfile adds it. An empty list and a list of one
// empty line both give an empty text.
std::string joinLines(const std::vector<std::string>& lines) {
    std::string t;
    for (std::size_t i = 0; i < lines.size(); ++i) t += (i ? "\r\n" : "") + lines[i];
    return t;
}

// The default replaces only a file that cannot be read; a short file is not topped up from it.
std::vector<std::string> readOr(const fs::path& folder, const std::string& name, std::vector<std::string> def) {
    auto lines = common::readLines(common::findCaseInsensitive(folder, name));
    return lines ? *lines : def;
}

} // namespace

// Appends the final line end itself, so callers pass the text without one. With `overwrite` false
// an existing file counts as success and its content is not compared.
std::string savetextfile(const fs::path& path, const std::string& text, bool overwrite) {
    std::error_code ec;
    // A failure here is not reported on its own; the write below then fails and names the error.
    fs::create_directories(path.parent_path(), ec);
    if (!overwrite && fs::exists(path, ec)) return {};
    return common::replaceFileAtomically(path, text + "\r\n", common::Durability::Durable).error;
}

std::string copyfileover(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::create_directories(to.parent_path(), ec);
    // The copy goes in whole under its name: one cut by a kill or a full
    // disk must not replace the last good copy with a part.
    std::string error;
    const auto bytes = common::readFile(from, &error);
    if (!bytes) return "Cannot copy " + from.string() + " to " + to.string() + ": " + error;
    const auto written = common::replaceFileAtomically(to, *bytes, common::Durability::Snapshot);
    return written ? std::string() : "Cannot copy " + from.string() + " to " + to.string() + ": " + written.error;
}

// Tries the closest match first: the same bytes on disk with `ext` as given, then the same stem
// with `ext` in another case, then the displayed name in any case. For "Night.evt" and ".dxt" that
// is "Night.dxt", "Night.DXT", then for example "night.dxt". The last step may return a path where
// no file exists.
fs::path companionFile(const fs::path& folder, const common::ListedName& list, std::string_view ext) {
    const std::string stem = common::withoutExtension(list.disk);
    std::error_code ec;
    // Bytes of a listed name with an ASCII extension: no text in them.
    const fs::path same = common::partPath(folder, stem + std::string(ext));
    if (fs::exists(same, ec)) return same;
    // Stems are compared as bytes on disk, so two names that differ only in case keep their own
    // companions.
    for (const common::ListedName& n : common::listSorted(folder))
        if (common::withoutExtension(n.disk) == stem && common::caseInsensitiveEquals(common::extensionOf(n.text), ext))
            return n.in(folder);
    return common::findCaseInsensitive(folder, common::withoutExtension(list.text) + std::string(ext));
}

// Only the low byte counts: 256 is written like 0, and -1 like 255.
std::string bytetohexpair(int value) { return common::hex(value & 0xFF); }
std::string hexpadded(int value) { return common::hex(value); }

// Numbers start at 1, so the name with number n stands at index n - 1.
std::vector<std::string> numberedNames(const std::string& prefix, int count) {
    std::vector<std::string> v;
    for (int i = 1; i <= count; ++i) v.push_back(prefix + std::to_string(i));
    return v;
}

std::vector<std::string> defaultSensorNames(DeviceKind kind, int adrl) {
    const int count = kind == DeviceKind::ESQ || kind == DeviceKind::LK ? 96 : 12;
    // From low address 250 on the entries all carry the same unnumbered text.
    if (adrl < 250) return numberedNames("Switch ", count);
    return std::vector<std::string>(count, "Sensor Name");
}

// The list has 56 entries for each kind. With hidden names written, the kinds with few outputs get
// "@" from index 24 on, so "Output 25" to "Output 56" become "@Output 25" to "@Output 56".
std::vector<std::string> defaultOutputNames(DeviceKind kind, const BuildTraits& build) {
    auto v = numberedNames("Output ", 56);
    const bool fewOutputs = kind == DeviceKind::EZN || kind == DeviceKind::ETQ || kind == DeviceKind::EHL;
    if (fewOutputs && build.writeHiddenDefaultNames)
        for (int i = 24; i < 56; ++i) v[i] = "@" + v[i];
    return v;
}

std::vector<std::string> defaultAdcNames(const BuildTraits& build) {
    auto v = numberedNames("ADC ", 16);
    if (!build.writeHiddenDefaultNames) {
        v[8] = build.adcTemperatureName;
        v[9] = build.adcLightName;
        return v;
    }
    // The prefix goes on before entries 8 and 9 are set, so the two names taken from the build get
    // no "@" here.
    for (auto& n : v) n = "@" + n;
    v[8] = build.adcTemperatureName;
    v[9] = build.adcLightName;
    return v;
}

// Each list comes from the first source that has it: the controller's own file, the file of the
// same name in the base folder, or the built-in default. A failure is noted and the next list is
// still handled.
std::vector<std::string> ensureStateLists(const fs::path& base, const std::string& code) {
    std::vector<std::string> errors;
    const fs::path folder = common::partPath(base, code);
    struct List {
        const char* name;
        const std::vector<std::string>* def;
    };
    for (const List& l : {List{"outnames.txt", &kOutnamesDefault}, List{"OutputChange.txt", &kOutputChangeDefault},
                          List{"RollerChange.txt", &kRollerChangeDefault}}) {
        std::error_code ec;
        const fs::path own = common::findCaseInsensitive(folder, l.name);
        // Something that is not a file at the list's name is not the list:
        // said, never read as an empty one nor replaced.
        if (const auto st = fs::symlink_status(own, ec); fs::exists(st)) {
            if (!fs::is_regular_file(st))
                errors.push_back("Cannot read " + own.string() + ": " +
                                 (fs::is_directory(st) ? "a folder" : "not a regular file") + " stands at its name");
            continue;
        }
        const fs::path tpl = common::findCaseInsensitive(base, l.name);
        std::string e;
        if (fs::exists(tpl, ec)) {
            e = copyfileover(tpl, own);
        } else {
            e = savetextfile(own, joinLines(*l.def), false);
            // The default outnames.txt is also placed in the base folder, where later controllers
            // find it and copy it. This happens only once the controller's own file was saved.
            if (e.empty() && std::string(l.name) == "outnames.txt") e = savetextfile(tpl, joinLines(*l.def), false);
        }
        if (!e.empty()) errors.push_back(e);
    }
    return errors;
}

// The ten bytes are joined in order without separators, one hex pair each.
std::string eventHex(const std::array<std::uint8_t, 10>& bytes) {
    std::string s;
    for (auto b : bytes) s += bytetohexpair(b);
    return s;
}

// The .evt and .txt files hold the same names and the .dxt file the bytes in hex, so line i of
// each belongs to event i. The name is checked before anything is written. The first write that
// fails ends the function, and files written before it stay.
std::string writeEventList(const fs::path& folder, const std::string& name, const std::vector<ListEvent>& events) {
    if (!common::isTextPathName(name + ".evt")) return "The list name \"" + name + "\" cannot be a file name";
    std::vector<std::string> names, hex;
    for (const auto& e : events) {
        names.push_back(e.name);
        hex.push_back(eventHex(e.bytes));
    }
    // A list without events is stored as one empty line in each file.
    if (events.empty()) names = hex = {""};
    for (const auto& [ext, lines] : {std::pair{".evt", &names}, std::pair{".txt", &names}, std::pair{".dxt", &hex}})
        if (auto e = savetextfile(common::textPath(folder, name + ext), joinLines(*lines), true); !e.empty()) return e;
    return {};
}

// States vary fastest: names A and B with On and Off give "A (On)", "A (Off)", "B (On)", "B
// (Off)". Both positions count from 0 and must stay below 256 to fit their byte.
std::vector<ListEvent> stateEvents(int adrh, int adrl, int code, const std::vector<std::string>& names,
                                   const std::vector<std::string>& states) {
    std::vector<ListEvent> v;
    for (std::size_t n = 0; n < names.size(); ++n)
        for (std::size_t i = 0; i < states.size(); ++i) {
            ListEvent e;
            e.name = names[n] + " (" + states[i] + ")";
            // Only five of the ten bytes are given; the assignment sets the others to 0. Addresses
            // 0 and 5, code 50, name 2 and state 1 give 00053202010000000000 in the .dxt file.
            e.bytes = {static_cast<std::uint8_t>(adrh), static_cast<std::uint8_t>(adrl),
                       static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(i)};
            v.push_back(e);
        }
    return v;
}

// Like stateEvents but with one event per name: byte 3 is the name's position and the bytes after
// it are 0.
std::vector<ListEvent> indexEvents(int adrh, int adrl, int code, const std::vector<std::string>& names) {
    std::vector<ListEvent> v;
    for (std::size_t n = 0; n < names.size(); ++n) {
        ListEvent e;
        e.name = names[n];
        e.bytes = {static_cast<std::uint8_t>(adrh), static_cast<std::uint8_t>(adrl), static_cast<std::uint8_t>(code),
                   static_cast<std::uint8_t>(n)};
        v.push_back(e);
    }
    return v;
}

// Both parts must hold: 0/250 and 86/250 are listed, 85/250 and 86/249 are not.
bool zoneChangeListed(int adrh, int adrl) { return (adrh == 0 || adrh >= 86) && adrl >= 250; }

// Writes column by column, four rows each, so a line has 17 * 4 pairs, or 136 digits. Columns 12
// to 16 are written as zeros whatever the mask holds.
std::string zoneMaskLine(const ZoneMask& m) {
    std::string s;
    for (int g = 0; g < 17; ++g)
        for (int r = 0; r < 4; ++r) s += bytetohexpair(g < 12 ? m.rows[r][g] : 0);
    return s;
}

ZoneMask parseZoneMaskLine(const std::string& line) {
    ZoneMask m;
    for (int g = 0; g < 17; ++g)
        for (int r = 0; r < 4; ++r) {
            // Eight digits per column and two per row: column 3, row 2 starts at 3 * 8 + 2 * 2 =
            // 28.
            const std::size_t at = static_cast<std::size_t>(g * 8 + r * 2);
            // Short lines are accepted: a pair that is missing or cut in half leaves its entry at
            // the initial value.
            if (at + 1 < line.size()) m.rows[r][g] = common::hextochars(line[at], line[at + 1]);
        }
    return m;
}

std::vector<ZoneMask> readZonesSecu(const fs::path& folder) {
    // The default lines have 48 digits and so fill columns 0 to 5 only; the parser leaves the
    // others untouched.
    const auto lines = readOr(folder, "ZonesSecu.txt", std::vector<std::string>(21, std::string(48, '0')));
    std::vector<ZoneMask> v;
    // Exactly 21 masks are returned, in line order; further lines in the file are ignored.
    for (int z = 0; z < 21; ++z) v.push_back(parseZoneMaskLine(common::lineAt(lines, static_cast<std::size_t>(z))));
    return v;
}

} // namespace nodeplan::pages
