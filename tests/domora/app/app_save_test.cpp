// "Save Settings and Update" through the real button of the wired
// application, on a copy of the demo installation with the bus simulator on
// a pty: a save without an edit changes no file and uploads the same image,
// whichever device was shown before and however often it is saved.
#include "domora/app/app.h"

#include "common/codepage.h"
#include "common/textfile.h"
#include "common/diskname.h"
#include "common/text.h"
#include "common/uniquefile.h"
#include "domora/config/maintenance.h"
#include "domora/config/rename_dialog.h"
#include "domora/config/zonar_form.h"
#include "domora/forms/main_form.h"
#include "domora/forms/results_form.h"
#include "fixtures/app.h"
#include "platform/tray.h"
#include "sim.h"
#include "support/namecases.h"
#include "support/pty.h"
#include "support/snapshot.h"
#include "support/testpaths.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

#include <fstream>
#include <map>
#include <optional>

namespace fs = std::filesystem;
using namespace domora;

namespace {

using support::changes;
using support::Files;

// The status decoder's spare files change with the devices' states.
Files snapshot(const fs::path& base) { return support::snapshot(base, {"logs", "db", ".spares"}); }

// The demo installation, with the fixtures' room controllers beside its
// devices: Attic and Cellar hold values off their fixed lists and empty ones
// on the same lines. (The fixtures' external controller stays out: an
// installation has one, at 2-1, whose event catalogue every external
// controller writes.)
std::string demoCopy(const fs::path& dir) {
    const fs::path src = testpaths::sourceDir();
    fs::create_directories(dir);
    fs::copy(src / "demo", dir, fs::copy_options::recursive);
    // No listening port and no broadcasts from a test.
    for (const char* f : {"tcp.txt", "broadcast_text.cfg", "broadcast_binary.cfg", "broadcast_reception.cfg"})
        fs::remove(dir / f);
    for (const char* d : {"logs", "logs/status", "logs/InputSet", "logs/Alarm", "logs/Active", "logs/Warning",
                          "logs/SensorSet", "smsout", "audio to play", "bin"})
        fs::create_directories(dir / d);
    for (const char* f : {"12-3.dev", "12-4.dev", "12-5.dev"})
        fs::copy_file(src / "tests/domora/config/data" / f, dir / "devices aliases" / f);
    return dir.string() + "/";
}

class AppSaveTest : public ::testing::Test {
protected:
    void SetUp() override {
        support::qtApp();
        ASSERT_TRUE(dir_.valid());
        base_ = demoCopy(dir_.path() / "base");
        setenv("DOMORA_RUNTIME_DIR", (dir_.path() / "runtime").c_str(), 1);
        fixture::copyKeyMaterial(base_);
        ASSERT_EQ(pty_.open(), 0);
        fixture::writeComCfg(base_, pty_.name());
        auto cfg = *bussim::parseConfig(
            "heating\nextern 2 1\nzonar 12 3\nzonar 12 4\nzonar 12 5\nzonar 55 3\nzonar 55 4\n"
            "zonar 55 5\nzonar 55 7\nzonar 99 99\n",
            nullptr);
        cfg.okTimeoutMs = 3000;
        sim_ = std::make_unique<bussim::Simulator>(cfg);
        sim_->start(pty_.master());
    }
    void TearDown() override {
        if (sim_) sim_->stop();
        pty_.close();
        unsetenv("DOMORA_RUNTIME_DIR");
    }
    static bool settle(const std::function<bool()>& done, int rounds = 3000) { return fixture::settle(done, rounds); }

    // domora running with its configuration form shown, after the deferred
    // start step unless `deferred` is false. "Cancel" on the start panel
    // leaves that step to the test: nothing else runs it.
    void start(App& app, bool deferred = true) {
        app.createForms();
        app.form1->Button1->click(); // "Cancel" on the start panel: no update sequence
        ASSERT_TRUE(app.zonar);
        QMenu* menu = app.form1->RxTrayIcon1()->menu();
        ASSERT_TRUE(settle([menu] { return menu->isEnabled(); }));
        if (deferred) {
            // The deferred start step, which the countdown would run: it makes
            // btconfig.cfg with the installation's defaults.
            ASSERT_FALSE(fs::exists(fs::path(base_) / "btconfig.cfg"));
            app.form1->Timer2Timer();
            ASSERT_TRUE(fs::exists(fs::path(base_) / "btconfig.cfg"));
        }
        app.zonar->show();
        ASSERT_TRUE(settle([&] { return app.zonar->isVisible(); }));
        ASSERT_EQ(app.zonar->fstime, !deferred);
    }
    // Chooses a device in the list as a user does.
    static void show(TZonar& z, const QString& name) {
        QComboBox* c = z.findChild<QComboBox*>("DName");
        const int i = c->findText(name);
        ASSERT_GE(i, 0) << name.toStdString();
        c->setCurrentIndex(i);
        emit c->activated(i);
    }
    // "Save Settings and Update", and the upload to its end.
    void save(App& app) {
        sim_->forgetProgrammed();
        app.zonar->findChild<QPushButton*>("Button1")->click();
        ASSERT_TRUE(settle([&] { return !app.zonar->uploading(); }, 6000));
    }

    support::TempDir dir_{"domora-app-save"};
    std::string base_;
    support::Pty pty_;
    std::unique_ptr<bussim::Simulator> sim_;
};

// Every ordered pair of the installation's devices: A is shown, then B,
// and B is saved; after the last A, B is saved three times in a row. No
// save may change a file that existed before it (a first save may only add
// files), and B's uploaded image is the same every time. One test per B,
// each with its own installation.
class EveryPair : public AppSaveTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(EveryPair, ASaveWithoutAnEditChangesNothingWhateverWasShownBefore) {
    const QString b = QString::fromUtf8(GetParam());
    App app({}, base_);
    ASSERT_NO_FATAL_FAILURE(start(app));
    TZonar& z = *app.zonar;
    QStringList devices;
    {
        QComboBox* c = z.findChild<QComboBox*>("DName");
        for (int i = 0; i < c->count(); ++i) devices << c->itemText(i);
    }
    ASSERT_EQ(devices.size(), 10) << devices.join(", ").toStdString();
    ASSERT_TRUE(devices.contains(b));
    // The Bluetooth boxes show what the deferred start step wrote.
    const auto bt = common::readLines(fs::path(base_) / "btconfig.cfg").value();
    EXPECT_EQ(z.findChild<QComboBox*>("Edit9")->currentText().toStdString(), bt.at(0).substr(0, 3));
    EXPECT_EQ(z.findChild<QComboBox*>("Edit10")->currentText().toStdString(), bt.at(1));

    Files expected = snapshot(base_);
    std::optional<bussim::Programmed> image;
    auto check = [&](const QString& a, int round) {
        const std::string where = a.toStdString() + " then " + b.toStdString() + ", save " + std::to_string(round);
        const Files now = snapshot(base_);
        bool onlyNew = true;
        for (const auto& [f, bytes] : expected) onlyNew = onlyNew && now.count(f) && now.at(f) == bytes;
        EXPECT_TRUE(onlyNew) << where << "\n" << changes(expected, now);
        // Restored, so that one fault is reported once.
        for (const auto& [f, bytes] : expected)
            if (!now.count(f) || now.at(f) != bytes)
                common::writeWhole(fs::path(base_) / f, bytes, common::WriteMode::Create);
        if (round > 1) {
            EXPECT_EQ(now.size(), expected.size()) << where << "\n" << changes(expected, now);
        }
        for (const auto& [f, bytes] : now)
            if (!expected.count(f)) expected[f] = bytes;
        const bussim::Programmed p = sim_->programmed(std::uint8_t(z.model.wasadrh), std::uint8_t(z.model.wasadrl));
        // All four blocks arrived (a block repeated after a time-out counts once here).
        for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(p.confBytes[k], 255) << where << ": block " << k;
        if (!image) image = p;
        for (std::size_t k = 0; k < 4; ++k)
            for (std::size_t i = 0; i < 265; ++i)
                if (image->conf[k][i] != p.conf[k][i]) {
                    ADD_FAILURE() << where << ": image block " << k << " position " << i << " was "
                                  << int(image->conf[k][i]) << ", now " << int(p.conf[k][i]);
                    break;
                }
    };
    const QString last = devices.back() == b ? devices.front() : devices.back();
    for (const QString& a : devices) {
        if (a == b) continue;
        show(z, a);
        show(z, b);
        ASSERT_EQ(z.findChild<QComboBox*>("DName")->currentText(), b);
        for (int round = 1; round <= (a == last ? 3 : 1); ++round) {
            ASSERT_NO_FATAL_FAILURE(save(app));
            check(a, round);
        }
    }
    app.finish();
}

INSTANTIATE_TEST_SUITE_P(Devices, EveryPair,
                         ::testing::Values("Heating", "External", "Lounge", "Attic", "Cellar", "Kitchen", "Bathroom",
                                           "Living Room", "Bedroom", "TEMPLATE_Room"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                             std::string n = i.param;
                             std::erase(n, ' ');
                             return n;
                         });

// Sequences of shows, program choices and saves on one installation. No
// save may change a file that existed before it, but for the files a step
// names (choosing a program and saving it numbers that program in the
// profile file); a first save may add files. Each device's uploaded image
// is the same at every save.
struct Step {
    enum Kind { Show, Program, Save } kind;
    const char* arg = "";     // the device for Show
    int program = 0;          // for Program
    const char* mayChange = ""; // for Save: the one file this save may change
};
struct Sequence {
    const char* name;
    std::vector<Step> steps;
};
void PrintTo(const Sequence& s, std::ostream* os) { *os << s.name; }

class Sequences : public AppSaveTest, public ::testing::WithParamInterface<Sequence> {};

TEST_P(Sequences, NoSaveWithoutAnEditChangesAFile) {
    App app({}, base_);
    ASSERT_NO_FATAL_FAILURE(start(app));
    TZonar& z = *app.zonar;
    Files expected = snapshot(base_);
    std::map<std::pair<int, int>, bussim::Programmed> images;
    int saves = 0;
    for (const Step& s : GetParam().steps) {
        if (s.kind == Step::Show) {
            ASSERT_NO_FATAL_FAILURE(show(z, QString::fromUtf8(s.arg)));
            continue;
        }
        if (s.kind == Step::Program) {
            QComboBox* c = z.findChild<QComboBox*>("ComboBox65");
            c->setCurrentIndex(s.program);
            emit c->activated(s.program);
            continue;
        }
        ASSERT_NO_FATAL_FAILURE(save(app));
        const std::string where =
            "save " + std::to_string(++saves) + " (" + z.findChild<QComboBox*>("DName")->currentText().toStdString() + ")";
        const Files now = snapshot(base_);
        Files was, is;
        for (const auto& [f, bytes] : expected)
            if (f != s.mayChange && (!now.count(f) || now.at(f) != bytes)) {
                was[f] = bytes;
                if (now.count(f)) is[f] = now.at(f);
            }
        EXPECT_TRUE(was.empty()) << where << "\n" << changes(was, is);
        expected = now;
        const auto at = std::pair(z.model.wasadrh, z.model.wasadrl);
        const bussim::Programmed p = sim_->programmed(std::uint8_t(at.first), std::uint8_t(at.second));
        for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(p.confBytes[k], 255) << where << ": block " << k;
        const auto [it, first] = images.emplace(at, p);
        if (!first)
            for (std::size_t k = 0; k < 4; ++k)
                for (std::size_t i = 0; i < 265; ++i)
                    if (it->second.conf[k][i] != p.conf[k][i]) {
                        ADD_FAILURE() << where << ": image block " << k << " position " << i << " was "
                                      << int(it->second.conf[k][i]) << ", now " << int(p.conf[k][i]);
                        break;
                    }
    }
    app.finish();
}

Step showing(const char* device) { return {Step::Show, device}; }
Step choosing(int program) { return {Step::Program, "", program}; }
Step saving(const char* mayChange = "") { return {Step::Save, "", 0, mayChange}; }

INSTANTIATE_TEST_SUITE_P(
    Devices, Sequences,
    ::testing::Values(
        // The program chosen on the external controller is saved into its
        // profile; its device file and image keep program 0, as a load shows it.
        Sequence{"ProgramChosenOnTheExternalController",
                 {showing("External"), saving(), choosing(4), saving("devices aliases/2-1.pro"), showing("Lounge"),
                  showing("External"), saving(), saving()}},
        Sequence{"ProgramChosenThenProgram0", {showing("External"), saving(), choosing(6), choosing(0), saving(), saving()}},
        // A program chosen on the external controller stays with it.
        Sequence{"ProgramChosenThenARoomController",
                 {showing("Lounge"), saving(), showing("External"), choosing(9), showing("Lounge"), saving(), showing("External"),
                  saving(), saving()}}),
    [](const ::testing::TestParamInfo<Sequence>& i) { return std::string(i.param.name); });

// "Remove Device", then "Save Settings and Update": the form shows a device
// that exists, and the save writes that device's files only, as they were;
// the removed device's file stays removed.
TEST_F(AppSaveTest, RemoveDeviceThenSaveWritesOnlyTheShownDevice) {
    App app({}, base_);
    ASSERT_NO_FATAL_FAILURE(start(app));
    TZonar& z = *app.zonar;
    QComboBox* dn = z.findChild<QComboBox*>("DName");
    ASSERT_EQ(dn->itemText(0), "Heating");
    for (const char* d : {"Heating", "Attic"}) {
        ASSERT_NO_FATAL_FAILURE(show(z, d));
        ASSERT_NO_FATAL_FAILURE(save(app));
    }
    ASSERT_EQ(z.model.wasadrl, 4);
    const fs::path attic = fs::path(base_) / "devices aliases/12-4.dev";
    ASSERT_TRUE(fs::exists(attic));
    z.Button4Click(true);
    ASSERT_FALSE(fs::exists(attic));
    EXPECT_EQ(dn->findText("Attic"), -1);
    EXPECT_EQ(dn->currentText(), "Heating");
    EXPECT_EQ(std::pair(z.model.wasadrh, z.model.wasadrl), std::pair(1, 1));
    EXPECT_EQ(z.findChild<QComboBox*>("DAddrH")->currentText(), "1");
    const Files before = snapshot(base_);
    ASSERT_NO_FATAL_FAILURE(save(app));
    const Files after = snapshot(base_);
    EXPECT_TRUE(after == before) << changes(before, after);
    EXPECT_FALSE(fs::exists(attic));
    QStringList names;
    for (int i = 0; i < dn->count(); ++i) names << dn->itemText(i);
    EXPECT_EQ(names.count("Heating"), 1) << names.join(", ").toStdString();
    app.finish();
}

// "Update All" writes the external controller's name file; a driven device
// renamed afterwards and saved keeps its new name in every file that holds
// it, and after a reload, and the next save changes nothing.
TEST_F(AppSaveTest, ARenameAfterUpdateAllReachesEveryFileAndSurvivesAReload) {
    App app({}, base_);
    ASSERT_NO_FATAL_FAILURE(start(app));
    TZonar& z = *app.zonar;
    ASSERT_NO_FATAL_FAILURE(show(z, "External"));
    z.findChild<QPushButton*>("Button13")->click(); // Update All
    ASSERT_TRUE(settle([&] { return !z.uploading(); }, 6000));
    const fs::path dir = fs::path(base_) / "devices aliases";
    const std::string old = common::readLines(dir / "2-1.dex").value().at(0);
    ASSERT_EQ(old, z.model.caption("Label115"));
    ASSERT_TRUE(z.changeName);
    z.GetDevName("Label115");
    z.changeName->Edit1->setText(QStringLiteral("Roleta Żółta"));
    z.changeName->OKBtnClick();
    ASSERT_NO_FATAL_FAILURE(save(app));
    const std::string renamed = common::toCp1250(QStringLiteral("Roleta Żółta"));
    auto everyFile = [&](const char* when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(common::readLines(dir / "2-1.dev").value().at(194), renamed);
        EXPECT_EQ(common::readLines(dir / "2-1.dex").value().at(0), renamed);
        // The event catalogue names the device's actions by it.
        int named = 0;
        for (const auto& [f, bytes] : snapshot(base_)) {
            if (f.rfind("events/", 0) != 0 || f.find("/2-1.") == std::string::npos) continue;
            for (const std::string& l : common::splitLines(bytes)) {
                named += l.rfind(renamed + "<-(", 0) == 0;
                EXPECT_NE(l.rfind(old + "<-(", 0), 0u) << f << ": " << l;
            }
        }
        EXPECT_GT(named, 0);
    };
    everyFile("after the save");
    ASSERT_NO_FATAL_FAILURE(show(z, "Lounge"));
    ASSERT_NO_FATAL_FAILURE(show(z, "External"));
    EXPECT_EQ(z.model.caption("Label115"), renamed);
    const Files before = snapshot(base_);
    ASSERT_NO_FATAL_FAILURE(save(app));
    const Files after = snapshot(base_);
    EXPECT_TRUE(after == before) << changes(before, after);
    everyFile("after a reload and a save");
    app.finish();
}

// "Save Settings and Update" before the deferred start step has read
// btconfig.cfg (a second after the start, or a queued maintenance request):
// the file keeps its bytes and the device gets its host name and password,
// not the boxes' initial texts; the deferred step coming after the save
// changes neither.
TEST_F(AppSaveTest, ASaveBeforeTheDeferredStepSavesWhatBtconfigHolds) {
    const fs::path bt = fs::path(base_) / "btconfig.cfg";
    ASSERT_TRUE(common::writeLines(bt, {"house", "4321765"}, common::Durability::Durable));
    const std::string held = common::readFile(bt).value();
    App app({}, base_);
    ASSERT_NO_FATAL_FAILURE(start(app, false));
    TZonar& z = *app.zonar;
    ASSERT_NO_FATAL_FAILURE(show(z, "Kitchen"));
    ASSERT_TRUE(z.fstime); // the deferred step has not run
    ASSERT_NO_FATAL_FAILURE(save(app));
    auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(common::readFile(bt).value(), held);
        EXPECT_EQ(z.findChild<QComboBox*>("Edit9")->currentText(), "hou");
        EXPECT_EQ(z.findChild<QComboBox*>("Edit10")->currentText(), "4321765");
        const bussim::Programmed p = sim_->programmed(55, 3);
        ASSERT_EQ(p.confBytes[1], 255);
        const std::uint8_t want[] = {'h', 'o', 'u', 0x61 + 3, '4', '3', '2', '1', '7', '6', '5', 0};
        for (std::size_t i = 0; i < sizeof want; ++i) EXPECT_EQ(p.conf[1][244 + i], want[i]) << "position " << 244 + i;
    };
    check("the save before the deferred step");
    app.form1->Timer2Timer();
    ASSERT_FALSE(z.fstime);
    ASSERT_NO_FATAL_FAILURE(save(app));
    check("the deferred step, then a save");
    app.finish();
}

// A name changed on one device and not saved goes with that device: another
// device chosen and saved keeps its event catalogue (Kitchen's is made by
// hand), its files and its image byte for byte, and the renamed device its
// files. The same when the change-name dialog was left open.
TEST_F(AppSaveTest, ANameChangedOnOneDeviceIsDroppedWhenAnotherIsSaved) {
    App app({}, base_);
    ASSERT_NO_FATAL_FAILURE(start(app));
    TZonar& z = *app.zonar;
    ASSERT_TRUE(z.changeName);
    // Bathroom's first showing writes its catalogue, which it lacks.
    ASSERT_NO_FATAL_FAILURE(show(z, "Bathroom"));
    ASSERT_NO_FATAL_FAILURE(show(z, "Kitchen"));
    ASSERT_NO_FATAL_FAILURE(save(app));
    const bussim::Programmed image = sim_->programmed(55, 3);
    const Files before = snapshot(base_);
    ASSERT_EQ(common::splitLines(before.at("events/Zonar/55-3.lev")).size(), 15u);
    for (const bool confirmed : {true, false}) {
        SCOPED_TRACE(confirmed ? "renamed" : "dialog left open");
        ASSERT_NO_FATAL_FAILURE(show(z, "Bathroom"));
        z.GetDevName("O1");
        ASSERT_TRUE(z.changeName->isVisible());
        z.changeName->Edit1->setText(QStringLiteral("Lampa Stołowa"));
        if (confirmed) {
            z.changeName->OKBtnClick();
            ASSERT_TRUE(z.model.changedd);
            ASSERT_EQ(z.model.caption("O1"), common::toCp1250(QStringLiteral("Lampa Stołowa")));
        }
        ASSERT_NO_FATAL_FAILURE(show(z, "Kitchen"));
        EXPECT_FALSE(z.changeName->isVisible());
        EXPECT_FALSE(z.model.changedd);
        ASSERT_NO_FATAL_FAILURE(save(app));
        const Files after = snapshot(base_);
        EXPECT_TRUE(after == before) << changes(before, after);
        const bussim::Programmed p = sim_->programmed(55, 3);
        EXPECT_EQ(p.conf, image.conf);
        EXPECT_EQ(p.confBytes, image.confBytes);
    }
    app.finish();
}

// Two devices of one name (a copied device file): each goes by its address.
// The one chosen stays shown after its save, and "Remove Device" removes its
// file only; the other keeps its file byte for byte.
class TwoOfOneName : public AppSaveTest, public ::testing::WithParamInterface<int> {};

TEST_P(TwoOfOneName, TheShownDeviceIsSavedShownAndRemoved) {
    const fs::path dir = fs::path(base_) / "devices aliases";
    for (const char* f : {"12-3.dev", "12-5.dev"}) {
        auto lines = common::readLines(dir / f).value();
        lines.at(0) = "Twin";
        ASSERT_TRUE(common::writeLines(dir / f, lines, common::Durability::Durable));
    }
    const std::string files[] = {"12-3.dev", "12-5.dev"};
    const std::string chosen = files[GetParam()], other = files[1 - GetParam()];
    App app({}, base_);
    ASSERT_NO_FATAL_FAILURE(start(app));
    TZonar& z = *app.zonar;
    QComboBox* dn = z.findChild<QComboBox*>("DName");
    auto entryOf = [&](const std::string& file) {
        const auto it = std::find(z.model.ListBox1.begin(), z.model.ListBox1.end(), file);
        return it == z.model.ListBox1.end() ? -1 : int(it - z.model.ListBox1.begin());
    };
    const int at = entryOf(chosen);
    ASSERT_GE(at, 0);
    ASSERT_EQ(dn->itemText(at), "Twin");
    ASSERT_EQ(dn->itemText(entryOf(other)), "Twin");
    dn->setCurrentIndex(at);
    emit dn->activated(at);
    const int low = chosen == "12-3.dev" ? 3 : 5;
    ASSERT_EQ(std::pair(z.model.wasadrh, z.model.wasadrl), std::pair(12, low));
    EXPECT_EQ(dn->currentIndex(), at);
    ASSERT_NO_FATAL_FAILURE(save(app));
    EXPECT_EQ(dn->currentIndex(), at);
    EXPECT_EQ(z.model.box("DName").index, at);
    EXPECT_EQ(std::pair(z.model.wasadrh, z.model.wasadrl), std::pair(12, low));
    const bussim::Programmed image = sim_->programmed(12, std::uint8_t(low));
    // Saved again as it stays shown: nothing changes.
    const Files before = snapshot(base_);
    ASSERT_NO_FATAL_FAILURE(save(app));
    const Files again = snapshot(base_);
    EXPECT_TRUE(again == before) << changes(before, again);
    EXPECT_EQ(sim_->programmed(12, std::uint8_t(low)).conf, image.conf);
    z.Button4Click(true);
    Files removed = before;
    removed.erase("devices aliases/" + chosen);
    const Files after = snapshot(base_);
    EXPECT_TRUE(after == removed) << changes(removed, after);
    EXPECT_EQ(entryOf(chosen), -1);
    EXPECT_GE(entryOf(other), 0);
    app.finish();
}

INSTANTIATE_TEST_SUITE_P(Devices, TwoOfOneName, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& i) { return i.param ? "Second" : "First"; });

// Maintenance requests through the event queue for devices whose load
// fails (deleted; a control byte; with names that hold a slash and code
// page letters): the request is set aside as not done with one line naming
// the device, no command or block reaches any device (status queries go
// on), and no file of the installation changes.
TEST_F(AppSaveTest, AMaintenanceRequestForADeviceThatCannotBeLoadedRunsNothing) {
    const fs::path aliases = fs::path(base_) / "devices aliases";
    const std::pair<const char*, const char*> named[] = {
        {"55-5.dev", "Kuchnia/Jadalnia"}, {"55-7.dev", "ROLETY D\xD3\xA3"}};
    for (const auto& [file, name] : named) {
        auto lines = common::readLines(aliases / file).value();
        lines.at(0) = name;
        ASSERT_TRUE(common::writeLines(aliases / file, lines, common::Durability::Durable));
    }
    App app({}, base_);
    ASSERT_NO_FATAL_FAILURE(start(app));
    show(*app.zonar, "Kitchen");
    fs::remove(aliases / "55-4.dev");
    std::ofstream(aliases / "55-5.dev", std::ios::binary | std::ios::app) << '\x01';
    fs::remove(aliases / "55-7.dev");
    const fs::path emails = fs::path(base_) / "emails";
    fs::create_directories(emails);
    const Files before = support::snapshot(base_, {"logs", "db", ".spares", "emails"});
    const std::size_t framesBefore = sim_->framesFromPc().size();
    int n = 0;
    for (const char* dev : {"Bathroom", "Kuchnia/Jadalnia", "ROLETY D\xD3\xA3"}) {
        for (const char* command : {"ZnSaveCfg", "ZnFwUpgrade", "ZnUpdateIrCodes"}) {
            SCOPED_TRACE(std::string(dev) + "; " + command);
            const std::string request = "support" + std::to_string(++n) + ".run";
            ASSERT_TRUE(common::writeWhole(emails / request, "PC; " + std::string(dev) + "; " + command + "\r\n",
                                           common::WriteMode::Create));
            ASSERT_TRUE(settle([&] {
                app.queue->AutoQueryTimer();
                return !fs::exists(emails / request);
            }));
            EXPECT_TRUE(fs::exists(emails / "failed" / request)) << "set aside as not done";
            const QString file = QString::fromStdString(request);
            EXPECT_TRUE(settle([&] { return !app.results->lines().filter(file).isEmpty(); }));
            const QStringList said = app.results->lines().filter(file);
            ASSERT_EQ(said.size(), 1) << app.results->lines().join("\n").toStdString();
            EXPECT_TRUE(said[0].contains(common::fromCp1250("\"" + std::string(dev) + "\" could not be loaded")))
                << said[0].toStdString();
            EXPECT_FALSE(app.zonar->uploading());
        }
    }
    const auto frames = sim_->framesFromPc();
    for (std::size_t i = framesBefore; i < frames.size(); ++i) {
        const bussim::Bytes& f = frames[i];
        const std::string payload(f.begin() + std::min<std::size_t>(3, f.size()), f.end());
        EXPECT_TRUE(payload == "q" || payload == "OK") << "frame to " << int(f[1]) << "," << int(f[2]);
    }
    const Files after = support::snapshot(base_, {"logs", "db", ".spares", "emails"});
    EXPECT_EQ(after, before) << changes(before, after);
    EXPECT_EQ(std::pair(app.zonar->model.wasadrh, app.zonar->model.wasadrl), std::pair(55, 3));
    app.finish();
}

// Every maintenance command for devices whose names some of their files
// cannot carry (from the shared name table, and a slash, "..", a tab, 200
// Polish letters): each request ends in the tick that takes it, run or set
// aside, and is said at most once; none is taken again.
TEST_F(AppSaveTest, EveryMaintenanceRequestForADeviceOfAnOddNameEnds) {
    const fs::path aliases = fs::path(base_) / "devices aliases";
    std::vector<std::string> names{"Kuchnia/Jadalnia", "..", "Kuch\tnia", std::string(200, '\xB3')};
    for (const auto& c : support::nameCases("")) {
        const std::string name = common::shownName(c.disk);
        if (c.disk.find('\n') == std::string::npos && common::isSafeName(name) &&
            common::diskName(name + ".txt").size() > common::kNameMaxBytes)
            names.push_back(name);
    }
    const char* files[] = {"12-3.dev", "12-4.dev", "12-5.dev", "55-4.dev", "55-5.dev", "55-7.dev", "99-99.dev"};
    ASSERT_GE(std::size(files), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        auto lines = common::readLines(aliases / files[i]).value();
        lines.at(0) = names[i];
        ASSERT_TRUE(common::writeLines(aliases / files[i], lines, common::Durability::Durable));
    }
    App app({}, base_);
    ASSERT_NO_FATAL_FAILURE(start(app));
    show(*app.zonar, "Kitchen");
    const fs::path emails = fs::path(base_) / "emails";
    fs::create_directories(emails);
    int n = 0;
    for (const std::string& dev : names) {
        for (const MaintenanceCommand& command : maintenanceCommands()) {
            SCOPED_TRACE(common::printable(dev) + "; " + std::string(command.word));
            const std::string request = "support" + std::to_string(++n) + ".run";
            ASSERT_TRUE(common::writeWhole(emails / request, "PC; " + dev + "; " + std::string(command.word) + "\r\n",
                                           common::WriteMode::Create));
            ASSERT_TRUE(settle([&] {
                app.queue->AutoQueryTimer();
                return !fs::exists(emails / request);
            }));
            app.zonar->uploads().stop("test");
            for (int more = 0; more < 3; ++more) app.queue->AutoQueryTimer();
            EXPECT_FALSE(fs::exists(emails / request)) << "taken again";
            EXPECT_LE(app.results->lines().filter(QString::fromStdString(request)).size(), 1);
        }
    }
    app.finish();
}

// An address change through the form against the simulator: block "w" goes
// to the device's address, "u" to the new one of the address boxes, "W"
// and "U" to the old again; the device answers each where it was sent and
// then lives at the new address. A second change, from the device now
// listed at the new address, goes the same way.
TEST_F(AppSaveTest, AnAddressChangeIsAcknowledgedAtEveryAddressItsBlocksGoTo) {
    App app({}, base_);
    ASSERT_NO_FATAL_FAILURE(start(app));
    TZonar& z = *app.zonar;
    show(z, "Kitchen");
    auto change = [&](int from, int to) {
        SCOPED_TRACE(std::to_string(from) + " -> " + std::to_string(to));
        QComboBox* low = z.findChild<QComboBox*>("DAddrL");
        low->setCurrentIndex(low->findText(QString::number(to)));
        low->setEditText(QString::number(to));
        const std::size_t first = sim_->lines().size();
        ASSERT_NO_FATAL_FAILURE(save(app));
        std::vector<std::string> blocks;
        const auto lines = sim_->lines();
        for (std::size_t i = first; i < lines.size(); ++i)
            if (lines[i].rfind("block ", 0) == 0 || lines[i].rfind("address ", 0) == 0) blocks.push_back(lines[i]);
        const std::string at = "55," + std::to_string(from), next = "55," + std::to_string(to);
        EXPECT_EQ(blocks, (std::vector<std::string>{"block " + at + " conf w", "block " + next + " conf u",
                                                    "block " + at + " conf W", "block " + at + " conf U",
                                                    "address " + at + " -> " + next}));
        EXPECT_FALSE(app.results->lines().join("\n").contains("Error Writing config"));
        EXPECT_TRUE(fs::exists(fs::path(base_) / "devices aliases" / ("55-" + std::to_string(to) + ".dev")));
    };
    change(3, 9);
    // The device is listed at its new address too; shown from there, it
    // changes again.
    QComboBox* list = z.findChild<QComboBox*>("DName");
    const int entry = int(std::find(z.model.ListBox1.begin(), z.model.ListBox1.end(), "55-9.dev") -
                          z.model.ListBox1.begin());
    ASSERT_LT(entry, list->count());
    list->setCurrentIndex(entry);
    emit list->activated(entry);
    ASSERT_EQ(std::pair(z.model.wasadrh, z.model.wasadrl), std::pair(55, 9));
    change(9, 11);
    app.finish();
}

} // namespace
