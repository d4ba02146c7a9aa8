/*
 * Turns hexadecimal text into byte values and numbers back into text, with hexDigitValue as the
 * one digit test behind the others.
 */
#include "common/hex.h"

namespace common {

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isHexDigit(char c) { return hexDigitValue(c) >= 0; }

std::uint8_t hextochars(char first, char second) {
    int high = hexDigitValue(first);
    if (high < 0) high = 0;
    int low = hexDigitValue(second);
    // "4G" gives 0x44, while "G7" gives 0x07.
    if (low < 0) low = high;
    return static_cast<std::uint8_t>(high * 16 + low);
}

std::string hex(int n) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // Unsigned, so the shift brings in zeros and the loop ends for a negative n too.
    auto v = static_cast<std::uint32_t>(n);
    std::string out;
    do {
        out.insert(out.begin(), kDigits[v & 0xF]);
        v >>= 4;
    } while (v != 0);
    if (out.size() < 2) out.insert(out.begin(), '0');
    return out;
}

} // namespace common
