#include "common/fsx.h"
#include "domora/config/externtab.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include "common/codepage.h"
#include "common/durability.h"
#include "common/names.h"
#include "common/numbers.h"
#include "common/textfile.h"
#include "domora/config/catalogue.h"
#include "domora/config/irlists.h"
#include "domora/config/settings.h"
#include "domora/config/zonar_form.h"
#include "domora/core/globals.h"
#include "domora/core/messages.h"
#include "domora/core/registry.h"

namespace fs = common::fsx;

namespace domora {
namespace {

// File text is code page 1250; widgets hold Unicode.
QString qs(const std::string& s) { return common::fromCp1250(s); }
std::string ss(const QString& s) { return common::toCp1250(s); }

constexpr const char* kNewRecord = "0,0,0,0,0,0,0";

} // namespace

ExternTab::ExternTab(TZonar& form, QWidget* page) : QObject(&form), z_(form) {
    setObjectName("ExternTab");
    auto* gl = qobject_cast<QGridLayout*>(page->layout());
    if (!gl) gl = new QGridLayout(page);
    auto button = [&](const char* name, const char* text) {
        auto* b = new QPushButton(text, page);
        b->setObjectName(name);
        return b;
    };
    auto edit = [&](const char* name) {
        auto* e = new QLineEdit(page);
        e->setObjectName(name);
        return e;
    };
    ListBox6 = new QListWidget(page);
    ListBox6->setObjectName("ListBox6");
    ListBox7 = new QListWidget(page);
    ListBox7->setObjectName("ListBox7");
    Edit6 = edit("Edit6");
    Edit7 = edit("Edit7");
    Edit8 = edit("Edit8");
    EvName = edit("EvName");
    ComboBox72 = new QComboBox(page);
    ComboBox72->setObjectName("ComboBox72");
    Button8 = button("Button8", "Learn RF");
    Button10 = button("Button10", "Add");
    Button9 = button("Button9", "Remove");
    Button11 = button("Button11", "Remove All");
    Button12 = button("Button12", "Update");
    Button17 = button("Button17", "Change Current");
    Button14 = button("Button14", "Deselect All");
    Button15 = button("Button15", "All On/Open");
    Button18 = button("Button18", "All Off/Close");
    Button16 = button("Button16", "Save All");
    Button19 = button("Button19", "Add");
    Button20 = button("Button20", "Remove");
    Button21 = button("Button21", "Update Events");
    Button13 = button("Button13", "Update All");

    gl->addWidget(EvName, 0, 2);
    gl->addWidget(Button19, 0, 3);
    gl->addWidget(Button20, 0, 4);
    gl->addWidget(Button21, 0, 5);
    gl->addWidget(new QLabel("Remotes", page), 1, 0);
    gl->addWidget(ListBox6, 2, 0, 6, 2);
    gl->addWidget(ListBox7, 2, 2, 6, 1);
    int r = 2;
    for (QWidget* w :
         std::initializer_list<QWidget*>{Edit6, Edit7, Edit8, Button8, Button10, Button9, Button11, Button12})
        gl->addWidget(w, r++, 3);
    r = 2;
    for (QWidget* w : std::initializer_list<QWidget*>{Button17, Button14, Button15, Button18, Button16, Button13})
        gl->addWidget(w, r++, 4);
    gl->addWidget(new QLabel("Zone", page), 10, 0);
    gl->addWidget(ComboBox72, 10, 1);
    for (std::size_t i = 0; i < kAccessFields; ++i) {
        const AccessCombo& a = accessCombos()[i];
        labels[i] = new QLabel(a.caption, page);
        gl->addWidget(labels[i], 11 + static_cast<int>(i % 12), static_cast<int>(i / 12) * 2);
        auto* c = new QComboBox(page);
        c->setObjectName(a.name);
        for (const std::string& s : a.items) c->addItem(qs(s));
        c->setCurrentIndex(-1);
        combos[i] = c;
        gl->addWidget(c, 11 + static_cast<int>(i % 12), static_cast<int>(i / 12) * 2 + 1);
    }

    auto on = [this](QPushButton* b, void (ExternTab::*fn)()) {
        connect(b, &QPushButton::clicked, this,
                [this, fn] { guarded("Outrix tab: ", [this, fn] { (this->*fn)(); }); });
    };
    on(Button8, &ExternTab::Button8Click);
    on(Button10, &ExternTab::Button10Click);
    on(Button9, &ExternTab::Button9Click);
    on(Button11, &ExternTab::Button11Click);
    on(Button12, &ExternTab::Button12Click);
    on(Button13, &ExternTab::Button13Click);
    on(Button14, &ExternTab::Button14Click);
    on(Button15, &ExternTab::Button15Click);
    on(Button16, &ExternTab::Button16Click);
    on(Button17, &ExternTab::Button17Click);
    on(Button18, &ExternTab::Button18Click);
    on(Button19, &ExternTab::Button19Click);
    on(Button20, &ExternTab::Button20Click);
    on(Button21, &ExternTab::Button21Click);
    connect(ListBox6, &QListWidget::itemClicked, this, [this] { ListBox6Click(); });
    connect(ListBox7, &QListWidget::itemClicked, this, [this] { ListBox7Click(); });
    if (QComboBox* ev = z_.combo("exevents"))
        connect(ev, &QComboBox::activated, this, [this] {
            z_.collect();
            ExEventsChange();
        });
    connect(z_.DelayTimer, &QTimer::timeout, this, [this] { DelayTimerTimer(); });
}

std::vector<std::string> ExternTab::remotes() const {
    std::vector<std::string> v;
    for (int i = 0; i < ListBox6->count(); ++i) v.push_back(ss(ListBox6->item(i)->text()));
    return v;
}

std::string ExternTab::file(const char* ext) const {
    return "rf/" + std::to_string(z_.model.wasadrh) + "-" + std::to_string(z_.model.wasadrl) + ext;
}

void ExternTab::loadDevice() {
    const fs::path base = z_.g_.path;
    ListBox6->clear();
    ListBox7->clear();
    ComboBox39.clear();
    if (const auto list = common::readLines(common::findCaseInsensitive(base, file(".rfn"))))
        for (const std::string& e : *list) ListBox6->addItem(qs(e));
    const auto records = common::readLines(common::findCaseInsensitive(base, file(".rfa")));
    for (int i = 0; i < ListBox6->count(); ++i)
        ComboBox39.push_back(records ? common::lineAt(*records, static_cast<std::size_t>(i), kNewRecord) : kNewRecord);
    // Nothing typed or chosen for the controller shown before stays.
    for (QLineEdit* e : {Edit6, Edit7, Edit8, EvName}) e->clear();
}

void ExternTab::deviceShown() {
    for (std::size_t i = 0; i < kAccessFields; ++i)
        labels[i]->setText(qs(z_.model.caption(drivenDevices()[i].label)));
    Button14Click();
    Box& events = z_.model.box("exevents");
    if (events.items.empty()) return;
    events.setIndex(0);
    if (QComboBox* ev = z_.combo("exevents")) {
        QSignalBlocker block(ev);
        ev->setCurrentIndex(0);
    }
    ExEventsChange();
}

// --- learning -----------------------------------------------------------------------

void ExternTab::learnrf(std::span<const std::uint8_t> frame, int offset) {
    const auto code = learntCode(frame, offset);
    if (!code) return;
    Edit8->setText(qs(rfCodeText(*code)));
    Edit7->setText(QString::number(static_cast<int>(*code >> 56)));
}

void ExternTab::read_eeprom(std::span<const std::uint8_t> frame, int offset) {
    const auto list = readEepromRemotes(frame, offset, remotes(), z_.upload.secu[0]);
    ListBox6->clear();
    for (const std::string& e : list) ListBox6->addItem(qs(e));
    ComboBox39.resize(list.size());
    update_keeloq = false;
}

void ExternTab::Button8Click() {
    z_.g_.timer_start = 30;
    if (z_.model.wasadrh > 0) z_.hooks_.runCommand(z_.model.wasadrh, z_.model.wasadrl, "\x05\x0A\x0F\x01");
    update_keeloq = true;
    keeloqlearn = true;
    DelayTimerT = 10;
    z_.DelayTimer->start();
}

void ExternTab::Button10Click() {
    keeloqadd = true;
    DelayTimerT = 10;
    z_.DelayTimer->start();
}

void ExternTab::Button9Click() {
    keeloqdel = true;
    update_keeloq = false;
    DelayTimerT = 10;
    z_.DelayTimer->start();
}

void ExternTab::Button11Click() {
    z_.hooks_.autoQuery(TimerMode::Start, 3000);
    ListBox6->clear();
    ListBox7->clear();
    ComboBox39.clear();
}

void ExternTab::DelayTimerTimer() {
    if (z_.g_.debugtimer) admem("del timer");
    if (z_.g_.offline) return;
    if (z_.g_.timer_start < DelayTimerT) {
        z_.DelayTimer->stop();
        admem("Can't read security data from device", LineColor::Red);
        return;
    }
    if (update_keeloq) return;
    z_.DelayTimer->stop();
    if (keeloqlearn) {
        keeloqlearn = false;
        if (z_.model.wasadrh > 0) z_.hooks_.runCommand(z_.model.wasadrh, z_.model.wasadrl, "eLRNRF");
    }
    if (keeloqdel) {
        keeloqdel = false;
        runDelete();
    }
    if (keeloqadd) {
        keeloqadd = false;
        runAdd();
    }
}

void ExternTab::runAdd() {
    const int serial = common::chkint(ss(Edit7->text()), 0, 2000, 1024);
    for (int i = 0; i < ListBox6->count(); ++i) {
        const std::string e = ss(ListBox6->item(i)->text());
        if (get_serial(e) != serial) continue;
        ListBox6->setCurrentRow(i);
        Edit6->setText(qs(e.substr(0, e.find(" ("))));
        ListBox6->item(i)->setText(qs(remoteEntry(ss(Edit6->text()), serial, ss(Edit8->text()))));
        return;
    }
    if (ListBox6->count() >= kMaxRemotes) {
        admem("The device holds " + std::to_string(kMaxRemotes) + " remotes: \"" + ss(Edit6->text()) + "\" not added",
              LineColor::Red);
        return;
    }
    ListBox6->addItem(qs(remoteEntry(ss(Edit6->text()), serial, ss(Edit8->text()))));
    ComboBox39.push_back(kNewRecord);
}

void ExternTab::runDelete() {
    const int i = ListBox6->currentRow();
    if (i < 0) return;
    delete ListBox6->takeItem(i);
    if (static_cast<std::size_t>(i) < ComboBox39.size()) ComboBox39.erase(ComboBox39.begin() + i);
    ListBox6->setCurrentRow(ListBox6->count() ? 0 : -1);
}

bool ExternTab::saved(const char* ext, const std::vector<std::string>& lines) {
    const fs::path base = z_.g_.path;
    std::error_code ec;
    fs::create_directories(common::findCaseInsensitive(base, "rf"), ec);
    if (const auto r = common::writeLines(common::findCaseInsensitive(base, file(ext)), lines,
                                          common::Durability::Durable);
        !r) {
        admem("Error writing " + file(ext) + ": " + r.error, LineColor::Red);
        return false;
    }
    return true;
}

void ExternTab::Button12Click() {
    if (!saved(".rfn", remotes())) return;
    UploadTables::Table table{};
    if (const std::string e = buildRfCodeTable(remotes(), z_.model.wasadrh, z_.model.wasadrl, table); !e.empty()) {
        admem(e, LineColor::Red);
        return;
    }
    // A single frame the device takes as it comes: the owner sends it and
    // restarts polling after it.
    UploadJob job = z_.jobFor("RF code table");
    job.blocks.emplace_back(table.begin(), table.begin() + 258);
    job.acknowledged = false;
    job.pollingDuring = job.pollingAfter = job.pollingAfterFailure = 5100;
    if (z_.startUpload(std::move(job))) z_.upload.secu[0] = table;
}

// --- access words -----------------------------------------------------------------------

std::uint64_t ExternTab::get_acces() const {
    std::array<int, kAccessFields> f{};
    for (std::size_t i = 0; i < kAccessFields; ++i) f[i] = combos[i]->currentIndex();
    return accessWord(f);
}

void ExternTab::read_acces(int zone, std::uint64_t word) {
    const auto f = accessFields(word);
    for (std::size_t i = 0; i < kAccessFields; ++i) combos[i]->setCurrentIndex(f[i]);
    ComboBox72->setCurrentIndex(zone < ComboBox72->count() ? zone : -1);
}

void ExternTab::ListBox6Click() {
    const int i = ListBox6->currentRow();
    if (i < 0) return;
    const std::string e = ss(ListBox6->item(i)->text());
    Edit6->setText(qs(e.substr(0, e.find(' '))));
    Edit7->setText(QString::number(get_serial(e)));
    std::string code = e.find('{') == std::string::npos ? "" : between(e, '{', '}');
    std::erase(code, ')');
    Edit8->setText(qs(code));
    ListBox7->clear();
    const std::string record =
        static_cast<std::size_t>(i) < ComboBox39.size() ? ComboBox39[static_cast<std::size_t>(i)] : kNewRecord;
    for (const std::string& k : splitRecord(record)) ListBox7->addItem(qs(k));
    ListBox7->setCurrentRow(0);
    ListBox7Click();
}

void ExternTab::ListBox7Click() {
    if (ListBox7->currentRow() < 0) return;
    const KeyAccess k = parseKeyEntry(ss(ListBox7->currentItem()->text()));
    read_acces(k.zone, k.word);
}

void ExternTab::Button17Click() {
    const int k = ListBox7->currentRow();
    if (k < 0) return;
    ListBox7->item(k)->setText(qs(keyEntry(get_acces(), std::max(ComboBox72->currentIndex(), 0))));
    std::array<std::string, kKeyCombos> keys;
    for (int i = 0; i < kKeyCombos && i < ListBox7->count(); ++i)
        keys[static_cast<std::size_t>(i)] = ss(ListBox7->item(i)->text());
    const int r = ListBox6->currentRow();
    if (r >= 0 && static_cast<std::size_t>(r) < ComboBox39.size()) {
        ComboBox39[static_cast<std::size_t>(r)] = joinRecord(keys);
    } else if (r < 0 && ListBox6->count()) {
        ListBox6->setCurrentRow(0);
        ListBox6Click();
    }
    ListBox7->setCurrentRow(k);
}

void ExternTab::setAll(int item) {
    for (QComboBox* c : combos) c->setCurrentIndex(item);
}
void ExternTab::Button14Click() { setAll(0); }
void ExternTab::Button15Click() { setAll(2); }
void ExternTab::Button18Click() { setAll(1); }

void ExternTab::Button16Click() { saved(".rfa", ComboBox39); }

// --- external events ------------------------------------------------------------------

void ExternTab::Button19Click() {
    const std::string name = ss(EvName->text());
    if (name.empty()) return;
    if (!common::isSafeName(name)) {
        admem("\"" + name + "\" cannot be an event file name", LineColor::Red);
        return;
    }
    z_.collect();
    Box& box = z_.model.box("exevents");
    if (std::find(box.items.begin(), box.items.end(), name) == box.items.end()) box.items.push_back(name);
    box.select(name);
    z_.showModel();
    const fs::path base = z_.g_.path;
    if (const auto r =
            common::writeLines(common::findCaseInsensitive(base, "extern.evs"), box.items, common::Durability::Durable);
        !r) {
        admem("Error writing extern.evs: " + r.error, LineColor::Red);
        return;
    }
    if (const std::string e = writeExternalEvent(base, name, {get_acces(), std::max(ComboBox72->currentIndex(), 0)});
        !e.empty())
        admem("Error writing the event " + name + ": " + e, LineColor::Red);
}

void ExternTab::ExEventsChange() {
    const Box& box = z_.model.box("exevents");
    if (box.index < 0) return;
    const std::string name = box.items[static_cast<std::size_t>(box.index)];
    EvName->setText(qs(name));
    // A missing event file shows access word 0 and zone 0.
    const ExternalEvent e = readExternalEvent(z_.g_.path, name);
    read_acces(e.zone, e.word);
}

void ExternTab::Button20Click() {
    z_.collect();
    Box& box = z_.model.box("exevents");
    if (box.index < 0) return;
    const std::string name = box.items[static_cast<std::size_t>(box.index)];
    if (common::isSafeName(name)) {
        std::error_code ec;
        fs::remove(common::findCaseInsensitive(common::findCaseInsensitive(z_.g_.path, "extern events"), name + ".evt"),
                   ec);
    }
    box.items.erase(box.items.begin() + box.index);
    box.setIndex(static_cast<int>(box.items.size()) - 1);
    z_.showModel();
    ExEventsChange();
}

void ExternTab::Button21Click() {
    z_.collect();
    if (const std::string e = recreateevents(z_.model, z_.g_.path, true, z_.onceSayer()); !e.empty())
        admem("Error writing the event catalogue: " + e, LineColor::Red);
}

void ExternTab::Button13Click() {
    // "Update All" resets the whole programming state: a running upload ends.
    z_.uploads().stop("Update All started anew");
    z_.SendCfg->setInterval(300);
    z_.TimeOut->setInterval(700);
    if (!saved(".rfa", ComboBox39)) return;
    z_.collect();
    std::vector<std::string> names;
    for (const DrivenDevice& d : drivenDevices()) names.push_back(z_.model.caption(d.label));
    const fs::path base = z_.g_.path;
    if (const auto r =
            common::writeLines(common::findCaseInsensitive(base, "devices aliases") / companionPart(z_.model, ".dex"),
                               names, common::Durability::Durable);
        !r) {
        admem("Error writing " + companion(z_.model, ".dex") + ": " + r.error, LineColor::Red);
        return;
    }
    std::vector<ExternalEvent> events;
    for (const std::string& name : z_.model.box("exevents").items) events.push_back(readExternalEvent(base, name));
    buildAccessTables(ComboBox39, events, z_.model.wasadrh, z_.model.wasadrl, z_.upload);
    if (ListBox7->count()) {
        ListBox7->setCurrentRow(0);
        ListBox7Click();
    }
    z_.program_ir();
}

} // namespace domora
