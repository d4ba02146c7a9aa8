/*
 * Checks conversions between code page 1250, QString and UTF-8, with '?' for a character the page
 * lacks.
 */
#include "common/codepage.h"

#include <gtest/gtest.h>

TEST(CodePage, EveryByteSurvivesARoundTrip) {
    std::string all;
    for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
    EXPECT_EQ(common::toCp1250(common::fromCp1250(all)), all);
    EXPECT_EQ(common::utf8ToCp1250(common::cp1250ToUtf8(all)), all);
}

TEST(CodePage, PolishLettersAndEuro) {
    EXPECT_EQ(common::cp1250ToUtf8("\x80"), "\xE2\x82\xAC");
    // A plain d after \xF3 would extend that escape, hence \x64.
    EXPECT_EQ(common::toCp1250(QString::fromUtf8("Łódź")), "\xA3\xF3\x64\x9F");
    EXPECT_EQ(common::toCp1250(QString::fromUtf8("日")), "?");
}
