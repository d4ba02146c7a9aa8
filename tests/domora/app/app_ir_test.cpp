// Learning an infrared code by two captures, through domora's comm thread
// and the bus simulator on a pty: the configuration form asks the device to
// scan, the device answers each scan with a capture frame.
#include "domora/app/app.h"

#include "domora/bus/comm.h"
#include "domora/config/externtab.h"
#include "domora/config/irtab.h"
#include "domora/config/zonar_form.h"
#include "domora/forms/results_form.h"
#include "common/textfile.h"
#include "fixtures/app.h"
#include "ircapture.h"
#include "sim.h"
#include "support/pty.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <fstream>
#include "support/testpaths.h"

namespace fs = std::filesystem;
using namespace domora;

namespace {

class AppIrTest : public fixture::AppInstallation {
protected:
    AppIrTest() : AppInstallation("domora-ir") {}
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(AppInstallation::SetUp());
        fixture::copyKeyMaterial(base_);
        fs::create_directories(fs::path(base_) / "db/ir/timings");
        fs::copy(fs::path(testpaths::sourceDir()) / "data/ir/timings/init", fs::path(base_) / "db/ir/timings/init");
        ASSERT_EQ(pty_.open(), 0);
        fixture::writeComCfg(base_, pty_.name());
        bussim::Config cfg;
        bussim::Device d;
        d.h = 55;
        d.l = 3;
        cfg.devices.push_back(d);
        d.h = 2;
        d.l = 1;
        d.kind = bussim::Kind::Extern;
        d.statusLength = 72;
        cfg.devices.push_back(d);
        sim_ = std::make_unique<bussim::Simulator>(cfg);
        sim_->start(pty_.master());
    }
    void TearDown() override {
        sim_->stop();
        pty_.close();
        AppInstallation::TearDown();
    }
    static bool settle(const std::function<bool()>& done) { return AppInstallation::settle(done, 1500); }
    bussim::Bytes captureOf(int protocol, std::uint64_t code, std::uint32_t seed) {
        const auto t = bussim::readIrTiming(
            (fs::path(testpaths::sourceDir()) / "data/ir/timings/init" / (std::to_string(protocol) + ".cfg")).string());
        return bussim::captureFrame(55, 3, 0, bussim::jitter(bussim::pulseDurations(*t, code), 0.08, seed));
    }
    // One click of a capture button; a scan waits for the capture's result.
    void click(App& app, QPushButton* b, bool scans) {
        const std::size_t from = sim_->lines().size();
        b->click();
        if (!scans) return;
        ASSERT_TRUE(sim_->waitForLine("answer eIRSCAN", std::chrono::seconds(10), from));
        IrTab* tab = app.zonar->irTab;
        ASSERT_TRUE(settle([&] { return !tab->irmodeenabled; })) << "no capture arrived";
    }

    support::Pty pty_;
    std::unique_ptr<bussim::Simulator> sim_;
};

TEST_F(AppIrTest, TwoEqualCapturesLearnOneCodeAndDifferentOnesNone) {
    App app({}, base_);
    app.createForms();
    TZonar& z = *app.zonar;
    IrTab& tab = *z.irTab;
    // The comm thread runs once the start panel has pressed "Run".
    ASSERT_TRUE(settle([&] { return app.comm->portOpen(); })) << app.results->lines().join('\n').toStdString();
    tab.updateirtimeings("AllIR");
    z.show();
    z.collect();
    z.model.box("DName").select("Kitchen");
    z.showModel();
    z.DNameChange();
    ASSERT_EQ(z.model.wasadrh, 55);

    // Equal captures (each with its own jitter): the code is learnt.
    sim_->answerAfterOk("eIRSCAN", captureOf(2, 0x3E3, 1));
    sim_->answerAfterOk("eIRSCAN", captureOf(2, 0x3E3, 2));
    click(app, tab.Button26, true);
    EXPECT_EQ(tab.Button26->text(), "#3E3");
    EXPECT_EQ(tab.IRMODEZONAR, 2);
    click(app, tab.Button26, true);
    click(app, tab.Button26, false);
    EXPECT_EQ(tab.Edit3->text(), "$2#3E3");
    EXPECT_TRUE(tab.Memo1->toPlainText().contains("Signal Captured Successfully"));
    EXPECT_EQ(tab.Button26->text(), "Capture IR Signal");
    tab.Edit1->setText("TV");
    tab.Button29->click();
    ASSERT_EQ(tab.ListBox2->count(), 1);
    EXPECT_EQ(tab.ListBox2->item(0)->text(), "TV {$2#3E3}");
    // The capture logs show the last capture.
    EXPECT_TRUE(fs::exists(fs::path(base_) / "logs/ir.txt"));
    EXPECT_TRUE(fs::exists(fs::path(base_) / "logs/ir2.txt"));

    // Different captures: nothing learnt.
    tab.Edit3->clear();
    sim_->answerAfterOk("eIRSCAN", captureOf(2, 0x3E3, 3));
    sim_->answerAfterOk("eIRSCAN", captureOf(11, 0x3E3, 4));
    click(app, tab.Button26, true);
    click(app, tab.Button26, true);
    EXPECT_EQ(tab.Button26->text(), "#3E3");
    EXPECT_EQ(tab.IRMODEZONAR, 11);
    click(app, tab.Button26, false);
    EXPECT_TRUE(tab.Memo1->toPlainText().contains("IR signals not the same"));
    EXPECT_EQ(tab.Edit3->text(), "");
    EXPECT_EQ(tab.ListBox2->count(), 1);
    app.finish();
}

// A radio remote learnt from the external controller, named, and its code
// sent back to the device with "Update".
TEST_F(AppIrTest, LearntRemoteIsAddedAndUpdateSendsItsCode) {
    App app({}, base_);
    app.createForms();
    TZonar& z = *app.zonar;
    ExternTab& tab = *z.externTab;
    ASSERT_TRUE(settle([&] { return app.comm->portOpen(); }));
    z.show();
    z.collect();
    z.model.box("DName").select("External");
    z.showModel();
    z.DNameChange();
    ASSERT_EQ(z.model.wasadrh, 2);
    ASSERT_TRUE(z.model.outrix());

    bussim::Bytes bank = {2, 1, 9};
    bank.resize(3 + 253, 0);
    sim_->answerAfterOk("\x05\x0A\x0F\x01", bank);
    sim_->answerAfterOk("eLRNRF", bussim::radioCodeFrame(2, 1, 0, 0x0C1A2B3C4D5E6F70));
    tab.Button8->click();
    ASSERT_TRUE(sim_->waitForLine("answer \x05", std::chrono::seconds(10)));
    // The bank answer reaches the remote list by the profile read-back's
    // routing; here the test hands it over as that routing does.
    z.read_eeprom(bank, 0);
    ASSERT_TRUE(settle([&] { return tab.Edit8->text() == "0C1A2B3C4D5E6F70"; })) << tab.Edit8->text().toStdString();
    EXPECT_EQ(tab.Edit7->text(), "12");
    tab.Edit6->setText("Gate");
    tab.Button10->click();
    ASSERT_TRUE(settle([&] { return tab.ListBox6->count() == 1; }));
    EXPECT_EQ(tab.ListBox6->item(0)->text(), "Gate (12) {0C1A2B3C4D5E6F70}");
    EXPECT_EQ(tab.ComboBox39, std::vector<std::string>{"0,0,0,0,0,0,0"});

    const std::size_t before = sim_->framesFromPc().size();
    tab.Button12->click();
    const bussim::Bytes want = {252, 2, 1, 7, 1, 0x0C, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F, 0x70, 255};
    auto sent = [&] {
        const auto frames = sim_->framesFromPc();
        for (std::size_t i = before; i < frames.size(); ++i)
            if (frames[i].size() == 255 && std::equal(want.begin(), want.end(), frames[i].begin())) return true;
        return false;
    };
    EXPECT_TRUE(settle(sent));
    EXPECT_EQ(common::readLines(fs::path(base_) / "rf/2-1.rfn"),
              std::vector<std::string>{"Gate (12) {0C1A2B3C4D5E6F70}"});
    app.finish();
}

} // namespace
