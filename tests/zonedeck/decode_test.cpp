/*
 * Checks how status data becomes state, and how state becomes what a panel shows, sends or writes.
 * Binary datagrams pass takeBinary, which yields the frame that decodeBinary sorts to a device,
 * while text datagrams go straight to parsetextstatus; both fill the same State. The label, click
 * and layout functions then read that State, with selectedBus or selectedEth naming the shown
 * device and -1 meaning none. Tests on the Loaded fixture work on their own copy of the
 * installation, so they can change files and device slots without touching each other.
 */
#include "zonedeck/decode.h"
#include "zonedeck/panel.h"

#include "common/statusrecord.h"
#include "common/textfile.h"
#include "install.h"
#include "support/namecases.h"

#include <gtest/gtest.h>

#include <numeric>
#include "support/testpaths.h"

namespace {
using namespace zonedeck;
using zonedeck_test::makeInstall;
using Bytes = std::vector<std::uint8_t>;

// Appends the sum of the bytes modulo 65536, high byte first, as takeBinary expects it. For {0x10,
// 0, 45, 's'} the sum is 16 + 0 + 45 + 115 = 176, so 0x00 and 0xB0 follow.
Bytes withSum(Bytes b) {
    unsigned sum = std::accumulate(b.begin(), b.end(), 0u) & 0xFFFF;
    b.push_back(static_cast<std::uint8_t>(sum >> 8));
    b.push_back(static_cast<std::uint8_t>(sum & 0xFF));
    return b;
}

// Runs the loaders over an installation folder, link settings first. Joining an empty name gives
// the root its closing separator. The settings check is an EXPECT because gtest's ASSERT macros
// return without a value, which a function returning State cannot do.
State loaded(const std::filesystem::path& base) {
    State s;
    s.root = base / "";
    s.fileRoot = s.root;
    EXPECT_TRUE(loadlinksettings(s));
    loadbusdevices(s);
    loadheatsensornames(s);
    loadethdevices(s);
    return s;
}

// Gives each test a fresh copy of the fixture and a State loaded from it. base_ is the folder
// owned by dir_, so it stops existing when the test object is destroyed.
class Loaded : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = makeInstall(dir_.path());
        s_ = loaded(base_);
    }
    support::TempDir dir_{"zonedeck-decode"};
    std::filesystem::path base_;
    State s_;
};

TEST(Datagram, EnvelopeChecks) {
    struct Case {
        const char* what;
        Bytes datagram;
        bool accepted;
    };
    Bytes big(1100, 0x11); // sum at its real end: cut to 1023, so it fails
    // 1098 bytes plus the sum make 1100 again. After the cut to 1023 bytes the last two are 0x11
    // 0x11, that is 4369, while the 1021 bytes before them add up to 17357.
    big = withSum(Bytes(big.begin(), big.begin() + 1098));
    Bytes cut = withSum(Bytes(1021, 0x22)); // the sum sits at 1021..1022
    // The 77 bytes of 0x33 behind the sum must be ignored: the first 1023 bytes form a complete
    // datagram by themselves.
    cut.resize(1100, 0x33);
    Bytes high(300);
    // The values run from 0x80 to 0xFF twice and then from 0x80 to 0xAB, so every byte has its top
    // bit set.
    for (std::size_t i = 0; i < high.size(); ++i) high[i] = static_cast<std::uint8_t>(0x80 + i % 128);
    high = withSum(high); // adds up beyond 16 bits; a signed byte would go wrong
    Bytes relayed(52, 0);
    // A relayed record holds its address in bytes 0 and 1. The doubled datagram cannot pass by its
    // sum: its last two bytes are 0, while the others add up to 2 * (55 + 3 + 129) = 374. Only the
    // repeat can get it accepted.
    relayed[0] = 55, relayed[1] = 3, relayed[20] = 0x81;
    Bytes doubled = relayed;
    doubled.insert(doubled.end(), relayed.begin(), relayed.end());
    Bytes longer = doubled;
    longer.push_back(0);
    Bytes notDoubled = doubled;
    // Index 60 is byte 8 of the second copy, as that copy starts at 52.
    notDoubled[60] ^= 1;
    const Case cases[] = {
        {"5 bytes", {1, 2, 3, 0, 6}, false},
        {"6-byte frame", withSum({0x10, 0, 45, 's'}), true},
        {"6 bytes, wrong sum", {0x10, 0, 45, 's', 0, 0}, false},
        {"over 1023, sum at the end", big, false},
        {"over 1023, sum at 1021", cut, true},
        {"bytes of 0x80 and above", high, true},
        {"high bytes, sum off by one",
         [&] {
             Bytes b = high;
             b.back() ^= 1;
             return b;
         }(),
         false},
        {"relayed doubled bus status", doubled, true},
        {"relayed status, repeat differs", notDoubled, false},
        {"relayed status with a byte more", longer, false},
    };
    for (const auto& c : cases) {
        auto f = takeBinary(c.datagram);
        EXPECT_EQ(f.has_value(), c.accepted) << c.what;
    }
    // ASSERT guards the dereferences below. Index 200 lies far beyond the six bytes received, so a
    // zero there shows that the rest of the frame is cleared.
    auto six = takeBinary(withSum({0x10, 0, 45, 's'}));
    ASSERT_TRUE(six);
    EXPECT_EQ((*six)[2], 45);
    EXPECT_EQ((*six)[4], 0); // the sum is not taken for data... beyond the datagram
    EXPECT_EQ((*six)[200], 0);
    auto rel = takeBinary(doubled);
    ASSERT_TRUE(rel);
    // Moving the address gives relayed records the same address positions as other frames, so
    // decodeBinary needs to look in one place only. Byte 20 shows that the move does not shift the
    // remaining fields.
    EXPECT_EQ((*rel)[1], 55); // address moved to bytes 1 and 2
    EXPECT_EQ((*rel)[2], 3);
    EXPECT_EQ((*rel)[20], 0x81); // fields stay at the record's positions
}

// A datagram without a valid sum is taken only as a relayed bus record: its
// length is exactly twice a record length and the repeat matches the first
// copy over the bytes the bus decoder compares. Content is not judged, so a
// run of identical bytes of such a length passes; bytes past the compared
// span may differ, as they do on the bus.
TEST(Datagram, WithoutASumOnlyADoubledRecordIsTaken) {
    for (const auto& d : common::statusrecord::RECORD_LENGTHS) {
        SCOPED_TRACE("record of " + std::to_string(d.length) + " bytes");
        Bytes rec(d.length);
        // The step of 7 gives neighbouring bytes different values, and a value comes back only
        // after 256 bytes, so a repeat compared at the wrong offset does not match by chance.
        for (std::size_t i = 0; i < rec.size(); ++i) rec[i] = static_cast<std::uint8_t>(7 * i + 1);
        Bytes doubled = rec;
        doubled.insert(doubled.end(), rec.begin(), rec.end());
        Bytes lastCompared = doubled;
        // The second copy starts at d.length, so this is its last compared byte. If a 52-byte
        // record were compared over 50 bytes, index 101 would be the last that counts and index
        // 102 the first that may differ.
        lastCompared[d.length + d.compared - 1] ^= 0x40;
        Bytes shortBy1(doubled.begin(), doubled.end() - 1);
        Bytes longBy1 = doubled;
        longBy1.push_back(rec[0]);
        struct Case {
            const char* what;
            Bytes datagram;
            bool accepted;
        };
        // The even run of 0x11 can pass only as a doubled record. Its last two bytes read as 4369,
        // which is 257 * 17, so a matching sum would need 257 bytes before them, but 2 * length -
        // 2 is even.
        std::vector<Case> cases = {
            {"record and its repeat", doubled, true},
            {"identical bytes, twice the length", Bytes(2 * d.length, 0x11), true},
            {"repeat differs in the last compared byte", lastCompared, false},
            {"one byte short", shortBy1, false},
            {"one byte more", longBy1, false},
            {"identical bytes, one more", Bytes(2 * d.length + 1, 0x11), false},
        };
        // Where the whole record is compared there is no byte past the span, and the index below
        // would fall outside the vector.
        if (d.compared < d.length) {
            Bytes past = doubled;
            past[d.length + d.compared] ^= 0x40;
            cases.push_back({"repeat differs only past the compared bytes", past, true});
        }
        for (const auto& c : cases) EXPECT_EQ(takeBinary(c.datagram).has_value(), c.accepted) << c.what;
    }
}

TEST_F(Loaded, WhichDecoderTakesAFrame) {
    ASSERT_EQ(s_.bus[1].devname, "Kitchen");
    ASSERT_EQ(s_.eth[0].devname, "Garage");
    ASSERT_EQ(s_.hubIndex, 1);
    // Register a room controller at (99, 3) and an Ethernet controller at (100, 7).
    s_.bus[2].devname = "Attic";
    s_.bus[2].adrh = 99, s_.bus[2].adrl = 3;
    s_.eth[2].devname = "Shed";
    s_.eth[2].adrh = 100, s_.eth[2].adrl = 7;
    // The count has to cover slot 2, or the controller registered there would lie beyond the used
    // slots.
    s_.ethCount = 3;
    struct Case {
        // Values for frame bytes 1, 2 and 3: the address, high part first, and the marker. The
        // expected bus and eth are slot numbers, with -1 where no such device takes the frame.
        std::uint8_t h, l, s;
        int bus;
        bool hub;
        int eth;
    };
    // The rows sit on both sides of each limit. With high part 0, the low part 239 goes to nobody
    // and 240 to the hub; a high part of 99 is reported for the hub as well as for its bus device,
    // while 100 is not.
    const Case cases[] = {
        {0, 45, 's', -1, false, 0},  // Ethernet controller
        {0, 45, 'x', -1, false, -1}, // no "s": not a controller's frame
        {0, 46, 's', -1, false, -1}, // not registered
        {99, 3, 0, 2, true, -1},     // bus device, also taken as the hub's
        {100, 7, 's', -1, false, 2}, {0, 239, 's', -1, false, -1},
        {0, 240, 's', -1, true, -1}, // byte 2 >= 240: the hub's only
        {0, 254, 's', -1, true, -1}, // the hub's own frame
        {55, 3, 0, 1, true, -1},
    };
    for (const auto& c : cases) {
        Frame f{};
        f[1] = c.h, f[2] = c.l, f[3] = c.s;
        auto d = decodeBinary(s_, f, 1.0);
        EXPECT_EQ(d.bus, c.bus) << int(c.h) << "," << int(c.l);
        EXPECT_EQ(d.hub, c.hub) << int(c.h) << "," << int(c.l);
        EXPECT_EQ(d.eth, c.eth) << int(c.h) << "," << int(c.l);
    }
    // A copy, so that s_ keeps its hub. Without a hub slot even a frame with a bus address must
    // not be reported as the hub's.
    State noHub = s_;
    noHub.hubIndex = -1;
    Frame f{};
    f[1] = 50;
    EXPECT_FALSE(decodeBinary(noHub, f, 1.0).hub);
}

TEST_F(Loaded, EthernetFrameValues) {
    Frame f{};
    f[1] = 0, f[2] = 45, f[3] = 's';
    // Channel values are two bytes, high first: 0x01F4 is 500, and 500 * 3300 / 1023 gives the
    // 1612.9 mV used in the expectations below. Output and input bytes count from bit 0, so 0x05
    // sets entries 0 and 2.
    f[72] = 0x01, f[73] = 0xF4; // channel 1 raw 500
    f[104] = 0x05;              // outputs 1 and 3
    f[124] = 0x02;              // input 2
    f[172] = 1, f[173] = 24, f[174] = 1;
    // Set beforehand to show that the frame's zone number 24 is stored while the zone name is left
    // alone.
    s_.eth[0].currentzonename = "kept";
    decodeBinary(s_, f, 2.0);
    const auto& e = s_.eth[0];
    EXPECT_TRUE(e.xdouts[0] && !e.xdouts[1] && e.xdouts[2]);
    EXPECT_TRUE(e.xdins[1]);
    EXPECT_EQ(e.adcsind[0], 500);
    // 1612.9 / 10 is 161.29 K; less 273.15 that is -111.86, rounded to one decimal.
    EXPECT_DOUBLE_EQ(e.temps[0], -111.9);    // a 10 mV/K sensor at 1612.9 mV
    EXPECT_DOUBLE_EQ(e.temps9700[0], 111.3); // (1612.9 - 500) / 10000 * 10000 / 10
    EXPECT_EQ(e.currentprogramname, "Armed");
    EXPECT_EQ(e.currentzone, 24);
    EXPECT_EQ(e.currentzonename, "kept");
    EXPECT_EQ(e.currentadcprogramname, "Night");
}

TEST_F(Loaded, BoilerPowerIsTheClearPowerOffBit) {
    // Byte 48, bit 6 set: the boiler has no power; bit 7 is the feeder.
    s_.heatCaptions[29] = " ,Power OFF";
    s_.heatCaptions[31] = " ,Feeder ON";
    struct Case {
        std::uint8_t a;
        bool power;
        const char* boiler;
    };
    const Case cases[] = {
        {0x00, true, ""},
        {0x40, false, " ,Power OFF"},
        {0x80, true, " ,Feeder ON"},
        {0xC0, false, " ,Power OFF ,Feeder ON"},
    };
    for (const auto& c : cases) {
        Frame f{};
        // Address (1, 1) belongs to the heating controller in bus slot 0, which is why the results
        // appear in s_.heat.
        f[1] = 1, f[2] = 1, f[48] = c.a;
        ASSERT_EQ(decodeBinary(s_, f, 1.0).bus, 0);
        EXPECT_EQ(s_.heat.boilerpower, c.power) << int(c.a);
        // The text is caption 18 followed by the caption of each set bit, lower bit first, so 0xC0
        // gives "Power OFF" before "Feeder ON".
        EXPECT_EQ(s_.heat.statusboiler, s_.heatCaptions[18] + c.boiler) << int(c.a);
    }
}

TEST(Conversions, RoundedAsTheControllersDo) {
    // 0x0258 is 600, and 600 * 5000 / 1023 = 2932.6 mV; at 10 mV per kelvin that is 293.26 K, less
    // 273.15 gives 20.1.
    EXPECT_DOUBLE_EQ(adctotemperature(0x02, 0x58, -27315, 5000, 10), 20.1); // raw 600
    EXPECT_DOUBLE_EQ(adctopercent(0x03, 0xFF), 100.0);
    EXPECT_DOUBLE_EQ(adctoinvpercent(0, 0), 100.0);
    EXPECT_DOUBLE_EQ(adctoinvpercent(0x01, 0xFF), 50.0); // 511 -> 500.49 -> 500
    // 0.25 and 0.75 are exact in binary, so both are true ties and go to the even digit, 0.2 and
    // 0.8. A zero decimal is dropped: -3.04 rounds to -3.0 and prints as "-3".
    EXPECT_EQ(valuetext(0.25), "0.2");
    EXPECT_EQ(valuetext(0.75), "0.8");
    EXPECT_EQ(valuetext(20), "20");
    EXPECT_EQ(valuetext(-3.04), "-3");
}

TEST_F(Loaded, TextStatusInTheSendersOrder) {
    // 8 temperatures, then 8 percent values, then 8 light levels; a comma
    // and a point both read as the decimal separator.
    std::string values;
    for (int i = 0; i < 8; ++i) values += std::to_string(20 + i) + ",5\t";
    for (int i = 0; i < 8; ++i) values += std::to_string(40 + i) + ".25\t";
    for (int i = 0; i < 8; ++i) values += std::to_string(60 + i) + "\t";
    // The lines are name, address high, address low, program number, program name, 35 output
    // digits, 16 input digits and the values. The first eight input digits fill ints and the rest
    // ins, so the 1 at index 9 becomes ins[1].
    std::string text =
        "Kitchen\r\n55\r\n3\r\n2\r\nNight\r\n"
        "101" +
        std::string(32, '0') + "\r\n" + "0000000001000000\r\n" + values + "\r\n\r\n";
    ASSERT_TRUE(parsetextstatus(s_, text, 3.0));
    const auto& d = s_.bus[1];
    EXPECT_EQ(d.currentprogram, 2);
    EXPECT_EQ(d.currentprogramname, "Night");
    EXPECT_TRUE(d.outs[0] && !d.outs[1] && d.outs[2] && !d.outs[34]);
    EXPECT_FALSE(d.ints[7]);
    EXPECT_TRUE(d.ins[1]);
    EXPECT_DOUBLE_EQ(d.temps[0], 20.5);
    // Value 15 of the list is the last percent, 47.25, and value 19 is the fourth light level, 63.
    EXPECT_DOUBLE_EQ(d.adcs[7], 47.25);
    EXPECT_DOUBLE_EQ(d.lights[3], 63);
    EXPECT_DOUBLE_EQ(d.lasttime, 3.0);

    // A name that does not match the address's device is ignored.
    std::string other = text;
    other.replace(0, 7, "Kitchex");
    // A marker: the text carries program 2, so 9 survives only if the rejected datagram changes
    // nothing.
    s_.bus[1].currentprogram = 9;
    EXPECT_FALSE(parsetextstatus(s_, other, 4.0));
    EXPECT_EQ(s_.bus[1].currentprogram, 9);
    // A value that is no number stops the datagram; earlier values stay.
    std::string bad = "KITCHEN\r\n55\r\n3\r\n2\r\nNight\r\n1\r\n1\r\n7.5\tabc\t9\t\r\n";
    // The name matches regardless of case, so parsing gets as far as the values. temps[2] held
    // 22.5 from the first text; 0 shows that old values are cleared and that the 9 after "abc" is
    // not read.
    EXPECT_FALSE(parsetextstatus(s_, bad, 5.0));
    EXPECT_DOUBLE_EQ(s_.bus[1].temps[0], 7.5);
    EXPECT_DOUBLE_EQ(s_.bus[1].temps[2], 0);
}

// The bytes domora writes for one Kitchen status (its status test pins this
// file): each label shows its channel's own value of the right group.
TEST_F(Loaded, TextStatusDomoraWroteShowsTemperaturesPercentsAndLightsAsWritten) {
    // The expected output of another test serves as input here, so the two sides of the format are
    // checked against the same bytes. When that file changes, the three expected labels have to
    // follow.
    const auto bytes = common::readFile(std::filesystem::path(testpaths::sourceDir()) /
                                        "tests/domora/status/expected/kitchen/55-3.status");
    ASSERT_TRUE(bytes);
    ASSERT_TRUE(parsetextstatus(s_, *bytes, 2.0));
    s_.selectedBus = 1; // Kitchen
    s_.selectedEth = -1;
    s_.labelTemplates[0] = "Hall [C]";
    s_.labelTemplates[1] = "Daylight [-%]";
    s_.labelTemplates[2] = "Humidity [%]";
    // Template n shows channel n + 1, and the tag picks the group: [C] a temperature, [%] a
    // percent value, [-%] the light level on a bus device.
    const auto shown = buslabels(s_);
    // domora's values for this status: temperature -22.9, light 75 (percent
    // 25.02) on channel 2, percent 100 (light 0) on channel 3.
    EXPECT_EQ(shown[0], "Hall   -22.9 C");
    EXPECT_EQ(shown[1], "Daylight   75 %");
    EXPECT_EQ(shown[2], "Humidity   100 %");
}

TEST_F(Loaded, HeatingTextStatusOnlyForTheControllerAtOneOne) {
    std::string text =
        "Boiler Room\r\n1\r\n1\r\n0\r\nComfort\r\n0\r\n0\r\n21.5\t22\t\r\n"
        "ON\tbonfire\r\nOFF\tboiler\r\nON\tsolar\r\nrecu\tOFF\r\n";
    ASSERT_TRUE(parsetextstatus(s_, text, 1.0));
    EXPECT_DOUBLE_EQ(s_.heat.temps[0], 21.5);
    // Only two temperatures were sent; the missing ones read as 0. The four lines after the values
    // are kept whole, tabs included, one for each status text.
    EXPECT_DOUBLE_EQ(s_.heat.temps[2], 0);
    EXPECT_EQ(s_.heat.statusbonfire, "ON\tbonfire");
    EXPECT_EQ(s_.heat.statusventilation, "recu\tOFF");
    // A device at (1, 5) sends the room layout.
    s_.bus[2].devname = "Floor";
    s_.bus[2].adrh = 1, s_.bus[2].adrl = 5;
    std::string room = "Floor\r\n1\r\n5\r\n0\r\nx\r\n0\r\n0\r\n1\t2\t3\t4\t5\t6\t7\t8\t9\t\r\n\r\n";
    ASSERT_TRUE(parsetextstatus(s_, room, 1.0));
    // In the room layout the ninth value is the first percent value. The heating temperature stays
    // at 21.5 although this device also has the high address part 1, so the full address decides.
    EXPECT_DOUBLE_EQ(s_.bus[2].adcs[0], 9);
    EXPECT_DOUBLE_EQ(s_.heat.temps[0], 21.5);
}

TEST_F(Loaded, RefreshStripsWordsFromTheShownCopyOnly) {
    s_.selectedBus = 0; // Boiler Room
    s_.selectedEth = -1;
    s_.heat.statusbonfire = "Bonfire on, bonfire pump";
    s_.labelTemplates[16] = "Bonfire: %StatusBonfire%";
    s_.labelTemplates[0] = "Hall [C] and [C]";
    s_.bus[0].temps[0] = 21.25;
    auto first = buslabels(s_);
    auto second = buslabels(s_);
    // Only the leading "Bonfire" is dropped from the inserted text; the lower-case word stays.
    // Equal results from two calls show that the stripping does not eat into the stored status.
    EXPECT_EQ(first[16], "Bonfire:  on, bonfire pump");
    EXPECT_EQ(second[16], first[16]);
    EXPECT_EQ(s_.heat.statusbonfire, "Bonfire on, bonfire pump");
    // Only the first tag of a template is replaced. The value goes in with two more spaces before
    // it and one before the unit, and 21.25 is a tie that goes to 21.2.
    EXPECT_EQ(first[0], "Hall   21.2 C and [C]");

    s_.selectedBus = -1;
    s_.selectedEth = 0;
    s_.eth[0].adcs[0] = 30;
    s_.eth[0].adcsind[1] = 512;
    s_.eth[0].currentprogram = 1;
    // On an Ethernet controller [-%] shows the complement, 100 - 30 = 70. An empty tag shows the
    // raw reading from adcsind and leaves the space before the missing unit.
    s_.labelTemplates[0] = "Out [-%]";
    s_.labelTemplates[1] = "Raw []";
    s_.labelTemplates[13] = "Prog %currentprogram%";
    auto eth = ethlabels(s_);
    EXPECT_EQ(eth[0], "Out   70 %");
    EXPECT_EQ(eth[1], "Raw   512 ");
    EXPECT_EQ(eth[13], "Prog 1");
}

TEST_F(Loaded, ClickEvents) {
    struct Case {
        int bus, eth;
        Button b;
        int n;
        std::optional<PanelEvent> want;
    };
    // The casts are needed because braces do not allow narrowing an int variable to a byte.
    auto ev = [](int c, int a1, int a2) {
        return std::optional<PanelEvent>(
            PanelEvent{static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(a1), static_cast<std::uint8_t>(a2)});
    };
    // An unused argument is 255. Button numbers start at 1, but the sent number depends on the
    // device: output 5 goes out as 4 to an Ethernet controller and as 5 to a room controller. The
    // heating controller gets a character for its outputs, and output 1 has none, so no event
    // results.
    const Case cases[] = {
        {0, -1, Button::Program, 1, ev(170, 0, 255)}, // heating controller
        {1, -1, Button::Program, 1, ev(2, 1, 255)},   // room controller
        {-1, 0, Button::Program, 1, ev(2, 0, 255)},   // Ethernet controller
        {-1, 0, Button::Output, 5, ev(33, 4, 2)},      {1, -1, Button::Output, 5, ev(1, 5, 2)},
        {0, -1, Button::Output, 3, ev(104, '+', 255)}, {0, -1, Button::Output, 18, ev(104, 'W', 255)},
        {0, -1, Button::Output, 1, std::nullopt},      {-1, 0, Button::AdcProgram, 2, ev(97, 1, 255)},
        {-1, -1, Button::Output, 1, std::nullopt},
    };
    for (const auto& c : cases) {
        s_.selectedBus = c.bus;
        s_.selectedEth = c.eth;
        auto got = clickevent(s_, c.b, c.n);
        // Has to stop the test on a mismatch, since c.want is dereferenced below whenever got
        // holds a value.
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.bus << " " << c.eth << " " << c.n;
        if (got) {
            EXPECT_EQ(got->code, c.want->code);
            EXPECT_EQ(got->arg1, c.want->arg1);
            EXPECT_EQ(got->arg2, c.want->arg2);
        }
    }
}

TEST_F(Loaded, ReadersAndLookups) {
    EXPECT_EQ(s_.hubHost, "127.0.0.1");
    EXPECT_EQ(s_.hubPort, "9876");
    EXPECT_EQ(s_.password, "pw");
    // Addresses are found with or without leading zeros, but need both parts: "55" alone finds
    // nothing. Names are compared without regard to case.
    EXPECT_EQ(findbusbyaddress(s_, "55-3."), 1);
    EXPECT_EQ(findethbyaddress(s_, "000-045."), 0);
    EXPECT_EQ(findbusbyaddress(s_, "55"), -1);
    EXPECT_EQ(findbusbyname(s_, "KITCHEN"), 1);
    EXPECT_EQ(s_.eth[0].doutsnames[2], "@hidden");
    EXPECT_EQ(s_.outputCaptions[1], "Lamp");
    EXPECT_TRUE(s_.eth[1].ishub);
    EXPECT_EQ(s_.eth[1].xdoutsnames[0], "Pump");
    EXPECT_EQ(s_.bus[1].outnames[0], "Light 1");
    EXPECT_TRUE(std::filesystem::exists(base_ / "tqtemps.txt"));
}

TEST(Readers, TooManyFilesAndDamagedOnesAreReported) {
    support::TempDir dir("zonedeck-many");
    auto base = makeInstall(dir.path());
    for (int i = 0; i < 103; ++i)
        zonedeck_test::writeText(base / "devs" / ("x" + std::to_string(1000 + i) + ".cfg"),
                                 "100" + std::to_string(i) + "\r\nDev" + std::to_string(i) + "\r\nEZN\r\n");
    // "five" stands where the high address part belongs. The file is reported and takes up no
    // slot, so Boiler Room still comes first.
    zonedeck_test::writeText(base / "devices aliases" / "Bad.dev", "Bad\r\n\r\nfive\r\n3\r\n");
    State s = loaded(base);
    EXPECT_EQ(s.ethCount, kSlots);
    EXPECT_EQ(s.bus[0].devname, "Boiler Room");
    EXPECT_EQ(s.bus[1].devname, "Kitchen"); // after the damaged one
    int reported = 0;
    for (const auto& m : s.messages)
        reported += m.find("only the first 101") != std::string::npos || m.find("Bad.dev") != std::string::npos;
    // One message for the surplus files and one for the damaged file. Each matching message adds
    // 1.
    EXPECT_EQ(reported, 2);
}

TEST_F(Loaded, LayoutFilesGeneratedOnceThenRead) {
    s_.computerName = "pc1";
    ASSERT_TRUE(loadbuspanel(s_, 1)); // Kitchen
    auto tmpl = common::readLines(base_ / "panels" / "Kitchen.txt");
    // The file ending is computerName: every computer has its own layout beside the shared .txt
    // template.
    auto own = common::readLines(base_ / "panels" / "Kitchen.pc1");
    ASSERT_TRUE(tmpl && own);
    EXPECT_EQ(tmpl->size(), 91u);
    EXPECT_EQ(own->size(), 91u);
    EXPECT_EQ((*tmpl)[36], "Program 1");
    EXPECT_EQ((*tmpl)[61], "Sensor 1 [-%]");
    EXPECT_EQ(s_.labelTemplates[0], "Sensor 1"); // plain names this first time

    ASSERT_TRUE(loadbuspanel(s_, 0)); // heating controller
    EXPECT_EQ(common::readLines(base_ / "panels" / "Boiler Room.txt")->size(), 101u);
    EXPECT_EQ(common::readLines(base_ / "panels" / "Boiler Room.pc1")->size(), 95u);
    EXPECT_EQ(s_.programCaptions[2], "Away");

    // The label templates still hold what the bus panels left, so the Ethernet controller's sensor
    // names are put in before its layout is generated.
    for (int i = 0; i < 16; ++i) s_.labelTemplates[i] = s_.eth[0].adcsnames[i];
    ASSERT_TRUE(loadethpanel(s_, 0));
    EXPECT_EQ(common::readLines(base_ / "panels" / "Garage.txt")->size(), 158u);

    // A second computer copies the template; an edited own file is read.
    common::writeLines(base_ / "panels" / "Kitchen.pc1", {"Mine"}, common::Durability::Snapshot);
    ASSERT_TRUE(loadbuspanel(s_, 1));
    EXPECT_EQ(s_.outputCaptions[0], "Mine");
    // A file with too few lines leaves the remaining captions empty instead of keeping those of
    // the previous load.
    EXPECT_EQ(s_.outputCaptions[1], "");
    s_.computerName = "pc2";
    ASSERT_TRUE(loadbuspanel(s_, 1));
    EXPECT_EQ(common::readLines(base_ / "panels" / "Kitchen.pc2")->size(), 88u);

    // Joined to the panels folder this name would lead to evil.txt one level up, so the load must
    // fail before it creates anything.
    s_.bus[1].devname = "../evil";
    EXPECT_FALSE(loadbuspanel(s_, 1));
    EXPECT_FALSE(std::filesystem::exists(base_ / "evil.txt"));
}

TEST_F(Loaded, ReportsPerDeviceOneFailureDoesNotStopTheOthers) {
    std::filesystem::create_directories(base_ / "logs");
    // The Kitchen's report cannot be written: a folder holds its name.
    std::filesystem::create_directories(base_ / "logs" / "Kitchen_test.txt");
    // The second failure: a name with a slash cannot be a file name. Together with the blocked
    // Kitchen report that makes two errors, while Garage and Hub are still written.
    s_.bus[0].devname = "a/b";
    s_.eth[0].xdouts[0] = true;
    s_.eth[0].temps[0] = 21.25;
    std::vector<std::string> errors;
    writeReports(s_, errors);
    EXPECT_EQ(errors.size(), 2u);
    auto garage = zonedeck_test::readText(base_ / "logs" / "Garage_test.txt");
    EXPECT_NE(garage.find("Device Address / Adres urzadzenia: (0,45)\r\n"), std::string::npos);
    EXPECT_NE(garage.find("Gate:   1\r\n"), std::string::npos);
    EXPECT_EQ(garage.find("@hidden"), std::string::npos);
    EXPECT_NE(garage.find("Outside  21.2 [C]"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(base_ / "logs" / "Hub_test.txt"));
    // The flag is cleared once the report is written.
    EXPECT_FALSE(s_.eth[0].present);
    // Nothing left behind under a working name.
    for (const auto& e : std::filesystem::directory_iterator(base_ / "logs"))
        EXPECT_NE(e.path().filename().string().find("_test.txt"), std::string::npos) << e.path();
}

// A device named with any text of the name table: its report is written
// under the text's disk name and lists back as the text, once.
TEST_F(Loaded, ReportOfADeviceNamedWithAnyTextOfTheNameTable) {
    std::filesystem::create_directories(base_ / "logs");
    for (const auto& c : support::nameCases("")) {
        SCOPED_TRACE(c.what);
        const std::string text = common::shownName(c.disk);
        const std::string disk = common::diskName(text + "_test.txt");
        // Skips texts that are refused as names, and those whose disk name is over 250 bytes.
        if (!common::isSafeName(text) || disk.size() > 250) continue;
        // The listing below must hold exactly one entry, so the previous round's report has to go
        // first.
        for (auto& e : std::filesystem::directory_iterator(base_ / "logs")) std::filesystem::remove(e.path());
        // With the other devices marked absent, only slot 0 can produce a report or an error.
        for (auto& d : s_.bus) d.present = false;
        for (auto& d : s_.eth) d.present = false;
        s_.eth[0].devname = text;
        s_.eth[0].present = true;
        std::vector<std::string> errors;
        writeReports(s_, errors);
        EXPECT_TRUE(errors.empty());
        EXPECT_TRUE(std::filesystem::exists(base_ / "logs" / disk));
        EXPECT_EQ(support::listedTexts(base_ / "logs"), std::vector<std::string>{text + "_test.txt"});
    }
}

} // namespace
