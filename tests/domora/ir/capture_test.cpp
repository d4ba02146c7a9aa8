#include "domora/ir/capture.h"

#include <gtest/gtest.h>

#include <random>

#include "ircapture.h"
#include "support/tempdir.h"
#include "support/testpaths.h"

namespace fs = std::filesystem;
using namespace domora::ir;

namespace {

const fs::path kInit = fs::path(testpaths::sourceDir()) / "data/ir/timings/init";

Capture capture(const std::vector<int>& micros, int fosc = 40) {
    const bussim::Bytes frame = bussim::captureFrame(1, 2, 0, micros, fosc);
    return convertCapture(frame, 0, fosc);
}

// The shipped default set, loaded the way domora loads a new device's set.
class IrDecoders : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir_.path() / "db/ir/timings");
        fs::copy(kInit, dir_.path() / "db/ir/timings/init");
        loadSet(dir_.path(), "AllIR", set_);
    }
    bussim::IrTiming record(int n) const {
        return *bussim::readIrTiming((kInit / (std::to_string(n) + ".cfg")).string());
    }
    Outcome run(const Capture& c) const { return analyse(c, set_, AnalyseOptions{}); }

    support::TempDir dir_;
    TimingSet set_{};
};

TEST(IrCapture, ConversionScalesTicksByTheOscillator) {
    const struct {
        std::uint16_t ticks;
        int fosc;
        std::int32_t micros;
    } cases[] = {
        {750, 40, 600},                                                     // 750 x 4 / 3 = 1000; x 24 / 40
        {3000, 40, 2400},   {1, 40, 0},                                     // integer divisions all along
        {65535, 40, 52428}, {750, 20, 1200}, {750, 24, 1000}, {1000, 0, 0}, // no oscillator: nothing
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> frame = {0x7E, 0x7E, 1, 2, 'r', 0};
        frame.push_back(static_cast<std::uint8_t>(c.ticks >> 8));
        frame.push_back(static_cast<std::uint8_t>(c.ticks & 0xFF));
        frame.resize(6 + 250, 0);
        frame[6 + 4] = 0x01; // entry 2: 256 ticks, so LastByte is 3
        const Capture got = convertCapture(frame, 2, c.fosc);
        EXPECT_EQ(got.B[0], c.micros) << c.ticks << "/" << c.fosc;
        EXPECT_EQ(got.LastByte, c.fosc ? 3 : 1);
    }
    // A frame cut short reads as zeros past its end; entries 125.. stay 0.
    const std::vector<std::uint8_t> shortFrame = {1, 2, 'r', 0, 0x03, 0xE8, 0x02};
    const Capture cut = convertCapture(shortFrame, 0, 40);
    EXPECT_EQ(cut.B[0], 799); // 1000 ticks: 1333 x 24 / 40
    EXPECT_EQ(cut.B[1], 0);
    EXPECT_EQ(cut.LastByte, 1);
    const Capture full = capture(std::vector<int>(200, 1000));
    EXPECT_EQ(full.B[124], 1000);
    EXPECT_EQ(full.B[125], 0);
    EXPECT_EQ(full.LastByte, 125);
}

// Every protocol of the default set, at nominal timing, at both ends of
// +-10% and with random jitter, gives its own protocol and code back.
TEST_F(IrDecoders, EveryProtocolDecodesToItselfWithJitter) {
    std::mt19937_64 gen(24);
    for (int n = 0; n < kProtocols; ++n) {
        for (int round = 0; round < 6; ++round) {
            std::vector<int> d;
            std::uint64_t want = 0;
            if (n == kRc5) {
                const std::uint16_t bits =
                    bussim::rc5Bits(static_cast<int>(gen() % 32), static_cast<int>(gen() % 64), round % 2 == 1);
                d = bussim::rc5Durations(bits);
                want = bits & 0xFFFB; // the toggle bit is not part of the code
            } else {
                const bussim::IrTiming t = record(n);
                want = gen() & ((std::uint64_t{1} << t.maxBits) - 1);
                d = bussim::pulseDurations(t, want);
            }
            if (round == 1) d = bussim::jitter(d, 0, 0); // nominal
            for (int& x : d) {
                if (round == 2) x = x * 9 / 10;
                if (round == 3) x = x * 11 / 10;
            }
            if (round >= 4) d = bussim::jitter(d, 0.10, static_cast<std::uint32_t>(n * 10 + round));
            const Outcome o = run(capture(d));
            EXPECT_EQ(o.IRMODEZONAR, n) << Names[static_cast<std::size_t>(n)] << " round " << round;
            EXPECT_EQ(o.result, "#" + upperHex(want)) << Names[static_cast<std::size_t>(n)] << " round " << round;
        }
    }
}

TEST_F(IrDecoders, Rc5ClearsTheToggleBitAndNamesProtocolSeven) {
    const std::uint16_t off = bussim::rc5Bits(5, 12, false), on = bussim::rc5Bits(5, 12, true);
    const auto a = check_RC05(capture(bussim::rc5Durations(off)));
    const auto b = check_RC05(capture(bussim::rc5Durations(on)));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(*a & 4, 0);
    EXPECT_EQ(*a, off);
    // The first pair sums to one full bit; a long pulse in the middle is
    // no RC-5 frame when it is out of bounds.
    std::vector<int> d = bussim::rc5Durations(on);
    EXPECT_EQ(d[0] + d[1], 1778);
    d[4] = 1300;
    EXPECT_FALSE(check_RC05(capture(d)));
}

TEST_F(IrDecoders, AnUnknownSignalSaysSo) {
    const Outcome o = run(capture({20000, 20000, 500, 500, 500, 500, 500, 30000}));
    EXPECT_EQ(o.IRMODEZONAR, kUnknown);
    EXPECT_EQ(o.result, "Unknown Remote Type");
    EXPECT_EQ(codeText(o.IRMODEZONAR, o.result), "$255Unknown Remote Type");
    const Capture zeros = capture({});
    EXPECT_EQ(zeros.LastByte, 1);
    EXPECT_EQ(run(zeros).result, "Unknown Remote Type");
}

// Header, 12 bits and a stop pulse under an entry with StopBitF 1: the
// first bit sent lands in code bit 0; the stop pulse adds nothing.
TEST(IrCapture, StopBitFrameKeepsTheFirstBitLowest) {
    TimingSet set{};
    Timing& t = set[3];
    t.NameF = "X";
    t.HeaderHF = 3000;
    t.HeaderLF = 1500;
    t.MaxbitsF = 12;
    t.SpaceBitF = 255;
    t.PulseHF = t.PulseLF = t.SpaceLF = 500;
    t.SpaceHF = 1500;
    t.StopBitF = 1;
    t.RepeatDelayF = 2500;
    for (int i = 0; i < 3; ++i) set[static_cast<std::size_t>(i)].HeaderHF = 60000; // never match
    std::vector<int> d = {3000, 1500};
    const int bits[12] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1};
    for (int b : bits) d.insert(d.end(), {500, b ? 1500 : 500});
    d.insert(d.end(), {500, 30000});
    const Decoded got = CheckPulseSpaceWidth(capture(d), set);
    EXPECT_EQ(got.protocol, 3);
    EXPECT_EQ(got.code, 0xC01u);
    ASSERT_EQ(got.memo.size(), 1u);
    EXPECT_EQ(got.memo[0], "Device Type: X Code: #C01");
    // A bit count the code word cannot hold is refused, not shifted past it.
    set[3].MaxbitsF = 60;
    EXPECT_EQ(CheckPulseSpaceWidth(capture(d), set).protocol, -1);
}

TEST(IrCapture, RemoteTypeWarningOnlyForTheDevicesOwnRemote) {
    TimingSet set{};
    const std::uint16_t bits = bussim::rc5Bits(1, 2, false);
    const Capture c = capture(bussim::rc5Durations(bits));
    const struct {
        const char* type;
        bool irwarn, warned;
    } cases[] = {{"PHILIPS", true, false}, {"SONY", true, true}, {"", true, true}, {"SONY", false, false}};
    for (const auto& k : cases) {
        AnalyseOptions opt;
        opt.rcType = k.type;
        opt.irwarn = k.irwarn;
        const Outcome o = analyse(c, set, opt);
        ASSERT_FALSE(o.memo.empty());
        EXPECT_EQ(o.memo.back(), "Press \"Scan\" button again");
        EXPECT_EQ(o.memo.size() == 2, k.warned) << k.type;
    }
}

TEST(IrCapture, TimingAnalysisOfThirteenBits) {
    // Header, 13 pulse-width bits, the gap: the repeat space is entry 29.
    std::vector<int> d = {2400, 600};
    for (int i = 0; i < 13; ++i) d.insert(d.end(), {i % 2 ? 1200 : 600, 600});
    d.back() = 20000;
    d.insert(d.end(), {2400, 600, 600, 20000});
    const auto lines = TryToGetRemoteType(capture(d), "/base/");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "2 possibilities exist: Nr of Bits =13 , Stopbit = 0 ; and");
    EXPECT_EQ(lines[1], "                       Nr of Bits =11 , Stopbit = 1 ; (Default Value)");
    EXPECT_EQ(lines[2].substr(lines[2].size() - 15), "/base/db/ir/...");
    bool loaded = false;
    TimingSet none{};
    AnalyseOptions opt;
    opt.learnCode = true;
    opt.loadDeviceSet = [&] { loaded = true; };
    const Outcome o = analyse(capture(d), none, opt);
    EXPECT_TRUE(loaded);
    EXPECT_EQ(o.result, "Unknown Remote Type");
}

// Random frames, oscillators and timing sets: no crash, no read past a
// buffer (the sanitizer build watches).
TEST(IrCapture, RandomInputNeverBreaksTheDecoders) {
    std::mt19937 gen(7);
    auto r = [&](int n) { return static_cast<int>(gen() % static_cast<unsigned>(n)); };
    for (int round = 0; round < 2000; ++round) {
        std::vector<std::uint8_t> frame(static_cast<std::size_t>(r(300)));
        for (auto& b : frame) b = static_cast<std::uint8_t>(r(256));
        const Capture c = convertCapture(frame, r(8) - 2, r(5) == 0 ? 0 : r(100) - 10);
        TimingSet set{};
        for (int i = 0; i < kProtocols; ++i) {
            Timing& t = set[static_cast<std::size_t>(i)];
            const int scale = 1 + r(4000);
            t.HeaderHF = r(3) ? r(scale) : 0;
            t.HeaderLF = r(3) ? r(scale) : 0;
            t.PulseHF = r(scale) - 5;
            t.PulseLF = r(scale);
            t.SpaceHF = r(scale);
            t.SpaceLF = r(scale);
            t.MaxbitsF = static_cast<std::uint8_t>(r(256));
            t.SpaceBitF = static_cast<std::uint8_t>(r(4) ? 255 : r(60));
            t.StopBitF = static_cast<std::uint8_t>(r(3));
            t.RepeatDelayF = r(3) ? r(60000) : -1;
        }
        AnalyseOptions opt;
        opt.learnCode = true;
        const Outcome o = analyse(c, set, opt);
        EXPECT_FALSE(o.result.empty());
        (void)buildImage(set, TickFactor{r(20), r(3), 1.0});
    }
}

} // namespace
