// What nodeplan's pages write, read by the other programs: domora's device
// registry (names, calibration, event lists) and zonedeck's panel state
// (names, a datagram's program, zone and ADC program).
#include "nodeplan/app/adcpage.h"
#include "nodeplan/app/app.h"
#include "nodeplan/app/inputspage.h"
#include "nodeplan/app/savetables.h"

#include "domora/core/globals.h"
#include "domora/core/registry.h"
#include "domora/status/ethstatus.h"
#include "domora/status/exports.h"
#include "ethsim.h"
#include "fixture.h"
#include "zonedeck/decode.h"
#include "zonedeck/model.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include "support/testpaths.h"

namespace {

namespace fs = std::filesystem;
using nodeplantest::writeText;

// Adds to the common installation folder the template images and layout that the hub's pages need
// before they can be activated and encoded.
class RoundTrip : public nodeplantest::Installation {
protected:
    // The base SetUp runs first because it provides base_. copy_file throws if a target already
    // exists, so these three names must not be there beforehand.
    void SetUp() override {
        Installation::SetUp();
        const fs::path data = fs::path(testpaths::sourceDir()) / "data";
        for (const char* f : {"comp_ethernet.bin", "Linkora.bin", "comp_eth.cfg"}) fs::copy_file(data / f, base_ / f);
    }
};

// The inner block ends nodeplan's App before either reader opens the folder, so both see only what
// reached the disk. Indexes are zero-based throughout: zone row 1 comes back as zonenames[1] and
// as zone 1 of the datagram.
TEST_F(RoundTrip, DomoraAndZonedeckReadWhatTheHubsPagesWrote) {
    {
        nodeplan::App app(base_, {"/a:000254"}, nodeplan::BuildTraits::current(), [](const QString&) {});
        auto& f = app.form();
        f.activate();
        f.ModificationEnabled->setChecked(true);
        f.devName->setText("Hall");
        auto& in = *f.inputs;
        // The click selects input 0, so the text set next becomes that input's name.
        QTest::mouseClick(in.SensorName[0], Qt::LeftButton);
        in.ChSensorName->setText("Front Door");
        in.Zones->setCurrentRow(1);
        // setCurrentRow moves the selection but sends no click, so the click handler is called by
        // hand; ADCProgramsClick below is called for the same reason.
        in.ZonesClick();
        in.ChZone->setText("Garage");
        in.acceptEvent(in.ie[0], "Hall", "Garage", "00FE6301000000000000");
        auto& adc = *f.adc;
        QTest::mouseClick(adc.ADC[0], Qt::LeftButton);
        adc.ChAdcName->setText("Outside");
        adc.ADCPrograms->setCurrentRow(2);
        adc.ADCProgramsClick();
        adc.ChangeADCProgramName->setText("Night");
        adc.Button3->click();
        // An empty string means success. The ASSERT stops here because everything after the block
        // reads these tables.
        ASSERT_EQ(nodeplan::encodeImageTables(f, {base_ / "000254", 0, 254}, {}), "");
    }

    // domora's registry.
    domora::Globals g;
    g.path = base_.string() + "/";
    domora::Registry r;
    ASSERT_EQ(domora::readethernetdevs(r, g), "");
    ASSERT_EQ(r.ethernetdevscount, 1);
    const domora::ethan& e = r.ethzn[0];
    EXPECT_EQ(e.devname, "Hall");
    EXPECT_EQ(e.xdinsnames[0], "Front Door");
    EXPECT_EQ(e.adcsnames[0], "Outside");
    EXPECT_EQ(e.zonenames[1], "Garage");
    EXPECT_EQ(e.adcprogramsnames[2], "Night");
    // A raw reading of 900 on input 1 with the LM335 calibration nodeplan wrote.
    EXPECT_EQ(domora::GetStringValue(e, 900, 0), "17.2 C");
    domora::MobileExports exports(r, g);
    const std::string events = exports.getEventsGen("000254", "Hall");
    // The event code is a separate string because a hex escape takes every hex digit after it:
    // written together, \x13 and 00FE would become one oversized escape. In the code, 00FE is
    // address 000254 and the last 01 is zone row 1.
    EXPECT_NE(events.find(std::string("Hall\x13Garage\x13") + "00FE6301000000000000"), std::string::npos) << events;
    EXPECT_NE(events.find(std::string("Hall\x13Night\x13") + "00FE6102000000000000"), std::string::npos);

    // zonedeck's panel state, and a datagram naming program 0, zone 1 and
    // ADC program 2.
    zonedeck::State s;
    s.root = base_;
    s.fileRoot = base_;
    zonedeck::loadethdevices(s);
    ASSERT_EQ(s.ethCount, 1);
    EXPECT_EQ(s.eth[0].devname, "Hall");
    EXPECT_EQ(s.eth[0].xdinsnames[0], "Front Door");
    EXPECT_EQ(s.eth[0].adcsnames[0], "Outside");
    ethsim::EthStatus st;
    st.adrh = 0;
    st.adrl = 254;
    st.zone = 1;
    st.adcProgram = 2;
    // withSum completes the frame with its checksum, and takeBinary must accept that before
    // anything is decoded.
    const auto datagram = ethsim::withSum(ethsim::statusFrame(st));
    const auto frame = zonedeck::takeBinary(datagram);
    ASSERT_TRUE(frame.has_value());
    zonedeck::decodeBinary(s, *frame, zonedeck::nowDays());
    EXPECT_EQ(s.eth[0].currentzonename, "Garage");
    EXPECT_EQ(s.eth[0].currentadcprogramname, "Night");
    // No program was renamed and st.program was not set, so index 0 shows its default name, which
    // counts from one.
    EXPECT_EQ(s.eth[0].currentprogramname, "Program 1");
}

} // namespace
