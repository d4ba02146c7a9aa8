/*
 * Turns the texts that describe an event into the five bytes a device acts on. convert_eventcc
 * finds a catalogue entry by position and convert_eventc by display name; both hand its id, state
 * and name to encode, where the id's prefix picks the event code and the layout of the other
 * bytes. A text that is not a listed name may still be decoded by DecodeExt or DecodeDirect, and
 * what cannot be resolved comes back as five times 255. The same five bytes can be written out as
 * a direct-event file for an external device.
 */
#include "domora/bus/codec.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "common/hex.h"
#include "common/numbers.h"
#include "common/text.h"
#include "common/uniquefile.h"

namespace domora::codec {
namespace {

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Delphi Copy(s, from1, count) with a 1-based start.
std::string_view copy1(std::string_view s, std::size_t from1, std::size_t count = std::string_view::npos) {
    // substr throws for a start beyond the end; here such a start gives an empty text.
    // copy1("PGM12", 4, 6) gives "12".
    if (from1 < 1 || from1 > s.size()) return {};
    return s.substr(from1 - 1, count);
}

// StrToInt: decimal (or $hex) or a conversion error.
int strToInt(std::string_view s) {
    if (auto v = common::parseInt(s)) return *v;
    throw ConversionError("'" + std::string(s) + "' is not a valid integer value");
}

// A position past the end gives 255, the same value that fills unused event bytes.
std::uint8_t charAt1(std::string_view s, std::size_t pos1) {
    return pos1 >= 1 && pos1 <= s.size() ? static_cast<std::uint8_t>(s[pos1 - 1]) : 255;
}

// The two limits "<-(lower;upper)" of a display name.
std::pair<std::string, std::string> limits(std::string_view name) {
    // "<-(20;25)" gives "20" and "25". Without the marker both are empty, and the callers'
    // defaults apply.
    const auto at = name.find("<-(");
    if (at == std::string_view::npos) return {};
    std::string_view rest = name.substr(at + 3);
    const auto semi = rest.find(';');
    if (semi == std::string_view::npos) return {std::string(rest), {}};
    std::string_view upper = rest.substr(semi + 1);
    if (!upper.empty()) upper.remove_suffix(1); // the closing character
    return {std::string(rest.substr(0, semi)), std::string(upper)};
}

// No value for text that is not a number or lies outside the range, so callers fall back to their
// default instead of clamping. Mind the order: max comes before min, here and in the functions
// built on it.
std::optional<double> realIn(std::string_view text, double max, double min) {
    auto v = common::parseFloat(common::trim(text));
    if (v && *v >= min && *v <= max) return v;
    return std::nullopt;
}

// The two lookups read some ids differently: for "Bat" the catalogue uses the event's index and
// the box the number in the id; for "LightContr" they take the digit from different places.
enum class Variant { Catalogue, ComboBox };

// Needs a non-empty id and state, which both callers check: state[0] and the last character of id
// are read without a test. An unknown prefix leaves the event Unresolved, while a bad number
// throws before the caller reaches store, so its EventArray keeps the old content.
Event5 encode(std::string_view id, std::string_view state, std::string_view name, int index, Variant variant) {
    Event5 e = Unresolved;
    auto set = [&](int code, int a1, int a2, int a3, int a4) {
        e = {common::lowByte(code), common::lowByte(a1), common::lowByte(a2), common::lowByte(a3), common::lowByte(a4)};
    };
    if (startsWith(id, "ZONE")) {
        set(ZONE_CHANGE, static_cast<std::uint8_t>(state[0]), 255, 255, 255);
    } else if (startsWith(id, "O")) {
        set(SETOUTPUT, strToInt(copy1(id, 2, 5)), strToInt(state), 0, 0);
    } else if (startsWith(id, "PGM")) {
        set(PROGGRAM, strToInt(copy1(id, 4, 6)), 255, 255, 255);
    } else if (startsWith(id, "PGR")) {
        set(SET_PROFILE, strToInt(copy1(id, 4, 6)), 255, 255, 255);
    } else if (startsWith(id, "therm")) {
        set(THERM_EVENT, charAt1(id, 6), charAt1(id, 7), charAt1(id, 8), 255);
    } else if (startsWith(id, "IR")) {
        // Reads up to four numbers after the "(", each of them ended by a ";". "(5;7;" gives 5, 7,
        // 255, 255: places not filled keep 255, and a negative value becomes 255 as well.
        std::string_view rest = state;
        if (auto p = rest.find('('); p != std::string_view::npos) rest = rest.substr(p + 1);
        std::array<int, 4> a{255, 255, 255, 255};
        for (int i = 0; i < 4; ++i) {
            const auto semi = rest.find(';');
            if (semi == std::string_view::npos) break;
            const int v = common::chkint(rest.substr(0, semi), -1, 255, -1);
            a[i] = v < 0 ? 255 : v;
            rest = rest.substr(semi + 1);
        }
        set(SENDIR, a[0], a[1], a[2], a[3]);
    } else if (startsWith(id, "ADC")) {
        // The limits come from the display name, not the state. A missing lower limit counts as 0
        // and a missing upper one as 100, which gives the bytes 0 and 255.
        const auto [lo, hi] = limits(name);
        set(SETADC, strToInt(copy1(id, 4, 1)), adc_value_s(lo, 0, 100, 0), adc_value_s(hi, 100, 100, 0), 255);
    } else if (startsWith(id, "Ext")) {
        set(SETOUTPUTEXT, strToInt(copy1(id, 4)), strToInt(state), 255, 255);
    } else if (startsWith(id, "Lgt")) {
        set(SETLIGHTSTATE, strToInt(copy1(id, 4)), 1, 255, 255);
    } else if (startsWith(id, "Bat")) {
        set(SENDEXTERN, variant == Variant::Catalogue ? index : common::check_int(copy1(id, 4), 255), 255, 255, 255);
    } else if (startsWith(id, "TempContr")) {
        const char n = id.size() >= 10 ? id[9] : 0;
        // "TempContr2" gives SETTEMP1 + 1, which is SETTEMP2. With any other tenth character the
        // code is 255, but the limits are still filled in.
        const int code = n >= '1' && n <= '4' ? SETTEMP1 + (n - '1') : 255;
        const auto [lo, hi] = limits(name);
        // Each limit takes two bytes, high one first: 20 degrees is 320 steps, sent as 1 and 64.
        const int low = temp_value(lo, 0, 100, -50), high = temp_value(hi, 100, 100, -50);
        set(code, temp_high_nibble(low), temp_low_nibble(low), temp_high_nibble(high), temp_low_nibble(high));
    } else if (startsWith(id, "LightContr")) {
        // The last character against the first one after the prefix: "LightContr12" gives 2 from
        // the catalogue and 1 from the box.
        const std::string_view digit = variant == Variant::Catalogue ? id.substr(id.size() - 1) : copy1(id, 11, 1);
        set(SETLIGHT, strToInt(digit), strToInt(state), 255, 255);
    }
    return e;
}

void store(EventArray* out, const Event5& e) {
    if (!out) return;
    // All eleven bytes are cleared first, or bytes 5 to 9 of an earlier direct event would stay
    // behind the new one.
    out->fill(0);
    std::copy(e.begin(), e.end(), out->begin());
}

} // namespace

int temp_value(std::string_view text, double def, double max, double min) {
    const double v = realIn(text, max, min).value_or(def);
    // Counts in steps of 0.0625 degrees: 21.5 gives 344 and -5 gives -80.
    return static_cast<int>(common::delphiRound(v / TEMP_QUANT_12));
}

// Limits below 0 °C keep the low 16 bits of the step count (two's complement).
std::uint8_t temp_high_nibble(int value) {
    // -80 is 0xFFB0 in its low 16 bits, so this gives 255 and temp_low_nibble 176; each carries a
    // whole byte.
    return static_cast<std::uint8_t>((static_cast<unsigned>(value) >> 8) & 0xFF);
}

std::uint8_t temp_low_nibble(int value) { return static_cast<std::uint8_t>(static_cast<unsigned>(value) & 0xFF); }

std::uint8_t adc_value_s(std::string_view text, double def, double max, double min) {
    const double v = realIn(text, max, min).value_or(def);
    // Scales percent to 0..1023 and drops the two lowest bits to fit a byte: 20 gives 204.6,
    // rounded to 205, then 51. A max above 100 would overflow the byte.
    return static_cast<std::uint8_t>(common::delphiRound(v * 1023 / 100) >> 2);
}

Event5 convert_eventcc(int eventin, int devind, std::span<const EventLists> devices, EventArray* eventearray) {
    Event5 e = Unresolved;
    if (devind >= 1 && devind <= static_cast<int>(devices.size())) {
        const EventLists& d = devices[devind - 1];
        const auto i = static_cast<std::size_t>(eventin);
        // A negative eventin turns into a huge index in the cast, hence the sign test. The lists
        // may differ in length; only a missing name is accepted, and then the default limits
        // apply.
        if (eventin >= 0 && i < d.ids.size() && i < d.states.size() && !d.ids[i].empty() && !d.states[i].empty()) {
            const std::string& name = i < d.names.size() ? d.names[i] : std::string();
            e = encode(d.ids[i], d.states[i], name, eventin, Variant::Catalogue);
        }
    }
    store(eventearray, e);
    return e;
}

Event5 convert_eventc(std::string_view text, const EventLists& shown, EventArray* eventearray) {
    // The whole name must match, and of equal names the first wins. A listed name goes before the
    // two prefixes below, even if its own entry proves incomplete.
    const auto it = std::find(shown.names.begin(), shown.names.end(), text);
    if (it == shown.names.end()) {
        if (startsWith(text, "lExtDev-")) {
            const Event5 e = DecodeExt(text);
            store(eventearray, e);
            return e;
        }
        if (startsWith(text, "lDirEvt-")) {
            // DecodeDirect fills eventearray with all ten bytes itself; calling store here would
            // clear the last five again.
            const Direct10 d = DecodeDirect(text, eventearray);
            return {d[0], d[1], d[2], d[3], d[4]};
        }
        store(eventearray, Unresolved);
        return Unresolved;
    }
    const auto i = static_cast<std::size_t>(it - shown.names.begin());
    Event5 e = Unresolved;
    if (i < shown.ids.size() && i < shown.states.size() && !shown.ids[i].empty() && !shown.states[i].empty())
        e = encode(shown.ids[i], shown.states[i], *it, 255, Variant::ComboBox);
    store(eventearray, e);
    return e;
}

Direct10 DecodeDirect(std::string_view text, EventArray* eventearray) {
    Direct10 d{};
    constexpr std::string_view prefix = "lDirEvt-";
    // Seven pairs of hex digits are needed, and anything after them is ignored. A shorter text
    // gives ten zeros, not Unresolved.
    if (startsWith(text, prefix) && text.size() - prefix.size() > 13) {
        std::array<std::uint8_t, 7> b{};
        for (std::size_t i = 0; i < b.size(); ++i)
            b[i] = common::hextochars(text[prefix.size() + 2 * i], text[prefix.size() + 2 * i + 1]);
        // The first two pairs move behind the other five: "01020A0B0C0D0E" gives 10, 11, 12, 13,
        // 14, 1, 2 and three zeros.
        d = {b[2], b[3], b[4], b[5], b[6], b[0], b[1], 0, 0, 0};
    }
    if (eventearray) {
        eventearray->fill(0);
        std::copy(d.begin(), d.end(), eventearray->begin());
    }
    return d;
}

Event5 DecodeExt(std::string_view text) {
    // lExtDev-<address>-<letter>-<port>-<state>
    const auto parts = common::splitOn(text, '-');
    // A part that is missing reads as empty, so a cut-off text still decodes without reading past
    // the list.
    auto part = [&](std::size_t i) { return i < parts.size() ? parts[i] : std::string_view(); };
    const int address = common::chkint(part(1).substr(0, 3), 0, 255, 255);
    const std::uint8_t letter = part(2).empty() ? 0 : static_cast<std::uint8_t>(part(2)[0]);
    const int port = common::chkint(part(3), 0, 255, 255);
    const std::uint8_t state = part(4).empty() ? 0 : static_cast<std::uint8_t>(part(4)[0]);
    // "lExtDev-12-A-3-1" gives 22, 12, 65, 3, 49: letter and state go out as character codes. An
    // address of 255, given or substituted for a bad one, becomes 0, whereas a bad port stays 255.
    return {SETLIGHTSTATE, static_cast<std::uint8_t>(address == 255 ? 0 : address), letter,
            static_cast<std::uint8_t>(port), state};
}

std::vector<std::string> externEventLines(std::uint8_t h, std::uint8_t l, const Event5& event) {
    std::vector<std::string> lines{"lExternEvent"};
    lines.resize(9);
    lines.push_back("Direct Event Dont change this file");
    lines.push_back(std::to_string(h));
    lines.push_back(std::to_string(l));
    for (std::uint8_t b : event) lines.push_back(std::to_string(b));
    return lines;
}

std::filesystem::path writeExternEventFile(const std::filesystem::path& folder, std::uint8_t h, std::uint8_t l,
                                           const Event5& event, std::string* error) {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    // Fills a tm of our own; plain localtime uses a shared buffer that another thread could
    // overwrite.
    localtime_r(&t, &tm);
    const std::string stem = common::getfilename(common::fileDateTime(tm));
    std::string text;
    for (const std::string& line : externEventLines(h, l, event)) text += line + "\r\n";
    // An event request: losing it loses the event.
    common::Placed placed =
        common::createAndLink(folder, text, common::underscoreNames(stem, ".run", common::MarkAt::AfterStem, 1000),
                              common::Durability::Durable);
    // error may be null, and on success it is left untouched, so callers go by the returned path.
    if (!placed && error) *error = placed.error;
    return placed.path;
}

} // namespace domora::codec
