#include "domora/config/image.h"

#include "common/numbers.h"
#include "domora/bus/codec.h"
#include "domora/config/settings.h"

#include <algorithm>

namespace domora::image {
namespace {

std::uint8_t byte(int v) { return static_cast<std::uint8_t>(v & 0xFF); }

// The position of the box's text among its entries, -1 when absent.
int textIndex(const Box& b) {
    const auto it = std::find(b.items.begin(), b.items.end(), b.text);
    return it == b.items.end() ? -1 : static_cast<int>(it - b.items.begin());
}

int adc_value(int index, int def) { return (index >= 0 && index <= 1023 ? index : def) / 4; }

int address(ZonarModel& m, const char* box) { return common::chkint(m.box(box).text, 1, 255, 55); }

// Five event bytes into `first`, the extension into the same positions of `partner`.
void scfggg(int start, Block& first, Block& partner, const SlotBytes& s) {
    std::copy_n(s.begin(), 5, first.begin() + start);
    std::copy_n(s.begin() + 5, 5, partner.begin() + start);
}

void header(Block& b, int h, int l, char tag) {
    b[0] = 0xFE;
    b[1] = byte(h);
    b[2] = byte(l);
    b[3] = static_cast<std::uint8_t>(tag);
}

// Alarm level of an input: "None" 0 .. "Error" 3 as the box lists them; 255 when absent.
std::uint8_t alarmLevel(const Box& b) {
    const int i = textIndex(b);
    return i < 0 ? 255 : byte(i);
}

} // namespace

EventConverter catalogueConverter(const ZonarModel& cm) {
    ZonarModel& m = const_cast<ZonarModel&>(cm);
    codec::EventLists shown{m.box("EvntID").items, m.box("EvntState").items, m.box("evntname").items};
    return [shown](const std::string& text) {
        codec::EventArray ea{};
        const codec::Event5 e = codec::convert_eventc(text, shown, &ea);
        SlotBytes s{};
        std::copy(e.begin(), e.end(), s.begin());
        // Only a direct event reaches another device: its address is the extension.
        if (text.rfind("lDirEvt-", 0) == 0) std::copy_n(ea.begin() + 5, 5, s.begin() + 5);
        return s;
    };
}

Speed busSpeed(const std::string& text) {
    const int v = common::check_int(text, 115200);
    for (int s : {9600, 19200, 38400, 57600, 115200, 230400})
        if (v == s) return Speed{s / 1200, s};
    return Speed{96, std::nullopt};
}

std::array<std::uint8_t, 2> tempLimit(const std::string& text) {
    const int v = codec::temp_value(text, 0.0, 100.0, -50.0);
    return {codec::temp_high_nibble(v), codec::temp_low_nibble(v)};
}

std::array<std::uint8_t, 2> get_temp_value_for_therm(int v) {
    if (v < 0 || v > 1023) return {0, 0};
    return {byte(v / 256), byte(v % 256)};
}

std::array<std::uint8_t, 8> get_external_outs_defaults(ZonarModel& m) {
    static const char* const groups[6][4] = {
        {"ComboBox8", "ComboBox9", "ComboBox10", "ComboBox11"},
        {"ComboBox12", "ComboBox13", "ComboBox20", "ComboBox21"},
        {"ComboBox23", "ComboBox25", "ComboBox27", "ComboBox28"},
        {"ComboBox31", "ComboBox32", "ComboBox33", "ComboBox36"},
        {"ComboBox37", "ComboBox41", "ComboBox43", "ComboBox44"},
        {"ComboBox47", "ComboBox48", "ComboBox49", "ComboBox51"},
    };
    std::array<std::uint8_t, 8> out{};
    for (int g = 0; g < 6; ++g) {
        int v = 0;
        for (int k = 0; k < 4; ++k) v = v << 2 | (get_index_(m.box(groups[g][k])) & 3);
        out[static_cast<std::size_t>(g)] = byte(v);
    }
    out[6] = out[7] = 0xFF;
    return out;
}

void buildFirst(Blocks& b, ZonarModel& m, int rsSpeed, const EventConverter& convert,
                const std::map<std::string, Box>& heating) {
    for (Block& x : b) x.fill(0);
    Block &w = b[0], &W = b[2], &U = b[3];
    header(w, m.wasadrh, m.wasadrl, 'w');
    header(W, m.wasadrh, m.wasadrl, 'W');
    header(U, m.wasadrh, m.wasadrl, 'U');
    w[DEVICE_ADDRESS] = byte(address(m, "DAddrH"));
    w[DEVICE_ADDRESS_LOW] = byte(address(m, "DAddrL"));
    w[RS_SPEED] = byte(rsSpeed);
    w[RESTARTAFTER] = byte(common::chkint(m.box("ModFreq1").text, 0, 255, 255));
    const int rc = m.box("RCType").index;
    if (m.outrix())
        w[REMOTETYPE] = byte(255 - (rc >= 0 && rc <= 3 ? rc : 0));
    else
        w[REMOTETYPE] = byte(rc >= 0 && rc <= 2 ? rc : 1);
    w[IRMOD2] = 36;
    w[IRMOD_DUTY2] = 50;
    const int devs = m.box("DevsCount").index;
    w[LVD_NR] = byte((m.box("LVD").index == 1 ? 0x80 : 0) | (m.check("ViaComm") ? 0x40 : 0) |
                     (m.check("AutoStat") ? 0x20 : 0) | (devs >= 0 && devs <= 30 ? devs : 0));

    if (m.wasadrh == 1) {
        // The heating controller: its temperatures and hysteresis values.
        auto index = [&](const char* name) {
            const auto it = heating.find(name);
            return it == heating.end() ? -100000 : it->second.index; // absent: out of range
        };
        static const std::pair<const char*, int> values[] = {
            {"ComboBox1", 512},  {"ComboBox2", 512},  {"ComboBox3", 512},  {"ComboBox4", 512},  {"ComboBox14", 512},
            {"ComboBox11", 512}, {"ComboBox15", 512}, {"ComboBox5", 512},  {"ComboBox9", 512},  {"ComboBox12", 512},
            {"ComboBox7", 512},  {"ComboBox10", 512}, {"ComboBox19", 512}, {"ComboBox13", -48}, {"ComboBox16", -48},
            {"ComboBox6", -48},  {"ComboBox17", -48}, {"ComboBox8", -48},  {"ComboBox18", -48}, {"ComboBox20", -48},
            {"ComboBox21", 512},
        };
        int at = 12;
        for (const auto& [name, add] : values) {
            const auto v = get_temp_value_for_therm(index(name) + add);
            w[static_cast<std::size_t>(at)] = v[0];
            w[static_cast<std::size_t>(at + 1)] = v[1];
            at += 2;
        }
        w[54] = heating.count("ComboBox22") ? byte(index("ComboBox22")) : 0;
        w[56] = heating.count("ComboBox23") ? byte(index("ComboBox23")) : 0;
        return;
    }

    for (int n = 1; n <= 8; ++n) {
        const std::size_t k = static_cast<std::size_t>(n - 1);
        w[OFF_ADCMIN + k] = byte(adc_value(textIndex(m.box(nm("AdcL", n))), n == 2 ? 120 : 0));
        w[OFF_ADCMAX + k] = byte(adc_value(textIndex(m.box(nm("AdcH", n))), 1023));
    }
    if (m.outrix()) {
        const auto d = get_external_outs_defaults(m);
        std::copy(d.begin(), d.end(), w.begin() + OFF_TEMPMIN);
        std::fill_n(w.begin() + OFF_TEMPMAX, 8, 0xFF);
    } else {
        for (int n = 1; n <= 4; ++n) {
            const auto lo = tempLimit(m.box(nm("TempL", n)).text), hi = tempLimit(m.box(nm("TempH", n)).text);
            std::copy(lo.begin(), lo.end(), w.begin() + OFF_TEMPMIN + 2 * (n - 1));
            std::copy(hi.begin(), hi.end(), w.begin() + OFF_TEMPMAX + 2 * (n - 1));
        }
    }
    const int light = m.box("ComboBox17").index;
    w[OFF_MOVEMENT_SETS] = byte((light & 3) * 64 + m.box("ComboBox14").index);
    w[45] = byte(m.box("ComboBox15").index);
    w[46] = byte(light >= 0 && light <= 1023 ? light / 4 : 0);
    w[47] = byte(m.box("ComboBox18").index);
    // adccalclsb: the two low bits of each limit's index, four channels a byte.
    for (int n = 1; n <= 8; ++n) {
        const int shift = 2 * ((n - 1) % 4);
        const std::size_t second = n > 4 ? 1 : 0;
        w[OFF_ADCMINLSB + second] |= byte((m.box(nm("AdcL", n)).index & 3) << shift);
        w[OFF_ADCMAXLSB + second] |= byte((m.box(nm("AdcH", n)).index & 3) << shift);
    }
    std::fill_n(w.begin() + OFF_LIGHTMIN, 16, 0xFF);
    for (int n = 1; n <= 8; ++n) {
        w[static_cast<std::size_t>(OFF_INTALARM + n - 1)] = alarmLevel(m.box(nm("intwl", n)));
        w[static_cast<std::size_t>(OFF_INPUTALARM + n - 1)] = alarmLevel(m.box(nm("InpWL", n)));
    }
    auto slot = [&](int at, const std::string& box) { scfggg(at, w, W, convert(m.box(box).text)); };
    for (int n = 1; n <= 8; ++n) slot(OFF_INTLEVENTA + 5 * (n - 1), nm("intlev", n));
    for (int n = 1; n <= 4; ++n) {
        slot(OFF_TEMPLEVENTA + 10 * (n - 1), nm("TempLEv", n));
        slot(OFF_TEMPLEVENTA + 10 * (n - 1) + 5, nm("TempHEv", n));
        slot(OFF_LIGHTLEVENTA + 10 * (n - 1), nm("LightLEv", n));
        slot(OFF_LIGHTLEVENTA + 10 * (n - 1) + 5, nm("LightHEv", n));
    }
    for (int n = 1; n <= 8; ++n) slot(OFF_INPUTLEVENTA + 5 * (n - 1), nm("InputLEv", n));
}

void buildSecond(Blocks& b, ZonarModel& m, const EventConverter& convert) {
    Block &u = b[1], &U = b[3];
    u.fill(0);
    std::fill(U.begin() + 4, U.end(), 0);
    header(u, address(m, "DAddrH"), address(m, "DAddrL"), 'u');
    auto slot = [&](int at, const std::string& box) { scfggg(at, u, U, convert(m.box(box).text)); };
    for (int n = 1; n <= 8; ++n) {
        slot(OFF2_INPUTHEVENTA + 5 * (n - 1), nm("InputHEv", n));
        slot(OFF2_INTHEVENTA + 5 * (n - 1), nm("inthev", n));
        slot(OFF2_ADCLEVENTA + 5 * (n - 1), nm("AdcLEv", n));
        slot(OFF2_ADCHEVENTA + 5 * (n - 1), nm("AdcHEv", n));
        slot(OFF2_ADCOKEVENTA + 5 * (n - 1), nm("ADCOKEv", n));
    }
    for (int n = 1; n <= 4; ++n) {
        slot(OFF2_TEMPOKEVENTA + 5 * (n - 1), nm("TempOkEv", n));
        slot(OFF2_LIGHTOKEVENTA + 5 * (n - 1), nm("LightOkEv", n));
    }
    for (std::size_t i = 0; i < 3 && i < m.bthost.size(); ++i) u[244 + i] = static_cast<std::uint8_t>(m.bthost[i]);
    u[247] = byte(0x61 + m.wasadrl);
    for (std::size_t i = 0; i < 8 && i < m.btpass.size(); ++i) u[248 + i] = static_cast<std::uint8_t>(m.btpass[i]);
}

} // namespace domora::image
