// Macros and user events: the macro files the Event Creator writes, their
// compiled list "2MacroEvents.dxd" and the macro table of the image entry.
#include "support/namecases.h"
#include "nodeplan/app/app.h"

#include "common/codepage.h"
#include "common/diskname.h"
#include "common/hex.h"
#include "common/names.h"
#include "common/textfile.h"
#include "fixture.h"
#include "kitchen_node.h"
#include "nodeplan/eventcreator/macros.h"
#include "nodeplan/eventcreator/mobileexport.h"
#include "nodeplan/image/image.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <map>
#include <set>

namespace {

namespace fs = std::filesystem;
using namespace nodeplan::eventcreator;
using nodeplantest::readText;
using nodeplantest::writeText;

class MacroTest : public nodeplantest::Installation {
protected:
    void SetUp() override {
        Installation::SetUp();
        nodeplantest::writeKitchenNode(base_, "Lamp ON\r\nFan ON\r\n",
                                       "00C92100010000000000\r\n00C92101010000000000\r\n",
                                       "Set Output\t33\tOutput\t\"OutputNames.txt\"\tState\t\"OutputChange.txt\"\r\n");
        writeText(base_ / "mobile/Hall.txt", "Light ON\r\n");
        writeText(base_ / "mobile/Hall.dxt", "37012101010000000000\r\n");
        app_ = nodeplantest::startKitchenNode(base_);
        image_.ConfigParams[1].SearchStr = kMacroLabel;
        image_.ConfigParams[1].Size = 64;
    }

    TEventCreatorF& evc() { return app_->eventCreator(); }
    void choose(QComboBox* box, int index) {
        box->setCurrentIndex(index);
        emit box->activated(index);
    }
    // Adds the listed event `event` of the chosen device to macro `name`.
    void addToMacro(const QString& name, int event) {
        evc().NewMacro->setText(name);
        evc().Button3->click();
        choose(evc().EventToRun, event);
        evc().Button1->click();
    }
    std::vector<std::uint8_t> entry() const {
        const auto& v = image_.ConfigParams[1].NewValue;
        return {v.begin(), v.begin() + 64};
    }

    std::unique_ptr<nodeplan::App> app_;
    nodeplan::image::DeviceImage image_;
};

TEST_F(MacroTest, TwoMacrosCompileIntoListAndTable) {
    evc().loadeventsmatrix();
    evc().FormShow();
    for (int e : {0, 1, 0}) addToMacro("First", e);
    for (int e : {1, 1}) addToMacro("Second", e);
    const fs::path dev = base_ / "000201";
    EXPECT_EQ(readText(dev / "macros/First.evt"),
              "Kitchen Node -> Lamp ON\r\nKitchen Node -> Fan ON\r\n"
              "Kitchen Node -> Lamp ON\r\n");
    EXPECT_EQ(readText(dev / "macros/First.dxt"),
              "00C92100010000000000\r\n00C92101010000000000\r\n"
              "00C92100010000000000\r\n");
    EXPECT_EQ(readText(dev / "2MacroEvents.evt"), "First\r\nSecond\r\n");
    EXPECT_EQ(readText(dev / "2MacroEvents.dxt"), "00C968MMFirst\r\n00C968MMSecond\r\n");
    EXPECT_EQ(readText(dev / "2MacroEvents.dxd"), "00C9680000030000000000\r\n00C9680003020000000000\r\n\r\n");
    // The table: five events of ten bytes, then filler.
    EXPECT_TRUE(compilemacros(base_, "000201", "000201", app_->state().hub, &image_).empty());
    const auto bytes = entry();
    const std::vector<std::uint8_t> first = {0x00, 0xC9, 0x21, 0x00, 0x01, 0, 0, 0, 0, 0};
    const std::vector<std::uint8_t> fan = {0x00, 0xC9, 0x21, 0x01, 0x01, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 10), first);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 40, bytes.begin() + 50), fan);
    EXPECT_EQ(bytes[50], 0xFF);
    // A macro reference is resolved from the device's compiled list, the
    // name compared without regard to case.
    EXPECT_EQ(resolvemacroref(base_, "000254", "00C968MMsecond").text, "00C9680003020000000000");
    EXPECT_EQ(resolvemacroref(base_, "000254", "00C968MMNone").text, "00C968MMNone");
    EXPECT_EQ(resolvemacroref(base_, "000254", "00C92100010000000000").text, "00C92100010000000000");
    // The macro is an event of the device's list and runs as its macro event.
    evc().fillDeviceList();
    EXPECT_GE(evc().EventToRun->findText("Second"), 0);
}

TEST_F(MacroTest, EdgeCasesOfTheMacroTable) {
    const nodeplan::HubAddress hub{"127.168.0.254", "000254"};
    // A line without a command is one event of zeros.
    const Macro m{"M", {"a", "b"}, {"", "37012101010000000000"}};
    const MacroTable t = compilemacrotable({m}, macroDevice("055001", hub));
    EXPECT_EQ(t.lines, std::vector<std::string>{"00FE680000020000000000"});
    EXPECT_EQ(t.table.size(), 20u);
    EXPECT_EQ(t.table[0], 0);
    EXPECT_EQ(t.table[10], 0x37);
    // No macro at all: four bytes FF; the list files go, the .dxd is one empty line.
    const fs::path dev = base_ / "000201";
    writeText(dev / "2MacroEvents.evt", "Old\r\n");
    writeText(dev / "2MacroEvents.dxt", "00C968MMOld\r\n");
    EXPECT_TRUE(compilemacros(base_, "000201", "000201", hub, &image_).empty());
    EXPECT_FALSE(fs::exists(dev / "2MacroEvents.evt"));
    EXPECT_FALSE(fs::exists(dev / "2MacroEvents.dxt"));
    EXPECT_EQ(readText(dev / "2MacroEvents.dxd"), "\r\n");
    const auto empty = entry();
    EXPECT_EQ(std::vector<std::uint8_t>(empty.begin(), empty.begin() + 5),
              (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    // A bus device's macros carry the hub's address and go to its folder.
    writeText(dev / "macros/Hall.evt", "Hall -> Light ON\r\n");
    writeText(dev / "macros/Hall.dxt", "37012101010000000000\r\n");
    EXPECT_TRUE(compilemacros(base_, "000201", "055001", hub, &image_).empty());
    EXPECT_EQ(readText(dev / "2MacroEvents.dxt"), "00FE68MMHall\r\n");
    EXPECT_EQ(readText(base_ / "000254/2MacroEvents.dxd"), "00FE680000010000000000\r\n\r\n");
    // A reference with a bus device's address is looked up in the hub's folder.
    EXPECT_EQ(resolvemacroref(base_, "000254", "370168MMhall").text, "370168MMhall");
    writeText(base_ / "000254/2MacroEvents.evt", "Hall\r\n");
    EXPECT_EQ(resolvemacroref(base_, "000254", "370168MMhall").text, "00FE680000010000000000");
    // A set that does not fit the entry is refused whole.
    image_.ConfigParams[1].Size = 15;
    image_.ConfigParams[1].NewValue.assign(image_.ConfigParams[1].NewValue.size(), 0xAA);
    writeText(dev / "macros/Hall.evt", "1\r\n2\r\n");
    writeText(dev / "macros/Hall.dxt", "37012101010000000000\r\n37012101010000000000\r\n");
    writeText(dev / "macros/Cellar.evt", "1\r\n");
    writeText(dev / "macros/Cellar.dxt", "37012101010000000000\r\n");
    const std::string evt = readText(dev / "2MacroEvents.evt"), dxt = readText(dev / "2MacroEvents.dxt");
    const auto errors = compilemacros(base_, "000201", "055001", hub, &image_);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("30 bytes"), std::string::npos) << errors[0];
    EXPECT_EQ(image_.ConfigParams[1].NewValue[0], 0xAA);
    EXPECT_EQ(readText(base_ / "000254/2MacroEvents.dxd"), "00FE680000010000000000\r\n\r\n");
    EXPECT_EQ(readText(dev / "2MacroEvents.evt"), evt);
    EXPECT_EQ(readText(dev / "2MacroEvents.dxt"), dxt);
}

// A macro's size through the compiler: its ".dxd" line counts its events in
// one byte, so a macro the byte cannot count is refused with a message and
// neither the list nor the image entry changes.
TEST_F(MacroTest, MacroSizesUpToWhatTheEventCanCount) {
    struct Case {
        std::size_t events;
        const char* dxd; // empty: refused
    };
    const fs::path dev = base_ / "000201";
    image_.ConfigParams[1].Size = static_cast<int>(kMacroTableSize);
    image_.ConfigParams[1].NewValue.assign(kMacroTableSize, 0);
    for (const Case& c : {Case{1, "00C9680000010000000000"}, Case{255, "00C9680000FF0000000000"}, Case{256, ""},
                          Case{409, ""}, Case{410, ""}}) {
        SCOPED_TRACE(c.events);
        Macro m{"Long", {}, {}};
        for (std::size_t k = 0; k < c.events; ++k) {
            m.lines.push_back("Kitchen Node -> " + std::to_string(k));
            m.texts.push_back("00C921" + common::hex(static_cast<int>(k % 256)) + "01" + std::string(10, '0'));
        }
        ASSERT_EQ(saveMacro(dev, m), "");
        for (const char* f : {"2MacroEvents.dxd", "2MacroEvents.evt", "2MacroEvents.dxt"})
            writeText(dev / f, std::string(f) + " before\r\n");
        image_.ConfigParams[1].NewValue.assign(kMacroTableSize, 0xAA);
        const auto errors = compilemacros(base_, "000201", "000201", app_->state().hub, &image_);
        const auto& v = image_.ConfigParams[1].NewValue;
        if (*c.dxd) {
            EXPECT_TRUE(errors.empty());
            EXPECT_EQ(readText(dev / "2MacroEvents.dxd"), std::string(c.dxd) + "\r\n\r\n");
            const std::size_t last = 10 * (c.events - 1);
            EXPECT_EQ(std::vector<int>(v.begin() + last, v.begin() + last + 5),
                      (std::vector<int>{0x00, 0xC9, 0x21, static_cast<int>((c.events - 1) % 256), 0x01}));
            EXPECT_EQ(v[10 * c.events], 0xFF);
        } else {
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_NE(errors[0].find("has " + std::to_string(c.events) + " events; a macro can run at most 255"),
                      std::string::npos)
                << errors[0];
            // Refused before any write: names and events still match.
            for (const char* f : {"2MacroEvents.dxd", "2MacroEvents.evt", "2MacroEvents.dxt"})
                EXPECT_EQ(readText(dev / f), std::string(f) + " before\r\n");
            EXPECT_EQ(v[0], 0xAA);
        }
    }
}

// "Add To Macro" on a macro that holds as many events as its event can
// count is refused before anything is written: its files and the compiled
// list stay byte for byte, so later saves still compile.
TEST_F(MacroTest, AddToMacroBeyondWhatTheEventCanCountWritesNothing) {
    const fs::path dev = base_ / "000201";
    Macro m{"Long", {}, {}};
    for (std::size_t k = 0; k < kMaxMacroEvents; ++k) {
        m.lines.push_back("Kitchen Node -> " + std::to_string(k));
        m.texts.push_back("00C921" + common::hex(static_cast<int>(k)) + "01" + std::string(10, '0'));
    }
    ASSERT_EQ(saveMacro(dev, m), "");
    ASSERT_TRUE(compilemacros(base_, "000201", "000201", app_->state().hub, nullptr).empty());
    evc().loadeventsmatrix();
    evc().FormShow();
    ASSERT_EQ(evc().MacroContents->count(), static_cast<int>(kMaxMacroEvents));
    std::map<std::string, std::string> before;
    for (const auto& e : fs::recursive_directory_iterator(dev))
        if (e.is_regular_file()) before[e.path().string()] = readText(e.path());
    choose(evc().EventToRun, 0);
    evc().Button1->click();
    std::map<std::string, std::string> after;
    for (const auto& e : fs::recursive_directory_iterator(dev))
        if (e.is_regular_file()) after[e.path().string()] = readText(e.path());
    EXPECT_EQ(after, before);
    EXPECT_EQ(evc().MacroContents->count(), static_cast<int>(kMaxMacroEvents));
    EXPECT_EQ(evc().panels[0]->text().toStdString(),
              "Macro \"Long\" holds 255 events, as many as a macro can run: the event is not added");
    // One event fewer, the event is added.
    evc().MacroContents->setCurrentRow(0);
    evc().RemoveMacroLine();
    evc().Button1->click();
    EXPECT_EQ(common::readLines(dev / "macros/Long.evt")->size(), kMaxMacroEvents);
    EXPECT_EQ(readText(dev / "2MacroEvents.dxd"), "00C9680000FF0000000000\r\n\r\n");
}

TEST_F(MacroTest, AddToMacroWithoutAChosenMacroWritesNothing) {
    evc().loadeventsmatrix();
    evc().FormShow();
    evc().MacroName->setEditText("Typed");
    choose(evc().EventToRun, 0);
    evc().Button1->click();
    EXPECT_TRUE(support::listedTexts(base_ / "000201/macros").empty());
    EXPECT_EQ(evc().panels[0]->text(), "No macro chosen: add the macro first");
    // "Add Macro" with a name that differs only in case picks the listed one.
    addToMacro("Mine", 0);
    evc().NewMacro->setText("MINE");
    evc().Button3->click();
    EXPECT_EQ(evc().MacroName->count(), 1);
    EXPECT_EQ(evc().MacroContents->count(), 1);
    // "Remove Macro" deletes its files and the compiled list.
    evc().RemoveMacro->click();
    EXPECT_FALSE(fs::exists(base_ / "000201/macros/Mine.evt"));
    EXPECT_FALSE(fs::exists(base_ / "000201/2MacroEvents.evt"));
}

TEST_F(MacroTest, UserEventsAreListedForTheMainDevice) {
    evc().loadeventsmatrix();
    choose(evc().EventToRun, 1);
    evc().NewEvent->setText("Fan On Again");
    evc().CreateEvent->click();
    EXPECT_EQ(readText(base_ / "000201/1UserEvents.evt"), "Fan On Again\r\n");
    EXPECT_EQ(readText(base_ / "000201/1UserEvents.dxt"), "00C92101010000000000\r\n");
    ASSERT_GE(evc().EventToRun->findText("Fan On Again"), 0);
    // Clicking it shows its own event.
    evc().UserEvent->setCurrentRow(0);
    evc().UserEventClick();
    EXPECT_EQ(evc().EventToRun->currentText(), "Fan On Again");
    EXPECT_EQ(evc().args[0]->currentText(), "Fan");
    // Removing it rewrites the files.
    evc().RemoveUserEvent();
    EXPECT_EQ(readText(base_ / "000201/1UserEvents.evt"), "");
    EXPECT_LT(evc().EventToRun->findText("Fan On Again"), 0);
}

// The bytes of every entry of a folder, as the system lists them.
std::set<std::string> diskNames(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().native());
    return out;
}

// A macro named with any text of the name table: its files are that text's
// disk name, list back as the text, load and are removed.
TEST_F(MacroTest, MacroNamedWithAnyTextIsWrittenUnderItsDiskName) {
    const fs::path main = base_ / "000201", dir = main / "macros";
    for (const auto& c : support::nameCases("")) {
        SCOPED_TRACE(c.what);
        const std::string text = common::shownName(c.disk);
        if (!common::isSafeName(text) || common::diskName(text).size() > 251) continue;
        ASSERT_EQ(saveMacro(main, {text, {"a"}, {"00C92100010000000000"}}), "");
        EXPECT_EQ(diskNames(dir), (std::set<std::string>{common::diskName(text) + ".dxt", common::diskName(text) + ".evt"}));
        EXPECT_EQ(macroNames(main), std::vector<std::string>{text});
        EXPECT_EQ(loadMacro(main, text).texts, std::vector<std::string>{"00C92100010000000000"});
        ASSERT_EQ(removeMacro(main, text), "");
        EXPECT_TRUE(diskNames(dir).empty());
    }
}

// A macro another machine left under its own bytes (code page bytes among
// them): "Add To Macro" adds to those very files, no twin, and "Remove
// Macro" leaves nothing that would bring it back.
TEST_F(MacroTest, MacroListedInAnyBytesIsChangedAndRemovedInPlace) {
    evc().loadeventsmatrix();
    const fs::path dir = base_ / "000201/macros";
    for (const auto& c : support::nameCases("")) {
        SCOPED_TRACE(c.what);
        const std::string text = common::shownName(c.disk);
        if (!common::isSafeName(text) || c.disk.size() > 251) continue;
        writeText(dir / (c.disk + ".evt"), "Kitchen Node -> Fan ON\r\n");
        writeText(dir / (c.disk + ".dxt"), "00C92101010000000000\r\n");
        evc().FormShow();
        const int at = evc().MacroName->findText(common::fromCp1250(text));
        ASSERT_GE(at, 0);
        ASSERT_EQ(evc().MacroName->count(), 1);
        choose(evc().MacroName, at);
        ASSERT_EQ(evc().MacroContents->count(), 1);
        choose(evc().EventToRun, 0);
        evc().Button1->click();
        EXPECT_EQ(diskNames(dir), (std::set<std::string>{c.disk + ".dxt", c.disk + ".evt"}));
        EXPECT_EQ(readText(dir / (c.disk + ".dxt")), "00C92101010000000000\r\n00C92100010000000000\r\n");
        EXPECT_EQ(readText(base_ / "000201/2MacroEvents.evt"), text + "\r\n");
        evc().RemoveMacro->click();
        EXPECT_TRUE(diskNames(dir).empty());
        EXPECT_FALSE(fs::exists(base_ / "000201/2MacroEvents.evt"));
    }
}

// Twins already there (a code page name and its UTF-8 form list as one
// text): "Remove Macro" takes both, so the macro does not come back.
TEST_F(MacroTest, RemoveMacroTakesEveryFileListedUnderItsName) {
    const fs::path main = base_ / "000201", dir = main / "macros";
    for (const std::string& disk : {std::string("D\xD3\xA3"), std::string("D\xC3\x93\xC5\x81"), std::string("d\xC3\xB3\xC5\x82")})
        for (const char* ext : {".evt", ".dxt"}) writeText(dir / (disk + ext), "x\r\n");
    writeText(dir / "Other.evt", "x\r\n");
    ASSERT_EQ(removeMacro(main, "D\xD3\xA3"), "");
    EXPECT_EQ(diskNames(dir), std::set<std::string>{"Other.evt"});
}

// An installation whose folders have another case ("DEVS", "Macros", as a
// copy from Windows may have them): nodeplan works in them and makes no
// second spelling beside them.
class FolderCaseTest : public nodeplantest::Installation {};

TEST_F(FolderCaseTest, StartBesideDevsAndMacrosWorksInPlace) {
    const fs::path base = base_;
    nodeplantest::writeKitchenNode(base, "Lamp ON\r\n", "00C92100010000000000\r\n",
                                   "Set Output\t33\tOutput\t\"OutputNames.txt\"\tState\t\"OutputChange.txt\"\r\n");
    fs::rename(base / "devs", base / "DEVS");
    writeText(base / "DEVS/000300.cfg", "000300\r\nSalon\r\nEZN\r\n");
    writeText(base / "000201/Macros/Night.evt", "Kitchen Node -> Lamp ON\r\n");
    writeText(base / "000201/Macros/Night.dxt", "00C92100010000000000\r\n");
    {
        auto app = nodeplantest::startKitchenNode(base);
        auto& evc = app->eventCreator();
        evc.loadeventsmatrix();
        evc.FormShow();
        ASSERT_EQ(evc.MacroName->count(), 1);
        EXPECT_EQ(evc.MacroName->itemText(0), "Night");
        evc.EventToRun->setCurrentIndex(0);
        emit evc.EventToRun->activated(0);
        evc.Button1->click();
        EXPECT_EQ(readText(base / "000201/Macros/Night.evt"), "Kitchen Node -> Lamp ON\r\nKitchen Node -> Lamp ON\r\n");
        EXPECT_EQ(readText(base / "000201/2MacroEvents.evt"), "Night\r\n");
        EXPECT_EQ(exportMobile({base, "000201", "Kitchen Node", nodeplan::DeviceKind::EZN, false}),
                  std::vector<std::string>{});
        EXPECT_EQ(readText(base / "dMobile/mobile/tcpdevices.cfg"), "Kitchen Node\r\nSalon\r\n");
    }
    EXPECT_EQ(diskNames(base / "000201").count("macros"), 0u);
    EXPECT_EQ(diskNames(base).count("devs"), 0u);
}

} // namespace
