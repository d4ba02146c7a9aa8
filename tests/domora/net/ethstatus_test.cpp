// Status frames of Ethernet controllers and of the hub into files, against
// expected files worked out by hand; the datagram check; random input.
#include <gtest/gtest.h>

#include <random>

#include "domora/net/udp.h"
#include "net_env.h"
#include "support/testpaths.h"
#include "support/namecases.h"

#include "common/diskname.h"
#include "common/names.h"
#include "common/text.h"

namespace {

using namespace nettest;

// The expected tree `which` ("device" or "hub") with DEV standing for the
// device's name, as logs/-relative path -> content.
std::map<std::string, std::string> expected(const std::string& which, const std::string& dev = {}) {
    std::map<std::string, std::string> out;
    const fs::path root = fs::path(testpaths::sourceDir()) / "tests/domora/net/expected" / which;
    const auto put = [&](std::string s) {
        // The search starts over after each replacement, so dev must not contain "DEV" itself, or
        // the loop would not end. An empty dev just removes the mark.
        for (std::size_t p; (p = s.find("DEV")) != std::string::npos;) s.replace(p, 3, dev);
        return s;
    };
    // Path and content both go through put, because the device name appears in file names as well
    // as in the text.
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) out[put(fs::relative(e.path(), root).string())] = put(readText(e.path()));
    return out;
}

// One address, with or without the hub switched on, and the trees its frame must produce. No trees
// means that no file at all may appear. Address 100,7 belongs to both the hub and a device, so
// with the hub on it expects both trees.
struct Case {
    std::uint8_t h, l;
    bool hub;
    std::vector<std::pair<std::string, std::string>> trees; // (tree, device name)
};

TEST(EthStatus, FramesDecodeIntoTheExpectedFiles) {
    const Case cases[] = {
        {0, 20, true, {{"device", "Zero Node"}}},
        {0, 20, false, {{"device", "Zero Node"}}},
        {0, 254, true, {}}, // the hub's own address: never the Ethernet decoder
        {0, 99, true, {}},  // nobody's address
        {1, 1, true, {{"hub", ""}}},
        {1, 1, false, {}},
        {100, 7, true, {{"hub", ""}, {"device", "Hundred Node"}}},
        {100, 7, false, {{"device", "Hundred Node"}}},
        {101, 5, true, {{"device", "Far Node"}}},
        {101, 5, false, {{"device", "Far Node"}}},
        {101, 6, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.h) + "," + std::to_string(c.l) + (c.hub ? " with hub" : " without hub"));
        Env env("frames", c.hub);
        const auto frame = ethFrame(c.h, c.l);
        // Both decoders get each frame and choose by address. The one it does not concern must
        // stay silent: no error and no file.
        const auto linkora = env.eth->set_status_linkora(frame);
        const auto ethernet = env.eth->set_status_ethzonar(frame);
        EXPECT_EQ(linkora.error, "");
        EXPECT_EQ(ethernet.error, "");
        std::map<std::string, std::string> want;
        for (const auto& [tree, dev] : c.trees) want.merge(expected(tree, dev));
        // The whole map is compared, so a file too many fails just like a missing or wrong one.
        EXPECT_EQ(env.logFiles(), want);
    }
}

TEST(EthStatus, RecordKeepsStatesAndNamesAcrossFrames) {
    Env env("record");
    auto frame = ethFrame(0, 20);
    env.eth->set_status_ethzonar(frame);
    // The first frame is reused with four bytes changed, so any difference in the files or the
    // record comes from these.
    frame[172] = 24; // no such program: the name stays
    frame[104] = 0;  // output 2 off again
    frame[124] = 0;  // input 1 clears
    frame[148] = 0;  // and its warning
    env.eth->set_status_ethzonar(frame);
    const auto files = env.logFiles();
    const domora::ethan& e = env.reg.ethzn[0]; // devs/000020.cfg lists first
    ASSERT_EQ(e.devname, "Zero Node");
    // The number follows the frame even when no program has it, while the name stays from the
    // first frame; the summary checked below therefore reads "Armed (24)".
    EXPECT_EQ(e.currentprogram, 24);
    EXPECT_EQ(e.prevprogram, 1);
    EXPECT_EQ(e.currentprogramname, "Armed");
    // Index 1 is output 2: the previous state still holds the first frame's "on" beside the new
    // "off".
    EXPECT_TRUE(e.xdoutsprev[1]);
    EXPECT_FALSE(e.xdouts[1]);
    // Off is shown by the absence of the file, so the decoder has to remove what the first frame
    // wrote.
    EXPECT_EQ(files.count("Zero Node/Valve.txt"), 0u);
    EXPECT_EQ(files.count("Zero Node/Inputs/Door.txt"), 0u);
    // The "set" families stay once written.
    EXPECT_EQ(files.count("Zero Node/InputSet/Door.txt"), 1u);
    EXPECT_EQ(files.count("InputSet/Door.txt"), 1u);
    EXPECT_EQ(files.count("WarningSet/Door.txt"), 1u);
    EXPECT_EQ(files.count("Warning/Door.txt"), 0u);
    EXPECT_NE(files.at("Zero Node.txt").find("Program:\tArmed (24)"), std::string::npos);
}

// ADC channels named with every name of the table, taken as the code page
// text the names files hold ("Temperatura Kotła" among them): each value
// file lands under the disk name of its text, where a lookup of the text
// finds it; a name no file can carry (unsafe, too long) loses only its own
// file, and every channel's numbered file is written.
TEST(EthStatus, AdcChannelsNamedWithAnyTextWriteTheirValueFiles) {
    Env env("adcnames");
    // The literal is split after \xB3 because the following "a" is a hex digit and would be taken
    // into the escape.
    std::vector<std::string> texts = {"Temperatura Kot\xB3" "a", "..", "a/b", std::string(200, '\xB3')};
    for (const auto& c : support::nameCases("")) texts.push_back(c.disk);
    auto frame = ethFrame(0, 20);
    const fs::path adcs = common::findCaseInsensitive(env.dir / "logs", "Zero Node/Adcs");
    // The record has 16 channels, so the texts go through in groups of 16, and the last group is
    // filled up with "Spare" names.
    for (std::size_t first = 0, round = 1; first < texts.size(); first += 16, ++round) {
        std::array<std::string, 16> names;
        for (std::size_t i = 0; i < 16; ++i)
            names[i] = first + i < texts.size() ? texts[first + i] : "Spare " + std::to_string(i);
        {
            // The names are changed under the registry's mutex, and the inner block releases it
            // before the decoder is called.
            std::lock_guard lock(env.reg.mutex);
            for (std::size_t i = 0; i < 16; ++i) env.reg.ethzn[0].adcsnames[i] = names[i];
        }
        // The second byte depends on round and channel, so no channel repeats the value it had in
        // the round before.
        for (std::size_t i = 0; i < 16; ++i) frame[72 + 2 * i] = 1, frame[73 + 2 * i] = std::uint8_t(round + i);
        const auto r = env.eth->set_status_ethzonar(frame);
        EXPECT_EQ(r.error, "");
        for (std::size_t i = 0; i < 16; ++i) {
            SCOPED_TRACE(names[i]);
            const std::string file = common::getfilename(names[i]) + ".txtv";
            EXPECT_TRUE(fs::exists(adcs / ("Adc" + std::to_string(i + 1) + ".txtv")));
            // The numbered file has already been checked above, so a name that cannot become a
            // file skips only the named one. Length is measured on the disk name, since the
            // conversion can change the number of bytes.
            if (!common::isSafeName(file) || common::diskName(file).size() > 255) continue;
            EXPECT_TRUE(fs::exists(adcs / common::diskName(file)));
            EXPECT_TRUE(fs::exists(common::findCaseInsensitive(adcs, file)));
        }
    }
}

TEST(EthStatus, ShortDatagramAfterALongOneLeaksNoStaleBytes) {
    Env env("short");
    Lines lines;
    domora::Network net(env.reg, env.g, *env.decoder, *env.eth, testKey(), env.now);
    net.handleDatagram(withSum(ethFrame(0, 20)));
    ASSERT_EQ(readText(env.dir / "logs/Zero Node/Valve.txt"), "1\r\n");
    // Eight bytes that add up to 161, or 0xA1, so withSum appends 00 A1; these ten bytes are the
    // hex line expected in the dump below.
    Bytes shortFrame = {0x10, 0, 20, 's', 1, 2, 3, 4};
    net.handleDatagram(withSum(shortFrame));
    const auto files = env.logFiles();
    // The first datagram switched this output on. Bytes the short one does not bring must read as
    // zero, not as what the longer one left, so the output counts as off and its file goes.
    EXPECT_EQ(files.count("Zero Node/Valve.txt"), 0u);
    EXPECT_EQ(files.count("Zero Node/Door.txt"), 0u);
    const std::string summary = files.at("Zero Node.txt");
    EXPECT_NE(summary.find("Program:\tOff (0)"), std::string::npos) << summary;
    EXPECT_NE(summary.find("Outs: \r\n\r\n\r\nAlarm Sensors: \r\n\r\n\r\n"), std::string::npos) << summary;
    // The dump of the short datagram holds its own bytes only.
    EXPECT_EQ(files.at("udpbuf/1.txt"), "100014730102030400a1\r\n0:0:0:0:0:0:0:\r\n");
    // The missing channel value reads as zero too, replacing the value of the long frame.
    EXPECT_EQ(readText(env.dir / "logs/Zero Node/Adcs/Level.txt"), "0V\r\n");
}

TEST(EthStatus, ChannelValues) {
    struct Row {
        int raw;
        double factor, offset;
        int precision;
        std::string suffix, text;
    };
    // The factor is applied first, then the offset: 700 x 0.1 - 40 = 30. The precision is an upper
    // bound on the places, since trailing zeros are dropped: two places still give "30", not
    // "30.00".
    const Row rows[] = {
        {512, 0.01, 0, 1, "V", "5.1V"},
        {700, 0.1, -40, 2, "", "30"},
        {1023, 0.005, 0, 0, "%", "5%"}, // 5.115 with no places
        {5, 0.5, 0, 0, "", "2"},        // 2.5: halves to even
        {7, 0.5, 0, 0, "", "4"},        // 3.5
        {1, 0.123456, 0, 3, "x", "0.123x"},
        {100, 1, 0, -2, "", "100"}, // negative precision: no places
    };
    // Channel 3 is used rather than 0, so a function that ignored its index would find only
    // default settings.
    for (const Row& r : rows) {
        domora::ethan e;
        e.adcsFactor[3] = r.factor;
        e.adcsOffset[3] = r.offset;
        e.adcsPrecision[3] = r.precision;
        e.adcssuffix[3] = r.suffix;
        EXPECT_EQ(domora::GetStringValue(e, r.raw, 3), r.text) << r.raw << " x " << r.factor;
    }
    domora::ethan e;
    e.adcsFactor[0] = 0.5;
    EXPECT_DOUBLE_EQ(domora::CalculateFactor(e, 10, 0), 5.0);
}

TEST(UdpDatagram, SizesAndSums) {
    Bytes ok = withSum({0x10, 0x01, 0x01, 's'});
    EXPECT_EQ(domora::checkDatagram(ok).kind, domora::DatagramCheck::Accepted);
    Bytes off = ok;
    off.back() ^= 1;
    const auto bad = domora::checkDatagram(off);
    EXPECT_EQ(bad.kind, domora::DatagramCheck::BadSum);
    // The sum is a plain addition of the bytes before the last two: 16 + 1 + 1 + 115 = 133.
    // Flipping the lowest bit of the received sum makes it 132.
    EXPECT_EQ(bad.calculated, 0x10u + 1 + 1 + 's');
    EXPECT_EQ(bad.received, (0x10u + 1 + 1 + 's') ^ 1);
    EXPECT_EQ(domora::checkDatagram(Bytes{1, 2, 3, 4, 5}).kind, domora::DatagramCheck::Ignored);
    EXPECT_EQ(domora::checkDatagram(withSum(Bytes(300, 1))).kind, domora::DatagramCheck::Ignored);
    // withSum adds two bytes, so 301 in all is still accepted and 302 above is not; at the lower
    // end, 6 passes and 5 does not.
    EXPECT_EQ(domora::checkDatagram(withSum(Bytes(299, 1))).kind, domora::DatagramCheck::Accepted);
    // Cut to 1023 first: a long datagram is then too long as well.
    EXPECT_EQ(domora::checkDatagram(Bytes(5000, 0)).kind, domora::DatagramCheck::Ignored);
}

TEST(UdpDatagram, WrongSumGivesTheLineAndWritesNothing) {
    Env env("badsum");
    Lines lines;
    domora::Network net(env.reg, env.g, *env.decoder, *env.eth, testKey(), env.now);
    Bytes dg = withSum(ethFrame(0, 20));
    const unsigned sum = unsigned(dg[dg.size() - 2]) << 8 | dg.back();
    dg.back() = std::uint8_t(dg.back() + 1);
    net.handleDatagram(dg);
    // Only the low byte was raised, and it wraps without a carry into the high one: a sum of
    // 0x12FF would arrive as 0x1200. The expected number is put together the same way.
    EXPECT_EQ(lines.count("UDP query (0,20) Error in CheckSum recv: " +
                          std::to_string((sum & 0xFF00) | ((sum + 1) & 0xFF)) + " calc: " + std::to_string(sum)),
              1)
        << (lines.all().empty() ? "" : lines.all().back());
    // A wrong sum stops the datagram before any decoding, so not even a dump file is written.
    EXPECT_TRUE(env.logFiles().empty());
}

TEST(RandomInput, DecodersAndDatagramsNeverFault) {
    Env env("random");
    Lines lines;
    domora::Network net(env.reg, env.g, *env.decoder, *env.eth, testKey(), env.now);
    // The fixed seed gives the same sequence on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (int i = 0; i < 150; ++i) {
        // Lengths from 0 to 319 fall on both sides of the size limits for datagrams.
        Bytes b(rng() % 320);
        for (auto& x : b) x = std::uint8_t(rng());
        // Purely random bytes would seldom pass for a status frame from a known address. Setting
        // the letter and the address in about half of the rounds each takes the random content
        // deeper into the decoders.
        if (b.size() > 3 && rng() % 2) b[3] = 's';
        if (b.size() > 2 && rng() % 2) {
            const std::uint8_t addr[][2] = {{0, 20}, {100, 7}, {101, 5}, {0, 254}, {1, 1}};
            const auto& a = addr[rng() % 5];
            b[1] = a[0];
            b[2] = a[1];
        }
        // Called directly, the decoders also meet lengths that the datagram check would have
        // turned away.
        env.eth->set_status_linkora(b);
        env.eth->set_status_ethzonar(b);
        // The last two bytes are replaced by a matching sum, so the length stays the same and
        // handleDatagram goes past its sum check.
        if (b.size() >= 2 && rng() % 2) b = withSum(Bytes(b.begin(), b.end() - 2));
        net.handleDatagram(b);
        domora::checkDatagram(b);
    }
    SUCCEED();
}

} // namespace
