// The configuration form through its buttons: a device that fails to load
// leaves the form on the one it shows, a step that re-selects the device
// after its own work finds it by its file, not its name, and the settings
// files read at start (btconfig.cfg, fosc.cfg, the heating captions) are
// never replaced when they exist, as an ordinary user meets them.
#include "zonar_fixture.h"

#include "common/diskname.h"
#include "common/text.h"
#include "common/textfile.h"
#include "domora/config/irtab.h"
#include "domora/config/maintenance.h"
#include "platform/system.h"
#include "support/killpoint.h"
#include "support/namecases.h"
#include "support/snapshot.h"
#include "support/testpaths.h"

#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <functional>
#include <map>

namespace fs = std::filesystem;
using namespace domora;

namespace {

using support::changes;
using support::Files;

Files snapshot(const fs::path& base) { return support::snapshot(base, {"logs", "db"}); }

// Runs `step`, pressing `button` on the question it shows; gives the
// question's text, empty when none was shown.
std::string answeringQuestion(QMessageBox::StandardButton button, const std::function<void()>& step) {
    std::string asked;
    QTimer timer;
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible() && box->button(button)) {
                asked = box->text().toStdString();
                box->button(button)->click();
            }
    });
    timer.start();
    step();
    return asked;
}

class ShownDeviceTest : public domora_test::ZonarFormTest {
protected:
    fs::path base() const { return g.path; }
    fs::path aliases() const { return base() / "devices aliases"; }
    int entryOf(TZonar& z, const std::string& file) {
        const auto& files = z.model.ListBox1;
        const auto at = std::find(files.begin(), files.end(), file);
        return at == files.end() ? -1 : int(at - files.begin());
    }
    // Chooses the list entry of `file` as a user does.
    void choose(TZonar& z, const std::string& file) {
        QComboBox* c = z.combo("DName");
        const int i = entryOf(z, file);
        ASSERT_GE(i, 0) << file;
        c->setCurrentIndex(i);
        emit c->activated(i);
    }
    // "Save Settings and Update"; the address of the upload it started
    // (0-0 for none), which is then ended.
    std::pair<int, int> save(TZonar& z) {
        frames.clear();
        z.findChild<QPushButton*>("Button1")->click();
        const bool started = z.uploading();
        z.uploads().stop("test");
        if (!started || frames.empty() || frames.front().size() < 3) return {0, 0};
        return {frames.front()[1], frames.front()[2]};
    }
    bool saw(const std::string& part) const {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(part) != std::string::npos; });
    }
};

// Kitchen (55-3) is shown; Bathroom's file cannot be loaded. Choosing
// Bathroom leaves the form on Kitchen, its list entry included, and Save
// writes and uploads only what Kitchen's own save does: Bathroom's name
// goes onto no file.
TEST_F(ShownDeviceTest, ADeviceThatFailsToLoadLeavesTheShownOneAndItsEntry) {
    const fs::path bathroom = aliases() / "55-4.dev";
    const std::string original = common::readFile(bathroom).value();
    struct Case {
        const char* what;
        std::function<void()> spoil;
    };
    const Case cases[] = {
        {"deleted", [&] { fs::remove(bathroom); }},
        {"a byte 0x01 appended", [&] { std::ofstream(bathroom, std::ios::binary | std::ios::app) << '\x01'; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(common::writeWhole(bathroom, original, common::WriteMode::Create));
        auto z = make();
        ASSERT_EQ(z->model.box("DName").text, "Kitchen");
        // Kitchen's own save, so that the next one changes nothing.
        ASSERT_EQ(save(*z), std::pair(55, 3));
        c.spoil();
        const Files before = snapshot(base());
        lines.clear();
        choose(*z, "55-4.dev");
        EXPECT_TRUE(saw("55-4.dev")) << "the failed load is said";
        EXPECT_EQ(z->model.box("DName").index, entryOf(*z, "55-3.dev"));
        EXPECT_EQ(z->combo("DName")->currentText().toStdString(), "Kitchen");
        EXPECT_EQ(std::pair(z->model.wasadrh, z->model.wasadrl), std::pair(55, 3));

        EXPECT_EQ(save(*z), std::pair(55, 3));
        EXPECT_TRUE(saw("Save configuration for device: Kitchen"));
        EXPECT_FALSE(saw("Save configuration for device: Bathroom"));
        const Files after = snapshot(base());
        EXPECT_EQ(after, before) << changes(before, after);
        EXPECT_EQ(common::readLines(aliases() / "55-3.dev").value().at(0), "Kitchen");
        EXPECT_FALSE(fs::exists(base() / "dMobile/devs/Bathroom.dev"));
        const auto& names = z->model.box("DName").items;
        EXPECT_EQ(std::count(names.begin(), names.end(), "Kitchen"), 1);
        // A file with a control byte still names its device: it stays
        // listed, and what is wrong with it is said.
        const bool spoilt = std::string(c.what) != "deleted";
        EXPECT_EQ(std::count(names.begin(), names.end(), "Bathroom"), spoilt ? 1 : 0);
        EXPECT_EQ(saw("55-4.dev (\"Bathroom\") holds control characters"), spoilt);
    }
}

// A request that names a device which cannot be loaded runs nothing, on no
// device: through the maintenance commands and "Generate layers", whatever
// the device's name holds. The form stays on Kitchen; no frame, no command,
// no file; the reason names the device and the form itself says nothing
// (the queue says the one line).
TEST_F(ShownDeviceTest, ACommandForADeviceThatCannotBeLoadedDoesNothing) {
    const fs::path bathroom = aliases() / "55-4.dev";
    const auto original = common::readLines(bathroom).value();
    std::vector<std::string> names{"Bathroom", "../Kitchen", "Kuchnia/Jadalnia"};
    // The named cases of the shared table (a name is one line of the file).
    for (const auto& c : support::nameCases(""))
        if (c.what.rfind("bytes ", 0) != 0 && c.disk.find('\n') == std::string::npos)
            names.push_back(common::shownName(c.disk));
    const std::pair<const char*, std::function<void()>> spoils[] = {
        {"deleted", [&] { fs::remove(bathroom); }},
        {"a control byte", [&] { std::ofstream(bathroom, std::ios::binary | std::ios::app) << '\x02'; }},
    };
    auto z = make();
    for (const std::string& name : names) {
        for (const auto& [how, spoil] : spoils) {
            SCOPED_TRACE(name + ", " + how);
            auto own = original;
            own.at(0) = name;
            ASSERT_TRUE(common::writeLines(bathroom, own, common::Durability::Durable));
            z->reloadList("", "55-3.dev");
            z->showModel();
            ASSERT_EQ(z->model.box("DName").text, "Kitchen");
            ASSERT_EQ(z->generateLayers(), "");
            spoil();
            Maintenance maintenance(
                g.path,
                MaintenanceHooks{.pausePolling = [] {},
                                 .showForm = [] {},
                                 .selectDevice = [&z](const std::string& n) { return z->selectDevice(n); },
                                 .shutdown = [] {},
                                 .uploadRunning = {}},
                z->maintenanceActions());
            const Files before = snapshot(base());
            frames.clear();
            commands.clear();
            lines.clear();
            for (const char* command : {"ZnSaveCfg", "ZnFwUpgrade", "ZnUpdateIrCodes", "ZnUpdateProfiles"}) {
                const std::string why = maintenance.support(name, command);
                EXPECT_NE(why.find("\"" + name + "\" could not be loaded"), std::string::npos) << why;
                EXPECT_FALSE(z->uploading()) << command;
            }
            const std::string layers = z->generateLayers();
            Files after = snapshot(base());
            if (std::string(how) == "deleted") {
                // A deleted device is no longer in the installation: the
                // list is written without it.
                EXPECT_EQ(layers, "");
                const auto written = common::readLines(base() / "layers-gen.txt").value();
                EXPECT_TRUE(std::none_of(written.begin(), written.end(),
                                         [&](const std::string& l) { return l.rfind(name + " - ", 0) == 0; }));
                after["layers-gen.txt"] = before.at("layers-gen.txt");
            } else {
                EXPECT_NE(layers.find("55-4.dev"), std::string::npos) << layers;
            }
            EXPECT_TRUE(frames.empty());
            EXPECT_EQ(commands, std::vector<std::string>{});
            EXPECT_EQ(after, before) << changes(before, after);
            EXPECT_EQ(lines, std::vector<std::string>{});
            EXPECT_EQ(z->model.box("DName").index, entryOf(*z, "55-3.dev"));
            EXPECT_EQ(std::pair(z->model.wasadrh, z->model.wasadrl), std::pair(55, 3));
            fs::remove(bathroom);
        }
    }
}

// "Kuchnia/Jadalnia" is shown, saved (uploaded at its address, its file
// named by address) and removed like any device; only the files named after
// it (the mobile export, the remote codes, the event folder) are left out,
// and that is said once. "Generate layers" lists it with its own captions.
TEST_F(ShownDeviceTest, ANameWithASlashIsShownSavedAndRemoved) {
    const fs::path bathroom = aliases() / "55-4.dev";
    auto own = common::readLines(bathroom).value();
    own.at(0) = "Kuchnia/Jadalnia";
    ASSERT_TRUE(common::writeLines(bathroom, own, common::Durability::Durable));
    auto z = make();
    const Files devices = snapshot(aliases());
    lines.clear();
    choose(*z, "55-4.dev");
    EXPECT_EQ(std::pair(z->model.wasadrh, z->model.wasadrl), std::pair(55, 4));
    EXPECT_EQ(z->combo("DName")->currentText().toStdString(), "Kuchnia/Jadalnia");
    EXPECT_EQ(z->model.caption("ADC1"), "Bath Sensor 1");
    EXPECT_EQ(save(*z), std::pair(55, 4));
    EXPECT_TRUE(saw("Save configuration for device: Kuchnia/Jadalnia"));
    EXPECT_EQ(common::readLines(bathroom).value().at(0), "Kuchnia/Jadalnia");
    choose(*z, "55-3.dev");
    choose(*z, "55-4.dev");
    EXPECT_EQ(save(*z), std::pair(55, 4));
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) {
                                return l.find("\"Kuchnia/Jadalnia\" cannot be a file or folder name") !=
                                       std::string::npos;
                            }),
              1)
        << "said once";
    EXPECT_FALSE(saw("Error saving")); // (the uploads the test stops say so)
    EXPECT_FALSE(saw("not a usable"));
    for (const char* made : {"dMobile/devs/Kuchnia", "Mobile/devs/Kuchnia", "AllEvents/Kuchnia", "ir/Kuchnia"})
        EXPECT_FALSE(fs::exists(base() / made)) << made;

    ASSERT_EQ(z->generateLayers(), "");
    const auto layers = common::readLines(base() / "layers-gen.txt").value();
    EXPECT_NE(std::find(layers.begin(), layers.end(), "Kuchnia/Jadalnia - Bath Sensor 1 (OK)"), layers.end());

    choose(*z, "55-4.dev");
    z->Button4Click(true);
    EXPECT_FALSE(fs::exists(bathroom));
    for (const auto& [file, bytes] : devices) {
        if (file != "55-4.dev" && file.size() > 4 && file.substr(file.size() - 4) == ".dev") {
            EXPECT_TRUE(fs::exists(aliases() / file)) << file;
        }
    }
    EXPECT_EQ(entryOf(*z, "55-4.dev"), -1);
}

// A device of any name is saved (its file named by its address) and
// uploaded at its address, twice over: only the files named after it that
// its name cannot carry are left out, and that is said once.
TEST_F(ShownDeviceTest, ADeviceOfAnOddNameIsSavedAndUploaded) {
    const fs::path bathroom = aliases() / "55-4.dev";
    const auto original = common::readLines(bathroom).value();
    for (const std::string& name :
         {std::string(200, '\xB3'), std::string("Kuchnia/Jadalnia"), std::string(".."), std::string("Kuch\tnia")}) {
        SCOPED_TRACE(common::printable(name));
        auto own = original;
        own.at(0) = name;
        ASSERT_TRUE(common::writeLines(bathroom, own, common::Durability::Durable));
        auto z = make();
        lines.clear();
        choose(*z, "55-4.dev");
        ASSERT_EQ(std::pair(z->model.wasadrh, z->model.wasadrl), std::pair(55, 4));
        for (int round = 0; round < 2; ++round) EXPECT_EQ(save(*z), std::pair(55, 4)) << round;
        EXPECT_TRUE(saw("Save configuration for device: " + common::printable(name)));
        EXPECT_FALSE(saw("Error saving"));
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& l) {
                                    return l.find("cannot be a file or folder name") != std::string::npos;
                                }),
                  1)
            << testing::PrintToString(lines);
        EXPECT_EQ(common::readLines(bathroom).value().at(0), name);
        // No timing set can carry the name: the remote timings say so and
        // send nothing.
        lines.clear();
        frames.clear();
        z->irTab->Button43Click();
        EXPECT_TRUE(saw("cannot name a timing set"));
        EXPECT_FALSE(z->uploading());
        EXPECT_TRUE(frames.empty());
        EXPECT_EQ(z->generateLayers(), "");
        const auto layers = common::readLines(base() / "layers-gen.txt").value();
        EXPECT_NE(std::find(layers.begin(), layers.end(), name + " - Bath Sensor 1 (OK)"), layers.end());
    }
}

// A listed device that cannot be loaded is removed by its own file once the
// user has picked it: the question names it, and the device shown stays
// shown. Anything shown or moved in the list since then takes that back.
TEST_F(ShownDeviceTest, AListedDeviceThatCannotBeLoadedCanBeRemoved) {
    const auto spoil = [&](const char* file) {
        std::ofstream(aliases() / file, std::ios::binary | std::ios::app) << '\x01';
    };
    spoil("55-4.dev");
    auto z = make();
    const Files before = snapshot(aliases());
    choose(*z, "55-4.dev");
    ASSERT_EQ(z->model.box("DName").index, entryOf(*z, "55-3.dev"));
    EXPECT_EQ(z->removeQuestion(), "Remove device \"Bathroom\" from system ?");
    // The question names it; "No" removes nothing.
    EXPECT_EQ(answeringQuestion(QMessageBox::No, [&] { z->Button4Click(false); }),
              "Remove device \"Bathroom\" from system ?");
    EXPECT_EQ(changes(before, snapshot(aliases())), "");
    EXPECT_EQ(answeringQuestion(QMessageBox::Yes, [&] { z->Button4Click(false); }),
              "Remove device \"Bathroom\" from system ?");
    Files gone = before;
    for (const auto& [f, b] : snapshot(aliases())) gone.erase(f);
    EXPECT_EQ(gone.size(), 1u);
    EXPECT_TRUE(gone.count("55-4.dev"));
    EXPECT_EQ(entryOf(*z, "55-4.dev"), -1);
    EXPECT_EQ(z->model.box("DName").index, entryOf(*z, "55-3.dev"));
    EXPECT_EQ(z->combo("DName")->currentText().toStdString(), "Kitchen");
    EXPECT_EQ(std::pair(z->model.wasadrh, z->model.wasadrl), std::pair(55, 3));
    EXPECT_EQ(z->removeQuestion(), "Remove device \"Kitchen\" from system ?");

    spoil("55-5.dev");
    z->reloadList("", "55-3.dev");
    const std::pair<const char*, std::function<void()>> since[] = {
        {"another device shown", [&] { choose(*z, "55-7.dev"); }},
        {"a request shows a device", [&] { ASSERT_TRUE(z->selectDevice("Kitchen")); }},
        {"the list moved without a load",
         [&] { z->combo("DName")->setCurrentIndex(entryOf(*z, "55-7.dev")); }},
    };
    for (const auto& [what, step] : since) {
        SCOPED_TRACE(what);
        choose(*z, "55-5.dev");
        ASSERT_EQ(z->removeQuestion(), "Remove device \"Living Room\" from system ?");
        step();
        if (std::string(what) == "the list moved without a load") {
            lines.clear();
            z->Button4Click(true);
            EXPECT_TRUE(saw("nothing removed"));
            EXPECT_TRUE(fs::exists(aliases() / "55-7.dev"));
        } else {
            EXPECT_EQ(z->removeQuestion(), "Remove device \"" + z->model.box("DName").text + "\" from system ?");
            EXPECT_NE(z->model.box("DName").text, "Living Room");
        }
        EXPECT_TRUE(fs::exists(aliases() / "55-5.dev"));
        ASSERT_TRUE(z->selectDevice("Kitchen"));
    }

    // The first entry of the list too.
    spoil("1-1.dev");
    z->reloadList("", "55-3.dev");
    choose(*z, "1-1.dev");
    EXPECT_EQ(z->removeQuestion(), "Remove device \"Heating\" from system ?");
    z->Button4Click(true);
    EXPECT_FALSE(fs::exists(aliases() / "1-1.dev"));
    EXPECT_TRUE(fs::exists(aliases() / "55-3.dev"));

    // Kitchen's own remote timings go to it.
    frames.clear();
    z->irTab->Button43Click();
    EXPECT_TRUE(z->uploading());
    z->uploads().stop("test");
}

// Remove goes by the file shown: a case twin of it in the list is another
// file, and once the shown file has left the list nothing is removed.
TEST_F(ShownDeviceTest, RemoveTakesOnlyTheShownFileNeverACaseTwin) {
    auto twin = common::readLines(aliases() / "55-3.dev").value();
    twin.at(0) = "Kitchen Twin";
    ASSERT_TRUE(common::writeLines(aliases() / "55-3.DEV", twin, common::Durability::Durable));
    auto z = make();
    ASSERT_GE(entryOf(*z, "55-3.DEV"), 0);
    choose(*z, "55-3.DEV");
    ASSERT_EQ(z->combo("DName")->currentText().toStdString(), "Kitchen Twin");
    ASSERT_EQ(z->model.box("DName").index, entryOf(*z, "55-3.DEV"));
    // The list moved to the twin that is not shown, without loading it.
    z->combo("DName")->setCurrentIndex(entryOf(*z, "55-3.dev"));
    lines.clear();
    z->Button4Click(true);
    EXPECT_TRUE(saw("nothing removed"));
    EXPECT_TRUE(fs::exists(aliases() / "55-3.dev"));
    EXPECT_TRUE(fs::exists(aliases() / "55-3.DEV"));
    // Back on the shown one: it goes, its twin stays.
    z->combo("DName")->setCurrentIndex(entryOf(*z, "55-3.DEV"));
    z->Button4Click(true);
    EXPECT_FALSE(fs::exists(aliases() / "55-3.DEV"));
    EXPECT_TRUE(fs::exists(aliases() / "55-3.dev"));

    // The shown file removed behind the form, and the list read again.
    choose(*z, "55-4.dev");
    fs::remove(aliases() / "55-4.dev");
    z->reloadList("", "");
    const Files before = snapshot(aliases());
    lines.clear();
    z->Button4Click(true);
    EXPECT_EQ(snapshot(aliases()), before);
    EXPECT_TRUE(saw("nothing removed"));

    // The shown file given another case behind the form, and the list read
    // again: no entry has its bytes or its text, the one of its text in any
    // case is the file shown.
    choose(*z, "55-5.dev");
    fs::rename(aliases() / "55-5.dev", aliases() / "55-5.DEV");
    z->reloadList("", "");
    z->combo("DName")->setCurrentIndex(entryOf(*z, "55-5.DEV"));
    lines.clear();
    z->Button4Click(true);
    EXPECT_FALSE(saw("nothing removed"));
    EXPECT_FALSE(fs::exists(aliases() / "55-5.DEV"));
}

// Kitchen's "55-3.dev" saved beside its case twin "55-3.DEV", which the
// list has first: the list stays on the file saved, so the next Save writes
// Kitchen again, and the twin stays as it was.
TEST_F(ShownDeviceTest, ASaveBesideACaseTwinListedFirstStaysOnTheFileSaved) {
    auto twin = common::readLines(aliases() / "55-3.dev").value();
    twin.at(0) = "Kitchen Twin";
    ASSERT_TRUE(common::writeLines(aliases() / "55-3.DEV", twin, common::Durability::Durable));
    const std::string twinBytes = common::readFile(aliases() / "55-3.DEV").value();
    auto z = make();
    ASSERT_LT(entryOf(*z, "55-3.DEV"), entryOf(*z, "55-3.dev"));
    choose(*z, "55-3.dev");
    ASSERT_EQ(z->combo("DName")->currentText().toStdString(), "Kitchen");
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        lines.clear();
        EXPECT_EQ(save(*z), std::pair(55, 3));
        EXPECT_TRUE(saw("Save configuration for device: Kitchen"));
        EXPECT_EQ(z->model.box("DName").index, entryOf(*z, "55-3.dev"));
        EXPECT_EQ(z->combo("DName")->currentText().toStdString(), "Kitchen");
    }
    EXPECT_EQ(common::readFile(aliases() / "55-3.DEV").value(), twinBytes);
}

// "Generate layers" lists a device whose file came after the form listed
// its devices, with its own captions.
TEST_F(ShownDeviceTest, GenerateLayersTakesADeviceFileAddedSinceTheList) {
    auto z = make();
    auto attic = common::readLines(aliases() / "55-4.dev").value();
    attic.at(0) = "Attic";
    attic.at(3) = "9";
    ASSERT_TRUE(common::writeLines(aliases() / "55-9.dev", attic, common::Durability::Durable));
    EXPECT_EQ(z->generateLayers(), "");
    const auto layers = common::readLines(base() / "layers-gen.txt").value();
    EXPECT_NE(std::find(layers.begin(), layers.end(), "Attic - Bath Sensor 1 (OK)"), layers.end());
}

// Remove takes the file the shown values came from, never another device's:
// not the file the edited address boxes name.
TEST_F(ShownDeviceTest, RemoveNeverDeletesTheDeviceTheAddressBoxesName) {
    auto z = make();
    choose(*z, "55-4.dev");
    z->combo("DAddrL")->setCurrentIndex(z->combo("DAddrL")->findText("3"));
    z->combo("DAddrL")->setEditText("3");
    const Files before = snapshot(aliases());
    z->Button4Click(true);
    const Files after = snapshot(aliases());
    Files gone = before;
    for (const auto& [f, b] : after) gone.erase(f);
    EXPECT_EQ(gone.size(), 1u) << changes(before, after);
    EXPECT_TRUE(gone.count("55-4.dev")) << changes(before, after);
    EXPECT_TRUE(fs::exists(aliases() / "55-3.dev"));

    // A list entry moved to another device without loading it names a
    // device that is not shown: nothing is removed.
    choose(*z, "55-5.dev");
    z->combo("DName")->setCurrentIndex(entryOf(*z, "55-3.dev"));
    lines.clear();
    z->Button4Click(true);
    EXPECT_TRUE(fs::exists(aliases() / "55-3.dev"));
    EXPECT_TRUE(fs::exists(aliases() / "55-5.dev"));
    EXPECT_TRUE(saw("nothing removed"));
}

// No device of the list can be loaded at the form's creation: no entry
// names values that were not loaded, and Save writes and uploads nothing,
// whatever the address boxes say.
TEST_F(ShownDeviceTest, NothingIsSavedWhenNoDeviceCanBeLoaded) {
    const auto files = common::listSorted(aliases(), "*.dev");
    for (const auto& f : files) std::ofstream(f.in(aliases()), std::ios::binary | std::ios::app) << '\x01';
    auto z = std::make_unique<TZonar>(g, r, hooks());
    EXPECT_TRUE(saw("1-1.dev")) << "the failed load is said";
    // Each listed file is said in one line, and nothing else is: no line
    // for a device past the list.
    EXPECT_EQ(lines.size(), files.size()) << ::testing::PrintToString(lines);
    for (const auto& f : files)
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& l) { return l.find(" " + f.text + " ") != std::string::npos; }),
                  1)
            << f.text;
    EXPECT_EQ(z->model.box("DName").index, -1);
    EXPECT_EQ(z->model.wasadrh, 0);
    z->doinitialstuff(); // btconfig.cfg is made by it, not by a save
    const Files before = snapshot(aliases());
    for (const char* address : {"55", "1"}) {
        z->combo("DAddrH")->setEditText(address);
        z->combo("DAddrL")->setEditText(address == std::string("1") ? "1" : "3");
        EXPECT_EQ(save(*z), std::pair(0, 0));
        EXPECT_TRUE(frames.empty());
        Files after = snapshot(aliases());
        // The registry keeps its calibration files itself.
        std::erase_if(after, [](const auto& f) { return f.first.ends_with(".cal"); });
        Files devices = before;
        std::erase_if(devices, [](const auto& f) { return f.first.ends_with(".cal"); });
        EXPECT_EQ(after, devices) << changes(devices, after);
    }
    EXPECT_FALSE(fs::exists(base() / "dMobile/devs"));
    EXPECT_TRUE(saw("no device is shown, nothing saved"));
}

// btconfig.cfg cannot be read at start (a folder stands in its place), so
// the boxes hold stand-ins; it is mended before Save. The save reads the
// mended file again: its values are kept and uploaded, never the stand-ins.
TEST_F(ShownDeviceTest, ASaveReadsBtconfigMendedAfterStart) {
    const fs::path bt = base() / "btconfig.cfg";
    fs::create_directories(bt);
    auto z = make();
    z->doinitialstuff();
    EXPECT_TRUE(saw("btconfig.cfg"));
    fs::remove(bt);
    ASSERT_TRUE(common::writeWhole(bt, "xyz\r\n7654321\r\n", common::WriteMode::Create));
    EXPECT_EQ(save(*z), std::pair(55, 3));
    EXPECT_EQ(common::readFile(bt).value_or(""), "xyz\r\n7654321\r\n");
    EXPECT_EQ(z->model.bthost, "xyz");
    EXPECT_EQ(z->model.btpass, std::string("7654321") + std::string(6, '\0'));
}

// Two devices named Kitchen, 12-4 and 55-3. "Update Codes" on the second
// uploads its tables and shows it again, so "Remove Device" then removes
// the second, and the first stays.
TEST_F(ShownDeviceTest, UpdateCodesOnASecondTwinKeepsItShownForRemoval) {
    auto twin = common::readLines(fs::path(testpaths::sourceDir()) / "tests/domora/config/data/12-4.dev").value();
    twin.at(0) = "Kitchen";
    ASSERT_TRUE(common::writeLines(aliases() / "12-4.dev", twin, common::Durability::Durable));
    auto z = make();
    ASSERT_LT(entryOf(*z, "12-4.dev"), entryOf(*z, "55-3.dev")) << "55-3 is the second Kitchen";
    choose(*z, "55-3.dev");
    ASSERT_EQ(std::pair(z->model.wasadrh, z->model.wasadrl), std::pair(55, 3));
    frames.clear();
    z->findChild<QPushButton*>("Button28")->click();
    ASSERT_TRUE(z->uploading()) << "the IR tables go to the device";
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(std::pair(int(frames.front()[1]), int(frames.front()[2])), std::pair(55, 3));
    z->uploads().stop("test");
    EXPECT_EQ(z->model.box("DName").index, entryOf(*z, "55-3.dev"));
    EXPECT_EQ(std::pair(z->model.wasadrh, z->model.wasadrl), std::pair(55, 3));
    z->Button4Click(true);
    EXPECT_FALSE(fs::exists(aliases() / "55-3.dev"));
    EXPECT_TRUE(fs::exists(aliases() / "12-4.dev"));
}

// btconfig.cfg, fosc.cfg and the heating captions, each as the user nobody
// meets it: unreadable (mode 000), or ending with a DOS end-of-file byte.
// Neither start nor a save changes a byte of it; the 0x1A file's values are
// used, the unreadable one's defaults, and that is said. While btconfig.cfg
// cannot be read a save writes and uploads nothing: the upload would carry
// Bluetooth settings that are not the installation's.
TEST_F(ShownDeviceTest, ASettingsFileThatExistsIsNeverReplacedByDefaults) {
    const std::string het = "Lang/" + std::to_string(platform::windowsLocaleId()) + ".het";
    const auto builtin = decoder.heati;
    ASSERT_EQ(builtin[1], "Level:");
    std::string captions;
    for (int i = 1; i <= 50; ++i) captions += "Own caption " + std::to_string(i) + "\r\n";
    struct Case {
        const char* file;
        std::string bytes;
        bool unreadable;
        std::function<void(TZonar&)> used; // what the form goes on with
    };
    const std::vector<Case> cases{
        {"btconfig.cfg", "xyz\r\n7654321\r\n\x1A", false,
         [](TZonar& z) {
             EXPECT_EQ(z.combo("Edit9")->currentText(), "xyz");
             EXPECT_EQ(z.model.btpass, std::string("7654321") + std::string(6, '\0'));
         }},
        {"btconfig.cfg", "xyz\r\n7654321\r\n", true,
         [](TZonar& z) {
             EXPECT_EQ(z.combo("Edit9")->currentText(), "var");
             EXPECT_EQ(z.combo("Edit10")->currentText(), "608297");
         }},
        {"fosc.cfg", "24\r\n;Zonar,Outrix,Thermion Oscillator Frequency - DONT ALTER THIS FILE\r\n\x1A", false,
         [](TZonar& z) { EXPECT_EQ(z.DIV_IR_TIM, 4); }},
        {"fosc.cfg", "24\r\n", true, [](TZonar& z) { EXPECT_EQ(z.DIV_IR_TIM, 2); }},
        {het.c_str(), captions + "\x1A", false, [this](TZonar&) { EXPECT_EQ(decoder.heati[50], "Own caption 50"); }},
        {het.c_str(), captions, true, [&](TZonar&) { EXPECT_EQ(decoder.heati, builtin); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.unreadable ? ", unreadable" : ", ending with 0x1A"));
        const fs::path file = base() / c.file;
        fs::create_directories(file.parent_path());
        ASSERT_TRUE(common::writeWhole(file, c.bytes, common::WriteMode::Create));
        if (c.unreadable) fs::permissions(file, fs::perms::none);
        ASSERT_TRUE(support::giveToNobody(dir_.path()));
        lines.clear();
        decoder.heati = builtin;
        const Files devices = snapshot(aliases());
        const auto stamp = common::stampOf(file);
        std::pair<int, int> uploaded;
        {
            support::AsNobody nobody;
            ASSERT_TRUE(nobody.ok());
            auto z = make();
            z->doinitialstuff();
            EXPECT_EQ(common::stampOf(file), stamp) << "start left it as it was";
            c.used(*z);
            uploaded = save(*z);
            EXPECT_EQ(common::stampOf(file), stamp) << "the save left it as it was";
        }
        EXPECT_EQ(common::readFile(file, common::FileBound{1 << 20, 0, false}), c.bytes) << "as it was";
        if (c.unreadable) {
            EXPECT_TRUE(saw("Permission denied")) << "the reason is said";
            EXPECT_TRUE(saw("defaults are used")) << "and what stands in for it";
        }
        const bool btUnknown = c.unreadable && std::string(c.file) == "btconfig.cfg";
        EXPECT_EQ(uploaded, btUnknown ? std::pair(0, 0) : std::pair(55, 3));
        if (btUnknown) {
            EXPECT_TRUE(saw("nothing saved and nothing uploaded"));
            EXPECT_EQ(snapshot(aliases()), devices);
        }
        fs::remove(file);
    }
}

} // namespace
