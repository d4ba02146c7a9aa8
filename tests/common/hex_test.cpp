/*
 * Checks hex conversion both ways, from digit pairs to values and from numbers to text, then runs
 * each byte value through both to show that they agree.
 */
#include "common/hex.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

struct PairCase {
    char first, second;
    int value;
};

TEST(Hex, HextocharsReadsPairsAndCarriesDamagedDigits) {
    const PairCase cases[] = {
        {'0', '0', 0x00},
        {'F', 'F', 0xFF},
        {'f', 'f', 0xFF},
        {'a', 'B', 0xAB},
        {'9', 'c', 0x9C},
        {'7', '1', 0x71},
        // A non-digit takes the value of the digit read before it ...
        {'5', 'G', 0x55},
        {'e', ' ', 0xEE},
        // ... and 0 when it is the first of the pair.
        {'G', '5', 0x05},
        {'z', 'z', 0x00},
        {'\0', 'A', 0x0A},
    };
    for (const auto& c : cases) EXPECT_EQ(common::hextochars(c.first, c.second), c.value) << c.first << c.second;
}

TEST(Hex, HexIsUpperCaseWithAtLeastTwoDigits) {
    // Two digits are a minimum, not a limit: 256 gives three, and -1 gives the eight of its 32-bit
    // two's complement pattern.
    const std::pair<int, const char*> cases[] = {
        {0, "00"}, {5, "05"}, {171, "AB"}, {255, "FF"}, {256, "100"}, {4096, "1000"}, {-1, "FFFFFFFF"},
    };
    for (const auto& [n, text] : cases) EXPECT_EQ(common::hex(n), text) << n;
}

TEST(Hex, EveryByteRoundTrips) {
    for (int b = 0; b < 256; ++b) {
        auto text = common::hex(b);
        // Stops the test here on a wrong length, since the next line indexes both characters.
        ASSERT_EQ(text.size(), 2u);
        EXPECT_EQ(common::hextochars(text[0], text[1]), b);
    }
}

TEST(Hex, DigitValuesOfEitherCase) {
    // The characters '/', ':', '@', 'G' and 'g' sit directly beside the digit ranges in ASCII, so
    // a bound off by one shows.
    const std::pair<char, int> cases[] = {{'0', 0},  {'9', 9},  {'a', 10}, {'F', 15}, {'f', 15}, {'g', -1},
                                          {'G', -1}, {'/', -1}, {':', -1}, {'@', -1}, {' ', -1}};
    for (const auto& [c, value] : cases) {
        EXPECT_EQ(common::hexDigitValue(c), value) << c;
        EXPECT_EQ(common::isHexDigit(c), value >= 0) << c;
    }
}

} // namespace
