#include "common/diskname.h"
#include "common/names.h"
#include "common/textfile.h"
#include "common/uniquefile.h"
#include "support/namecases.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/fsx.h"

namespace fs = std::filesystem;
namespace fsx = common::fsx;

namespace {

TEST(DiskName, TextBecomesUtf8ByOneRuleAndListsBackAsTheSameText) {
    struct Case {
        const char* what;
        std::string text, disk;
    };
    const Case cases[] = {
        {"ASCII", "Kitchen 1.txt", "Kitchen 1.txt"},
        {"code page 1250 letters",
         "Temperatura Kot\xB3"
         "a",
         "Temperatura Kot\xC5\x82"
         "a"},
        {"euro sign and an undefined byte", "\x80\x81", "\xE2\x82\xAC\xC2\x81"},
        // "PÓŁNOC" in the page is D3 A3, which reads as UTF-8 too: it is
        // text all the same, and converted.
        {"capitals that form UTF-8", "P\xD3\xA3NOC", "P\xC3\x93\xC5\x81NOC"},
        {"a three-byte form", "\xEA\xB3\xB9", "\xC4\x99\xC5\x82\xC4\x85"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string disk = common::diskName(c.text);
        EXPECT_EQ(disk, c.disk);
        EXPECT_TRUE(common::isValidUtf8(disk));
        EXPECT_EQ(common::shownName(disk), c.text) << "the name made lists back as the same text";
        EXPECT_EQ(common::listedName(disk).text, c.text);
    }
    for (int b = 0x80; b < 0x100; ++b) {
        const std::string one(1, static_cast<char>(b));
        EXPECT_EQ(common::shownName(common::diskName(one)), one) << "byte " << b;
    }
    EXPECT_FALSE(common::isValidUtf8("\xC0\x80"));     // overlong
    EXPECT_FALSE(common::isValidUtf8("\xED\xA0\x80")); // surrogate
    EXPECT_FALSE(common::isValidUtf8("\xE2\x82"));     // cut short
}

// A listed name is carried as its bytes: whatever they are, the path made
// from them reaches them, and its text is for showing only.
TEST(DiskName, AListedNameLeadsBackToItsOwnBytes) {
    for (const auto& c : support::nameCases(".run")) {
        SCOPED_TRACE(c.what);
        const common::ListedName n = common::listedName(c.disk);
        EXPECT_EQ(n.disk, c.disk);
        EXPECT_EQ(n.in("/base/emails").native(), "/base/emails/" + c.disk);
        EXPECT_EQ(common::shownName(n.in("/base/emails").filename().native()), n.text);
        EXPECT_TRUE(common::matchesPattern(n.text, "*.RUN"));
    }
    // UTF-8 letters the page has show as the page's text; other names show
    // as their own bytes read as the page.
    EXPECT_EQ(common::listedName("ROLETY D\xC3\x93\xC5\x81.run").text, "ROLETY D\xD3\xA3.run");
    EXPECT_EQ(common::listedName("ROLETY D\xD3\xA3.run").text, "ROLETY D\xD3\xA3.run");
    EXPECT_EQ(common::listedName("\xD0\x96\xD1\x83\xD0\xBA").text, "\xD0\x96\xD1\x83\xD0\xBA");
    EXPECT_EQ(common::listedName("aa\xB3.run").text, "aa\xB3.run");
    // A first byte 0x81 is a byte like any other: two names that differ
    // only there never share a text.
    EXPECT_EQ(common::shownName("\x81\xB3.run"), "\x81\xB3.run");
    EXPECT_NE(common::shownName("\x81\xB3.run"), common::shownName("\xB3.run"));
}

// A path reaches the disk as the bytes it holds: nothing converts a part,
// whatever it looks like.
TEST(DiskName, PathsAreTheirBytes) {
    support::TempDir dir{"diskname"};
    // A folder whose name is code page bytes, as the system lists it.
    const fs::path base = dir.path() / "inst\xB3";
    fs::create_directories(base / "emails");
    const fs::path file = base / "emails" / "a.run";
    ASSERT_TRUE(common::writeLines(file, {"1"}, common::Durability::Snapshot));
    EXPECT_TRUE(fs::exists(file)) << "written in place, not in a converted sibling";
    EXPECT_EQ(common::listSorted(dir.path(), "*", common::Entries::All).size(), 1u);
    EXPECT_EQ(common::readFile(file), "1\r\n");
    EXPECT_TRUE(fsx::exists(base / "emails"));
    EXPECT_EQ(common::findCaseInsensitive(base, "EMAILS/A.RUN"), file);
}

// The one way from text to a path never leaves the folder it is given,
// whatever the caller checked; bytes read back from a program's own files
// join as they stand, and never replace the folder either.
TEST(DiskName, TextNeverLeavesItsFolder) {
    const fs::path d = "/inst/emails";
    for (const std::string text : {"", "/etc/passwd", "../x.run", "a/../../x", "a//b", "./x", "a/.", "a/"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(common::isTextPathName(text));
        EXPECT_THROW(common::textPath(d, text), common::NameRefused);
    }
    EXPECT_THROW(common::textPath(d, std::string("x\0y", 3)), common::NameRefused);
    try {
        common::textPath(d, "../G\xF3ra");
        ADD_FAILURE() << "not refused";
    } catch (const common::NameRefused& e) {
        EXPECT_STREQ(e.what(), "\"../G\xF3ra\" cannot be a file name");
    }
    EXPECT_EQ(common::textPath(d, "schedule/G\xF3ra.run"), d / "schedule" / "G\xC3\xB3ra.run");
    EXPECT_EQ(common::textPath(d, "..x.run"), d / "..x.run") << "dots inside a name are a name";
    // Stored bytes: joined as they are, an absolute one inside the folder.
    EXPECT_EQ(d / common::DiskPart("G\xF3ra.run"), fs::path("/inst/emails/G\xF3ra.run"));
    EXPECT_EQ(d / common::DiskPart("/etc/passwd"), fs::path("/inst/emails/etc/passwd"));
    // One separator, and none before a name with no folder.
    EXPECT_EQ(fs::path("/inst/") / common::DiskPart("x"), fs::path("/inst/x"));
    EXPECT_EQ(fs::path() / common::DiskPart("x"), fs::path("x"));
    // A part is never the folder itself nor leads out of it: bytes made at
    // run time give nothing (a fixed name of that kind does not compile).
    for (const std::string& bad : std::vector<std::string>{"", ".", "..", "../x", "a/../../b", "a/.", std::string("x\0y", 3)}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(common::DiskPart::of(bad));
    }
    // Kept bytes that cannot be a part lead nowhere: a file made, a folder
    // created or a name removed under them fails and touches neither the
    // folder nor the working folder.
    {
        support::TempDir tmp("partpath");
        std::ofstream(tmp.path() / "upload.txt") << "kept";
        const fs::path cwd = fs::current_path();
        fs::current_path(tmp.path() / "");
        for (const std::string bad : {"", ".", ".."}) {
            SCOPED_TRACE(bad);
            const fs::path p = common::partPath(tmp.path(), bad);
            std::error_code ec;
            EXPECT_FALSE(fs::create_directories(p, ec));
            EXPECT_TRUE(ec);
            EXPECT_FALSE(fs::remove(p / "upload.txt", ec));
            EXPECT_FALSE(std::ofstream(p / "upload.txt").is_open());
        }
        fs::current_path(cwd);
        std::ifstream in(tmp.path() / "upload.txt");
        std::string kept;
        std::getline(in, kept);
        EXPECT_EQ(kept, "kept");
        EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
    }
    EXPECT_EQ(common::partPath("/inst", "55-3"), fs::path("/inst/55-3"));
    // Parts joined, and numbers, are parts without a check: the dots of two
    // never meet as "..".
    EXPECT_EQ((common::DiskPart("a.") + common::DiskPart(".b")).bytes(), "a..b");
    EXPECT_EQ((common::DiskPart("a/b") + common::DiskPart("/c")).bytes(), "a/b/c");
    EXPECT_EQ((common::DiskPart::number(-7) + common::DiskPart(".txt")).bytes(), "-7.txt");
    EXPECT_FALSE(common::DiskPart::ofText(".."));
    EXPECT_EQ(common::DiskPart::of("..x")->bytes(), "..x");
    EXPECT_EQ(common::DiskPart::ofText("G\xF3ra")->bytes(), "G\xC3\xB3ra") << "text takes the rule";
    fs::path p = d;
    p /= common::DiskPart("a\xB3");
    p += common::DiskPart(".~12-0");
    EXPECT_EQ(p, fs::path("/inst/emails/a\xB3.~12-0"));
}

// A text fits a path where each of its parts is a name of at most 255 bytes
// on disk, where code page letters take two.
TEST(DiskName, ATextFitsWhereEachPartIsAtMostTheLongestName) {
    const struct {
        std::string text;
        bool fits;
    } cases[] = {
        {std::string(255, 'a'), true},
        {std::string(256, 'a'), false},
        {"logs/" + std::string(255, 'a'), true},
        {std::string(255, 'a') + "/" + std::string(256, 'b'), false},
        {std::string(127, '\xB3') + "x", true},  // 254 + 1 bytes
        {std::string(128, '\xB3'), false},       // 256 bytes
        {"a/../b", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.size());
        EXPECT_EQ(common::fitsTextPath(c.text), c.fits);
    }
}

// Files written, looked up and listed by their names as text land under
// UTF-8 names, and every lookup finds them whatever the case.
TEST(DiskName, WritersReadersAndListingsMeetOnTheUtf8Name) {
    support::TempDir dir{"diskname"};
    const fs::path d = dir.path();
    const std::string name = "\x8Cwiat\xB3o Kuchnia.txt"; // "Światło Kuchnia.txt"
    ASSERT_TRUE(common::writeLines(common::textPath(d, name), {"1"}, common::Durability::Snapshot));
    EXPECT_TRUE(fs::exists(d / "\xC5\x9A"
                               "wiat\xC5\x82o Kuchnia.txt"));
    EXPECT_FALSE(fs::exists(d / name));
    const fs::path found = common::findCaseInsensitive(d, "\x9CWIAT\xA3O kuchnia.TXT"); // other case
    EXPECT_EQ(found.filename().native(),
              "\xC5\x9A"
              "wiat\xC5\x82o Kuchnia.txt");
    EXPECT_EQ(common::readFile(found), "1\r\n");
    const auto all = common::listSorted(d);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all.front().text, name);
    EXPECT_EQ(all.front().disk, "\xC5\x9A" "wiat\xC5\x82o Kuchnia.txt");
    // Names that are no UTF-8, or whose page text reads as UTF-8 ("DÓŁ"
    // is D3 A3), are listed so that they lead back to the same file: read,
    // moved and removed under their own bytes, and found by their text.
    for (const std::string& disk : {std::string("aa\xB3" "1.run"), std::string("ROLETY D\xC3\x93\xC5\x81.run"),
                                   std::string("ROLETY D\xD3\xA3.run")}) {
        SCOPED_TRACE(disk);
        { std::ofstream(d / disk) << "x"; }
        const auto listed = common::listSorted(d, "*.run");
        ASSERT_EQ(listed.size(), 1u);
        const common::ListedName& one = listed.front();
        EXPECT_EQ(one.disk, disk);
        EXPECT_EQ(common::readFile(one.in(d)), "x");
        EXPECT_TRUE(fsx::exists(one.in(d)));
        const fs::path found = common::findCaseInsensitive(d, one.text);
        EXPECT_EQ(found.filename().native(), disk);
        EXPECT_EQ(common::readFile(found), "x");
        fsx::rename(one.in(d), d / "moved.old");
        EXPECT_EQ(common::readFile(d / "moved.old"), "x");
        fs::remove(d / "moved.old");
    }
    // A name the system makes from that text is the UTF-8 one, and found
    // again without regard to case.
    ASSERT_TRUE(common::writeLines(d / common::diskName("ST\xD3\xA3.txt"), {"2"}, common::Durability::Snapshot));
    EXPECT_TRUE(fs::exists(d / "ST\xC3\x93\xC5\x81.txt"));
    EXPECT_EQ(common::readFile(common::findCaseInsensitive(d, "st\xF3\xB3.TXT")), "2\r\n");
    // A missing name is given in its disk form, ready to be created.
    EXPECT_EQ(common::findCaseInsensitive(d, "G\xF3ra.txt").filename().native(), "G\xC3\xB3ra.txt");
}

} // namespace
