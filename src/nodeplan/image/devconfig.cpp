/*
 * Packs the settings into a fixed 256-byte block and stores it as the new value of the layout
 * entry "DeVcOnFiG". Numbers are cut to their low byte, so an index of -1 is stored as 255. Bytes
 * 16 to 27 and 63 to 255 are not assigned and stay 0. The image buffer itself changes only when
 * DeviceImage::writeValues runs afterwards.
 */
#include "nodeplan/image/devconfig.h"

#include "common/numbers.h"
#include "common/text.h"

#include <algorithm>

namespace nodeplan::image {

namespace {

// The rule with a default: -1 for an empty text, the default for a text that
// is no decimal integer.
int withDefault(const std::string& text, int def) {
    if (text.empty()) return -1;
    const int v = common::chk_int(text);
    // chk_int answers -1 for text it cannot read, so the text itself is compared to tell a typed
    // "-1" from a failure.
    if (v == -1 && text != "-1") return def;
    return v;
}

std::array<int, 4> octetsOf(const char* address) {
    std::array<int, 4> o{};
    auto parts = common::splitOn(address, '.');
    for (std::size_t i = 0; i < 4 && i < parts.size(); ++i) o[i] = common::chk_int(parts[i]);
    return o;
}

} // namespace

std::array<std::uint8_t, 4> ipOctets(const std::string& text, const std::array<int, 4>& defaults) {
    std::array<std::string, 4> parts;
    std::string rest = text;
    for (int i = 0; i < 3; ++i) {
        const auto dot = rest.find('.');
        // With too few dots the last piece still lands in the fourth part: "10.5" gives the parts
        // "10", "", "" and "5", hence 10.255.255.5.
        if (dot == std::string::npos) continue; // empty part; the rest moves on
        parts[i] = rest.substr(0, dot);
        rest = rest.substr(dot + 1);
    }
    parts[3] = rest;
    std::array<std::uint8_t, 4> out{};
    for (int i = 0; i < 4; ++i) out[i] = common::lowByte(withDefault(parts[i], defaults[i]));
    return out;
}

std::array<std::uint8_t, 256> deviceConfigBlock(DeviceConfigInputs& in, char filler) {
    std::array<std::uint8_t, 256> b{};
    auto lb = [](int v) { return common::lowByte(v); };
    b[0] = lb(in.ReportLevel);
    b[1] = lb(in.ZoneChangeDelay);
    b[2] = lb(in.alarmTime);
    b[3] = lb(in.WarningTime);
    b[4] = lb(in.MonitoringTime);
    b[5] = lb(in.EarlyWarningTime);
    b[6] = lb(in.DelayOnChangeDirection);
    // Bit 5 stays 0. The shifts bind tighter than the ORs, so each flag reaches its own bit.
    b[7] = static_cast<std::uint8_t>(in.AdditionalRollers | in.DirectAdcEvents << 1 | in.DisablePop3 << 2 |
                                     in.DisableSmsReceive << 3 | in.DisableSmsSend << 4 | in.AdditionalSensors << 6 |
                                     in.DisableGSM << 7);
    b[8] = lb(in.RollersMovementTime);
    b[9] = static_cast<std::uint8_t>(in.DisableUartLogging | in.MinutesTimeOut << 1);
    // The six boxes fill bits 2 to 7 above the two flags: the first adds 4, the last 128.
    for (int i = 0; i < 6; ++i) b[9] |= static_cast<std::uint8_t>(in.CheckBoxes[i] << (2 + i));
    b[10] = lb(in.RollersActivationTime);
    b[11] = lb(in.Domora1DevsCount);
    int port = common::chk_int(in.UDPPort);
    if (port == -1) {
        in.UDPPort = "6789";
        port = 6789;
    }
    // Low byte first: 6789 is stored as 133, 26 (26 * 256 + 133).
    b[12] = lb(port);
    b[13] = lb(port >> 8);
    if (in.TCPAuthorisation < 0) in.TCPAuthorisation = 0;
    b[14] = lb(in.TCPAuthorisation);
    b[15] = static_cast<std::uint8_t>(in.IPSNTP | in.DisableSNTP << 1 | in.PropagateLocalTime << 2);
    std::string pw = in.Password;
    // The field is always ten bytes: "abc" becomes "abc", three fillers and four zeros. A text
    // longer than ten is cut by the copy below.
    if (pw.size() < 6) pw.append(6 - pw.size(), filler);
    if (pw.size() < 10) pw.append(10 - pw.size(), '\0');
    std::copy_n(pw.begin(), 10, b.begin() + 28);
    auto put = [&b](std::size_t at, const std::array<std::uint8_t, 4>& o) {
        std::copy(o.begin(), o.end(), b.begin() + at);
    };
    put(38, ipOctets(in.SNTPip, octetsOf(kDefaultSntp)));
    // Bit 5 is set on top of the number: "1" gives 33. An empty text stays -1 under the OR and is
    // stored as 255.
    b[42] = lb(withDefault(in.timezone, 1) | 32);
    put(43, ipOctets(in.dns1, octetsOf(kDefaultDns1)));
    put(47, ipOctets(in.dns2, octetsOf(kDefaultDns2)));
    put(51, ipOctets(in.ip1, {192, 168, 0, 250}));
    put(55, ipOctets(in.ipmask, {255, 255, 255, 0}));
    put(59, ipOctets(in.ipgateway, {192, 168, 0, 253}));
    return b;
}

void builddeviceconfig(DeviceImage& image, DeviceConfigInputs& in, char filler) {
    // Built before the label is looked up, so the repairs to `in` reach the caller even when the
    // layout has no such entry.
    const auto block = deviceConfigBlock(in, filler);
    const int i = image.findconfigparam("DeVcOnFiG");
    if (i == 0) return;
    auto& p = image.ConfigParams[i];
    std::copy_n(block.begin(), std::min(p.Size, 256), p.NewValue.begin());
}

} // namespace nodeplan::image
