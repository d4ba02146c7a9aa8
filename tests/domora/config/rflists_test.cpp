/*
 * Tests the conversions between list texts, 48-bit access words and the byte tables uploaded for
 * RF remotes. Access rights go both ways, from two-bit fields to a word to a "word-zone" entry and
 * back. Remote codes go from a received frame into a list entry, from entries into tables, and
 * from a bank answer back into entries. Expected values are literals, so a shifted index or
 * swapped byte order fails directly.
 */
#include "domora/config/rflists.h"

#include <gtest/gtest.h>

#include "support/tempdir.h"

using namespace domora;

namespace {

// Rollers 1 Close, Gates Stop, Light 1 Increment, Alarm Temp On, the rest
// N/A: 01 at bits 47-46, 11 at 31-30, 10 at 15-14, 11 at 1-0.
TEST(RfAccess, AccessWordOfChosenCombos) {
    std::array<int, kAccessFields> f{};
    f[0] = 1;
    f[8] = 3;
    f[16] = 2;
    f[23] = 3;
    EXPECT_EQ(accessCombos()[8].name, std::string("gate"));
    EXPECT_EQ(accessCombos()[16].name, std::string("Light1"));
    EXPECT_EQ(accessWord(f), 0x4000C0008003u);
    EXPECT_EQ(accessFields(0x4000C0008003u), f);
    EXPECT_EQ(keyEntry(accessWord(f), 3), "4000C0008003-3");
    std::array<int, kAccessFields> open;
    open.fill(2);
    EXPECT_EQ(keyEntry(accessWord(open), 3), "AAAAAAAAAAAA-3");
    // No entry chosen counts as N/A; a light has no fourth entry.
    f[0] = -1;
    EXPECT_EQ(accessWord(f), 0x0000C0008003u);
    // Field 16 sits at bits 15-14, so 0xC000 asks for its entry 3 and gets 0 instead of an index
    // past the list.
    EXPECT_EQ(accessFields(0xC000)[16], 0);

    // Word and zone are read separately: in "ABX-2" the X and the dash count as zero digits,
    // giving AB002, yet the zone is 2. Zone 41 becomes 0 and the word is kept.
    const struct {
        const char* entry;
        std::uint64_t word;
        int zone;
    } keys[] = {{"0", 0, 0},
                {"AAAAAAAAAAAA-3", 0xAAAAAAAAAAAA, 3},
                {"4000C0008003-41", 0x4000C0008003, 0},
                {"ABX-2", 0xAB002, 2},
                {"", 0, 0}};
    for (const auto& k : keys) {
        const KeyAccess a = parseKeyEntry(k.entry);
        EXPECT_EQ(a.word, k.word) << k.entry;
        EXPECT_EQ(a.zone, k.zone) << k.entry;
    }
}

// 1024 is the answer when no number up to 2000 can be read. A missing closing parenthesis is
// tolerated, and the first pair wins.
TEST(RfRemotes, SerialNumbersOfEntries) {
    const struct {
        const char* entry;
        int serial;
    } cases[] = {{"Gate (12) {0C1A2B3C4D5E6F70}", 12},
                 {"Gate {0C1A2B3C4D5E6F70}", 1024},
                 {"Gate (2001)", 1024},
                 {"Gate (2000)", 2000},
                 {"Gate (abc)", 1024},
                 {"Gate ()", 1024},
                 {"Gate (7", 7},
                 {"(3) (4)", 3}};
    for (const auto& c : cases) EXPECT_EQ(get_serial(c.entry), c.serial) << c.entry;
}

TEST(RfRemotes, LearntCodeAndEntry) {
    // Four leading bytes, then the code with its highest byte first; that byte, 0x0C, gives the
    // serial 12 below.
    const std::vector<std::uint8_t> frame = {0, 2, 1, 14, 0x0C, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F, 0x70};
    const auto code = learntCode(frame, 1);
    ASSERT_TRUE(code);
    EXPECT_EQ(rfCodeText(*code), "0C1A2B3C4D5E6F70");
    EXPECT_EQ(remoteEntry("Gate", static_cast<int>(*code >> 56), rfCodeText(*code)), "Gate (12) {0C1A2B3C4D5E6F70}");
    EXPECT_FALSE(learntCode(std::span(frame).first(11), 1)); // cut short
}

TEST(RfRemotes, CodeTableHoldsThirtyOneRemotes) {
    std::vector<std::string> remotes;
    for (int i = 0; i < 31; ++i)
        remotes.push_back("R (" + std::to_string(i) + ") {" +
                          rfCodeText(0x0101010101010100u + static_cast<std::uint64_t>(i)) + "}");
    remotes[1] = "Short (1) {ABC}";
    UploadTables::Table t;
    ASSERT_EQ(buildRfCodeTable(remotes, 2, 1, t), "");
    // Remote i starts at 5 + 8 * i: remote 1 fills 13 to 20, its short code padded with zeros on
    // the left, and remote 30 ends at 252, right before the closing 255.
    EXPECT_EQ((std::vector<int>{t[0], t[1], t[2], t[3], t[4]}), (std::vector<int>{254, 2, 1, 7, 1}));
    EXPECT_EQ(t[5], 1);
    EXPECT_EQ(t[12], 0);
    EXPECT_EQ((std::vector<int>{t[13], t[14], t[19], t[20]}), (std::vector<int>{0, 0, 0x0A, 0xBC}));
    EXPECT_EQ(t[252], 30);
    EXPECT_EQ(t[253], 255);
    remotes.push_back("One too many (9) {01}");
    const UploadTables::Table before = t;
    EXPECT_NE(buildRfCodeTable(remotes, 2, 1, t).find("32 remotes"), std::string::npos);
    EXPECT_EQ(t, before);
}

TEST(RfRemotes, BankAnswerUpdatesTheListedRemotes) {
    std::vector<std::uint8_t> frame = {2, 1, 9};
    // Each data byte equals its offset, so the expected codes show which eight bytes a remote
    // received.
    for (int i = 0; i < 253; ++i) frame.push_back(static_cast<std::uint8_t>(i));
    UploadTables::Table secu1{};
    const auto out = readEepromRemotes(frame, 0, {"Gate (0) {00}", "Bare"}, secu1);
    EXPECT_EQ(out, (std::vector<std::string>{"Gate (0) {0001020304050607}", "Bare {08090A0B0C0D0E0F}"}));
    EXPECT_EQ(secu1[252], 252);
}

TEST(RfRemotes, RecordsAndAccessTables) {
    // Keys missing from a record repeat the last one given.
    EXPECT_EQ(splitRecord("a,b,c,"), (std::array<std::string, 7>{"a", "b", "c", "c", "c", "c", "c"}));
    EXPECT_EQ(joinRecord(splitRecord("0,0,0,0,0,0,0,")), "0,0,0,0,0,0,0,");
    UploadTables t;
    // Key k of remote r, both from 0, lands at 4 + 7 * r + k: the third key of the second remote
    // is at 13. Table b of irextdev takes byte b of the word, highest first.
    buildAccessTables({"0,0,0,0,0,0,0,", "0,0,AAAAAAAAAAAA-3,0,0,0,1-2,"}, {{0x4000C0008003, 5}}, 2, 1, t);
    for (std::size_t b = 0; b < 6; ++b) EXPECT_EQ(t.irextdev[b][13], 0xAA);
    EXPECT_EQ(t.irmem[13], 3);
    EXPECT_EQ(t.irextdev[5][4], 0);
    EXPECT_EQ(t.irextdev[5][17], 1); // key 7 "1-2": 000000000001, zone 2
    EXPECT_EQ(t.irmem[17], 2);
    EXPECT_EQ(t.irmem[18], 255); // a third remote has none
    // The event's word 40 00 C0 00 80 03 is spread over six tables at the same index, with its
    // zone in irmem2.
    EXPECT_EQ((std::vector<int>{t.ireventaliase[4], t.ireventalias[0][4], t.ireventalias[1][4], t.ireventalias[2][4],
                                t.ireventalias[3][4], t.irextdevm[4], t.irmem2[4]}),
              (std::vector<int>{0x40, 0x00, 0xC0, 0x00, 0x80, 0x03, 5}));
    EXPECT_EQ(t.irmem2[5], 255);
    EXPECT_EQ(t.irmem[3], 0x70);
}

TEST(RfRemotes, ExternalEventFiles) {
    support::TempDir dir;
    ASSERT_EQ(writeExternalEvent(dir.path(), "Close all", {0xAAAAAAAAAAAA, 4}), "");
    const ExternalEvent e = readExternalEvent(dir.path(), "Close all");
    EXPECT_EQ(e.word, 0xAAAAAAAAAAAAu);
    EXPECT_EQ(e.zone, 4);
    const ExternalEvent none = readExternalEvent(dir.path(), "Missing");
    EXPECT_EQ(none.word, 0u);
    EXPECT_EQ(none.zone, 0);
    EXPECT_NE(writeExternalEvent(dir.path(), "../x", {}), "");
}

} // namespace
