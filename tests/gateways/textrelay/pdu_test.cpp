// The PDU codec against python3-gammu in both directions, its edge cases,
// and random input.

#include "support/stop.h"
#include "common/codepage.h"
#include "gateways/textrelay/pdu.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <random>
#include "support/testpaths.h"

using namespace textrelay::pdu;

namespace {

// Checks the PDU codec by passing messages through an independent implementation and comparing
// fields. For decoding, JSON cases go to a Python peer on its standard input, and the PDU lines it
// prints are fed to DecodePdu; for encoding, lines from EncodePdu go to the peer, which answers
// with JSON. Results are matched to cases by position, so the order of cases, input and output
// lines must stay the same. The later tests need no peer: they use fixed PDUs, the joiner of
// message parts, and generated input.
const QString kPeer = QString(testpaths::sourceDir()) + "/tests/gateways/textrelay/gammu_peer.py";

// Runs the peer once for a whole batch: the input is written in one go, then the channel is closed
// so that the peer sees the end of its input.
QByteArray runPeer(const QString& mode, const QByteArray& input) {
    QProcess p;
    support::diesWithTest(p);
    p.start("/usr/bin/python3", {kPeer, mode});
    p.waitForStarted();
    p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(30000);
    // EXPECT and not ASSERT, since ASSERT returns without a value and does not compile in a
    // function that returns one.
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return p.readAllStandardOutput();
}

struct DeliverCase {
    const char* name;
    const char* json;   // the case for gammu (texts UTF-8)
    std::string sender; // as decoded
    bool alphanumeric;
    std::string text; // code page 1250
    Concat concat;
};

// The expected texts are written here in UTF-8, while the decoder gives one byte a letter in code
// page 1250.
std::string cp(const char* utf8) { return common::utf8ToCp1250(utf8); }

} // namespace

TEST(PduCodec, DecodesWhatGammuEncodes) {
    // Seven and eight characters both take seven octets (49 and 56 bits), so the decoder must go
    // by the character count, not the octets. With an 8-bit reference the header takes 6 octets,
    // 48 bits, and the packed text starts after one fill bit, at bit 49. Reference 4660 is 0x1234,
    // which comes out right only if both octets are read in order.
    const std::vector<DeliverCase> cases = {
        {"7-bit with @", R"({"number":"+48601234567","text":"@home 1$_"})", "48601234567", false, "@home 1$_", {}},
        {"7 characters", R"({"number":"+48601234567","text":"abcdefg"})", "48601234567", false, "abcdefg", {}},
        {"8 characters", R"({"number":"+48601234567","text":"abcdefgh"})", "48601234567", false, "abcdefgh", {}},
        {"8-bit",
         R"({"number":"+48601234567","coding":"8bit","text":"4465763B2045763B2009"})",
         "48601234567",
         false,
         "Dev; Ev; \t",
         {}},
        {"8-bit letter map",
         R"({"number":"+48601234567","coding":"8bit","text":"0203080B"})",
         "48601234567",
         false,
         cp("ąĄłŁ"),
         {}},
        {"UCS2 Polish",
         R"({"number":"+48601234567","coding":"ucs2","text":"Zażółć gęślą jaźń €"})",
         "48601234567",
         false,
         cp("Zażółć gęślą jaźń €"),
         {}},
        {"8-bit reference",
         R"({"number":"+48601234567","text":"part one","udh":{"bits":8,"ref":18,"parts":2,"n":1}})",
         "48601234567",
         false,
         "part one",
         {true, 18, 2, 1}},
        {"16-bit reference",
         R"({"number":"+48601234567","coding":"ucs2","text":"część","udh":{"bits":16,"ref":4660,"parts":3,"n":2}})",
         "48601234567",
         false,
         cp("część"),
         {true, 4660, 3, 2}},
        {"8-bit data, 8-bit reference",
         R"({"number":"+48601234567","coding":"8bit","text":"616263","udh":{"bits":8,"ref":200,"parts":2,"n":2}})",
         "48601234567",
         false,
         "abc",
         {true, 200, 2, 2}},
        {"alphanumeric sender", R"({"number":"Domora","text":"Hello"})", "Domora", true, "Hello", {}},
        {"odd national number", R"({"number":"601234567","text":"x"})", "601234567", false, "x", {}},
    };
    QByteArray input = "[";
    for (std::size_t i = 0; i < cases.size(); ++i) input += QByteArray(i ? "," : "") + cases[i].json;
    input += "]";
    QList<QByteArray> pdus = runPeer("encode-deliver", input).split('\n');
    // At least, not exactly: a line break at the end of the output makes split give one more,
    // empty piece.
    ASSERT_GE(pdus.size(), static_cast<qsizetype>(cases.size()));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        Decoded d = DecodePdu(pdus[static_cast<qsizetype>(i)].toStdString());
        ASSERT_TRUE(d.ok) << pdus[static_cast<qsizetype>(i)].toStdString();
        // No case names a service centre or a time; the peer puts the same ones in every PDU.
        EXPECT_EQ(d.serviceCentre, "48602951111");
        EXPECT_EQ(d.sender, c.sender);
        EXPECT_EQ(d.alphanumericSender, c.alphanumeric);
        EXPECT_EQ(d.timeStamp, "24/05/06 07:08:09.00");
        EXPECT_EQ(d.text, c.text);
        // Compared for messages without a header too, so there the decoder must leave these fields
        // at their defaults.
        EXPECT_EQ(d.concat.present, c.concat.present);
        EXPECT_EQ(d.concat.reference, c.concat.reference);
        EXPECT_EQ(d.concat.parts, c.concat.parts);
        EXPECT_EQ(d.concat.number, c.concat.number);
    }
}

TEST(PduCodec, GammuDecodesWhatWeEncode) {
    struct Case {
        std::string number, text, expectedNumber, expectedUtf8;
    };
    // The braces are extension characters of the GSM alphabet and take two septets apiece. The
    // last case shows that a text too long for one message is cut at 160 characters, not refused.
    const std::vector<Case> cases = {
        {"46708251358", "hellohello", "+46708251358", "hellohello"},
        {"48601234567", "@ at home {x} 5$ a_b", "+48601234567", "@ at home {x} 5$ a_b"},
        {"6012345678", "abcdefg", "6012345678", "abcdefg"},      // 10 digits: type 81
        {"48601234567", cp("zażółć"), "+48601234567", "za????"}, // no GSM letter: "?"
        {"48601234567", std::string(170, 'a'), "+48601234567", std::string(160, 'a')},
    };
    QByteArray input;
    for (const auto& c : cases) input += QByteArray::fromStdString(EncodePdu(c.number, c.text).pdu) + "\n";
    QList<QByteArray> lines = runPeer("decode-submit", input).split('\n');
    ASSERT_GE(lines.size(), static_cast<qsizetype>(cases.size()));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].text);
        QJsonObject o = QJsonDocument::fromJson(lines[static_cast<qsizetype>(i)]).object();
        EXPECT_EQ(o["type"].toString().toStdString(), "Submit");
        EXPECT_EQ(o["number"].toString().toStdString(), cases[i].expectedNumber);
        // gammu pads its text with a NUL for each extension character.
        std::string text = o["text"].toString().toStdString();
        while (!text.empty() && text.back() == '\0') text.pop_back();
        EXPECT_EQ(text, cases[i].expectedUtf8);
        EXPECT_EQ(o["coding"].toString().toStdString(), "Default_No_Compression");
    }
}

TEST(PduCodec, EncodesTheClassicExampleAndItsLength) {
    Encoded e = EncodePdu("46708251358", "hellohello");
    EXPECT_EQ(e.pdu, "0011000B916407281553F80000AA0AE8329BFD4697D9EC37");
    // The PDU has 24 octets; the length leaves out the first, the 00 that stands for the service
    // centre, which gives 23.
    EXPECT_EQ(e.length, 23);
    // Seven characters fill seven octets, the last holding one bit (here 0).
    Encoded seven = EncodePdu("123", "@@@@@@@");
    // The last 16 digits are the length octet 07 and seven octets of text; "@" is code 0 in the
    // GSM alphabet.
    EXPECT_EQ(seven.pdu.substr(seven.pdu.size() - 16), "0700000000000000");
    // Skips three octets, 00 11 00, to reach the number's digit count (0A, ten) and its type (81).
    EXPECT_EQ(EncodePdu("1234567890", "a").pdu.substr(6, 4), "0A81");
}

TEST(PduCodec, RefusesWhatIsNoDeliver) {
    for (const char* bad : {"", "07", "0791", "zz", "07918406921511F1",
                            "0011000B916407281553F80000AA0AE8329BFD4697D9EC37",        // a SUBMIT
                            "07918406921511F1000B918406214365F7000042506070809000"}) { // no user data length
        SCOPED_TRACE(bad);
        EXPECT_FALSE(DecodePdu(bad).ok);
    }
    // Message waiting indication: no text, still a message.
    Decoded mwi = DecodePdu("07918406921511F1000B918406214365F700C04250607080900003C3F11A");
    // The data coding octet is C0, and the three octets of user data that follow are not given as
    // text.
    EXPECT_TRUE(mwi.ok);
    EXPECT_TRUE(mwi.text.empty());
    EXPECT_EQ(MapUcs2Letter("0105"), 185);
    EXPECT_EQ(MapUcs2Letter("0041"), 'A');
    EXPECT_EQ(MapUcs2Letter("20AC"), 0x80);
    // A wrong second digit counts as 0, so "4G" is 0x40, but a wrong first digit makes the whole
    // octet 0: "G4" is not 4.
    EXPECT_EQ(HexToByte("4G"), 64);
    EXPECT_EQ(HexToByte("G4"), 0);
    EXPECT_EQ(IntToHexEven(11), "0B");
}

TEST(PduCodec, JoinsInterleavedPartsBySenderReferenceAndNumber) {
    ConcatJoiner j;
    EXPECT_FALSE(j.add("111", {true, 7, 2, 2}, "B2", 301));
    EXPECT_FALSE(j.add("222", {true, 7, 2, 1}, "x1", 302)); // same reference, other sender
    EXPECT_FALSE(j.add("111", {true, 8, 2, 1}, "C1", 303)); // other reference
    auto a = j.add("111", {true, 7, 2, 1}, "B1", 304);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->text, "B1B2");
    // Text and indices both follow the part numbers, not the order of arrival: part 1 came last,
    // at 304, yet stands first.
    EXPECT_EQ(a->indices, (std::vector<int>{304, 301}));
    auto b = j.add("222", {true, 7, 2, 2}, "x2", 305);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->text, "x1x2");
    // What remains is "C1", whose second part never came; joined messages are no longer held.
    EXPECT_EQ(j.pendingCount(), 1u);
}

// Random and mutated PDUs: the decoder never reads out of bounds (run in the
// sanitizer build) and what it accepts is consistent.
TEST(PduCodec, RandomInput) {
    // A fixed seed, with plain remainders instead of library distributions, gives the same inputs
    // on every run, so a failure can be repeated.
    std::mt19937 rng(20240506);
    // The seeds reach different branches: UCS2 with a 16-bit reference, an alphanumeric sender,
    // and 7-bit text with an 8-bit reference.
    const std::vector<std::string> seeds = {
        "07918406921511F1400B918406214365F70008425060708090001306080412340201007A0061017C00F301420107",
        "07918406921511F1000CD0C477FB2D0F030000425060708090000361F118",
        "07918406921511F1400B918406214365F70000425060708090000E050003120201C2E231B96C3E03",
    };
    const char* digits = "0123456789ABCDEF";
    for (int round = 0; round < 20000; ++round) {
        std::string hex;
        if (round % 2 == 0) {
            hex = seeds[rng() % seeds.size()];
            int edits = 1 + static_cast<int>(rng() % 6);
            for (int e = 0; e < edits; ++e) {
                std::size_t at = rng() % hex.size();
                switch (rng() % 3) {
                case 0: hex[at] = digits[rng() % 16]; break;
                // Clearing the lowest bit cuts between octets: 7 becomes 6. The insertion below
                // does the same and adds two digits, so the octets after it stay aligned.
                case 1: hex.resize(at & ~std::size_t{1}); break;
                default: hex.insert(at & ~std::size_t{1}, std::string{digits[rng() % 16], digits[rng() % 16]}); break;
                }
                // A cut at 0 or 1 leaves nothing, and the next edit would then take a remainder by
                // zero.
                if (hex.empty()) hex = "00";
            }
        } else {
            // An even count from 0 to 398, so empty input occurs as well.
            std::size_t n = 2 * (rng() % 200);
            for (std::size_t i = 0; i < n; ++i) hex.push_back(digits[rng() % 16]);
        }
        Decoded d = DecodePdu(hex);
        if (d.ok) {
            // Even packed text gives at most 8 characters for 7 octets, which are 14 digits, so a
            // longer text would not have come from the input.
            EXPECT_LE(d.text.size(), hex.size());
            if (d.concat.present) {
                EXPECT_GE(d.concat.number, 1);
                EXPECT_LE(d.concat.number, d.concat.parts);
            }
        }
    }
}

TEST(PduCodec, TimeZoneKeepsItsSign) {
    // A deliver PDU from +48601234567 whose time stamp ends with the zone
    // octet; west of Greenwich the sign is the 8 in the zone's tens digit.
    const std::string head = "07918406921511F1040B918406214365F70004425060708090";
    const std::string tail = "1148616C6C3B204C69676874206F6E3B2009";
    struct Case {
        const char* zone; // as the PDU carries it
        const char* shown;
    };
    // The digits are swapped in the PDU and count quarters of an hour: "21" is 12, three hours.
    // "0A" becomes A0, where A is 8 + 2: minus 20 quarters, five hours west. The decoder shows the
    // digits with the sign bit still in them.
    for (const Case& c : {Case{"00", "00"}, Case{"21", "12"}, Case{"0A", "A0"}, Case{"29", "92"}}) {
        SCOPED_TRACE(c.zone);
        const Decoded d = DecodePdu(head + c.zone + tail);
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.timeStamp, std::string("24/05/06 07:08:09.") + c.shown);
    }
}
