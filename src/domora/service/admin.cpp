/*
 * Builds the byte strings and frames that the administration forms send, and works out the path of
 * the extender's image. Nothing is sent from here: TAdmin and TAdmin2 pass the results to their
 * hooks. The only state is two fixed lists, which also fill the boxes of the Admin form, so what
 * the user picks and what is accepted here stay the same.
 */
#include "common/fsx.h"
#include "domora/service/admin.h"

#include "common/names.h"
#include "common/textfile.h"

#include <algorithm>

namespace fs = common::fsx;

namespace domora::admin {

const std::vector<std::string>& speeds() {
    static const std::vector<std::string> s{"9600", "19200", "38400", "57600", "115200"};
    return s;
}

// A parity's place in this list goes into the command as its last byte, so a new order changes
// what is sent.
const std::vector<std::string>& parities() {
    static const std::vector<std::string> p{"None", "Even", "Odd", "Mark", "Space"};
    return p;
}

std::optional<std::string> transparentCommand(const std::string& speed, const std::string& parity) {
    const auto& s = speeds();
    if (std::find(s.begin(), s.end(), speed) == s.end()) return std::nullopt;
    const auto& p = parities();
    const auto at = std::find(p.begin(), p.end(), parity);
    const int position = at == p.end() ? 0 : static_cast<int>(at - p.begin());
    // 19200 with "Odd" gives 0xF8, 16, 0xF8, 16, 2. The highest listed speed gives 96; one above
    // 306000 would no longer fit in the byte.
    const char rate = static_cast<char>(std::stoi(speed) / 1200);
    return std::string{'\xF8', rate, '\xF8', rate, static_cast<char>(std::max(position, 1))};
}

Bytes addressChangeFrame(std::uint8_t th, std::uint8_t tl, std::uint8_t nh, std::uint8_t nl) {
    return {11, th, tl, 'e', 'A', 'D', 'R', 'C', 'H', nh, nl, 0, 0, 0};
}

std::string clearExtenderCommand(int position) {
    return std::string{'\xF7', static_cast<char>('a' + position)} + "eCLR";
}

std::string paddedKey(const std::string& key) {
    if (key.empty()) return key;
    std::string k = key;
    while (k.size() < 8) k += '0';
    return k;
}

// The mask keeps a large kind from touching the 128 bit: direct with kind 2 gives 130.
std::uint8_t modeByte(bool direct, int encoderKind) {
    return static_cast<std::uint8_t>((direct ? 128 : 0) + (encoderKind & 15));
}

Bytes externalSettingsFrame(const std::string& key, std::uint8_t mode) {
    Bytes b(255, 0);
    b[0] = 254, b[1] = 2, b[2] = 1, b[3] = 'S', b[4] = 0;
    // The key ends at byte 12 at the latest; a ninth character would land on the mode byte.
    for (std::size_t i = 0; i < 8 && i < key.size(); ++i) b[5 + i] = static_cast<std::uint8_t>(key[i]);
    b[13] = mode;
    return b;
}

Bytes encoderFrame(int serial, int kind) {
    // Only the low 16 bits go out, high byte first: 70000 becomes 4464, sent as 17 and 112.
    const unsigned s = static_cast<unsigned>(serial) & 0xFFFF;
    return {15,
            2,
            1,
            'e',
            'H',
            'C',
            'S',
            'P',
            'G',
            'M',
            static_cast<std::uint8_t>(s >> 8),
            static_cast<std::uint8_t>(s & 255),
            static_cast<std::uint8_t>(kind),
            0,
            0,
            0};
}

std::string processorType(const fs::path& base, int n) {
    const fs::path prc = common::findCaseInsensitive(common::findCaseInsensitive(base, "devices aliases"),
                                                     "85-" + std::to_string(n) + ".prc");
    std::error_code ec;
    if (!fs::exists(prc, ec)) return "18F4523";
    return common::readLine(prc, 0);
}

fs::path extenderImage(const fs::path& base, const std::string& variant, const std::string& type) {
    return common::findCaseInsensitive(base, "snx" + variant + "_" + type + ".bin");
}

} // namespace domora::admin
