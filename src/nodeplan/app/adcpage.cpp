/*
 * Shows the 16 analogue inputs of a device with their names, sensor types, level events and
 * programs, and keeps them in files of the device folder. A sensor type decides which value table
 * is in use for an input; the rows of that table fill the input's two level lists, and a program
 * stores positions in those lists. Tables must therefore be loaded before a program is shown. The
 * widgets themselves hold the state: saving reads titles, tooltips and list positions back from
 * them. Handlers for edits ask refusedNow() first, and loading_ keeps them quiet while code fills
 * the fields.
 */
#include "common/fsx.h"
#include "nodeplan/app/adcpage.h"

#include "common/names.h"
#include "common/textfile.h"
#include "nodeplan/app/form.h"
#include "nodeplan/pages/folderfiles.h"
#include "nodeplan/pages/inputs.h"
#include "nodeplan/pages/programs.h"

#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace fs = common::fsx;

namespace nodeplan {

using namespace pagekit;

AdcPage::AdcPage(TForm1& form) : DevicePage(form) {
    QWidget* page = form.AdcSettings;
    const auto [area, inner, grid] = scrolledGridOnTop(page);
    for (int n = 1; n <= 16; ++n) {
        const int i = n - 1;
        ADC[i] = named(new QGroupBox(numbered("A/D Converter ", n), inner), numbered("ADC", n));
        // A plain group box or label gives no click signal, so their clicks are picked up in
        // eventFilter().
        ADC[i]->installEventFilter(this);
        auto* l = new QGridLayout(ADC[i]);
        ADCO[i] = named(new QComboBox(ADC[i]), numbered("ADCO", n));
        // A starting list; loadadcsensortypes() replaces it with the types read for the device
        // folder.
        ADCO[i]->addItems({"LM335", "LM35", "Voltage", "%", "% Inv", "MCP9700", "MCP9701"});
        ADCO[i]->setEnabled(false);
        // The object names change case at input 9: AdcL8 is followed by ADCL9. Lookups by object
        // name are case-sensitive.
        AdcL[i] = named(new QComboBox(ADC[i]), numbered(n <= 8 ? "AdcL" : "ADCL", n));
        AdcH[i] = named(new QComboBox(ADC[i]), numbered(n <= 8 ? "AdcH" : "ADCH", n));
        adclev[i] = named(new QLabel(QStringLiteral("Under Event"), ADC[i]), numbered("adclev", n));
        adchev[i] = named(new QLabel(QStringLiteral("Over Event"), ADC[i]), numbered("adchev", n));
        for (QLabel* lab : {adclev[i], adchev[i]}) {
            lab->setToolTip(QStringLiteral("Click to Assign Events To Level"));
            lab->installEventFilter(this);
        }
        l->addWidget(ADCO[i], 0, 0, 1, 2);
        l->addWidget(new QLabel(QStringLiteral("Min Value"), ADC[i]), 1, 0);
        l->addWidget(AdcL[i], 1, 1);
        l->addWidget(new QLabel(QStringLiteral("Max Value"), ADC[i]), 2, 0);
        l->addWidget(AdcH[i], 2, 1);
        l->addWidget(adclev[i], 3, 0);
        l->addWidget(adchev[i], 3, 1);
        // Four boxes to a row: input 6 has i = 5 and lands in row 1, column 1, both counted from
        // 0.
        grid->addWidget(ADC[i], i / 4, i % 4);
        // activated comes from a choice by the user, not from setCurrentIndex(), so loading the
        // types does not run ADCOChange().
        connect(ADCO[i], &QComboBox::activated, this, [this, n] { ADCOChange(n); });
        // The levels are written by "Update Program": while they cannot be,
        // they are not edited either.
        for (QComboBox* level : {AdcL[i], AdcH[i]})
            connect(level, &QComboBox::activated, this, [this] { refusedNow("the ADC program"); });
    }
    auto* side = new QGridLayout;
    // The cast is unchecked: the page's layout has to be a QVBoxLayout with at least one item by
    // now.
    static_cast<QVBoxLayout*>(page->layout())->insertLayout(1, side);
    ChAdcName = named(new QLineEdit(page), QStringLiteral("ChAdcName"));
    ChAdcName->setEnabled(false);
    ADCPrograms = named(new QListWidget(page), QStringLiteral("ADCPrograms"));
    setItems(ADCPrograms, pages::numberedNames("ADC Program ", pages::kPrograms));
    ChangeADCProgramName = named(new QLineEdit(page), QStringLiteral("ChangeADCProgramName"));
    lockEdits({ChangeADCProgramName});
    Button3 = named(new QPushButton(QStringLiteral("Update Program"), page), QStringLiteral("Button3"));
    side->addWidget(new QLabel(QStringLiteral("Change ADC Input Name"), page), 0, 0);
    side->addWidget(ChAdcName, 0, 1);
    side->addWidget(ADCPrograms, 1, 0, 1, 2);
    side->addWidget(new QLabel(QStringLiteral("Change Program Name"), page), 2, 0);
    side->addWidget(ChangeADCProgramName, 2, 1);
    side->addWidget(Button3, 3, 0, 1, 2);

    // textChanged also fires when code calls setText(), so code that fills this field must block
    // signals, set loading_ or have renaming_ point at the right box.
    connect(ChAdcName, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (loading_ || !renaming_ || refusedNow("the ADC input's name")) return;
        renaming_->setTitle(text);
        save("the ADC input's name", [this] { return saveadcnames(); });
    });
    connect(ADCPrograms, &QListWidget::itemClicked, this, [this] { ADCProgramsClick(); });
    // Typing renames just the list entry; the file follows when Button3Click() writes the names.
    connect(ChangeADCProgramName, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (loading_ || refusedNow("the ADC program's name")) return;
        if (QListWidgetItem* item = ADCPrograms->currentItem()) item->setText(text);
    });
    connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
}

void AdcPage::showFiles() {
    const fs::path folder = form_.state().deviceFolder();
    // Only read: defaults are not written here.
    if (const auto names = common::readLines(common::findCaseInsensitive(folder, "AdcNames.txt")))
        for (std::size_t i = 0; QGroupBox* box : ADC) box->setTitle(qt(common::lineAt(*names, i++)));
    const auto types = pages::readAdcConfig(folder);
    for (std::size_t i = 0; QComboBox* box : ADCO) choose(box, types.at(i++));
    // Refilling the list can lose the selection, so the row is noted first and put back
    // afterwards. It is -1 when nothing was chosen, and loadadcprogram() then returns without
    // touching the levels.
    const int program = ADCPrograms->currentRow();
    if (auto names = common::readLines(common::findCaseInsensitive(folder, "AdcPrograms.txt")))
        setItemsQuietly(ADCPrograms, *names);
    ADCPrograms->setCurrentRow(program);
    loadadcprogram();
    loadadcevents();
    // Unblocked, these setText() calls would run the rename handlers, and showing a name could end
    // in saving it.
    const QSignalBlocker quiet[] = {QSignalBlocker(ChAdcName), QSignalBlocker(ChangeADCProgramName)};
    if (renaming_) ChAdcName->setText(renaming_->title());
    if (QListWidgetItem* item = ADCPrograms->currentItem()) ChangeADCProgramName->setText(item->text());
}

bool AdcPage::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease) {
        QLabel* level = among(adclev, watched);
        if (!level) level = among(adchev, watched);
        if (level) {
            form_.openEventCreatorFor(level);
            return true;
        }
        if (QGroupBox* box = among(ADC, watched)) {
            // Set before the text changes: setText() runs the rename handler, which would
            // otherwise give this box's title to the box chosen before.
            renaming_ = box;
            ChAdcName->setText(box->title());
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void AdcPage::createadcdefaults() {
    const fs::path folder = form_.state().deviceFolder();
    // The 16 type boxes hold the same list, so the first one stands for them.
    const std::vector<std::string> types = itemTexts(ADCO[0]);
    if (!present(common::findCaseInsensitive(folder, "AdcConfig.cfg"))) {
        report(saveadcnames());
        const bool ezn = form_.checkedKind() == DeviceKind::EZN;
        // On an EZN device input 9 starts at position 5 and input 10 at position 4, counted from
        // 0; the other inputs, and other devices throughout, start at position 0.
        for (int n = 1; n <= 16; ++n) ADCO[n - 1]->setCurrentIndex(n == 9 && ezn ? 5 : n == 10 && ezn ? 4 : 0);
        saveadcconfig();
    }
    // Read after the loop above, so on a first start this is the type just given to input 1.
    report(pages::createadcdefaults(folder, types, cp(ADCO[0]->currentText())));
}

void AdcPage::loadadcsensortypes() {
    const fs::path folder = form_.state().deviceFolder();
    const fs::path file = common::findCaseInsensitive(folder, "ADCSensorTypes.txt");
    // Noted before loadSensorTypes() runs, so a file that appears during the load would still
    // count as missing below.
    const bool missing = !present(file);
    std::string error;
    const auto types = pages::loadSensorTypes(folder, &error);
    report(error);
    loading_ = true;
    for (QComboBox* c : ADCO) setItems(c, types, c->currentIndex());
    loading_ = false;
    // The table of input 1 is looked up on behalf of the 16; without it the defaults are made.
    if (missing || !present(pages::tableInUse(folder, 1))) createadcdefaults();
}

// Writes the names as shown when the file exists, which needs advanced mode; a missing file is
// filled with defaults in either mode. The result is the error text, empty when there was nothing
// to write.
std::string AdcPage::saveadcnames() {
    const fs::path file = common::findCaseInsensitive(form_.state().deviceFolder(), "AdcNames.txt");
    const bool missing = !present(file);
    if (!form_.advanced() && !missing) return {};
    std::vector<std::string> names;
    for (int i = 0; i < 16; ++i) {
        const std::string title = cp(ADC[i]->title());
        // For a missing file, i = 8 and 9 (inputs 9 and 10) take the build's own names. The others
        // keep their titles, with "@" in front if the build asks for it: "@A/D Converter 1".
        names.push_back(!missing ? title
                        : i == 8 ? std::string(form_.state().build.adcTemperatureName)
                        : i == 9 ? std::string(form_.state().build.adcLightName)
                        : form_.state().build.writeHiddenDefaultNames ? "@" + title
                                                                      : title);
    }
    return pages::writeNameList(file, names);
}

void AdcPage::loadadcnames() {
    const fs::path folder = form_.state().deviceFolder();
    // Defaults are written and then read back, so the boxes show the names that are in the file,
    // those of inputs 9 and 10 included.
    if (!present(common::findCaseInsensitive(folder, "AdcNames.txt"))) report(saveadcnames());
    const auto lines = common::readLines(common::findCaseInsensitive(folder, "AdcNames.txt"));
    if (!lines) return;
    for (int i = 0; i < 16; ++i) ADC[i]->setTitle(qt(common::lineAt(*lines, static_cast<std::size_t>(i))));
}

// Types are handed over as list positions, not names, so they hold their meaning only while the
// order of the sensor types stays the same.
void AdcPage::saveadcconfig() {
    std::array<int, 16> types{};
    for (int i = 0; i < 16; ++i) types[i] = ADCO[i]->currentIndex();
    report(pages::writeAdcConfig(form_.state().deviceFolder(), types));
}

// Clearing the lists drops the chosen levels, so a caller has to set them again afterwards. If the
// table cannot be read, the lists stay as they were.
void AdcPage::fillLevels(int n) {
    const auto table = pages::readTableInUse(form_.state().deviceFolder(), n);
    if (!table) {
        report("Cannot open " + pages::tableInUse(form_.state().deviceFolder(), n).string());
        return;
    }
    QStringList items;
    for (std::size_t r = 0; r < table->size() && r < pages::kAdcValues; ++r) items << qt((*table)[r]);
    for (QComboBox* c : {AdcL[n - 1], AdcH[n - 1]}) {
        c->clear();
        c->addItems(items);
    }
}

void AdcPage::loadadcconfig() {
    const fs::path folder = form_.state().deviceFolder();
    if (!present(common::findCaseInsensitive(folder, "AdcConfig.cfg"))) saveadcconfig();
    const auto types = pages::readAdcConfig(folder);
    for (int i = 0; i < 16; ++i) choose(ADCO[i], types[i]);
    const fs::path list = common::findCaseInsensitive(folder, "AdcPrograms.txt");
    if (auto names = common::readLines(list))
        setItemsQuietly(ADCPrograms, *names);
    else
        report(pages::writeNameList(list, programNames()));
    // The level lists come before the program: a position set in a list that is still empty would
    // select nothing.
    for (int n = 1; n <= 16; ++n) fillLevels(n);
    ADCPrograms->setCurrentRow(0);
    // setCurrentRow() does not send itemClicked, so the click handler is called by hand to show
    // the first program.
    ADCProgramsClick();
}

void AdcPage::loadadcprogram() {
    const int p = ADCPrograms->currentRow();
    if (p < 0) return;
    const fs::path folder = form_.state().deviceFolder();
    // Rows count from 0 and files from 1: row 0 is "ADCS/ADCProgram 1.cfg". Without that file the
    // levels go to the first entry.
    const bool exists =
        present(common::findCaseInsensitive(folder, "ADCS/ADCProgram " + std::to_string(p + 1) + ".cfg"));
    const auto levels = pages::readAdcProgramFile(folder, p + 1);
    for (int n = 0; n < 16; ++n) {
        // Levels lie in pairs, under then over: input 3 (n = 2) has them at 4 and 5.
        // saveadcprogram() uses the same layout.
        AdcL[n]->setCurrentIndex(exists ? levels[2 * n] : 0);
        AdcH[n]->setCurrentIndex(exists ? levels[2 * n + 1] : 0);
    }
}

void AdcPage::saveadcprogram() {
    const int p = ADCPrograms->currentRow();
    if (p < 0) return;
    std::array<int, 32> levels{};
    for (int n = 0; n < 16; ++n) {
        levels[2 * n] = AdcL[n]->currentIndex();
        levels[2 * n + 1] = AdcH[n]->currentIndex();
    }
    // The program is the one chosen now, whenever it is written.
    save("the ADC program",
         [this, p, levels] { return pages::writeAdcProgramFile(form_.state().deviceFolder(), p + 1, levels); });
}

void AdcPage::ADCProgramsClick() {
    showCurrentItem(ADCPrograms, ChangeADCProgramName);
    loadadcprogram();
}

void AdcPage::Button3Click() {
    if (refusedNow("the ADC program")) return;
    saveadcprogram();
    // Names are collected when this step runs, whereas the levels above were copied at the click.
    save("the ADC program's name", [this] {
        return pages::writeNameList(common::findCaseInsensitive(form_.state().deviceFolder(), "AdcPrograms.txt"),
                                    programNames());
    });
}

void AdcPage::ADCOChange(int n) {
    if (loading_) return;
    if (refusedNow("the ADC input's type")) return;
    // Comes first, so that the defaults exist before the chosen type's table is copied over the
    // one in use.
    createadcdefaults();
    const fs::path folder = form_.state().deviceFolder();
    const std::string type = cp(ADCO[n - 1]->currentText());
    // A position the type list does not have names no table to copy.
    if (form_.advanced() && !type.empty() && common::isSafeName(type + " 1.txt"))
        report(pages::copyfileover(pages::valueTableFile(folder, type, n), pages::tableInUse(folder, n)));
    // Must follow the copy, as it reads the table in use. The old positions belonged to the former
    // table, so both levels then start at its first row.
    fillLevels(n);
    AdcL[n - 1]->setCurrentIndex(0);
    AdcH[n - 1]->setCurrentIndex(0);
    // Outside advanced mode neither the table nor the type is stored; the lists are refilled from
    // the table already in use.
    if (form_.advanced()) saveadcconfig();
}

void AdcPage::loadadcevents() {
    const auto hints = pages::readAdcEvents(form_.state().deviceFolder());
    for (std::size_t i = 0; i < hints.size(); ++i) {
        // The first 16 entries are the under events, the rest the over events: entry 18 belongs to
        // adchev[2], input 3.
        QLabel* l = i < 16 ? adclev[i] : adchev[i - 16];
        const auto t = pages::levelEventLabel(hints[i]);
        // The tooltip is what saveadcevents() writes back; the caption is for display, so changing
        // a tooltip changes the stored event.
        l->setToolTip(qt(t.hint));
        l->setText(qt(t.caption));
    }
}

std::string AdcPage::saveadcevents() {
    // Under events go first, then over events, the order in which loadadcevents() deals them out.
    std::vector<std::string> hints = underHints();
    for (const auto& h : overHints()) hints.push_back(h);
    return pages::writeAdcEvents(form_.state().deviceFolder(), hints);
}

std::vector<std::string> AdcPage::programNames() const { return itemTexts(ADCPrograms); }

std::vector<std::string> AdcPage::underHints() const {
    std::vector<std::string> v;
    for (QLabel* l : adclev) v.push_back(cp(l->toolTip()));
    return v;
}

std::vector<std::string> AdcPage::overHints() const {
    std::vector<std::string> v;
    for (QLabel* l : adchev) v.push_back(cp(l->toolTip()));
    return v;
}

void AdcPage::acceptEvent(QLabel* label, const std::string& device, const std::string& event, const std::string& text) {
    // The label has to take the choice before the save, since saving collects the events from the
    // labels.
    showEventChoice(label, device, event, text);
    saveAdcEvents();
}

void AdcPage::saveAdcEvents() {
    save("the ADC input's event", [this] { return saveadcevents(); });
}

} // namespace nodeplan
