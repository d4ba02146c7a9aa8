#include "nodeplan/image/image.h"
#include "nodeplan/ir/decode.h"
#include "nodeplan/ir/lists.h"
#include "nodeplan/ir/remotes.h"
#include "nodeplan/ir/unit.h"

#include "fixture.h"
#include "irsynth.h"

#include "common/imagescrambler.h"
#include "common/keymaterial.h"
#include "common/textfile.h"

#include <gtest/gtest.h>

#include <random>
#include "support/testpaths.h"

namespace {

namespace fs = std::filesystem;
using namespace nodeplan::ir;
using nodeplantest::readText;
using nodeplantest::writeText;

const fs::path kData = fs::path(testpaths::sourceDir()) / "data";

// A device image of the shipped controller template with its layout.
nodeplan::image::DeviceImage templateImage() {
    auto material = common::KeyMaterial::fromText(readText(kData / "keymaterial.cfg"));
    auto scramblers = common::ImageScramblers::create(material);
    nodeplan::image::DeviceImage img;
    std::string note;
    EXPECT_TRUE(img.loaddeviceimage(kData / "comp_ethernet.bin", *scramblers, &note)) << note;
    std::vector<std::string> messages;
    img.loadconfiglayout(kData, "comp_eth", messages);
    EXPECT_TRUE(messages.empty());
    return img;
}

std::vector<std::uint8_t> valueOf(const nodeplan::image::DeviceImage& img, const char* label) {
    const auto& p = img.ConfigParams[img.findconfigparam(label)];
    return {p.NewValue.begin(), p.NewValue.begin() + p.Size};
}

// A capture of these durations as the buffer holds them.
Capture captureOf(std::vector<std::int32_t> d) {
    Capture c;
    std::copy(d.begin(), d.end(), c.d.begin());
    c.count = countDurations(c.d);
    return c;
}

class IrFiles : public nodeplantest::Installation {};

TEST_F(IrFiles, TimingFilesAreSeededOnceAndReadBack) {
    const auto table = builtinRemotes();
    // Every record survives its file; the file is what the template set holds.
    for (const auto& r : table) EXPECT_EQ(parseTimingFile(common::splitLines(timingFileText(r))), r) << r.Name;
    EXPECT_EQ(timingFileText(table[0]).substr(0, 47), "SONY20\t;Name\r\n2400\t;HeaderHF\r\n600\t;HeaderLF\r\n40");
    EXPECT_TRUE(timingFileText(table[0]).ends_with("10000\t;RepeatDelayF\r\n\r\n"));

    // A damaged value reads as -1; a byte-wide one keeps its low 8 bits.
    auto lines = common::splitLines(timingFileText(table[2]));
    lines[1] = "x\t;HeaderHF";
    lines[5] = "300\t;MaxBitsF";
    lines[6] = "junk";
    const RemoteTiming damaged = parseTimingFile(lines);
    EXPECT_EQ(damaged.HeaderHF, -1);
    EXPECT_EQ(damaged.MaxBitsF, 300 & 0xFF);
    EXPECT_EQ(damaged.SpaceBitF, 255);

    nodeplan::image::DeviceImage img = templateImage();
    InfraredUnit unit(base_, false, [] { return std::string("000100"); });
    // A template that exists already is the user's: the device copies it.
    writeText(base_ / "ir/timings/5.cfg", "MINE\t;Name\r\n1234\t;HeaderHF\r\n");
    auto messages = unit.createirtable("Hall", img);
    EXPECT_TRUE(messages.empty());
    for (int n = 0; n < kRemoteTypes; ++n) {
        ASSERT_TRUE(fs::exists(base_ / "000100/ir/timings" / (std::to_string(n) + ".cfg"))) << n;
        EXPECT_EQ(readText(base_ / "000100/ir/timings" / (std::to_string(n) + ".cfg")),
                  readText(base_ / "ir/timings" / (std::to_string(n) + ".cfg")));
    }
    EXPECT_EQ(unit.maxirtimingcount, 24);
    EXPECT_EQ(unit.loaded[5].Name, "MINE");
    EXPECT_EQ(unit.loaded[5].HeaderHF, 1234);
    EXPECT_EQ(unit.loaded[5].PulseHF, -1); // missing lines read as no number
    EXPECT_EQ(unit.loaded[0], table[0]);

    // A device file the user changed stays; a missing one ends the loading.
    writeText(base_ / "000100/ir/timings/0.cfg", timingFileText(table[2]));
    fs::remove(base_ / "000100/ir/timings/3.cfg");
    write_ir_remote_type(timingSets(base_, "000100", false), 0, table[0]);
    EXPECT_EQ(readText(base_ / "000100/ir/timings/0.cfg"), timingFileText(table[2]));
    unit.updateirtimeings("Hall", img);
    EXPECT_EQ(unit.maxirtimingcount, 3);
    EXPECT_EQ(unit.loaded[0].Name, "SONY12");
    EXPECT_TRUE(unit.updateirtimeings("", img).empty());
}

// The older build keeps one timing set for every device: its start still
// makes the set's "init" folder and one named after the device, and the IR
// lists of a device folder that has no "ir" yet are saved into a new one.
TEST_F(IrFiles, TheSharedSetMakesItsFoldersAndListsMakeTheirFolder) {
    nodeplan::image::DeviceImage img = templateImage();
    InfraredUnit unit(base_, true, [] { return std::string("000100"); });
    EXPECT_TRUE(unit.createirtable("Hall", img).empty());
    EXPECT_TRUE(fs::is_directory(base_ / "ir/timings/init"));
    EXPECT_TRUE(fs::is_directory(base_ / "ir/timings/000100"));
    EXPECT_TRUE(fs::exists(base_ / "ir/timings/0.cfg"));

    const fs::path device = base_ / "000200";
    fs::create_directories(device);
    IrLists lists;
    lists.functions = {"Play"};
    EXPECT_EQ(saveircodes(lists, device, "Hall"), "");
    EXPECT_EQ(readText(device / "ir/Hall.usr"), "Play\r\n");
}

TEST(IrImage, TimerValuesAndTables) {
    struct Case {
        std::int64_t us;
        std::uint16_t value;
    };
    const Case cases[] = {
        {600, 0xFD12},   // round(750) = 750, 65536 - 750
        {0, 0x0000},     //
        {2, 0xFFFE},     // 2.5 rounds to even: 2
        {6, 0xFFF8},     // 7.5 rounds to even: 8
        {-1, 0x0000},    // a damaged value clamps to no ticks
        {52428, 0x0001}, // 65535 ticks
        {60000, 0x0001}, // more ticks than the field holds: clamped
    };
    for (const auto& c : cases) EXPECT_EQ(timerValue(c.us), c.value) << c.us;

    auto img = templateImage();
    std::vector<RemoteTiming> loaded(kLoadedEntries);
    const auto table = builtinRemotes();
    std::copy(table.begin(), table.end(), loaded.begin());
    loaded[254].MultipleTimesF = 7; // entry 254 is the last one the image holds
    loaded[255].MultipleTimesF = 9;
    writeTimingTables(loaded, img);
    const auto header = valueOf(img, "HeDeRH");
    ASSERT_EQ(header.size(), 510u);
    // SONY20's header mark 2400 us: 3000 ticks, 62536 = 0xF448, low byte first.
    EXPECT_EQ(header[0], 0x48);
    EXPECT_EQ(header[1], 0xF4);
    EXPECT_EQ(header[2 * 24], 0x00); // entries past the loaded types stay 0
    const auto bits = valueOf(img, "IrMaxBits");
    EXPECT_EQ(bits[2], 12);
    EXPECT_EQ(bits[23], 32);
    EXPECT_EQ(valueOf(img, "MuLtIpLeTiMeS")[254], 7);
    const auto repeat = valueOf(img, "RePeAtAR");
    EXPECT_EQ(repeat[0] | repeat[1] << 8, timerValue(45000));
    // The values reach the image bytes at the labels.
    std::vector<std::string> messages;
    img.writeValues(messages);
    const auto& p = img.ConfigParams[img.findconfigparam("IrSpAcEH")];
    const std::uint16_t spaceH = timerValue(1305);
    EXPECT_EQ(img.buffer[p.Addr + 6], spaceH & 0xFF);
    EXPECT_EQ(img.buffer[p.Addr + 7], spaceH >> 8);
}

TEST(IrCapture, ConversionAndEdgeCases) {
    EXPECT_EQ(ticksToMicroseconds(300), 228);
    EXPECT_EQ(ticksToMicroseconds(0), 0);
    EXPECT_EQ(ticksToMicroseconds(65535), 49931);
    for (std::int64_t us : {60, 228, 600, 889, 2400, 9000, 45000})
        EXPECT_NEAR(ticksToMicroseconds(ethsim::microsecondsToTicks(us)), us, 1) << us;

    std::vector<std::uint8_t> frame(255, 0);
    frame[1] = 0x01; // 300 ticks in the first duration
    frame[2] = 0x2C;
    frame[253] = 0x01; // and in the last one
    frame[254] = 0x2C;
    auto c = convertCapture(frame);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->d[0], 228);
    EXPECT_EQ(c->d[126], 228);
    EXPECT_EQ(c->count, 127);
    EXPECT_EQ(captureLogText(*c).substr(0, 7), "228\r\n0\r");
    EXPECT_EQ(pairLogText(*c).substr(0, 5), "228\r\n");

    // A short frame is zeros past its end; a long one does not fit.
    std::vector<std::uint8_t> zeros(241, 0);
    auto z = convertCapture(zeros);
    ASSERT_TRUE(z);
    EXPECT_EQ(z->count, 1);
    std::vector<std::string> lines;
    const auto table = builtinRemotes();
    EXPECT_FALSE(CheckPulseSpaceWidth(*z, std::vector<RemoteTiming>(table.begin(), table.end()), lines));
    EXPECT_FALSE(check_RC05(*z));
    std::string why;
    EXPECT_FALSE(convertCapture(std::vector<std::uint8_t>(256, 1), &why));
    EXPECT_EQ(why, "Capture of 256 bytes refused: the capture buffer holds 255");
    frame.resize(243);
    ASSERT_TRUE(convertCapture(frame));
    EXPECT_EQ(convertCapture(frame)->d[126], 0);
}

// The Sony frames as the decoder sees them: a header, then 12 bits.
std::vector<std::int32_t> sony12(unsigned code, bool gap) {
    std::vector<std::int32_t> d = {2450, 550};
    for (int k = 0; k < 12; ++k) {
        d.push_back((code >> k) & 1 ? 1250 : 650);
        d.push_back(550);
    }
    d.back() = gap ? 25000 : 0;
    return d;
}

TEST(IrDecode, PulseWidthEdgeCases) {
    const auto table = builtinRemotes();
    const std::vector<RemoteTiming> loaded(table.begin(), table.end());
    std::vector<std::string> lines;

    // The repeat gap after bit 12 rejects SONY20 and SONY15: SONY12. Its last
    // bit is told by its mark and shares the place of bit 11.
    auto sony = CheckPulseSpaceWidth(captureOf(sony12(0x9A5, true)), loaded, lines);
    ASSERT_TRUE(sony);
    EXPECT_EQ(sony->type, 2);
    EXPECT_EQ(sony->code, 0x5A5u); // bits 1..10, then bit 11 OR bit 12
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Device Type: SONY12 Code: #5A5");
    // Ending with zeros right after bit 12 (a one): the lowest type that fits.
    auto trailing = CheckPulseSpaceWidth(captureOf(sony12(0x800, false)), loaded, lines);
    ASSERT_TRUE(trailing);
    EXPECT_EQ(trailing->type, 0);

    // Timings all zero never decode, whatever the capture.
    EXPECT_FALSE(decodePulseWidth(captureOf(sony12(0x5A5, true)), RemoteTiming{}));

    // Windows: header inclusive, one-bit exclusive, zero-bit inclusive.
    RemoteTiming w;
    w.HeaderHF = 4000;
    w.HeaderLF = 2000;
    w.MaxBitsF = 2;
    w.SpaceBitF = 255;
    w.PulseHF = 400;
    w.SpaceHF = 400;
    w.PulseLF = 200;
    w.SpaceLF = 200;
    w.StopBitF = 1;
    w.RepeatDelayF = 10000;
    struct Case {
        const char* what;
        std::vector<std::int32_t> d;
        std::optional<std::uint64_t> code;
    };
    const Case cases[] = {
        {"header at 0.75", {3050, 1450, 200, 200, 300, 500, 200, 20000}, 0x2},
        {"header at 1.25", {5050, 2450, 200, 200, 200, 200, 200, 20000}, 0x0},
        {"header below", {3040, 1450, 300, 300, 200, 200, 200, 20000}, std::nullopt},
        {"zero at exactly 0.75", {4050, 1950, 150, 150, 200, 200, 200, 20000}, 0x0},
        {"one at exactly 0.75 is no one", {4050, 1950, 300, 300, 200, 200, 200, 20000}, std::nullopt},
        {"one at exactly 1.25 is no one", {4050, 1950, 500, 500, 200, 200, 200, 20000}, std::nullopt},
        {"repeat gap before the last bit", {4050, 1950, 200, 20000, 200, 200, 200, 20000}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(decodePulseWidth(captureOf(c.d), w), c.code) << c.what;

    // The last bit told by its mark: calibrateh for the one, calibratel for
    // the zero (SONY12: one mark window 900..1500 exclusive, zero 450..750).
    struct Last {
        std::int32_t mark;
        std::optional<std::uint64_t> bit12;
    };
    for (const Last& l : {Last{1540, 1}, Last{1550, std::nullopt}, Last{400, 0}, Last{399, std::nullopt}}) {
        auto d = sony12(0, true);
        d[24] = l.mark;
        auto code = decodePulseWidth(captureOf(d), table[2]);
        ASSERT_EQ(code.has_value(), l.bit12.has_value()) << l.mark;
        if (code) {
            EXPECT_EQ(*code, *l.bit12 << 10) << l.mark;
        }
    }
}

TEST(IrDecode, Rc5AndNotTheSame) {
    // 1600 us for the first two, all long or short: type 7, bit 2 cleared.
    auto c = captureOf({800, 800, 1600, 800, 800, 1600, 1600, 800, 800});
    auto r = check_RC05(c);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r & 4, 0);
    EXPECT_FALSE(check_RC05(captureOf({800, 800, 1200, 800}))); // neither long nor short
    EXPECT_FALSE(check_RC05(captureOf({600, 600, 800, 800})));  // first pair too short

    EXPECT_FALSE(notthesame(0, 0));
    EXPECT_FALSE(notthesame(100, 120));
    EXPECT_TRUE(notthesame(100, 121));
    EXPECT_TRUE(notthesame(121, 100));
}

TEST(IrLearn, UnknownRemoteIsMeasured) {
    // A remote no built-in type fits: header 6000/3000, 24 bits, stop bit.
    const RemoteTiming odd = ethsim::unknownRemote();
    auto block = ethsim::captureBlock(ethsim::pulseWidthDurations(odd, 0xA5C3F0), {});
    auto c = convertCapture(block);
    ASSERT_TRUE(c);
    const auto table = builtinRemotes();
    std::vector<std::string> lines;
    ASSERT_FALSE(CheckPulseSpaceWidth(*c, std::vector<RemoteTiming>(table.begin(), table.end()), lines));

    RemoteTable full = builtinRemotes();
    auto learned = TryToGetRemoteType(*c, full, lines, "/base/");
    ASSERT_TRUE(learned);
    EXPECT_EQ(learned->repeatGap, 51);
    const RemoteTiming& m = learned->record;
    EXPECT_NEAR(m.HeaderHF, 6000, 2);
    EXPECT_NEAR(m.HeaderLF, 3000, 2);
    // 26 pairs less the header give 25: the stop bit is one of the two readings.
    EXPECT_EQ(m.MaxBitsF, 24);
    EXPECT_EQ(m.StopBitF, 1);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "2 possibilities exist: Nr of Bits =25 , Stopbit = 0 ; and");
    EXPECT_EQ(lines[1], "                       Nr of Bits =23 , Stopbit = 1 ; (Default Value)");
    EXPECT_EQ(lines[2],
              "If the problems persist please modify this settings from default values in table: "
              "/base/db/ir/...");
    EXPECT_EQ(m.SpaceBitF, 255);
    EXPECT_NEAR(m.PulseHF, 700, 2);
    EXPECT_NEAR(m.SpaceHF, 2100, 2);
    EXPECT_NEAR(m.SpaceLF, 700, 2);
    EXPECT_FALSE(learned->knownType);
    // Every built-in slot has a name: nothing is stored.
    EXPECT_FALSE(learned->storedAt);
    EXPECT_EQ(full, builtinRemotes());
    // With a free slot after the mismatching ones it is stored there.
    RemoteTable room = builtinRemotes();
    room[23] = RemoteTiming{};
    learned = TryToGetRemoteType(*c, room, lines, "/base/");
    ASSERT_TRUE(learned && learned->storedAt);
    EXPECT_EQ(*learned->storedAt, 23);
    EXPECT_EQ(room[23].Name, "LEARNED#23");
    EXPECT_EQ(room[23].RepeatDelayF, 10000);
    EXPECT_EQ(room[23].MultipleTimesF, 4);
    EXPECT_EQ(room[23].RepeatAfterF, m.RepeatDelayF);
    // A known remote is recognised and not stored.
    room[0] = learned->record;
    room[0].RepeatAfterF = m.RepeatDelayF;
    room[0].Name = "KNOWN";
    learned = TryToGetRemoteType(*c, room, lines, "/base/");
    ASSERT_TRUE(learned);
    EXPECT_EQ(learned->knownType, 0);

    // The repeat gap at index 13 is too early to learn from.
    std::vector<std::int32_t> early(40, 700);
    early[0] = 6000;
    early[1] = 3000;
    early[13] = 30000;
    early[27] = 30000;
    EXPECT_FALSE(TryToGetRemoteType(captureOf(early), full, lines, "/base/"));
    early[13] = 700;
    early[15] = 30000; // at 15 it is far enough
    EXPECT_TRUE(TryToGetRemoteType(captureOf(early), full, lines, "/base/"));
}

// Random frames never crash or read out of bounds (run under the sanitizers
// in the sanitizer build).
TEST(IrDecode, RandomFramesAreSafe) {
    const auto table = builtinRemotes();
    std::vector<RemoteTiming> loaded(table.begin(), table.end());
    RemoteTiming weird;
    weird.MaxBitsF = 255;
    weird.SpaceBitF = 3;
    weird.RepeatDelayF = -1;
    loaded.push_back(weird);
    std::mt19937 rng(29);
    std::vector<std::string> lines;
    for (int round = 0; round < 3000; ++round) {
        std::vector<std::uint8_t> frame(241 + rng() % 20);
        const int shape = round % 3;
        for (auto& b : frame) b = static_cast<std::uint8_t>(shape == 0 ? rng() : shape == 1 ? rng() % 4 : 0);
        if (shape == 2)
            for (std::size_t i = 1; i + 1 < frame.size() && i < 1 + 2 * (rng() % 127); i += 2)
                frame[i + 1] = static_cast<std::uint8_t>(rng());
        auto c = convertCapture(frame);
        if (frame.size() > kMaxCaptureFrame) {
            EXPECT_FALSE(c);
            continue;
        }
        ASSERT_TRUE(c);
        CheckPulseSpaceWidth(*c, loaded, lines);
        decodePulseWidth(*c, weird);
        check_RC05(*c);
        RemoteTable t = builtinRemotes();
        t[20] = RemoteTiming{};
        TryToGetRemoteType(*c, t, lines, "/");
    }
}

} // namespace
