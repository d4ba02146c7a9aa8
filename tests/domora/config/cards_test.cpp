// ID-card access: the access text of the rights boxes, the card list, the
// 30-byte record and zone 'a', and the tab's buttons on the form.
#include "domora/config/cards.h"
#include "domora/config/zonar_form.h"

#include "common/textfile.h"
#include "domora/core/messages.h"
#include "domora/status/status.h"
#include "fixtures/installation.h"
#include "support/qt_app.h"
#include "support/tempdir.h"

#include "zonar_fixture.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QTimer>

namespace fs = std::filesystem;
using namespace domora;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds a full-length access text with "1" at the given places. Places count from 1, as in the
// expected tables, while the string counts from 0. They must lie between 1 and ACCESS_LENGTH,
// since nothing checks the index.
std::string accessWith(std::initializer_list<int> positions) {
    std::string a(ACCESS_LENGTH, '0');
    for (int p : positions) a[static_cast<std::size_t>(p - 1)] = '1';
    return a;
}

TEST(CardRecord, TheBoxesGiveTheAccessTextAndTheRecord) {
    std::map<std::string, bool> checks{{"OutAcc1", true}, {"OutAcc9", true}, {"AccIn6", true}};
    const std::string access = getbinfromaccess(checks);
    // AccIn6 is place 44 because the inputs start at place 39: 38 + 6.
    EXPECT_EQ(access, accessWith({1, 9, 44}));
    const auto r = cardRecord(access, "0011223344556677");
    // Output 1 sets bit 0 of byte 0, output 9 bit 0 of byte 1 and place 44 bit 0 of byte 9. The
    // sixteen hex digits of the name are packed into bytes 12 to 19, and the remaining ten bytes
    // stay zero.
    EXPECT_EQ(Bytes(r.begin(), r.begin() + 20),
              (Bytes{1, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}));
    EXPECT_EQ(Bytes(r.begin() + 20, r.end()), Bytes(10, 0));
    // Back from the text: every box cleared first.
    std::map<std::string, bool> back{{"ChProfile", true}};
    setaccfrombin(back, access);
    EXPECT_EQ(getbinfromaccess(back), access);
    EXPECT_FALSE(back["ChProfile"]);
    // A text shorter than ACCESS_LENGTH counts as having "0" in the places it lacks.
    setaccfrombin(back, "1");
    EXPECT_EQ(getbinfromaccess(back), accessWith({1}));
}

TEST(CardRecord, EachRightHasItsBit) {
    struct Case {
        int position;
        std::size_t byte;
        std::uint8_t value;
    };
    // Outputs 1 to 32 follow a simple rule: place 27 gives byte 26 / 8 = 3 and bit 26 % 8 = 2, so
    // 0x04. Later places do not run on in order: 65 is in byte 6 while 66 goes back to byte 5, so
    // they need an entry each and cannot be derived from their neighbours.
    const Case cases[] = {
        {27, 3, 0x04}, {70, 6, 0x02}, {75, 6, 0x40},  {65, 6, 0x01},  {38, 5, 0x01}, {66, 5, 0x02}, {59, 5, 0x04},
        {61, 5, 0x10}, {62, 5, 0x20}, {63, 5, 0x40},  {64, 5, 0x80},  {51, 7, 0x01}, {58, 7, 0x80}, {39, 8, 0x01},
        {43, 8, 0x10}, {50, 9, 0x40}, {76, 10, 0x01}, {91, 11, 0x80}, {92, 4, 0x01}, {94, 4, 0x04}, {32, 3, 0x80},
    };
    for (const Case& c : cases) {
        const auto r = cardRecord(accessWith({c.position}), "0000000000000000");
        Bytes want(CARD_RECORD, 0);
        want[c.byte] = c.value;
        // The whole record is compared, so a right that also sets a second bit fails. The name of
        // sixteen zeros keeps the name bytes out of the way.
        EXPECT_EQ(Bytes(r.begin(), r.end()), want) << "position " << c.position;
    }
    // Outputs 33..35 and the reserved places live in the text only.
    const auto r = cardRecord(accessWith({33, 34, 35, 36, 37, 67, 95, 100}), "");
    EXPECT_EQ(Bytes(r.begin(), r.end()), Bytes(CARD_RECORD, 0));
    // External flags 17..19 with the 10-second outputs: no sums.
    const auto both = cardRecord(accessWith({70, 71, 92, 93}), "");
    // Bits that share a byte are combined: places 92 and 93 give 0x01 | 0x02 = 0x03 in byte 4, and
    // places 70 and 71 give 0x02 | 0x04 = 0x06 in byte 6.
    EXPECT_EQ((std::array{both[4], both[6]}), (std::array<std::uint8_t, 2>{0x03, 0x06}));
    // A short name reads as padded with "0".
    const auto shortName = cardRecord("", "ABC");
    // "ABC" is read as "ABC0000000000000", so the odd third digit becomes the high half of 0xC0.
    EXPECT_EQ(Bytes(shortName.begin() + 12, shortName.begin() + 20), (Bytes{0xAB, 0xC0, 0, 0, 0, 0, 0, 0}));
}

TEST(CardList, AddingACardNameAgainReplacesItsEntry) {
    std::vector<std::string> list;
    // An entry needs both a number and a name; without either it is refused and the list stays as
    // it was.
    EXPECT_FALSE(addCard(list, {"", "00", "1"}));
    EXPECT_FALSE(addCard(list, {"1", "", "1"}));
    EXPECT_TRUE(addCard(list, {"1", "AA", "10"}));
    // The name is the key, not the number: two cards numbered 1 stand side by side, while the
    // second "AA" replaces the first even though its number differs.
    EXPECT_TRUE(addCard(list, {"1", "BB", "01"}));
    EXPECT_TRUE(addCard(list, {"2", "AA", "11"}));
    EXPECT_EQ(list, (std::vector<std::string>{"1 [BB] {01}", "2 [AA] {11}"}));
    const CardEntry c = extractaccfromlist(list[1]);
    EXPECT_EQ((std::array{c.number, c.name, c.access}), (std::array<std::string, 3>{"2", "AA", "11"}));
}

TEST(CardList, TheZoneHoldsThirtyThreeWholeRecords) {
    std::vector<std::string> list;
    for (int i = 0; i < 34; ++i) {
        // Sixteen hex digits and the terminating zero.
        char name[17];
        std::snprintf(name, sizeof name, "%016X", i + 1);
        list.push_back(cardEntry({std::to_string(i), name, accessWith({1 + i % 32})}));
    }
    const auto zone = cardZone(list);
    // 33 records of 30 bytes take 990 bytes, which leaves two. The 34th card does not fit, and no
    // part of it may appear in them.
    ASSERT_EQ(zone.size(), 992u);
    for (std::size_t r = 0; r < 33; ++r) {
        const CardEntry c = extractaccfromlist(list[r]);
        const auto rec = cardRecord(c.access, c.name);
        EXPECT_EQ(Bytes(zone.begin() + 30 * r, zone.begin() + 30 * r + 30), Bytes(rec.begin(), rec.end())) << r;
    }
    EXPECT_EQ(zone[990], 0);
    EXPECT_EQ(zone[991], 0);
    // An empty list still gives a zone of full size, so uploading it overwrites the old cards with
    // zeros.
    EXPECT_EQ(cardZone({}), Bytes(992, 0));
}

class CardForm : public domora_test::ZonarFormTest {
protected:
};

TEST_F(CardForm, AddThenUpdateWritesTheListAndStartsZoneA) {
    auto z = make();
    z->model.check("OutAcc1") = z->model.check("OutAcc9") = z->model.check("AccIn6") = true;
    z->model.box("Edit11").setText("1");
    z->model.box("Edit12").setText("0011223344556677");
    z->showModel();
    z->collect();
    z->Button45Click();
    EXPECT_EQ(z->model.box("Edit13").text, accessWith({1, 9, 44}));
    // Only output 1 is cleared; output 9 and input 6 stay ticked for the second card.
    z->model.check("OutAcc1") = false;
    z->model.box("Edit11").setText("2");
    z->model.box("Edit12").setText("FFEEDDCCBBAA9988");
    z->Button45Click();
    ASSERT_EQ(z->model.box("ListBox8").items.size(), 2u);
    z->Button46Click();
    // The file is named after the device address, 55-3, and holds the list entries exactly as the
    // list box shows them.
    const auto saved = common::readLines(fs::path(g.path) / "devices aliases/55-3.acc");
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, z->model.box("ListBox8").items);
    EXPECT_EQ(Bytes(z->upload.buff.begin(), z->upload.buff.begin() + 20),
              (Bytes{1, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}));
    // The second record starts at byte 30. Output 1 was cleared, so its first byte is 0, and its
    // name begins 12 bytes further on with 0xFF.
    EXPECT_EQ(z->upload.buff[30], 0x00);
    EXPECT_EQ(z->upload.buff[30 + 12], 0xFF);
    EXPECT_EQ(z->upload.buff[60], 0);
    EXPECT_EQ(z->upload.buff[UploadTables::kBuffSize - 1], 0);
    EXPECT_EQ(z->upload.zone_name, 'a');
    // The index of the zone's last byte, 992 - 1, not its size.
    EXPECT_EQ(z->upload.flash_size, 991);
    EXPECT_TRUE(z->uploading());
    EXPECT_TRUE(z->SendCfg->isActive());
    EXPECT_EQ(z->SendCfg->interval(), 1000);
    // Polling stops when the upload starts, and nothing has started it again by this point.
    EXPECT_EQ(polling.back(), (std::pair{TimerMode::Stop, 60000}));
    // The boxes show the last card; a second upload is refused while this one runs.
    EXPECT_EQ(z->model.box("Edit12").text, "FFEEDDCCBBAA9988");
    EXPECT_FALSE(z->model.check("OutAcc1"));
    z->Button46Click();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Another upload is running: access cards not updated"),
              lines.end());
    // The first upload is still in progress, so its timers are stopped before a second form is
    // made for the same device.
    z->stopTimers();

    // The list comes back with the device; choosing a card sets the boxes.
    auto again = make();
    EXPECT_EQ(again->model.box("ListBox8").items, *saved);
    // Setting the index in the model does not raise a click, so the handler is called by hand.
    again->model.box("ListBox8").setIndex(0);
    again->ListBox8Click();
    EXPECT_TRUE(again->model.check("AccIn6"));
    EXPECT_EQ(again->model.box("Edit11").text, "1");
}

TEST_F(CardForm, MoreCardsThanTheZoneHoldsAreSaidAndKeptInTheListOnly) {
    auto z = make();
    // The entries go straight into the list. Through addCard, 34 cards with the same name "01"
    // would end up as one.
    for (int i = 0; i < 34; ++i) z->model.box("ListBox8").items.push_back(cardEntry({std::to_string(i), "01", "1"}));
    z->Button46Click();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Access cards: the device holds 33 cards; cards 34 to 34 stay in the list only"),
              lines.end());
    EXPECT_EQ(common::readLines(fs::path(g.path) / "devices aliases/55-3.acc")->size(), 34u);
    // Record 32, the 33rd card, is the last one sent. Byte 990, where the 34th would begin, stays
    // zero.
    EXPECT_EQ(z->upload.buff[32 * 30], 1);
    EXPECT_EQ(z->upload.buff[33 * 30], 0);
    z->stopTimers();
}

TEST_F(CardForm, CardCommandsAndCaptions) {
    auto z = make();
    // Making the form may already have recorded commands and polling changes, so both lists start
    // empty here.
    commands.clear();
    polling.clear();
    z->Button49Click();
    z->Button48Click();
    EXPECT_EQ(commands, (std::vector<std::string>{"55-3 eCRDINI", "55-3 eRDRINI"}));
    // Each button stops polling for its command and starts it again afterwards, which makes two
    // pairs for two clicks.
    EXPECT_EQ(
        polling,
        (std::vector<std::pair<TimerMode, int>>{
            {TimerMode::Stop, 60000}, {TimerMode::Start, 60000}, {TimerMode::Stop, 60000}, {TimerMode::Start, 60000}}));
    z->model.caption("O27") = "Gate";
    // Internal input 2 names AccIn7, so the captions of the internal inputs are five places behind
    // the access boxes.
    z->model.caption("IntInp2") = "Door";
    // The boxes take their captions when the page is shown, so the names must be set before this
    // call.
    z->AccessControlShow();
    // Looks a box up by its object name; the name must exist, since the result is used without a
    // null check.
    auto text = [&](const char* name) { return z->findChild<QCheckBox*>(name)->text().toStdString(); };
    EXPECT_EQ(text("OutAcc27"), "Gate");
    EXPECT_EQ(text("OutAcc27s"), "Gate (10s)");
    EXPECT_EQ(text("AccIn7"), "Door");
    EXPECT_EQ(text("ChProfile"), "Change Profile");
}

} // namespace
