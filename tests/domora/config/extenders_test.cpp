// Input extenders: mask texts and boxes, the mask frame, the zone command,
// the eleven files and the tab's buttons on the form.
#include "domora/config/extenders.h"
#include "domora/config/zonar_form.h"
#include "domora/config/externtab.h"
#include "domora/config/rflists.h"
#include "domora/config/settings.h"
#include "support/testpaths.h"
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include "common/textfile.h"
#include "domora/core/messages.h"
#include "domora/status/status.h"
#include "fixtures/installation.h"
#include "support/qt_app.h"
#include "support/tempdir.h"

#include "zonar_fixture.h"

#include <gtest/gtest.h>

#include <QRadioButton>

namespace fs = std::filesystem;
using namespace domora;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A mask text has 32 characters and is written highest box first: box n sits at index 32 - n, so
// box 1 is the last character and box 9 is at index 23. The 29 boxes leave three leading zeros.
// The flag picks the set of boxes, false for the alarm ones and true for the warning ones.
TEST(ExtenderMasks, BoxesToTextAndBack) {
    std::map<std::string, bool> checks{{extenderBox(1), true}, {extenderBox(9), true}, {warningBox(29), true}};
    EXPECT_EQ(maskText(checks, false), "000" + std::string(20, '0') + "1" + std::string(7, '0') + "1");
    // Warning box 29 lands at index 32 - 29 = 3, right after the three zeros, and the two alarm
    // boxes in the same map leave no trace here.
    EXPECT_EQ(maskText(checks, true), "0001" + std::string(28, '0'));

    std::map<std::string, bool> shown{{extenderBox(2), true}, {warningBox(2), true}};
    // A 29-character alarm text reads as if "000" were appended; a short
    // warning text leaves the warning boxes alone.
    const std::string t29 = "000" + std::string(25, '0') + "1";
    // The "1" is at index 28 of 29 characters. With zeros added at the end the index stays 28, so
    // box 32 - 28 = 4 is set; padding at the front would have set box 1.
    showMask(shown, t29, false);
    EXPECT_TRUE(shown[extenderBox(4)]);
    EXPECT_FALSE(shown[extenderBox(2)]);
    showMask(shown, t29, true);
    EXPECT_TRUE(shown[warningBox(2)]);
    EXPECT_FALSE(shown[warningBox(4)]);
    // Characters other than "0" and "1" leave their box.
    showMask(shown, std::string(31, 'x') + "0", false);
    // Box 4 was set by the 29-character text and meets an "x", so it survives; only the final "0",
    // for box 1, is applied.
    EXPECT_TRUE(shown[extenderBox(4)]);
    EXPECT_FALSE(shown[extenderBox(1)]);
}

// After a five-byte head each zone takes ten bytes: four alarm bytes, 255, four warning bytes,
// 255. Zone z therefore starts at 5 + 10 * z, and 25 zones plus three closing 255 bytes give 5 +
// 250 + 3 = 258.
TEST(ExtenderMasks, TheFrameCarriesTwentyFiveZonesLowestByteFirst) {
    // The lists hold 28 zones but the frame carries the first 25, so entries 25 to 27 are not
    // sent.
    std::vector<std::string> alarms(28, std::string(32, '0')), warnings = alarms;
    alarms[0] = "000" + std::string(20, '0') + "1" + std::string(7, '0') + "1"; // inputs 1 and 9
    alarms[24] = "000" + std::string(29, '1');                                  // all 29
    warnings[1] = "0000000000000000000000001x000001";                           // "x" sends a 0 bit
    warnings[2] = "0101";                                                       // short: 0
    std::string error;
    const auto f = extenderFrame(2, 1, 5, alarms, warnings, &error);
    ASSERT_TRUE(f) << error;
    ASSERT_EQ(f->size(), 258u);
    EXPECT_EQ(Bytes(f->begin(), f->begin() + 15), (Bytes{254, 2, 1, 251, 'e', 1, 1, 0, 0, 255, 0, 0, 0, 0, 255}));
    // Zone 24 starts at 5 + 240 = 245. Its 29 set bits fill three bytes and leave five bits in the
    // fourth, 0x1F.
    EXPECT_EQ(Bytes(f->begin() + 245, f->begin() + 250), (Bytes{0xFF, 0xFF, 0xFF, 0x1F, 255}));
    // The warning bytes of zone 1 start at 5 + 10 + 5 = 20. Boxes 1 and 8 give 0x01 + 0x80 = 0x81,
    // and the "x" at box 7 adds nothing.
    EXPECT_EQ(Bytes(f->begin() + 20, f->begin() + 24), (Bytes{0x81, 0, 0, 0}));
    EXPECT_EQ(Bytes(f->begin() + 30, f->begin() + 34), (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(Bytes(f->begin() + 255, f->end()), (Bytes{255, 255, 255}));

    // One alarm list that is too short is enough for a refusal, even though the warning list still
    // has 28 entries.
    alarms.resize(24);
    EXPECT_FALSE(extenderFrame(2, 1, 1, alarms, warnings, &error));
    EXPECT_EQ(error, "the masks of extender 1 have fewer than 25 zones");
    EXPECT_FALSE(extenderFrame(2, 1, 6, warnings, warnings, &error));
    EXPECT_EQ(error, "extender 6 is not 1 to 5");
    EXPECT_EQ(zoneCommand(4), (std::string{'\xFC', 'e', '\xFF', '\xFF', '\xFF'}));
}

class ExtenderForm : public domora_test::ZonarFormTest {
protected:
    void choose(TZonar& z, int extender) {
        // In Qt, setChecked does not emit clicked(), so the click handler has to be called by hand
        // after the button is set.
        z.findChild<QRadioButton*>(QString("RadioButton%1").arg(extender))->setChecked(true);
        z.RadioButton1Click(extender);
    }
};

TEST_F(ExtenderForm, UpdateLocalStoresTheBoxesOfTheChosenExtenderAndZone) {
    auto z = make();
    // The installation has the zones file only: all eleven lists default.
    z->SensixShow();
    EXPECT_EQ(z->model.box("ComboBox66").items.size(), 28u);
    EXPECT_EQ(z->externTab->ComboBox72->currentIndex(), 1);
    EXPECT_EQ(z->chosenExtender(), 1);
    choose(*z, 5);
    z->model.box("ComboBox66").setIndex(3);
    z->ComboBox66Change();
    // The boxes are ticked after ComboBox66Change, because that call shows the stored masks of the
    // new zone and would clear ticks made earlier.
    z->model.check(extenderBox(1)) = z->model.check(extenderBox(9)) = true;
    z->model.check(warningBox(2)) = true;
    z->Button30Click();
    const fs::path dir = fs::path(g.path) / "devices aliases";
    // Alarm masks go to "Sensix 5.ext" and warning masks to "Sensix 5w.ext", with the zone's index
    // as the line index. Extender 4 was not touched and keeps 28 lines of zeros.
    const auto alarms5 = common::readLines(dir / "Sensix 5.ext").value();
    EXPECT_EQ(alarms5[3], "000" + std::string(20, '0') + "1" + std::string(7, '0') + "1");
    EXPECT_EQ(common::readLines(dir / "Sensix 5w.ext").value()[3], "000" + std::string(27, '0') + "10");
    EXPECT_EQ(common::readLines(dir / "Sensix 4.ext").value(), std::vector<std::string>(28, std::string(32, '0')));
    ASSERT_TRUE(fs::exists(dir / "Sensix zones.ext"));

    // Shown again: the files are read back; zone 3 of extender 5 shows them.
    z->selectAll(false, false);
    z->SensixShow();
    choose(*z, 5);
    z->model.box("ComboBox66").setIndex(3);
    z->ComboBox66Change();
    EXPECT_TRUE(z->model.check(extenderBox(9)));
    EXPECT_FALSE(z->model.check(extenderBox(2)));
    EXPECT_TRUE(z->model.check(warningBox(2)));

    // "Program Extenders" sends the stored lists of extender 5.
    z->Button38Click();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0][4], 'e');
    // Zone 3 starts at 5 + 3 * 10 = 35. Alarm boxes 1 and 9 give the bytes 1, 1, and warning box 2
    // gives 2 after the separator.
    EXPECT_EQ(Bytes(frames[0].begin() + 35, frames[0].begin() + 45), (Bytes{1, 1, 0, 0, 255, 2, 0, 0, 0, 255}));
    EXPECT_EQ(polling.back(), (std::pair{TimerMode::Start, 5100}));

    // "Activate Zone" on the fifth entry.
    z->model.box("ComboBox66").setIndex(4);
    z->Button40Click();
    // The zone number in the command is the zero-based list index, so the fifth entry sends 4.
    EXPECT_EQ(commands.back(), "55-3 " + zoneCommand(4));
    EXPECT_EQ(polling.back(), (std::pair{TimerMode::Stop, 3507}));
}

TEST_F(ExtenderForm, ShortMaskListsSendNothing) {
    auto z = make();
    z->SensixShow();
    const fs::path dir = fs::path(g.path) / "devices aliases";
    // Saving first gives every extender full lists. The short file must be written afterwards, or
    // this save would replace it.
    z->Button30Click();
    common::writeLines(dir / "Sensix 1.ext", std::vector<std::string>(24, std::string(32, '0')),
                       common::Durability::Snapshot);
    z->SensixShow();
    z->Button38Click();
    EXPECT_TRUE(frames.empty());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Program Extenders: the masks of extender 1 have fewer than 25 zones, nothing sent"),
              lines.end());
    // The last timer call is a start, so a refused frame does not leave polling stopped.
    EXPECT_EQ(polling.back().first, TimerMode::Start);
}

} // namespace

namespace {

// Two external controllers, shown one after the other: every box of the
// second shows its own values (its initial states, its device labels on both
// tabs, the access combos of the first external event after "Deselect All",
// nothing typed for the first), and the zone box holds the extender zone
// names with the event's zone chosen.
TEST_F(ExtenderForm, TwoExternalControllersEachShowTheirOwnValues) {
    const fs::path data = fs::path(testpaths::sourceDir()) / "tests/domora/config/data";
    const fs::path dir = fs::path(g.path) / "devices aliases";
    const auto first = common::readLines(data / "2-1.dev").value();
    auto second = first;
    second[0] = "Second Gate";
    second[3] = "2";
    // Each state moves on to the next entry of its own action list, wrapping at the end: in a list
    // of three, index 2 becomes (2 + 1) % 3 = 0. A box that kept the first controller's state
    // would then show the wrong text.
    for (std::size_t k = 0; k < 24; ++k) {
        const auto& items = *drivenDevices()[k].actions;
        const auto at = static_cast<std::size_t>(std::find(items.begin(), items.end(), first[244 + k]) - items.begin());
        second[244 + k] = items[(at + 1) % items.size()];
    }
    ASSERT_TRUE(common::writeLines(dir / "2-1.dev", first, common::Durability::Durable));
    ASSERT_TRUE(common::writeLines(dir / "2-2.dev", second, common::Durability::Durable));
    std::vector<std::string> dexA, dexB;
    for (int k = 1; k <= 24; ++k) {
        dexA.push_back("Gate A " + std::to_string(k));
        dexB.push_back("Gate B " + std::to_string(k));
    }
    ASSERT_TRUE(common::writeLines(dir / "2-1.dex", dexA, common::Durability::Durable));
    ASSERT_TRUE(common::writeLines(dir / "2-2.dex", dexB, common::Durability::Durable));
    ASSERT_TRUE(common::writeLines(fs::path(g.path) / "extern.evs", {"Opening", "Closing"}, common::Durability::Durable));
    std::array<int, kAccessFields> fields{};
    // The fields repeat 0, 1, 2, 3, so field 5 holds 1. Neighbouring combos differ, which exposes
    // a shifted or uniform fill.
    for (std::size_t i = 0; i < kAccessFields; ++i) fields[i] = static_cast<int>(i % 4);
    // Only "Opening" gets stored settings. Its zone, 2, is the index expected in ComboBox72 at the
    // end of the first switch.
    ASSERT_EQ(writeExternalEvent(g.path, "Opening", {accessWord(fields), 2}), "");

    auto z = make();
    ASSERT_TRUE(z->selectDevice("Gate Controller"));
    ExternTab& t = *z->externTab;
    // The first controller's second event is chosen.
    z->model.box("exevents").setIndex(1);
    z->combo("exevents")->setCurrentIndex(1);
    t.ExEventsChange();
    ASSERT_EQ(t.EvName->text().toStdString(), "Closing");
    // This and the two typed texts leave values behind on purpose, so the switch below has to
    // replace them and cannot pass on boxes that were still empty.
    t.Button15Click(); // "All On/Open"
    t.EvName->setText("typed for the first");
    t.Edit6->setText("typed for the first");
    ASSERT_TRUE(z->selectDevice("Second Gate"));
    EXPECT_EQ(std::pair(z->model.wasadrh, z->model.wasadrl), std::pair(2, 2));
    for (std::size_t k = 0; k < 24; ++k) {
        SCOPED_TRACE(k);
        const DrivenDevice& d = drivenDevices()[k];
        EXPECT_EQ(z->combo(d.box)->currentText().toStdString(), second[244 + k]);
        EXPECT_EQ(qobject_cast<QLabel*>(z->named(d.label))->text().toStdString(), dexB[k]);
        EXPECT_EQ(t.labels[k]->text().toStdString(), dexB[k]);
        EXPECT_EQ(t.combos[k]->currentIndex(), fields[k]);
    }
    EXPECT_EQ(t.EvName->text().toStdString(), "Opening");
    EXPECT_EQ(t.Edit6->text().toStdString(), "");
    // The second event was chosen for the first controller. The load goes back to entry 0, and
    // widget and model must agree on it.
    EXPECT_EQ(z->combo("exevents")->currentIndex(), 0);
    EXPECT_EQ(z->model.box("exevents").index, 0);
    const auto& zones = z->model.box("ComboBox66").items;
    // ComboBox72 must list the same zone names in the same order as ComboBox66, since an event
    // stores its zone as an index.
    ASSERT_EQ(t.ComboBox72->count(), static_cast<int>(zones.size()));
    for (int i = 0; i < t.ComboBox72->count(); ++i)
        EXPECT_EQ(t.ComboBox72->itemText(i).toStdString(), zones[static_cast<std::size_t>(i)]);
    EXPECT_EQ(t.ComboBox72->currentIndex(), 2);

    // Without external events the load ends with "Deselect All".
    fs::remove(fs::path(g.path) / "extern.evs");
    // The combos and the name are filled again, so the zeros and the empty text checked below can
    // come only from the load.
    t.Button15Click();
    t.EvName->setText("typed for the second");
    ASSERT_TRUE(z->selectDevice("Gate Controller"));
    EXPECT_EQ(z->combo("exevents")->count(), 0);
    EXPECT_EQ(t.EvName->text().toStdString(), "");
    for (std::size_t k = 0; k < kAccessFields; ++k) EXPECT_EQ(t.combos[k]->currentIndex(), 0) << k;
    EXPECT_EQ(t.labels[0]->text().toStdString(), dexA[0]);
}

} // namespace

namespace {

// "Update Events" of an external controller writes its catalogue again from
// the external events it lists now, also where the catalogue is there.
TEST_F(ExtenderForm, UpdateEventsRewritesTheCatalogueThatIsThere) {
    const fs::path data = fs::path(testpaths::sourceDir()) / "tests/domora/config/data";
    const fs::path dir = fs::path(g.path) / "devices aliases";
    ASSERT_TRUE(common::writeLines(dir / "2-1.dev", common::readLines(data / "2-1.dev").value(),
                                   common::Durability::Durable));
    ASSERT_TRUE(common::writeLines(fs::path(g.path) / "extern.evs", {"Opening", "Closing"}, common::Durability::Durable));
    auto z = make();
    ASSERT_TRUE(z->selectDevice("Gate Controller"));
    const fs::path lev = fs::path(g.path) / "events/Zonar/2-1.lev";
    // The catalogue has to exist before the button is pressed, otherwise the test would cover
    // creating it and not rewriting it.
    ASSERT_TRUE(fs::exists(lev));
    // "Third" is added to the model's list alone and not to "extern.evs", so it can reach the
    // catalogue only if the button writes from the list the form holds.
    z->model.box("exevents").items.push_back("Third");
    z->externTab->Button21Click();
    const auto names = common::readLines(lev).value();
    EXPECT_NE(std::find(names.begin(), names.end(), "Third"), names.end());
}

} // namespace
