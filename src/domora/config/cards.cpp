/*
 * Keeps a device's access cards as text entries and turns them into the binary zone that is sent
 * to the device. A card's rights are a string of "0" and "1" whose places are named by
 * accessBoxes; the check boxes, the list entries and cardRecord all rely on that numbering.
 * Selecting an entry spreads it over the edit fields and boxes, Add gathers them into an entry
 * again, and Update saves the list and uploads it. The handlers work on the model, so collect()
 * has to run before them, and showModel() brings their changes back to the widgets.
 */
#include "common/fsx.h"
#include "domora/config/cards.h"

#include "common/codepage.h"
#include "common/hex.h"
#include "common/names.h"
#include "common/textfile.h"
#include "domora/config/zonar_form.h"
#include "domora/core/globals.h"
#include "domora/core/messages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include <algorithm>

namespace fs = common::fsx;

namespace domora {

// Maps each place of the access string, counted from 1, to the name of its check box; element 0
// stays empty. The table is built on the first call and shared afterwards. Changing a place
// changes the meaning of every stored card and has to be matched in cardRecord.
const std::array<std::string, ACCESS_LENGTH + 1>& accessBoxes() {
    static const auto boxes = [] {
        std::array<std::string, ACCESS_LENGTH + 1> b;
        // Every place gets a reserved name first, so the gaps the lines below leave, such as 36,
        // 37 and 67 to 69, still have a unique box.
        for (int i = 1; i <= ACCESS_LENGTH; ++i) b[static_cast<std::size_t>(i)] = "AccReserved" + std::to_string(i);
        auto at = [&b](int i) -> std::string& { return b[static_cast<std::size_t>(i)]; };
        for (int n = 1; n <= 35; ++n) at(n) = nm("OutAcc", n);
        at(38) = "ChProfile";
        for (int n = 1; n <= 12; ++n) at(38 + n) = nm("AccIn", n);
        for (int n = 1; n <= 8; ++n) at(50 + n) = nm("AccAdc", n);
        for (int n = 1; n <= 3; ++n) at(58 + n) = nm("AccLight", n);
        at(62) = "AccSetAdc";
        at(63) = "AccIRAlias";
        at(64) = "AccRunExternComm";
        at(65) = "AccIRExec";
        at(66) = "AccSequAlarmMask";
        // Outputs 27 to 32 have a second right, the 10-second one, at places 70 to 75: n = 27
        // gives 43 + 27 = 70.
        for (int n = 27; n <= 32; ++n) at(43 + n) = nm("OutAcc", n) + "s";
        for (int n = 1; n <= 19; ++n) at(75 + n) = nm("AccExternal", n);
        return b;
    }();
    return boxes;
}

// The reverse of setaccfrombin. The result always has ACCESS_LENGTH characters, with place i at
// index i - 1; a box missing from `checks` counts as not set.
std::string getbinfromaccess(const std::map<std::string, bool>& checks) {
    std::string out;
    for (int i = 1; i <= ACCESS_LENGTH; ++i) {
        const auto it = checks.find(accessBoxes()[static_cast<std::size_t>(i)]);
        out += it != checks.end() && it->second ? '1' : '0';
    }
    return out;
}

// Writes every box, so nothing of the card shown before remains. Places beyond the end of a short
// string become false, as does any character other than "1".
void setaccfrombin(std::map<std::string, bool>& checks, const std::string& access) {
    for (int i = 1; i <= ACCESS_LENGTH; ++i) {
        const auto k = static_cast<std::size_t>(i);
        checks[accessBoxes()[k]] = k <= access.size() && access[k - 1] == '1';
    }
}

std::string cardEntry(const CardEntry& c) { return c.number + " [" + c.name + "]" + " {" + c.access + "}"; }

// Takes an entry apart as cardEntry builds it: "12 [0A1B] {011}" gives number "12", name "0A1B"
// and access "011". Without " [" the whole text is the number; when a closing mark is missing, the
// part runs to the end of the entry.
CardEntry extractaccfromlist(const std::string& entry) {
    CardEntry c;
    const auto open = entry.find(" [");
    c.number = entry.substr(0, open);
    if (open == std::string::npos) return c;
    const auto close = entry.find("] {", open + 2);
    c.name = entry.substr(open + 2, close == std::string::npos ? std::string::npos : close - open - 2);
    if (const auto brace = entry.find(" {"); brace != std::string::npos) {
        const auto end = entry.find('}', brace + 2);
        c.access = entry.substr(brace + 2, end == std::string::npos ? std::string::npos : end - brace - 2);
    }
    return c;
}

// Adds a card at the end of the list, replacing an older entry. With "1 [AA]" and "2 [BB]" in the
// list, adding number 3 with name AA finds no entry for both parts, then finds the first one by
// its name and drops it, leaving "2 [BB]" and "3 [AA]". An equal number alone replaces nothing. An
// empty number or name leaves the list as it was.
bool addCard(std::vector<std::string>& list, const CardEntry& c) {
    if (c.number.empty() || c.name.empty()) return false;
    auto holds = [&list](const std::string& part) {
        return std::find_if(list.begin(), list.end(),
                            [&part](const std::string& e) { return e.find(part) != std::string::npos; });
    };
    auto it = holds(c.number + " [" + c.name + "] {");
    if (it == list.end()) it = holds(" [" + c.name + "] {");
    if (it != list.end()) list.erase(it);
    list.push_back(cardEntry(c));
    return true;
}

// Packs one card into its fixed record: rights in bytes 0 to 11, the card's name as 8 bytes of hex
// from byte 12 on. The record starts out zero and bits are only ever added, so a right that is not
// given needs no code.
std::array<std::uint8_t, CARD_RECORD> cardRecord(const std::string& access, const std::string& name) {
    std::array<std::uint8_t, CARD_RECORD> r{};
    // Places are counted from 1; those beyond a short access string read as not given.
    auto on = [&access](int pos) {
        return pos <= static_cast<int>(access.size()) && access[static_cast<std::size_t>(pos - 1)] == '1';
    };
    auto bit = [&r](std::size_t byte, int b) { r[byte] = static_cast<std::uint8_t>(r[byte] | (1u << b)); };
    // Places 1 to 32 fill bytes 0 to 3 from the lowest bit: place 10 is byte 1, bit 1.
    for (int n = 1; n <= 32; ++n)
        if (on(n)) bit(static_cast<std::size_t>((n - 1) / 8), (n - 1) % 8);
    // External flags 17..19 have no place of their own in the record: the
    // free byte 4 carries them, so they never add into the 10-second outputs.
    for (int n = 17; n <= 19; ++n)
        if (on(75 + n)) bit(4, n - 17);
    // The position in this table is the bit number, so the order matters: place 38 is bit 0, place
    // 66 bit 1, and 59 to 64 are bits 2 to 7.
    const int byte5[] = {38, 66, 59, 60, 61, 62, 63, 64};
    for (int b = 0; b < 8; ++b)
        if (on(byte5[b])) bit(5, b);
    // Bit 0 is taken by place 65, so the 10-second outputs start at bit 1: output 27 is bit 1,
    // output 32 is bit 6.
    if (on(65)) bit(6, 0);
    for (int n = 27; n <= 32; ++n)
        if (on(43 + n)) bit(6, n - 26);
    for (int n = 1; n <= 8; ++n)
        if (on(50 + n)) bit(7, n - 1);
    // The twelve inputs are split 5 and 7 over bytes 8 and 9, the same split AccessControlShow
    // uses for their captions.
    for (int n = 1; n <= 5; ++n)
        if (on(38 + n)) bit(8, n - 1);
    for (int n = 6; n <= 12; ++n)
        if (on(38 + n)) bit(9, n - 6);
    // External flags 1 to 16 fill bytes 10 and 11: flag 9 is byte 11, bit 0.
    for (int n = 1; n <= 16; ++n)
        if (on(75 + n)) bit(static_cast<std::size_t>(10 + (n - 1) / 8), (n - 1) % 8);
    // A name shorter than 16 digits reads as if padded with "0".
    std::string id = name.substr(0, 16);
    // The zeros go behind the digits: "0A1B" fills the first two bytes of the eight and leaves the
    // others zero. Longer names were cut to 16 digits above.
    id.resize(16, '0');
    for (std::size_t k = 0; k < 8; ++k) r[12 + k] = common::hextochars(id[2 * k], id[2 * k + 1]);
    return r;
}

// Lays the records end to end in list order, so the third card starts at 2 * CARD_RECORD. Cards
// past CARDS_IN_ZONE are left out and unused records stay zero.
std::vector<std::uint8_t> cardZone(const std::vector<std::string>& list) {
    std::vector<std::uint8_t> zone(CARD_ZONE_SIZE + 1, 0);
    const std::size_t n = std::min<std::size_t>(list.size(), CARDS_IN_ZONE);
    for (std::size_t r = 0; r < n; ++r) {
        const CardEntry c = extractaccfromlist(list[r]);
        const auto rec = cardRecord(c.access, c.name);
        std::copy(rec.begin(), rec.end(), zone.begin() + static_cast<std::ptrdiff_t>(CARD_RECORD * r));
    }
    return zone;
}

// --- the form -------------------------------------------------------------------

void TZonar::buildCardWidgets(QWidget* page) {
    auto* gl = qobject_cast<QGridLayout*>(page->layout());
    if (!gl) return;
    // `name` is the key in checks_ and must be one of the accessBoxes names; otherwise the loop
    // below adds a hidden box for the place and the visible one has no part in the access string.
    auto box = [&](const std::string& name, const std::string& text, int row, int col, bool shown = true) {
        auto* c = new QCheckBox(QString::fromStdString(text), page);
        c->setObjectName(QString::fromStdString(name));
        checks_[name] = c;
        gl->addWidget(c, row, col);
        c->setVisible(shown);
    };
    // Outputs run down columns of 12: output 13 is at the top of the second column.
    for (int n = 1; n <= 35; ++n) box(nm("OutAcc", n), "Output " + std::to_string(n), (n - 1) % 12, (n - 1) / 12);
    for (int n = 27; n <= 32; ++n) box(nm("OutAcc", n) + "s", "Output " + std::to_string(n) + " (10s)", n - 27, 3);
    for (int n = 1; n <= 12; ++n) box(nm("AccIn", n), "Input " + std::to_string(n), n - 1, 4);
    for (int n = 1; n <= 8; ++n) box(nm("AccAdc", n), "ADC " + std::to_string(n), n - 1, 5);
    const std::pair<const char*, const char*> fixed[] = {{"ChProfile", "Change Profile"},
                                                         {"AccLight1", "Set Light Level 1"},
                                                         {"AccLight2", "Set Light Level 2"},
                                                         {"AccLight3", "Set Light Level 3"},
                                                         {"AccSetAdc", "Set ADC"},
                                                         {"AccIRAlias", "IR Alias Run"},
                                                         {"AccRunExternComm", "Run External Command"},
                                                         {"AccIRExec", "IR Execute"},
                                                         {"AccSequAlarmMask", "Security Alarm Mask"}};
    int row = 0;
    for (const auto& [name, text] : fixed) box(name, text, row++, 6);
    // The external flags and the reserved places are set from a card only.
    for (int i = 1; i <= ACCESS_LENGTH; ++i) {
        const std::string& name = accessBoxes()[static_cast<std::size_t>(i)];
        // After this loop each place of the access string has a box in checks_, visible or not.
        if (!checks_.count(name)) box(name, name, 0, 7, false);
    }
    gl->addWidget(new QLabel("Card Nr", page), 13, 0);
    gl->addWidget(addCombo(page, "Edit11"), 13, 1);
    gl->addWidget(new QLabel("Card Name", page), 14, 0);
    gl->addWidget(addCombo(page, "Edit12"), 14, 1);
    QComboBox* access = addCombo(page, "Edit13");
    access->setVisible(false);
    auto* list = new QListWidget(page);
    list->setObjectName("ListBox8");
    lists_["ListBox8"] = list;
    gl->addWidget(list, 15, 0, 6, 4);
    connect(list, &QListWidget::itemClicked, this, [this] {
        // ListBox8Click reads the selected index from the model, so the widgets are taken over
        // first.
        collect();
        ListBox8Click();
    });
    const std::pair<const char*, const char*> buttons[] = {{"Button45", "Add"},
                                                           {"Button47", "Remove"},
                                                           {"Button46", "Update"},
                                                           {"Button49", "Create Card"},
                                                           {"Button48", "Init Card Reader"}};
    int r = 15;
    for (const auto& [name, text] : buttons) {
        auto* b = new QPushButton(text, page);
        b->setObjectName(name);
        gl->addWidget(b, r++, 4);
    }
    // Looks the button up by name, so the buttons have to exist before this is called.
    auto on = [this, page](const char* name, void (TZonar::*handler)()) {
        connect(page->findChild<QPushButton*>(name), &QPushButton::clicked, this, [this, handler] {
            guarded("Access cards: ", [this, handler] {
                collect();
                (this->*handler)();
            });
        });
    };
    on("Button45", &TZonar::Button45Click);
    on("Button47", &TZonar::Button47Click);
    on("Button46", &TZonar::Button46Click);
    on("Button49", &TZonar::Button49Click);
    on("Button48", &TZonar::Button48Click);
    connect(PageControl1, &QTabWidget::currentChanged, this, [this](int i) {
        // The widget is null when the tab index is -1, which Qt reports once no tab is left.
        if (PageControl1->widget(i) && PageControl1->widget(i)->objectName() == "AccessControl") {
            collect();
            AccessControlShow();
        }
    });
}

// Gives the boxes the captions the model holds for the device's outputs and inputs; it runs each
// time the tab is opened, as those can change in between. AccIn 1 to 5 follow DigitalIn 1 to 5 and
// AccIn 6 to 12 follow IntInp 1 to 7. Boxes that were not built are skipped.
void TZonar::AccessControlShow() {
    auto caption = [this](const std::string& box, const std::string& text) {
        if (auto it = checks_.find(box); it != checks_.end()) it->second->setText(common::fromCp1250(text));
    };
    for (int n = 1; n <= 35; ++n) caption(nm("OutAcc", n), model.caption(nm("O", n)));
    for (int n = 27; n <= 32; ++n) caption(nm("OutAcc", n) + "s", model.caption(nm("O", n)) + " (10s)");
    for (int n = 1; n <= 5; ++n) caption(nm("AccIn", n), model.caption(nm("DigitalIn", n)));
    for (int n = 1; n <= 7; ++n) caption(nm("AccIn", n + 5), model.caption(nm("IntInp", n)));
    for (int n = 1; n <= 8; ++n) caption(nm("AccAdc", n), model.caption(nm("ADC", n)));
}

void TZonar::ListBox8Click() {
    Box& list = model.box("ListBox8");
    // An index of -1 means no selection; one past the end is refused as well, before it is used on
    // the items.
    if (list.index < 0 || list.index >= static_cast<int>(list.items.size())) return;
    const CardEntry c = extractaccfromlist(list.items[static_cast<std::size_t>(list.index)]);
    model.box("Edit11").setText(c.number);
    model.box("Edit12").setText(c.name);
    model.box("Edit13").setText(c.access);
    setaccfrombin(model.checks, c.access);
    showModel();
}

void TZonar::Button45Click() {
    const std::string access = getbinfromaccess(model.checks);
    model.box("Edit13").setText(access);
    Box& list = model.box("ListBox8");
    // Replacing an entry shifts the ones behind it, so the selection is dropped. When addCard
    // refuses the card, list and selection stay, though Edit13 already shows the new access
    // string.
    if (addCard(list.items, {model.box("Edit11").text, model.box("Edit12").text, access})) list.index = -1;
    showModel();
}

void TZonar::Button47Click() {
    Box& list = model.box("ListBox8");
    if (list.index < 0 || list.index >= static_cast<int>(list.items.size())) return;
    // Only the list in the model changes here; Button46Click is what writes the file and uploads.
    list.items.erase(list.items.begin() + list.index);
    list.index = -1;
    showModel();
}

// Saves the list to the device's ".acc" file, then uploads it as a zone. The file comes first: if
// it cannot be written, nothing is sent, so the device does not get cards the file lacks. An empty
// list is uploaded too, as a zone of zeros.
void TZonar::Button46Click() {
    if (model.wasadrh <= 0) return;
    // The upload buffer is shared, so filling it now would change the data of an upload still
    // running.
    if (uploading()) {
        admem("Another upload is running: access cards not updated", LineColor::Red);
        return;
    }
    Box& list = model.box("ListBox8");
    const fs::path file = common::findCaseInsensitive(g_.path, "devices aliases") / companionPart(model, ".acc");
    if (auto r = common::writeLines(file, list.items, common::Durability::Durable); !r) {
        admem("Error saving the access cards: " + r.error, LineColor::Red);
        return;
    }
    if (list.items.size() > CARDS_IN_ZONE)
        admem("Access cards: the device holds " + std::to_string(CARDS_IN_ZONE) + " cards; cards " +
                  std::to_string(CARDS_IN_ZONE + 1) + " to " + std::to_string(list.items.size()) +
                  " stay in the list only",
              LineColor::Red);
    const std::vector<std::uint8_t> zone = cardZone(list.items);
    // The whole buffer is cleared, not just the card part, so no bytes of an earlier upload remain
    // behind the zone.
    std::fill(upload.buff.begin(), upload.buff.end(), 0);
    std::copy(zone.begin(), zone.end(), upload.buff.begin());
    // The boxes end on the last card, as selecting each in turn leaves them.
    if (!list.items.empty()) {
        list.setIndex(static_cast<int>(list.items.size()) - 1);
        ListBox8Click();
    }
    // Zone name and size describe the buffer and must be set before Programm_flash_zone is called.
    upload.zone_name = 'a';
    upload.flash_size = CARD_ZONE_SIZE;
    Programm_flash_zone();
}

// Sends one command to the selected device, with autoQuery stopped before it and started again
// after it. Without a device address nothing happens.
void TZonar::cardCommand(const char* command) {
    if (model.wasadrh <= 0) return;
    hooks_.autoQuery(TimerMode::Stop, 60000);
    hooks_.runCommand(model.wasadrh, model.wasadrl, command);
    hooks_.autoQuery(TimerMode::Start, 60000);
}

void TZonar::Button49Click() { cardCommand("eCRDINI"); }
void TZonar::Button48Click() { cardCommand("eRDRINI"); }

} // namespace domora
