/*
 * Checks the scrambler against small key material whose results can be worked out by hand. Line
 * encoding XORs text with a ten-byte key, chained either from the number in mobile.cfg or from the
 * built-in one, and writes hexadecimal digits. Table scrambling uses a 256-entry table that stays
 * in the object between calls, so the last ResetKeyTable or BuildXorTable decides the result. The
 * hash key is derived from a phone and a code, stored in hsh.cfg under the built-in line key, and
 * moved into numbered history files when a key marked as changed is replaced.
 */
#include "common/scrambler.h"

#include "common/hex.h"
#include "support/files.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

namespace {
namespace fs = std::filesystem;

// Simple values, so the expected texts below can be worked out by hand.
constexpr const char* kMaterial =
    "line_positions=11 10 9 8 7 6 5 4 3 2 1 0\n"
    "table_positions=1 0 3 2 5 4 7 6 9 8 11 10\n"
    "masks=01 02 04 08 10 20 40 80 11 22 44 88\n"
    "builtin_key_number=9876543210123\n"
    "hash_start_bytes=10 20 30 40 50 60 70 80 90 A0\n"
    "hash_seed=81\n"
    "builtin_history_key=01 02 03 04 05 06 07 08 09\n"
    "builtin_key_text=AABBCCDDEEFF001122\n";

std::string firstLine(const fs::path& p) {
    auto all = support::readText(p);
    return all.substr(0, all.find("\r\n"));
}

std::string allBytes() {
    std::string s;
    for (int b = 0; b < 256; ++b) s += static_cast<char>(b);
    return s;
}

class ScramblerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        auto s = common::Scrambler::create(common::KeyMaterial::fromText(kMaterial), base_ / "", &error);
        ASSERT_TRUE(s) << error;
        s_.emplace(std::move(*s));
    }

    void setMobile(const std::string& firstLine) {
        // The stream is a temporary that closes at the end of the statement, so the next call
        // reads the finished file. The second line shows that only the first counts.
        std::ofstream(base_ / "mobile.cfg", std::ios::binary) << firstLine << "\r\nsecond line\r\n";
    }
    // The first ten line key bytes, as hex digits.
    std::string mobileKey() { return s_->EncodeLineCfg(std::string(10, '\0')); }
    // Key files are written with the built-in keying, so they stay readable when the number in
    // mobile.cfg changes. No suffix means the current key, "0" the latest before it.
    std::string clearKeyFile(const std::string& suffix = {}) {
        return s_->DecodeLineCfgNoGSM(firstLine(s_->keyFile(suffix)));
    }

    support::TempDir tmp_{"scrambler"};
    fs::path base_ = tmp_.path();
    std::optional<common::Scrambler> s_;
};

TEST_F(ScramblerTest, LineKeyChainsPositionsAndMasks) {
    setMobile("ABCDEFGHIJKL");
    // k0 = 'L' ^ 01, k1 = k0 ^ 'K' ^ 02, ... k9 = k8 ^ 'C' ^ 22.
    EXPECT_EQ(mobileKey(), "4D044A0B533432F7A2C3");
    // The built-in number ends its first twelve characters with "12", so k0 = 32 ^ 01 = 33 and k1
    // = 33 ^ 31 ^ 02 = 00; 'H' (48) becomes 7B and 'i' (69) stays 69.
    EXPECT_EQ(s_->EncodeLineCfgNoGSM("Hi"), "7B69");
}

TEST_F(ScramblerTest, LineKeyNumberIsTwelveCharactersPaddedWithOne) {
    const std::pair<const char*, const char*> cases[] = {
        {"48601234567", "486012345671"},      // 11 characters
        {"+48601234567", "+48601234567"},     // 12
        {"+486012345678", "+48601234567"},    // 13: the first twelve
        {"0048601234567890", "004860123456"}, // 16
        {"", "111111111111"},
    };
    for (const auto& [number, twelve] : cases) {
        setMobile(twelve);
        auto expected = mobileKey();
        setMobile(number);
        EXPECT_EQ(mobileKey(), expected) << number;
    }
    fs::remove(base_ / "mobile.cfg");
    EXPECT_EQ(mobileKey(), [&] {
        setMobile("111111111111");
        return mobileKey();
    }());

    // The built-in keying is the same chain over the built-in number.
    setMobile("987654321012");
    EXPECT_EQ(s_->EncodeLineCfg("secret value"), s_->EncodeLineCfgNoGSM("secret value"));
}

TEST_F(ScramblerTest, MobileCfgIsReadAnewAtEveryCall) {
    setMobile("+48601234567");
    auto first = s_->EncodeLineCfg("password");
    setMobile("+48609999999");
    EXPECT_NE(s_->EncodeLineCfg("password"), first);
    // A wrong key still decodes to eight characters: the format has no check value, so a changed
    // number yields wrong text and not an error.
    EXPECT_EQ(s_->DecodeLineCfg(first).size(), 8u);
    EXPECT_NE(s_->DecodeLineCfg(first), "password");
}

TEST_F(ScramblerTest, LinesRoundTrip) {
    setMobile("+48601234567");
    const std::string cases[] = {
        "", "x", "0123456789", "0123456789A", "abcdefghijklmnopqrstu", allBytes(), std::string(300, '\xFF')};
    for (const auto& clear : cases) {
        auto a = s_->EncodeLineCfg(clear);
        auto b = s_->EncodeLineCfgNoGSM(clear);
        EXPECT_EQ(a.size(), 2 * clear.size());
        EXPECT_EQ(a.find_first_not_of("0123456789ABCDEF"), std::string::npos) << a;
        EXPECT_EQ(s_->DecodeLineCfg(a), clear);
        EXPECT_EQ(s_->DecodeLineCfgNoGSM(b), clear);
        EXPECT_EQ(s_->decodeChecked(a, common::Scrambler::Keying::Mobile), clear);
    }
}

TEST_F(ScramblerTest, CharactersElevenAndTwentyOneShareTheFirstKeyByte) {
    // With one repeated letter, equal digit pairs mean equal key bytes; character 11 sits at
    // digits 20 and 21, counted from 0.
    auto line = s_->EncodeLineCfgNoGSM(std::string(21, 'q'));
    EXPECT_EQ(line.substr(20, 2), line.substr(0, 2));
    EXPECT_EQ(line.substr(40, 2), line.substr(0, 2));
    std::set<std::string> firstTen;
    for (int i = 0; i < 10; ++i) firstTen.insert(line.substr(2 * i, 2));
    // If all ten key bytes were alike, the two checks above would prove nothing.
    EXPECT_GT(firstTen.size(), 1u);
}

TEST_F(ScramblerTest, LenientDecodersFollowHextochars) {
    auto line = s_->EncodeLineCfgNoGSM("abc");
    const std::pair<std::string, std::string> same[] = {
        {line + "7", line}, // a trailing digit is ignored
        {line.substr(0, 5), line.substr(0, 4)},
        {"4G", "44"}, // a non-digit repeats the digit before it
        {"G4", "04"}, // and reads 0 when first
        {"zz", "00"},
        {"a5", "A5"},
    };
    for (const auto& [text, equivalent] : same)
        EXPECT_EQ(s_->DecodeLineCfgNoGSM(text), s_->DecodeLineCfgNoGSM(equivalent)) << text;
    EXPECT_EQ(s_->DecodeLineCfgNoGSM("7"), "");
}

TEST_F(ScramblerTest, CheckedDecoderRefusesOddAndNonHexTextWithAMessage) {
    using K = common::Scrambler::Keying;
    // Positions count from 1. "AB\r\n" has an even length, so it passes the digit count and is
    // caught at the '\r'; a line has to be stripped of its end before it is checked.
    const std::pair<std::string, const char*> bad[] = {
        {"ABC", "odd number of digits (3)"},
        {"7", "odd number of digits (1)"},
        {"AG", "no hexadecimal digit at position 2"},
        {"AB\r\n", "no hexadecimal digit at position 3"},
    };
    for (const auto& [text, message] : bad) {
        for (K k : {K::Mobile, K::BuiltIn}) {
            std::string error;
            EXPECT_FALSE(s_->decodeChecked(text, k, &error)) << text;
            EXPECT_NE(error.find(message), std::string::npos) << error;
        }
    }
    EXPECT_EQ(s_->decodeChecked("", K::BuiltIn), "");
    EXPECT_EQ(s_->decodeChecked("7b69", K::BuiltIn), "Hi");
}

TEST_F(ScramblerTest, DefaultTableIsTheMasksThenZeros) {
    std::array<std::uint8_t, 256> expected{0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x11, 0x22, 0x44, 0x88};
    // A new scrambler starts with a table of zeros; the default table needs a call to
    // ResetKeyTable.
    EXPECT_EQ(s_->XorTable(), (std::array<std::uint8_t, 256>{}));
    s_->ResetKeyTable();
    EXPECT_EQ(s_->XorTable(), expected);
    // A phone table in between leaves no trace in the next default table.
    s_->BuildXorTable("+48601234567");
    s_->ResetKeyTable();
    EXPECT_EQ(s_->XorTable(), expected);
}

TEST_F(ScramblerTest, PhoneTable) {
    // The phone is padded to "486012345671" and table_positions swaps neighbours. Each expected
    // byte also carries its character's index: byte 1 is 34 ^ 02 ^ 01 = 37, and byte 12 is 39 ^ 0C
    // = 35, though it uses the value of entry 0.
    s_->BuildXorTable("48601234567");
    // t0 = '8' ^ 01, t1 = '4' ^ 02, t2 = '0' ^ 04, ..., t12 wraps to t0.
    EXPECT_EQ(s_->ScrambleWithTable(std::string(14, '\0')), "3937363D261472B42F1E7FB4353B");

    const std::pair<const char*, const char*> same[] = {
        {"48601234567", "486012345671"},      // 11: padded with "1"
        {"+486012345678", "+48601234567"},    // 13: the first twelve
        {"0048601234567890", "004860123456"}, // 16
    };
    for (const auto& [phone, twelve] : same) {
        s_->BuildXorTable(twelve);
        auto expected = s_->XorTable();
        s_->BuildXorTable(phone);
        EXPECT_EQ(s_->XorTable(), expected) << phone;
    }
}

TEST_F(ScramblerTest, TableScramblerRoundTrips) {
    const std::string texts[] = {"", "k", "192.168.1.10:9876", allBytes(), allBytes() + "beyond 256"};
    for (const char* phone : {"48601234567", "+48601234567", "+486012345678", "0048601234567890"}) {
        s_->BuildXorTable(phone);
        for (const auto& clear : texts) {
            auto scrambled = s_->ScrambleWithTable(clear);
            EXPECT_EQ(scrambled.size(), 2 * clear.size());
            EXPECT_EQ(s_->UnscrambleWithTable(scrambled), clear) << phone;
        }
    }
    // Past 256 characters the table starts again at entry 0.
    auto long_ = s_->ScrambleWithTable(std::string(257, 'x'));
    EXPECT_EQ(long_.substr(512, 2), long_.substr(0, 2));
}

TEST_F(ScramblerTest, TableScrambledFileReadsBackAsItWasWritten) {
    const std::vector<std::string> clear = {"+48601234567890", "127.0.0.1:9876", "AABBCC", "NoEncryption"};
    auto write = [&] {
        std::vector<std::string> lines;
        // The first line holds the phone that keys all later ones, so it goes out under the
        // default table. Without this reset a second save would use the phone table left by the
        // first, and its first line would differ.
        s_->ResetKeyTable();
        lines.push_back(s_->ScrambleWithTable(clear[0]));
        s_->BuildXorTable(clear[0]);
        for (std::size_t i = 1; i < clear.size(); ++i) lines.push_back(s_->ScrambleWithTable(clear[i]));
        return lines;
    };
    auto first = write();
    // A second save in the same run gives the same file.
    EXPECT_EQ(write(), first);
    EXPECT_EQ(s_->UnscrambleTableLines(first), clear);

    // A new scrambler has no table left from writing, so the reader has to set up both tables
    // itself, taking the phone from the first line.
    auto fresh = common::Scrambler::create(common::KeyMaterial::fromText(kMaterial), base_ / "");
    EXPECT_EQ(fresh->UnscrambleTableLines(first), clear);
}

TEST_F(ScramblerTest, WriteHashKey) {
    const std::string code20 = "0123456789ABCDEF0123";
    struct Case {
        std::string phone, code;
        std::size_t keyDigits;
    } cases[] = {
        {"+48601234567", "", 0},
        {"+48601234567", "A5", 2},
        {"+48601234567", "A5F", 2},
        {"+48601234567", code20.substr(0, 18), 18},
        {"+48601234567", code20.substr(0, 19), 18},
        {"+48601234567", code20, 20},
        {"+48601234567", code20 + "4567", 20},
        {"12", code20, 20}, // fewer phone characters than code pairs
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(s_->WriteHashKey(c.phone, c.code));
        // The code counts in pairs up to ten: a lone last digit is dropped, so 19 digits give 18,
        // and 24 give 20.
        EXPECT_EQ(s_->HashKeyText().size(), c.keyDigits) << c.code;
        EXPECT_EQ(firstLine(s_->keyFile()).size(), 2 * c.keyDigits) << c.code;
        EXPECT_EQ(clearKeyFile(), s_->HashKeyText());
    }
    EXPECT_EQ(support::readText(s_->keyFile()).substr(2 * 20), "\r\n");

    // Worked out by hand from the start bytes, the seed and the phone read backwards.
    ASSERT_TRUE(s_->WriteHashKey("+48601234567", code20 + "FF"));
    // The first byte is code 01 ^ '7' (37), the last phone character, ^ 10 ^ 81 = A7.
    EXPECT_EQ(s_->HashKeyText(), "A737445FA57CB06FC873");
    ASSERT_TRUE(s_->WriteHashKey("12", "0123456789abcdef01"));
    EXPECT_EQ(s_->HashKeyText(), "A230715E977C816EFF");

    std::array<std::uint8_t, 9> table{};
    ASSERT_TRUE(s_->readHashTable(table));
    EXPECT_EQ(table, (std::array<std::uint8_t, 9>{0xA2, 0x30, 0x71, 0x5E, 0x97, 0x7C, 0x81, 0x6E, 0xFF}));
}

TEST_F(ScramblerTest, SameKeyTwiceWritesTheSameFile) {
    ASSERT_TRUE(s_->SaveHashKey("+48601234567", "00112233445566778899"));
    auto before = support::readText(s_->keyFile());
    ASSERT_TRUE(s_->SaveHashKey("+48601234567", "00112233445566778899"));
    EXPECT_EQ(support::readText(s_->keyFile()), before);
    // An unchanged key must not push itself into the history, where it would crowd out older keys.
    EXPECT_FALSE(fs::exists(s_->keyFile("0")));
}

TEST_F(ScramblerTest, ReadHashTableKeepsEntriesWithoutPairs) {
    std::array<std::uint8_t, 9> table;
    table.fill(7);
    EXPECT_FALSE(s_->readHashTable(table));
    EXPECT_EQ(table[0], 7);
    ASSERT_TRUE(s_->WriteHashKey("+48601234567", "A5B6"));
    // Two pairs fill entries 0 and 1 and leave the other seven as they were.
    ASSERT_TRUE(s_->readHashTable(table));
    EXPECT_EQ(common::hex(table[0]) + common::hex(table[1]), s_->HashKeyText());
    EXPECT_EQ(table[2], 7);
    EXPECT_EQ(table[8], 7);
}

TEST_F(ScramblerTest, FirstKeyFilesThenHistory) {
    ASSERT_TRUE(s_->WriteFirstKeyFiles());
    EXPECT_TRUE(s_->HashKeyChanged());
    EXPECT_EQ(clearKeyFile("0"), "010203040506070809");
    EXPECT_EQ(clearKeyFile(), "AABBCCDDEEFF001122");
    EXPECT_EQ(s_->HashKeyText(), "AABBCCDDEEFF001122");

    ASSERT_TRUE(s_->SaveHashKey("+48601234567", "00112233445566778899"));
    EXPECT_FALSE(s_->HashKeyChanged());
    EXPECT_EQ(clearKeyFile("1"), "010203040506070809");
    EXPECT_EQ(clearKeyFile("0"), "AABBCCDDEEFF001122");
    EXPECT_EQ(clearKeyFile(), s_->HashKeyText());

    std::vector<std::string> keys = {"010203040506070809", "AABBCCDDEEFF001122", s_->HashKeyText()};
    for (int save = 0; save < 10; ++save) {
        // SaveHashKey clears the flag, so it is set again before each save. Save 0 repeats the
        // code saved above, and with the flag set it still takes a place of its own in the
        // history.
        s_->setHashKeyChanged();
        ASSERT_TRUE(s_->SaveHashKey("+48601234567", common::hex(save) + "112233445566778899"));
        keys.push_back(s_->HashKeyText());
    }
    // The current key, then the ten before it, newest first.
    EXPECT_EQ(clearKeyFile(), keys.back());
    // Thirteen keys are listed: hsh.cfg0 is keys[11] and hsh.cfg9 is keys[2], so the two built-in
    // keys have dropped out.
    for (int n = 0; n < 10; ++n) EXPECT_EQ(clearKeyFile(std::to_string(n)), keys[keys.size() - 2 - n]) << n;
    std::set<std::string> files;
    for (const auto& e : fs::directory_iterator(base_)) files.insert(e.path().filename().string());
    std::set<std::string> expected = {"hsh.cfg"};
    for (int n = 0; n < 10; ++n) expected.insert("hsh.cfg" + std::to_string(n));
    EXPECT_EQ(files, expected);
}

TEST_F(ScramblerTest, UnwritableKeyFileIsReportedAsAFailure) {
    // create succeeds even with a missing base folder, so the failure shows only at the first
    // write.
    auto s = common::Scrambler::create(common::KeyMaterial::fromText(kMaterial), base_ / "missing" / "");
    std::string error;
    EXPECT_FALSE(s->WriteHashKey("+48601234567", "A5", &error));
    EXPECT_NE(error.find("hsh.cfg"), std::string::npos) << error;
    EXPECT_FALSE(s->WriteFirstKeyFiles(&error));
}

} // namespace
