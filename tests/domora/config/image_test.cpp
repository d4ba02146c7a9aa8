// The configuration image's bytes from a form's values, worked out by hand.
#include "domora/config/image.h"
#include "domora/config/settings.h"

#include <gtest/gtest.h>

using namespace domora;
using namespace domora::image;

namespace {

// Fills a form model with chosen texts, selections and checks, has buildFirst and buildSecond turn
// it into four byte blocks, and compares runs of those blocks with tables of expected bytes. An At
// is one such run: a block, a start position and the consecutive values from there. Within a test
// the fixture shares one model, one zeroed set of blocks and one event converter, so values must
// be set before the build calls. The last test calls the speed and temperature conversions
// directly, without a form.
struct At {
    int block; // 0 "w", 1 "u", 2 "W", 3 "U"
    int pos;
    std::vector<int> bytes;
};

class ImageTest : public ::testing::Test {
protected:
    // buildValueLists has to come first: ComboBox17 copies the entries of AdcL1, and select() in
    // the tests needs entries to choose from.
    void SetUp() override {
        buildValueLists(m);
        m.wasadrh = 55;
        m.wasadrl = 3;
        m.box("DAddrH").setText("56");
        m.box("DAddrL").setText("9");
        m.box("ModFreq1").setText("10");
        m.box("ComboBox14").items = {"1", "2", "3"};
        m.box("ComboBox15").items = {"0", "1", "2", "3"};
        m.box("ComboBox17").items = m.box("AdcL1").items;
    }
    // Each byte gets its own EXPECT, so a mismatch names the block tag and the absolute position,
    // and the remaining bytes are still checked.
    void expect(const std::vector<At>& table) {
        static const char tags[] = "wuWU";
        for (const At& a : table)
            for (std::size_t i = 0; i < a.bytes.size(); ++i)
                EXPECT_EQ(b[static_cast<std::size_t>(a.block)][static_cast<std::size_t>(a.pos) + i], a.bytes[i])
                    << "block " << tags[a.block] << " position " << a.pos + static_cast<int>(i);
    }
    // The model must stay declared before the converter, because members are initialised in
    // declaration order and catalogueConverter takes the model.
    ZonarModel m;
    Blocks b{};
    EventConverter convert = catalogueConverter(m);
};

TEST_F(ImageTest, RoomControllerBlocks) {
    m.box("RSspeed").setText("19200");
    m.box("RCType").setIndex(2);
    m.box("LVD").setIndex(1);
    m.check("ViaComm") = true;
    m.box("DevsCount").setIndex(5);
    m.box("AdcL1").select("50"); // entry 511 of the percent list
    m.box("AdcH1").select("100");
    m.box("AdcL3").setText("not an entry");
    m.box("TempL1").setText("21.5");
    m.box("TempH1").setText("-5");
    m.box("TempL2").setText("150");
    m.box("ComboBox14").select("3");
    m.box("ComboBox15").select("1");
    m.box("ComboBox17").select("50");
    m.box("ComboBox18").select("30");
    m.box("InpWL1").select("Alarm");
    m.box("intwl2").select("Warning");
    // A direct event is seven bytes in hex, split over two blocks. 01 02 01 1B 00 FF FF puts its
    // last five bytes, 1, 27, 0, 255, 255, in "w" and its first two, 1 and 2, at the same offset
    // in "W". InputHEv1 is split likewise between "u" and "U". An unknown event text gives five
    // 255s and a zero extension.
    m.box("InputLEv1").setText("lDirEvt-0102011B00FFFF");
    m.box("InputHEv1").setText("lDirEvt-370301020304FF");
    m.box("intlev8").setText("no such event");
    m.bthost = "abc";
    m.btpass = std::string("secret12", 8);
    buildFirst(b, m, busSpeed(m.box("RSspeed").text).rsSpeed, convert, {});
    buildSecond(b, m, convert);
    expect({
        {0, 0, {0xFE, 55, 3, 'w', 56, 9}},
        {0, RS_SPEED, {16, 10, 2, 36, 50, 0x80 | 0x40 | 5}},
        // Levels: entry 511 gives 127 and low bits 3; channel 2 has no
        // entries and takes its default 30; an unknown text gives 0.
        {0, OFF_ADCMIN, {127, 30, 0, 0}},
        {0, OFF_ADCMAX, {255}},
        {0, OFF_TEMPMIN, {0x01, 0x58, 0, 0}},
        {0, OFF_TEMPMAX, {0xFF, 0xB0}},
        {0, OFF_MOVEMENT_SETS, {3 * 64 + 2, 1, 127, 30}},
        {0, OFF_ADCMINLSB, {0x03 | 0x0C | 0x30 | 0xC0}},
        {0, OFF_OUTSTATL, {0, 0, 0, 0, 0, 0, 0, 0, 0xFF}},
        {0, OFF_LIGHTMAX + 7, {0xFF}},
        {0, OFF_INTALARM, {255, 1, 255}},
        {0, OFF_INPUTALARM, {2, 255}},
        {0, 92, {0, 0}},
        {0, OFF_INPUTLEVENTA, {1, 27, 0, 255, 255}},
        {2, OFF_INPUTLEVENTA, {1, 2, 0, 0, 0}},
        {0, OFF_INTLEVENTA + 35, {255, 255, 255, 255, 255}},
        {2, OFF_INTLEVENTA + 35, {0, 0, 0, 0, 0}},
        {0, 254, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {1, 0, {0xFE, 56, 9, 'u'}},
        {1, OFF2_INPUTHEVENTA, {1, 2, 3, 4, 255}},
        {3, 0, {0xFE, 55, 3, 'U'}},
        {3, OFF2_INPUTHEVENTA, {55, 3, 0, 0, 0}},
        {1, OFF2_LIGHTOKEVENTA + 15, {255, 255, 255, 255, 255}},
        {1, 244, {'a', 'b', 'c', 0x64, 's', 'e', 'c', 'r', 'e', 't', '1', '2', 0}},
        {2, 0, {0xFE, 55, 3, 'W'}},
    });
    // Only the direct events have extensions.
    for (int p = 4; p < SIZE_OF_CONF; ++p) {
        // The loop starts behind the four header bytes. The five positions left out here belong to
        // InputLEv1, whose extension the table above has already checked.
        if (p < OFF_INPUTLEVENTA || p >= OFF_INPUTLEVENTA + 5) {
            EXPECT_EQ(b[2][std::size_t(p)], 0) << p;
        }
        if (p < OFF2_INPUTHEVENTA || p >= OFF2_INPUTHEVENTA + 5) {
            EXPECT_EQ(b[3][std::size_t(p)], 0) << p;
        }
    }
}

// RCType is given entry 2 as well, yet the expected type byte is 253. The 24 boxes at index 1 take
// two bits each, so they fill six bytes of 0x55, binary 01010101; the fields nobody set read 0xFF.
TEST_F(ImageTest, ExternalControllerDefaultsAndRemoteType) {
    m.check("CheckBox2") = true;
    m.box("RCType").setIndex(2);
    for (const char* box : {"ComboBox8",  "ComboBox9",  "ComboBox10", "ComboBox11", "ComboBox12", "ComboBox13",
                            "ComboBox20", "ComboBox21", "ComboBox23", "ComboBox25", "ComboBox27", "ComboBox28",
                            "ComboBox31", "ComboBox32", "ComboBox33", "ComboBox36", "ComboBox37", "ComboBox41",
                            "ComboBox43", "ComboBox44", "ComboBox47", "ComboBox48", "ComboBox49", "ComboBox51"})
        m.box(box).setIndex(1); // "Close", "Decrement", "Off"
    buildFirst(b, m, 96, convert, {});
    expect({
        {0, REMOTETYPE, {253}},
        {0, OFF_TEMPMIN, {0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0xFF, 0xFF}},
        {0, OFF_TEMPMAX, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    });
}

TEST_F(ImageTest, HeatingControllerValues) {
    m.wasadrh = 1;
    m.wasadrl = 1;
    // Makes a box with an index and no entries, so the heating values can come only from the
    // index.
    auto box = [](int index) {
        Box x;
        x.index = index;
        return x;
    };
    const std::map<std::string, Box> heating{{"ComboBox1", box(100)},
                                             {"ComboBox13", box(50)},
                                             {"ComboBox16", box(40)},
                                             {"ComboBox21", box(600)},
                                             {"ComboBox22", box(7)}};
    // A level of the room controller layout, set to show that it leaves no trace: the loop at the
    // end expects zeros from position 58 on.
    m.box("AdcL1").select("50");
    buildFirst(b, m, 96, convert, heating);
    expect({
        {0, 0, {0xFE, 1, 1, 'w', 56, 9, 96, 10}},
        {0, 12, {0x02, 0x64}}, // 100 + 512
        {0, 14, {0, 0}},       // a box the form does not have
        {0, 38, {0, 2}},       // hysteresis 50 - 48
        {0, 40, {0, 0}},       // 40 - 48 is below 0
        {0, 52, {0, 0}},       // 600 + 512 is above 1023
        {0, 54, {7, 0, 0, 0}},
    });
    for (int p = 58; p < SIZE_OF_CONF; ++p) EXPECT_EQ(b[0][std::size_t(p)], 0) << p;
}

TEST(ImageRules, BusSpeedAndTemperatureLimits) {
    struct Case {
        const char* text;
        int rs;
        std::optional<int> com;
    };
    // An unlisted number such as 4800 gets the bus byte 96 but no com speed, while text that is no
    // number gets 96 and 115200.
    for (const Case& c : {Case{"19200", 16, 19200}, Case{"230400", 192, 230400}, Case{"4800", 96, std::nullopt},
                          Case{"fast", 96, 115200}}) {
        const Speed s = busSpeed(c.text);
        EXPECT_EQ(s.rsSpeed, c.rs) << c.text;
        EXPECT_EQ(s.comSpeed, c.com) << c.text;
    }
    // Limits are sixteenths of a degree, high byte first, negative ones in two's complement: 21.5
    // * 16 = 344 = 0x0158, and -5 * 16 = -80 = 0xFFB0. The out-of-range 150 becomes 0.
    EXPECT_EQ(tempLimit("21.5"), (std::array<std::uint8_t, 2>{0x01, 0x58}));
    EXPECT_EQ(tempLimit("-5"), (std::array<std::uint8_t, 2>{0xFF, 0xB0}));
    EXPECT_EQ(tempLimit("150"), (std::array<std::uint8_t, 2>{0, 0}));
}

} // namespace
