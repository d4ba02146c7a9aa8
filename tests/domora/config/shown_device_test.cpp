// The configuration form through its buttons: a device that fails to load
// leaves the form on the one it shows, a step that re-selects the device
// after its own work finds it by its file, not its name, and the settings
// files read at start (btconfig.cfg, fosc.cfg, the heating captions) are
// never replaced when they exist, as an ordinary user meets them.
#include "zonar_fixture.h"

#include "common/textfile.h"
#include "platform/system.h"
#include "support/killpoint.h"
#include "support/snapshot.h"
#include "support/testpaths.h"

#include <QComboBox>
#include <QPushButton>

#include <functional>
#include <map>

namespace fs = std::filesystem;
using namespace domora;

namespace {

using support::changes;
using support::Files;

Files snapshot(const fs::path& base) { return support::snapshot(base, {"logs", "db"}); }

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
        EXPECT_EQ(std::count(names.begin(), names.end(), "Bathroom"), 0) << "its file is no device file now";
    }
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
