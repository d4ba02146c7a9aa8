/*
 * Shows the names, zone masks, events and inversions of 96 inputs on two of the form's pages and
 * writes edits to the device folder. The widgets hold the state: names are the label texts, events
 * the label tooltips, and saves gather them from there. Zone ticks take a longer path: boxes to
 * `rows`, `rows` to a text line in `ZoneSecu`, and from there to the file on "Update"; loading
 * runs the same way back. Edits made in the controls go through `save()`, while
 * `loadsensornames()` writes its defaults directly and reports the results.
 */
#include "common/fsx.h"
#include "nodeplan/app/inputspage.h"

#include "common/names.h"
#include "nodeplan/app/form.h"
#include "nodeplan/pages/folderfiles.h"

#include <QCheckBox>
#include <QEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace nodeplan {

using namespace pagekit;

// `form.SecurityZones` must already carry a QFormLayout, since the cast below is unchecked.
InputsPage::InputsPage(TForm1& form) : DevicePage(form) {
    QWidget* zones = form.SecurityZones;
    auto* zl = static_cast<QFormLayout*>(zones->layout());
    const auto [area, grid, g] = scrolledGrid(zones);
    zl->addRow(area);
    auto heading = [](const char* text, QWidget* parent, QGridLayout* layout, int column) {
        auto* label = new QLabel(QString::fromLatin1(text), parent);
        layout->addWidget(label, 0, column);
        return label;
    };
    for (int c = 0; c < 4; ++c) {
        Headings& h = headings[c];
        h.e = heading("E", grid, g, c * 5 + 1);
        h.m = heading("M", grid, g, c * 5 + 2);
        h.w = heading("W", grid, g, c * 5 + 3);
        h.a = heading("A", grid, g, c * 5 + 4);
    }
    for (int n = 1; n <= 96; ++n) {
        const int i = n - 1;
        // Four blocks of 24 inputs, each five grid columns wide (name, E, M, W, A), with row 0
        // left to the headings. Input 50 has i = 49, so its name is at column 10, row 2, and its
        // boxes take columns 11 to 14.
        const int col = (i / 24) * 5, row = i % 24 + 1;
        SensorName[i] = named(new QLabel(QStringLiteral("Sensor Name"), grid), numbered("SensorName", n));
        SensorName[i]->installEventFilter(this);
        g->addWidget(SensorName[i], row, col);
        const std::pair<std::array<QCheckBox*, 96>*, const char*> boxes[] = {
            {&e, "e"}, {&m, "m"}, {&w, "w"}, {&a, "a"}};
        int c = 1;
        for (auto [arr, name] : boxes) {
            (*arr)[i] = named(new QCheckBox(QString::fromLatin1(name).toUpper(), grid), numbered(name, n));
            g->addWidget((*arr)[i], row, col + c++);
        }
    }
    ChSensorName = named(new QLineEdit(zones), QStringLiteral("ChSensorName"));
    zl->addRow(QStringLiteral("Change Sensor Name"), ChSensorName);
    Zones = named(new QListWidget(zones), QStringLiteral("Zones"));
    for (int z = 1; z <= pages::kZones; ++z) Zones->addItem(numbered("Zone ", z));
    zl->addRow(Zones);
    ChZone = named(new QLineEdit(zones), QStringLiteral("ChZone"));
    zl->addRow(QStringLiteral("Change Zone Name"), ChZone);
    Button1 = named(new QPushButton(QStringLiteral("Update"), zones), QStringLiteral("Button1"));
    zl->addRow(Button1);
    lockEdits({ChSensorName, ChZone});

    const auto [eventsArea, list, el] = scrolledGridOnTop(form.InputsEvents);
    for (int c = 0; c < 4; ++c) {
        headings[c].inv = heading("Inv", list, el, c * 2);
        headings[c].event = heading("Event", list, el, c * 2 + 1);
    }
    for (int n = 1; n <= 96; ++n) {
        const int i = n - 1;
        // The same blocks, but only two columns wide: input 50 comes to column 4, row 2.
        const int col = (i / 24) * 2, row = i % 24 + 1;
        inv[i] = named(new QCheckBox(QStringLiteral("Sensor Name"), list), numbered("inv", n));
        ie[i] = named(new QLabel(QStringLiteral("N/A"), list), numbered("ie", n));
        ie[i]->installEventFilter(this);
        el->addWidget(inv[i], row, col);
        el->addWidget(ie[i], row, col + 1);
        // `clicked` comes from the user and not from `setChecked()`, so loading the boxes does not
        // write the file back.
        connect(inv[i], &QCheckBox::clicked, this, [this] { saveInputEvents(); });
    }

    // The zone's boxes are written by "Update": while they cannot be, they
    // are not edited either.
    for (auto* column : {&e, &m, &w, &a})
        for (QCheckBox* box : *column)
            connect(box, &QCheckBox::clicked, this, [this] { refusedNow("the zone's inputs"); });
    // `textChanged` also fires when code fills the edit. Until a name label has been clicked there
    // is no `renaming_`, and typed text goes nowhere.
    connect(ChSensorName, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (loading_ || !renaming_ || refusedNow("the input's name")) return;
        renaming_->setText(text);
        save("the input's name", [this] { return savesensornames(); });
    });
    connect(Zones, &QListWidget::itemClicked, this, [this] { ZonesClick(); });
    connect(ChZone, &QLineEdit::textChanged, this, [this] { ChZoneChange(); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
}

// Shows the folder's files again and keeps the chosen zone and the input being renamed.
void InputsPage::showFiles() {
    const auto folder = form_.state().deviceFolder();
    // Only read: defaults are not written here.
    const auto names = pages::readSensorNames(folder);
    for (std::size_t i = 0; QLabel* name : SensorName) name->setText(qt(names.at(i++)));
    syncinversioncaptions();
    loadinputevents();
    // The row is read before the list is refilled and set again afterwards. Setting it does not
    // raise `itemClicked`, so the zone's mask is parsed and shown by the calls below rather than
    // by `ZonesClick()`.
    const int zone = Zones->currentRow();
    setItemsQuietly(Zones, pages::readZoneNames(folder).value_or(pages::numberedNames("Zone ", pages::kZones)));
    emit zoneNamesChanged();
    ZoneSecu = pages::readZoneLines(folder);
    Zones->setCurrentRow(zone);
    parsezoneline();
    showzonegrid();
    // Without the blockers, filling these edits would run their change handlers, which treat the
    // text as an edit and may save it.
    const QSignalBlocker quiet[] = {QSignalBlocker(ChZone), QSignalBlocker(ChSensorName)};
    if (QListWidgetItem* item = Zones->currentItem()) ChZone->setText(item->text());
    if (renaming_) ChSensorName->setText(renaming_->text());
}

// Only headings change here. Inv, Event and A follow the input count alone; E, M and W also need
// the hub. With 48 inputs the first two blocks keep their headings.
void InputsPage::showheadings(int inputCount, bool hub) {
    // The fourth column wants one input more than it starts with: 74, not 73.
    static constexpr int firstInput[4] = {1, 25, 49, 74};
    for (int c = 0; c < 4; ++c) {
        const bool shown = inputCount >= firstInput[c];
        const Headings& h = headings[c];
        for (QLabel* l : {h.inv, h.event, h.a}) l->setVisible(shown);
        for (QLabel* l : {h.e, h.m, h.w}) l->setVisible(shown && hub);
    }
}

// These texts replace the names in the labels, which `savesensornames()` writes from: a save
// before the next load stores "Switch 1" and so on.
void InputsPage::controllerCaptions() {
    for (int i = 0; i < 96; ++i) {
        SensorName[i]->setText(numbered("Switch ", i + 1));
        inv[i]->setText(numbered("Switch ", i + 1));
        for (QCheckBox* b : {e[i], m[i], w[i], a[i]}) b->hide();
    }
    Button1->hide();
}

// QLabel has no click signal, so the release of a mouse button over a name or event label stands
// in for one.
bool InputsPage::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease) {
        if (QLabel* name = among(SensorName, watched)) {
            // Set before the text: `setText()` can run the rename handler at once, and that would
            // otherwise put this name on the label chosen earlier.
            renaming_ = name;
            ChSensorName->setText(name->text());
            return true;
        }
        if (QLabel* label = among(ie, watched)) {
            ie1Click(label);
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

std::string InputsPage::savesensornames() {
    const auto folder = form_.state().deviceFolder();
    std::error_code ec;
    // A list that cannot be looked at is not missing: it is not rewritten.
    const bool missing = !common::fsx::exists(common::findCaseInsensitive(folder, "SensorNames.txt"), ec) && !ec;
    // The lock protects an existing list only; a missing one is written even with advanced
    // configuration off.
    if (!form_.advanced() && !missing) return {};
    std::vector<std::string> names;
    for (QLabel* l : SensorName) names.push_back(cp(l->text()));
    return pages::writeSensorNames(folder, names, form_.checkedKind());
}

void InputsPage::syncinversioncaptions() {
    for (int i = 0; i < 96; ++i) inv[i]->setText(SensorName[i]->text());
}

// When the folder has no name list, the texts and events now on the page become its first files.
// The list is then read back, so labels and `sensorNamesText` follow what the folder holds.
void InputsPage::loadsensornames() {
    const auto folder = form_.state().deviceFolder();
    std::error_code looked;
    if (!common::fsx::exists(common::findCaseInsensitive(folder, "SensorNames.txt"), looked) && !looked) {
        report(savesensornames());
        report(saveinputevents());
        // The default program names go only where no list is: names a user
        // kept in a folder without sensor names stay.
        const std::vector<std::string> programs = form_.programNames();
        std::error_code ec;
        for (const char* list : {"Programs.txt", "SecuPrograms.txt"})
            if (const auto file = common::findCaseInsensitive(folder, list); !common::fsx::exists(file, ec))
                report(pages::writeNameList(file, programs));
    }
    const auto names = pages::readSensorNames(folder);
    for (int i = 0; i < 96; ++i) SensorName[i]->setText(qt(names[i]));
    sensorNamesText = pages::sensorNamesText(names);
    syncinversioncaptions();
}

// Without readable zone names the list stays as it is, but the mask lines are replaced either way.
// The boxes are not redrawn here.
void InputsPage::loadZones() {
    const auto folder = form_.state().deviceFolder();
    if (auto names = pages::readZoneNames(folder)) {
        setItemsQuietly(Zones, *names);
        emit zoneNamesChanged();
    }
    ZoneSecu = pages::readZoneLines(folder);
}

// Covers the first 48 inputs. Labels beyond the hints that were read, and the boxes when no
// inversions were read, keep their present state.
void InputsPage::loadinputevents() {
    const auto ev = pages::readInputEvents(form_.state().deviceFolder());
    for (std::size_t n = 0; n < ev.hints.size() && n < 48; ++n) {
        const auto t = pages::inputEventLabel(ev.hints[n]);
        ie[n]->setToolTip(qt(t.hint));
        ie[n]->setText(qt(t.caption));
    }
    if (ev.inverted)
        for (std::size_t n = 0; n < 48; ++n) {
            inv[n]->setChecked((*ev.inverted)[n]);
            inv[n]->setMinimumWidth(200);
        }
}

// The tooltip is the stored event and the caption only its display, so code that changes an event
// must set the tooltip.
std::vector<std::string> InputsPage::eventHints() const {
    std::vector<std::string> v;
    for (int n = 0; n < pages::kInputEvents; ++n) v.push_back(cp(ie[n]->toolTip()));
    return v;
}

std::vector<bool> InputsPage::inversions() const {
    std::vector<bool> v;
    for (int n = 0; n < pages::kInputEvents; ++n) v.push_back(inv[n]->isChecked());
    return v;
}

std::vector<std::string> InputsPage::zoneNames() const { return itemTexts(Zones); }

// Writes at once and returns the result; `saveInputEvents()`, differing only in case, wraps this
// in `save()` for user edits.
std::string InputsPage::saveinputevents() {
    return pages::writeInputEvents(form_.state().deviceFolder(), eventHints(), inversions());
}

// Mask rows run A, W, M, E, the reverse of the boxes on screen, and `showzonegrid()` must use the
// same order. Input 11 has i = 10, so it is bit 2 (0x04) of byte 1; with A ticked, that bit is set
// in `rows.rows[0][1]`. Bits are only ever added, hence the clearing first.
void InputsPage::collectzonegrid() {
    rows = {};
    for (int i = 0; i < 96; ++i) {
        const auto bit = static_cast<std::uint8_t>(1u << (i % 8));
        const QCheckBox* col[4] = {a[i], w[i], m[i], e[i]};
        for (int r = 0; r < 4; ++r)
            if (col[r]->isChecked()) rows.rows[r][i / 8] |= bit;
    }
}

// Short lists are padded so that every listed zone has a line to index. With no zone chosen the
// padding still happens, but `rows` is stored nowhere.
void InputsPage::storezoneline() {
    const std::string line = pages::zoneMaskLine(rows);
    while (ZoneSecu.size() < static_cast<std::size_t>(Zones->count())) ZoneSecu.push_back(std::string(136, '0'));
    const int z = Zones->currentRow();
    if (z >= 0 && z < static_cast<int>(ZoneSecu.size())) ZoneSecu[z] = line;
}

// With no zone chosen `rows` keeps its last value. A zone past the end of `ZoneSecu` is parsed
// from an empty string.
void InputsPage::parsezoneline() {
    const int z = Zones->currentRow();
    if (z < 0) return;
    rows = pages::parseZoneMaskLine(z < static_cast<int>(ZoneSecu.size()) ? ZoneSecu[z] : std::string());
}

void InputsPage::showzonegrid() {
    for (int i = 0; i < 96; ++i) {
        a[i]->setText({});
        a[i]->setMaximumWidth(15);
        const auto bit = static_cast<std::uint8_t>(1u << (i % 8));
        QCheckBox* col[4] = {a[i], w[i], m[i], e[i]};
        for (int r = 0; r < 4; ++r) col[r]->setChecked(rows.rows[r][i / 8] & bit);
    }
}

// The boxes must be collected first, as the stored line is made from `rows`. Ticks not yet stored
// here are lost when another zone is clicked, because the grid is then refilled from `ZoneSecu`.
// The file gets the lines of all zones, not just this one.
void InputsPage::Button1Click() {
    collectzonegrid();
    storezoneline();
    save("the zone's inputs", [this] { return pages::writeZoneLines(form_.state().deviceFolder(), ZoneSecu); });
}

// Filling the edit can run `ChZoneChange()` before the grid is refreshed; the name then equals the
// item's, which is how that handler tells a choice from an edit.
void InputsPage::ZonesClick() {
    if (QListWidgetItem* item = Zones->currentItem()) ChZone->setText(item->text());
    parsezoneline();
    showzonegrid();
}

void InputsPage::ChZoneChange() {
    // The row is taken before surplus items are removed; one beyond the last allowed zone falls
    // back to the first.
    int z = Zones->currentRow();
    if (z > pages::kZones - 1) z = 0;
    while (Zones->count() > pages::kZones) delete Zones->takeItem(Zones->count() - 1);
    if (z < 0) return;
    Zones->setCurrentRow(z);
    // A zone chosen shows its name here: only a name that differs is an
    // edit, and while the files are held nothing else is written.
    if (Zones->item(z)->text() == ChZone->text()) {
        if (!form_.state().heldLine().empty()) return;
    } else if (refusedNow("the zone's name")) {
        return;
    }
    Zones->item(z)->setText(ChZone->text());
    emit zoneNamesChanged();
    // With the lock closed the new name shows in the list but is not written, so the next reading
    // of the zone names replaces it.
    if (form_.advanced())
        save("the zone's name", [this] { return pages::writeZoneNames(form_.state().deviceFolder(), zoneNames()); });
}

void InputsPage::ie1Click(QLabel* label) {
    form_.openEventCreatorFor(label);
    saveInputEvents();
}

void InputsPage::saveInputEvents() {
    save("the input's event", [this] { return saveinputevents(); });
}

void InputsPage::acceptEvent(QLabel* label, const std::string& device, const std::string& event,
                             const std::string& text) {
    // The label is filled first, since the save reads the events back from the labels.
    showEventChoice(label, device, event, text);
    saveInputEvents();
}

} // namespace nodeplan
