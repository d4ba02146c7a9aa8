/*
 * Checks IR timing records through three forms: text lines parsed into a Timing, numbered files
 * grouped in a folder per set, and the byte image built from a whole set. sample() makes records
 * that differ by seed; the file tests write them under a temporary base folder, read them back
 * singly or through loadSet, and compare whole records. getosctype derives a tick factor from a
 * processor file, and buildImage takes such a factor, which the image test passes in by hand so
 * its bytes can be worked out on paper.
 */
#include "domora/ir/timing.h"

#include <gtest/gtest.h>

#include "common/textfile.h"
#include "support/tempdir.h"

namespace fs = std::filesystem;
using namespace domora::ir;

namespace {

// A file that cannot be read gives a text no record holds, so a failed comparison says what
// happened instead of faulting on an empty optional.
std::string fileText(const fs::path& p) { return common::readFile(p).value_or("<missing>"); }

TEST(IrTiming, RecordLineValues) {
    const struct {
        const char* line;
        int value;
        std::string text;
    } cases[] = {
        {"2400\t;HeaderHF", 2400, "2400"},
        {"2400;x", 2400, "2400"},
        {"abc", -1, "abc"},
        {"77 \t", 77, "77"},
        {"  77", -1,
         ""}, // cut at the first blank             {"SONY 12\t;Name", -1, "SONY"}, {"12\x13junk", 12, "12"},
        {"", -1, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(gir(c.line), c.value) << c.line;
        EXPECT_EQ(girs(c.line), c.text) << c.line;
    }
    // An 8-bit field keeps the low byte: an unreadable value is 255.
    std::vector<std::string> lines(20, "0");
    lines[5] = "abc";
    // Lines count from the name at 0, so 5 is MaxbitsF and 6 is SpaceBitF; 511 is 0x1FF, whose low
    // byte is 255 too.
    lines[6] = "511";
    const Timing t = parseRecord(lines);
    EXPECT_EQ(t.MaxbitsF, 255);
    EXPECT_EQ(t.SpaceBitF, 255);
    EXPECT_EQ(parseRecord({}).HeaderHF, -1);
}

// The seed goes into the name, HeaderHF and MaxbitsF, so sample(5) has "P5", 2405 and 17 and
// cannot pass for sample(0). SpaceHF and SpaceLF differ by one so that swapping them shows.
Timing sample(int seed) {
    Timing t;
    t.NameF = "P" + std::to_string(seed);
    t.HeaderHF = 2400 + seed;
    t.HeaderLF = 600;
    t.FmodF = 38;
    t.FmoddutyF = 33;
    t.MaxbitsF = static_cast<std::uint8_t>(12 + seed);
    t.SpaceBitF = 255;
    t.SpaceLengthF = 1;
    t.SpacePulseLengthF = 2;
    t.PulseHF = 1200;
    t.PulseLF = 600;
    t.SpaceHF = 600;
    t.SpaceLF = 601;
    t.StopBitF = 1;
    t.FooterHF = 3;
    t.FooterLF = 4;
    t.RepeatAfterF = 45000;
    t.MultipleTimesF = 3;
    t.RepeatDelayF = 3000;
    return t;
}

TEST(IrTiming, RecordsRoundTripThroughTheirFiles) {
    support::TempDir dir;
    TimingSet set{};
    set[0] = sample(0);
    set[5] = sample(5);
    write_ir_remote_type(dir.path(), "Kitchen", 0, set);
    write_ir_remote_type(dir.path(), "Kitchen", 5, set);
    const fs::path file = dir.path() / "db/ir/timings/Kitchen/5.cfg";
    // The number is both the slot in the set and the file name. Ten characters of name line plus
    // sixteen of HeaderHF line make the 26 compared.
    EXPECT_EQ(fileText(file).substr(0, 26), "P5\t;Name\r\n2405\t;HeaderHF\r\n");
    EXPECT_EQ(fileText(file).substr(fileText(file).size() - 22), "3000\t;RepeatDelayF\r\n\r\n");
    TimingSet back{};
    EXPECT_TRUE(read_ir_remote_type(dir.path(), "Kitchen", 0, back));
    EXPECT_TRUE(read_ir_remote_type(dir.path(), "Kitchen", 5, back));
    // A missing record is a plain false, not an exception, and slot 1 keeps its default values.
    EXPECT_FALSE(read_ir_remote_type(dir.path(), "Kitchen", 1, back));
    EXPECT_EQ(back[0], set[0]);
    EXPECT_EQ(back[5], set[5]);
    EXPECT_EQ(back[1], Timing{});
    // A set name is a folder name: it may not leave the timings folder.
    EXPECT_THROW(write_ir_remote_type(dir.path(), "../x", 0, set), std::runtime_error);
    EXPECT_THROW(read_ir_remote_type(dir.path(), "", 0, back), std::runtime_error);
    // A record that cannot be written is an error, not a silent loss.
    fs::create_directories(dir.path() / "db/ir/timings/Kitchen/7.cfg");
    // A folder holds the file's name, so the write fails whatever rights the user running the test
    // has.
    EXPECT_THROW(write_ir_remote_type(dir.path(), "Kitchen", 7, set), std::runtime_error);
}

TEST(IrTiming, ANewSetIsACopyOfInitAndLaterLoadsReadTheCopy) {
    support::TempDir dir;
    TimingSet init{};
    for (int n = 0; n < 3; ++n) {
        init[static_cast<std::size_t>(n)] = sample(n);
        write_ir_remote_type(dir.path(), "init", n, init);
    }
    write_ir_remote_type(dir.path(), "init", 4, init); // after the gap: not read
    TimingSet set{};
    loadSet(dir.path(), "Hall", set);
    EXPECT_EQ(set[2], sample(2));
    EXPECT_EQ(set[4], Timing{});
    EXPECT_TRUE(fs::exists(dir.path() / "db/ir/timings/Hall/2.cfg"));
    // The gap at 3 ends the copying as well as the loading.
    EXPECT_FALSE(fs::exists(dir.path() / "db/ir/timings/Hall/4.cfg"));
    // The copy, not "init", counts from now on.
    TimingSet changed = set;
    changed[1].HeaderHF = 9999;
    write_ir_remote_type(dir.path(), "Hall", 1, changed);
    TimingSet again{};
    loadSet(dir.path(), "Hall", again);
    EXPECT_EQ(again[1].HeaderHF, 9999);

    // Without "init" a new set stays empty, and both folders exist after.
    support::TempDir bare;
    TimingSet empty{};
    loadSet(bare.path(), "Hall", empty);
    EXPECT_EQ(empty[0], Timing{});
    EXPECT_TRUE(fs::is_directory(bare.path() / "db/ir/timings/Hall"));
    EXPECT_TRUE(fs::is_directory(bare.path() / "db/ir/timings/init"));
}

TEST(IrTiming, TickFactorComesFromTheProcessorFile) {
    support::TempDir dir;
    fs::create_directories(dir.path() / "devices aliases");
    auto prc = [&](const char* name, const char* text) {
        ASSERT_TRUE(common::writeLines(dir.path() / "devices aliases" / name, {text}, common::Durability::Snapshot));
    };
    prc("1-2.prc", "18F4620");
    prc("1-3.prc", "18f8722");
    prc("1-4.prc", "18F8723");
    // Only the 18F4620 gives 3/4 here. Both other processors give 10/8, and so does device 9,
    // which has no file.
    const struct { int l, mul, div; } cases[] = {{2, 3, 4}, {3, 10, 8}, {4, 10, 8}, {9, 10, 8}};
    for (const auto& c : cases) {
        const TickFactor f = getosctype(dir.path(), 1, c.l);
        EXPECT_EQ(f.mul, c.mul) << c.l;
        EXPECT_EQ(f.div, c.div) << c.l;
    }
}

// Two records worked out by hand under the factor 10/8.
TEST(IrTiming, TimingImageOfTwoRecords) {
    TimingSet set{};
    Timing& a = set[0];
    a.HeaderHF = 2400; // 3000 ticks: 62536 = F448
    a.HeaderLF = 600;  // 750: 64786 = FD12
    a.FmodF = 40;
    a.MaxbitsF = 12;
    a.SpaceBitF = 255;
    a.PulseHF = 1200; // 1500: 64036 = FA24
    a.StopBitF = 1;
    a.MultipleTimesF = 3;
    a.RepeatDelayF = 7777; // not part of the image
    Timing& b = set[1];
    b.HeaderHF = 9000;  // 11250: 54286 = D40E
    b.PulseLF = 561;    // 701.25 -> 701: 64835 = FD43
    b.SpaceLF = 562;    // 702.5 -> 702 (ties to even): 64834 = FD42
    b.FooterHF = 60000; // 75000 ticks do not fit: the longest, 65535 -> 0001
    b.FmoddutyF = 50;
    // Each field has a block of 256 entries, two bytes wide for durations and one for the rest,
    // and record n is entry n of each block. Durations are stored as 65536 minus the ticks, low
    // byte first: F448 becomes 48 F4.
    std::vector<std::uint8_t> want(7424, 0);
    auto put = [&](int at, std::initializer_list<int> bytes) {
        for (int v : bytes) want[static_cast<std::size_t>(at++)] = static_cast<std::uint8_t>(v);
    };
    put(0, {0x48, 0xF4, 0x0E, 0xD4});
    put(512, {0x12, 0xFD});
    put(1024, {40});
    put(1280 + 1, {50});
    put(1536, {12});
    put(1792, {255});
    put(3072, {0x24, 0xFA});
    put(3584 + 2, {0x43, 0xFD});
    put(4608 + 2, {0x42, 0xFD});
    put(5120, {1});
    put(5376 + 2, {0x01, 0x00});
    put(6912, {3});
    for (int i = 7168; i < 7424; ++i) want[static_cast<std::size_t>(i)] = 255;
    EXPECT_EQ(buildImage(set, TickFactor{10, 8, 1.0}), want);
    // Under 3/4 the same header pulse is 1800 ticks: 63736 = F8F8.
    const auto small = buildImage(set, TickFactor{3, 4, 1.0});
    // Both bytes are equal, so this checks the factor only; the byte order rests on the first
    // image.
    EXPECT_EQ(small[0], 0xF8);
    EXPECT_EQ(small[1], 0xF8);
}

} // namespace
