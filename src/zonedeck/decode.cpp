#include "zonedeck/decode.h"

#include "common/names.h"
#include "common/numbers.h"
#include "common/text.h"
#include "common/textfile.h"

#include <algorithm>
#include <cmath>

namespace zonedeck {

namespace {

double roundTenth(double v) { return static_cast<double>(common::delphiRound(v * 10.0)) / 10.0; }
bool bit(std::uint8_t b, int j) { return (b >> j) & 1; }

// Record lengths of the doubled serial status and how much of each repeat
// is compared, in the order domora's bus decoder tries them.
struct Doubled {
    std::size_t length, compared;
};
constexpr Doubled kDoubled[] = {{52, 52}, {122, 122}, {72, 71}, {55, 51}};

}  // namespace

std::optional<Frame> takeBinary(std::span<const std::uint8_t> datagram) {
    std::size_t n = std::min(datagram.size(), kFrameMax);
    if (n < 6)
        return std::nullopt;
    Frame f{};
    unsigned sum = 0;
    for (std::size_t i = 0; i + 2 < n; ++i)
        sum += datagram[i];
    unsigned got = (static_cast<unsigned>(datagram[n - 2]) << 8) | datagram[n - 1];
    if ((sum & 0xFFFF) == got) {
        std::copy_n(datagram.begin(), n, f.begin());
        return f;
    }
    for (const auto& d : kDoubled) {
        // domora relays the receive buffer: exactly the record and its repeat.
        if (n != 2 * d.length)
            continue;
        if (std::equal(datagram.begin(), datagram.begin() + static_cast<std::ptrdiff_t>(d.compared),
                       datagram.begin() + static_cast<std::ptrdiff_t>(d.length))) {
            std::copy_n(datagram.begin(), std::min(n, f.size() - 1), f.begin() + 1);
            return f;
        }
    }
    return std::nullopt;
}

double adctotemperature(int h, int l, double offset, double reference, double divisor) {
    double raw = h * 256 + l;
    return roundTenth((raw * reference / 1023.0 * divisor + offset) / 100.0);
}

double adctopercent(int h, int l) { return (h * 256 + l) * 100.0 / 1023.0; }

double adctoinvpercent(int h, int l) {
    return static_cast<double>(common::delphiRound((1023 - (h * 256 + l)) * 1000.0 / 1023.0)) / 10.0;
}

double adctolinear(int raw, double slope, double offset, double reference) {
    return static_cast<double>(common::delphiRound((raw * reference / 1023.0 + offset) / slope * 10000.0)) / 10.0;
}

namespace {

void decodeHeat(State& s, const Frame& f) {
    auto& h = s.heat;
    const auto& cap = s.heatCaptions;
    std::uint8_t b47 = f[47], b48 = f[48], b49 = f[49], b50 = f[50], b51 = f[51];
    h.recuspeed = b51 & 3;
    h.recutemp = b50 & 31;
    h.recuwinter = bit(b50, 7);
    h.recumodetext = h.recuwinter ? cap[2] : cap[3];
    h.recuauto = bit(b50, 6);
    h.recumodetext += h.recuauto ? cap[4] : cap[5];
    h.watercooler = bit(b51, 7);
    h.gwc = bit(b51, 6);
    h.auxgwcfan = bit(b51, 5);
    h.bonfirehotair = bit(b51, 4);

    h.ventilation = bit(b49, 5);
    h.statusventilation = h.ventilation ? cap[17] : cap[18];
    h.ventheaterpump = bit(b49, 4);
    if (h.ventheaterpump)
        h.statusventilation += cap[19];
    h.valvedirection = 0;
    if (bit(b49, 6)) {
        h.statusventilation += " ,+";
        h.valvedirection = 1;
    }
    if (bit(b49, 7)) {
        h.statusventilation += " ,-";
        h.valvedirection = -1;
    }

    h.solarpump = bit(b49, 2);
    h.statussolar = h.solarpump ? cap[17] : cap[18];

    h.boilerenabled = bit(b49, 3);
    h.statusboiler = h.boilerenabled ? cap[17] : cap[18];
    h.boilerpump = bit(b49, 1);
    if (h.boilerpump)
        h.statusboiler += cap[25];
    h.boileroutoffuel = bit(b48, 4);
    if (h.boileroutoffuel)
        h.statusboiler += cap[26];
    h.boileralarm = bit(b48, 5);
    if (h.boileralarm)
        h.statusboiler += " ,!!Alarm!!";
    if (bit(b48, 6))
        h.statusboiler += cap[29];
    if (bit(b48, 7))
        h.statusboiler += cap[31];
    h.boilerpower = bit(b48, 7);
    h.feederoverride = bit(b47, 0);
    if (h.feederoverride)
        h.statusboiler += cap[33];

    h.bonfirelevel = b48 & 7;
    if (h.bonfirelevel == 0)
        h.statusbonfire = cap[18];
    else if (h.bonfirelevel == 7)
        h.statusbonfire = "!!Alarm!!";
    else
        h.statusbonfire = std::string(1, static_cast<char>('0' + h.bonfirelevel));
    h.bonfirepump = bit(b49, 0);
    if (h.bonfirepump)
        h.statusbonfire += cap[36];
    h.bonfiresensorerror = bit(b48, 3);
    if (h.bonfiresensorerror)
        h.statusbonfire += cap[37];
}

int decodebusframe(State& s, const Frame& f, int start, double now) {
    int slot = -1;
    for (int i = 0; i < kSlots && !s.bus[i].devname.empty(); ++i)
        if (s.bus[i].adrh == f[start] && s.bus[i].adrl == f[start + 1]) {
            slot = i;
            break;
        }
    if (slot < 0)
        return -1;
    auto& d = s.bus[slot];
    d.lasttime = now;
    d.present = true;
    bool heating = f[start] == 1 && f[start + 1] == 1;
    if (heating) {
        decodeHeat(s, f);
        for (int i = 0; i < 16; ++i)
            s.heat.temps[i] = adctotemperature(f[3 + 2 * i], f[4 + 2 * i], -27315, 5000, 10);
        for (int i = 0; i < 16; ++i)
            d.temps[i] = s.heat.temps[i];
    } else {
        d.currentprogram = f[29];
    }
    for (int i = 0; i < 8; ++i) {
        int h = f[3 + 2 * i], l = f[4 + 2 * i];
        d.adcs[i] = adctopercent(h, l);
        d.temps[i] = adctotemperature(h, l, -27315, 5000, 10);
        d.lights[i] = adctoinvpercent(h, l);
    }
    int outBase = heating ? 35 : 19;
    for (int k = 0; k < 24; ++k)
        d.outs[k] = bit(f[outBase + k / 8], k % 8);
    if (heating)
        d.currentprogram = f[39];
    for (int k = 0; k < 8; ++k)
        d.outs[24 + k] = bit(f[24], k);
    if (!heating)
        for (int k = 0; k < 8; ++k) {
            d.ints[k] = bit(f[23], k);
            d.ins[k] = bit(f[22], k);
        }
    return slot;
}

void decodeEth(ethernet_zn_tq_lk_sq& e, const Frame& f) {
    for (int i = 0; i < 16; ++i) {
        int h = f[72 + 2 * i], l = f[73 + 2 * i];
        e.adcs[i] = adctopercent(h, l);
        e.adcsind[i] = h * 256 + l;
        e.temps[i] = adctotemperature(h, l, -27315, 3300, 10);
        e.temps9701[i] = adctolinear(e.adcsind[i], e.slope9701, e.offset9701, e.vcc);
        e.temps9700[i] = adctolinear(e.adcsind[i], e.slope9700, e.offset9700, e.vcc);
    }
    for (int k = 0; k < 160; ++k)
        e.xdouts[k] = bit(f[104 + k / 8], k % 8);
    for (int k = 0; k < 96; ++k) {
        e.xdins[k] = bit(f[124 + k / 8], k % 8);
        e.xalarms[k] = bit(f[136 + k / 8], k % 8);
        e.xwarnings[k] = bit(f[148 + k / 8], k % 8);
        e.xmonitorings[k] = bit(f[160 + k / 8], k % 8);
    }
    e.currentprogram = f[172];
    e.currentzone = f[173];
    e.currentadcprogram = f[174];
    if (e.currentprogram < 24)
        e.currentprogramname = e.programsnames[e.currentprogram];
    if (e.currentzone < 21)
        e.currentzonename = e.zonenames[e.currentzone];
    if (e.currentadcprogram < 24)
        e.currentadcprogramname = e.adcprogramsnames[e.currentadcprogram];
}

}  // namespace

Decoded decodeBinary(State& s, const Frame& f, double now) {
    Decoded r;
    r.bus = decodebusframe(s, f, 1, now);
    if (s.hubIndex >= 0 && ((f[1] >= 1 && f[1] <= 99) || f[2] >= 240)) {
        auto& hub = s.eth[s.hubIndex];
        hub.present = true;
        hub.lasttime = now;
        decodeEth(hub, f);
        r.hub = true;
    }
    if ((f[1] == 0 || f[1] >= 100) && f[2] < 240 && f[3] == 's') {
        for (int i = 0; i < s.ethCount; ++i)
            if (s.eth[i].adrh == f[1] && s.eth[i].adrl == f[2]) {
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
        if (!v || t.empty() || t.find('$') != std::string::npos || t.find('x') != std::string::npos)
            return false;
        if (field < targets.size())
            *targets[field] = *v;
        ++field;
        ++count;
    }
    return true;
}

}  // namespace

bool parsetextstatus(State& s, std::string_view text, double now) {
    auto lines = common::splitLines(text);
    auto line = [&](std::size_t i) { return common::trim(common::lineAt(lines, i)); };
    std::string name = line(0), h = line(1), l = line(2);
    int slot = findbusbyaddress(s, h + "-" + l);
    if (slot < 0 || !common::caseInsensitiveEquals(s.bus[slot].devname, name))
        return false;
    auto& d = s.bus[slot];
    d.present = true;
    d.lasttime = now;
    d.currentprogram = common::chk_int(line(3));
    d.currentprogramname = line(4);
    std::string outs = line(5), ins = line(6);
    for (std::size_t k = 0; k < 35; ++k)
        d.outs[k] = k < outs.size() && outs[k] == '1';
    for (std::size_t k = 0; k < 8; ++k) {
        d.ints[k] = k < ins.size() && ins[k] == '1';
        d.ins[k] = 8 + k < ins.size() && ins[8 + k] == '1';
    }
    std::size_t count = 0;
    // The sender writes the heating layout only for the controller at (1,1).
    if (d.adrh == 1 && d.adrl == 1) {
        s.heat.temps.fill(0);
        d.temps.fill(0);
        std::array<double, 16> v{};
        std::array<double*, 16> t{};
        for (std::size_t i = 0; i < 16; ++i)
            t[i] = &v[i];
        bool ok = parseValues(common::lineAt(lines, 7), t, count);
        for (std::size_t i = 0; i < 16 && i < count; ++i)
            s.heat.temps[i] = d.temps[i] = v[i];
        if (!ok)
            return false;
        // Each of these lines is "<state> TAB <keyword>".
        s.heat.statusbonfire = line(8);
        s.heat.statusboiler = line(9);
        s.heat.statussolar = line(10);
        s.heat.statusventilation = line(11);
        return true;
    }
    d.temps.fill(0);
    d.lights.fill(0);
    d.adcs.fill(0);
    // Sent as 8 temperatures, 8 percent values, 8 light levels.
    std::array<double*, 24> t{};
    for (std::size_t i = 0; i < 8; ++i) {
        t[i] = &d.temps[i];
        t[8 + i] = &d.adcs[i];
        t[16 + i] = &d.lights[i];
    }
    return parseValues(common::lineAt(lines, 7), t, count);
}

}  // namespace zonedeck
