// Requests named in Polish letters whose code page bytes read as UTF-8 again
// ("ROLETY DÓŁ.run"), with the real domora on the bus simulator: as the
// oldest request and written while domora runs, each runs once on the bus,
// and the requests after it run once too.
#include "road.h"

#include "support/namecases.h"
#include "support/occurrences.h"

#include "common/diskname.h"
#include "common/names.h"
#include "common/text.h"
#include "common/textfile.h"

#include <algorithm>
#include "platform/system.h"

namespace {

using e2e::Proc;
using e2e::Road;
using support::occurrences;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST_F(Road, APolishNamedRequestRunsOnceAndTheQueueGoesOn) {
    ASSERT_FALSE(startBus({"zonar 55 3"}).empty()) << logs();
    Proc& domora = program("domora");
    ASSERT_TRUE(waitFor([&] { return fs::exists(base_ / "logs/status/55-3.sta"); }, 60s)) << logs();
    const fs::path emails = base_ / "emails";
    auto write = [&](const std::string& name, const std::string& line) {
        // Complete before it carries its name, as a writer leaves it.
        common::writeLines(emails / ".writing", {line}, common::Durability::Snapshot);
        fs::rename(emails / ".writing", emails / name);
    };
    const std::vector<std::string> rollers = {"ROLETY D\xC3\x93\xC5\x81.run", "ROLETY D\xD3\xA3.run",
                                              "ST\xC3\x93\xC5\x81 P\xC3\x93\xC5\x81KA.run"};
    // The oldest requests, older than the minute after which the oldest goes
    // first, and six good ones after them.
    for (const auto& name : rollers) {
        write(name, "Kitchen; Kitchen lights on");
        platform::setLastWriteTime(emails / name, std::chrono::system_clock::now() - 120s);
    }
    for (int i = 0; i < 6; ++i) write("good" + std::to_string(i) + ".run", "Kitchen; Kitchen lights off");
    ASSERT_TRUE(waitFor([&] { return occurrences(text(root_ / "bus.log"), "exec 55,3") >= 9; }, 90s)) << logs();
    EXPECT_TRUE(waitFor([&] { return support::listedTexts(emails, "*.run").empty(); }, 20s)) << logs();

    // Written while domora runs.
    for (const auto& name : rollers) write(name, "Kitchen; Kitchen lights on");
    write("good.run", "Kitchen; Kitchen lights off");
    ASSERT_TRUE(waitFor([&] { return occurrences(text(root_ / "bus.log"), "exec 55,3") >= 13; }, 60s)) << logs();
    EXPECT_TRUE(waitFor([&] { return support::listedTexts(emails, "*.run").empty(); }, 20s)) << logs();
    // Polling goes on for several frames more: nothing runs twice.
    const int frames = occurrences(text(root_ / "bus.log"), "rx ");
    ASSERT_TRUE(waitFor([&] { return occurrences(text(root_ / "bus.log"), "rx ") >= frames + 5; }, 30s)) << logs();
    EXPECT_EQ(occurrences(text(root_ / "bus.log"), "exec 55,3"), 13) << logs();
    EXPECT_FALSE(fs::exists(emails / "failed"));
    EXPECT_EQ(text(domora.out).find("Request "), std::string::npos) << text(domora.out);
}

// An installation under a folder named in code page bytes (not UTF-8): the
// base directory is bytes from the system, used as it is. Requests run,
// status files land in the installation, and nothing is made in a sibling
// folder of a converted name.
class CodePageRoad : public Road {
protected:
    void SetUp() override {
        fs::create_directories(installRoot());
        Road::SetUp();
    }
    fs::path installRoot() const override { return work_.path() / "Pi\xEAtro st\xF3\xB3"; }
};

TEST_F(CodePageRoad, EverythingWorksInPlace) {
    ASSERT_FALSE(startBus({"zonar 55 3"}).empty()) << logs();
    program("domora");
    ASSERT_TRUE(waitFor([&] { return fs::exists(base_ / "logs/status/55-3.sta"); }, 60s)) << logs();
    const fs::path emails = base_ / "emails";
    common::writeLines(emails / ".writing", {"Kitchen; Kitchen lights on"}, common::Durability::Snapshot);
    fs::rename(emails / ".writing", emails / "good.run");
    ASSERT_TRUE(waitFor([&] { return occurrences(text(root_ / "bus.log"), "exec 55,3") >= 1; }, 60s)) << logs();
    EXPECT_TRUE(waitFor([&] { return support::listedTexts(emails, "*.run").empty(); }, 20s)) << logs();
    EXPECT_FALSE(fs::exists(emails / "failed"));
    std::vector<std::string> top;
    for (const auto& e : fs::directory_iterator(work_.path())) top.push_back(e.path().filename().native());
    std::sort(top.begin(), top.end());
    EXPECT_EQ(top, (std::vector<std::string>{"Pi\xEAtro st\xF3\xB3", "bus.cfg", "bus.log", "out", "runtime", "tmp"}))
        << "nothing outside the installation";
}

// Views named in Polish letters, one folder in UTF-8 and one in code page
// bytes: domora starts, copies each view's template under the disk name of
// its text, and goes on decoding statuses.
TEST_F(CodePageRoad, ViewsNamedInAnyBytesAreCopiedAndNothingEnds) {
    const std::vector<std::pair<std::string, std::string>> views = {
        {"Pi\xC4\x99tro", "Pi\xC4\x99tro"},  // listed as UTF-8: "Piętro"
        {"Kuchnia \xB3", "Kuchnia \xC5\x82"}}; // listed as code page bytes: "Kuchnia ł"
    for (const auto& [listed, disk] : views) {
        fs::create_directories(base_ / "views" / listed);
        fs::create_directories(base_ / "all graphics" / listed);
        common::writeLines(base_ / "all graphics" / listed / (listed + ".asc"), {"template " + disk},
                           common::Durability::Snapshot);
    }
    ASSERT_FALSE(startBus({"zonar 55 3"}).empty()) << logs();
    Proc& domora = program("domora");
    ASSERT_TRUE(waitFor([&] { return fs::exists(base_ / "logs/status/55-3.sta"); }, 60s)) << logs();
    for (const auto& [listed, disk] : views) {
        SCOPED_TRACE(disk);
        EXPECT_EQ(text(base_ / "views_www" / disk / (disk + ".asc")), "template " + disk + "\r\n") << logs();
        // The view's own folder is the one listed, whatever its bytes.
        EXPECT_EQ(text(base_ / "views" / listed / (disk + ".asc")), "template " + disk + "\r\n") << logs();
    }
    EXPECT_FALSE(fs::exists(base_ / "views" / "Kuchnia \xC5\x82")) << "no twin of the listed folder";
    // Statuses keep coming and domora keeps running.
    const int frames = occurrences(text(root_ / "bus.log"), "rx ");
    ASSERT_TRUE(waitFor([&] { return occurrences(text(root_ / "bus.log"), "rx ") >= frames + 3; }, 60s)) << logs();
    EXPECT_EQ(waitExit(domora, 0ms), -1) << logs();
}

// View folders as long as a name may be (ASCII of 252 to 255 bytes, 127
// Polish letters in UTF-8, 127 and 128 in code page bytes) beside a short
// one: domora starts and keeps running, composes every view, copies the
// template where its name can be made, and says once each view whose
// template name cannot be.
TEST_F(Road, ViewsOfTheLongestNamesAreComposedAndEachTemplateLeftOutIsSaidOnce) {
    const std::string l = "\xC5\x82", a = "\xB9"; // "ł" in UTF-8, "ą" in code page bytes
    auto times = [](const std::string& s, int n) {
        std::string r;
        for (int i = 0; i < n; ++i) r += s;
        return r;
    };
    const std::vector<std::string> longViews = {std::string(252, 'v'), std::string(253, 'v'), std::string(254, 'v'),
                                                std::string(255, 'v'), times(l, 127), times(l, 127) + "x",
                                                times(a, 127), times(a, 128)};
    std::vector<std::string> views = longViews;
    views.push_back("Short");
    views.push_back("NoTemplate");
    for (const std::string& v : views) {
        const fs::path g = base_ / "all graphics" / v;
        fs::create_directories(g);
        fs::create_directories(base_ / "views" / v);
        for (const char* state : {" (0)", " (1)"})
            common::writeLines(g / ("Kitchen - Kitchen Out 1" + std::string(state) + ".asc"), {"lamp"},
                               common::Durability::Snapshot);
        // The template wherever its listed name fits.
        if (v.size() + 4 <= 255 && v != "NoTemplate")
            common::writeLines(g / (v + ".asc"), {"template"}, common::Durability::Snapshot);
    }
    ASSERT_FALSE(startBus({"zonar 55 3"}).empty()) << logs();
    Proc& domora = program("domora");
    for (const std::string& v : views) {
        SCOPED_TRACE(common::printable(v));
        EXPECT_TRUE(waitFor([&] { return fs::exists(base_ / "views" / v / "Kitchen - Kitchen Out 1.asc"); }, 60s))
            << logs();
    }
    EXPECT_EQ(text(base_ / "views_www/Short/Short.asc"), "template\r\n");
    EXPECT_EQ(text(base_ / "views/Short/Short.asc"), "template\r\n");
    const std::string out = text(domora.out);
    // A view without its template is no fault: nothing is said of it.
    EXPECT_EQ(occurrences(out, "View \"NoTemplate\""), 0) << out;
    EXPECT_EQ(occurrences(out, "View \"Short\""), 0) << out;
    for (const std::string& v : longViews) {
        const std::string disk = common::diskName(common::shownName(v));
        SCOPED_TRACE(common::printable(v));
        EXPECT_EQ(occurrences(out, "View \"" + disk + "\""), 1) << out;
        // Its folder under views_www where that name fits, and no template.
        std::error_code ec;
        EXPECT_EQ(fs::is_directory(base_ / "views_www" / disk, ec), disk.size() <= 255);
        if (disk.size() <= 255) {
            EXPECT_TRUE(fs::is_empty(base_ / "views_www" / disk, ec));
        }
    }
    // Statuses keep coming and domora keeps running.
    const int frames = occurrences(text(root_ / "bus.log"), "rx ");
    ASSERT_TRUE(waitFor([&] { return occurrences(text(root_ / "bus.log"), "rx ") >= frames + 3; }, 60s)) << logs();
    EXPECT_EQ(waitExit(domora, 0ms), -1) << logs();
    EXPECT_EQ(text(domora.out).find("filesystem_error"), std::string::npos);
}

} // namespace
