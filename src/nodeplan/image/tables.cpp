/*
 * Encodes schedules, input events, programs and zones into the value buffers of the layout
 * entries, and reads the files some of them come from. Each table is found by its label, zeroed
 * and filled; a label the layout lacks is skipped. The layout must therefore be loaded first, and
 * nothing reaches the image bytes until DeviceImage::writeValues runs. Event texts pass through
 * the macro resolver, if one is given, before they become ten bytes. The program and zone encoders
 * also write event lists to the target folder and return an error text, empty on success.
 */
#include "common/fsx.h"
#include "nodeplan/image/tables.h"

#include "common/calendarrows.h"

#include "common/hex.h"
#include "common/names.h"
#include "common/numbers.h"
#include "common/text.h"
#include "common/textfile.h"
#include "nodeplan/pages/folderfiles.h"

#include <algorithm>
#include <system_error>

namespace fs = common::fsx;

namespace nodeplan::image {

namespace {

// The entry of a label, or nothing when the layout lacks it.
ConfigParam* entry(DeviceImage& img, std::string_view label) {
    // findconfigparam answers 0 for an unknown label, so index 0 must never be taken for an entry.
    const int i = img.findconfigparam(label);
    return i > 0 ? &img.ConfigParams[static_cast<std::size_t>(i)] : nullptr;
}

// Every table starts as zeros over its size.
ConfigParam* clearedEntry(DeviceImage& img, std::string_view label) {
    ConfigParam* p = entry(img, label);
    if (p)
        std::fill_n(p->NewValue.begin(), std::min<std::size_t>(static_cast<std::size_t>(p->Size), p->NewValue.size()),
                    0);
    return p;
}

void put(ConfigParam& p, std::size_t at, const EventBytes& e) {
    // The bound is the buffer, not Size. Bytes that land beyond Size do no harm to the image, as
    // writeValues copies Size bytes only.
    for (std::size_t i = 0; i < e.size() && at + i < p.NewValue.size(); ++i) p.NewValue[at + i] = e[i];
}

std::uint8_t cellByte(const SchedulerRow& row, std::size_t column) {
    // A column the row lacks reads as an empty text, so short rows need no check by the caller.
    // Text that is no number gives -1, stored as 255.
    return common::lowByte(common::chk_int(common::trim(column < row.size() ? row[column] : std::string())));
}

int cellInt(const SchedulerRow& row, std::size_t column) {
    return common::chk_int(common::trim(column < row.size() ? row[column] : std::string()));
}

std::string joinLf(const std::vector<std::string>& items) {
    std::string s;
    for (const auto& i : items) s += i + "\n";
    return s;
}

} // namespace

EventBytes eventTextBytes(std::string_view text) {
    EventBytes b{};
    // Fewer than 20 digits give ten zero bytes, never a partly filled event; characters after the
    // 20th are ignored.
    if (text.size() < 20) return b;
    for (std::size_t i = 0; i < 10; ++i) b[i] = common::hextochars(text[2 * i], text[2 * i + 1]);
    return b;
}

// Takes everything after the second semicolon as the event text, so later semicolons stay part of
// it. Without any semicolon the result is ten zeros and the resolver is not asked.
EventBytes hintEvent(std::string_view hint, const MacroResolver& resolve) {
    const std::size_t first = hint.find(';');
    if (first == std::string_view::npos) return {};
    const std::size_t second = hint.find(';', first + 1);
    std::string text = second == std::string_view::npos ? std::string() : std::string(hint.substr(second + 1));
    if (resolve) text = resolve(text);
    return eventTextBytes(text);
}

// The table lies in 15 parallel columns: byte n of every column belongs to event n. Schedule rows
// come first, then the other devices, until the capacity is used up. Row 0 is taken for the
// heading and skipped.
void encodescheduler(DeviceImage& img, const std::vector<SchedulerRow>& rows, const std::vector<OtherDevice>& others,
                     const MacroResolver& resolve) {
    static constexpr const char* kColumns[15] = {"FlMiN",     "FlHoUr",    "FlDaYm",  "FlMoNtH", "FlYeAr",
                                                 "FlDeVaDrH", "FlDeVaDrL", "FlEvEnT", "FlArG1",  "FlArG2",
                                                 "FlArG3",    "FlArG4",    "FlArG5",  "FlArG6",  "FlArG7"};
    std::array<ConfigParam*, 15> col{};
    for (std::size_t c = 0; c < 15; ++c) col[c] = clearedEntry(img, kColumns[c]);
    // The first column's size sets the capacity, so the table cannot be built without it. Any
    // other column may be missing.
    if (!col[0]) return;
    const std::size_t capacity =
        std::min<std::size_t>(static_cast<std::size_t>(std::max(col[0]->Size, 0)), col[0]->NewValue.size());
    std::size_t n = 0;
    auto store = [&](const std::array<std::uint8_t, 15>& e) {
        for (std::size_t c = 0; c < 15; ++c)
            if (col[c] && n < col[c]->NewValue.size()) col[c]->NewValue[n] = e[c];
        // Counts even where a column is missing, which keeps the remaining columns in step.
        ++n;
    };
    for (std::size_t r = 1; r < rows.size() && n < capacity; ++r) {
        const SchedulerRow& row = rows[r];
        const std::string direct = row.size() > 4 ? row[4] : std::string();
        // The length is tested on the text before macros are resolved, so a macro reference also
        // needs 20 characters. Rows skipped here take no slot in the table.
        if (direct.size() < 20 || row.empty() || row[0].empty()) continue;
        const int year = cellInt(row, 7);
        if (year >= 2255) continue;
        std::array<std::uint8_t, 15> e{};
        e[0] = cellByte(row, 6);
        e[1] = cellByte(row, 5);
        e[2] = cellByte(row, 9);
        // Two cells share the byte: 3 in column 10 and 12 in column 8 give 3 * 16 + 12 = 60.
        e[3] = common::lowByte(cellInt(row, 10) * 16 | cellInt(row, 8));
        // The year is stored as an offset from 2000: 2024 gives 24 and 2254, the last one accepted
        // above, gives 254. Years before 2001 and unreadable ones give 0.
        e[4] = year < 2001 ? 0 : common::lowByte(year - 2000);
        const EventBytes ev = eventTextBytes(resolve ? resolve(direct) : direct);
        std::copy(ev.begin(), ev.end(), e.begin() + 5);
        store(e);
    }
    // Devices whose clocks follow this one's: one entry each, hour 24.
    for (std::size_t j = 0; j < others.size() && j < 256 && n < capacity; ++j) {
        const auto h = common::lowByte(others[j].adrh), l = common::lowByte(others[j].adrl);
        // The minute spreads the entries out: the first device gets 1, the 58th gets 58, the 59th
        // 0. The address stands both in the device columns and in the first two argument columns.
        store({common::lowByte(static_cast<int>((j + 1) % 59)), 24, 0, 0, 0, h, l, 107, h, l, 255, 255, 255, 255, 255});
    }
}

void encodeinversions(DeviceImage& img, const std::vector<bool>& inverted) {
    ConfigParam* p = clearedEntry(img, "InVeRt");
    if (!p) return;
    // Input n is bit n % 8 of byte n / 8: input 10 sets bit 2 of byte 1. Bits are only ever set
    // here, so the table has to be zeroed first.
    for (std::size_t n = 0; n < 48 && n < inverted.size(); ++n)
        if (inverted[n]) p->NewValue[n / 8] |= static_cast<std::uint8_t>(1u << (n % 8));
}

void encodeinputevents(DeviceImage& img, const std::vector<std::string>& hints, const std::vector<bool>& inverted,
                       const MacroResolver& resolve) {
    if (ConfigParam* p = clearedEntry(img, "EventSens"))
        for (std::size_t n = 0; n < 48 && n < hints.size(); ++n) put(*p, 10 * n, hintEvent(hints[n], resolve));
    // Runs even when the layout has no event table, as the inversions have an entry of their own.
    encodeinversions(img, inverted);
}

void encodeadcevents(DeviceImage& img, const std::vector<std::string>& under, const std::vector<std::string>& over,
                     const MacroResolver& resolve) {
    ConfigParam* p = clearedEntry(img, "EventAdc");
    if (!p) return;
    for (std::size_t n = 0; n < 16; ++n) {
        // Each input takes 20 bytes, the `under` event before the `over` event: input 3 has them
        // at 60 and 70.
        if (n < under.size()) put(*p, 20 * n, hintEvent(under[n], resolve));
        if (n < over.size()) put(*p, 20 * n + 10, hintEvent(over[n], resolve));
    }
}

std::string encodesecuprograms(DeviceImage& img, const std::vector<SecuProgram>& programs, bool hub,
                               const ListTarget& target) {
    ConfigParam* p = clearedEntry(img, "SeCuPrOgRaMs");
    std::vector<std::string> names;
    // Program k takes the 15 bytes from 15 * k. Programs beyond the buffer are left out of the
    // table but still named in the lists.
    for (std::size_t k = 0; k < programs.size(); ++k) {
        if (p)
            for (std::size_t i = 0; i < 15 && 15 * k + i < p->NewValue.size(); ++i)
                p->NewValue[15 * k + i] = programs[k].bytes[i];
        names.push_back(programs[k].name);
    }
    // The lists name the programs whether or not this image has their table.
    const auto events = pages::indexEvents(target.adrh, target.adrl, hub ? 98 : 2, names);
    // The first list that cannot be written ends the call, so a failure on "SecuPrograms" leaves
    // "Programs" as it was.
    for (const char* list : {"SecuPrograms", "Programs"})
        if (auto e = pages::writeEventList(target.folder, list, events); !e.empty()) return e;
    return {};
}

std::string encodeadcprograms(DeviceImage& img, const std::vector<AdcProgram>& programs, const ListTarget& target) {
    ConfigParam* p = clearedEntry(img, "AdcLevels");
    std::vector<std::string> names;
    // The names stay in the lists even where the image has no level table:
    // they are the user's, and a later image may have one.
    for (std::size_t k = 0; k < programs.size() && k < 24; ++k) {
        if (p)
            for (std::size_t n = 0; n < 16; ++n) {
                // Each program takes 64 bytes, four per input: program 2, input 3 starts at 140.
                // Levels go high byte first, 1000 as 3, 232. The limit of 24 programs keeps the
                // table to 1536 bytes, within the value buffer, so the writes need no further
                // bound.
                const std::size_t at = 64 * k + 4 * n;
                const int low = programs[k].low[n], high = programs[k].high[n];
                p->NewValue[at] = common::lowByte(low >> 8);
                p->NewValue[at + 1] = common::lowByte(low);
                p->NewValue[at + 2] = common::lowByte(high >> 8);
                p->NewValue[at + 3] = common::lowByte(high);
            }
        names.push_back(programs[k].name);
    }
    return pages::writeEventList(target.folder, "AdcPrograms", pages::indexEvents(target.adrh, target.adrl, 97, names));
}

// Four bytes, or eight digits, form a group. A line of 20 digits fills bytes 0 to 7 and stops at
// byte 8, whose group would need 24.
std::array<std::uint8_t, 64> zoneTableBytes(const std::string& line) {
    std::array<std::uint8_t, 64> b{};
    // A group of eight inputs is read only when the line holds all its 8
    // digits; a cut group stays 0.
    for (std::size_t i = 0; i < 64 && 8 * (i / 4 + 1) <= line.size(); ++i)
        b[i] = common::hextochars(line[2 * i], line[2 * i + 1]);
    return b;
}

std::string encodesecuzones(DeviceImage& img, const std::vector<std::string>& zoneNames,
                            const std::vector<std::string>& zoneLines, const std::string& sensorNamesText,
                            const ListTarget& target) {
    // All names go into this text, while the table and the list below take the first 21 zones.
    img.setconfigparamtext("Brak Zabezpieczen", joinLf(zoneNames));
    img.setconfigparamtext("SensorNames", sensorNamesText);
    ConfigParam* p = clearedEntry(img, "SeCuZoNeS");
    const std::size_t size =
        p ? std::min<std::size_t>(static_cast<std::size_t>(std::max(p->Size, 0)), p->NewValue.size()) : 0;
    std::vector<std::string> names;
    for (std::size_t k = 0; k < zoneNames.size() && k < 21; ++k) {
        if (p) {
            // A zone without a line of its own gets 64 zero bytes, so the zones after it keep
            // their places.
            const auto bytes = zoneTableBytes(k < zoneLines.size() ? zoneLines[k] : std::string());
            for (std::size_t i = 0; i < 64 && 64 * k + i < size; ++i) p->NewValue[64 * k + i] = bytes[i];
        }
        names.push_back(zoneNames[k]);
    }
    // The list is still passed on when this device is not to be listed, then with no names in it.
    if (!pages::zoneChangeListed(target.adrh, target.adrl)) names.clear();
    return pages::writeEventList(target.folder, "ZoneChange", pages::indexEvents(target.adrh, target.adrl, 99, names));
}

std::vector<OtherDevice> listotherdevices(const fs::path& base, int adrh, int adrl) {
    std::vector<OtherDevice> v;
    const fs::path devs = common::findCaseInsensitive(base, "devs");
    for (const common::ListedName& listed : common::listSorted(devs, "*.cfg")) {
        const std::string& file = listed.text;
        // The search pattern guarantees the four characters of ".cfg" that are cut here.
        // "001002.cfg" leaves "001002", read as address 1 and 2.
        const std::string code = file.substr(0, file.size() - 4);
        const OtherDevice d{common::chk_int(code.substr(0, 3)),
                            common::chk_int(code.size() > 3 ? code.substr(3, 3) : "")};
        // The device's own file is left out by comparing numbers, not file names.
        if (d.adrh != adrh || d.adrl != adrl) v.push_back(d);
    }
    return v;
}

std::vector<SchedulerRow> readSchedulerRows(const fs::path& base, const std::string& code, std::size_t maxRows) {
    // Row 0 stays empty in place of the heading, because encodescheduler starts at row 1. The
    // limit below therefore allows maxRows rows besides it.
    std::vector<SchedulerRow> rows(1);
    // The rows domora's calendar writes too; every column the files hold.
    for (SchedulerRow& row : common::readCalendarRows(base, code, common::defaultCalendarCaptions().size(), 256).rows) {
        if (rows.size() > maxRows) break;
        rows.push_back(std::move(row));
    }
    return rows;
}

// Replaces a macro reference by the event text stored under its name. A reference has an M as its
// eighth character and the name after it; anything else comes back unchanged, as does a reference
// whose files or name cannot be found.
std::string resolvemacroref(const fs::path& base, const std::string& hubCode, const std::string& text) {
    if (text.size() <= 8 || text[7] != 'M') return text;
    const int h = common::hextochars(text[0], text[1]), l = common::hextochars(text[2], text[3]);
    auto pad = [](int v) {
        std::string s = std::to_string(v);
        return std::string(s.size() < 3 ? 3 - s.size() : 0, '0') + s;
    };
    // A first byte of 1 to 85 leads to the hub's folder, any other to the device's own: "C805" is
    // 200 and 5, hence "200005".
    const std::string code = h >= 1 && h <= 85 ? hubCode : pad(h) + pad(l);
    const std::string name = text.substr(8);
    const fs::path folder = common::findCaseInsensitive(base, code);
    const auto evt = common::readLines(common::findCaseInsensitive(folder, "2MacroEvents.evt"));
    const auto dxd = common::readLines(common::findCaseInsensitive(folder, "2MacroEvents.dxd"));
    if (!evt || !dxd) return text;
    // The two files run in parallel: line i of the .evt file holds the name, line i of the .dxd
    // file its event. Case is ignored and the first match wins.
    for (std::size_t i = 0; i < evt->size(); ++i)
        if (!(*evt)[i].empty() && common::caseInsensitiveEquals((*evt)[i], name)) return common::lineAt(*dxd, i);
    return text;
}

} // namespace nodeplan::image
