/*
 * Builds event mail bodies, takes them apart as a receiver would, and compares the outcome with
 * tables of expected events. Enciphered input goes through EncipherEvents, eventMailBody and a
 * line split, then back through ExtractLogMessage and decodeEnciphered; plain input skips the
 * cipher and ends in decodePlain. The second half follows a decoded event on to disk: its file
 * name, its file text, and what writeEventFile does when the name is taken. Those file tests
 * depend on the order of their calls, since earlier files decide later names. A seeded random run
 * closes the set and checks general properties instead of exact results.
 */
#include "support/files.h"
#include "support/namecases.h"
#include "gateways/postlink/codec.h"
#include "gateways/postlink/eventfiles.h"

#include "common/names.h"
#include "common/textfile.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <random>

namespace fs = std::filesystem;
using namespace postlink;

namespace {

// The default key of both enciphered and receive, so a test that names no key deciphers with the
// one it enciphered with.
const MailKey kKey{"s3cretPass", 0xA7};
const std::string kDate = "20260314093015";

// A received enciphered body as a sender writes it, split into lines.
std::vector<std::string> enciphered(std::string_view bytes, const MailKey& key = kKey) {
    // Cases below damage the result by index: [1] is the begin marker, [2] the date line, [3] the
    // whole hex text on one line, and the last but one the end marker. A change in the body's
    // layout would make them damage something else.
    return common::splitLines(eventMailBody(EncipherEvents(bytes, kDate, key)));
}

DecodeResult receive(const std::vector<std::string>& lines, bool isEnciphered, const MailKey& key = kKey) {
    // Extraction comes first in both modes. Only the enciphered path uses the date line, as
    // deciphering needs it together with the key.
    const Payload p = ExtractLogMessage(lines, isEnciphered);
    return isEnciphered ? decodeEnciphered(p.text, p.dateLine, key) : decodePlain(p.text);
}

std::vector<std::string> texts(const DecodeResult& r) {
    std::vector<std::string> out;
    // A direct event shrinks to its first and tenth byte, enough to show where its ten bytes start
    // and end. The kind of a named event is lost here: a record and a remainder with the same text
    // compare equal, so tests that care look at kind themselves.
    for (const auto& e : r.events)
        out.push_back(e.kind == EventKind::Direct
                          ? "direct:" + std::to_string(e.bytes[0]) + "," + std::to_string(e.bytes[9])
                          : e.text);
    return out;
}

} // namespace

TEST(EventMailCodec, EncipheredRoundTrip) {
    // A record ends in "; " and a TAB. The decoder takes off all three characters, so the expected
    // texts carry none of them.
    const std::string bytes = "Kitchen; Light on; \tHall; Blinds down; \t";
    const auto r = receive(enciphered(bytes), true);
    EXPECT_FALSE(r.damaged) << r.why;
    EXPECT_EQ(texts(r), (std::vector<std::string>{"Kitchen; Light on", "Hall; Blinds down"}));
    for (const auto& e : r.events) EXPECT_EQ(e.kind, EventKind::NamedRecord);
}

TEST(EventMailCodec, EncipheredCases) {
    // Every record ended by its TAB is written as it stands, the running sum
    // holding or not (the queue judges the text); the remainder only when
    // the sum holds. Only what cannot be one line of a file is refused.
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        bool damaged;
        std::vector<std::string> events;
        // Only the number of refused items is compared; the wording of a refusal is checked once,
        // after the loop.
        std::size_t refused;
    };
    const std::string records = "Kitchen; Light on; \tHall; Blinds down; \t";
    // The hex line wrapped by a mail system at 30 characters.
    auto wrapped = enciphered(records);
    {
        const std::string hex = wrapped[3];
        wrapped.erase(wrapped.begin() + 3);
        for (std::size_t i = 0; i < hex.size(); i += 30)
            wrapped.insert(wrapped.begin() + 3 + static_cast<long>(i / 30), hex.substr(i, 30));
    }
    auto lowerMarkers = enciphered(records);
    lowerMarkers[1] = "+-+-begin_log_message+-+-";
    lowerMarkers[lowerMarkers.size() - 2] = "+-+-end_log_message+-+-";
    auto markerInLine = enciphered(records);
    // A marker counts only as a line of its own. With the begin marker quoted like this, the
    // expected result is no events and no damage either: the mail simply holds no message.
    markerInLine[1] = "> " + markerInLine[1];
    // What a queued direct-event file gives when its lines are sent as records.
    const std::string directFileRecords =
        "Email Event; Direct Event; \tDirect Event Dont change this file; \t1; \t2; \t";

    // Four events, the fourth without its TAB, a digit of it damaged.
    auto damagedAtTheEnd = enciphered("Garage; Door open; \tHall; Blinds down; \tPorch; Lamp on; \tSafe; Lock");
    // Flipping the lowest bit changes the character for certain. The place, sixth from the end,
    // lies behind the third TAB, so three records are expected to survive and the fourth is not.
    damagedAtTheEnd[3][damagedAtTheEnd[3].size() - 6] ^= 1;
    auto damagedSum = enciphered(records);
    // Choosing between '0' and '1' guarantees a different character that is still a hex digit, so
    // the case tests the sum and not the handling of bad digits.
    damagedSum[3].back() = damagedSum[3].back() == '0' ? '1' : '0';
    auto damagedDate = enciphered(records);
    // The hex text stays intact here, yet no record is expected: a wrong date line costs the whole
    // mail, where a wrong sum costs only the remainder.
    damagedDate[2].back() = damagedDate[2].back() == '0' ? '1' : '0';

    // Direct events take 20 hex digits for ten bytes: "01" to "0A" give 1 and 10, "FF" to "F6"
    // give 255 and 246, and "0G" reads as 0. Left-over digits are ignored at 4 but refused at 5
    // and at 19. For named records, the two characters before the TAB go even when they are not ";
    // ": "Light on" loses "on", then the space. A single character left over, as in "x; " or "1;
    // ", is dropped without counting as refused.
    const Case cases[] = {
        {"damaged after its third record",
         damagedAtTheEnd,
         true,
         {"Garage; Door open", "Hall; Blinds down", "Porch; Lamp on"},
         0},
        {"damaged running sum", damagedSum, true, {"Kitchen; Light on", "Hall; Blinds down"}, 0},
        {"a date line that does not give the check value", damagedDate, true, {}, 0},
        {"wrapped hex line", wrapped, false, {"Kitchen; Light on", "Hall; Blinds down"}, 0},
        {"lower-case markers", lowerMarkers, false, {"Kitchen; Light on", "Hall; Blinds down"}, 0},
        {"marker inside a longer line", markerInLine, false, {}, 0},
        {"TAB first in a record", enciphered("\tKitchen; Light on; \t"), false, {"Kitchen; Light on"}, 0},
        {"direct events",
         enciphered("0102030405060708090AFFFEFDFCFBFAF9F8F7F6"),
         false,
         {"direct:1,10", "direct:255,246"},
         0},
        {"direct remainder of 1 to 4 ignored", enciphered("0102030405060708090AABCD"), false, {"direct:1,10"}, 0},
        {"direct remainder of 5", enciphered("0102030405060708090AABCDE"), false, {"direct:1,10"}, 1},
        {"direct remainder of 19", enciphered("0102030405060708090A0102030405060708090"), false, {"direct:1,10"}, 1},
        {"direct event with a non-hex digit",
         enciphered("0102030405060708090GFFFEFDFCFBFAF9F8F7F6"),
         false,
         {"direct:1,0", "direct:255,246"},
         0},
        {"record without its separator loses its last two characters",
         enciphered("Kitchen; Light on\tHall; Blinds down; \t"),
         false,
         {"Kitchen; Light", "Hall; Blinds down"},
         0},
        {"record that is no pair",
         enciphered("Kitchen Light on; \tHall; Blinds down; \t"),
         false,
         {"Kitchen Light on", "Hall; Blinds down"},
         0},
        {"record of one character", enciphered("x; \tHall; Blinds down; \t"), false, {"Hall; Blinds down"}, 0},
        {"record holding a line break",
         enciphered("Kitchen;\r\nLight on; \tHall; Blinds down; \t"),
         false,
         {"Hall; Blinds down"},
         1},
        {"an event next to a direct-event file's lines",
         enciphered("Kitchen; Light on; \t" + directFileRecords),
         false,
         {"Kitchen; Light on", "Email Event; Direct Event", "Direct Event Dont change this file"},
         0},
        {"remainder item after records",
         enciphered("Kitchen; Light on; \tHall; Blinds down"),
         false,
         {"Kitchen; Light on", "Hall; Blinds down"},
         0},
        {"remainder item that is no pair",
         enciphered("Kitchen; Light on; \tHall Blinds down"),
         false,
         {"Kitchen; Light on", "Hall Blinds down"},
         0},
        {"remainder of a damaged mail dropped",
         [&] {
             // Same text as the intact case with a remainder item, so the changed last digit alone
             // accounts for the loss of "Hall; Blinds down", which has no TAB.
             auto l = enciphered("Kitchen; Light on; \tHall; Blinds down");
             l[3].back() = l[3].back() == '0' ? '1' : '0';
             return l;
         }(),
         true,
         {"Kitchen; Light on"},
         0},
    };
    for (const auto& c : cases) {
        const auto r = receive(c.lines, true);
        EXPECT_EQ(r.damaged, c.damaged) << c.what << ": " << r.why;
        EXPECT_EQ(texts(r), c.events) << c.what;
        EXPECT_EQ(r.refused.size(), c.refused) << c.what;
    }
    // The remainder item is of its own kind (nine empty lines follow it).
    const auto r = receive(enciphered("Kitchen; Light on; \tHall; Blinds down"), true);
    // An assertion, not an expectation, because the next line indexes the second event.
    ASSERT_EQ(r.events.size(), 2u);
    EXPECT_EQ(r.events[1].kind, EventKind::NamedRemainder);
    // A refused item is named with its text and why.
    const auto one = receive(enciphered("Kitchen;\nLight on; \tHall; Blinds down; \t"), true);
    ASSERT_EQ(one.refused.size(), 1u);
    // The text follows the reason with its "; " already removed and its line break kept. A bare
    // "\n" is enough for refusal; the table's case uses "\r\n".
    EXPECT_EQ(one.refused[0], "a record holding a line break: Kitchen;\nLight on");
}

TEST(EventMailCodec, PlainCases) {
    struct Case {
        const char* what;
        std::string payload;
        std::vector<std::string> events;
    };
    // "Device; " has 8 characters, so 292 more make 300.
    const std::string longEvent = "Device; " + std::string(292, 'e');
    // Plain text differs from enciphered in two ways shown here: hex digits are never read as a
    // direct event, and a last line of one character, "x", is kept. The loss of two characters
    // before a TAB is the same.
    const Case cases[] = {
        {"record and a last line",
         "Kitchen; Light on; \tHall; Blinds down",
         {"Kitchen; Light on", "Hall; Blinds down"}},
        {"trailing separators",
         "  Kitchen; Light on; \tHall; Blinds down; \t  ",
         {"Kitchen; Light on", "Hall; Blinds down"}},
        {"no \"; \" before the TAB loses two characters", "Kitchen; Light on\tx", {"Kitchen; Light", "x"}},
        {"only semicolons", ";;;", {}},
        {"20 hex digits stay a named event", "0102030405060708090A", {"0102030405060708090A"}},
        {"300 characters", longEvent + "; \t", {longEvent}},
    };
    for (const auto& c : cases) {
        const auto r = receive(common::splitLines(eventMailBody(c.payload)), false);
        EXPECT_FALSE(r.damaged) << c.what;
        EXPECT_EQ(texts(r), c.events) << c.what;
    }
    // The line would decode to an event if it reached decodePlain; without markers, extraction
    // passes nothing on.
    EXPECT_TRUE(receive({"no markers", "Kitchen; Light on; \t"}, false).events.empty());
}

TEST(EventMailCodec, NamesAndFileTexts) {
    struct Case {
        EventKind kind;
        std::string text;
        std::string name;
    };
    // In these names ";" turns into "-", characters a file name can't hold and control characters
    // into spaces, and leading dots into "_". The long text is cut to 100 characters: 8 for
    // "Device- " and 92 of its 292 letters.
    const Case cases[] = {
        {EventKind::Named, "Kitchen; Light on", "Kitchen- Light on"},
        {EventKind::Named, "a:b?c/d\\e\"f<g>h; i", "a b c d e f g h- i"},
        {EventKind::NamedRecord, "A\tB\x01; C", "A B - C"},
        {EventKind::Named, "..; ..", "__- __"},
        {EventKind::Named, ".hidden; x", "_hidden- x"},
        {EventKind::Named, "Device; " + std::string(292, 'e'), "Device- " + std::string(92, 'e')},
        {EventKind::Direct, "", "direct_event"},
    };
    for (const auto& c : cases) {
        const std::string name = eventFileName({c.kind, c.text, {}});
        EXPECT_EQ(name, c.name) << c.text;
        EXPECT_TRUE(common::isSafeName(name)) << name;
    }
    // The 18 filler characters are replaced whole by nine line ends of two characters, which come
    // on top of the one that ends the text.
    EXPECT_EQ(eventFileText({EventKind::NamedRemainder, "A; b", {}}),
              "A; b\r\n" + std::string(18, '\0').replace(0, 18, "\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n"));
    // The tenth byte is 255 to show that bytes are written as unsigned decimals, one to a line.
    MailEvent direct{EventKind::Direct, {}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 255}};
    EXPECT_EQ(eventFileText(direct),
              "Email Event; Direct Event\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n"
              "Direct Event Dont change this file\r\n1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n255\r\n");
}

TEST(EventFiles, AppearCompleteAndNeverReplaceAWaitingFile) {
    QTemporaryDir dir;
    const fs::path emails(dir.path().toStdString());
    const MailEvent named{EventKind::Named, "Kitchen; Light on", {}};
    const MailEvent longOne{EventKind::Named, "Device; " + std::string(292, 'e'), {}};
    const MailEvent direct{EventKind::Direct, {}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}};
    // These four calls build on each other. A repeated named event gets its "_" at the end, a
    // repeated direct event in front.
    EXPECT_EQ(writeEventFile(emails, named).name, "Kitchen- Light on");
    EXPECT_EQ(writeEventFile(emails, named).name, "Kitchen- Light on_");
    EXPECT_EQ(writeEventFile(emails, direct).name, "direct_event");
    EXPECT_EQ(writeEventFile(emails, direct).name, "_direct_event");
    const auto w = writeEventFile(emails, longOne);
    ASSERT_TRUE(w.ok) << w.error;
    // The name is cut, the content is not: the full 300 characters must be in the file, as nothing
    // else keeps the event's text.
    EXPECT_EQ(common::readFile(emails / (w.name + ".run")), longOne.text + "\r\n");
    EXPECT_EQ(common::readFile(emails / "Kitchen- Light on_.run"), "Kitchen; Light on\r\n");
    // Only the five event files: no working file is left behind.
    EXPECT_EQ(support::listedTexts(emails).size(), 5u);
    // Repeats of one event past what "_" marks fit into a name are all
    // written, and each later one sorts after the earlier ones.
    const MailEvent wide{EventKind::Named, std::string(240, 'w'), {}};
    // With the stem cut to 100 characters and ".run" added, a file system that allows 255 bytes
    // has room for 151 marks, so 300 repeats run well past that point.
    std::vector<std::string> wideNames;
    for (int i = 0; i < 300; ++i) {
        const auto r = writeEventFile(emails, wide);
        ASSERT_TRUE(r.ok) << i << ": " << r.error;
        wideNames.push_back(r.name + ".run");
    }
    auto listed = support::listedTexts(emails, "w*.run");
    // One comparison of the listing with the order of writing covers three things: no file is
    // lost, none is replaced, and the order holds. The pattern leaves out the five earlier files.
    EXPECT_EQ(listed, wideNames);
    // A folder that does not exist is reported through ok.
    EXPECT_FALSE(writeEventFile(emails / "missing", named).ok);
}

// A remainder whose name starts with a letter past "_" ("£" is Ł) took
// its "_" in front under the earlier version, where it lists before the bare
// name. What that version left is kept as it is, and each later remainder
// lists after it, in the order written.
TEST(EventFiles, RemaindersAfterAnUpgradeListAfterThoseOfTheEarlierNames) {
    QTemporaryDir dir;
    const fs::path emails(dir.path().toStdString());
    // The event text holds Ł as the single byte A3, while file names hold it in UTF-8 as C5 81.
    // The literals are split because the "a" that follows is a hex digit and would be read as part
    // of the escape.
    const MailEvent rest{EventKind::NamedRemainder, "\xA3" "azienka", {}};
    // The two planted files have different contents, so the checks after the writes can tell
    // whether either was replaced or swapped.
    support::writeText(emails / "\xC5\x81" "azienka.run", "first\r\n");
    support::writeText(emails / "_\xC5\x81" "azienka.run", "second\r\n");
    std::vector<std::string> later;
    for (int i = 0; i < 2; ++i) {
        const auto w = writeEventFile(emails, rest);
        ASSERT_TRUE(w.ok) << w.error;
        later.push_back(w.name + ".run");
    }
    EXPECT_EQ(common::readFile(emails / "\xC5\x81" "azienka.run"), "first\r\n");
    EXPECT_EQ(common::readFile(emails / "_\xC5\x81" "azienka.run"), "second\r\n");
    const auto listed = support::listedTexts(emails);
    // Must stop the test on a wrong count, since the next line steps two entries into the list.
    ASSERT_EQ(listed.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(listed.begin() + 2, listed.end()), later);
    // A stem before "_" keeps its marks in front, as the earlier version named it.
    const MailEvent ascii{EventKind::NamedRemainder, "Attic", {}};
    // "A" sorts before "_" in byte order, so "_Attic" still lists after "Attic". The lead byte C5
    // sorts after "_", which is why a mark in front would put Ł names in the wrong order.
    EXPECT_EQ(writeEventFile(emails, ascii).name, "Attic");
    EXPECT_EQ(writeEventFile(emails, ascii).name, "_Attic");
}

// Random bodies through the whole receive path: nothing may crash, and what
// a damaged-free result holds must be writable events.
TEST(EventMailCodec, RandomInputIsHandled) {
    // The fixed seed makes a failing round come back on the next run.
    std::mt19937 rng(20260314);
    // An empty alphabet means any byte value. The length stays below maxLen and may be 0; maxLen
    // itself must not be 0, as it is a divisor.
    auto randomText = [&](std::size_t maxLen, std::string_view alphabet) {
        std::string s(rng() % maxLen, ' ');
        for (char& c : s) c = alphabet.empty() ? static_cast<char>(rng() & 0xFF) : alphabet[rng() % alphabet.size()];
        return s;
    };
    const std::string hexAlphabet = "0123456789ABCDEFabcdef\r\n\t ;xZ";
    for (int i = 0; i < 4000; ++i) {
        // Enciphered payloads: random hex, and real ciphertext with random damage.
        std::string hex = randomText(200, hexAlphabet);
        // Odd rounds start from genuine ciphertext, whose form random digits would hardly hit,
        // then overwrite up to three places, perhaps the same one twice.
        if (i % 2) {
            hex = enciphered(randomText(120, {}))[3];
            for (int k = 0; k < 3 && !hex.empty(); ++k)
                hex[rng() % hex.size()] = hexAlphabet[rng() % hexAlphabet.size()];
        }
        // The ciphertext was made with kKey but is read with a random key and date, so no exact
        // result can be expected. The checks below must hold whether or not the mail counts as
        // damaged.
        const MailKey key{randomText(8, {}), static_cast<std::uint8_t>(rng())};
        const auto r = decodeEnciphered(hex, randomText(20, "0123456789"), key);
        for (const auto& e : r.events) {
            // A damaged mail gives its whole records only.
            if (r.damaged) EXPECT_EQ(e.kind, EventKind::NamedRecord);
            if (e.kind != EventKind::Direct) {
                // Matches the table above: a record of one character is dropped, and text with a
                // line break is refused, so neither may turn up as an event.
                EXPECT_GT(e.text.size(), 1u);
                EXPECT_EQ(e.text.find_first_of("\r\n"), std::string::npos) << e.text;
            }
            EXPECT_TRUE(common::isSafeName(eventFileName(e)));
        }
        const auto p = decodePlain(randomText(300, {}));
        for (const auto& e : p.events) {
            // Weaker than the enciphered check on purpose of the format: plain text may give an
            // event of one character.
            EXPECT_FALSE(e.text.empty());
            EXPECT_TRUE(common::isSafeName(eventFileName(e))) << eventFileName(e);
        }
        // Up to five lines, about a third of them markers, so markers also come doubled, reversed
        // or without a partner. The result is not looked at; this part only shows that extraction
        // returns.
        std::vector<std::string> lines;
        for (int k = rng() % 6; k > 0; --k)
            lines.push_back(rng() % 3 ? randomText(40, {}) : std::string(rng() % 2 ? kBeginMarker : kEndMarker));
        ExtractLogMessage(lines, rng() % 2);
    }
}
