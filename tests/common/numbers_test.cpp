/*
 * Runs tables of texts through the number readers and checks what each gives for good, malformed
 * and out-of-range input. None reports an error separately: the caller gets its own default, or -1
 * from chk_int and check_int64, so a real "-1" looks the same as a failure there.
 */
#include "common/numbers.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

namespace {

struct IntCase {
    std::string text;
    int chkint;         // bounds 1..10000, default 1200
    int chk_int;        // -1 when invalid
    std::int64_t int64; // -1 when invalid
};

TEST(Numbers, IntegerTexts) {
    // Leading blanks are skipped but a trailing one spoils the text. "$", "0x" and "x" start
    // hexadecimal digits, with a sign allowed before "$".
    const std::vector<IntCase> cases = {
        {"1500", 1500, 1500, 1500},
        {"5", 5, 5, 5},
        {" 5", 5, 5, 5},
        {"   +7", 7, 7, 7},
        {"5 ", 1200, -1, -1},
        {"$10", 16, 16, 16},
        {"0x10", 16, 16, 16},
        {"x10", 16, 16, 16},
        {"0X1f", 31, 31, 31},
        {"-$10", 1200, -16, -16},
        {"-7", 1200, -7, -7},
        {"0", 1200, 0, 0},
        {"10001", 1200, 10001, 10001},
        {"-1", 1200, -1, -1},
        {"2147483647", 1200, INT_MAX, 2147483647},
        {"2147483648", 1200, -1, 2147483648},
        {"-2147483648", 1200, INT_MIN, -2147483648LL},
        {"-2147483649", 1200, -1, -2147483649LL},
        {"$FFFFFFFF", 1200, -1, 4294967295LL},
        {"9223372036854775807", 1200, -1, INT64_MAX},
        {"-9223372036854775808", 1200, -1, INT64_MIN},
        {"9223372036854775808", 1200, -1, -1},
        {"99999999999999999999999", 1200, -1, -1},
        {"", 1200, -1, -1},
        {" ", 1200, -1, -1},
        {"abc", 1200, -1, -1},
        {"12a", 1200, -1, -1},
        {"1,5", 1200, -1, -1},
        {"1.5", 1200, -1, -1},
        {"inf", 1200, -1, -1},
        {"-", 1200, -1, -1},
        {"$", 1200, -1, -1},
        {"0x", 1200, -1, -1},
        {"- 5", 1200, -1, -1},
        {"$1G", 1200, -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("text \"" + c.text + "\"");
        // A value outside 1 to 10000 gives the default and is not clamped: 10001 becomes 1200.
        EXPECT_EQ(common::chkint(c.text, 1, 10000, 1200), c.chkint);
        EXPECT_EQ(common::chk_int(c.text), c.chk_int);
        EXPECT_EQ(common::check_int64(c.text), c.int64);
    }
}

// The explicit length keeps the NUL in the string; without it only "5" would be passed.
TEST(Numbers, EmbeddedNulIsInvalid) { EXPECT_EQ(common::chk_int(std::string("5\0", 2)), -1); }

TEST(Numbers, CheckIntHasNoBounds) {
    EXPECT_EQ(common::check_int("-300000", 9), -300000);
    EXPECT_EQ(common::check_int("x", 9), 9);
    EXPECT_EQ(common::check_int("$FF", 9), 255);
    // Without a prefix, FF is not taken as hexadecimal.
    EXPECT_EQ(common::check_int("FF", 9), 9);
}

TEST(Numbers, FloatTexts) {
    const std::vector<std::pair<std::string, double>> cases = {
        {"1.5", 1.5},   {"1,5", 7}, {"150", 7},  {"0", 0},     {" 2.5", 2.5}, {"2.5 ", 7},
        {"+3", 3},      {"-1", 7},  {".5", 0.5}, {"5.", 5},    {"1e1", 10},   {"1.5E+1", 15},
        {"25e-1", 2.5}, {"1e", 7},  {"e5", 7},   {".", 7},     {"1e999", 7},  {"inf", 7},
        {"nan", 7},     {"", 7},    {"0x10", 7}, {"1.5.2", 7}, {"100", 100},  {"100.0001", 7},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE("text \"" + text + "\"");
        // Bounds are inclusive: 100 passes, 100.0001 gives 7. "1,5" gives 7 too, as only a point
        // separates decimals.
        EXPECT_DOUBLE_EQ(common::check_float(text, 0, 100, 7), expected);
    }
}

} // namespace
