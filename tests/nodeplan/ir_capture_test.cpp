// Captures synthesised by the simulated controller, taken through a real
// capture session of the link and analysed as the infrared form does.
#include "nodeplan/image/image.h"
#include "nodeplan/ir/unit.h"
#include "nodeplan/link/client.h"

#include "ethsim.h"
#include "fixture.h"
#include "irsynth.h"

#include <QSignalSpy>
#include "support/testpaths.h"

namespace {

using namespace nodeplan::ir;
using nodeplan::link::TcpLink;

class IrSession : public nodeplantest::Installation {
protected:
    void SetUp() override {
        Installation::SetUp();
        auto material = common::KeyMaterial::fromText(
            nodeplantest::readText(std::filesystem::path(testpaths::sourceDir()) / "data/keymaterial.cfg"));
        key_ = {{1, 2, 3, 4, 5, 6, 7, 8, 9}, *common::tcplink::loadPairing(material)};
        log_ = std::make_unique<nodeplan::MessageLog>(base_, "");
        link_ = std::make_unique<TcpLink>(key_, *log_, false);
        link_->setTickMs(1);
        ethsim::Config cfg;
        cfg.key = key_;
        sim_ = std::make_unique<ethsim::Controller>(cfg);
        QString error;
        ASSERT_TRUE(sim_->listen(QHostAddress::LocalHost, 0, &error)) << error.toStdString();
        link_->setTarget("127.0.0.1", sim_->port());
        unit_ = std::make_unique<InfraredUnit>(base_, false, [] { return std::string("000100"); });
        unit_->createirtable("Hall", image_);
    }

    // One capture session: what the controller sends, as the unit reads it.
    InfraredUnit::Result capture(const std::vector<std::uint8_t>& block, bool learn = false) {
        ethsim::installIrCapture(*sim_, block);
        QSignalSpy captured(link_.get(), &TcpLink::irCaptured);
        unit_->arm(CaptureButton::ControlSignals);
        link_->sendsoc(nodeplan::link::IrCaptureMode);
        EXPECT_TRUE(nodeplantest::waitUntil([&] { return captured.size() > 0; }, 30000));
        if (captured.empty()) return {};
        const QByteArray b = captured[0][0].toByteArray();
        return unit_->ired(std::span(reinterpret_cast<const std::uint8_t*>(b.constData()), b.size()), true, learn,
                           "Hall", image_);
    }

    common::tcplink::LinkKey key_;
    std::unique_ptr<nodeplan::MessageLog> log_;
    std::unique_ptr<TcpLink> link_;
    std::unique_ptr<ethsim::Controller> sim_;
    std::unique_ptr<InfraredUnit> unit_;
    nodeplan::image::DeviceImage image_;
};

// The code a pulse-width capture reports: bit 1 first; for the types without
// a stop bit the last bit is read from its mark into the place of the one
// before it.
std::uint64_t reported(const RemoteTiming& t, std::uint64_t code) {
    const int n = static_cast<int>(t.MaxBitsF);
    code &= (n >= 64 ? ~0ull : (1ull << n) - 1);
    if (t.StopBitF != 0) return code;
    const std::uint64_t last = (code >> (n - 1)) & 1;
    return (code & ((1ull << (n - 1)) - 1)) | (last << (n - 2));
}

TEST_F(IrSession, EveryRemoteTypeAtNominalTimingAndWithJitter) {
    const auto table = builtinRemotes();
    // What each type's capture decodes as. The decoder takes the first type
    // whose windows accept the capture, so a remote whose timings lie within
    // an earlier type's windows reads as that type, with the same code.
    // JAPAN2's 1 us timings cannot be captured; PHILIPS and RC05A are
    // bi-phase remotes (the RC-5 test below); DAEWOO's special space is not
    // the single space of SpaceHF the decoder expects at its bit.
    struct Case {
        int type;
        int decodedAs; // -1: not recognised
    };
    const Case cases[] = {
        {0, 0},   {1, 1},   {2, 2},   {3, 3},   {4, 4},   {5, 5},   {6, -1},  {7, -1},
        {8, -1},  {9, -1},  {10, 10}, {11, 11}, {12, 12}, {13, 12}, {14, 12}, {15, 15},
        {16, 16}, {17, 17}, {18, 3},  {19, 19}, {20, 19}, {21, 21}, {22, 22}, {23, 23},
    };
    std::uint32_t seed = 1;
    for (const auto& c : cases) {
        for (double jitter : {0.0, 0.1}) {
            const RemoteTiming& t = table[c.type];
            const std::uint64_t code = 0x9A5C3F1E2D4B6ull * (c.type + 1) + 0x35;
            SCOPED_TRACE(t.Name + " jitter " + std::to_string(jitter));
            ethsim::IrNoise noise;
            noise.jitter = jitter;
            noise.seed = seed++;
            auto r = capture(ethsim::captureBlock(ethsim::pulseWidthDurations(t, code), noise));
            ASSERT_TRUE(r.analysed);
            if (c.decodedAs < 0) {
                EXPECT_EQ(r.irresultat, "");
                EXPECT_EQ(r.lines.back(), kUnknownRemote);
                continue;
            }
            char want[40];
            std::snprintf(want, sizeof want, "$%d#%llX", c.decodedAs,
                          static_cast<unsigned long long>(reported(table[c.decodedAs], code)));
            EXPECT_EQ(r.irresultat, want);
            EXPECT_EQ(unit_->remoteType, c.decodedAs);
        }
    }
}

TEST_F(IrSession, Rc5WithToggle) {
    struct Case {
        int address, command;
        bool toggle;
        double jitter;
        std::int64_t stretch;
    };
    const Case cases[] = {{5, 12, false, 0, 0},    {5, 12, true, 0, 0},   {0, 1, true, 0.1, 0},
                          {31, 63, false, 0.1, 0}, {20, 35, true, 0, 50}, {0, 0, false, 0.1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.address) + "." + std::to_string(c.command) + (c.toggle ? " toggle" : ""));
        ethsim::IrNoise noise;
        noise.jitter = c.jitter;
        noise.stretch = c.stretch;
        auto r = capture(ethsim::captureBlock(ethsim::rc5Durations(c.address, c.command, c.toggle), noise));
        ASSERT_TRUE(r.analysed);
        // The code holds the frame's bits in the order sent, the first start
        // bit lowest; bit 2, the toggle, is cleared so a held and a pressed
        // again button give one code.
        std::vector<int> bits = {1, 1, c.toggle ? 1 : 0};
        for (int b = 4; b >= 0; --b) bits.push_back((c.address >> b) & 1);
        for (int b = 5; b >= 0; --b) bits.push_back((c.command >> b) & 1);
        unsigned frame = 0;
        for (std::size_t j = 0; j < bits.size(); ++j) frame |= static_cast<unsigned>(bits[j]) << j;
        char want[24];
        std::snprintf(want, sizeof want, "$7#%X", frame & 0xFFFB);
        EXPECT_EQ(r.irresultat, want);
        EXPECT_EQ(unit_->remoteType, 7);
    }
}

TEST_F(IrSession, CaptureStateAndRefusals) {
    const auto table = builtinRemotes();
    auto block = ethsim::captureBlock(ethsim::pulseWidthDurations(table[11], 0x12345678), {});
    // Not armed: the frame is ignored; armed with the form hidden: ignored
    // and disarmed.
    EXPECT_FALSE(unit_->ired(block, true, false, "Hall", image_).analysed);
    unit_->arm(CaptureButton::StandardButtons);
    EXPECT_FALSE(unit_->ired(block, false, false, "Hall", image_).analysed);
    EXPECT_FALSE(unit_->armed());
    auto r = capture(block);
    EXPECT_EQ(r.irresultat, "$11#12345678");
    EXPECT_EQ(r.button, CaptureButton::ControlSignals);
    EXPECT_EQ(nodeplantest::readText(base_ / "logs/ir.txt").substr(0, 6), "8850\r\n");
    // A block longer than the capture buffer arrives whole and is refused.
    block.resize(300, 1);
    r = capture(block);
    EXPECT_FALSE(r.analysed);
    ASSERT_EQ(r.lines.size(), 1u);
    EXPECT_EQ(r.lines[0], "Capture of 300 bytes refused: the capture buffer holds 255");
}

} // namespace
