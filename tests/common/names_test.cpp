/*
 * Checks how names in the CP1250 code page are upper-cased, compared, matched, vetted and looked
 * up on disk. The single-byte upper-casing comes first, and comparing without case, ordering and
 * patterns are expected to agree with it. The disk tests use a fresh folder for each test and mix
 * spellings that differ in case, so they need a file system that keeps "batch" and "Batch" apart.
 * Lookups are expected to give the spelling found on disk and keep the asked one for parts that do
 * not exist.
 */
#include "common/names.h"
#include "common/textfile.h"

#include "common/codepage.h"
#include "support/tempdir.h"

#include <QChar>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

namespace {

TEST(Names, UpperCaseAgreesWithUnicode) {
    for (int b = 0; b < 256; ++b) {
        const char32_t up = QChar::toUpper(common::cp1250ToUnicode(static_cast<unsigned char>(b)));
        // Converting back and comparing tells whether the page has the upper case letter: µ
        // becomes the Greek capital at U+039C, which does not survive the round trip.
        const unsigned char back = common::unicodeToCp1250(up);
        // Where the upper case letter is not on the page (µ) the byte stays.
        const unsigned char expected = common::cp1250ToUnicode(back) == up ? back : static_cast<unsigned char>(b);
        EXPECT_EQ(common::upperCp1250(static_cast<unsigned char>(b)), expected) << "byte " << b;
    }
}

TEST(Names, CaseInsensitiveEquals) {
    const std::vector<std::tuple<std::string, std::string, bool>> cases = {
        {"Emails", "emails", true},
        {"ADCPrograms.txt", "AdcPrograms.txt", true},
        {"\xA3\xF3\x64\x9F", "\xB3\xD3\x44\x8F", true}, // Łódź, łÓDŹ
        {"a", "b", false},
        {"ab", "abc", false},
        {"\xD7", "\xF7", false}, // × and ÷ are no letters
        {"", "", true},
    };
    for (const auto& [a, b, equal] : cases) EXPECT_EQ(common::caseInsensitiveEquals(a, b), equal) << a << " " << b;
}

TEST(Names, OrderIgnoresCaseLikeNtfs) {
    // Ó is byte D3 and Ł byte A3, yet Ó comes first: the order follows the Unicode values 00D3 and
    // 0141, not the bytes of the page. Bytes decide only between names that are equal but for
    // case, so "A" (41) precedes "a" (61).
    const std::vector<std::tuple<std::string, std::string, bool>> cases = {
        {"A", "b", true},       {"b", "A", false},   {"ab", "a_b", true}, // letters compare upper-cased, so "B" < "_"
        {"ab", "abc", true},    {"Z", "\xB9", true},                      // ą after z
        {"\xD3", "\xA3", true},                                           // Ó before Ł
        {"\xA3", "\xAF", true},                                           // Ł before Ż
        {"A", "a", true},                                                 // same letters: a fixed order by bytes
        {"a", "A", false},
    };
    for (const auto& [a, b, less] : cases) EXPECT_EQ(common::caseInsensitiveLess(a, b), less) << a << " " << b;
}

TEST(Names, Patterns) {
    // A pattern has to cover the whole name, so "x.runs" fails "*.run". '*' may stand for nothing,
    // '?' needs exactly one character.
    const std::vector<std::tuple<std::string, std::string, bool>> cases = {
        {"x.run", "*.run", true},   {"X.RUN", "*.run", true}, {"x.runs", "*.run", false}, {"x.run_", "*.run", false},
        {"a.b.run", "*.run", true}, {".run", "*.run", true},  {"abc", "a?c", true},       {"ac", "a?c", false},
        {"anything", "*", true},    {"", "*", true},          {"", "?", false},           {"\xB9.run", "\xA5*", true},
        {"x.runs", "*.runs", true}, {"aXbXc", "a*b*c", true}, {"aXbX", "a*b*c", false},
    };
    for (const auto& [name, pattern, match] : cases)
        EXPECT_EQ(common::matchesPattern(name, pattern), match) << name << " " << pattern;
}

TEST(Names, SafeNames) {
    // Control bytes and 7F are refused but letters above 7F pass. The literal with \x01 is split
    // because "\x01b" would be read as one longer hexadecimal escape.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"ok name", true},
        {"Kuchnia \xB9\xEA", true}, // Kuchnia ąę
        {"Hall, lamp; on", true},
        {"x.y", true},
        {"a/b", false},
        {"a\\b", false},
        {"..", false},
        {"../x", false},
        {"x..y", false}, // refused anywhere, not only as a whole name
        {".hidden", false},
        {".", false},
        {std::string("a\x01"
                     "b"),
         false},
        {"a\x7F", false},
        {"a\tb", false},
        {"", false},
    };
    for (const auto& [name, safe] : cases) EXPECT_EQ(common::isSafeName(name), safe) << name;
}

class NamesOnDisk : public ::testing::Test {
protected:
    // The "1" lets a later test see that an existing file was not rewritten.
    void touch(const fs::path& p) { std::ofstream(dir_ / p) << "1"; }
    support::TempDir tmp_{"names"};
    fs::path dir_ = tmp_.path();
};

TEST_F(NamesOnDisk, ListSortedIgnoresCaseAndFilters) {
    for (const char* name : {"b.run", "c.Run", "A.RUN", "d.runs", "e.txt", "a_b.run"}) touch(name);
    fs::create_directory(dir_ / "f.run");
    const auto texts = [](const std::vector<common::ListedName>& listed) {
        Names out;
        for (const auto& n : listed) out.push_back(n.text);
        return out;
    };
    // "A.RUN" comes before "a_b.run" since '.' (2E) sorts before '_' (5F); the folder f.run
    // matches the pattern but is no file.
    EXPECT_EQ(texts(common::listSorted(dir_, "*.run")), (Names{"A.RUN", "a_b.run", "b.run", "c.Run"}));
    EXPECT_EQ(common::listSorted(dir_).size(), 6u);
    EXPECT_EQ(texts(common::listSorted(dir_, "*.run", common::Entries::All)),
              (Names{"A.RUN", "a_b.run", "b.run", "c.Run", "f.run"}));
    EXPECT_TRUE(common::listSorted(dir_ / "missing", "*").empty());
}

TEST_F(NamesOnDisk, FindCaseInsensitive) {
    fs::create_directory(dir_ / "Emails");
    touch("Emails/X.Run");
    touch("ADCPrograms.txt");
    const std::vector<std::pair<std::string, fs::path>> cases = {
        {"emails/x.run", dir_ / "Emails" / "X.Run"},     {"EMAILS/X.Run", dir_ / "Emails" / "X.Run"},
        {"AdcPrograms.txt", dir_ / "ADCPrograms.txt"},   {"ADCPrograms.txt", dir_ / "ADCPrograms.txt"},
        {"emails/new.run", dir_ / "Emails" / "new.run"}, {"missing/x.run", dir_ / "missing" / "x.run"},
    };
    // Each part is matched in turn: "emails/new.run" becomes Emails/new.run, with the folder's
    // spelling from disk and the absent file's as asked.
    for (const auto& [name, expected] : cases) EXPECT_EQ(common::findCaseInsensitive(dir_, name), expected) << name;
}

TEST_F(NamesOnDisk, FindOrMakeFolderMakesOnlyWhatIsMissing) {
    fs::create_directories(dir_ / "Logs/Kitchen");
    touch("Logs/Kitchen/All");
    struct Case {
        fs::path dir;
        std::string name;
        fs::path expected;
        bool folder;
    };
    const std::vector<Case> cases = {
        {dir_, "logs/KITCHEN", dir_ / "Logs/Kitchen", true},
        {dir_ / "Logs", "Garage/Temps", dir_ / "Logs/Garage/Temps", true},
        {dir_ / "New/Deeper", "", dir_ / "New/Deeper", true},
        // A file at the name stays a file.
        {dir_ / "Logs/Kitchen", "all", dir_ / "Logs/Kitchen/All", false},
    };
    for (const auto& c : cases) {
        // An existing folder is reused under its own spelling, missing ones are made at each
        // level, and an empty name makes the folder itself.
        EXPECT_EQ(common::findOrMakeFolder(c.dir, c.name), c.expected) << c.name;
        EXPECT_EQ(fs::is_directory(c.expected), c.folder) << c.name;
        EXPECT_TRUE(fs::exists(c.expected)) << c.name;
    }
    EXPECT_EQ(common::readFile(dir_ / "Logs/Kitchen/All").value_or(""), "1");
}

TEST_F(NamesOnDisk, FindPrefersExactSpelling) {
    touch("batch");
    touch("Batch");
    // Both files match without case, so an exact hit has to win over listing order, which would
    // put Batch first for either name.
    EXPECT_EQ(common::findCaseInsensitive(dir_, "Batch"), dir_ / "Batch");
    EXPECT_EQ(common::findCaseInsensitive(dir_, "batch"), dir_ / "batch");
    // No exact spelling: the first in listing order.
    EXPECT_EQ(common::findCaseInsensitive(dir_, "BATCH"), dir_ / "Batch");
}

} // namespace
