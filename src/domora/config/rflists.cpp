/*
 * Converts radio codes and access rights between list texts, 64-bit words, event files and upload
 * tables. A remote's code stands in braces in its entry and is packed as eight bytes, high byte
 * first. Access rights are two-bit fields in one word, which key entries show as 12 hex digits and
 * a zone; a record joins such entries with commas. buildAccessTables spreads each word over six
 * tables, so one key or event has the same index in all of them.
 */
#include "common/fsx.h"
#include "domora/config/rflists.h"

#include <cstdio>
#include <stdexcept>

#include "common/durability.h"
#include "common/hex.h"
#include "common/names.h"
#include "common/numbers.h"
#include "common/textfile.h"
#include "domora/config/irlists.h"

namespace fs = common::fsx;

namespace domora {
namespace {

// digits is a minimum width: 0x1F with 4 gives "001F", while a wider value is not cut.
std::string hexDigits(std::uint64_t v, int digits) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%0*llX", digits, static_cast<unsigned long long>(v));
    return buf;
}

// Longer text comes back whole; callers then read just its first 12 or 16 digits.
std::string padLeft(std::string s, std::size_t n) {
    if (s.size() < n) s.insert(0, n - s.size(), '0');
    return s;
}

// The 6 access bytes and the zone of a key entry as "Update All" reads it.
std::pair<std::array<std::uint8_t, 6>, int> keyBytes(std::string_view entry) {
    // The zone follows the dash, and an entry without one gets zone 0. Padding guarantees the 12
    // digits indexed below: "C1-7" gives five zero bytes, then 0xC1, with zone 7.
    const auto dash = entry.find('-');
    const int zone = common::chkint(dash == std::string_view::npos ? "0" : entry.substr(dash + 1), 0, 45, 0);
    const std::string digits = padLeft(std::string(entry.substr(0, dash)), 12);
    std::array<std::uint8_t, 6> b{};
    for (std::size_t i = 0; i < 6; ++i) b[i] = common::hextochars(digits[2 * i], digits[2 * i + 1]);
    return {b, zone};
}

} // namespace

// Row order is the bit order of the access word: the first row has the highest two bits, the last
// row the lowest. An item's position in its list is the stored value, so reordering rows or items
// changes the meaning of saved words and events.
const std::array<AccessCombo, kAccessFields>& accessCombos() {
    static const std::vector<std::string> move{"N/A", "Close", "Open", "Stop"}, door{"N/A", "Close", "Open", "Temp On"},
        light{"N/A", "Decrement", "Increment"}, out{"N/A", "Off", "On", "Temp On"};
    static const std::array<AccessCombo, kAccessFields> c = {{
        {"Rol1", "Rollers 1", move},     {"Rol2", "Rollers 2", move},
        {"Rol3", "Rollers 3", move},     {"Rol4", "Rollers 4", move},
        {"Rol5", "Rollers 5", move},     {"Rol6", "Rollers 6", move},
        {"Rol7", "Rollers 7", move},     {"Rol8", "Rollers 8", move},
        {"gate", "Gates", move},         {"Garage", "Garage Doors", move},
        {"Enterance", "Doors 1", door},  {"Ent", "Doors 2", door},
        {"Markizy1", "Awnings 1", move}, {"Markizy2", "Awnings 2", move},
        {"Markizy3", "Awnings 3", move}, {"roar", "Horn", out},
        {"Light1", "Light 1", light},    {"Light2", "Light 2", light},
        {"Light3", "Light 3", light},    {"ExOut1", "Alarm Light", out},
        {"ExOut2", "Alarm Horn", out},   {"ExOut3", "Out 3", out},
        {"ExOut4", "Out 4", out},        {"Alarm", "Alarm", out},
    }};
    return c;
}

// Gives 1024 when the entry has no "(". Without a closing ")" the rest of the text is taken as the
// number.
int get_serial(std::string_view entry) {
    const auto open = entry.find('(');
    if (open == std::string_view::npos) return 1024;
    const auto close = entry.find(')', open + 1);
    return common::chkint(
        entry.substr(open + 1, close == std::string_view::npos ? std::string_view::npos : close - open - 1), 0, 2000,
        1024);
}

std::string rfCodeText(std::uint64_t code) { return hexDigits(code, 16); }

// The code is the eight bytes from offset + 3 on, so at least offset + 11 bytes are needed; a
// shorter frame gives no code.
std::optional<std::uint64_t> learntCode(std::span<const std::uint8_t> frame, int offset) {
    if (offset < 0 || frame.size() < static_cast<std::size_t>(offset) + 11) return std::nullopt;
    std::uint64_t code = 0;
    for (std::size_t i = 0; i < 8; ++i) code = code << 8 | frame[static_cast<std::size_t>(offset) + 3 + i];
    return code;
}

std::string remoteEntry(const std::string& name, int serial, const std::string& code) {
    return name + " (" + std::to_string(serial) + ")" + " {" + code + "}";
}

std::vector<std::string> readEepromRemotes(std::span<const std::uint8_t> frame, int offset,
                                           const std::vector<std::string>& remotes, UploadTables::Table& secu1) {
    // Bytes past the end of the frame read as 0, so a short answer yields zero codes instead of an
    // access out of bounds.
    auto data = [&](std::size_t i) -> std::uint8_t {
        const std::size_t at = static_cast<std::size_t>(std::max(offset, 0)) + 3 + i;
        return at < frame.size() ? frame[at] : 0;
    };
    for (std::size_t i = 0; i <= 252; ++i) secu1[i] = data(i);
    std::vector<std::string> out;
    for (std::size_t j = 0; j < kMaxRemotes && j < remotes.size(); ++j) {
        std::uint64_t code = 0;
        for (std::size_t b = 0; b < 8; ++b) code = code << 8 | data(8 * j + b);
        const std::string& e = remotes[j];
        const auto brace = e.find('{');
        // Keeps the name and serial and replaces only what follows the brace; an entry without a
        // brace gets one.
        out.push_back((brace == std::string::npos ? e + " {" : e.substr(0, brace + 1)) + rfCodeText(code) + "}");
    }
    return out;
}

// Returns an empty text on success. The table is built in a local copy, so a refused list leaves
// secu1 as it was.
std::string buildRfCodeTable(const std::vector<std::string>& remotes, int adrh, int adrl, UploadTables::Table& secu1) {
    if (remotes.size() > static_cast<std::size_t>(kMaxRemotes))
        return "Update: " + std::to_string(remotes.size()) + " remotes, the device holds " +
               std::to_string(kMaxRemotes) + ": nothing sent";
    UploadTables::Table t;
    // Slots without a remote stay 255. Remote i starts at 5 + 8 * i, behind the five header bytes:
    // remote 2 fills 21..28.
    t.fill(255);
    t[0] = 254;
    t[1] = static_cast<std::uint8_t>(adrh);
    t[2] = static_cast<std::uint8_t>(adrl);
    t[3] = 7;
    t[4] = 1;
    for (std::size_t i = 0; i < remotes.size(); ++i) {
        // A short code is a number: its missing leading digits are zeros.
        const std::string digits = padLeft(between(remotes[i], '{', '}'), 16);
        for (std::size_t b = 0; b < 8; ++b) t[5 + 8 * i + b] = common::hextochars(digits[2 * b], digits[2 * b + 1]);
    }
    secu1 = t;
    return {};
}

// Each field shifts the earlier ones up by two bits. With only ExOut4 at 2 and Alarm at 1 the word
// is 2 * 4 + 1 = 9. A negative index, as of a box with no selection, counts as 0.
std::uint64_t accessWord(const std::array<int, kAccessFields>& fields) {
    std::uint64_t w = 0;
    for (int f : fields) w = w << 2 | static_cast<std::uint64_t>(f < 0 ? 0 : f & 3);
    return w;
}

// Undoes accessWord from the last field backwards, as that one has the lowest bits. A value with
// no item in its list becomes 0, such as 3 for a light, which has three items.
std::array<int, kAccessFields> accessFields(std::uint64_t word) {
    std::array<int, kAccessFields> f{};
    for (int i = kAccessFields - 1; i >= 0; --i) {
        const int v = static_cast<int>(word & 3);
        f[static_cast<std::size_t>(i)] =
            v < static_cast<int>(accessCombos()[static_cast<std::size_t>(i)].items.size()) ? v : 0;
        word >>= 2;
    }
    return f;
}

// Word 9 with zone 3 becomes "000000000009-3".
std::string keyEntry(std::uint64_t word, int zone) { return hexDigits(word, 12) + "-" + std::to_string(zone); }

// Digits count by position from the left, so the entry must have all 12, as keyEntry writes them.
// A character that is not hex counts as digit 0.
KeyAccess parseKeyEntry(std::string_view entry) {
    KeyAccess k;
    for (std::size_t i = 0; i < 12 && i < entry.size(); ++i)
        k.word = k.word << 4 |
                 static_cast<std::uint64_t>(common::isHexDigit(entry[i]) ? common::hexDigitValue(entry[i]) : 0);
    const auto dash = entry.find('-');
    k.zone = dash == std::string_view::npos ? 0 : common::chkint(entry.substr(dash + 1), 0, 40, 0);
    return k;
}

// A key counts only when a comma ends it, which is why joinRecord also puts one after the last.
// "A,B," gives A, B and then B for all remaining keys; a record without commas gives empty keys.
std::array<std::string, kKeyCombos> splitRecord(std::string_view record) {
    std::array<std::string, kKeyCombos> keys;
    std::string previous;
    for (std::size_t k = 0; k < kKeyCombos; ++k) {
        const auto comma = record.find(',');
        if (comma == std::string_view::npos) {
            keys[k] = previous; // no "," left: the previous piece again
            continue;
        }
        previous = std::string(record.substr(0, comma));
        keys[k] = previous;
        record.remove_prefix(comma + 1);
    }
    return keys;
}

std::string joinRecord(const std::array<std::string, kKeyCombos>& keys) {
    std::string r;
    for (const std::string& k : keys) r += k + ",";
    return r;
}

void buildAccessTables(const std::vector<std::string>& records, const std::vector<ExternalEvent>& events, int adrh,
                       int adrl, UploadTables& t) {
    fillIrHeaders(t, adrh, adrl);
    for (std::size_t v = 0; v < records.size() && v < 32; ++v) {
        const auto keys = splitRecord(records[v]);
        for (std::size_t k = 0; k < kKeyCombos; ++k) {
            const auto [bytes, zone] = keyBytes(keys[k]);
            // Seven places per record, from index 4 on: key 3 of record 2 is at 4 + 14 + 3 = 21.
            // More than seven keys would run into the next record.
            const std::size_t at = 4 + 7 * v + k;
            for (std::size_t b = 0; b < 6; ++b) t.irextdev[b][at] = bytes[b];
            t.irmem[at] = static_cast<std::uint8_t>(zone);
        }
    }
    // The last event taken, 253, lands at index 257, so these tables need at least 258 entries.
    for (std::size_t e = 0; e < events.size() && e <= 253; ++e) {
        // The event is shown on the combos first, as the form selects it.
        const std::uint64_t word = accessWord(accessFields(events[e].word));
        const auto [bytes, zone] = keyBytes(keyEntry(word, events[e].zone));
        const std::size_t at = 4 + e;
        // The six bytes go, highest first, to ireventaliase, the four ireventalias tables and
        // irextdevm. Word 0x010203040506 puts 1 in the first, 2 to 5 in the four and 6 in the
        // last.
        t.ireventaliase[at] = bytes[0];
        for (std::size_t b = 0; b < 4; ++b) t.ireventalias[b][at] = bytes[b + 1];
        t.irextdevm[at] = bytes[5];
        t.irmem2[at] = static_cast<std::uint8_t>(zone);
    }
}

// The name is checked before anything is created on disk. The file has the word in decimal on its
// first line and the zone on its second; the result is empty on success.
std::string writeExternalEvent(const fs::path& base, const std::string& name, const ExternalEvent& e) {
    if (!common::isSafeName(name)) return "\"" + name + "\" cannot be a file name";
    const fs::path dir = common::findCaseInsensitive(base, "extern events");
    std::error_code ec;
    // The error is not examined here: without the folder the write below fails and reports it.
    fs::create_directories(dir, ec);
    return common::writeLines(common::findCaseInsensitive(dir, name + ".evt"), {std::to_string(e.word), std::to_string(e.zone)},
                              common::Durability::Durable)
        .error;
}

// An unusable name or unreadable file gives a default event, with no error reported.
ExternalEvent readExternalEvent(const fs::path& base, const std::string& name) {
    ExternalEvent e;
    if (!common::isSafeName(name)) return e;
    const auto lines = common::readLines(
        common::findCaseInsensitive(common::findCaseInsensitive(base, "extern events"), name + ".evt"));
    if (!lines) return e;
    const std::int64_t w = common::check_int64(common::lineAt(*lines, 0));
    // An access word has 48 bits and fits a signed number, so a negative value is no valid word
    // and becomes 0.
    e.word = w < 0 ? 0 : static_cast<std::uint64_t>(w);
    e.zone = common::chkint(common::lineAt(*lines, 1), 0, 45, 0);
    return e;
}

} // namespace domora
