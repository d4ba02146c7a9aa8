/*
 * Turns status messages, binary datagrams or text, into the fields of State. A datagram goes
 * through takeBinary, which accepts or refuses it and returns a Frame; decodeBinary then offers
 * that frame to the bus decoder and to the Ethernet decoder, and both may use it. Text goes to
 * parsetextstatus instead. Bus and Ethernet records update only entries whose address State
 * already holds, so the device tables must be filled first. An accepted message marks its entry
 * present and stamps it with the caller's time.
 */
#include "zonedeck/decode.h"

#include "common/names.h"
#include "common/numbers.h"
#include "common/statusrecord.h"
#include "common/text.h"
#include "common/textfile.h"

#include <algorithm>
#include <cmath>

namespace zonedeck {

using namespace common::statusrecord;

namespace {

// Rounds to one decimal by way of a whole number: 23.47 becomes 234.7, then 235, then 23.5.
double roundTenth(double v) { return static_cast<double>(common::delphiRound(v * 10.0)) / 10.0; }
bool bit(std::uint8_t b, int j) { return (b >> j) & 1; }
// True when at least one bit of the mask is set, not necessarily all of them.
bool has(std::uint8_t b, std::uint8_t mask) { return (b & mask) != 0; }

} // namespace

// Accepts a datagram in one of two forms: with a checksum in its last two bytes, or as a bus
// record sent twice in a row. Anything under six bytes is refused, and input beyond kFrameMax is
// cut off before the checks.
std::optional<Frame> takeBinary(std::span<const std::uint8_t> datagram) {
    std::size_t n = std::min(datagram.size(), kFrameMax);
    if (n < 6) return std::nullopt;
    Frame f{};
    unsigned sum = 0;
    for (std::size_t i = 0; i + 2 < n; ++i) sum += datagram[i];
    // The checksum is stored high byte first and covers all bytes before it. If those add up to
    // 301, the last two must be 1 and 45, since 256 + 45 = 301.
    unsigned got = (static_cast<unsigned>(datagram[n - 2]) << 8) | datagram[n - 1];
    if ((sum & 0xFFFF) == got) {
        std::copy_n(datagram.begin(), n, f.begin());
        return f;
    }
    // Record lengths in the order domora's bus decoder tries them.
    for (const auto& d : RECORD_LENGTHS) {
        // domora relays the receive buffer: exactly the record and its repeat.
        if (n != 2 * d.length) continue;
        // The second copy starts at d.length. Only the first d.compared bytes have to agree, so
        // the two copies may differ after that.
        if (std::equal(datagram.begin(), datagram.begin() + static_cast<std::ptrdiff_t>(d.compared),
                       datagram.begin() + static_cast<std::ptrdiff_t>(d.length))) {
            // The record's fields stay at its own positions; only the
            // address moves to bytes 1 and 2, over the command byte.
            std::copy_n(datagram.begin(), n, f.begin());
            f[0] = 0;
            // Read from the datagram and not from f, so the bytes being overwritten cannot spoil
            // the source.
            f[1] = datagram[ADDRESS_HIGH];
            f[2] = datagram[ADDRESS_LOW];
            return f;
        }
    }
    return std::nullopt;
}

// Works in hundredths of a degree until the last step, and `divisor` multiplies. With offset
// -27315 and divisor 10, a scaled reading of 2981.5 becomes 29815, then 2500, then 25.0.
double adctotemperature(int h, int l, double offset, double reference, double divisor) {
    double raw = h * 256 + l;
    return roundTenth((raw * reference / double(ADC_MAX) * divisor + offset) / 100.0);
}

// The high byte counts 256, so 2 and 16 make 528. The result is not rounded; a count of ADC_MAX
// gives 100.
double adctopercent(int h, int l) { return (h * 256 + l) * 100.0 / double(ADC_MAX); }

// Runs the other way from adctopercent: a count of 0 gives 100 and ADC_MAX gives 0, here rounded
// to tenths.
double adctoinvpercent(int h, int l) {
    return static_cast<double>(common::delphiRound((ADC_MAX - (h * 256 + l)) * 1000.0 / double(ADC_MAX))) / 10.0;
}

// The result is (reading + offset) / slope * 1000, rounded to tenths. A scaled reading of 900 with
// offset -400 and slope 20000 gives 0.025, then 250, then 25.0. The slope must not be zero.
double adctolinear(int raw, double slope, double offset, double reference) {
    return static_cast<double>(common::delphiRound((raw * reference / double(ADC_MAX) + offset) / slope * 10000.0)) /
           10.0;
}

namespace {

// Each status text starts with an assignment, which drops the text of the previous frame, and then
// grows by appending, so the order of the tests is the order of the words shown.
void decodeHeat(State& s, const Frame& f) {
    auto& h = s.heat;
    // Caption line n of the captions file is kept at n - 1.
    const auto cap = [&](int line) -> const std::string& { return s.heatCaptions[std::size_t(line - 1)]; };
    std::uint8_t b47 = f[HEAT_C], b48 = f[HEAT_A], b49 = f[HEAT_F], b50 = f[HEAT_R], b51 = f[HEAT_W];
    h.recuspeed = b51 & W_SPEED;
    h.recutemp = b50 & R_SET_POINT;
    h.recuwinter = has(b50, R_WINTER);
    h.recumodetext = h.recuwinter ? cap(HET_WINTER) : cap(HET_SUMMER);
    h.recuauto = has(b50, R_MANUAL);
    h.recumodetext += h.recuauto ? cap(HET_MANUAL) : cap(HET_AUTO);
    h.watercooler = has(b51, W_RADIATOR);
    h.gwc = has(b51, W_GWC);
    h.auxgwcfan = has(b51, W_AUX_GWC);
    h.bonfirehotair = has(b51, W_DGP);

    h.ventilation = has(b49, F_VENTILATION_ON);
    h.statusventilation = h.ventilation ? cap(HET_ON) : cap(HET_OFF);
    h.ventheaterpump = has(b49, F_HEATER_ON);
    if (h.ventheaterpump) h.statusventilation += cap(HET_HEATER_ON);
    // Starts at 0 for a valve at rest. If both direction bits are set, the text gets both marks
    // and the down value, -1, remains.
    h.valvedirection = 0;
    if (has(b49, F_VALVE_UP)) {
        h.statusventilation += " ,+";
        h.valvedirection = 1;
    }
    if (has(b49, F_VALVE_DOWN)) {
        h.statusventilation += " ,-";
        h.valvedirection = -1;
    }

    h.solarpump = has(b49, F_SOLAR_PUMP);
    h.statussolar = h.solarpump ? cap(HET_ON) : cap(HET_OFF);

    h.boilerenabled = has(b49, F_BOILER_ON);
    h.statusboiler = h.boilerenabled ? cap(HET_ON) : cap(HET_OFF);
    h.boilerpump = has(b49, F_BOILER_PUMP);
    if (h.boilerpump) h.statusboiler += cap(HET_BOILER_PUMP);
    h.boileroutoffuel = has(b48, A_NO_FUEL);
    if (h.boileroutoffuel) h.statusboiler += cap(HET_NO_FUEL);
    h.boileralarm = has(b48, A_BOILER_ALARM);
    if (h.boileralarm) h.statusboiler += " ,!!Alarm!!";
    if (has(b48, A_BOILER_POWER_OFF)) h.statusboiler += cap(HET_POWER_OFF);
    if (has(b48, A_FEEDER_ON)) h.statusboiler += cap(HET_FEEDER_ON);
    // Power as the controller's own decoder in domora reads it.
    h.boilerpower = !has(b48, A_BOILER_POWER_OFF);
    h.feederoverride = has(b47, C_FEEDER_EXTERNAL);
    if (h.feederoverride) h.statusboiler += cap(HET_FEEDER_EXTERNAL);

    // Zero and the alarm level have their own texts; another level is shown as one digit, so 3
    // becomes "3". That holds only for levels up to 9.
    h.bonfirelevel = b48 & A_FIREPLACE_LEVEL;
    if (h.bonfirelevel == 0)
        h.statusbonfire = cap(HET_OFF);
    else if (h.bonfirelevel == FIREPLACE_ALARM_LEVEL)
        h.statusbonfire = "!!Alarm!!";
    else
        h.statusbonfire = std::string(1, static_cast<char>('0' + h.bonfirelevel));
    h.bonfirepump = has(b49, F_FIREPLACE_PUMP);
    if (h.bonfirepump) h.statusbonfire += cap(HET_FIREPLACE_PUMP);
    h.bonfiresensorerror = has(b48, A_FIREPLACE_SENSORS);
    if (h.bonfiresensorerror) h.statusbonfire += cap(HET_FIREPLACE_SENSORS);
}

// A bus record in a frame: its fields at the record's own positions counted
// from the frame's first byte, its address at `start` and the byte after.
int decodebusframe(State& s, const Frame& f, int start, double now) {
    int slot = -1;
    // The used slots are packed at the front: the first empty name ends the search, so a device
    // stored behind a gap would not be found.
    for (int i = 0; i < kSlots && !s.bus[i].devname.empty(); ++i)
        if (s.bus[i].adrh == f[start] && s.bus[i].adrl == f[start + 1]) {
            slot = i;
            break;
        }
    if (slot < 0) return -1;
    auto& d = s.bus[slot];
    d.lasttime = now;
    d.present = true;
    // The heating controller is known by its address alone, and that choice decides where the
    // outputs and the program number are read below.
    bool heating = f[start] == HEATING_ADRH && f[start + 1] == HEATING_ADRL;
    if (heating) {
        decodeHeat(s, f);
        for (int i = 0; i < HEAT_SENSORS; ++i)
            s.heat.temps[i] = adctotemperature(f[HEAT_TEMPS + 2 * i], f[HEAT_TEMPS + 2 * i + 1], -27315, 5000, 10);
        for (int i = 0; i < HEAT_SENSORS; ++i) d.temps[i] = s.heat.temps[i];
    } else {
        d.currentprogram = f[STATUS_PROGRAM];
    }
    for (int i = 0; i < ADC_CHANNELS; ++i) {
        int h = f[STATUS_ADC + 2 * i], l = f[STATUS_ADC + 2 * i + 1];
        d.adcs[i] = adctopercent(h, l);
        d.temps[i] = adctotemperature(h, l, -27315, 5000, 10);
        d.lights[i] = adctoinvpercent(h, l);
    }
    std::size_t outBase = heating ? HEAT_OUT : STATUS_OUT;
    // Three bytes hold outputs 0 to 23, lowest bit first: k = 10 is bit 2 of the second byte.
    // Outputs 24 to 31 come from a separate byte.
    for (int k = 0; k < 24; ++k) d.outs[k] = bit(f[outBase + k / 8], k % 8);
    if (heating) d.currentprogram = f[HEAT_PROGRAM2];
    for (int k = 0; k < 8; ++k) d.outs[24 + k] = bit(f[STATUS_OUT25], k);
    // For the heating controller ints and ins keep the values they had.
    if (!heating)
        for (int k = 0; k < 8; ++k) {
            d.ints[k] = bit(f[STATUS_INT], k);
            d.ins[k] = bit(f[STATUS_IN], k);
        }
    return slot;
}

void decodeEth(ethernet_zn_tq_lk_sq& e, const Frame& f) {
    for (int i = 0; i < ETH_ADC_CHANNELS; ++i) {
        int h = f[ETH_ADCS + 2 * i], l = f[ETH_ADCS + 2 * i + 1];
        e.adcs[i] = adctopercent(h, l);
        // The raw count is stored before the two linear conversions below, which start from it and
        // from the slope, offset and supply value held in the entry.
        e.adcsind[i] = h * 256 + l;
        e.temps[i] = adctotemperature(h, l, -27315, 3300, 10);
        e.temps9701[i] = adctolinear(e.adcsind[i], e.slope9701, e.offset9701, e.vcc);
        e.temps9700[i] = adctolinear(e.adcsind[i], e.slope9700, e.offset9700, e.vcc);
    }
    for (int k = 0; k < ETH_OUTPUTS; ++k) e.xdouts[k] = bit(f[ETH_OUTS + k / 8], k % 8);
    for (int k = 0; k < ETH_INPUTS; ++k) {
        e.xdins[k] = bit(f[ETH_INS + k / 8], k % 8);
        e.xalarms[k] = bit(f[ETH_ALARMS + k / 8], k % 8);
        e.xwarnings[k] = bit(f[ETH_WARNINGS + k / 8], k % 8);
        e.xmonitorings[k] = bit(f[ETH_MONITORINGS + k / 8], k % 8);
    }
    e.currentprogram = f[ETH_PROGRAM];
    e.currentzone = f[ETH_ZONE];
    e.currentadcprogram = f[ETH_ADCPROGRAM];
    // A number outside the name table leaves the previous name in place; the number itself is
    // still updated.
    if (e.currentprogram < 24) e.currentprogramname = e.programsnames[e.currentprogram];
    if (e.currentzone < 21) e.currentzonename = e.zonenames[e.currentzone];
    if (e.currentadcprogram < 24) e.currentadcprogramname = e.adcprogramsnames[e.currentadcprogram];
}

} // namespace

// The bus lookup and the Ethernet part are independent, so one frame can fill both. The two
// address tests below exclude each other: 5 and 17 can only be the hub, as can 0 and 250, while 0
// and 17 can only be another controller.
Decoded decodeBinary(State& s, const Frame& f, double now) {
    Decoded r;
    // Starts at byte 1, where takeBinary puts the address of a repeated record.
    r.bus = decodebusframe(s, f, 1, now);
    if (s.hubIndex >= 0 && ((f[ETH_ADRH] >= 1 && f[ETH_ADRH] <= 99) || f[ETH_ADRL] >= 240)) {
        // The hub entry is chosen by its index, without comparing its stored address with the
        // frame.
        auto& hub = s.eth[s.hubIndex];
        hub.present = true;
        hub.lasttime = now;
        decodeEth(hub, f);
        r.hub = true;
    }
    if ((f[ETH_ADRH] == 0 || f[ETH_ADRH] >= 100) && f[ETH_ADRL] < 240 && f[ETH_COMMAND] == STATUS_COMMAND) {
        for (int i = 0; i < s.ethCount; ++i)
            if (s.eth[i].adrh == f[ETH_ADRH] && s.eth[i].adrl == f[ETH_ADRL]) {
                // The hub is not updated by this branch, yet a match on its address still ends the
                // search.
                if (i != s.hubIndex) {
                    auto& e = s.eth[i];
                    e.present = true;
                    e.lasttime = now;
                    decodeEth(e, f);
                    r.eth = i;
                }
                break;
            }
    }
    return r;
}

namespace {

// Values of line 8: "." and "," both read as the decimal separator.
bool parseValues(std::string line, std::span<double* const> targets, std::size_t& count) {
    // The added tab closes the last value like the others, so find succeeds on each pass. An empty
    // line becomes one empty field and fails.
    line = common::trim(line) + "\t";
    count = 0;
    std::size_t pos = 0;
    std::size_t field = 0;
    while (pos < line.size()) {
        auto tab = line.find('\t', pos);
        std::string t = common::trim(std::string_view(line).substr(pos, tab - pos));
        pos = tab + 1;
        std::replace(t.begin(), t.end(), ',', '.');
        auto v = common::parseFloat(t);
        // One bad field fails the whole line, but values before it are already stored in their
        // targets. A "$" or "x" is refused whatever parseFloat makes of it.
        if (!v || t.empty() || t.find('$') != std::string::npos || t.find('x') != std::string::npos) return false;
        // Surplus fields are still checked and counted but not stored, so count can exceed the
        // number of targets.
        if (field < targets.size()) *targets[field] = *v;
        ++field;
        ++count;
    }
    return true;
}

} // namespace

// Reads fixed line positions: name, two address parts, program number and name, outputs, inputs,
// values and, for the heating controller, four state lines. False can also mean that only the
// values were bad, with the entry already marked present.
bool parsetextstatus(State& s, std::string_view text, double now) {
    auto lines = common::splitLines(text);
    auto line = [&](std::size_t i) { return common::trim(common::lineAt(lines, i)); };
    std::string name = line(0), h = line(1), l = line(2);
    int slot = findbusbyaddress(s, h + "-" + l);
    // Address and name must both match, the name without regard to case, before anything is
    // changed.
    if (slot < 0 || !common::caseInsensitiveEquals(s.bus[slot].devname, name)) return false;
    auto& d = s.bus[slot];
    d.present = true;
    d.lasttime = now;
    d.currentprogram = common::chk_int(line(3));
    d.currentprogramname = line(4);
    std::string outs = line(5), ins = line(6);
    // A character other than "1", or one missing from a short line, means off.
    for (std::size_t k = 0; k < 35; ++k) d.outs[k] = k < outs.size() && outs[k] == '1';
    for (std::size_t k = 0; k < 8; ++k) {
        d.ints[k] = k < ins.size() && ins[k] == '1';
        // One line carries both sets: characters 0 to 7 are ints, and character 8 is ins[0].
        d.ins[k] = 8 + k < ins.size() && ins[8 + k] == '1';
    }
    std::size_t count = 0;
    // The sender writes the heating layout only for the controller at (1,1).
    if (d.adrh == 1 && d.adrl == 1) {
        s.heat.temps.fill(0);
        d.temps.fill(0);
        std::array<double, 16> v{};
        std::array<double*, 16> t{};
        for (std::size_t i = 0; i < 16; ++i) t[i] = &v[i];
        bool ok = parseValues(common::lineAt(lines, 7), t, count);
        // Runs before the result is tested, so readings ahead of a bad field are kept while the
        // four state texts stay as they were.
        for (std::size_t i = 0; i < 16 && i < count; ++i) s.heat.temps[i] = d.temps[i] = v[i];
        if (!ok) return false;
        // Each of these lines is "<state> TAB <keyword>".
        s.heat.statusbonfire = line(8);
        s.heat.statusboiler = line(9);
        s.heat.statussolar = line(10);
        s.heat.statusventilation = line(11);
        return true;
    }
    // Cleared first, so that values absent from the line read 0 instead of showing old readings.
    d.temps.fill(0);
    d.lights.fill(0);
    d.adcs.fill(0);
    // Sent as 8 temperatures, 8 percent values, 8 light levels.
    std::array<double*, 24> t{};
    for (std::size_t i = 0; i < 8; ++i) {
        t[i] = &d.temps[i];
        // Field 9 of the line, counted from 0, therefore lands in adcs[1], and field 17 in
        // lights[1].
        t[8 + i] = &d.adcs[i];
        t[16 + i] = &d.lights[i];
    }
    // A line with fewer than 24 good values still succeeds; the rest stay 0.
    return parseValues(common::lineAt(lines, 7), t, count);
}

} // namespace zonedeck
