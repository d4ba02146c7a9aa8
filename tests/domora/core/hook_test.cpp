// A hook between two parts of domora: an unset one says so on every call
// and hands back nothing; a set one runs and keeps its name.
#include "domora/core/hook.h"

#include "domora/core/messages.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

struct Table {
    domora::Hook<void(int&)> bump{"Bump"};
    domora::Hook<std::string(int)> name{"names"};
    domora::Hook<std::optional<int>()> maybe{"maybe"};
    domora::Hook<bool()> flag{"flag"};
};

class HookTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = domora::setLineSink([this](const domora::Line& l) { lines_.push_back(l.text); });
    }
    void TearDown() override { domora::setLineSink(std::move(previous_)); }

    domora::LineSink previous_;
    std::vector<std::string> lines_;
};

TEST_F(HookTest, UnsetHookSaysSoOnEveryCallAndReturnsNothing) {
    const Table t;
    int n = 1;
    t.bump(n);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(t.name(3), "");
    EXPECT_EQ(t.name(4), "");
    EXPECT_EQ(t.maybe(), std::nullopt);
    EXPECT_FALSE(t.flag());
    EXPECT_EQ(lines_,
              (std::vector<std::string>{"not available in this build: Bump", "not available in this build: names",
                                        "not available in this build: names", "not available in this build: maybe",
                                        "not available in this build: flag"}));
}

TEST_F(HookTest, SetHookRunsQuietlyWhetherAssignedOrDesignated) {
    Table t{.name = [](int i) { return "n" + std::to_string(i); }};
    t.bump = [](int& i) { ++i; };
    int n = 1;
    t.bump(n);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(t.name(3), "n3");
    EXPECT_TRUE(t.bump);
    EXPECT_STREQ(t.bump.what(), "Bump");
    // What the table leaves out keeps its name and says so.
    EXPECT_FALSE(t.maybe);
    EXPECT_STREQ(t.maybe.what(), "maybe");
    EXPECT_TRUE(lines_.empty());
}

} // namespace
