/*
 * Builds the rollers and additional outputs tabs, fills them from the files of the device folder
 * and writes edits back. A click on a label makes it the one being renamed; typing in the edit
 * then changes the label first and saves from the label texts. Names and roller timing are written
 * as they change, whereas a program's widgets are written only by the Update button. Writes
 * started by the user pass through DevicePage::save, which may refuse them, and each writer
 * returns an error text that is empty on success. The state boxes must be filled by
 * initoutputlists before a program is loaded, because a position beyond a box's items selects
 * nothing.
 */
#include "common/fsx.h"
#include "nodeplan/app/outputspage.h"

#include "common/names.h"
#include "common/numbers.h"
#include "common/textfile.h"
#include "nodeplan/app/form.h"
#include "nodeplan/pages/folderfiles.h"
#include "nodeplan/pages/inputs.h"
#include "nodeplan/pages/programs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace fs = common::fsx;

namespace nodeplan {

using namespace pagekit;

namespace {

// A file that cannot be read gives an empty list, so the caller ends up with empty boxes instead
// of an error.
std::vector<std::string> lines(const fs::path& folder, const char* name) {
    return common::readLines(common::findCaseInsensitive(folder, name)).value_or(std::vector<std::string>{});
}

} // namespace

OutputsPage::OutputsPage(TForm1& form) : DevicePage(form) {
    QWidget* page = form.RollersPage;
    // The cast is unchecked: the form must have given this page a QFormLayout before the object is
    // built, just as the additional outputs page needs a QVBoxLayout.
    auto* f = static_cast<QFormLayout*>(page->layout());
    const auto [area, inner, g] = scrolledGrid(page);
    f->addRow(area);
    for (int n = 1; n <= 56; ++n) {
        const int i = n - 1;
        Roller[i] =
            named(new QLabel(numbered("Roller / Shade Awnings / Gate / Door ", n), inner), numbered("Roller", n));
        // QLabel has no clicked signal, so clicks reach the page through eventFilter.
        Roller[i]->installEventFilter(this);
        RollerState[i] = named(new QComboBox(inner), numbered("RollerState", n));
        // Each block has 28 rows and takes two columns, label and state. Roller 30 has i = 29 and
        // lands in row 1, columns 2 and 3.
        g->addWidget(Roller[i], i % 28, (i / 28) * 2);
        g->addWidget(RollerState[i], i % 28, (i / 28) * 2 + 1);
    }
    RollerNameChange = named(new QLineEdit(page), QStringLiteral("RollerNameChange"));
    RollerNameLabel = named(new QLabel(QStringLiteral("Change Roller, Awnings, Gate Name"), page),
                            QStringLiteral("RollerNameLabel"));
    f->addRow(RollerNameLabel, RollerNameChange);
    SecuPrograms = named(new QListWidget(page), QStringLiteral("SecuPrograms"));
    for (int p = 1; p <= pages::kPrograms; ++p) SecuPrograms->addItem(numbered("Program ", p));
    f->addRow(SecuPrograms);
    ChangeSecurtiyProgramName = named(new QLineEdit(page), QStringLiteral("ChangeSecurtiyProgramName"));
    f->addRow(QStringLiteral("Change Program Name"), ChangeSecurtiyProgramName);
    AssignSecurityZone = named(new QComboBox(page), QStringLiteral("AssignSecurityZone"));
    for (int z = 1; z <= pages::kZones; ++z) AssignSecurityZone->addItem(numbered("Zone ", z));
    f->addRow(QStringLiteral("Security Zone Assigned"), AssignSecurityZone);
    const char* dimmers[] = {"Dimmer 1 [R]", "Dimmer 2 [G]", "Dimmer 3 [B]"};
    for (int d = 0; d < 3; ++d) {
        LightLevel[d] = named(new QComboBox(page), numbered("LightLevel", d + 1));
        // The items run from 0 to 255 in order, so an item's index is the level itself and
        // programs can store the index directly.
        for (int v = 0; v <= 255; ++v) LightLevel[d]->addItem(QString::number(v));
        f->addRow(QString::fromLatin1(dimmers[d]), LightLevel[d]);
    }
    UpdateSecurityProgram = named(new QPushButton(QStringLiteral("Update Security Program"), page),
                                  QStringLiteral("UpdateSecurityProgram"));
    f->addRow(UpdateSecurityProgram);

    QWidget* extra = form.AdditionalOutputs;
    const auto [extraArea, list, el] = scrolledGridOnTop(extra);
    for (int n = 1; n <= 160; ++n) {
        // All labels start with the same placeholder caption. saveadditionaloutputs recognises it
        // and writes the object name instead, so the text here and there must stay equal.
        ExOut[n - 1] = named(new QLabel(QStringLiteral("ExOut1"), list), numbered("ExOut", n));
        ExOut[n - 1]->installEventFilter(this);
        // Fills downwards, 40 to a column: number 41 starts the second column at row 0.
        el->addWidget(ExOut[n - 1], (n - 1) % 40, (n - 1) / 40);
    }
    ActiveAdditionalOutChange = named(new QLineEdit(extra), QStringLiteral("ActiveAdditionalOutChange"));
    // Position 1 is just below the scroll area, which scrolledGridOnTop has put at position 0.
    static_cast<QVBoxLayout*>(extra->layout())->insertWidget(1, ActiveAdditionalOutChange);
    lockEdits({RollerNameChange, ChangeSecurtiyProgramName});
    // This edit is only disabled, not made read-only, because ModificationEnabledClick only
    // changes its enabled state.
    ActiveAdditionalOutChange->setEnabled(false);

    // Runs on each change of the text, so the files are rewritten while the user types. The
    // refusal is tested last because it shows a message, which must not appear when the page fills
    // the edit itself or no label is chosen.
    connect(RollerNameChange, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (loading_ || !renaming_ || refusedNow("the output's name")) return;
        renaming_->setText(text);
        // Between them the two writers cover each kind: EZN, ETQ and EHL skip the first, ESQ and
        // LK the second. For a device that is not a hub, the first may create OutputNames.txt with
        // default names; the second then finds the file present and writes the label texts.
        save("the output's name", [this] { return saverolleroutputs(); });
        save("the output's name", [this] { return saveoutputlists(); });
    });
    connect(ActiveAdditionalOutChange, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (loading_ || !renamingExtra_ || refusedNow("the additional output's name")) return;
        renamingExtra_->setText(text);
        save("the additional output's name", [this] { return saveadditionaloutputs(); });
    });
    // itemClicked comes from the user's clicks only, so restoring the row in showFiles does not
    // run this handler.
    connect(SecuPrograms, &QListWidget::itemClicked, this, [this] { SecuProgramsClick(); });
    connect(ChangeSecurtiyProgramName, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (loading_) return;
        QListWidgetItem* item = SecuPrograms->currentItem();
        if (!item || refusedNow("the program's name")) return;
        item->setText(text);
        save("the program's name", [this] {
            const char* file = form_.state().options.isHub() ? "SecuPrograms.txt" : "Programs.txt";
            // The whole list is written, taken from the items, so the new text has to be in the
            // item first.
            return pages::writeNameList(common::findCaseInsensitive(form_.state().deviceFolder(), file),
                                        programNames());
        });
    });
    connect(UpdateSecurityProgram, &QPushButton::clicked, this, [this] {
        // The program is the one chosen now, whenever it is written.
        const int p = SecuPrograms->currentRow();
        // No program is chosen when the row is -1. Rows count from zero and program files from
        // one, hence p + 1 below.
        if (p < 0) return;
        save("the program", [this, p, positions = programPositions()] {
            return pages::writeProgramFile(form_.state().deviceFolder(), p + 1, form_.state().options.isHub(),
                                           positions);
        });
    });
    // A program's widgets are written by "Update": while they cannot be,
    // they are not edited either.
    std::vector<QComboBox*> programBoxes(RollerState.begin(), RollerState.end());
    programBoxes.push_back(AssignSecurityZone);
    programBoxes.insert(programBoxes.end(), LightLevel.begin(), LightLevel.end());
    // activated fires on a user's choice but not on setCurrentIndex, so loadprogram can fill these
    // boxes without raising a refusal. A choice made here is otherwise kept in the widgets until
    // Update.
    for (QComboBox* box : programBoxes)
        connect(box, &QComboBox::activated, this, [this] { refusedNow("the program"); });
    // clicked is not emitted by setChecked, which lets loadadvrollers tick a button without its
    // handler replacing the loaded times with that drive's defaults. The time boxes below use
    // activated for the same reason.
    connect(form.Somfy, &QRadioButton::clicked, this, [this] { SomfyClick(); });
    connect(form.DirectMotors, &QRadioButton::clicked, this, [this] { DirectMotorsClick(); });
    connect(form.NormalOuts, &QRadioButton::clicked, this, [this] { NormalOutsClick(); });
    connect(form.RollersMovementTime, &QComboBox::activated, this, [this] { RollersMovementTimeChange(); });
    connect(form.DelayOnChangeDirection, &QComboBox::activated, this, [this] { RollersMovementTimeChange(); });
    connect(form.RollersActivationTime, &QComboBox::activated, this, [this] { RollersActivationTimeChange(); });
}

// Order matters here: labels and lists are refilled first, and the edits then copy the refreshed
// texts.
void OutputsPage::showFiles() {
    loadoutputnames();
    loadadditionaloutputs();
    // Refilling the list clears it and loses the current row, so the row is remembered and set
    // again before loadprogram reads it.
    const int program = SecuPrograms->currentRow();
    loadprogramlist();
    SecuPrograms->setCurrentRow(program);
    loadprogram();
    loadadvrollers();
    // Without the blockers, setting these texts would fire textChanged and write back the names
    // just read. They last until the end of the method.
    const QSignalBlocker quiet[] = {QSignalBlocker(RollerNameChange), QSignalBlocker(ActiveAdditionalOutChange),
                                   QSignalBlocker(ChangeSecurtiyProgramName)};
    if (renaming_) RollerNameChange->setText(renaming_->text());
    if (renamingExtra_) ActiveAdditionalOutChange->setText(renamingExtra_->text());
    if (QListWidgetItem* item = SecuPrograms->currentItem()) ChangeSecurtiyProgramName->setText(item->text());
}

// The kinds for which saverolleroutputs and saveadditionaloutputs write nothing.
bool OutputsPage::fewOutputs() const {
    const auto k = form_.checkedKind();
    return k == DeviceKind::EZN || k == DeviceKind::ETQ || k == DeviceKind::EHL;
}

bool OutputsPage::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease) {
        if (QLabel* l = among(Roller, watched)) {
            // The label must be remembered before the edit is filled: setText can fire textChanged
            // at once, and its handler would put this name on the label chosen earlier.
            renaming_ = l;
            RollerNameChange->setText(l->text());
            return true;
        }
        if (QLabel* l = among(ExOut, watched)) {
            renamingExtra_ = l;
            ActiveAdditionalOutChange->setText(l->text());
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void OutputsPage::initoutputlists() {
    const fs::path folder = form_.state().deviceFolder();
    // Errors in making the lists are reported but do not stop the set-up; whatever can be read is
    // still used.
    for (const auto& e : pages::ensureStateLists(form_.state().base, form_.state().options.code)) report(e);
    const auto states = lines(folder, form_.state().options.isHub() ? "RollerChange.txt" : "OutputChange.txt");
    // Selects the third state in each box, or nothing when the file has fewer than three.
    for (QComboBox* c : RollerState) setItems(c, states, 2);
    TForm1& f = form_;
    // These numbers are item positions, not times. The three roller timings among them are
    // replaced whenever loadadvrollers runs.
    const std::pair<QComboBox*, int> positions[] = {{f.alarmTime, 30},
                                                    {f.WarningTime, 5},
                                                    {f.MonitoringTime, 2},
                                                    {f.EarlyWarningTime, 10},
                                                    {f.DelayOnChangeDirection, 5},
                                                    {f.RollersMovementTime, 60},
                                                    {f.RollersActivationTime, 3},
                                                    {f.Domora1DevsCount, 0},
                                                    {f.ZoneChangeDelay, 60}};
    for (auto [c, p] : positions) c->setCurrentIndex(p);
}

// A missing file leaves the captions alone, and a short one renames only the first labels: 24
// lines change rollers 1 to 24. Lines beyond 56 are ignored.
void OutputsPage::loadoutputnames() {
    const auto names = common::readLines(common::findCaseInsensitive(
        form_.state().deviceFolder(), form_.state().options.isHub() ? "RollerNames.txt" : "OutputNames.txt"));
    if (!names) return;
    for (std::size_t i = 0; i < Roller.size() && i < names->size(); ++i) Roller[i]->setText(qt((*names)[i]));
}

// When the file is read, the list takes its length from the file and loses its current row, so
// callers that need the row must restore it. Without the file the present items stay.
void OutputsPage::loadprogramlist() {
    const auto names = common::readLines(common::findCaseInsensitive(
        form_.state().deviceFolder(), form_.state().options.isHub() ? "SecuPrograms.txt" : "Programs.txt"));
    if (names) setItemsQuietly(SecuPrograms, *names);
}

// The caller's vector is replaced only on success. Of several errors in making the lists, just the
// first is returned.
std::string OutputsPage::stateNames(std::vector<std::string>& names) {
    const State& st = form_.state();
    // The lists the events are built from: one that cannot be made or read
    // ends the save, as the device's lists would be built without it.
    if (const auto errors = pages::ensureStateLists(st.base, st.options.code); !errors.empty()) return errors.front();
    std::string error;
    const fs::path file = common::findCaseInsensitive(st.deviceFolder(), "outnames.txt");
    auto read = common::readLines(file, &error);
    if (!read) return "Cannot read " + file.string() + (error.empty() ? std::string() : ": " + error);
    names = std::move(*read);
    return {};
}

// ESQ and LK have nothing to write here and return the empty text that means success.
std::string OutputsPage::saveoutputlists() {
    const auto k = form_.checkedKind();
    if (k == DeviceKind::ESQ || k == DeviceKind::LK) return {};
    const State& st = form_.state();
    const fs::path folder = st.deviceFolder();
    // Has to be asked before the write below, which creates the file.
    const bool fresh = !present(common::findCaseInsensitive(folder, "OutputNames.txt"));
    std::vector<std::string> states;
    // The states are fetched before the names are written, so a failure here ends the save with
    // this method having written neither names nor events.
    if (auto e = stateNames(states); !e.empty()) return e;
    std::vector<std::string> names;
    for (int n = 1; n <= 56; ++n) {
        const std::string plain = "Output " + std::to_string(n);
        // An existing file is rewritten from the labels, a new one gets defaults. With
        // writeHiddenDefaultNames set, 24 gives "Output 24" and 25 gives "@Output 25".
        names.push_back(!fresh                                       ? cp(Roller[n - 1]->text())
                        : n > 24 && st.build.writeHiddenDefaultNames ? "@" + plain
                                                                     : plain);
    }
    if (auto e = pages::writeNameList(common::findCaseInsensitive(folder, "OutputNames.txt"), names); !e.empty())
        return e;
    return pages::writeEventList(folder, "Outputs",
                                 pages::stateEvents(st.options.adrh, st.options.adrl, 0x21, names, states));
}

// A hub writes RollerNames.txt and the "Rollers" events, other devices OutputNames.txt and the
// "Outputs" events. Default names are used only for a device that is not a hub and has no
// OutputNames.txt yet.
std::string OutputsPage::saverolleroutputs() {
    if (fewOutputs()) return {};
    const State& st = form_.state();
    const fs::path folder = st.deviceFolder();
    const bool hub = st.options.isHub();
    const bool fresh = !present(common::findCaseInsensitive(folder, "OutputNames.txt")) && !hub;
    std::vector<std::string> names;
    for (int n = 1; n <= 56; ++n) names.push_back(fresh ? "Output " + std::to_string(n) : cp(Roller[n - 1]->text()));
    // The states come from the first box's items, since initoutputlists fills all the boxes alike.
    // It must have run before, or the events are built from an empty list.
    const std::vector<std::string> states = itemTexts(RollerState[0]);
    const char* list = hub ? "Rollers" : "Outputs";
    if (auto e = pages::writeNameList(common::findCaseInsensitive(folder, hub ? "RollerNames.txt" : "OutputNames.txt"),
                                      names);
        !e.empty())
        return e;
    return pages::writeEventList(
        folder, list, pages::stateEvents(st.options.adrh, st.options.adrl, hub ? 0x64 : 0x21, names, states));
}

std::string OutputsPage::saveadditionaloutputs() {
    if (fewOutputs()) return {};
    const State& st = form_.state();
    const fs::path folder = st.deviceFolder();
    std::vector<std::string> states;
    if (auto e = stateNames(states); !e.empty()) return e;
    // Exactly three states go into the events: further ones are dropped, and a shorter list is
    // padded with empty names.
    states.resize(3);
    std::vector<std::string> names;
    for (int n = 1; n <= 160 && n < additionalOutputCount; ++n) {
        const QString caption = ExOut[n - 1]->text();
        // A label still carrying the placeholder is saved under its object name, so number 7
        // becomes "ExOut7".
        names.push_back(cp(caption == QLatin1String("ExOut1") ? ExOut[n - 1]->objectName() : caption));
    }
    if (auto e = pages::writeNameList(common::findCaseInsensitive(folder, "AdditionalOutputNames.txt"), names);
        !e.empty())
        return e;
    return pages::writeEventList(folder, "AdditionalOutputs",
                                 pages::stateEvents(st.options.adrh, st.options.adrl, 0x21, names, states));
}

// Without a file the labels get numbered default names, which also replace the placeholder caption
// from the constructor.
void OutputsPage::loadadditionaloutputs() {
    const auto names =
        common::readLines(common::findCaseInsensitive(form_.state().deviceFolder(), "AdditionalOutputNames.txt"));
    for (int n = 1; n <= 160; ++n)
        ExOut[n - 1]->setText(names ? qt(common::lineAt(*names, static_cast<std::size_t>(n - 1)))
                                    : numbered("Additional Output ", n));
}

// Writes item positions, not times, in the order delay, movement time, activation time, drive
// kind, then an empty entry. loadadvrollers picks the lines by these positions, so both must
// change together. The kind is 1 for Somfy, 0 for DirectMotors and 2 when neither is ticked.
std::string OutputsPage::saveadvrollers() {
    TForm1& f = form_;
    const char* kind = f.Somfy->isChecked() ? "1" : f.DirectMotors->isChecked() ? "0" : "2";
    return pages::writeNameList(common::findCaseInsensitive(f.state().deviceFolder(), "AdvRollers.cfg"),
                                {std::to_string(f.DelayOnChangeDirection->currentIndex()),
                                 std::to_string(f.RollersMovementTime->currentIndex()),
                                 std::to_string(f.RollersActivationTime->currentIndex()), kind, ""});
}

void OutputsPage::loadadvrollers() {
    TForm1& f = form_;
    const fs::path file = common::findCaseInsensitive(f.state().deviceFolder(), "AdvRollers.cfg");
    const auto l = common::readLines(file);
    // With no readable file the Somfy defaults are set and written at once. This calls the writer
    // directly, so the refusal check in save does not apply.
    if (!l) {
        f.ModificationEnabled->setChecked(true);
        f.Somfy->setChecked(true);
        f.DelayOnChangeDirection->setCurrentIndex(3);
        f.RollersMovementTime->setCurrentIndex(60);
        f.RollersActivationTime->setCurrentIndex(4);
        report(saveadvrollers());
        return;
    }
    // Any other text here leaves the drive buttons as they are.
    const std::string kind = common::lineAt(*l, 3);
    if (kind == "0") f.DirectMotors->setChecked(true);
    if (kind == "1") f.Somfy->setChecked(true);
    if (kind == "2") f.NormalOuts->setChecked(true);
    const int d = common::chk_int(common::lineAt(*l, 0)), m = common::chk_int(common::lineAt(*l, 1)),
              a = common::chk_int(common::lineAt(*l, 2));
    // Each time falls back on its own when its number comes out negative, to the Somfy default of
    // 3, 60 or 4 whichever drive is chosen.
    f.DelayOnChangeDirection->setCurrentIndex(d < 0 ? 3 : d);
    f.RollersMovementTime->setCurrentIndex(m < 0 ? 60 : m);
    f.RollersActivationTime->setCurrentIndex(a < 0 ? 4 : a);
}

// The same three positions are the defaults in loadadvrollers. Setting them by code does not fire
// activated, so the file is written once, at the end.
void OutputsPage::SomfyClick() {
    form_.DelayOnChangeDirection->setCurrentIndex(3);
    form_.RollersActivationTime->setCurrentIndex(4);
    form_.RollersMovementTime->setCurrentIndex(60);
    saveRollerSettings();
}

void OutputsPage::saveRollerSettings() {
    save("the rollers' timing", [this] { return saveadvrollers(); });
}

// Movement and activation start at the same position, and the two change handlers below carry a
// change of either over to the other.
void OutputsPage::DirectMotorsClick() {
    form_.DelayOnChangeDirection->setCurrentIndex(3);
    form_.RollersMovementTime->setCurrentIndex(60);
    form_.RollersActivationTime->setCurrentIndex(60);
    saveRollerSettings();
}

void OutputsPage::NormalOutsClick() {
    for (QComboBox* c : {form_.DelayOnChangeDirection, form_.RollersMovementTime, form_.RollersActivationTime})
        c->setCurrentIndex(0);
    saveRollerSettings();
}

void OutputsPage::RollersMovementTimeChange() {
    // For direct motors the activation time follows the movement time: choosing position 45 sets
    // both to 45.
    if (form_.DirectMotors->isChecked())
        form_.RollersActivationTime->setCurrentIndex(form_.RollersMovementTime->currentIndex());
    saveRollerSettings();
}

// Corrects the choice before saving. With Somfy, position 7 becomes 4. With direct motors,
// position 8 becomes 60 and the movement time follows to 60, while 25 is kept and copied, so the
// correction has to come before the copy.
void OutputsPage::RollersActivationTimeChange() {
    QComboBox* a = form_.RollersActivationTime;
    if (form_.Somfy->isChecked() && a->currentIndex() > 4) a->setCurrentIndex(4);
    if (form_.DirectMotors->isChecked()) {
        if (a->currentIndex() < 10) a->setCurrentIndex(60);
        form_.RollersMovementTime->setCurrentIndex(a->currentIndex());
    }
    saveRollerSettings();
}

// Replaces what the widgets show with the file's content, so choices not yet written by Update are
// lost.
void OutputsPage::loadprogram() {
    const int p = SecuPrograms->currentRow();
    if (p < 0) return;
    const bool hub = form_.state().options.isHub();
    const auto positions = pages::readProgramFile(form_.state().deviceFolder(), p + 1, hub);
    // The state and zone lists vary in length, so choose turns a position they lack into no
    // selection. The dimmer boxes always hold 256 items and are set directly.
    for (int i = 0; i < 56; ++i) choose(RollerState[i], positions[i]);
    choose(AssignSecurityZone, positions[56]);
    for (int d = 0; d < 3; ++d) LightLevel[d]->setCurrentIndex(positions[57 + d]);
}

// The layout must match loadprogram: 0 to 55 are the rollers, 56 the zone and 57 to 59 the
// dimmers. A box with nothing chosen gives -1.
std::array<int, 60> OutputsPage::programPositions() const {
    std::array<int, 60> positions{};
    for (int i = 0; i < 56; ++i) positions[i] = RollerState[i]->currentIndex();
    positions[56] = AssignSecurityZone->currentIndex();
    for (int d = 0; d < 3; ++d) positions[57 + d] = LightLevel[d]->currentIndex();
    return positions;
}

// The name is shown under the loading_ guard, so choosing a program does not save its name.
void OutputsPage::SecuProgramsClick() {
    showCurrentItem(SecuPrograms, ChangeSecurtiyProgramName);
    loadprogram();
}

void OutputsPage::setZoneNames(const std::vector<std::string>& names) {
    // The current position is read before the box is cleared, so the choice survives by position,
    // or becomes none if the new list is too short.
    setItems(AssignSecurityZone, names, AssignSecurityZone->currentIndex());
}

std::vector<std::string> OutputsPage::programNames() const { return itemTexts(SecuPrograms); }

} // namespace nodeplan
