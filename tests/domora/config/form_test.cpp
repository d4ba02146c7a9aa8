// The configuration form offscreen on the test installation: its tabs by
// device kind, the deferred start step, device selection, removal and the
// change-name dialog.
#include "domora/config/rename_dialog.h"
#include "domora/config/zonar_form.h"
#include "domora/config/irtab.h"

#include "common/names.h"
#include "common/text.h"
#include "common/textfile.h"
#include "domora/core/messages.h"
#include "domora/status/convert.h"
#include "domora/status/status.h"
#include "fixtures/installation.h"
#include "support/testpaths.h"
#include "support/qt_app.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <set>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QApplication>
#include <QFocusEvent>
#include <QTest>
#include <QTimer>
#include "platform/system.h"
#include "support/testpaths.h"

namespace fs = std::filesystem;
using namespace domora;

namespace {

class FormTest : public ::testing::Test {
protected:
    void SetUp() override {
        support::qtApp();
        ASSERT_TRUE(dir_.valid());
        g.path = fixture::copyInstallation(dir_.path() / "base");
        fixture::copyKeyMaterial(g.path);
        fs::copy_file(fs::path(testpaths::sourceDir()) / "tests/domora/config/data" / "12-3.dev",
                      fs::path(g.path) / "devices aliases/12-3.dev");
        fs::copy_file(fs::path(testpaths::sourceDir()) / "tests/domora/config/data" / "2-1.dev",
                      fs::path(g.path) / "devices aliases/2-1.dev", fs::copy_options::overwrite_existing);
        ASSERT_EQ(fixture::loadRegistry(r, g, [] { return fixture::startTime(); }), "");
    }
    std::unique_ptr<TZonar> make() {
        ZonarHooks h;
        h.runCommand = [this](int hi, int lo, const std::string& c) {
            commands.push_back(std::to_string(hi) + "-" + std::to_string(lo) + " " + c);
            return true;
        };
        h.loadTemperatures = [this] { decoder.loadTemperatureSources(); };
        h.heati = &decoder.heati;
        h.heatadcnames = &decoder.heatadcnames;
        return std::make_unique<TZonar>(g, r, std::move(h));
    }
    bool tabVisible(TZonar& z, const char* name) {
        for (int i = 0; i < z.PageControl1->count(); ++i)
            if (z.PageControl1->widget(i)->objectName() == name) return z.PageControl1->isTabVisible(i);
        ADD_FAILURE() << name;
        return false;
    }
    void choose(TZonar& z, const std::string& device) {
        z.model.box("DName").select(device);
        z.showModel();
        z.DNameChange();
    }

    support::TempDir dir_{"domora-zonar"};
    Globals g;
    Registry r;
    StatusDecoder decoder{r, g, [] { return fixture::startTime(); }};
    std::vector<std::string> commands;
};

TEST_F(FormTest, CreationLoadsTheStartFilesAndTheFirstDevice) {
    auto z = make();
    // One language folder, the one every program shares, holding the form's files.
    EXPECT_TRUE(fs::is_directory(fs::path(g.path) / "Lang"));
    EXPECT_FALSE(fs::exists(fs::path(g.path) / "lang"));
    EXPECT_FALSE(fs::is_empty(fs::path(g.path) / "Lang"));
    EXPECT_EQ(z->windowTitle(), "Zonar Configuration");
    // One folder of active states, whatever its case on disk: the one
    // start-up made, or one of another case found there.
    for (const char* held : {"Active", "ACTIVE"}) {
        fs::remove_all(fs::path(g.path) / "logs/Active");
        fs::create_directories(fs::path(g.path) / "logs" / held);
        auto again = make();
        std::vector<std::string> active;
        for (const auto& e : fs::directory_iterator(fs::path(g.path) / "logs"))
            if (common::caseInsensitiveEquals(e.path().filename().string(), "active"))
                active.push_back(e.path().filename().string());
        EXPECT_EQ(active, std::vector<std::string>{held});
        fs::remove_all(fs::path(g.path) / "logs" / held);
        fs::create_directories(fs::path(g.path) / "logs/Active");
    }
    EXPECT_EQ(z->PageControl1->count(), 16);
    // "temperatures.cfg" of the installation: the outside temperature source.
    EXPECT_EQ((std::array{decoder.TEMP[1][1], decoder.TEMP[2][1], decoder.TEMP[3][1]}), (std::array{55, 3, 1}));
    // The first device of the list is loaded and shown.
    EXPECT_EQ(z->model.box("DName").index, 0);
    EXPECT_EQ(z->combo("DName")->currentText().toStdString(), z->model.box("DName").text);
    EXPECT_TRUE(z->disablbluetooth->isActive());
    EXPECT_FALSE(z->SendCfg->isActive());
}

// A damaged line falls back value by value; only five rows are read.
TEST_F(FormTest, TemperatureSourcesWithADamagedLine) {
    common::writeLines(fs::path(g.path) / "temperatures.cfg",
                       {"300,abc,7;x", "55,3,1;", "1,1,1;", "1,1,1;", "1,1,1;", "55,4,3;"},
                       common::Durability::Snapshot);
    auto z = make();
    EXPECT_EQ((std::array{decoder.TEMP[1][1], decoder.TEMP[2][1], decoder.TEMP[3][1]}), (std::array{200, 200, 7}));
    EXPECT_EQ(decoder.TEMP[2][2], 3);
    EXPECT_EQ(decoder.TEMP[1][6], 200);
}

TEST_F(FormTest, DeferredStartReadsTheOscillatorAndBluetoothFiles) {
    common::writeLines(fs::path(g.path) / "fosc.cfg", {"24"}, common::Durability::Snapshot);
    auto z = make();
    z->doinitialstuff();
    EXPECT_EQ(z->DIV_IR_TIM, 4);
    EXPECT_FALSE(tabVisible(*z, "Light"));
    EXPECT_FALSE(tabVisible(*z, "TabSheet3"));
    EXPECT_TRUE(fs::exists(fs::path(g.path) / "btconfig.cfg"));
    EXPECT_EQ(z->combo("Edit10")->currentText(), "608297"); // the new file's password, not the box's own text
    fs::remove(fs::path(g.path) / "fosc.cfg");
    auto z2 = make();
    z2->doinitialstuff();
    EXPECT_EQ(z2->DIV_IR_TIM, 2);
    // The defaults come from the installation's key material.
    EXPECT_EQ(*common::readLines(fs::path(g.path) / "btconfig.cfg"), (std::vector<std::string>{"varo", "608297"}));
    EXPECT_EQ(z2->combo("Edit9")->currentText(), "var");
    EXPECT_EQ(z2->combo("Edit10")->currentText(), "608297");
}

// "Save Settings and Update" before the deferred start step: btconfig.cfg
// is read first, so the save writes its values back, except a box the user
// has typed into since the start; the deferred step coming later changes
// nothing.
TEST_F(FormTest, ASaveBeforeTheDeferredStepWritesTheFileOrWhatWasTyped) {
    const fs::path bt = fs::path(g.path) / "btconfig.cfg";
    struct Case {
        const char* what;
        const char *host, *password; // typed; "" for none
        std::vector<std::string> saved;
    };
    for (const Case& c :
         {Case{"nothing typed", "", "", {"house", "4321765"}}, Case{"a host typed", "abc", "", {"abc", "4321765"}},
          Case{"a password typed", "", "99887", {"hou", "99887"}}}) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(common::writeLines(bt, {"house", "4321765"}, common::Durability::Durable));
        auto z = make();
        choose(*z, "Lounge");
        if (*c.host) z->combo("Edit9")->setEditText(c.host);
        if (*c.password) z->combo("Edit10")->setEditText(c.password);
        z->findChild<QPushButton*>("Button1")->click();
        ASSERT_TRUE(z->fstime);
        EXPECT_EQ(common::readLines(bt).value(), c.saved);
        const std::string host = c.saved[0].substr(0, 3);
        EXPECT_EQ(z->model.bthost, host);
        EXPECT_EQ(z->model.btpass, c.saved[1] + std::string(6, '\0'));
        z->doinitialstuff();
        EXPECT_EQ(common::readLines(bt).value(), c.saved);
        EXPECT_EQ(z->combo("Edit9")->currentText().toStdString(), host);
        EXPECT_EQ(z->combo("Edit10")->currentText().toStdString(), c.saved[1]);
    }
}

TEST_F(FormTest, TheTabsFollowTheDeviceKind) {
    auto z = make();
    choose(*z, "Lounge");
    EXPECT_EQ(z->devadrcombained, "012003");
    EXPECT_TRUE(fs::is_directory(fs::path(g.path) / "db/events/012003"));
    EXPECT_TRUE(fs::is_directory(fs::path(g.path) / "AllEvents/Lounge"));
    EXPECT_TRUE(tabVisible(*z, "Outs"));
    EXPECT_TRUE(tabVisible(*z, "IR"));
    EXPECT_FALSE(tabVisible(*z, "ExternalO"));
    EXPECT_EQ(z->combo("ComboBox65")->count(), 25);
    EXPECT_TRUE(z->model.box("ListBox8").items.empty());
    common::writeLines(fs::path(g.path) / "devices aliases/12-3.acc", {"card 1"}, common::Durability::Snapshot);
    choose(*z, "Lounge");
    EXPECT_EQ(z->model.box("ListBox8").items, std::vector<std::string>{"card 1"});
    EXPECT_EQ(z->combo("ComboBox65")->currentText(), "Program 0");
    choose(*z, "Gate Controller");
    EXPECT_FALSE(tabVisible(*z, "Outs"));
    EXPECT_FALSE(tabVisible(*z, "IR"));
    EXPECT_TRUE(tabVisible(*z, "ExternalO"));
    EXPECT_TRUE(tabVisible(*z, "Sensix"));
    z->Button3Click();
    z->Button2Click();
    EXPECT_EQ(commands, (std::vector<std::string>{"2-1 eRESET", "2-1 \xF9\xFF\xFF\xFF\xFF"}));
}

// "Save Settings and Update" through the widgets: the device file comes
// back as it was, a temperature limit that is no step of the device's
// temperature scale included: its box shows the stored text unselected.
TEST_F(FormTest, SavingThroughTheFormKeepsTheDeviceFile) {
    auto z = make();
    choose(*z, "Lounge");
    const fs::path file = fs::path(g.path) / "devices aliases/12-3.dev";
    const auto before = common::readLines(file).value();
    EXPECT_EQ(z->combo("AdcL2")->currentIndex(), -1);
    EXPECT_EQ(z->combo("AdcL2")->placeholderText().toStdString(), before[15]);
    z->Button1Click();
    const auto after = common::readLines(file).value();
    ASSERT_EQ(after.size(), 248u);
    EXPECT_EQ(after, before);
    EXPECT_TRUE(fs::exists(fs::path(g.path) / "devices aliases/12-3.adv"));
    EXPECT_EQ(z->model.box("DName").text, "Lounge");
}

// Saved after the address boxes were changed: the file of the new address
// is written, the one the device was loaded from stays as it was.
TEST_F(FormTest, ASaveAtANewAddressLeavesTheLoadedFile) {
    auto z = make();
    choose(*z, "Lounge");
    const fs::path dir = fs::path(g.path) / "devices aliases";
    const std::string before = common::readFile(dir / "12-3.dev").value();
    z->combo("DAddrL")->setEditText("9");
    z->Button1Click();
    EXPECT_EQ(common::readFile(dir / "12-3.dev").value(), before);
    const auto moved = common::readLines(dir / "12-9.dev");
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->at(0), "Lounge");
    EXPECT_EQ(moved->at(3), "9");
    // The list holds the new file beside the loaded one, and its entry is shown.
    const auto& disk = z->model.ListBox1Disk;
    EXPECT_NE(std::find(disk.begin(), disk.end(), "12-3.dev"), disk.end());
    const int shown = z->model.box("DName").index;
    ASSERT_GE(shown, 0);
    ASSERT_LT(std::size_t(shown), disk.size());
    EXPECT_EQ(disk[std::size_t(shown)], "12-9.dev");
}

// "Save Settings and Update" also writes the standard-button file from the
// list as the form shows it.
TEST_F(FormTest, SavingWritesTheStandardButtonFile) {
    auto z = make();
    choose(*z, "Lounge");
    const fs::path file = fs::path(g.path) / "ir/Lounge.txt";
    fs::remove(file);
    QListWidget* standard = z->irTab->ListBox3;
    ASSERT_EQ(standard->count(), 24);
    standard->item(1)->setText("1 {$2#3A0}");
    z->findChild<QPushButton*>("Button1")->click();
    std::string want = "DONT CHANGE THIS FILE MANUALLY Remote controller definition for:Lounge\r\n";
    for (int i = 0; i < standard->count(); ++i) want += standard->item(i)->text().toStdString() + "\r\n";
    EXPECT_EQ(common::readFile(file).value_or("<missing>"), want);
    EXPECT_NE(want.find("\r\n1 {$2#3A0}\r\n"), std::string::npos);
}

// Entering the Bluetooth password box empties it and shows what is typed;
// leaving it masks the characters again, and saving stores the typed text.
TEST_F(FormTest, ThePasswordBoxShowsWhatIsTypedWhileItHasTheFocus) {
    auto z = make();
    choose(*z, "Lounge");
    z->show();
    z->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(z.get()));
    QComboBox* password = z->combo("Edit10");
    ASSERT_EQ(password->lineEdit()->echoMode(), QLineEdit::Password);
    ASSERT_FALSE(password->currentText().isEmpty());
    password->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return password->hasFocus(); }));
    EXPECT_EQ(password->currentText(), "");
    EXPECT_EQ(password->lineEdit()->echoMode(), QLineEdit::Normal);
    QTest::keyClicks(password->lineEdit(), "5678");
    z->combo("Edit9")->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !password->hasFocus(); }));
    EXPECT_EQ(password->lineEdit()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(password->currentText(), "5678");
    z->findChild<QPushButton*>("Button1")->click();
    const auto bt = common::readLines(fs::path(g.path) / "btconfig.cfg");
    ASSERT_TRUE(bt && bt->size() >= 2);
    EXPECT_EQ((*bt)[1], "5678");
}

TEST_F(FormTest, TheLimitReadoutShowsPercentAndVolts) {
    auto z = make();
    choose(*z, "Lounge");
    z->combo("AdcL1")->setCurrentIndex(1023);
    auto panel = [&](int i) {
        return z->StatusBar1->findChild<QLabel*>(QString("Panel%1").arg(i))->text().toStdString();
    };
    EXPECT_EQ(panel(1), "100[%]");
    EXPECT_EQ(panel(2), "5[V]");
    EXPECT_EQ(panel(0).substr(0, 2), "T=");
    // Not only a change: a click on the box, entering it and leaving it
    // show the readout of its value too.
    QComboBox* c = z->combo("AdcH1");
    {
        QSignalBlocker quiet(c);
        c->setCurrentIndex(0);
    }
    const std::vector<std::pair<const char*, std::function<void()>>> ways{
        {"click", [&] { emit c->activated(0); }},
        {"enter", [&] {
             QFocusEvent in(QEvent::FocusIn);
             QApplication::sendEvent(c, &in);
         }},
        {"exit", [&] {
             QFocusEvent out(QEvent::FocusOut);
             QApplication::sendEvent(c, &out);
         }},
    };
    for (const auto& [how, way] : ways) {
        SCOPED_TRACE(how);
        for (int i = 0; i < 3; ++i) z->StatusBar1->findChild<QLabel*>(QString("Panel%1").arg(i))->clear();
        way();
        EXPECT_EQ(panel(1), "0[%]");
        EXPECT_EQ(panel(2), "0[V]");
    }
}

// A first start writes the built-in heating captions, caption 38 included.
TEST_F(FormTest, AFirstStartWritesTheBuiltInHeatingCaptions) {
    auto z = make();
    const auto het =
        common::readLines(fs::path(g.path) / "Lang" / (std::to_string(platform::windowsLocaleId()) + ".het")).value();
    ASSERT_EQ(het.size(), 50u);
    EXPECT_EQ(het[36], " ,Pompa ON");
    EXPECT_EQ(het[37], " ,Delta Czujnikow");
    EXPECT_EQ(het[38], "Kominek");
    EXPECT_EQ(het[46], "Ogrzewanie");
    EXPECT_EQ(het[47], "");
}

// The readout takes the calibration of the device shown, found by its
// address: an alarm device listed before it takes a registry slot but no
// place in the device list.
TEST_F(FormTest, TheLimitReadoutUsesTheCalibrationOfTheDeviceShown) {
    const fs::path dir = fs::path(g.path) / "devices aliases";
    auto alarm = common::readLines(dir / "7-1.dev").value();
    alarm.at(2) = "3";
    ASSERT_TRUE(common::writeLines(dir / "3-1.dev", alarm, common::Durability::Durable));
    ASSERT_TRUE(common::writeLines(
        dir / "55-3.cal", {"4000", "-20000", "-27315", "-27315", "-27315", "-27315", "-27315", "-27315", "-27315"},
        common::Durability::Durable));
    ASSERT_EQ(fixture::loadRegistry(r, g, [] { return fixture::startTime(); }), "");
    auto z = make();
    choose(*z, "Kitchen");
    const int p = z->model.box("DName").index;
    ASSERT_NE(r.zn[std::size_t(p)].adrh, 55); // the slot at the list position is another device
    z->combo("AdcL1")->setCurrentIndex(700);
    EXPECT_EQ(z->StatusBar1->findChild<QLabel*>("Panel0")->text().toStdString(),
              "T=" + common::generalText(gettemplm(700 / 256, 700 % 256, -20000, 10, 4000)));
}

// A temperature input whose chosen limit lies below the sensor's valid
// range moves to the first step between 0 and 2 degrees; entry 0 stays.
TEST_F(FormTest, AnInvalidTemperatureLimitMovesToTheFirstValidStep) {
    auto z = make();
    choose(*z, "Lounge");
    QComboBox* c = z->combo("AdcL2");
    ASSERT_EQ(c->count(), 1024);
    ASSERT_EQ(c->itemText(5), "-40.5");
    int first = -1;
    for (int i = 0; i < c->count() && first < 0; ++i) {
        const double t = c->itemText(i).toDouble();
        if (c->itemText(i) != "-40.5" && t >= 0 && t <= 2) first = i;
    }
    ASSERT_GT(first, 5);
    c->setCurrentIndex(5);
    EXPECT_EQ(c->currentIndex(), first);
    c->setCurrentIndex(0);
    EXPECT_EQ(c->currentIndex(), 0);
    // A scale whose entry 0 already lies between 0 and 2: the invalid
    // value stays selected.
    c->setItemText(0, "1.5");
    c->setCurrentIndex(5);
    EXPECT_EQ(c->currentIndex(), 5);
}

TEST_F(FormTest, MobileExportOfEveryDevice) {
    auto z = make();
    z->mobileExports();
    for (const char* name : {"Lounge", "Gate Controller", "Kitchen", "Heating"})
        EXPECT_TRUE(fs::exists(fs::path(g.path) / "dMobile/devs" / (std::string(name) + ".dev"))) << name;
    EXPECT_EQ(common::readLines(fs::path(g.path) / "dMobile/AlarmSensors.txt")->size(), 120u);
}

// "Remove Device" removes the file of the device chosen in the list, even
// when the address boxes name another device.
TEST_F(FormTest, RemoveDeviceRemovesTheListedDevice) {
    auto z = make();
    choose(*z, "Lounge");
    z->combo("DAddrH")->setEditText("55");
    z->combo("DAddrL")->setEditText("3");
    z->Button4Click(true);
    EXPECT_FALSE(fs::exists(fs::path(g.path) / "devices aliases/12-3.dev"));
    EXPECT_TRUE(fs::exists(fs::path(g.path) / "devices aliases/55-3.dev"));
    const auto& items = z->model.box("DName").items;
    EXPECT_EQ(std::count(items.begin(), items.end(), "Lounge"), 0);
}

// A device file copied under another address keeps the original's name and
// address: its entry shows the device at the original's address. "Remove
// Device" on it removes the copy it was loaded from, never the original.
TEST_F(FormTest, RemoveDeviceRemovesTheShownFileNotTheOneOfItsAddress) {
    const fs::path dir = fs::path(g.path) / "devices aliases";
    fs::copy_file(dir / "12-3.dev", dir / "12-9.dev");
    const auto original = common::readFile(dir / "12-3.dev");
    auto z = make();
    const auto& files = z->model.ListBox1;
    const int copy = int(std::find(files.begin(), files.end(), "12-9.dev") - files.begin());
    ASSERT_LT(copy, int(files.size()));
    z->model.box("DName").setIndex(copy);
    z->showModel();
    z->DNameChange();
    ASSERT_EQ(std::pair(z->model.wasadrh, z->model.wasadrl), std::pair(12, 3));
    z->Button4Click(true);
    EXPECT_EQ(common::readFile(dir / "12-3.dev"), original);
    EXPECT_FALSE(fs::exists(dir / "12-9.dev"));
    EXPECT_EQ(std::count(files.begin(), files.end(), "12-9.dev"), 0);
}

// Two device files whose names list as one text, one in UTF-8 and one in
// code page bytes ("stół.dev"): each entry loads and removes the file of its
// own bytes, never its twin.
TEST_F(FormTest, ATwinListedInOtherBytesIsLoadedAndRemovedByItsOwnBytes) {
    const fs::path dir = fs::path(g.path) / "devices aliases";
    const std::string utf8 = "st\xC3\xB3\xC5\x82.dev", page = "st\xF3\xB3.dev";
    auto lounge = common::readLines(dir / "12-3.dev").value();
    lounge.at(0) = "Stol UTF";
    ASSERT_TRUE(common::writeLines(dir / utf8, lounge, common::Durability::Durable));
    auto other = common::readLines(fs::path(testpaths::sourceDir()) / "tests/domora/config/data/12-4.dev").value();
    other.at(0) = "Stol Page";
    ASSERT_TRUE(common::writeLines(dir / page, other, common::Durability::Durable));
    const auto utf8Bytes = common::readFile(dir / utf8);
    for (const int pass : {0, 1}) {
        SCOPED_TRACE(pass ? "a form made again" : "the first form");
        auto z = make();
        const auto& disks = z->model.ListBox1Disk;
        const int at = int(std::find(disks.begin(), disks.end(), page) - disks.begin());
        ASSERT_LT(at, int(disks.size()));
        ASSERT_EQ(z->model.ListBox1.at(std::size_t(at)), z->model.ListBox1.at(std::size_t(
            std::find(disks.begin(), disks.end(), utf8) - disks.begin()))) << "both list as one text";
        z->model.box("DName").setIndex(at);
        z->showModel();
        z->DNameChange();
        EXPECT_EQ(std::pair(z->model.wasadrh, z->model.wasadrl), std::pair(12, 4)) << "the code page file loaded";
        if (pass == 0) continue;
        z->Button4Click(true);
        EXPECT_FALSE(fs::exists(dir / page));
        EXPECT_EQ(common::readFile(dir / utf8), utf8Bytes) << "the twin stays as it was";
    }
}

// Once the last device is removed the form shows none: a save writes no
// file under the removed device's values, nor one of an empty name.
TEST_F(FormTest, AfterTheLastRemovalASaveWritesNothing) {
    auto z = make();
    while (!z->model.box("DName").items.empty()) {
        const std::string shown = z->model.box("DName").text;
        z->Button4Click(true);
        ASSERT_EQ(std::count(z->model.box("DName").items.begin(), z->model.box("DName").items.end(), shown), 0);
    }
    EXPECT_EQ(z->model.wasadrh, 0);
    EXPECT_EQ(z->combo("DName")->currentText(), "");
    const fs::path dir = fs::path(g.path) / "devices aliases";
    std::set<std::string> before;
    for (const auto& e : fs::directory_iterator(dir)) before.insert(e.path().filename().string());
    z->Button1Click();
    // A form created on the emptied folder shows none either.
    auto empty = make();
    EXPECT_EQ(empty->model.wasadrh, 0);
    empty->Button1Click();
    std::set<std::string> after;
    for (const auto& e : fs::directory_iterator(dir)) after.insert(e.path().filename().string());
    EXPECT_EQ(after, before);
    EXPECT_FALSE(fs::exists(fs::path(g.path) / "dMobile"));
}

// Output captions 25-35 come from the device's own ".oex" file: a device
// without one shows and saves the defaults, never the names of the device
// shown before it.
TEST_F(FormTest, ADeviceWithoutItsOutputNameFileSavesTheDefaultNames) {
    auto z = make();
    choose(*z, "Kitchen");
    ASSERT_EQ(z->model.caption("O25"), "Kitchen Ext 25");
    const fs::path oex = fs::path(g.path) / "devices aliases/12-3.oex";
    ASSERT_FALSE(fs::exists(oex));
    choose(*z, "Lounge");
    z->Button1Click();
    std::vector<std::string> defaults;
    for (int k = 25; k <= 35; ++k) defaults.push_back("Output " + std::to_string(k));
    EXPECT_EQ(common::readLines(oex).value_or(std::vector<std::string>{}), defaults);
    // The phone-client export names outputs 25-35 on its lines 45-55.
    const auto mobile = common::readLines(fs::path(g.path) / "dMobile/devs/Lounge.dev").value();
    ASSERT_GE(mobile.size(), 55u);
    EXPECT_EQ(std::vector<std::string>(mobile.begin() + 44, mobile.begin() + 55), defaults);
}

// Renaming an extender input rewrites that extender's name file at once.
TEST_F(FormTest, RenamingAnExtenderInputRewritesItsNameFile) {
    auto z = make();
    TOKBottomDlg dlg(*z, g.path);
    z->changeName = &dlg;
    const fs::path nam2 = fs::path(g.path) / "devices aliases/Sensix 2.nam";
    // No extender chosen: no file.
    z->GetDevName(extenderBox(3));
    dlg.Edit1->setText("Hall PIR");
    dlg.OKBtnClick();
    EXPECT_FALSE(fs::exists(nam2));
    z->findChild<QRadioButton*>("RadioButton2")->click();
    EXPECT_EQ(z->model.caption(extenderBox(3)), "Input 3");
    z->GetDevName(extenderBox(3));
    dlg.Edit1->setText("Hall PIR");
    dlg.OKBtnClick();
    const auto lines = common::readLines(nam2).value();
    ASSERT_EQ(lines.size(), 39u);
    EXPECT_EQ(lines[2], "Hall PIR");
    EXPECT_EQ(lines[0], "Input 1");
    EXPECT_EQ(lines[32], "Tamper");
    EXPECT_EQ(lines[38], "39");
    // Extender 1 has its names in the installation.
    z->findChild<QRadioButton*>("RadioButton1")->click();
    EXPECT_EQ(z->model.caption(extenderBox(1)), "Front Door");
}

TEST_F(FormTest, ChangeNameDialogChecksTheName) {
    auto z = make();
    TOKBottomDlg dlg(*z, g.path);
    z->changeName = &dlg;
    choose(*z, "Lounge");
    z->GetDevName("O2");
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(dlg.Edit1->text(), "Fan");
    for (const char* bad : {"a/b", "..", "../up", ""}) {
        SCOPED_TRACE(bad);
        z->GetDevName("O2");
        dlg.Edit1->setText(bad);
        dlg.OKBtnClick();
        EXPECT_EQ(z->model.caption("O2"), "Fan");
        EXPECT_FALSE(dlg.isVisible());
    }
    EXPECT_FALSE(fs::exists(fs::path(g.path).parent_path().parent_path() / "up"));
    z->GetDevName("O2");
    dlg.Edit1->setText("Ceiling Fan");
    dlg.OKBtnClick();
    EXPECT_EQ(z->model.caption("O2"), "Ceiling Fan");
    EXPECT_TRUE(z->model.changedd);
    // Cancel leaves everything.
    z->model.changedd = false;
    z->GetDevName("ADC3");
    dlg.Edit1->setText("Other");
    dlg.CancelBtnClick();
    EXPECT_EQ(z->model.caption("ADC3"), "Humidity");
    EXPECT_FALSE(z->model.changedd);
    // A right click outside any name opens the dialog for the control chosen last.
    z->GetDevName("Outs");
    EXPECT_EQ(z->currentobj2, "ADC3");
    EXPECT_EQ(dlg.Edit1->text(), "Humidity");
}

// "layers-gen.txt" of the test installation (with a heating event list of
// 33 names), against the file written from the layer table.
class LayersTest : public ::testing::Test {
protected:
    void SetUp() override {
        support::qtApp();
        ASSERT_TRUE(dir_.valid());
        g.path = fixture::copyInstallation(dir_.path() / "base");
        std::vector<std::string> heater;
        for (int i = 0; i < 33; ++i) heater.push_back("Heat event " + std::to_string(i));
        common::writeLines(fs::path(g.path) / "heater.evt", heater, common::Durability::Snapshot);
        ASSERT_EQ(fixture::loadRegistry(r, g, [] { return fixture::startTime(); }), "");
    }
    std::string generate() {
        TZonar z(g, r, {});
        const std::string e = z.generateLayers();
        EXPECT_TRUE(z.isVisible());
        return e;
    }
    support::TempDir dir_{"domora-layers"};
    Globals g;
    Registry r;
};

TEST_F(LayersTest, TheInstallationsLayerFile) {
    ASSERT_EQ(generate(), "");
    EXPECT_EQ(
        common::readFile(fs::path(g.path) / "layers-gen.txt").value_or("<missing>"),
        common::readFile(fs::path(testpaths::sourceDir()) / "tests/domora/config/data" / "expected/layers-gen.txt")
            .value_or("<no expected file>"));
}

TEST_F(LayersTest, WithTruncTheRangesAndShortCommandsAreListed) {
    g.smalvisual = false;
    ASSERT_EQ(generate(), "");
    const auto lines = common::readLines(fs::path(g.path) / "layers-gen.txt").value();
    auto has = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); };
    EXPECT_TRUE(has("Kitchen - Kitchen Sensor 1 (-)"));
    EXPECT_TRUE(has("Kitchen - Kitchen Sensor 1 (+)"));
    EXPECT_TRUE(has("Kitchen - Kitchen Sensor 1 (OK)"));
    EXPECT_TRUE(has("Kitchen (EXEC)"));
    EXPECT_TRUE(has("Kitchen (OK)"));
    EXPECT_TRUE(has("House Alarm (EXEC)"));
    // A template device gives its short commands only.
    const std::string tpl = lines.empty() ? "" : "TEMPLATE_Room";
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(tpl, 0) == 0; }), 2);
}

// Two room controllers of one name: each is listed with its own names.
TEST_F(LayersTest, TwoDevicesOfOneNameEachGiveTheirOwnNames) {
    const fs::path bath = fs::path(g.path) / "devices aliases/55-4.dev";
    auto lines = common::readLines(bath).value();
    lines.at(0) = "Kitchen";
    ASSERT_TRUE(common::writeLines(bath, lines, common::Durability::Durable));
    ASSERT_EQ(generate(), "");
    const auto out = common::readLines(fs::path(g.path) / "layers-gen.txt").value();
    for (const char* l : {"Kitchen - Kitchen In 1 (0)", "Kitchen - Bath In 1 (0)"})
        EXPECT_EQ(std::count(out.begin(), out.end(), l), 1) << l;
}

TEST_F(LayersTest, AnUnreadableSourceWritesNothing) {
    // A heating event list that cannot be read (a folder of that name).
    fs::remove(fs::path(g.path) / "heater.evt");
    fs::create_directory(fs::path(g.path) / "heater.evt");
    EXPECT_NE(generate().find("heater.evt"), std::string::npos);
    EXPECT_FALSE(fs::exists(fs::path(g.path) / "layers-gen.txt"));
}

} // namespace
