/*
 * Feeds hand-built bus buffers to a Dispatcher and checks which hooks it calls, what it writes to
 * the bus, which lines it shows and which files it leaves behind. The fixture turns hook calls
 * into short strings in one shared list, so a test can compare both the calls and their order.
 * Buffers start with the sender's two address bytes, after any offset, and the byte that follows
 * decides how the rest is read. Time comes from a variable that a test moves forward by hand, so
 * nothing here waits.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "support/namecases.h"
#include "bus_fakes.h"
#include "common/names.h"
#include "common/textfile.h"
#include "domora/bus/dispatcher.h"
#include "support/tempdir.h"

using namespace domora;
using namespace domora::testing;
namespace fs = std::filesystem;

namespace {

class DispatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        base = temp_.path();
        fs::create_directories(base / "emails");
        fs::create_directories(base / "audios");
        fs::create_directories(base / "audio to play");
        g.path = base.string() + "/";
        // The two numbers differ so that a recorded "sms" event shows which list the dispatcher
        // took its recipient from.
        g.smsadmins = {"+48100"};
        g.smsreports = {"+48200"};
        // These are the two named senders, (1,1) and (1,2). Any other address gets nullopt, which
        // the tests for dropped senders depend on.
        hooks.deviceName = [](std::uint8_t h, std::uint8_t l) -> std::optional<DeviceName> {
            if (h == 1 && l == 1) return DeviceName{"Heating", "Zonar"};
            if (h == 1 && l == 2) return DeviceName{"Hall", "Zonar"};
            return std::nullopt;
        };
        // The timer and its mode are recorded as their enum numbers, so "timer 0 1 50" is timer 0,
        // mode 1, 50 ms. No real timer runs.
        hooks.timer = [this](BusTimer t, TimerMode m, int ms) {
            events.push_back("timer " + std::to_string(int(t)) + " " + std::to_string(int(m)) + " " +
                             std::to_string(ms));
        };
        // The returned text matters as well as the call: its "Secu" leads to the 50 ms timer event
        // expected after an executed command.
        hooks.takeExecutedEvent = [this](std::uint8_t, std::uint8_t) {
            events.push_back("executed");
            return std::string("Security on");
        };
        hooks.pollDeviceNext = [this](std::uint8_t h, std::uint8_t l) {
            events.push_back("next " + std::to_string(h) + "," + std::to_string(l));
        };
        hooks.createsms = [this](const std::string& n, const std::string& t) {
            events.push_back("sms " + n + " " + t);
        };
        hooks.zoneName = [](int z) { return "Zone" + std::to_string(z); };
        // Records the size of the span and the offset rather than the bytes, which is enough to
        // tell whether the whole buffer was handed over.
        hooks.statusFrame = [this](std::span<const std::uint8_t> b, int off, bool) {
            events.push_back("status " + std::to_string(b.size()) + " at " + std::to_string(off));
        };
        hooks.setAutoExec = [this](const std::string& f, const std::string& n) {
            autoexec = f;
            events.push_back("autoexec " + n);
        };
    }

    void decode(const bus::Bytes& b, int offset = 0) { disp.decode(b, offset, false, false); }
    // Lists the event files by the .run ending, so the rate-limit test can count them without
    // knowing how they are named.
    std::vector<std::string> runFiles() const { return support::listedTexts(base / "emails", "*.run"); }

    support::TempDir temp_{"dispatch"};
    fs::path base;
    // The order of these members matters: link is built from g, hooks and writer, and disp from
    // those and link, so each must be declared after what it uses. SetUp fills the hooks after
    // disp exists, and some tests replace a hook later still, so the dispatcher has to work on
    // this same object and not on a copy.
    Globals g;
    BusHooks hooks;
    FakeWriter writer;
    CmdLink link{g, hooks, writer};
    // The clock passed to disp reads this variable at each call, so adding to it is all a test
    // does to let time pass. It starts at 100 s.
    std::chrono::steady_clock::time_point now{std::chrono::seconds(100)};
    Dispatcher disp{g, hooks, link, writer, [this] { return now; }};
    std::vector<std::string> events;
    std::string autoexec;
    LineCapture lines;
};

TEST_F(DispatcherTest, TwoTextFramesOfOneBufferAreHandledInOrder) {
    bus::Bytes b = cat(bytes({1, 1}), "lEXEC");
    // The zero ends the first text frame. Two address bytes, five letters and this zero take
    // indexes 0 to 7, so the second frame's address starts at index 8.
    b.push_back(0);
    b = cat(cat(b, "\x01\x01"), "lZONE-2");
    decode(b);
    const std::vector<std::string> expected{
        "executed",
        "timer 0 0 0",
        "next 1,1",
        "timer 0 1 50", // "SECU" in the event name: OTHER_RECEPTION
        "sms +48100 Zone2 -> Zmiana Zabezpieczen.",
        "timer 4 1 4000",
    };
    // Comparing the whole list also catches an extra call or a changed order. The SMS goes to
    // +48100, the admin number, and not to +48200.
    EXPECT_EQ(events, expected);
    EXPECT_TRUE(lines.has("Heating ->    lEXEC"));
    EXPECT_TRUE(lines.has("Heating ->    lZONE-2"));
    // After a buffer with several frames, last() describes the final one.
    EXPECT_EQ(disp.last().d_command, "lZONE-2");
}

TEST_F(DispatcherTest, AStatusFrameOwnsTheRestOfTheBuffer) {
    bus::Bytes b = bytes({1, 2, 's', 0, 0, 3, 0, 0});
    // These bytes would be a valid text frame from (1,2) if they were read on their own. After a
    // status frame they belong to it, so no "executed" event may appear.
    b = cat(b, "\x01\x02lEXEC");
    decode(b);
    ASSERT_EQ(events.size(), 1u);
    // The status hook gets the full buffer, address included: 8 bytes plus the 7 appended make
    // "status 15 at 0".
    EXPECT_EQ(events[0], "status " + std::to_string(b.size()) + " at 0");
    EXPECT_EQ(writer.clears, 1);
}

// A sender the registry does not name is hidden, but its "lEXEC" settles
// the request sent to it, or the queue sends that request again and again.
TEST_F(DispatcherTest, SendersWithoutARegistryNameAreDroppedUnlessAdmin) {
    decode(cat(bytes({9, 9}), "lHELLO"));
    // The command has to be exactly "lEXEC" to settle a request. "lEXECUTE" merely begins with it
    // and is dropped like any other text from an unnamed sender.
    decode(cat(bytes({9, 9}), "lEXECUTE"));
    decode(bytes({9, 9, 's', 0, 0, 3, 0, 0}));
    EXPECT_TRUE(events.empty());
    // Its frame ends at its zero, or at the end of what was read.
    bus::Bytes ended = cat(bytes({9, 9}), "lEXEC");
    ended.push_back(0);
    ended = cat(ended, "\x09\x09lHELLO");
    // Nine bytes, of which the loop passes the first seven: 9, 9 and "lEXEC". The "X" and the zero
    // stay in memory just past the span, so a dispatcher that looked beyond the length read would
    // see "lEXECX" and settle nothing.
    bus::Bytes read = cat(bytes({9, 9}), "lEXECX");
    read.push_back(0);
    for (const bus::Bytes& b : {ended, read}) {
        events.clear();
        // Calls the dispatcher directly because the span must be shorter than the vector. The size
        // comparison picks out the second buffer, which loses its last two bytes.
        disp.decode(std::span(b).first(b.size() == ended.size() ? b.size() : b.size() - 2), 0, false, false);
        EXPECT_EQ(events, (std::vector<std::string>{"executed", "timer 0 0 0", "next 9,9", "timer 0 1 50"}));
    }
    // The request was settled twice above, yet no line with this sender may have been shown.
    EXPECT_FALSE(lines.has("(9,9)"));
    events.clear();
    // (55,55) has no registry name either, but its text is shown under its bare address without
    // the admin flag.
    decode(cat(bytes({55, 55}), "lHELLO"));
    EXPECT_TRUE(lines.has("(55,55) ->    lHELLO"));
    g.admins = true;
    decode(cat(bytes({9, 9}), "lHELLO"));
    EXPECT_TRUE(lines.has("(9,9) ->    lHELLO"));
}

TEST_F(DispatcherTest, OffsetAndShortFrames) {
    // Exactly offset + 3 characters: no command.
    decode(cat(bytes({1, 2}), "l"));
    EXPECT_EQ(disp.last().d_command, "");
    // With offset 3 the frame starts at the fourth byte, so these six bytes are again exactly
    // offset + 3. The next buffer has two more and gives "lAB".
    decode(cat(bytes({7, 7, 7, 1, 2}), "l"), 3);
    EXPECT_EQ(disp.last().d_command, "");
    decode(cat(bytes({7, 7, 7, 1, 2}), "lAB"), 3);
    EXPECT_EQ(disp.last().d_command, "lAB");
    EXPECT_TRUE(lines.has("Hall ->    lAB"));
}

TEST_F(DispatcherTest, AliasesNameTheAnswerAndChooseItsSoundClip) {
    // The first alias needs both the device type and the command to match, the second just the
    // command. Anything else has no alias and is shown as received.
    hooks.alias = [](const std::string& type, const std::string& cmd) -> std::optional<AliasText> {
        if (type == "Zonar" && cmd == "lDOOR") return AliasText{"door", "Door opened", LineColor::Red};
        if (cmd == "lEVIL") return AliasText{"../evil", "Evil", LineColor::Black};
        return std::nullopt;
    };
    // With an alias the clip is looked up as "device (alias).mp3" and queued as "Hall-door.mp3".
    // Without one, as for lBELL, the raw command is the file name in both folders.
    std::ofstream(base / "audios" / "Hall (door).mp3") << "clip";
    std::ofstream(base / "audios" / "lBELL.mp3") << "bell";
    std::ofstream(base / "audios" / "evil.mp3") << "x";
    decode(cat(bytes({1, 2}), "lDOOR"));
    decode(cat(bytes({1, 2}), "lBELL"));
    decode(cat(bytes({1, 2}), "lEVIL"));
    EXPECT_TRUE(lines.has("Hall ->    Door opened"));
    EXPECT_TRUE(fs::exists(base / "audio to play" / "Hall-door.mp3"));
    EXPECT_TRUE(fs::exists(base / "audio to play" / "lBELL.mp3"));
    std::size_t n = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(base / "audio to play")) ++n;
    // Two files, one for lDOOR and one for lBELL, show that the alias "../evil" queued nothing,
    // although audios holds an evil.mp3.
    EXPECT_EQ(n, 2u);
    EXPECT_FALSE(fs::exists(base / "evil.mp3"));
}

TEST_F(DispatcherTest, BluetoothCommandsBecomeOneLineEventFilesAtMostEveryFiveSeconds) {
    auto frame = [](const std::string& body) { return cat(bytes({1, 1, 254}), body); };
    // One frame with two commands, each closed by "; " and a tab. The line break inside the second
    // must vanish, since an event file holds a single line: "Fan;\r\n off" becomes "Fan; off" plus
    // the ending CR LF. Both are written, so the time limit applies to frames and not to single
    // commands.
    decode(frame("Lamp; on; \tFan;\r\n off; \t"));
    auto files = runFiles();
    ASSERT_EQ(files.size(), 2u);
    std::vector<std::string> texts;
    for (const auto& f : files) texts.push_back(*common::readFile(base / "emails" / f));
    // The files are listed by name, which says nothing about the order of their contents, so the
    // texts are sorted before comparing.
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"Fan; off\r\n", "Lamp; on\r\n"}));

    now += std::chrono::seconds(4);
    decode(frame("Door; open; \t"));
    EXPECT_EQ(runFiles().size(), 2u);
    // Now 110 s: ten seconds after the accepted frame and six after the refused one, so the limit
    // has passed whichever of them it is counted from.
    now += std::chrono::seconds(6);
    decode(frame("Door; open; \t"));
    EXPECT_EQ(runFiles().size(), 3u);
}

TEST_F(DispatcherTest, ExternalDeviceNoticeSendsTheEventToItsController) {
    decode(cat(bytes({1, 1}), "lExt-12-O-3-n"));
    ASSERT_EQ(writer.calls.size(), 1u);
    // "12" becomes the address 55,12, "O" gives event 1 with number 3, and "n" fills the last
    // three arguments with 2. Further down "I" gives event 39, and a final "1" fills them with 1.
    EXPECT_EQ(writer.calls[0].cmd, bytes({10, 55, 12, 'e', 'E', 'V', 1, 3, 2, 2, 2}));
    ASSERT_FALSE(autoexec.empty());
    const auto lines17 = common::readLines(autoexec);
    // The same event is also written as a 17-line file, whose path reaches the test through the
    // setAutoExec hook. Lines count from 0, so the address is at 10 and 11 and the last argument
    // at 16.
    ASSERT_TRUE(lines17);
    ASSERT_EQ(lines17->size(), 17u);
    EXPECT_EQ((*lines17)[0], "lExternEvent");
    EXPECT_EQ((*lines17)[9], "Direct Event Dont change this file");
    EXPECT_EQ((*lines17)[10], "55");
    EXPECT_EQ((*lines17)[11], "12");
    EXPECT_EQ((*lines17)[16], "2");
    // The notice is shown whole; its address bytes as escapes, not as raw bytes.
    const auto shown = lines.lines();
    EXPECT_NE(std::find(shown.begin(), shown.end(), "\\x01\\x01lExt-12-O-3-n"), shown.end());

    // An address byte that happens to be "-" does not shift the parts.
    decode(cat(bytes({1, '-'}), "lExt-7-I-4-1"));
    // (1,'-') has no name: dropped before it is read.
    EXPECT_EQ(writer.calls.size(), 1u);
    // With the admin flag the unnamed sender is read. Its second address byte is itself a "-", so
    // splitting the whole frame instead of the text after the address would put every part one
    // place off.
    g.admins = true;
    decode(cat(bytes({1, '-'}), "lExt-7-I-4-1"));
    ASSERT_EQ(writer.calls.size(), 2u);
    EXPECT_EQ(writer.calls[1].cmd, bytes({10, 55, 7, 'e', 'E', 'V', 39, 4, 1, 1, 1}));

    // 255 is refused as a controller number: the sender (1,1) has a name, yet the count of writes
    // stays at two.
    decode(cat(bytes({1, 1}), "lExt-255-O-3-1"));
    EXPECT_EQ(writer.calls.size(), 2u);
}

TEST_F(DispatcherTest, BinaryAnswersGoToTheirDecoders) {
    std::vector<std::string> seen;
    hooks.irCapture = [&](std::span<const std::uint8_t>, int) { seen.push_back("ir"); };
    hooks.radioCode = [&](std::span<const std::uint8_t>, int) { seen.push_back("rf"); };
    hooks.eepromBank = [&](std::span<const std::uint8_t>, int, int bank) {
        seen.push_back("bank" + std::to_string(bank));
    };
    hooks.runWinamp = [&](int code) { seen.push_back("winamp" + std::to_string(code)); };
    decode(bytes({1, 2, 'r', 1, 2}));
    decode(bytes({1, 2, 14, 1}));
    decode(bytes({1, 2, 10, 0, 0}));
    // This frame adds nothing to the list, which is why five frames give four entries.
    decode(cat(bytes({1, 2}), "eEV\x01\x02"));
    decode(cat(bytes({1, 2}), "lired-77"));
    EXPECT_EQ(seen, (std::vector<std::string>{"ir", "rf", "bank2", "winamp77"}));
    // Three of the five frames clear the writer, so clearing depends on the kind of frame and is
    // not done for each decode.
    EXPECT_EQ(writer.clears, 3);
}

} // namespace
