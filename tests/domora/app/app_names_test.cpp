// Names at the edges of what a file name may take, through the wired
// application and the bus simulator on a pty: devices named close to the
// longest a name may be are saved and uploaded, "Update Codes" for a name no
// file can carry still sends the tables, a device file beside its case twin
// stays its own, and each bad device file is said once at start.
#include "domora/app/app.h"

#include "common/codepage.h"
#include "common/diskname.h"
#include "common/names.h"
#include "common/text.h"
#include "common/textfile.h"
#include "domora/config/irtab.h"
#include "domora/core/filename.h"
#include "domora/core/messages.h"
#include "domora/config/zonar_form.h"
#include "domora/forms/main_form.h"
#include "domora/forms/results_form.h"
#include "fixtures/app.h"
#include "sim.h"
#include "support/namecases.h"
#include "support/pty.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>

namespace fs = std::filesystem;
using namespace domora;

namespace {

class AppNamesTest : public fixture::AppInstallation {
protected:
    AppNamesTest() : AppInstallation("domora-app-names") {}
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(AppInstallation::SetUp());
        fixture::copyKeyMaterial(base_);
        aliases_ = fs::path(base_) / "devices aliases";
    }
    void TearDown() override {
        if (sim_) sim_->stop();
        pty_.close();
        AppInstallation::TearDown();
    }
    // The bus simulator with room controllers at these addresses.
    void startBus(const std::vector<std::pair<int, int>>& devices) {
        ASSERT_EQ(pty_.open(), 0);
        fixture::writeComCfg(base_, pty_.name());
        bussim::Config cfg;
        for (const auto& [h, l] : devices) {
            bussim::Device d;
            d.h = std::uint8_t(h);
            d.l = std::uint8_t(l);
            cfg.devices.push_back(d);
        }
        cfg.okTimeoutMs = 3000;
        sim_ = std::make_unique<bussim::Simulator>(cfg);
        sim_->start(pty_.master());
    }
    // A room controller's file under `file`: Kitchen's lines with this name
    // and address.
    void writeDevice(const std::string& file, const std::string& name, int h, int l) {
        auto lines = common::readLines(aliases_ / "55-3.dev").value();
        lines.at(0) = name;
        lines.at(2) = std::to_string(h);
        lines.at(3) = std::to_string(l);
        ASSERT_TRUE(common::writeLines(aliases_ / file, lines, common::Durability::Durable));
    }
    // domora with its configuration form shown; the port open when a bus runs.
    void start(App& app) {
        app.createForms();
        ASSERT_TRUE(app.zonar);
        app.zonar->show();
        ASSERT_TRUE(settle([&] { return app.zonar->isVisible(); }));
        if (sim_) ASSERT_TRUE(settle([&] { return app.comm->portOpen(); }));
    }
    // Chooses the list entry of this file, as a user picks a device.
    static void show(TZonar& z, const std::string& disk) {
        const auto& files = z.model.ListBox1Disk;
        const auto at = std::find(files.begin(), files.end(), disk);
        ASSERT_NE(at, files.end()) << common::printable(disk);
        QComboBox* c = z.findChild<QComboBox*>("DName");
        const int i = int(at - files.begin());
        c->setCurrentIndex(i);
        emit c->activated(i);
        ASSERT_EQ(z.model.fileDisk, disk);
    }
    // "Save Settings and Update", and the upload to its end.
    void save(App& app) {
        app.zonar->findChild<QPushButton*>("Button1")->click();
        ASSERT_TRUE(settle([&] { return !app.zonar->uploading(); }, 6000));
    }
    static int linesWith(App& app, const std::string& cp1250) {
        return int(app.results->lines().filter(common::fromCp1250(cp1250)).size());
    }
    static std::string said(App& app) { return app.results->lines().join("\n").toStdString(); }

    fs::path aliases_;
    support::Pty pty_;
    std::unique_ptr<bussim::Simulator> sim_;
};

// --- names close to the longest a file name may take ----------------------------

struct Letters {
    const char* what;
    std::string letter; // as the device file holds it (code page text)
};

// A name of that letter whose disk form is `bytes` long, padded with "x".
std::string nameOfDiskLength(const std::string& letter, std::size_t bytes) {
    std::string name;
    while (common::diskName(name + letter).size() <= bytes) name += letter;
    while (common::diskName(name).size() < bytes) name += 'x';
    return name;
}

class LongNames : public AppNamesTest, public ::testing::WithParamInterface<Letters> {};

// Each device, saved twice: its file written and its settings uploaded
// every time. A name that its files can take with their endings has its
// mobile export and remote codes; one that cannot has them left out, said
// in one line for the run; the run templates too long to be named are said
// once too, and no file is said one by one.
TEST_P(LongNames, EachDeviceIsSavedAndUploadedAndWhatItsNameCannotCarryIsSaidOnce) {
    const std::size_t lengths[] = {240, 243, 247, 251, 252, 255};
    std::vector<std::pair<int, int>> addresses;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < std::size(lengths); ++i) {
        addresses.push_back({60, int(i) + 1});
        names.push_back(nameOfDiskLength(GetParam().letter, lengths[i]));
        ASSERT_EQ(common::diskName(names.back()).size(), lengths[i]);
        ASSERT_NO_FATAL_FAILURE(writeDevice("60-" + std::to_string(i + 1) + ".dev", names.back(), 60, int(i) + 1));
    }
    ASSERT_NO_FATAL_FAILURE(startBus(addresses));
    App app({}, base_);
    ASSERT_NO_FATAL_FAILURE(start(app));
    const fs::path base(base_);
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        const std::string file = "60-" + std::to_string(i + 1) + ".dev";
        SCOPED_TRACE(std::to_string(lengths[i]) + " bytes");
        for (int round = 0; round < 2; ++round) {
            ASSERT_NO_FATAL_FAILURE(show(*app.zonar, file));
            sim_->forgetProgrammed();
            ASSERT_NO_FATAL_FAILURE(save(app));
            EXPECT_GT(sim_->programmed(60, std::uint8_t(i + 1)).blocks, 0) << said(app);
            EXPECT_EQ(common::readLines(aliases_ / file).value().at(0), name);
        }
        const std::string disk = common::diskName(name);
        const bool carried = disk.size() + 4 <= 255;
        for (const fs::path& f : {base / "dMobile/devs" / (disk + ".dev"), base / "Mobile/devs" / (disk + ".dev"),
                                  base / "ir" / (disk + ".txt")}) {
            std::error_code ec;
            EXPECT_EQ(fs::exists(f, ec), carried) << f;
        }
        EXPECT_EQ(linesWith(app, "\"" + name + "\" cannot be a file or folder name"), carried ? 0 : 1) << said(app);
        // Templates "<name> - <event>.run" in the folder of the name's plain
        // letters: "Program 1" the shortest event, "... Out 24 (toggle)" the longest.
        const std::string plain = common::getascival(name);
        const int templatesSaid = linesWith(app, "\"" + name + "\": the run templates");
        if (canNameFile(plain) && plain.size() + 3 + 9 + 4 > 255)
            EXPECT_EQ(templatesSaid, 1) << said(app);
        else if (plain.size() + 3 + 23 + 4 <= 255)
            EXPECT_EQ(templatesSaid, 0) << said(app);
        else
            EXPECT_LE(templatesSaid, 1) << said(app);
    }
    EXPECT_EQ(linesWith(app, "Error saving device settings"), 0) << said(app);
    EXPECT_EQ(linesWith(app, "Error writing file"), 0) << said(app);
    EXPECT_EQ(linesWith(app, "File name too long"), 0) << said(app);
    app.finish();
}

INSTANTIATE_TEST_SUITE_P(Letters, LongNames,
                         ::testing::Values(Letters{"Ascii", "k"}, Letters{"CodePage", "\xB3"},
                                           // UTF-8 bytes of "ł" in a file read as the code page
                                           Letters{"Utf8", "\xC5\x82"}),
                         [](const auto& info) { return std::string(info.param.what); });

// --- "Update Codes" for a name no file can carry --------------------------------

TEST_F(AppNamesTest, UpdateCodesForANameNoFileCanCarrySendsTheTablesAndLeavesOutTheLists) {
    const std::string name = "Kuchnia/Jadalnia";
    ASSERT_NO_FATAL_FAILURE(writeDevice("55-4.dev", name, 55, 4));
    ASSERT_NO_FATAL_FAILURE(startBus({{55, 4}}));
    App app({}, base_);
    ASSERT_NO_FATAL_FAILURE(start(app));
    ASSERT_NO_FATAL_FAILURE(show(*app.zonar, "55-4.dev"));
    const auto irBefore = support::listedTexts(fs::path(base_) / "ir");
    IrTab& tab = *app.zonar->irTab;
    tab.Edit1->setText("TV");
    tab.Edit3->setText("$3#1A2B");
    tab.Button29Click();
    sim_->forgetProgrammed();
    tab.Button28Click();
    ASSERT_TRUE(settle([&] { return !app.zonar->uploading(); }, 6000));
    const bussim::Programmed p = sim_->programmed(55, 4);
    // The header of the first table and the external code as sent.
    EXPECT_EQ(std::vector<int>(p.ir[0].begin(), p.ir[0].begin() + 4), (std::vector<int>{254, 55, 4, 0x70})) << said(app);
    EXPECT_EQ(p.ir[2][4], 3);    // protocol of the external code
    EXPECT_EQ(p.ir[7][4], 0x1A); // its fifth byte
    EXPECT_EQ(p.ir[8][4], 0x2B);
    EXPECT_EQ(support::listedTexts(fs::path(base_) / "ir"), irBefore) << "no list file under any name";
    EXPECT_FALSE(fs::exists(fs::path(base_) / "ir/Kuchnia"));
    EXPECT_EQ(linesWith(app, "\"" + name + "\" cannot be a file or folder name"), 1) << said(app);
    EXPECT_EQ(linesWith(app, "nothing changed"), 0) << said(app);
    app.finish();
}

// --- a case twin ------------------------------------------------------------------

// "55-3.DEV" (KitchenTwin) beside Kitchen's "55-3.dev": a save of the twin
// writes the twin's own file; Kitchen's stays as it was, and both are
// listed, shown and loaded again after a restart.
TEST_F(AppNamesTest, ASavedCaseTwinLeavesTheOtherTwinAsItWas) {
    ASSERT_NO_FATAL_FAILURE(writeDevice("55-3.DEV", "KitchenTwin", 55, 3));
    ASSERT_NO_FATAL_FAILURE(startBus({{55, 3}}));
    const std::string kitchen = common::readFile(aliases_ / "55-3.dev").value();
    {
        App app({}, base_);
        ASSERT_NO_FATAL_FAILURE(start(app));
        ASSERT_NO_FATAL_FAILURE(show(*app.zonar, "55-3.DEV"));
        ASSERT_EQ(app.zonar->model.box("DName").text, "KitchenTwin");
        QComboBox* speed = app.zonar->findChild<QComboBox*>("RSspeed");
        const QString other = speed->currentText() == "57600" ? "38400" : "57600";
        speed->setCurrentText(other);
        ASSERT_NO_FATAL_FAILURE(save(app));
        EXPECT_EQ(common::readFile(aliases_ / "55-3.dev").value(), kitchen) << said(app);
        const auto twin = common::readLines(aliases_ / "55-3.DEV").value();
        EXPECT_EQ(twin.at(0), "KitchenTwin");
        EXPECT_EQ(twin.at(4), other.toStdString());
        EXPECT_EQ(app.zonar->model.fileDisk, "55-3.DEV") << "the list shows the twin just saved";
        EXPECT_EQ(app.zonar->model.box("DName").text, "KitchenTwin");
        EXPECT_EQ(linesWith(app, "the run templates"), 0) << said(app);
        app.finish();
    }
    App again({}, base_);
    ASSERT_NO_FATAL_FAILURE(start(again));
    EXPECT_EQ(again.zonar->model.ListBox1Disk.size(), again.zonar->model.box("DName").items.size());
    for (const auto& [disk, name] : {std::pair<std::string, std::string>{"55-3.dev", "Kitchen"}, {"55-3.DEV", "KitchenTwin"}}) {
        SCOPED_TRACE(disk);
        ASSERT_NO_FATAL_FAILURE(show(*again.zonar, disk));
        EXPECT_EQ(again.zonar->model.box("DName").text, name);
    }
    again.finish();
}

// --- bad device files at start ----------------------------------------------------

// Reading refused as it is for a user without the right: the process lets
// go of the capabilities that read past a file's mode, and takes them back.
class NoReadOverride {
public:
    NoReadOverride() {
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        if (syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        active_ = syscall(SYS_capset, &header_, lowered) == 0;
    }
    ~NoReadOverride() {
        if (active_) syscall(SYS_capset, &header_, saved_);
    }

private:
    __user_cap_header_struct header_{};
    __user_cap_data_struct saved_[2]{};
    bool active_ = false;
};

// Seven kinds of bad device file, listed before every good one: each is
// said in one line of the start, and the form opens on the first device
// that loads.
TEST_F(AppNamesTest, EachBadDeviceFileIsSaidOnceAndTheFormOpensOnTheFirstThatLoads) {
    const std::string kitchen = common::readFile(aliases_ / "55-3.dev").value();
    std::string utf16 = "\xFF\xFE";
    for (char c : kitchen) utf16 += std::string{c, '\0'};
    struct Bad {
        const char* file;
        std::function<void(const fs::path&)> make;
    };
    const auto bytes = [](std::string b) {
        return [b](const fs::path& p) { std::ofstream(p, std::ios::binary) << b; };
    };
    const std::vector<Bad> bad = {
        {"0-1.dev", bytes("Ctl\x01Room\r\nZonar\r\n0\r\n1\r\n")},
        {"0-2.dev", bytes(utf16)},
        {"0-3.dev",
         [&](const fs::path& p) {
             std::ofstream(p, std::ios::binary) << kitchen;
             fs::permissions(p, fs::perms::none);
         }},
        {"0-4.dev", [](const fs::path& p) { fs::create_directory(p); }},
        {"0-5.dev", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
        {"0-6.dev", bytes("")},
        {"0-7.dev",
         [](const fs::path& p) {
             std::ofstream(p, std::ios::binary) << "Big\r\nZonar\r\n0\r\n7\r\n";
             fs::resize_file(p, std::uintmax_t(10) << 20);
         }},
    };
    for (const Bad& b : bad) ASSERT_NO_FATAL_FAILURE(b.make(aliases_ / b.file));
    NoReadOverride asAUser;
    const int probe = ::open((aliases_ / "0-3.dev").c_str(), O_RDONLY | O_CLOEXEC);
    if (probe >= 0) ::close(probe);
    ASSERT_LT(probe, 0) << "mode 000 must refuse this test's reading";
    App app({}, base_);
    app.createForms();
    ASSERT_TRUE(app.zonar);
    // The first file that loads is the first good one in the listing.
    EXPECT_EQ(app.zonar->model.fileDisk, "1-1.dev") << said(app);
    EXPECT_EQ(app.zonar->model.box("DName").text, "Heating");
    EXPECT_EQ(app.zonar->model.wasadrh, 1);
    app.zonar->show();
    ASSERT_TRUE(settle([&] { return app.zonar->isVisible(); }));
    // Lines reach the window in the order they were said: every line of the
    // start is there once this one is.
    admem("end of the start");
    ASSERT_TRUE(settle([&] { return linesWith(app, "end of the start") == 1; }));
    for (const Bad& b : bad) EXPECT_EQ(linesWith(app, b.file), 1) << b.file << "\n" << said(app);
    EXPECT_EQ(linesWith(app, "\"Heating\" could not be loaded"), 0) << said(app);
    app.finish();
}

} // namespace
