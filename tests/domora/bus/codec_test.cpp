/*
 * Checks how catalogue entries and typed texts become the five bytes of an event. convert_eventcc
 * picks an entry by index and device number, and convert_eventc looks for a shown name first and
 * then tries the direct and external text forms, which DecodeDirect and DecodeExt also read on
 * their own. An optional array receives the same five bytes, with two more from a direct text at
 * places 5 and 6. Failures differ by path: all 255, all zeros or a ConversionError.
 */
#include <gtest/gtest.h>

#include "domora/bus/codec.h"

using namespace domora;
using namespace domora::codec;

namespace {

struct Case {
    const char* id;
    const char* state;
    const char* name;
    Event5 expected;
};

TEST(EventCodec, CatalogueEntriesEncodeAsTheDeviceExpects) {
    // Temperatures are sixteenths of a degree in two bytes, high byte first: 20 gives 320, which
    // is 1,64, and -1 gives -16, which is 0xFF,0xF0. A zone sends its state's character code, 99
    // for "c", and not its number. In the IR texts the fourth number is taken only when a
    // semicolon closes it; otherwise its place stays 255.
    const Case cases[] = {
        {"O5", "1", "Lamp", {1, 5, 1, 0, 0}},
        {"PGM12", "1", "Program", {2, 12, 255, 255, 255}},
        {"PGR3", "1", "Profile", {170, 3, 255, 255, 255}},
        {"ZONE2", "c", "Zone", {252, 99, 255, 255, 255}},
        {"ADC3", "1", "Light <-(Min;Max)", {12, 3, 0, 255, 255}},
        {"ADC3", "1", "Light <-(50;100)", {12, 3, 128, 255, 255}}, // 511.5 rounds to 512
        {"TempContr2", "1", "Heat <-(Min;Max)", {9, 0, 0, 6, 64}},
        {"TempContr1", "1", "Heat <-(-1;20)", {8, 0xFF, 0xF0, 1, 64}},
        {"IR4", "(12;0;7;3;)", "TV", {39, 12, 0, 7, 3}},
        {"IR4", "(12;0;7;3)", "TV", {39, 12, 0, 7, 255}},
        {"therm", "1", "x", {104, 255, 255, 255, 255}},
        {"thermABC", "1", "x", {104, 'A', 'B', 'C', 255}},
        {"Ext7", "1", "x", {21, 7, 1, 255, 255}},
        {"Lgt4", "0", "x", {22, 4, 1, 255, 255}},
        {"LightContr2", "1", "x", {4, 2, 1, 255, 255}},
        {"Unknown", "1", "x", {255, 255, 255, 255, 255}},
    };
    for (const Case& c : cases) {
        const EventLists lists{{c.id}, {c.state}, {c.name}};
        EventArray arr;
        // Filled with 9 so that places the conversion fails to overwrite show up below.
        arr.fill(9);
        EXPECT_EQ(convert_eventcc(0, 1, std::span(&lists, 1), &arr), c.expected) << c.id << " " << c.name;
        EXPECT_TRUE(std::equal(c.expected.begin(), c.expected.end(), arr.begin())) << c.id;
        EXPECT_EQ(arr[5] | arr[6] | arr[9] | arr[10], 0) << c.id;
    }
}

TEST(EventCodec, BatteryEntryUsesItsIndexInTheCatalogueAndItsNumberInTheForm) {
    const EventLists lists{{"O1", "Bat7"}, {"1", "1"}, {"a", "Battery"}};
    EXPECT_EQ(convert_eventcc(1, 1, std::span(&lists, 1)), (Event5{38, 1, 255, 255, 255}));
    // Found by its name, the same entry gives the 7 from "Bat7" instead of its index 1.
    EXPECT_EQ(convert_eventc("Battery", lists), (Event5{38, 7, 255, 255, 255}));
}

TEST(EventCodec, UnresolvableEntriesGiveAll255AndBadNumbersThrow) {
    const EventLists lists{{"O5", "", "PGMx"}, {"1", "1", "1"}, {"a", "b", "c"}};
    const std::span devs(&lists, 1);
    EXPECT_EQ(convert_eventcc(7, 1, devs), Unresolved); // index outside
    EXPECT_EQ(convert_eventcc(-1, 1, devs), Unresolved);
    // Devices are numbered from 1, so with a single list 2 is already outside.
    EXPECT_EQ(convert_eventcc(0, 2, devs), Unresolved); // no such device
    EXPECT_EQ(convert_eventcc(1, 1, devs), Unresolved); // empty id
    // "PGMx" is a known kind with no readable number, which throws instead of giving the all-255
    // result.
    EXPECT_THROW(convert_eventcc(2, 1, devs), ConversionError);
}

TEST(EventCodec, ComboTextFallsBackToDirectAndExternalTexts) {
    const EventLists shown{{"O1"}, {"1"}, {"Lamp"}};
    EventArray arr{};
    EXPECT_EQ(convert_eventc("Lamp", shown, &arr), (Event5{1, 1, 1, 0, 0}));
    EXPECT_EQ(convert_eventc("lExtDev-5-O-3-1", shown, &arr), (Event5{22, 5, 79, 3, 49}));
    EXPECT_EQ(convert_eventc("lDirEvt-0102011B00FFFF", shown, &arr), (Event5{1, 27, 0, 255, 255}));
    // The text's first two bytes, 01 and 02, land behind the five event bytes.
    EXPECT_EQ(arr[5], 1);
    EXPECT_EQ(arr[6], 2);
    EXPECT_EQ(convert_eventc("nothing", shown), Unresolved);
}

TEST(EventCodec, DirectEventTexts) {
    EventArray arr{};
    EXPECT_EQ(DecodeDirect("lDirEvt-0102011B00FFFF", &arr), (Direct10{1, 27, 0, 255, 255, 1, 2, 0, 0, 0}));
    EXPECT_EQ(arr[0], 1);
    EXPECT_EQ(arr[5], 1);
    // Fourteen hex digits are needed; a text one short gives all zeros and also clears what the
    // array held from the call before.
    EXPECT_EQ(DecodeDirect("lDirEvt-0102011B00FFF", &arr), Direct10{}); // 13 digits
    EXPECT_EQ(arr[0], 0);
    // Small hex letters are accepted, and digits past the fourteenth are ignored.
    EXPECT_EQ(DecodeDirect("lDirEvt-0102011b00ffff99"), (Direct10{1, 27, 0, 255, 255, 1, 2, 0, 0, 0}));
    EXPECT_EQ(DecodeDirect("xDirEvt-0102011B00FFFF"), Direct10{});
}

TEST(EventCodec, ExternalDeviceTexts) {
    // The letter and the state travel as character codes, "O" as 79 and "1" as 49, while 5 and 3
    // travel as numbers.
    EXPECT_EQ(DecodeExt("lExtDev-5-O-3-1"), (Event5{22, 5, 79, 3, 49}));
    EXPECT_EQ(DecodeExt("lExtDev-12-I-3-n"), (Event5{22, 12, 73, 3, 110}));
    EXPECT_EQ(DecodeExt("lExtDev-255-I-3-n"), (Event5{22, 0, 73, 3, 110}));
    // With every part missing, the second number becomes 255 and the other parts 0.
    EXPECT_EQ(DecodeExt("lExtDev-"), (Event5{22, 0, 0, 255, 0}));
}

TEST(EventCodec, LimitConverters) {
    EXPECT_EQ(adc_value_s("50", 0, 100, 0), 128);
    // 7 % of 1023 is 71.6, rounded to 72, and a quarter of that is 18.
    EXPECT_EQ(adc_value_s("150", 7, 100, 0), 18); // out of range: the default 7 %
    // Text that is no number falls back to the default of 100 degrees: 100 * 16 = 1600.
    EXPECT_EQ(temp_value("abc", 100, 100, -50), 1600);
    EXPECT_EQ(temp_value("-60", 0, 100, -50), 0);
}

} // namespace
