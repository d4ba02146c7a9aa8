// Every device file the project ships, given Polish names and events, goes
// through the configuration form's "Save Settings and Update" and comes
// back byte for byte; a name typed in "Change Name" lands as code page 1250.
#include "domora/config/rename_dialog.h"
#include "domora/config/zonar_form.h"

#include "common/codepage.h"
#include "common/textfile.h"
#include "domora/status/status.h"
#include "fixtures/installation.h"
#include "support/qt_app.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <QLineEdit>

#include <algorithm>
#include <cctype>
#include <vector>
#include "support/testpaths.h"

namespace fs = std::filesystem;
using namespace domora;

namespace {

// The 18 Polish letters between them, as the files hold them.
const std::string kLower = common::toCp1250(QStringLiteral("zażółć gęślą jaźń"));
const std::string kUpper = common::toCp1250(QStringLiteral("ZAŻÓŁĆ GĘŚLĄ JAŹŃ"));
const std::string kLight = common::toCp1250(QStringLiteral("Światło dzienne"));
const std::string kRoom = common::toCp1250(QStringLiteral("Pokój "));

// Names (device, analogue input 1, output or driven device 1, input 1) and
// events (analogue input 1 under, input 1 on 0) in Polish.
std::string polish(std::string bytes) {
    auto lines = common::splitLines(bytes);
    const auto set = [&](std::size_t line, const std::string& v) {
        if (lines.size() >= line) lines[line - 1] = v;
    };
    set(1, kRoom + lines.at(0));
    set(13, kUpper);
    set(77, kLower);
    set(187, kLight);
    set(195, kLower);
    set(219, kUpper);
    std::string out;
    for (const auto& l : lines) out += l + "\r\n";
    return out;
}

// A copy of the test installation whose one device file is `bytes`, and a
// configuration form on it.
struct Installation {
    Installation(const std::string& name, const std::string& bytes) {
        support::qtApp();
        g.path = fixture::copyInstallation(dir.path() / "base");
        fixture::copyKeyMaterial(g.path);
        const fs::path aliases = fs::path(g.path) / "devices aliases";
        for (const auto& e : fs::directory_iterator(aliases))
            if (e.path().extension() == ".dev") fs::remove(e.path());
        file = aliases / name;
        EXPECT_TRUE(common::writeWhole(file, bytes, common::WriteMode::Create));
        EXPECT_EQ(fixture::loadRegistry(r, g, [] { return fixture::startTime(); }), "");
        ZonarHooks h;
        h.runCommand = [](int, int, const std::string&) { return true; };
        h.loadTemperatures = [this] { decoder.loadTemperatureSources(); };
        h.heati = &decoder.heati;
        h.heatadcnames = &decoder.heatadcnames;
        h.withFlash = [this](const std::function<void(FlashState&)>& fn) { fn(flash); };
        h.write_bin_rs232 = [](std::span<const std::uint8_t>, bool) { return true; };
        h.autoQuery = [](TimerMode, int) {};
        z = std::make_unique<TZonar>(g, r, std::move(h));
    }
    void choose(const std::string& device) {
        z->model.box("DName").select(device);
        ASSERT_GE(z->model.box("DName").index, 0) << device;
        z->showModel();
        z->DNameChange();
    }

    support::TempDir dir{"domora-roundtrip"};
    Globals g;
    Registry r;
    StatusDecoder decoder{r, g, [] { return fixture::startTime(); }};
    FlashState flash;
    fs::path file;
    std::unique_ptr<TZonar> z;
};

std::string kindOf(const fs::path& file) {
    return common::lineAt(common::splitLines(common::readFile(file).value_or("")), 1);
}

// Every device file the project ships; `formsOnly`: those the form lists
// (alarm panels are registry-only devices).
std::vector<fs::path> shippedDeviceFiles(bool formsOnly = false) {
    const fs::path src = testpaths::sourceDir();
    std::vector<fs::path> files;
    for (const fs::path& dir : {src / "demo/devices aliases", src / "tests/fixtures/installation/devices aliases",
                               src / "tests/domora/config/data"}) {
        std::error_code ec;
        for (fs::directory_iterator e(dir, ec), end; !ec && e != end; e.increment(ec))
            if (e->path().extension() == ".dev" &&
                (!formsOnly || kindOf(e->path()) == "Zonar" || kindOf(e->path()) == "Outrix"))
                files.push_back(e->path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST(RoundTripTest, TheProjectShipsDeviceFilesOfEveryKind) {
    EXPECT_GE(shippedDeviceFiles().size(), 18u);
    EXPECT_GE(shippedDeviceFiles(true).size(), 16u);
}

class ShippedDeviceFile : public ::testing::TestWithParam<fs::path> {};

TEST_P(ShippedDeviceFile, SurvivesSaveSettingsAndUpdate) {
    const fs::path& from = GetParam();
    const std::string original = common::readFile(from).value();
    const auto lines = common::splitLines(original);
    const bool outrix = common::lineAt(lines, 243) == "ON";
    EXPECT_EQ(lines.size(), outrix ? 272u : 248u) << "not the length of its kind";
    const std::string before = polish(original);
    const QString seen = common::fromCp1250(before);
    for (const QChar c : QStringLiteral("ąćęłńóśźżĄĆĘŁŃÓŚŹŻ")) EXPECT_TRUE(seen.contains(c)) << int(c.unicode());
    Installation at(from.filename().string(), before);
    at.choose(kRoom + lines.at(0));
    at.z->Button1Click();
    EXPECT_EQ(common::readFile(at.file).value_or("<missing>"), before);
}

INSTANTIATE_TEST_SUITE_P(Shipped, ShippedDeviceFile, ::testing::ValuesIn(shippedDeviceFiles(true)),
                         [](const ::testing::TestParamInfo<fs::path>& i) {
                             std::string name = std::to_string(i.index) + "_";
                             for (const char c : i.param.parent_path().filename().string() + "_" +
                                                     i.param.stem().string())
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

// What is typed in "Change Name" lands as code page 1250; a character the
// code page lacks becomes "?", never a letter of the same byte ("à" is no "ŕ").
TEST(RoundTripTest, ANameTypedInChangeNameIsStoredAsCodePage1250) {
    const std::string original =
        common::readFile(fs::path(testpaths::sourceDir()) / "tests/domora/config/data/12-3.dev").value();
    struct Case {
        QString typed;
        std::string stored;
    };
    for (const Case& c : {Case{QStringLiteral("Światło dzienne"), "\x8Cwiat\xB3o dzienne"},
                          Case{QStringLiteral("Lampa à côté"), "Lampa ? c\xF4t\xE9"},
                          Case{QStringLiteral("Łazienka ☀"), "\xA3" "azienka ?"}}) {
        SCOPED_TRACE(c.typed.toStdString());
        Installation at("12-3.dev", original);
        TZonar* z = at.z.get();
        TOKBottomDlg dlg(*z, at.g.path);
        z->changeName = &dlg;
        at.choose("Lounge");
        z->GetDevName("ADC1");
        dlg.Edit1->setText(c.typed);
        dlg.OKBtnClick();
        z->Button1Click();
        const auto lines = common::readLines(at.file).value();
        ASSERT_EQ(lines.size(), 248u);
        EXPECT_EQ(lines[186], c.stored);
        // The caption file other programs read holds the same bytes.
        EXPECT_EQ(common::readLines(fs::path(at.g.path) / "devices aliases/12-3/ADC1.txt").value().at(0), c.stored);
        // And the form shows it again after the reload.
        z->DNameChange();
        EXPECT_EQ(z->model.caption("ADC1"), c.stored);
    }
}

} // namespace
