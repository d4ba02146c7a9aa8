#include "nodeplan/start/helpers.h"

#include <gtest/gtest.h>

namespace {

TEST(HelpersTest, GirCutsAtBlankTabSemicolonAnd19) {
    struct Case {
        std::string text;
        std::string cut;
        int value;
    };
    const std::vector<Case> cases = {
        {"125 us header", "125", 125},
        {"560\tpulse", "560", 560},
        // The cut keeps the ";" itself, so no number is left.
        {"33;comment", "33;", -1},
        {std::string("7\x13rest"), "7", 7}, // 19 is trimmed like a blank
        {"  42", "", -1},                   // a leading blank is the first cut
        {"", "", -1},
        {"99", "99", 99},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nodeplan::girs(c.text), c.cut) << c.text;
        EXPECT_EQ(nodeplan::gir(c.text), c.value) << c.text;
    }
}

TEST(HelpersTest, GetmaxNeedsMoreThanTenPercent) {
    EXPECT_EQ(nodeplan::getmax(100, 110), 100);
    EXPECT_EQ(nodeplan::getmax(100, 111), 111);
    EXPECT_EQ(nodeplan::getmax(100, 50), 100);
    EXPECT_EQ(nodeplan::getmax(0, 1), 1);
    EXPECT_EQ(nodeplan::getmax(0, 0), 0);
}

} // namespace
