/*
 * Checks the parsing of key material text, its loading from disk and its use by the scrambler.
 * fromText turns "name=value" lines into entries and gathers line errors in error(), while the
 * typed getters judge a value only when it is asked for and report through their own error string.
 * loadKeyMaterial prefers the base folder's keymaterial.cfg and fills it from the program folder
 * when it is absent. Scrambler::create then tests the entries it needs, so a damaged one stops it
 * before anything is scrambled.
 */
#include "common/keymaterial.h"
#include "common/scrambler.h"
#include "support/files.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include "support/testpaths.h"

namespace {
namespace fs = std::filesystem;

class KeyMaterialFiles : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(base());
        fs::create_directories(programs());
    }
    fs::path base() const { return root_ / "base"; }
    fs::path programs() const { return root_ / "bin"; }
    // tmp_ must stay declared before root_, which is initialised from its path.
    support::TempDir tmp_{"keymaterial"};
    fs::path root_ = tmp_.path();
};

TEST(KeyMaterial, TypedValues) {
    auto m = common::KeyMaterial::fromText(
        "; comment\r\n"
        "\r\n"
        "  masks = 6b D2 3901 \r\n"
        "order=3, 7,11  0\n"
        "number=-4\n"
        "name=Hall = lamp \n"
        "empty=\n");
    EXPECT_EQ(m.error(), "");
    // Pairs may be spaced or run together and in either case, so "3901" gives 39 and 01.
    EXPECT_EQ(m.bytes("masks"), (std::vector<std::uint8_t>{0x6B, 0xD2, 0x39, 0x01}));
    EXPECT_EQ(m.numbers("order"), (std::vector<int>{3, 7, 11, 0}));
    EXPECT_EQ(m.numbers("number"), (std::vector<int>{-4}));
    // Only the first '=' splits the line; the later one belongs to the value, and the trailing
    // blank goes.
    EXPECT_EQ(m.text("name"), "Hall = lamp");
    EXPECT_EQ(m.text("empty"), "");
    // An empty value is a present entry with no bytes; a missing one would give an empty optional
    // and fail here.
    EXPECT_EQ(m.bytes("empty"), std::vector<std::uint8_t>{});
    EXPECT_FALSE(m.has("comment"));
}

TEST(KeyMaterial, DamagedEntriesGiveClearErrors) {
    auto m = common::KeyMaterial::fromText(
        "odd=6B D\n"
        "nothex=6B ZZ\n"
        "words=1, two, 3\n"
        "huge=99999999999\n"
        "just some words\n"
        "=5\n"
        "twice=1\n"
        "twice=2\n",
        "test.cfg");
    EXPECT_NE(m.error().find("test.cfg line 5: no '='"), std::string::npos) << m.error();
    EXPECT_NE(m.error().find("line 6: no name"), std::string::npos) << m.error();
    EXPECT_NE(m.error().find("line 8: entry \"twice\" given twice"), std::string::npos) << m.error();
    // Of two entries with one name the first stays; the scrambler test below builds on this.
    EXPECT_EQ(m.numbers("twice"), std::vector<int>{1});

    struct Case {
        const char* name;
        bool asBytes;
        const char* message;
    } cases[] = {
        {"odd", true, "entry \"odd\" of test.cfg has an odd number of hexadecimal digits"},
        {"nothex", true, "entry \"nothex\" of test.cfg is not hexadecimal bytes"},
        {"words", false, "entry \"words\" of test.cfg is not decimal numbers"},
        {"huge", false, "entry \"huge\" of test.cfg is not decimal numbers"},
        {"absent", true, "entry \"absent\" of test.cfg is missing"},
    };
    for (const auto& c : cases) {
        std::string error;
        bool got = c.asBytes ? m.bytes(c.name, &error).has_value() : m.numbers(c.name, &error).has_value();
        EXPECT_FALSE(got) << c.name;
        // rfind from position 0 finds the message only at the start, so more text may follow it.
        EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
    }
}

TEST_F(KeyMaterialFiles, MissingFileIsCopiedFromTheProgramFolderForTheOwnerOnly) {
    const std::string shipped = "masks=01 02\r\n";
    support::writeText(programs() / "keymaterial.cfg", shipped);
    ::chmod((programs() / "keymaterial.cfg").c_str(), 0644);

    auto m = common::loadKeyMaterial(base(), programs());
    EXPECT_EQ(m.error(), "");
    EXPECT_EQ(m.bytes("masks"), (std::vector<std::uint8_t>{1, 2}));
    const auto copy = base() / "keymaterial.cfg";
    EXPECT_EQ(support::readText(copy), shipped);
    struct stat st {};
    ASSERT_EQ(::stat(copy.c_str(), &st), 0);
    // The shipped file is 0644, so 0600 shows that the copy does not take over its mode.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // From then on the installation's own copy counts.
    support::writeText(copy, "masks=03\n");
    // A second load must not copy again, or the 03 just written would turn back into 01 02.
    EXPECT_EQ(common::loadKeyMaterial(base(), programs()).bytes("masks"), std::vector<std::uint8_t>{3});
    EXPECT_EQ(support::readText(programs() / "keymaterial.cfg"), shipped);
}

TEST_F(KeyMaterialFiles, NeitherFileGivesAnEmptyMaterialAndAnUnusableScrambler) {
    auto m = common::loadKeyMaterial(base(), programs());
    EXPECT_TRUE(m.empty());
    EXPECT_NE(m.error().find("key material missing"), std::string::npos) << m.error();
    EXPECT_FALSE(fs::exists(base() / "keymaterial.cfg"));

    std::string error;
    // create passes on the reason the material carries, so the caller learns of the missing file
    // and not just of a missing entry.
    EXPECT_FALSE(common::Scrambler::create(m, base(), &error));
    EXPECT_NE(error.find("key material missing"), std::string::npos) << error;
}

TEST(KeyMaterial, ScramblerRefusesDamagedMaterialNamingTheEntry) {
    const std::string good =
        "line_positions=0 1 2 3 4 5 6 7 8 9 10 11\n"
        "table_positions=0 1 2 3 4 5 6 7 8 9 10 11\n"
        "masks=01 02 03 04 05 06 07 08 09 0A 0B 0C\n"
        "builtin_key_number=1234567890123\n"
        "hash_start_bytes=01 02 03 04 05 06 07 08 09 0A\n"
        "hash_seed=5B\n"
        "builtin_history_key=01 02 03 04 05 06 07 08 09\n"
        "builtin_key_text=0102030405060708AA\n";
    std::string error;
    EXPECT_TRUE(common::Scrambler::create(common::KeyMaterial::fromText(good), "/tmp/", &error)) << error;

    // Each line breaks one rule: position 10 twice, position 12 outside 0 to 11, eleven positions
    // for twelve, two masks, a two-byte seed, an odd digit count, a number of 5 digits, and text
    // that is not hexadecimal.
    const std::pair<std::string, const char*> damaged[] = {
        {"line_positions=0 1 2 3 4 5 6 7 8 9 10 10\n", "\"line_positions\""},
        {"table_positions=0 1 2 3 4 5 6 7 8 9 10 12\n", "\"table_positions\""},
        {"table_positions=0 1 2 3 4 5 6 7 8 9 10\n", "\"table_positions\""},
        {"masks=01 02\n", "\"masks\" of keymaterial.cfg must hold 12 bytes, not 2"},
        {"hash_seed=5B5B\n", "\"hash_seed\""},
        {"builtin_history_key=01 02 03 04 05 06 07 08 0\n", "\"builtin_history_key\""},
        {"builtin_key_number=12345\n", "\"builtin_key_number\""},
        {"builtin_key_text=0102030405060708XX\n", "\"builtin_key_text\""},
    };
    for (const auto& [line, what] : damaged) {
        // The damaged line comes first, so it is the one kept.
        std::string err;
        EXPECT_FALSE(common::Scrambler::create(common::KeyMaterial::fromText(line + good), "/tmp/", &err)) << line;
        EXPECT_NE(err.find(what), std::string::npos) << err;
    }
}

TEST(KeyMaterial, ShippedDefaultIsComplete) {
    // The build's copy beside the programs; test programs live in a sibling folder.
    fs::path bin = testpaths::buildBin();
    auto m = common::KeyMaterial::fromText(support::readText(bin / "keymaterial.cfg"));
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(m.error(), "");
    std::string error;
    EXPECT_TRUE(common::Scrambler::create(m, "/tmp/", &error)) << error;

    auto pairing = m.numbers("challenge_pairing");
    ASSERT_TRUE(pairing);
    ASSERT_EQ(pairing->size(), 12u);
    for (int i : *pairing) EXPECT_TRUE(i >= 0 && i <= 8) << i;
    auto code = m.bytes("default_hash_code");
    ASSERT_TRUE(code);
    EXPECT_EQ(code->size(), 9u);
}

} // namespace
