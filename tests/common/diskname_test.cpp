#include "common/diskname.h"
#include "common/names.h"
#include "common/textfile.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/fsx.h"

namespace fs = std::filesystem;
namespace fsx = common::fsx;

namespace {

TEST(DiskName, TextBecomesUtf8OnceAndComesBack) {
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
        // Text that happens to be UTF-8 already stays as it is, both ways:
        // the name on disk differs from the letters, but every program maps it
        // alike, so they still find it.
        {"capitals that form UTF-8", "P\xD3\xA3NOC", "P\xD3\xA3NOC"},
        // A name from disk whose letters the page lacks stays UTF-8 as text.
        {"letters outside the page", "\xD0\x96\xD1\x83\xD0\xBA", "\xD0\x96\xD1\x83\xD0\xBA"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string disk = common::diskName(c.text);
        EXPECT_EQ(disk, c.disk);
        EXPECT_TRUE(common::isValidUtf8(disk));
        EXPECT_EQ(common::diskName(disk), disk) << "a second conversion changes nothing";
        EXPECT_EQ(common::textName(disk), c.text);
    }
    for (int b = 0x80; b < 0x100; ++b) {
        const std::string one(1, static_cast<char>(b));
        EXPECT_EQ(common::textName(common::diskName(one)), one) << "byte " << b;
    }
    // Not UTF-8 on disk (a file from elsewhere): its bytes are its name, and
    // they are what reaches the disk again, not their code page reading.
    for (const std::string raw : {"\xFF\xFE", "aa\xB3"
                                              "1.run",
                                  "\x81\xB3"}) {
        EXPECT_NE(common::textName(raw), raw);
        EXPECT_EQ(common::diskName(common::textName(raw)), raw);
        EXPECT_EQ(common::diskPath("/base/emails/" + common::textName(raw)).native(), "/base/emails/" + raw);
    }
    EXPECT_FALSE(common::isValidUtf8("\xC0\x80"));     // overlong
    EXPECT_FALSE(common::isValidUtf8("\xED\xA0\x80")); // surrogate
    EXPECT_FALSE(common::isValidUtf8("\xE2\x82"));     // cut short
}

TEST(DiskName, PathsConvertEachPartAlone) {
    // The folder is UTF-8 already; only the text part is converted.
    EXPECT_EQ(common::diskPath("/home/J\xC3\xB3zef/logs/G\xF3ra.txt").native(),
              "/home/J\xC3\xB3zef/logs/G\xC3\xB3ra.txt");
    EXPECT_EQ(common::diskPath("logs//a/").native(), "logs//a/");
}

// Files written, looked up and listed by their names as text land under
// UTF-8 names, and every lookup finds them whatever the case.
TEST(DiskName, WritersReadersAndListingsMeetOnTheUtf8Name) {
    support::TempDir dir{"diskname"};
    const fs::path d = dir.path();
    const std::string name = "\x8Cwiat\xB3o Kuchnia.txt"; // "Światło Kuchnia.txt"
    ASSERT_TRUE(common::writeLines(d / name, {"1"}, common::Durability::Snapshot));
    EXPECT_TRUE(fs::exists(d / "\xC5\x9A"
                               "wiat\xC5\x82o Kuchnia.txt"));
    EXPECT_FALSE(fs::exists(d / name));
    const fs::path found = common::findCaseInsensitive(d, "\x9CWIAT\xA3O kuchnia.TXT"); // other case
    EXPECT_EQ(found.filename().native(),
              "\xC5\x9A"
              "wiat\xC5\x82o Kuchnia.txt");
    EXPECT_EQ(common::readFile(found), "1\r\n");
    EXPECT_EQ(common::readFile(d / name), "1\r\n");
    EXPECT_EQ(common::listSorted(d), std::vector<std::string>{name});
    // A name that is not UTF-8 on disk is listed so that it leads back to
    // the same file: read, moved and removed under its own bytes.
    const std::string cp = "aa\xB3"
                           "1.run";
    { std::ofstream(d / cp) << "x"; }
    const auto listed = common::listSorted(d, "aa*.run");
    ASSERT_EQ(listed.size(), 1u);
    {
        const std::string& one = listed.front();
        EXPECT_EQ(common::readFile(d / one), "x");
        EXPECT_TRUE(fsx::exists(d / one));
        fsx::rename(d / one, d / (one + ".old"));
    }
    EXPECT_TRUE(fs::exists(d / (cp + ".old")));
    EXPECT_FALSE(fs::exists(d / "aa\xC5\x82"
                                "1.run.old"));
    // A missing name is given in its disk form, ready to be created.
    EXPECT_EQ(common::findCaseInsensitive(d, "G\xF3ra.txt").filename().native(), "G\xC3\xB3ra.txt");
}

} // namespace
