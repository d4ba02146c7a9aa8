/*
 * Shows the heating system's settings and live temperatures, and edits its named events. The
 * constructor builds the widgets, then FormCreate translates them, fills the lists and loads the
 * defaults from the "heater" files. An event passes between widgets and disk through currentEvent
 * and read_heating_event, with the name in Edit1 as its key. Live status arrives through
 * showStatus, which queues applyStatus for the form's own thread. Several orders carry meaning and
 * must be kept: the rows of kPickers, the list that comboBoxes returns and the entries of
 * ComboBox24.
 */
#include "common/fsx.h"
#include "domora/service/heater_form.h"

#include "common/codepage.h"
#include "common/names.h"
#include "common/numbers.h"
#include "common/statusrecord.h"
#include "common/textfile.h"
#include "domora/config/zonar_form.h"
#include "domora/core/globals.h"
#include "domora/core/messages.h"
#include "domora/core/widgets.h"
#include "domora/queue/looptimer.h"
#include "domora/status/convert.h"
#include "domora/status/status.h"
#include "lang/comp_rw.h"
#include "platform/screenfit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

namespace fs = common::fsx;

namespace domora {
namespace {

using widgets::fill;
using widgets::make;
using widgets::q;
using widgets::s;

// Unlike the shared label: unnamed, and the captions are UTF-8 (Polish letters).
QLabel* label(QWidget* parent, const char* text) { return new QLabel(QString::fromUtf8(text), parent); }

// The pickers by file line: group, component name, label.
struct PickerRow {
    // Index into the constructor's box array: 0 is GroupBox1, 4 is GroupBox5.
    int group;
    // Must be "ComboBox" followed by a number, because the constructor reads the number from the
    // ninth character on.
    const char* name;
    const char* caption;
};
// A row's place is also its index in pickers and in an event's values, so moving a row changes the
// meaning of saved events. Rows 21 and 22 are ComboBox22 and ComboBox23, which FormCreate fills
// with minutes instead of temperatures.
constexpr PickerRow kPickers[heating::PICKERS] = {
    {0, "ComboBox1", "Zielony"},        {0, "ComboBox2", "Żólty"},
    {0, "ComboBox3", "Czerwony"},       {0, "ComboBox4", "Alarm"},
    {0, "ComboBox13", "Histereza"},     {0, "ComboBox14", "Pompa"},
    {0, "ComboBox16", "Pompa Hist"},    {0, "ComboBox11", "Konv. Wyl"},
    {0, "ComboBox15", "Konv. Wl"},      {1, "ComboBox5", "Minimalna T"},
    {1, "ComboBox6", "Histereza"},      {1, "ComboBox9", "Alarm"},
    {1, "ComboBox12", "Pompa"},         {1, "ComboBox17", "Pompa Hist"},
    {2, "ComboBox7", "Baniak T Min"},   {2, "ComboBox8", "Histereza"},
    {3, "ComboBox10", "Pompa"},         {3, "ComboBox18", "Pompa Hist."},
    {4, "ComboBox19", "T Wewnetrzna"},  {4, "ComboBox20", "Histereza"},
    {4, "ComboBox21", "T Nagrzewnicy"}, {1, "ComboBox22", "Czyszczenie [m]"},
    {1, "ComboBox23", "Ładowanie [m]"},
};

// The live temperature labels, in the order of the record's sensors.
constexpr const char* kTempLabels[16] = {"TbanSrodek", "tzewpd",  "TBanGora", "Tgwc",   "TKom1", "TKomKonv",
                                         "Tkom2",      "twew",    "tzewpn",   "TSolar", "tkoc",  "TBanDol",
                                         "TReqIn",     "TReqOut", "tnag",     "TReqWyc"};

} // namespace

// A group box whose title may be longer than the box. name_ is the plain name, full_ the whole
// title with its live values, and shown_ the shortened text last put on screen. A title() that
// differs from shown_ was therefore set by someone else.
HeatingGroupBox::HeatingGroupBox(const QString& name, QWidget* parent)
    : QGroupBox(name, parent), name_(name), full_(name), shown_(name) {}

// A title set from outside (the form's translation) is the box's name.
QString HeatingGroupBox::name() const { return title() != shown_ ? title() : name_; }

void HeatingGroupBox::setFullTitle(const QString& title) {
    // The name has to be read before fitTitle changes shown_; afterwards a translated title could
    // no longer be told from one set here.
    name_ = name();
    full_ = title;
    fitTitle();
}

// The width the style leaves for the title text in a box of this width.
int HeatingGroupBox::titleRoom() const {
    QStyleOptionGroupBox opt;
    initStyleOption(&opt);
    const QFontMetrics m = fontMetrics();
    // Asking the style for the size around a content of no width gives the frame alone. In a box
    // 300 wide, with a frame of 20 and a space of 4, the title gets 276.
    const int frame = style()->sizeFromContents(QStyle::CT_GroupBox, &opt, QSize(0, m.height()), this).width();
    return width() - frame - m.horizontalAdvance(QLatin1Char(' '));
}

QSize HeatingGroupBox::minimumSizeHint() const {
    // As QGroupBox measures it, but with the box's name for the title.
    QStyleOptionGroupBox opt;
    // Measuring the current title would let a long live value widen the whole column. The name
    // plus an ellipsis is the least that must be readable, and the layout inside can still ask for
    // more.
    initStyleOption(&opt);
    const QFontMetrics m = fontMetrics();
    const QSize title(m.horizontalAdvance(name() + QChar(0x2026)) + m.horizontalAdvance(QLatin1Char(' ')), m.height());
    return style()->sizeFromContents(QStyle::CT_GroupBox, &opt, title, this).expandedTo(QWidget::minimumSizeHint());
}

void HeatingGroupBox::resizeEvent(QResizeEvent* e) {
    QGroupBox::resizeEvent(e);
    // A title set from outside since the last fit becomes both name and full title. Without this,
    // fitTitle would put the old text back over a translation.
    if (title() != shown_) name_ = full_ = title();
    fitTitle();
}

// Shortens full_ to the room there is, which may come out negative in a very narrow box and then
// counts as 0. The tooltip holds the whole title only while something is cut off.
void HeatingGroupBox::fitTitle() {
    shown_ = fontMetrics().elidedText(full_, Qt::ElideRight, std::max(0, titleRoom()));
    setTitle(shown_);
    setToolTip(shown_ == full_ ? QString() : full_);
}

THeater::THeater(Globals& g, LoopTimer& loop, TZonar& zonar, HeaterHooks hooks, QWidget* parent)
    : QWidget(parent), g_(g), loop_(loop), zonar_(zonar), hooks_(std::move(hooks)) {
    setObjectName(QStringLiteral("Heater"));
    setWindowTitle(QStringLiteral("Heating System"));
    // Layouts place everything (group titles grow with the live values), and
    // the whole form scrolls on a screen smaller than it.
    auto* body = new QWidget;
    platform::scrollContents(this, body);
    auto* columns = new QHBoxLayout(body);
    // Three columns: the whole form fits a 1280 x 800 screen without scrolling.
    auto* left = new QVBoxLayout;
    auto* middle = new QVBoxLayout;
    auto* right = new QVBoxLayout;
    columns->addLayout(left, 1);
    columns->addLayout(middle, 1);
    columns->addLayout(right, 1);

    const char* groups[] = {"Kominek", "Kociol", "Baniak", "Solar", "System Nawiewu"};
    const char* groupNames[] = {"GroupBox1", "GroupBox2", "GroupBox3", "GroupBox4", "GroupBox5"};
    HeatingGroupBox* box[5];
    std::array<QGridLayout*, 5> grid{};
    for (int i = 0; i < 5; ++i) {
        box[i] = new HeatingGroupBox(QString::fromLatin1(groups[i]), body);
        box[i]->setObjectName(QString::fromLatin1(groupNames[i]));
        grid[static_cast<std::size_t>(i)] = new QGridLayout(box[i]);
        // Spare width goes to the captions, so the pickers keep to the right edge of their group.
        grid[static_cast<std::size_t>(i)]->setColumnStretch(0, 1);
    }
    GroupBox1 = box[0], GroupBox2 = box[1], GroupBox3 = box[2], GroupBox4 = box[3], GroupBox5 = box[4];
    for (QGroupBox* b : {GroupBox1, GroupBox3, GroupBox4}) left->addWidget(b);
    left->addStretch();
    middle->addWidget(GroupBox2);
    middle->addWidget(GroupBox5);
    middle->addStretch();

    // Combo boxes are created in the order of their numbers: that order is
    // the line order of "heater.dev".
    std::map<int, int> lineOfNumber;
    // Skips the eight letters of "ComboBox": "ComboBox13" stands in row 4, so number 13 maps to 4.
    for (int i = 0; i < heating::PICKERS; ++i) lineOfNumber[std::atoi(kPickers[i].name + 8)] = i;
    std::array<int, 5> row{};
    for (int n = 1; n <= 24; ++n) {
        const std::string name = "ComboBox" + std::to_string(n);
        // Number 24 is the command list, which has no row in kPickers; the lookup below would
        // throw for it. It is placed later, beside Button5.
        if (n == 24) {
            ComboBox24 = make<QComboBox>(body, "ComboBox24", 0, 0, 0, 0);
            continue;
        }
        const int line = lineOfNumber.at(n);
        const PickerRow& p = kPickers[line];
        pickers[static_cast<std::size_t>(line)] = make<QComboBox>(box[p.group], name.c_str(), 0, 0, 90, 22);
    }
    // A second pass, in table order, decides where each picker stands on screen. row counts the
    // lines used in each group, so rows of different groups may be mixed in the table.
    for (int line = 0; line < heating::PICKERS; ++line) {
        const PickerRow& p = kPickers[line];
        const int r = row[static_cast<std::size_t>(p.group)]++;
        grid[static_cast<std::size_t>(p.group)]->addWidget(label(box[p.group], p.caption), r, 0);
        grid[static_cast<std::size_t>(p.group)]->addWidget(pickers[static_cast<std::size_t>(line)], r, 1);
    }
    QWidget* vent = GroupBox5;
    QGridLayout* ventGrid = grid[4];
    // Goes on below the three pickers the table puts in this group, so the first ventilation box
    // lands in grid row 3.
    int ventRow = row[4];
    auto ventPicker = [&](const char* name, const char* caption) {
        auto* c = make<QComboBox>(vent, name, 0, 0, 90, 22);
        ventGrid->addWidget(label(vent, caption), ventRow, 0);
        ventGrid->addWidget(c, ventRow++, 1);
        return c;
    };
    Level = ventPicker("Level", "Recu Poziom");
    T_RECU = ventPicker("T_RECU", "Temperatura Nawiewu Recu");
    A_M = ventPicker("A_M", "Tryb Pracy");
    S_W = ventPicker("S_W", "Odzysk Ciepla");
    // Two radio buttons with the same parent exclude each other, so at most one of cooling and
    // heating is on.
    CoolingC = make<QRadioButton>(vent, "CoolingC", 0, 0, 0, 0);
    CoolingC->setText(QStringLiteral("Chłodzenie"));
    HeatingC = make<QRadioButton>(vent, "HeatingC", 0, 0, 0, 0);
    HeatingC->setText(QStringLiteral("Grzanie"));
    ventGrid->addWidget(CoolingC, ventRow, 0);
    ventGrid->addWidget(HeatingC, ventRow++, 1);
    auto check = [&](const char* name, const char* text) {
        auto* c = make<QCheckBox>(vent, name, 0, 0, 0, 0);
        c->setText(QString::fromUtf8(text));
        ventGrid->addWidget(c, ventRow++, 0, 1, 2);
        return c;
    };
    Uncondition = check("Uncondition", "Unconditional Ventilation");
    DGP = check("DGP", "DGP");
    Wgwc = check("Wgwc", "Wentylator Wspomagający GWC");
    gwcon = check("gwcon", "Gruntowy Wymiennik Ciepla");
    Rgwc = check("Rgwc", "GWC -Radiaror Pompa");
    FullAuto = check("FullAuto", "Full Auto");

    auto* tempGrid = new QGridLayout;
    for (int v = 0; v < 16; ++v) {
        temps[static_cast<std::size_t>(v)] = make<QLabel>(body, kTempLabels[v], 0, 0, 0, 0);
        // Four labels to a row: sensor 5 stands in row 1, column 1, counted from 0.
        tempGrid->addWidget(temps[static_cast<std::size_t>(v)], v / 4, v % 4);
    }

    Label11 = make<QLabel>(body, "Label11", 0, 0, 0, 0);
    Label11->setText(QStringLiteral("Nazwa Zdarzenia"));
    Edit1 = make<QLineEdit>(body, "Edit1", 0, 0, 0, 0);
    ListBox1 = make<QListWidget>(body, "ListBox1", 0, 0, 0, 0);
    ListBox1->setMinimumHeight(90);
    auto button = [body](const char* name, const char* text) {
        auto* b = make<QPushButton>(body, name, 0, 0, 0, 0);
        b->setText(QString::fromUtf8(text));
        return b;
    };
    Button1 = button("Button1", "Dodaj Zdarzenie");
    Button2 = button("Button2", "Usun Zdarzenie");
    Button3 = button("Button3", "Zapisz zmiany");
    Button4 = button("Button4", "Zaladuj listę zdarzeń");
    Button5 = button("Button5", "Uruchom Zdarzenie");
    right->addWidget(Label11);
    right->addWidget(Edit1);
    right->addWidget(ListBox1, 1);
    auto* command = new QHBoxLayout;
    command->addWidget(ComboBox24, 1);
    command->addWidget(Button5);
    right->addLayout(command);
    auto* eventButtons = new QGridLayout;
    eventButtons->addWidget(Button1, 0, 0);
    eventButtons->addWidget(Button2, 0, 1);
    eventButtons->addWidget(Button3, 1, 0);
    eventButtons->addWidget(Button4, 1, 1);
    right->addLayout(eventButtons);
    right->addLayout(tempGrid);

    // Saving throws when a file cannot be written, and guarded keeps that exception from leaving
    // the Qt slot, with words that name the failed action.
    auto guardedClick = [this](QPushButton* b, void (THeater::*fn)(), const char* words) {
        connect(b, &QPushButton::clicked, this, [this, fn, words] { guarded(words, [&] { (this->*fn)(); }); });
    };
    guardedClick(Button1, &THeater::Button1Click, "Error adding the heating event: ");
    guardedClick(Button2, &THeater::Button2Click, "Error removing the heating event: ");
    guardedClick(Button3, &THeater::Button3Click, "Error saving the heating event: ");
    guardedClick(Button4, &THeater::Button4Click, "Error updating the heating events: ");
    guardedClick(Button5, &THeater::Button5Click, "Error running the heating command: ");
    // Only a mouse click sends this signal. Code that moves the selection, such as
    // heatingPrograms, has to call ListBox1Click itself.
    connect(ListBox1, &QListWidget::itemClicked, this,
            [this] { guarded("Error reading the heating event: ", [this] { ListBox1Click(); }); });

    // Must come after every widget exists, because the boxes are found by name there. The size is
    // worked out afterwards, when the translated texts and the lists are in place.
    FormCreate();
    resize(platform::fittingSize(this));
    platform::keepOnScreen(this);
}

THeater::~THeater() = default;

std::vector<QComboBox*> THeater::comboBoxes() const {
    std::vector<QComboBox*> out;
    for (int n = 1; n <= 24; ++n) out.push_back(findChild<QComboBox*>(QStringLiteral("ComboBox%1").arg(n)));
    for (QComboBox* c : {Level, T_RECU, A_M, S_W}) out.push_back(c);
    return out;
}

std::vector<std::string> THeater::comboNames() const {
    std::vector<std::string> out;
    for (QComboBox* c : comboBoxes()) out.push_back(c ? s(c->objectName()) : std::string());
    return out;
}

// A copy of each box's items and choice, in the order of comboBoxes. A box with nothing selected
// has index -1, which must not be used to look up its text.
std::vector<Box> THeater::heatingBoxes() const {
    std::vector<Box> out;
    for (QComboBox* c : comboBoxes()) {
        Box b;
        for (int i = 0; i < c->count(); ++i) b.items.push_back(s(c->itemText(i)));
        b.index = c->currentIndex();
        b.text = b.index >= 0 ? b.items[static_cast<std::size_t>(b.index)] : std::string();
        out.push_back(std::move(b));
    }
    return out;
}

void THeater::FormCreate() {
    // Translation comes first, so that the window title kept at the end is the translated one. A
    // failure is reported and the form goes on loading.
    const lang::SaveResult saved = lang::translateOnce(this, "hea", g_.path, lang::Build::Plain);
    if (!saved.ok) admem(common::toCp1250(saved.message), LineColor::Red);
    const fs::path base = g_.path;
    if (const auto evs = common::readLines(common::findCaseInsensitive(base, "heater.evs")))
        for (const std::string& n : *evs) ListBox1->addItem(q(n));

    const std::vector<std::string> temps = heating::temperatureList();
    // All boxes except the command list get temperatures first; the ones that hold something else
    // are filled again below.
    for (QComboBox* c : comboBoxes()) {
        if (c == ComboBox24) continue;
        fill(c, temps);
        c->setCurrentIndex(heating::DEFAULT_ITEM);
    }
    std::vector<std::string> levels, recu;
    for (int i = 0; i <= 3; ++i) levels.push_back(std::to_string(i));
    for (int i = 0; i <= 30; ++i) recu.push_back(std::to_string(i));
    fill(Level, levels);
    fill(T_RECU, recu);
    fill(S_W, {"0", "1"});
    fill(A_M, {"Auto", "Manual"});
    fill(pickers[21], heating::minuteList());
    fill(pickers[22], heating::minuteList());
    // Filling a box again can change its selection, so these six get the default item a second
    // time. On a list too short for it, nothing is selected.
    for (QComboBox* c : {Level, T_RECU, S_W, A_M, pickers[21], pickers[22]}) c->setCurrentIndex(heating::DEFAULT_ITEM);

    const fs::path evt = common::findCaseInsensitive(base, "heater.evt");
    // The built-in list, written when the file is missing; a file that cannot
    // be read is said and left as it is, and the built-in list shown meanwhile.
    const common::SettingsLines names = common::readSettings(evt, heating::builtinCommands());
    fill(ComboBox24, names.lines);
    if (!names.message.empty()) admem("heater.evt: " + names.message, LineColor::Red);
    // No command is chosen at the start, and Button5Click does nothing until one is.
    ComboBox24->setCurrentIndex(-1);

    if (const auto dev = common::readLines(common::findCaseInsensitive(base, "heater.dev"))) {
        std::size_t i = 0;
        for (QComboBox* c : comboBoxes()) {
            const std::string line = i < dev->size() ? (*dev)[i] : std::string();
            ++i;
            const int item = common::chkint(line, 0, 260, 48);
            // A number beyond the end of a list clears the choice: 48 in Level, which has four
            // items, selects nothing.
            c->setCurrentIndex(item < c->count() ? item : -1);
        }
    }
    // The plain title is kept because applyStatus builds the window title from it each time;
    // adding to the current title would make it grow with every status.
    HeaterFormName = s(windowTitle());
}

// visible_ is what lets showStatus accept a status, so it is set on every show and cleared on
// every hide.
void THeater::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    visible_ = true;
    FormActivate();
}

void THeater::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    visible_ = false;
}

// With vialinkora set, the widgets for editing events and running commands are hidden and the form
// shrinks to what is left. Nothing here shows them again.
void THeater::FormActivate() {
    if (!g_.vialinkora) return;
    for (QWidget* w : std::initializer_list<QWidget*>{Edit1, ListBox1, ComboBox24, Button1, Button2, Button3, Button4,
                                                      Button5, Label11})
        w->hide();
    resize(platform::fittingSize(this));
    platform::keepOnScreen(this);
}

// Gathers the ventilation widgets into the two bytes that are stored with an event. Boxes give
// their item's place, not its text: "Manual" in A_M is 1.
heating::VentBytes THeater::get_recu_mode() const {
    heating::Ventilation v;
    v.level = Level->currentIndex();
    v.cooling = CoolingC->isChecked();
    v.unconditional = Uncondition->isChecked();
    v.dgp = DGP->isChecked();
    v.wgwc = Wgwc->isChecked();
    v.gwcon = gwcon->isChecked();
    v.rgwc = Rgwc->isChecked();
    v.tRecu = T_RECU->currentIndex();
    v.fullAuto = FullAuto->isChecked();
    v.mode = A_M->currentIndex();
    v.recovery = S_W->currentIndex();
    return heating::pack(v);
}

void THeater::set_recu_mode(heating::VentBytes b) {
    const heating::Ventilation v = heating::unpack(b);
    Level->setCurrentIndex(v.level);
    T_RECU->setCurrentIndex(v.tRecu);
    CoolingC->setChecked(v.cooling);
    // HeatingC has to be switched on by name: Qt does not let the checked button of an exclusive
    // pair be unchecked, so clearing CoolingC alone would leave it on.
    HeatingC->setChecked(!v.cooling);
    Uncondition->setChecked(v.unconditional);
    DGP->setChecked(v.dgp);
    Wgwc->setChecked(v.wgwc);
    gwcon->setChecked(v.gwcon);
    Rgwc->setChecked(v.rgwc);
    FullAuto->setChecked(v.fullAuto);
    S_W->setCurrentIndex(v.recovery);
    A_M->setCurrentIndex(v.mode);
}

// Values are stored in the row order of kPickers, the same order in which read_heating_event puts
// them back.
heating::Event THeater::currentEvent() const {
    heating::Event e;
    for (std::size_t i = 0; i < pickers.size(); ++i) e.pickers[i] = pickers[i]->currentIndex();
    e.vent = get_recu_mode();
    return e;
}

// The event is saved under the name in Edit1, which need not be the selected list entry. saveEvent
// returns a text when it fails, thrown here so that guarded reports it.
void THeater::writeEvent() {
    if (const std::string e = heating::saveEvent(g_.path, s(Edit1->text()), currentEvent()); !e.empty())
        throw std::runtime_error(e);
}

// Writes the whole list again in its order on screen, and throws when that fails.
void THeater::saveList() {
    std::vector<std::string> names;
    for (int i = 0; i < ListBox1->count(); ++i) names.push_back(s(ListBox1->item(i)->text()));
    const fs::path evs = common::findCaseInsensitive(g_.path, "heater.evs");
    if (auto r = common::writeLines(evs, names, common::Durability::Durable); !r) throw std::runtime_error(r.error);
}

void THeater::Button1Click() {
    ListBox1->addItem(Edit1->text());
    // The event is written before the list: if it fails, the exception skips saveList, and this
    // click adds no name to "heater.evs" without its event.
    writeEvent();
    saveList();
}

// Saves the values only. The list of names stays as it is, even when Edit1 holds a name that is
// not in it.
void THeater::Button3Click() { writeEvent(); }

void THeater::Button2Click() {
    // takeItem hands the item over to the caller, so it must be deleted here. With no selection
    // the list is still written, unchanged.
    if (QListWidgetItem* item = ListBox1->currentItem()) delete ListBox1->takeItem(ListBox1->row(item));
    saveList();
    // The catalogue written by Button4Click was made from the old list and would still name the
    // removed event.
    heating::removeCatalogue(g_.path);
}

// Reads the events by loading them into the form one after the other. As a side effect the
// selection, Edit1 and the pickers are left on the last event read, and unsaved changes in the
// form are lost. Events after the fortieth are left out.
std::vector<HeatingProgram> THeater::heatingPrograms() {
    // The layout's combos, offsets 0..20.
    static const int kLayout[21] = {1, 2, 3, 4, 14, 11, 15, 5, 9, 12, 7, 10, 19, 13, 16, 6, 17, 8, 18, 20, 21};
    std::vector<HeatingProgram> out;
    for (int i = 0; i < ListBox1->count() && i < 40; ++i) {
        ListBox1->setCurrentRow(i);
        ListBox1Click();
        HeatingProgram hp;
        for (std::size_t k = 0; k < hp.index.size(); ++k) {
            // The layout has its own order of boxes: offset 4 takes ComboBox14, for example.
            // ComboBox22 and ComboBox23 have no place in it.
            const auto* c = findChild<QComboBox*>(QStringLiteral("ComboBox%1").arg(kLayout[k]));
            hp.index[k] = c ? c->currentIndex() : 0;
        }
        const heating::VentBytes v = get_recu_mode();
        hp.went_mode = v.went_mode;
        hp.recu_mode = v.recu_mode;
        out.push_back(hp);
    }
    return out;
}

void THeater::ListBox1Click() {
    // The name must be in Edit1 first, because read_heating_event loads the event by that text and
    // not by the selection.
    if (QListWidgetItem* item = ListBox1->currentItem()) Edit1->setText(item->text());
    read_heating_event();
}

void THeater::read_heating_event() {
    const auto e = heating::loadEvent(g_.path, s(Edit1->text()));
    // An event that cannot be loaded leaves the widgets as they were.
    if (!e) return;
    for (std::size_t i = 0; i < pickers.size(); ++i) pickers[i]->setCurrentIndex(e->pickers[i]);
    set_recu_mode(e->vent);
    update();
}

// The command is made from the entry's place in the list, not from its text, so the order of lines
// in "heater.evt" decides what is sent. Polling is stopped around the command.
void THeater::Button5Click() {
    const int j = ComboBox24->currentIndex();
    if (j < 0) return;
    loop_.set(TimerMode::Stop, 0);
    hooks_.runCommand(heating::ADRH, heating::ADRL, heating::commandText(j));
    loop_.set(TimerMode::Start, 2000);
}

void THeater::Button4Click() {
    hooks_.restartSupervisor(60000);
    loop_.set(TimerMode::Stop, 0);
    Box& dn = zonar_.model.box("DName");
    // The update goes to the first device only. When another one is selected, this click just
    // switches to it and ends, and the user has to press the button again.
    if (dn.index > 0) {
        dn.setIndex(0);
        zonar_.DNameChange();
        admem("Changing Device to Therm, Retry Leter");
        return;
    }
    admem("Update Heating events.");
    std::vector<std::string> commands, events;
    for (int i = 0; i < ComboBox24->count(); ++i) commands.push_back(s(ComboBox24->itemText(i)));
    for (int i = 0; i < ListBox1->count(); ++i) events.push_back(s(ListBox1->item(i)->text()));
    // The catalogue has to be complete before the device is written. A failure throws here, so
    // neither write_eeprom nor program_eeprom is reached.
    if (const std::string e = heating::writeCatalogue(g_.path, dn.text, commands, events); !e.empty())
        throw std::runtime_error(e);
    loop_.set(TimerMode::Stop, 10000);
    zonar_.write_eeprom();
    zonar_.program_eeprom();
}

// Returns false while the form is hidden, and nothing is queued. True means that the status is on
// its way, not yet on screen. The display data is copied into the call, because the caller's
// object may be gone when it runs.
bool THeater::showStatus(const HeatingDisplay& d) {
    if (!visible_) return false;
    QMetaObject::invokeMethod(
        this, [this, d] { applyStatus(d); }, Qt::QueuedConnection);
    return true;
}

void THeater::applyStatus(const HeatingDisplay& d) {
    using namespace common::statusrecord;
    setWindowTitle(q(HeaterFormName + "      " + d.caption));
    // The values come in the sensor order of kTempLabels; the group titles below pick theirs from
    // the same array by sensor constant.
    for (std::size_t v = 0; v < temps.size(); ++v) temps[v]->setText(q(shortText(d.temps[v])));
    const auto T = [&](int v) { return shortText(d.temps[static_cast<std::size_t>(v)]); };
    // setFullTitle rather than setTitle: a plain setTitle would be taken for a new name, and the
    // live values would then count in the box's least width.
    GroupBox1->setFullTitle(q("Kominek: (" + T(KOM1) + ", " + T(KOM2) + ", " + T(KOMKONV) + ") [" + d.komi + "]"));
    GroupBox2->setFullTitle(q("Kociol: (" + T(KOC) + ") [" + d.koci + "]"));
    GroupBox3->setFullTitle(q("Zbiornik: (" + T(BANGORA) + ", " + T(BANSRO) + ", " + T(BANDOL) + ")"));
    GroupBox4->setFullTitle(q("Solar: (" + T(SOLAR) + ") [" + d.sola + "]"));
    GroupBox5->setFullTitle(q("System Nawiewu: (" + T(NAG) + ") [" + d.went + d.recuperator + "]"));
    update();
}

} // namespace domora
