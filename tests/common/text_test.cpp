/*
 * Checks the small text and number helpers against fixed inputs and results. Strings are handled
 * as code page 1250 bytes, so letters outside ASCII are written as hex escapes. The tests share no
 * state and can run in any order.
 */
#include "common/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

TEST(Text, GetascivalPolishLetters) {
    // ą Ą ć Ć ę Ę ł Ł ń Ń ó Ó ś Ś ż Ż ź Ź in code page 1250.
    EXPECT_EQ(common::getascival("\xB9\xA5\xE6\xC6\xEA\xCA\xB3\xA3\xF1\xD1\xF3\xD3\x9C\x8C\xBF\xAF\x9F\x8F"),
              "aAcCeElLnNoOsSzZzZ");
    EXPECT_EQ(common::getascival("\xA3\xF3\x64\x9F"), "Lodz");
}

// Bytes above 127 that are no Polish letters become "_", while 1 to 127 pass unchanged. The
// literal is split after \x80 because the following b would be read as another hex digit.
TEST(Text, GetascivalOtherBytes) {
    // Euro, currency sign, Š and no-break space are no Polish letters.
    EXPECT_EQ(common::getascival("a\x80"
                                 "b\xA4\x8A\xA0"),
              "a_b___");
    std::string ascii;
    for (int b = 1; b < 128; ++b) ascii += static_cast<char>(b);
    EXPECT_EQ(common::getascival(ascii), ascii);
}

TEST(Text, Getfilename) {
    // A colon or slash becomes a comma and a blank, the other replaced characters one blank.
    // Length is judged after that: 214 letters and a colon grow to 216, are cut to 215, which
    // drops the blank, and get " etc".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Hall: lamp <on>", "Hall,  lamp  on "},
        {"Kitchen; light/on", "Kitchen; light, on"},
        {"a\\b", "a b"},
        {"*?|\"\xB9", "*?|\"\xB9"},
        {"", ""},
        {std::string(215, 'x'), std::string(215, 'x')},
        {std::string(216, 'x'), std::string(215, 'x') + " etc"},
        // The replacement itself makes it too long.
        {std::string(214, 'x') + ":", std::string(214, 'x') + ", etc"},
    };
    for (const auto& [label, expected] : cases) {
        SCOPED_TRACE(label);
        EXPECT_EQ(common::getfilename(label), expected);
    }
}

TEST(Text, DelphiRoundHalvesToEven) {
    // Ties go to the even neighbour. NaN gives 0, and values beyond the 64-bit range stop at its
    // ends.
    const std::vector<std::pair<double, std::int64_t>> cases = {
        {0.5, 0},
        {1.5, 2},
        {2.5, 2},
        {3.5, 4},
        {-0.5, 0},
        {-1.5, -2},
        {-2.5, -2},
        {2.4, 2},
        {2.6, 3},
        {-2.6, -3},
        {0.0, 0},
        {1e15 + 0.5, 1000000000000000},
        {std::nan(""), 0},
        {1e300, std::numeric_limits<std::int64_t>::max()},
        {-1e300, std::numeric_limits<std::int64_t>::min()},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value);
        EXPECT_EQ(common::delphiRound(value), expected);
    }
}

TEST(Text, GeneralText) {
    // At most 15 significant digits are kept, without trailing zeros.
    const std::vector<std::pair<double, std::string>> cases = {
        {1.5, "1.5"},
        {-0.25, "-0.25"},
        {100, "100"},
        {0.1, "0.1"},
        {1.0 / 3, "0.333333333333333"},
        {123456789012345678.0, "1.23456789012346e+17"},
        {1e20, "1e+20"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(common::generalText(value), expected);
}

TEST(Text, Trim) {
    EXPECT_EQ(common::trim(" \t a b \r\n"), "a b");
    EXPECT_EQ(common::trim("\x01x\x20"), "x");
    EXPECT_EQ(common::trim(" \r\n "), "");
    EXPECT_EQ(common::trim(""), "");
    // A no-break space (0xA0) is above 0x20 and stays.
    EXPECT_EQ(common::trim("\xA0x\xA0"), "\xA0x\xA0");
}

TEST(Text, LowByte) {
    // The result is the value modulo 256, also for negatives: 300 - 256 = 44, and -1 gives 255.
    EXPECT_EQ(common::lowByte(255), 255);
    EXPECT_EQ(common::lowByte(256), 0);
    EXPECT_EQ(common::lowByte(300), 44);
    EXPECT_EQ(common::lowByte(-1), 255);
    EXPECT_EQ(common::lowByte(-256), 0);
}

TEST(Text, FileDateTimeHasNoSlashOrColon) {
    std::tm t{};
    t.tm_year = 2024 - 1900;
    // tm_mon counts from 0, so 2 is printed as 03.
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 4;
    t.tm_min = 7;
    t.tm_sec = 9;
    EXPECT_EQ(common::fileDateTime(t), "2024-03-05 04_07_09");
}

} // namespace
