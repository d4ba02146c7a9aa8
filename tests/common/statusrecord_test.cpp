// The simulators' status records read by domora's and zonedeck's decoders:
// both must find what the simulator put in (outputs, inputs, temperatures,
// programs, the boiler's power), so a reader that drifts from the one layout
// shows here.
#include "common/statusrecord.h"

#include "domora/core/globals.h"
#include "domora/status/ethstatus.h"
#include "domora/status/status.h"
#include "ethsim.h"
#include "fixtures/installation.h"
#include "sim.h"
#include "support/files.h"
#include "support/tempdir.h"
#include "zonedeck/decode.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// Both decoders keep their results in the fixture and run side by side: domora writes into reg_
// and decoder_, zonedeck into zd_. SetUp gives each device the same slot number on both sides, so
// a test can feed one simulated record to both and compare field by field.
class BothDecoders : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed assertion here keeps the test body from running, so the tests may use decoder_
        // and eth_ without checking them.
        ASSERT_TRUE(dir_.valid());
        // The tests work on a copy because they add a controller to it, and decoding creates and
        // removes a flag file under its logs folder.
        g_.path = fixture::copyInstallation(dir_.path() / "inst");
        // An Ethernet controller that only the controllers' decoder takes.
        support::writeText(fs::path(g_.path) / "devs/101005.cfg", "101005\r\nFar Node\r\n");
        // Loading has to follow the writing of 101005.cfg, or the Ethernet test would find no
        // entry for address 101,5. An empty string means success, anything else is the error text.
        ASSERT_EQ(fixture::loadRegistry(reg_, g_, now_), "");
        decoder_ = std::make_unique<domora::StatusDecoder>(reg_, g_, now_);
        eth_ = std::make_unique<domora::EthStatusDecoder>(reg_, g_, *decoder_, now_);

        // zonedeck knows the same devices, and shows the same captions.
        for (int k = 0; k <= reg_.zonar_max; ++k) {
            // zonar_max is the highest slot in use, not a count, so this loop and domoraSlot
            // include it.
            const auto& z = reg_.zn[std::size_t(k)];
            zd_.bus[std::size_t(k)].devname = z.devname;
            zd_.bus[std::size_t(k)].adrh = z.adrh;
            zd_.bus[std::size_t(k)].adrl = z.adrl;
        }
        zd_.eth[0].devname = "Far Node";
        // The address is the file name 101005 split in two: 101 and 005.
        zd_.eth[0].adrh = 101, zd_.eth[0].adrl = 5;
        zd_.ethCount = 1;
        // domora counts its heating captions from 1 and zonedeck from 0, so heatCaptions[0] takes
        // heati[1]. The captions come from decoder_, which must exist by now.
        for (std::size_t i = 0; i < zd_.heatCaptions.size(); ++i) zd_.heatCaptions[i] = decoder_->heati[i + 1];
    }

    // Finds a simulated device's registry slot by its address pair and gives -1 when the
    // installation has none; callers must check that before indexing.
    int domoraSlot(const bussim::Device& d) const {
        for (int k = 0; k <= reg_.zonar_max; ++k)
            if (reg_.zn[std::size_t(k)].adrh == d.h && reg_.zn[std::size_t(k)].adrl == d.l) return k;
        return -1;
    }

    // Declared first and so destroyed last: the folder outlives the decoders that work in it.
    support::TempDir dir_{"statusrecord"};
    domora::Globals g_;
    domora::Registry reg_;
    domora::NowFn now_ = [] { return fixture::startTime(); };
    std::unique_ptr<domora::StatusDecoder> decoder_;
    std::unique_ptr<domora::EthStatusDecoder> eth_;
    zonedeck::State zd_;
};

TEST_F(BothDecoders, ReadTheBusSimulatorsRecordsAlike) {
    // Each address here must also be in the copied installation, or the slot check below fails.
    // The heating line stays first because the copies below are made from devices.front().
    auto cfg = bussim::parseConfig("heating\nzonar 55 3\nzonar 55 5 122\nextern 2 1\nzonar 55 7 55\n", nullptr);
    ASSERT_TRUE(cfg);
    int n = 0;
    for (bussim::Device& d : cfg->devices) {
        ++n;
        // Mixing n into each of the four bytes gives every device its own pattern, so values left
        // over from the previous record show up. For n = 1 the result is 0xA4C20E80: of the first
        // eight outputs only output 8 is on.
        d.outputs = 0xA5C3'0F81u ^ (0x01010101u * std::uint32_t(n));
        d.inputs = std::uint8_t(0x5A + n);
        d.fastInputs = std::uint8_t(0x81 ^ n);
        d.program = std::uint8_t(3 + n);
        // Each channel gets a different value, 557, 570, 583 and so on for the first device, so
        // swapped or shifted channels cannot pass.
        for (std::size_t i = 0; i < d.analog.size(); ++i) d.analog[i] = std::uint16_t(550 + 13 * i + 7 * n);
    }
    // The heating controller once with each pair of boiler power (bit 6)
    // and feeder (bit 7) in byte A.
    std::vector<bussim::Device> devices = cfg->devices;
    // With 0x02 added, byte A takes the values 0x02, 0x42, 0x82 and 0xC2. The copies are made
    // after the loop above, so they carry its outputs, program and analog values too.
    for (std::uint8_t a : {0x00, 0x40, 0x80, 0xC0}) {
        bussim::Device heat = cfg->devices.front();
        heat.heating = {0x01, std::uint8_t(a | 0x02), 0x2B, 0x94, 0x82};
        devices.push_back(heat);
    }

    for (const bussim::Device& d : devices) {
        SCOPED_TRACE(std::to_string(d.h) + "," + std::to_string(d.l) + " length " + std::to_string(d.statusLength) +
                     " byte A " + std::to_string(d.heating[1]));
        const bool heating = d.kind == bussim::Kind::Heating;
        const auto buffer = bussim::statusBuffer(d, 0);

        const int slot = domoraSlot(d);
        ASSERT_GE(slot, 0);
        const auto res = decoder_->set_zn(buffer, 0, false);
        ASSERT_TRUE(res.accepted) << res.error;
        // set_zn stores what it decodes in the registry, so this reference shows the record just
        // accepted.
        const domora::an& dom = reg_.zn[std::size_t(slot)];

        const auto frame = zonedeck::takeBinary(buffer);
        ASSERT_TRUE(frame);
        // zonedeck finds the device on its own from the frame and returns the slot it filled.
        const int zslot = zonedeck::decodeBinary(zd_, *frame, 1.0).bus;
        ASSERT_GE(zslot, 0);
        const auto& zon = zd_.bus[std::size_t(zslot)];

        // The heating controller's outputs 25-32 are read from a byte inside
        // its temperatures: the two readers agree, the simulator sent none.
        for (int i = 0; i < 32; ++i) {
            // Bit 0 is output 1, which is why the messages print i + 1.
            const bool sent = (d.outputs >> i) & 1;
            if (!heating || i < 24) {
                EXPECT_EQ(dom.out[std::size_t(i)], sent) << "output " << i + 1;
            }
            EXPECT_EQ(zon.outs[std::size_t(i)], dom.out[std::size_t(i)]) << "output " << i + 1;
        }
        if (heating) {
            // For the heating controller domora keeps the program and temperatures in the decoder
            // itself, not in the device's registry entry as for the others.
            EXPECT_EQ(decoder_->current_program, d.program);
            EXPECT_EQ(zon.currentprogram, d.program);
            for (std::size_t v = 0; v < 16; ++v) {
                // Without this check two readers that both decoded nothing would agree on zeros.
                EXPECT_NE(decoder_->HADC[v], 0) << v;
                EXPECT_DOUBLE_EQ(zd_.heat.temps[v], decoder_->HADC[v]) << "temperature " << v;
            }
            // Bit 6 of byte A set: no power. domora keeps the power flag
            // file while there is power, zonedeck its boilerpower.
            const bool power = !(d.heating[1] & 0x40);
            // The four byte A values run power, no power, power, no power, so the flag file must
            // be both created and removed again.
            EXPECT_EQ(fs::exists(fs::path(g_.path) / "logs" / dom.devname / "Kociol - Power.txt"), power);
            EXPECT_EQ(zd_.heat.boilerpower, power);
            EXPECT_EQ(zd_.heat.statusboiler, decoder_->koci);
            EXPECT_EQ(zd_.heat.statusventilation, decoder_->went);
            EXPECT_EQ(zd_.heat.statussolar, decoder_->sola);
        } else {
            EXPECT_EQ(dom.currentprogram, d.program);
            EXPECT_EQ(zon.currentprogram, d.program);
            // The second device, for example, sends inputs 0x5C, so inputs 3, 4, 5 and 7 are on,
            // and fast inputs 0x83, so 1, 2 and 8 are on.
            for (int i = 0; i < 8; ++i) {
                EXPECT_EQ(dom.in[std::size_t(i)], bool((d.inputs >> i) & 1)) << "domora input " << i + 1;
                EXPECT_EQ(zon.ins[std::size_t(i)], bool((d.inputs >> i) & 1)) << "zonedeck input " << i + 1;
                EXPECT_EQ(dom.int_[std::size_t(i)], bool((d.fastInputs >> i) & 1)) << "domora fast input " << i + 1;
                EXPECT_EQ(zon.ints[std::size_t(i)], bool((d.fastInputs >> i) & 1)) << "zonedeck fast input " << i + 1;
            }
            for (std::size_t c = 0; c < 8; ++c) {
                EXPECT_NE(dom.temp[c], 0) << c;
                EXPECT_DOUBLE_EQ(zon.temps[c], dom.temp[c]) << "temperature " << c;
                EXPECT_DOUBLE_EQ(zon.adcs[c], dom.adc[c]) << "percent " << c;
            }
        }
    }
}

TEST_F(BothDecoders, ReadTheEthernetSimulatorsDatagramAlike) {
    ethsim::EthStatus st;
    st.lead = 0x10;
    st.adrh = 101, st.adrl = 5;
    for (std::size_t i = 0; i < st.adcs.size(); ++i) st.adcs[i] = std::uint16_t(37 * i + 5);
    for (std::size_t k = 0; k < st.outputs.size(); ++k) st.outputs[k] = k % 3 == 0 || k == 159;
    // The groups use different steps so that one read in place of another shows: inputs start at k
    // = 1, 6, 11, alarms at 2, 9, 16, warnings at 3, 14, 25. At k = 95 only the monitoring flag is
    // set.
    for (std::size_t k = 0; k < st.inputs.size(); ++k) {
        st.inputs[k] = k % 5 == 1;
        st.alarms[k] = k % 7 == 2;
        st.warnings[k] = k % 11 == 3;
        st.monitorings[k] = k == 95;
    }
    // Three different values, so a mix-up of these fields is seen.
    st.program = 2, st.zone = 3, st.adcProgram = 4;
    const auto frame = ethsim::statusFrame(st);

    const auto res = eth_->set_status_ethzonar(frame);
    ASSERT_TRUE(res.accepted) << res.error;
    int d = -1;
    // ethernetdevscount is a count, so unlike zonar_max it is not itself a valid index.
    for (int k = 0; k < reg_.ethernetdevscount; ++k)
        if (reg_.ethzn[std::size_t(k)].adrh == 101 && reg_.ethzn[std::size_t(k)].adrl == 5) d = k;
    ASSERT_GE(d, 0);
    const domora::ethan& dom = reg_.ethzn[std::size_t(d)];

    // domora's decoder takes the bare frame, while zonedeck's path starts from the frame with its
    // sum added.
    const auto taken = zonedeck::takeBinary(ethsim::withSum(frame));
    ASSERT_TRUE(taken);
    ASSERT_EQ(zonedeck::decodeBinary(zd_, *taken, 1.0).eth, 0);
    const auto& zon = zd_.eth[0];

    for (std::size_t i = 0; i < st.adcs.size(); ++i) {
        EXPECT_EQ(dom.adcsind[i], st.adcs[i]) << "domora channel " << i;
        EXPECT_EQ(zon.adcsind[i], st.adcs[i]) << "zonedeck channel " << i;
        // The percentages are compared only between the readers; the raw channel values above are
        // checked against what was sent.
        EXPECT_DOUBLE_EQ(zon.adcs[i], dom.adcs[i]) << "percent " << i;
    }
    for (std::size_t k = 0; k < st.outputs.size(); ++k) {
        EXPECT_EQ(dom.xdouts[k], st.outputs[k]) << "domora output " << k + 1;
        EXPECT_EQ(zon.xdouts[k], st.outputs[k]) << "zonedeck output " << k + 1;
    }
    for (std::size_t k = 0; k < st.inputs.size(); ++k) {
        EXPECT_EQ(dom.xdins[k], st.inputs[k]) << k;
        EXPECT_EQ(zon.xdins[k], st.inputs[k]) << k;
        EXPECT_EQ(dom.xalarms[k], st.alarms[k]) << k;
        EXPECT_EQ(zon.xalarms[k], st.alarms[k]) << k;
        EXPECT_EQ(dom.xwarnings[k], st.warnings[k]) << k;
        EXPECT_EQ(zon.xwarnings[k], st.warnings[k]) << k;
        EXPECT_EQ(dom.xmonitorings[k], st.monitorings[k]) << k;
        EXPECT_EQ(zon.xmonitorings[k], st.monitorings[k]) << k;
    }
    EXPECT_EQ(dom.currentprogram, 2);
    EXPECT_EQ(zon.currentprogram, 2);
    EXPECT_EQ(dom.currentzone, 3);
    EXPECT_EQ(zon.currentzone, 3);
    EXPECT_EQ(dom.currentadcprogram, 4);
    EXPECT_EQ(zon.currentadcprogram, 4);
}

} // namespace
