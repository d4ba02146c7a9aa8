// Output and analogue profiles: the profile file, the EEPROM image and its
// five banks, the heating variant, and the double read-back fed with bank
// answers, alone and through the configuration form.
#include "domora/config/profiles.h"
#include "domora/config/zonar_form.h"
#include "domora/config/externtab.h"

#include "common/numbers.h"
#include "common/textfile.h"
#include "domora/core/messages.h"
#include "domora/status/status.h"
#include "fixtures/installation.h"
#include "support/qt_app.h"
#include "support/tempdir.h"

#include "zonar_fixture.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QPushButton>
#include <QTimer>

#include <functional>
#include "support/testpaths.h"

namespace fs = std::filesystem;
using namespace domora;

namespace {

using Bytes = std::vector<std::uint8_t>;

Profiles defaults() { return ReadProfiles({}); }

// Profile 3 with outputs 1 and 9 on and channel 1 at 512..768.
Profiles example() {
    Profiles p = defaults();
    for (int i = 0; i < PROFILES_USED; ++i) p[static_cast<std::size_t>(i)].profileno = i;
    p[3].o[1] = p[3].o[9] = true;
    p[3].adcmin[1] = 512;
    p[3].adcmax[1] = 768;
    return p;
}

Bytes slice(const auto& a, std::size_t from, std::size_t to) { return Bytes(a.begin() + from, a.begin() + to + 1); }

TEST(ProfileImage, ProfilesSitAtFortyBytesEachAndBanksOverlapByTwo) {
    const EepromImage img = roomImage(example());
    EXPECT_EQ(slice(img, 120, 126), (Bytes{0x01, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00}));
    EXPECT_EQ(slice(img, 155, 159), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 3}));
    // Channel 2 of a default profile: 600..604.
    EXPECT_EQ(slice(img, 7, 10), (Bytes{0x02, 0x58, 0x02, 0x5C}));
    EXPECT_EQ(img[40 * 24 + 39], 24);
    EXPECT_EQ(img[999], 24);
    for (std::size_t i = 1000; i < img.size(); ++i) ASSERT_EQ(img[i], 0xFF) << i;

    UploadTables t;
    fillBanks(t, img, 55, 3);
    for (int n = 1; n <= 5; ++n) {
        const auto& bank = t.secu[static_cast<std::size_t>(n - 1)];
        EXPECT_EQ(slice(bank, 0, 4), (Bytes{0xFE, 55, 3, 7, static_cast<std::uint8_t>(n)})) << n;
        const std::size_t from = 248 * static_cast<std::size_t>(n - 1);
        // What travels: bank bytes 5..254.
        EXPECT_EQ(slice(bank, 5, 254), slice(img, from, from + 249)) << n;
        EXPECT_EQ(bank[256], 0xFF);
        EXPECT_EQ(bank[257], 0xFF);
    }
    EXPECT_EQ(t.secu[1][5], img[248]);
    EXPECT_EQ(t.secu[4][254], img[1241]);
    // The image read back decodes to the profiles it was built from.
    const Profiles back = decode_profiles(img);
    EXPECT_EQ(profileLines(back), profileLines(example()));
}

TEST(ProfileImage, HeatingProgramsTakeTwentyFiveBytesUpToForty) {
    std::vector<HeatingProgram> programs(45);
    for (std::size_t i = 0; i < programs.size(); ++i) {
        for (std::size_t k = 0; k < 21; ++k) programs[i].index[k] = static_cast<int>(100 + k);
        programs[i].went_mode = 2;
        programs[i].recu_mode = static_cast<int>(i % 3);
    }
    programs[1].index[13] = 50; // hysteresis 2
    programs[1].index[14] = 40; // hysteresis -8
    programs[1].index[0] = -1;  // no entry chosen
    const EepromImage img = heatingImage(programs);
    EXPECT_EQ(slice(img, 25, 49),
              (Bytes{0xFF, 101,  102,      103,      104,      105,      106,      107, 108, 109, 110, 111, 112,
                     2,    0xF8, 115 - 48, 116 - 48, 117 - 48, 118 - 48, 119 - 48, 120, 2,   1,   1,   1}));
    EXPECT_EQ(slice(img, 975, 999).back(), 39);
    for (std::size_t i = 1000; i < img.size(); ++i) ASSERT_EQ(img[i], 0xFF) << i;
}

class ProfileFile : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.valid()); }
    fs::path write(const std::vector<std::string>& lines) {
        const fs::path f = dir_.path() / "55-3.pro";
        common::writeLines(f, lines, common::Durability::Snapshot);
        return f;
    }
    support::TempDir dir_{"domora-profiles"};
};

TEST_F(ProfileFile, TwentyFiveProfilesOfFortyOneLinesRoundTrip) {
    Profiles p = example();
    p[24].o[24] = true;
    p[24].adcmax[8] = 1000;
    const auto lines = profileLines(p);
    ASSERT_EQ(lines.size(), 25u * 41u);
    EXPECT_EQ(lines[3 * 41 + 0], "1");
    EXPECT_EQ(lines[3 * 41 + 24], "512");
    EXPECT_EQ(lines[3 * 41 + 25], "768");
    EXPECT_EQ(lines[3 * 41 + 40], "3");
    EXPECT_EQ(profileLines(ReadProfiles(write(lines))), lines);
}

TEST_F(ProfileFile, DamagedAndMissingValuesFallBackToTheirDefaults) {
    const Profiles d = ReadProfiles(dir_.path() / "missing.pro");
    EXPECT_EQ((std::array{d[0].adcmin[1], d[0].adcmax[1], d[0].adcmin[2], d[0].adcmax[2], d[7].adcmin[8]}),
              (std::array{0, 1023, 600, 604, 600}));
    EXPECT_EQ(d[0].profileno, 255);
    EXPECT_FALSE(d[0].o[1]);

    struct Case {
        std::size_t line;
        std::string text;
        bool out;
        int adc2min, profileno;
    };
    const Case cases[] = {
        {0, "1", true, 600, 255},      {0, "01", false, 600, 255},  {0, "1 ", false, 600, 255},
        {26, "2000", false, 600, 255}, {26, "-1", false, 600, 255}, {26, "77", false, 77, 255},
        {40, "12", false, 600, 12},    {40, "x", false, 600, 255},
    };
    for (const Case& c : cases) {
        std::vector<std::string> lines = profileLines(d);
        lines[c.line] = c.text;
        const Profiles r = ReadProfiles(write(lines));
        EXPECT_EQ(r[0].o[1], c.out) << c.line << " " << c.text;
        EXPECT_EQ(r[0].adcmin[2], c.adc2min) << c.line << " " << c.text;
        EXPECT_EQ(r[0].profileno, c.profileno) << c.line << " " << c.text;
    }
    // A file cut short: what is missing gets the defaults.
    std::vector<std::string> cut = profileLines(example());
    cut.resize(3 * 41 + 26);
    const Profiles r = ReadProfiles(write(cut));
    EXPECT_EQ(r[3].adcmax[1], 768);
    EXPECT_EQ(r[3].adcmin[2], 600);
    EXPECT_EQ(r[3].profileno, 255);
}

// A bank answer as the device sends it: address, 8 + bank, the bank's data.
Bytes answer(const EepromImage& img, int bank, int offset = 0, std::uint8_t damage = 0) {
    Bytes b(static_cast<std::size_t>(offset), 0x7E);
    b.insert(b.end(), {55, 3, static_cast<std::uint8_t>(8 + bank)});
    for (std::size_t i = 0; i < BANK_DATA; ++i) b.push_back(img[248 * static_cast<std::size_t>(bank) + i]);
    b[b.size() - 100] ^= damage;
    return b;
}

TEST(ProfileReadBackTest, EachBankIsReadTwiceAlikeAndOnlyTheBankAskedForCounts) {
    const EepromImage img = roomImage(example());
    using S = ProfileReadBack::Step;
    struct Feed {
        int bank;
        std::uint8_t damage;
        S step;
        int bankAfter;
    };
    const std::vector<Feed> feeds = {
        {1, 0, S::Ignored, 0},  // not asked for
        {0, 0, S::AskAgain, 0}, // first copy
        {0, 1, S::AskAgain, 0}, // differs: read again, compared with the first copy
        {0, 0, S::AskAgain, 1}, // agrees
        {0, 0, S::Ignored, 1},  // a late repeat of bank 0
        {1, 0, S::AskAgain, 1}, {1, 0, S::AskAgain, 2}, {2, 0, S::AskAgain, 2}, {2, 0, S::AskAgain, 3},
        {3, 0, S::AskAgain, 3}, {3, 0, S::AskAgain, 4}, {4, 0, S::AskAgain, 4}, {4, 0, S::Complete, 5},
    };
    for (int offset : {0, 3}) {
        ProfileReadBack r;
        r.start();
        for (std::size_t i = 0; i < feeds.size(); ++i) {
            const Feed& f = feeds[i];
            EXPECT_EQ(r.answer(answer(img, f.bank, offset, f.damage), offset, f.bank), f.step) << i;
            EXPECT_EQ(r.current_bank, f.bankAfter) << i;
        }
        for (std::size_t i = 0; i < 5 * 248 + 1; ++i) ASSERT_EQ(r.secuu[i], img[i]) << i;
        EXPECT_EQ(profileLines(decode_profiles(r.secuu)), profileLines(example()));
    }
    // A cut answer is no answer.
    ProfileReadBack r;
    r.start();
    Bytes cut = answer(img, 0);
    cut.resize(3 + 248);
    EXPECT_EQ(r.answer(cut, 0, 0), S::Ignored);
    // The requests of one bank are bounded.
    for (int i = 0; i < ProfileReadBack::MAX_BANK_REQUESTS; ++i) EXPECT_TRUE(r.request());
    EXPECT_FALSE(r.request());
}

// --- through the form -------------------------------------------------------

class ProfileForm : public domora_test::ZonarFormTest {
protected:
    // The form, with what loading the device sent forgotten.
    std::unique_ptr<TZonar> make() {
        auto z = ZonarFormTest::make();
        commands.clear();
        polling.clear();
        return z;
    }
    std::vector<std::string> bankRequests() const {
        std::vector<std::string> out;
        for (const std::string& c : commands)
            if (c.size() == 9 && c.compare(5, 3, "\x05\x0A\x0F") == 0) out.push_back(std::to_string(c[8]));
        return out;
    }
};

TEST_F(ProfileForm, SaveProfileThenUpdateProfilesWritesTheFileAndTheBanks) {
    auto z = make();
    ASSERT_EQ(z->model.wasadrh, 55);
    z->model.box("ComboBox65").setIndex(3);
    z->ComboBox65Change();
    z->combo("DevOut1")->setCurrentIndex(1);
    z->combo("DevOut9")->setCurrentIndex(1);
    z->combo("AdcL1")->setCurrentIndex(512);
    z->combo("AdcH1")->setCurrentIndex(768);
    z->collect();
    z->Button23Click();
    EXPECT_EQ(z->profiles[3].profileno, 3);
    z->Button24Click();
    EXPECT_TRUE(said("Update profile for device: Kitchen"));
    const auto file = common::readLines(fs::path(g.path) / "devices aliases/55-3.pro");
    ASSERT_TRUE(file);
    ASSERT_EQ(file->size(), 25u * 41u);
    EXPECT_EQ((std::array{(*file)[123], (*file)[131], (*file)[147], (*file)[148], (*file)[163]}),
              (std::array<std::string, 5>{"1", "1", "512", "768", "3"}));
    EXPECT_EQ(slice(z->upload.secu[0], 0, 4), (Bytes{0xFE, 55, 3, 7, 1}));
    EXPECT_EQ(slice(z->upload.secu[0], 5 + 120, 5 + 126), (Bytes{0x01, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00}));
    ASSERT_FALSE(polling.empty());
    EXPECT_EQ(polling.front(), (std::pair{TimerMode::Stop, 10000}));
    // The upload starts with the first bank.
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(slice(frames.front(), 0, 4), slice(z->upload.secu[0], 0, 4));
    EXPECT_TRUE(z->uploading());

    // Loading the device again reads the file back.
    z->profiles = defaults();
    z->DNameChange();
    EXPECT_EQ(profileLines(z->profiles), profileLines(ReadProfiles(fs::path(g.path) / "devices aliases/55-3.pro")));
    EXPECT_TRUE(z->profiles[3].o[9]);
}

// A second read that differs is not reported: the bank is asked for again
// and the next answer is compared with the first copy; answers of another
// bank than the one asked for change nothing.
TEST_F(ProfileForm, ADifferingReadAsksForTheSameBankAgain) {
    auto z = make();
    const EepromImage img = roomImage(example());
    z->Button25Click();
    EXPECT_TRUE(z->disablekeeloqdet);
    EXPECT_TRUE(z->EepromRead->isActive());
    EXPECT_EQ(z->EepromRead->interval(), 2000);
    z->eepromAnswer(answer(img, 0), 0, 0);
    z->eepromAnswer(answer(img, 0, 0, 0x40), 0, 0);
    z->eepromAnswer(answer(img, 3), 0, 3);
    z->eepromAnswer(answer(img, 0), 0, 0);
    EXPECT_EQ(bankRequests(), (std::vector<std::string>{"1", "1", "1", "2"}));
    EXPECT_EQ(z->readBack.current_bank, 1);
    EXPECT_FALSE(said("Read EEPROM Successfully"));
    for (const std::string& l : lines) EXPECT_EQ(l.find("Error"), std::string::npos) << l;
}

TEST_F(ProfileForm, ADeviceAnsweringEveryBankTwiceEndsAfterTenAnswers) {
    auto z = make();
    const EepromImage img = roomImage(example());
    z->model.box("ComboBox65").setIndex(3);
    z->Button25Click();
    int answers = 0;
    for (int bank = 0; bank < 5; ++bank)
        for (int i = 0; i < 2; ++i, ++answers) {
            ASSERT_FALSE(said("Read EEPROM Successfully")) << answers;
            z->eepromAnswer(answer(img, bank), 0, bank);
        }
    EXPECT_TRUE(said("Read EEPROM Successfully"));
    EXPECT_EQ(bankRequests(), (std::vector<std::string>{"1", "1", "2", "2", "3", "3", "4", "4", "5", "5"}));
    EXPECT_FALSE(z->disablekeeloqdet);
    EXPECT_FALSE(z->EepromRead->isActive());
    EXPECT_EQ(polling.back(), (std::pair{TimerMode::Start, 1111}));
    EXPECT_EQ(profileLines(z->profiles), profileLines(example()));
    // The selected profile is shown.
    EXPECT_EQ(z->combo("DevOut9")->currentIndex(), 1);
    EXPECT_EQ(z->combo("AdcH1")->currentIndex(), 768);
    // Afterwards a bank answer that comes late is no radio code; the RF
    // remote reader takes the answer it asked for into the RF code table.
    z->upload.secu[0].fill(0);
    z->eepromAnswer(answer(img, 0), 0, 0);
    EXPECT_EQ(z->upload.secu[0], UploadTables::Table{});
    z->externTab->Button8Click();
    z->eepromAnswer(answer(img, 0), 0, 0);
    EXPECT_NE(z->upload.secu[0], UploadTables::Table{});
    EXPECT_FALSE(z->externTab->update_keeloq);
}

TEST_F(ProfileForm, ReadBacksThatEndWithoutAllBanksClearTheDetectionFlag) {
    const EepromImage img = roomImage(example());
    {
        // Nothing answers: the first tick asks for the bank once more,
        // resumes polling and leaves the profiles as they were.
        auto z = make();
        const auto before = profileLines(z->profiles);
        z->Button25Click();
        EXPECT_EQ(bankRequests(), (std::vector<std::string>{"1"}));
        z->EepromReadTimer();
        EXPECT_FALSE(z->EepromRead->isActive());
        EXPECT_FALSE(z->disablekeeloqdet);
        EXPECT_EQ(polling.back(), (std::pair{TimerMode::Start, 2222}));
        EXPECT_EQ(bankRequests(), (std::vector<std::string>{"1", "1"}));
        EXPECT_EQ(profileLines(z->profiles), before);
    }
    {
        // A bank that never reads the same twice is reported, after a bounded
        // number of requests.
        commands.clear();
        lines.clear();
        auto z = make();
        z->Button25Click();
        z->eepromAnswer(answer(img, 0, 0, 0x11), 0, 0);
        for (int i = 0; i < 20 && z->disablekeeloqdet; ++i) z->eepromAnswer(answer(img, 0), 0, 0);
        EXPECT_FALSE(z->disablekeeloqdet);
        EXPECT_EQ(bankRequests().size(), std::size_t(ProfileReadBack::MAX_BANK_REQUESTS));
        EXPECT_TRUE(said("Error reading EEPROM: bank 1 gave no two equal answers in 10 requests"));
        EXPECT_FALSE(said("Read EEPROM Successfully"));
        EXPECT_FALSE(z->EepromRead->isActive());
    }
    {
        // The last bank's answer lost: the timer asks again and the read-back ends.
        commands.clear();
        lines.clear();
        auto z = make();
        z->Button25Click();
        for (int bank = 0; bank < 4; ++bank)
            for (int i = 0; i < 2; ++i) z->eepromAnswer(answer(img, bank), 0, bank);
        z->eepromAnswer(answer(img, 4), 0, 4);
        EXPECT_TRUE(z->EepromRead->isActive());
        z->EepromReadTimer();
        EXPECT_EQ(bankRequests().back(), "5");
        z->eepromAnswer(answer(img, 4), 0, 4);
        EXPECT_TRUE(said("Read EEPROM Successfully"));
        EXPECT_FALSE(z->disablekeeloqdet);
    }
}

} // namespace

namespace {

// An external controller shows program 0 when loaded and saves the shown
// profile with "Save Settings and Update".
TEST_F(ProfileForm, AnExternalControllerSavesItsProfilesWithItsSettings) {
    fs::copy_file(fs::path(testpaths::sourceDir()) / "tests/domora/config/data" / "2-1.dev",
                  fs::path(g.path) / "devices aliases/2-1.dev", fs::copy_options::overwrite_existing);
    auto z = make();
    z->model.box("DName").select("Gate Controller");
    z->showModel();
    z->DNameChange();
    ASSERT_TRUE(z->model.outrix());
    EXPECT_EQ(z->model.box("ComboBox65").index, 0);
    EXPECT_EQ(z->model.box("DevOut3").index, 0);
    EXPECT_EQ(z->model.box("ComboBox66").items.size(), 28u); // the extender tab was shown
    z->combo("DevOut3")->setCurrentIndex(1);
    z->Button1Click();
    const auto file = common::readLines(fs::path(g.path) / "devices aliases/2-1.pro");
    ASSERT_TRUE(file);
    EXPECT_EQ((*file)[2], "1");
    EXPECT_EQ((*file)[40], "0");
}

// An external controller whose file holds an empty output state and a
// limit off its list, beside a profile file whose program 0 says otherwise
// for both: the load shows program 0 over the other boxes only, and a save
// without an edit, whichever program was chosen before it, keeps both
// files: the two values are neither stored into program 0 as indexes nor
// replaced by its values.
TEST_F(ProfileForm, ValuesOffTheirListsSurviveAProfileFileAndProgramChoices) {
    const fs::path dir = fs::path(g.path) / "devices aliases";
    fs::copy_file(fs::path(testpaths::sourceDir()) / "tests/domora/config/data" / "2-1.dev", dir / "2-1.dev",
                  fs::copy_options::overwrite_existing);
    auto z = make();
    auto gate = [&] {
        z->model.box("DName").select("Gate Controller");
        z->showModel();
        z->DNameChange();
        ASSERT_TRUE(z->model.outrix());
    };
    ASSERT_NO_FATAL_FAILURE(gate());
    z->Button1Click(); // writes the profile file: program 0 is what the device file says
    auto dev = common::readLines(dir / "2-1.dev").value();
    auto pro = common::readLines(dir / "2-1.pro").value();
    ASSERT_EQ(dev.size(), 272u);
    ASSERT_EQ(pro.size(), 25u * 41u);
    dev[50] = "";      // output 1: empty
    dev[25] = "12.34"; // lower limit of input 4: no step of its list
    pro[0] = "1";          // program 0 has output 1 on ...
    pro[30] = "700";       // ... and that limit at 700
    pro[3 * 41 + 40] = "3"; // program 3 was saved before
    ASSERT_TRUE(common::writeLines(dir / "2-1.dev", dev, common::Durability::Durable));
    ASSERT_TRUE(common::writeLines(dir / "2-1.pro", pro, common::Durability::Durable));
    struct Case {
        const char* what;
        std::vector<int> programs; // chosen in turn before the save
    };
    for (const Case& c : {Case{"nothing chosen", {}}, Case{"program 3 chosen", {3}},
                          Case{"program 3, then program 0 chosen", {3, 0}}}) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(gate());
        EXPECT_EQ(z->combo("DevOut1")->currentIndex(), -1);
        EXPECT_EQ(z->combo("AdcL4")->currentIndex(), -1);
        for (int p : c.programs) {
            z->combo("ComboBox65")->setCurrentIndex(p);
            emit z->combo("ComboBox65")->activated(p);
        }
        z->Button1Click();
        EXPECT_EQ(common::readLines(dir / "2-1.dev").value(), dev);
        EXPECT_EQ(common::readLines(dir / "2-1.pro").value(), pro);
        EXPECT_EQ(z->model.box("DevOut1").text, "");
        EXPECT_EQ(z->model.box("AdcL4").text, "12.34");
        EXPECT_EQ(z->model.box("ComboBox65").index, 0);
    }
}

// A limit off its list stays over program 0 only while program 0 says for
// it what it said when the device was loaded: once "Save Profile" has given
// program 0 another level there, choosing program 0 again shows that level,
// and "Save Settings and Update" writes it into both files, not the stale
// text.
TEST_F(ProfileForm, AValueOffItsListGivesWayOnceProgram0SaysAnotherLevel) {
    const fs::path dir = fs::path(g.path) / "devices aliases";
    fs::copy_file(fs::path(testpaths::sourceDir()) / "tests/domora/config/data" / "2-1.dev", dir / "2-1.dev",
                  fs::copy_options::overwrite_existing);
    auto z = make();
    auto gate = [&] {
        z->model.box("DName").select("Gate Controller");
        z->showModel();
        z->DNameChange();
        ASSERT_TRUE(z->model.outrix());
    };
    ASSERT_NO_FATAL_FAILURE(gate());
    z->Button1Click(); // writes the profile file
    auto dev = common::readLines(dir / "2-1.dev").value();
    const auto pro = common::readLines(dir / "2-1.pro").value();
    ASSERT_EQ(pro.size(), 25u * 41u);
    dev[25] = "12.34"; // lower limit of input 4: no step of its list
    ASSERT_TRUE(common::writeLines(dir / "2-1.dev", dev, common::Durability::Durable));
    ASSERT_NO_FATAL_FAILURE(gate());
    ASSERT_EQ(z->combo("AdcL4")->currentIndex(), -1);
    const int level = (common::chkint(pro[30], 0, 1023, 0) + 100) % 1024; // another level than program 0's
    z->combo("AdcL4")->setCurrentIndex(level);
    z->findChild<QPushButton*>("Button23")->click(); // Save Profile, program 0
    for (int p : {3, 0}) {
        z->combo("ComboBox65")->setCurrentIndex(p);
        emit z->combo("ComboBox65")->activated(p);
    }
    EXPECT_EQ(z->combo("AdcL4")->currentIndex(), level);
    z->Button1Click();
    EXPECT_EQ(common::readLines(dir / "2-1.dev").value().at(25), z->model.box("AdcL4").items.at(std::size_t(level)));
    EXPECT_EQ(common::readLines(dir / "2-1.pro").value().at(30), std::to_string(level));
}

} // namespace

namespace {

// Program 0 of an external controller comes from its profile file only when
// that file is there to read: with none, or with one that cannot be looked
// at (a link to itself), the load shows the device file's own states, not
// the defaults of a profile that was never written.
TEST_F(ProfileForm, Program0ComesFromTheProfileFileOnlyWhenItIsThere) {
    const fs::path dir = fs::path(g.path) / "devices aliases";
    auto dev = common::readLines(fs::path(testpaths::sourceDir()) / "tests/domora/config/data" / "2-1.dev").value();
    ASSERT_EQ(dev.size(), 272u);
    dev[50] = "1"; // output 1 on: a default program 0 has it off
    ASSERT_TRUE(common::writeLines(dir / "2-1.dev", dev, common::Durability::Durable));
    std::vector<std::string> pro = profileLines(defaults());
    pro[0] = "0"; // program 0 has output 1 off
    struct Case {
        const char* what;
        std::function<void()> place; // puts the profile file, or what stands for it
        int output1;                 // index shown for output 1 after the load
    };
    const fs::path file = dir / "2-1.pro";
    const Case cases[] = {
        {"no profile file", [&] { fs::remove(file); }, 1},
        {"a profile file linked to itself",
         [&] {
             fs::remove(file);
             fs::create_symlink("2-1.pro", file);
         },
         1},
        {"a profile file with output 1 off",
         [&] {
             fs::remove(file);
             ASSERT_TRUE(common::writeLines(file, pro, common::Durability::Durable));
         },
         0},
    };
    auto z = make();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(c.place());
        z->model.box("DName").select("Gate Controller");
        z->showModel();
        z->DNameChange();
        ASSERT_TRUE(z->model.outrix());
        EXPECT_EQ(z->model.box("ComboBox65").index, 0);
        EXPECT_EQ(z->combo("DevOut1")->currentIndex(), c.output1);
    }
}

} // namespace
