// The Remote Control tab offscreen: "Update Codes" with its files and
// tables, its refusal of a bad entry, macros, and "Update Remote Timings".
#include "domora/config/irtab.h"
#include "domora/config/zonar_form.h"

#include "common/textfile.h"
#include "domora/core/messages.h"
#include "domora/status/status.h"
#include "fixtures/installation.h"
#include "support/qt_app.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <type_traits>

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include "support/testpaths.h"

namespace fs = std::filesystem;
using namespace domora;

namespace {

// Drives the remote control tab of a real form on a temporary copy of an installation, by setting
// widgets and calling the click handlers directly. SetUp loads the registry, builds the form and
// selects Kitchen, so each test starts with that device shown. From there an action runs from the
// widgets through the device's lists to files under the base folder and to the tables in
// z_->upload, and the tests check both ends. Switching devices takes three steps in order: select
// the name in the model, show the model, then call DNameChange.
class IrTabTest : public ::testing::Test {
protected:
    void SetUp() override {
        support::qtApp();
        ASSERT_TRUE(dir_.valid());
        g.path = fixture::copyInstallation(dir_.path() / "base");
        base_ = g.path;
        // The key file and the "init" timings are put in place before the registry is loaded and
        // the form is built.
        fs::copy_file(fs::path(testpaths::buildBin()) / "keymaterial.cfg", base_ / "keymaterial.cfg");
        fs::create_directories(base_ / "db/ir/timings");
        fs::copy(fs::path(testpaths::sourceDir()) / "data/ir/timings/init", base_ / "db/ir/timings/init");
        ASSERT_EQ(fixture::loadRegistry(r, g, [] { return fixture::startTime(); }), "");
        ZonarHooks h;
        // The hooks point into decoder, so decoder has to outlive the form. It does, because z_ is
        // declared after it and is therefore destroyed first.
        h.loadTemperatures = [this] { decoder.loadTemperatureSources(); };
        h.heati = &decoder.heati;
        h.heatadcnames = &decoder.heatadcnames;
        z_ = std::make_unique<TZonar>(g, r, std::move(h));
        z_->model.box("DName").select("Kitchen");
        z_->showModel();
        z_->DNameChange();
        // Kitchen is device 55-3; this stops the test early if the selection did not load it.
        ASSERT_EQ(z_->model.wasadrl, 3);
        tab_ = z_->irTab;
    }
    // The fallback text keeps a missing file distinct from an empty one, a difference the bad
    // entry test relies on.
    std::string text(const char* file) { return common::readFile(base_ / file).value_or("<missing>"); }

    // Declared first so that it is destroyed last, after the form and registry that work on its
    // files.
    support::TempDir dir_{"domora-irtab"};
    Globals g;
    Registry r;
    StatusDecoder decoder{r, g, [] { return fixture::startTime(); }};
    fs::path base_;
    std::unique_ptr<TZonar> z_;
    IrTab* tab_ = nullptr;
};

// A timing set copied from "init" that cannot be written is reported, and
// the next start tries the copy again instead of running without timings.
TEST_F(IrTabTest, ATimingSetThatCannotBeWrittenIsReported) {
    // A plain file with the name of the set's folder makes creating that folder fail.
    std::ofstream(base_ / "db/ir/timings/AllIR") << "in the way";
    std::vector<std::string> lines;
    const LineSink previous = setLineSink([&](const Line& l) { lines.push_back(l.text); });
    z_->doinitialstuff();
    // The sink holds a reference to the local lines, so the previous one is put back as soon as
    // the call is done.
    setLineSink(previous);
    const auto said = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("Error loading the IR timings: cannot create") != std::string::npos &&
               l.find("AllIR") != std::string::npos;
    });
    EXPECT_NE(said, lines.end());
    // With the obstacle gone, the same call must now copy the set, which shows that the first
    // failure was not remembered as done.
    fs::remove(base_ / "db/ir/timings/AllIR");
    z_->doinitialstuff();
    EXPECT_TRUE(fs::exists(base_ / "db/ir/timings/AllIR/0.cfg"));
}

TEST_F(IrTabTest, UpdateCodesSavesTheListsAndBuildsTheTables) {
    ASSERT_EQ(tab_->ListBox3->count(), 24);
    EXPECT_EQ(tab_->IRUserCode->count(), 225);
    // Button29Click joins name and code into the external entry "TV {$3#1A2B}"; Button28Click then
    // saves the lists and builds the tables.
    tab_->Edit1->setText("TV");
    tab_->Edit3->setText("$3#1A2B");
    tab_->Button29Click();
    tab_->Button28Click();
    // "+ {$2#5CAA}" is standard button 13.
    EXPECT_EQ(z_->upload.irmem[17], 0x5C);
    EXPECT_EQ(z_->upload.irmem2[17], 0xAA);
    // User functions start at cell 40, and the code 399 is split into 03 and 99.
    EXPECT_EQ(z_->upload.irmem[40], 0x03); // "Play/Pause{$2#399}"
    EXPECT_EQ(z_->upload.irmem2[40], 0x99);
    EXPECT_EQ(z_->upload.irextdevm[4], 3);
    // A four-digit code sits at the right end of the six external bytes, so it shows in tables 4
    // and 5.
    EXPECT_EQ(z_->upload.irextdev[4][4], 0x1A);
    EXPECT_EQ(z_->upload.irextdev[5][4], 0x2B);
    // The header carries the address of the device shown, here the 3 of 55-3.
    EXPECT_EQ(z_->upload.irmem[2], 3);
    const auto standard = common::readLines(base_ / "ir/Kitchen.txt");
    ASSERT_TRUE(standard);
    EXPECT_EQ(standard->front(), "DONT CHANGE THIS FILE MANUALLY Remote controller definition for:Kitchen");
    // Button 13 is at line index 14 because the heading takes index 0.
    EXPECT_EQ(standard->at(14), "+ {$2#5CAA}");
    EXPECT_EQ(text("ir/Kitchen.ext"), "TV {$3#1A2B}\r\n");
    EXPECT_EQ(common::readLines(base_ / "ir/Kitchen.usr")->size(), 225u);
    // The device was loaded again: its catalogue is back.
    EXPECT_TRUE(fs::exists(base_ / "events/Zonar/55-3.iev"));
}

// Each device starts from the default lists: what its files lack never
// comes from the device shown before (six devices in turn once made a list
// of 1,245 user functions, which "Update Codes" then wrote and uploaded).
TEST_F(IrTabTest, EachDeviceStartsFromTheDefaultLists) {
    // Reads either widget type. The branch has to be if constexpr, since a list widget has no
    // itemText and a plain if would not compile.
    auto items = [](auto* w) {
        std::vector<std::string> out;
        for (int i = 0; i < w->count(); ++i) {
            if constexpr (std::is_same_v<decltype(w), QListWidget*>)
                out.push_back(w->item(i)->text().toStdString());
            else
                out.push_back(w->itemText(i).toStdString());
        }
        return out;
    };
    // Copies taken before Kitchen is edited; they are the default lists that every later device is
    // compared with.
    const auto standard = items(tab_->ListBox3), user = items(tab_->IRUserCode);
    ASSERT_EQ(user.size(), 225u);
    // Kitchen gets buttons and user functions of its own.
    tab_->ListBox3->item(0)->setText("Mute {$2#3E0}");
    tab_->IRUserCode->setItemText(0, "Lamp{$2#111}");
    tab_->Button28Click();
    ASSERT_EQ(common::readLines(base_ / "ir/Kitchen.usr")->front(), "Lamp{$2#111}");
    // Bathroom comes first and last: it is shown again after four other devices, and it is the one
    // the final update writes.
    for (const char* dev : {"Bathroom", "Living Room", "Bedroom", "TEMPLATE_Room", "Heating", "Bathroom"}) {
        SCOPED_TRACE(dev);
        z_->model.box("DName").select(dev);
        z_->showModel();
        z_->DNameChange();
        EXPECT_EQ(items(tab_->ListBox3), standard);
        EXPECT_EQ(items(tab_->IRUserCode), user);
    }
    tab_->Button28Click();
    EXPECT_EQ(*common::readLines(base_ / "ir/Bathroom.usr"), user);
    const auto buttons = common::readLines(base_ / "ir/Bathroom.txt");
    ASSERT_TRUE(buttons);
    // Skips the heading line, which is not a button.
    EXPECT_EQ(std::vector<std::string>(buttons->begin() + 1, buttons->end()), standard);
}

TEST_F(IrTabTest, ABadEntryLeavesFilesAndCatalogueAlone) {
    // A valid update first, so that there are files and tables to compare with afterwards.
    tab_->Button28Click();
    const std::string before = text("ir/Kitchen.txt");
    const auto irmem = z_->upload.irmem;
    // This change is valid by itself. It must still not be saved, because the external entry added
    // next has no type number and the update is refused as a whole.
    tab_->ListBox3->item(0)->setText("Cancel {$2#999}");
    tab_->ListBox2->addItem("TV {$x#1A}");
    tab_->Button28Click();
    EXPECT_EQ(text("ir/Kitchen.txt"), before);
    // Empty rather than "<missing>": the first update wrote the file when there were no external
    // codes.
    EXPECT_EQ(text("ir/Kitchen.ext"), "");
    EXPECT_TRUE(fs::exists(base_ / "events/Zonar/55-3.iev"));
    EXPECT_EQ(z_->upload.irmem, irmem);
}

TEST_F(IrTabTest, MacrosSelectTheirCodesAndDropUnknownOnes) {
    for (const char* e : {"TV {$3#1A2B}", "Amp {$2#1}"}) {
        tab_->Edit1->setText(QString(e).section(" {", 0, 0));
        // Takes what follows the brace and drops the closing one, giving "$3#1A2B" for the first
        // entry.
        tab_->Edit3->setText(QString(e).section('{', 1).chopped(1));
        tab_->Button29Click();
    }
    // The boxes are filled by hand so that the indexes are known: TV is 0 and Amp is 1.
    for (QComboBox* c : {tab_->ComboBox4, tab_->ComboBox5, tab_->ComboBox6, tab_->ComboBox7}) {
        c->clear();
        c->addItems({"TV {$3#1A2B}", "Amp {$2#1}"});
    }
    // Three steps for four boxes. The unknown middle step selects nothing but keeps its place, so
    // TV stays in the third box and the rewritten text has an empty field between two semicolons.
    // The fourth box has no step and ends at -1.
    tab_->ListBox4->addItem("Amp {$2#1};Nope;TV {$3#1A2B}");
    // The handler is called directly, without a mouse click, so the row has to be made current
    // here.
    tab_->ListBox4->setCurrentRow(0);
    tab_->ListBox4Click();
    EXPECT_EQ(tab_->ComboBox4->currentIndex(), 1);
    EXPECT_EQ(tab_->ComboBox5->currentIndex(), -1);
    EXPECT_EQ(tab_->ComboBox6->currentIndex(), 0);
    EXPECT_EQ(tab_->ComboBox7->currentIndex(), -1);
    EXPECT_EQ(tab_->ListBox4->item(0)->text(), "Amp {$2#1};;TV {$3#1A2B};");
}

TEST_F(IrTabTest, UpdateRemoteTimingsFillsTheFlashZone) {
    tab_->Button43Click();
    // The expected image is built again from the timing files now stored for Kitchen, so this
    // checks the files and the upload buffer against each other. The byte just behind the image
    // must be 0xFF.
    ir::TimingSet set{};
    ir::loadSet(base_, "Kitchen", set);
    const auto image = ir::buildImage(set, ir::TickFactor{10, 8, 1.0}); // no ".prc": an 18F8723
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + ir::kUploadBytes, z_->upload.buff.begin()));
    EXPECT_EQ(z_->upload.buff[ir::kUploadBytes], 0xFF);
    EXPECT_EQ(z_->upload.flash_size, 7168);
    EXPECT_EQ(z_->upload.zone_name, 't');
    EXPECT_TRUE(fs::exists(base_ / "db/ir/timings/Kitchen/23.cfg"));
    EXPECT_EQ(set[2].NameF, "SONY12");
}

} // namespace
