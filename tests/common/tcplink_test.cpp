/*
 * Checks the TCP link from the key arithmetic up to whole conversations between a client and a
 * server session. The key tests combine the shipped pairing with a table read back from a
 * scrambled hsh.cfg, while the session tests use the fixed key in Pair. In a conversation the
 * challenge goes to the client, its answer earns the prompt, the upload earns the acknowledgement,
 * and an end byte closes the link. No socket is opened: feed returns the bytes to send, and the
 * test carries them to the other side in whatever pieces it wants to try.
 */
#include "common/tcplink.h"

#include "common/scrambler.h"
#include "common/textfile.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include "support/testpaths.h"

namespace {
namespace fs = std::filesystem;
using namespace common::tcplink;

// Uses EXPECT because a fatal assertion cannot stand in a function that returns a value. If the
// file is missing the failure is recorded and empty material is returned.
common::KeyMaterial shippedMaterial() {
    auto text = common::readFile(fs::path(testpaths::sourceDir()) / "data" / "keymaterial.cfg");
    EXPECT_TRUE(text);
    return common::KeyMaterial::fromText(text.value_or(""));
}

// The shipped pairing with a key table read back from an "hsh.cfg" written
// the way sideset writes it.
class TcpLinkKey : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time out of each other's folder.
        base_ = fs::temp_directory_path() / ("tcplink_test_" + std::to_string(::getpid()));
        fs::create_directories(base_);
        auto material = shippedMaterial();
        std::string error;
        auto s = common::Scrambler::create(material, base_ / "", &error);
        ASSERT_TRUE(s) << error;
        // The line is encoded with the same Scrambler that loadLinkKey then receives. Its eighteen
        // digits are nine hex pairs, which become the table 0x11 to 0x99.
        ASSERT_TRUE(common::replaceFileAtomically(
            base_ / "hsh.cfg", s->EncodeLineCfgNoGSM("112233445566778899") + "\r\n", common::Durability::Snapshot));
        auto k = loadLinkKey(material, *s, {}, &error);
        ASSERT_TRUE(k) << error;
        key_ = *k;
    }
    void TearDown() override { fs::remove_all(base_); }

    fs::path base_;
    LinkKey key_;
};

TEST_F(TcpLinkKey, AnswerUsesTheShippedPairingAndTheKeyFile) {
    EXPECT_EQ(key_.table, (KeyTable{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99}));
    // challenge_pairing=0 4, 1 7, 2 5, 3 8, 6 0, 7 3
    Challenge c = makeChallenge(0x1F4, 30, 15, 9, 14, 12);
    Response r = calculateResponse(c, key_);
    // Only the low byte of the first number goes into the challenge: 0x1F4 becomes 0xF4.
    EXPECT_EQ(r[0], 0xF4);
    // Answer byte 6 + i is challenge byte i XORed with the two table entries of pair i. Pair 0 is
    // 0 and 4, so 0xF4 ^ 0x11 ^ 0x55 = 0xB0.
    EXPECT_EQ(r[6], 0xF4 ^ 0x11 ^ 0x55);
    EXPECT_EQ(r[7], 30 ^ 0x22 ^ 0x88);
    EXPECT_EQ(r[8], 15 ^ 0x33 ^ 0x66);
    EXPECT_EQ(r[9], 9 ^ 0x44 ^ 0x99);
    EXPECT_EQ(r[10], 14 ^ 0x77 ^ 0x11);
    EXPECT_EQ(r[11], 12 ^ 0x88 ^ 0x44);
    EXPECT_EQ(r[12], kCR);
    EXPECT_TRUE(CheckChalangeResponse(r, c, key_));
}

TEST_F(TcpLinkKey, WrongAnswersAreRejected) {
    Challenge c = makeChallenge(7, 1, 2, 3, 4, 5);
    Response good = calculateResponse(c, key_);
    // Covers the repeated challenge bytes and the closing kCR as well as the six computed bytes:
    // one flipped bit anywhere must refuse the answer.
    for (std::size_t i = 0; i < kResponseSize; ++i) {
        Response bad = good;
        bad[i] ^= 0x01;
        EXPECT_FALSE(CheckChalangeResponse(bad, c, key_)) << "byte " << i;
    }
    // A response that was right for another connection's challenge.
    EXPECT_FALSE(CheckChalangeResponse(good, makeChallenge(8, 1, 2, 3, 4, 5), key_));
    // Twelve bytes are the whole answer without its closing kCR.
    EXPECT_FALSE(CheckChalangeResponse(std::span(good.data(), 12), c, key_));
    LinkKey other = key_;
    // Table entry 0 is used by pairs 0 and 4, so the other key changes answer bytes 6 and 10.
    other.table[0] ^= 0xFF;
    EXPECT_FALSE(CheckChalangeResponse(calculateResponse(c, other), c, key_));
}

TEST_F(TcpLinkKey, CalculateRespectsTheHighestIndex) {
    std::array<std::uint8_t, 16> buf{1, 2, 3, 4, 5, 6};
    buf.fill(0xEE);
    for (int i = 0; i < 6; ++i) buf[i] = static_cast<std::uint8_t>(i + 1);
    // The second argument is the highest index that may be written, not a size. With 9 only
    // indexes 6 to 9 are filled, four bytes, and the 0xEE marker at 10 survives.
    EXPECT_EQ(CalculateChalangeResponse(buf.data(), 9, key_), 4u);
    EXPECT_EQ(buf[10], 0xEE);
    // With room to spare eight bytes are written: six computed ones at 6 to 11, kCR at 12 and a
    // zero at 13.
    EXPECT_EQ(CalculateChalangeResponse(buf.data(), 15, key_), 8u);
    EXPECT_EQ(buf[12], kCR);
    EXPECT_EQ(buf[13], 0);
    EXPECT_EQ(buf[14], 0xEE);
}

TEST(TcpLink, PairingMustBeTwelveIndexesOfTheTable) {
    std::string error;
    EXPECT_FALSE(loadPairing(common::KeyMaterial::fromText("challenge_pairing=0 1 2\n"), &error));
    EXPECT_FALSE(error.empty());
    // This list has the right length, but index 9 lies outside the nine-entry table, whose last
    // index is 8.
    EXPECT_FALSE(loadPairing(common::KeyMaterial::fromText("challenge_pairing=0 1 2 3 4 5 6 7 8 9 0 1\n"), &error));
    EXPECT_FALSE(loadPairing(common::KeyMaterial::fromText(""), &error));
    EXPECT_TRUE(loadPairing(shippedMaterial(), &error)) << error;
}

TEST(TcpLink, PasswordAnswerPadsWithTheShippedFiller) {
    auto filler = loadPasswordFiller(shippedMaterial());
    ASSERT_TRUE(filler);
    // Passwords are padded up to six characters, one for each challenge byte; longer ones come
    // back unchanged.
    EXPECT_EQ(padPassword("ab", *filler), std::string("ab") + std::string(4, *filler));
    EXPECT_EQ(padPassword("abcdefgh", *filler), "abcdefgh");
    Challenge c{1, 2, 3, 4, 5, 6};
    Response r = passwordResponse(c, "abcdefgh");
    EXPECT_EQ(r[6], 1 ^ 'a');
    EXPECT_EQ(r[11], 6 ^ 'f');
    EXPECT_EQ(r[12], kCR);
    // Only the first six characters enter the answer, so "abcdef" matches an answer made from
    // "abcdefgh", while a different sixth character fails.
    EXPECT_TRUE(checkPasswordResponse(r, c, "abcdef"));
    EXPECT_FALSE(checkPasswordResponse(r, c, "abcdeX"));
}

TEST(TcpLink, ChallengeCollectedFromPieces) {
    ChallengeCollector col;
    const std::uint8_t a[] = {1, 2, 3, 4};
    const std::uint8_t b[] = {5, 6, '>'};
    EXPECT_FALSE(col.feed(a));
    EXPECT_EQ(col.pending(), 4u);
    // Two of these bytes complete the six-byte challenge. The prompt that came in the same read
    // must stay available in rest(), or the client would wait for it in vain.
    auto c = col.feed(b);
    ASSERT_TRUE(c);
    EXPECT_EQ(*c, (Challenge{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(col.rest(), Bytes{'>'});
}

TEST(TcpLink, PacketsAndTimeRecords) {
    std::vector<EventRecord> ev(30, EventRecord{0, 45, 33, 4, 2, 255, 255, 255, 255, 255});
    Bytes p = eventPacket(std::span(ev.data(), 1));
    EXPECT_EQ(p.size(), 11u);
    EXPECT_EQ(p[0], 10);
    // The first byte holds the data length, so a packet has to stay below 256 data bytes: 25
    // records make 250, 26 would make 260.
    EXPECT_EQ(eventPacket(ev).size(), 251u); // capped at 25 records
    EXPECT_EQ(eventPacket(ev)[0], 250);
    // 2026-12-14 (Monday = 2), 09:05:07.500
    TimeRecord t = timeRecord(2026, 12, 2, 14, 500, 9, 5, 7);
    // The year is stored as the low byte of year + 48: 2074 - 2048 = 26. Note the argument order:
    // weekday before day, milliseconds before the hour.
    EXPECT_EQ(t, (TimeRecord{static_cast<std::uint8_t>((2026 + 48) & 0xFF), 12 + 32, 14 + 32 * 4, 9, 5, 7}));
    Bytes tp = timePacket(t);
    ASSERT_EQ(tp.size(), 13u);
    EXPECT_EQ(tp[0], TCP_SEND_TIME);
    // The packet is the code byte followed by the same six-byte record twice, 1 + 6 + 6 = 13
    // bytes.
    EXPECT_TRUE(std::equal(tp.begin() + 1, tp.begin() + 7, tp.begin() + 7));
}

// A client and a server session talking through byte buffers, the way a
// socket would split them.
struct Pair {
    LinkKey key{{9, 8, 7, 6, 5, 4, 3, 2, 1}, KeyPairing{{{{0, 1}, {2, 3}, {4, 5}, {6, 7}, {8, 0}, {1, 2}}}}};
    Challenge challenge = makeChallenge(1, 2, 3, 4, 5, 6);
    // The server is built from challenge, so that member must be declared before it. The check
    // captures this, so a Pair must not be copied or moved: the copy's server would still use the
    // first one's key.
    ServerSession server{challenge, [this](std::span<const std::uint8_t> r, const Challenge& c) {
                             return CheckChalangeResponse(r, c, key);
                         }};
};

TEST(TcpLinkSession, EventUploadRecordsExactlyTenBytes) {
    Pair p;
    std::vector<EventRecord> events{{0, 45, 33, 4, 2, 255, 255, 255, 255, 255},
                                    {0, 45, 0, 1, 1, 1, 1, 1, 1, 1}, // code 0: skipped
                                    {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}};
    ClientSession client(eventPacket(events), true, [&](const Challenge& c) { return calculateResponse(c, p.key); });

    // The challenge arrives in two pieces.
    EXPECT_TRUE(client.feed(std::span(p.challenge.data(), 2)).send.empty());
    auto o = client.feed(std::span(p.challenge.data() + 2, 4));
    ASSERT_EQ(o.send.size(), kResponseSize);
    // The client sends nothing more before the prompt.
    auto s = p.server.feed(o.send);
    ASSERT_EQ(s.send, Bytes{kPrompt});
    o = client.feed(s.send);
    // One length byte and three records of ten. The record with code 0 is sent and counted too; it
    // is the server that leaves it out.
    ASSERT_EQ(o.send.size(), 31u);
    // Delivered one byte at a time.
    std::vector<EventRecord> got;
    Bytes replies;
    for (auto b : o.send) {
        auto r = p.server.feed(std::span(&b, 1));
        got.insert(got.end(), r.events.begin(), r.events.end());
        replies.insert(replies.end(), r.send.begin(), r.send.end());
    }
    EXPECT_EQ(got, (std::vector<EventRecord>{events[0], events[2]}));
    // One acknowledgement for the whole upload, however many pieces it came in.
    EXPECT_EQ(replies, Bytes{kAck});
    o = client.feed(replies);
    EXPECT_EQ(o.send, Bytes{TCP_END});
    EXPECT_EQ(client.state(), ClientSession::State::Done);
    EXPECT_TRUE(p.server.feed(o.send).close);
}

TEST(TcpLinkSession, TrailingFragmentIsDroppedAtTheTimeout) {
    Pair p;
    Response r = calculateResponse(p.challenge, p.key);
    p.server.feed(r);
    // Announces 30 bytes but brings 14: one full record and four bytes of the next. The full
    // record is delivered at once, and the timeout drops the rest yet still acknowledges.
    Bytes upload{30, 0, 45, 33, 1, 2, 255, 255, 255, 255, 255, 0, 46, 33, 7};
    auto out = p.server.feed(upload);
    EXPECT_EQ(out.events.size(), 1u);
    EXPECT_TRUE(out.send.empty());
    out = p.server.timeout();
    EXPECT_TRUE(out.events.empty());
    EXPECT_EQ(out.send, Bytes{kAck});
    EXPECT_EQ(p.server.state(), ServerSession::State::AwaitEnd);
}

TEST(TcpLinkSession, WrongAnswerIsRejectedWithoutPrompt) {
    Pair p;
    Response r = calculateResponse(p.challenge, p.key);
    r[8] ^= 0x40;
    auto out = p.server.feed(r);
    EXPECT_TRUE(out.rejected);
    EXPECT_TRUE(out.close);
    EXPECT_TRUE(out.send.empty());
    // A rejected session stays shut: a later upload yields no events.
    EXPECT_TRUE(p.server.feed(Bytes{10, 1, 2, 3}).events.empty());
}

TEST(TcpLinkSession, ModesAfterThePrompt) {
    struct Case {
        Bytes after;
        ServerSession::State state;
        Bytes send;
        std::size_t times;
    };
    TimeRecord t = timeRecord(2026, 1, 1, 1, 0, 0, 0, 0);
    Bytes tp = timePacket(t);
    // The first byte after the prompt picks the mode. The time packet yields two times because it
    // carries its record twice.
    const Case cases[] = {
        {{TCP_QUERY}, ServerSession::State::Query, {}, 0},
        {{TCP_TRANSPARENT_ETHERNET, 'a'}, ServerSession::State::Transparent, {}, 0},
        {{TCP_TRANSPARENT_ETHERNET2}, ServerSession::State::Transparent, {}, 0},
        {tp, ServerSession::State::AwaitEnd, {kAck}, 2},
        {{7}, ServerSession::State::OtherMode, {}, 0},
        {{TCP_END}, ServerSession::State::Closed, {}, 0},
    };
    for (const auto& c : cases) {
        Pair p;
        // Each case starts with a new session whose answer is already accepted, so its bytes are
        // the first after the prompt.
        p.server.feed(calculateResponse(p.challenge, p.key));
        auto out = p.server.feed(c.after);
        EXPECT_EQ(p.server.state(), c.state) << int(c.after[0]);
        EXPECT_EQ(out.send, c.send) << int(c.after[0]);
        EXPECT_EQ(out.times.size(), c.times);
        if (c.after[0] == TCP_TRANSPARENT_ETHERNET) {
            EXPECT_EQ(out.transparent, Bytes{'a'});
        }
    }
}

TEST(TcpLinkSession, ClientFailsOnMissingPromptOrConfirmation) {
    auto answer = [](const Challenge& c) { return passwordResponse(c, "secret"); };
    Challenge c{1, 2, 3, 4, 5, 6};
    ClientSession a(eventPacket({}), true, answer);
    a.feed(c);
    a.feed(Bytes{'x'});
    EXPECT_EQ(a.failure(), ClientSession::Failure::NoPrompt);

    ClientSession b(eventPacket({}), true, answer);
    Bytes all(c.begin(), c.end());
    all.push_back(kPrompt);
    auto o = b.feed(all); // challenge and prompt in one read
    // The extra byte is the empty event packet, a lone length byte. It goes out with the answer
    // because the prompt was already in the same read.
    EXPECT_EQ(o.send.size(), kResponseSize + 1);
    // A second prompt where the acknowledgement is due counts as no confirmation.
    b.feed(Bytes{kPrompt});
    EXPECT_EQ(b.failure(), ClientSession::Failure::NotConfirmed);

    ClientSession d(eventPacket({}), true, answer);
    d.feed(std::span(c.data(), 3));
    d.closed();
    EXPECT_EQ(d.failure(), ClientSession::Failure::Closed);
}

} // namespace

namespace {

// Only a missing "hsh.cfg" leaves the default key table; one that is there
// but cannot be read (a folder; mode 000 for an ordinary user) holds a key
// nobody may guess: no key, and why.
TEST(TcpLinkKeyFile, AKeyFileThatCannotBeReadGivesNoKey) {
    const fs::path base = fs::temp_directory_path() / ("tcplink_unreadable_" + std::to_string(::getpid()));
    fs::create_directories(base);
    auto material = shippedMaterial();
    std::string error;
    auto s = common::Scrambler::create(material, base / "", &error);
    ASSERT_TRUE(s) << error;
    const KeyTable initial{1, 2, 3, 4, 5, 6, 7, 8, 9};
    auto missing = loadLinkKey(material, *s, initial, &error);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->table, initial);

    // A folder under the file's name cannot be read as a file even by a user whom file modes do
    // not stop.
    fs::create_directories(base / "hsh.cfg");
    error.clear();
    EXPECT_FALSE(loadLinkKey(material, *s, initial, &error)) << "a folder";
    EXPECT_NE(error.find("hsh.cfg cannot be read"), std::string::npos) << error;
    fs::remove_all(base);
}

} // namespace
