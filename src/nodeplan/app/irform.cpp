/*
 * Builds a window for editing one device's infrared lists and carries the edits on to the files
 * and the device image. The list and combo box rows are the working copy: selecting a row splits
 * its text into edit fields, "Add" and "Remove" rewrite rows, and lists() gathers the rows when
 * codes are saved or put into the image. A capture arms the shared unit first, and the frame that
 * arrives later is routed to the edit field of the button that asked. The flag rebuilding_
 * silences combo box handlers while code, not the user, changes a selection.
 */
#include "nodeplan/app/irform.h"

#include "common/codepage.h"
#include "lang/comp_rw.h"
#include "nodeplan/app/pagekit.h"
#include "nodeplan/image/image.h"
#include "platform/screenfit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace nodeplan {

using pagekit::named;

namespace {

// Widgets hold QString while the ir functions and Memo1 lines use std::string in code page 1250.
// That is one byte per character, which the length arithmetic in Button1Click relies on.
QString q(const std::string& s) { return common::fromCp1250(s); }
std::string s(const QString& q) { return common::toCp1250(q); }

} // namespace

// The state, the unit and the image are kept as references, so they must outlive this window.
// Controls come first, then connections, then FormCreate, because selecting the first rows there
// fills the edit fields through the connected handlers.
TInfraRed::TInfraRed(State& state, ir::InfraredUnit& unit, image::DeviceImage& image,
                     std::function<QString()> deviceName, QWidget* parent)
    : QWidget(parent), state_(state), unit_(unit), image_(image), deviceName_(std::move(deviceName)) {
    setObjectName(QStringLiteral("InfraRed"));
    setWindowTitle(QStringLiteral("InfraRed"));
    auto* top = new QVBoxLayout(this);
    auto* groups = new QGridLayout;
    top->addLayout(groups);

    auto* standard =
        named(new QGroupBox(QStringLiteral("Defining standard Remote controler buttons"), this), "GroupBox1",
              QStringLiteral("Remote Controller buttons definition to manage current device"));
    auto* sl = new QVBoxLayout(standard);
    ListBox3 = named(new QListWidget(standard), "ListBox3",
                     QStringLiteral("Remote controller buttons definitions (each code must be unique)"));
    ButtonName = named(new QLineEdit(standard), "ButtonName", QStringLiteral("Name of the button"));
    ButtonName->setPlaceholderText(QStringLiteral("Button Name"));
    ButtonCode = named(new QLineEdit(standard), "ButtonCode", QStringLiteral("Remote controller code"));
    ButtonCode->setPlaceholderText(QStringLiteral("IR Code"));
    Button33 = named(new QPushButton(QStringLiteral("Capture IR"), standard), "Button33",
                     QStringLiteral("Capture remote controller IR signal"));
    Button35 =
        named(new QPushButton(QStringLiteral("Add"), standard), "Button35", QStringLiteral("Update list of IR Codes"));
    Button34 = named(new QPushButton(QStringLiteral("Remove"), standard), "Button34",
                     QStringLiteral("Remove IR Code from list"));
    for (QWidget* w : std::initializer_list<QWidget*>{ListBox3, ButtonName, ButtonCode, Button33, Button35, Button34})
        sl->addWidget(w);
    groups->addWidget(standard, 0, 0);

    auto* user = named(new QGroupBox(QStringLiteral("User programmable IR functions"), this), "GroupBox2",
                       QStringLiteral("Define IR codes for current device events"));
    auto* ul = new QVBoxLayout(user);
    ul->addWidget(named(new QLabel(QStringLiteral("Name  {IR-CODE} [Event]"), user), "Label1"));
    IRUserCode = named(new QComboBox(user), "IRUserCode",
                       QStringLiteral("List of IR codes to control current device (each IR code must be unique and "
                                      "can't be used above)"));
    UserName = named(new QLineEdit(user), "UserName", QStringLiteral("Type the name of IR code"));
    UserName->setPlaceholderText(QStringLiteral("Name"));
    UserCode = named(new QLineEdit(user), "UserCode");
    UserCode->setPlaceholderText(QStringLiteral("IR Code"));
    Event = named(new QLabel(QStringLiteral("N/A"), user), "Event");
    // A QLabel has no clicked signal, so eventFilter watches for the mouse release instead.
    Event->installEventFilter(this);
    Button31 =
        named(new QPushButton(QStringLiteral("Capture IR"), user), "Button31", QStringLiteral("Capture IR Signal"));
    Button1 = named(new QPushButton(QStringLiteral("Add"), user), "Button1");
    Button32 =
        named(new QPushButton(QStringLiteral("Remove"), user), "Button32", QStringLiteral("Remove IR code from list"));
    for (QWidget* w :
         std::initializer_list<QWidget*>{IRUserCode, UserName, UserCode, Event, Button31, Button1, Button32})
        ul->addWidget(w);
    groups->addWidget(user, 0, 1);

    auto* signal = named(new QGroupBox(QStringLiteral("Defining IR control signals"), this), "GroupBox3");
    auto* cl = new QVBoxLayout(signal);
    ListBox2 = named(new QListWidget(signal), "ListBox2",
                     QStringLiteral("Define IR codes for managing external device (eg. TV,HI-FI,VIDEO)"));
    SignalName = named(new QLineEdit(signal), "SignalName", QStringLiteral("Put the name for IR code (eg. TV ON/OFF)"));
    SignalName->setPlaceholderText(QStringLiteral("Signal Name"));
    SignalCode = named(new QLineEdit(signal), "SignalCode", QStringLiteral("Captured IR code"));
    SignalCode->setPlaceholderText(QStringLiteral("IR Code"));
    Button26 = named(new QPushButton(QStringLiteral("Capture IR Signal"), signal), "Button26",
                     QStringLiteral("Capture IR code for external devices"));
    Button29 = named(new QPushButton(QStringLiteral("Add"), signal), "Button29",
                     QStringLiteral("Add captured IR code to the list"));
    Button27 = named(new QPushButton(QStringLiteral("Remove"), signal), "Button27",
                     QStringLiteral("Remove IR code definition from the list"));
    CheckBox61 = named(new QCheckBox(QStringLiteral("Learn Code"), signal), "CheckBox61");
    for (QWidget* w :
         std::initializer_list<QWidget*>{ListBox2, SignalName, SignalCode, Button26, Button29, Button27, CheckBox61})
        cl->addWidget(w);
    groups->addWidget(signal, 1, 0);

    auto* macro = named(new QGroupBox(QStringLiteral("Defining IR Macros"), this), "GroupBox4");
    auto* ml = new QVBoxLayout(macro);
    ListBox4 = named(new QListWidget(macro), "ListBox4", QStringLiteral("List of macros combaining max 4. IR codes"));
    ml->addWidget(ListBox4);
    const char* hints[4] = {"First IR code to execute", "Second IR code to execute", "Third IR code to execute",
                            "Fourth IR code to execute"};
    const char* names[4] = {"ComboBox4", "ComboBox5", "ComboBox6", "ComboBox7"};
    // Addresses of the members, so that the loop below can create each box and store it in its
    // member. The order is the order of the parts in a macro.
    QComboBox** combos[4] = {&ComboBox4, &ComboBox5, &ComboBox6, &ComboBox7};
    for (int i = 0; i < 4; ++i) {
        auto* row = new QHBoxLayout;
        row->addWidget(new QLabel(QString::number(i + 1), macro));
        *combos[i] = named(new QComboBox(macro), names[i], QString::fromLatin1(hints[i]));
        row->addWidget(*combos[i]);
        ml->addLayout(row);
    }
    Button6 = named(new QPushButton(QStringLiteral("Add"), macro), "Button6",
                    QStringLiteral("Add/Replace IR macro to the list"));
    Button7 = named(new QPushButton(QStringLiteral("Remove"), macro), "Button7",
                    QStringLiteral("Remove current IR macro from the list"));
    ml->addWidget(Button6);
    ml->addWidget(Button7);
    groups->addWidget(macro, 1, 1);

    Memo1 = named(new QPlainTextEdit(this), "Memo1", QStringLiteral("Result Window"));
    Memo1->setReadOnly(true);
    top->addWidget(Memo1);
    auto* below = new QHBoxLayout;
    Button43 = named(new QPushButton(QStringLiteral("Update Remote Timings"), this), "Button43");
    Button28 = named(new QPushButton(QStringLiteral("Update Codes"), this), "Button28",
                     QStringLiteral("Update Remote Controller settings and programm current Zonar"));
    Button28->setStyleSheet(QStringLiteral("color: red"));
    below->addWidget(Button43);
    below->addWidget(Button28);
    top->addLayout(below);

    // The row signals also fire when code moves the selection or a removal changes the current
    // row, so these handlers have to cope with no current item.
    connect(ListBox3, &QListWidget::currentRowChanged, this, [this] { ListBox3Click(); });
    connect(Button35, &QPushButton::clicked, this, [this] { Button35Click(); });
    connect(Button34, &QPushButton::clicked, this, [this] { Button34Click(); });
    connect(IRUserCode, &QComboBox::currentIndexChanged, this, [this] { IRUserCodeChange(); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button32, &QPushButton::clicked, this, [this] { Button32Click(); });
    connect(ListBox2, &QListWidget::currentRowChanged, this, [this] { ListBox2Click(); });
    connect(Button29, &QPushButton::clicked, this, [this] { Button29Click(); });
    connect(Button27, &QPushButton::clicked, this, [this] { Button27Click(); });
    connect(ListBox4, &QListWidget::currentRowChanged, this, [this] { ListBox4Click(); });
    for (QComboBox* c : {ComboBox4, ComboBox5, ComboBox6, ComboBox7})
        connect(c, &QComboBox::currentIndexChanged, this, [this] { ComboBox4Change(); });
    connect(Button6, &QPushButton::clicked, this, [this] { Button6Click(); });
    connect(Button7, &QPushButton::clicked, this, [this] { Button7Click(); });
    // The three capture buttons differ in the value given to the unit, which later decides the
    // field that receives the code.
    connect(Button33, &QPushButton::clicked, this,
            [this] { capture(ir::CaptureButton::StandardButtons, "Press RC button near Zonar"); });
    connect(Button31, &QPushButton::clicked, this,
            [this] { capture(ir::CaptureButton::UserFunctions, "Press RC button near current Zonar"); });
    connect(Button26, &QPushButton::clicked, this,
            [this] { capture(ir::CaptureButton::ControlSignals, "Press RC button near current Zonar"); });
    connect(Button43, &QPushButton::clicked, this, [this] { Button43Click(); });
    connect(Button28, &QPushButton::clicked, this, [this] { Button28Click(); });
    FormCreate();
    resize(platform::fittingSize(this));
    platform::keepOnScreen(this);
}

// Order matters: the control signals must be in ListBox2 before fillSignalChoices copies them, and
// the choices must be there before a macro row is selected. With empty boxes ListBox4Click would
// find no part, and ComboBox4Change would then overwrite the row with an empty macro.
void TInfraRed::FormCreate() {
    if (state_.build.translateMainWindows) {
        auto r = lang::translateOnce(this, "lki", state_.root(), lang::Build::Stamped);
        if (!r.ok) Memo1->appendPlainText(r.message);
    }
    const auto l = ir::loadIrLists(state_.deviceFolder(), name(), state_.build);
    pagekit::setItems(ListBox3, l.buttons);
    SignalName->clear();
    SignalCode->clear();
    pagekit::setItems(ListBox2, l.controlSignals);
    pagekit::setItems(ListBox4, l.macros);
    fillSignalChoices();
    // The first addItem on an empty combo box selects row 0 and emits a change; the guard keeps
    // the handler out until the list is complete.
    rebuilding_ = true;
    for (const auto& f : l.functions) IRUserCode->addItem(q(f));
    rebuilding_ = false;
    IRUserCode->setCurrentIndex(IRUserCode->count() > 0 ? 0 : -1);
    // Called by hand because index 0 is already current by now, so setCurrentIndex emits nothing.
    // With no functions it returns at once.
    IRUserCodeChange();
    if (ListBox4->count() > 0) ListBox4->setCurrentRow(0);
    if (ListBox2->count() > 0) ListBox2->setCurrentRow(0);
    // Puts the loaded codes into the image on opening, without waiting for "Update Codes".
    irtoimage();
}

// Copies the control signal rows in order into the four macro boxes and leaves each without a
// choice. Unguarded, the automatic selection of the first added item would run ComboBox4Change and
// alter the current macro row.
void TInfraRed::fillSignalChoices() {
    rebuilding_ = true;
    for (QComboBox* c : {ComboBox4, ComboBox5, ComboBox6, ComboBox7}) {
        c->clear();
        for (int i = 0; i < ListBox2->count(); ++i) c->addItem(ListBox2->item(i)->text());
        c->setCurrentIndex(-1);
    }
    rebuilding_ = false;
}

// Asked anew on each use, so a device renamed while the window is open is found under its new
// name. Without a callback the name is empty.
std::string TInfraRed::name() const { return deviceName_ ? s(deviceName_()) : std::string(); }

void TInfraRed::say(const std::string& line) { Memo1->appendPlainText(q(line)); }

// With no current row nothing happens. Changing the text does not move the selection, so no row
// handler runs again, and ComboBox4Change can use this while ListBox4Click is still active.
void TInfraRed::replaceItem(QListWidget* list, const QString& text) {
    // The order of the list stays and the same position stays selected.
    if (auto* item = list->currentItem()) item->setText(text);
}

// Reads the rows as they stand, including edits not yet saved. Text typed in the edit fields but
// not added to a row is not part of it.
ir::IrLists TInfraRed::lists() const {
    ir::IrLists l;
    l.buttons = pagekit::itemTexts(ListBox3);
    l.functions = pagekit::itemTexts(IRUserCode);
    l.controlSignals = pagekit::itemTexts(ListBox2);
    l.macros = pagekit::itemTexts(ListBox4);
    return l;
}

void TInfraRed::ListBox3Click() {
    if (!ListBox3->currentItem()) return;
    const auto n = ir::splitNamedCode(s(ListBox3->currentItem()->text()));
    ButtonName->setText(q(n.name));
    ButtonCode->setText(q(n.code));
}

// Changes the selected row in place and never appends. The message text "Unknown device type" is
// refused, so that it cannot be stored as if it were a code.
void TInfraRed::Button35Click() {
    const QString code = ButtonCode->text();
    if (!ListBox3->currentItem() || code.isEmpty() || code == QStringLiteral("Unknown device type")) return;
    // The name "Power" with the code "12" gives the row "Power {12}", the form that ListBox3Click
    // splits again.
    replaceItem(ListBox3, ButtonName->text() + QStringLiteral(" {") + code + QStringLiteral("}"));
}

// The row stays and loses its code, so the other buttons keep their positions. The name is taken
// from the edit field, so a name changed there is stored too.
void TInfraRed::Button34Click() {
    if (!ListBox3->currentItem()) return;
    ButtonCode->clear();
    replaceItem(ListBox3, ButtonName->text());
}

// Loads the selected function into the fields. The label shows the caption, and its tooltip
// carries caption and event together for Button1Click to take apart.
void TInfraRed::IRUserCodeChange() {
    if (rebuilding_ || IRUserCode->currentIndex() < 0) return;
    const auto f = ir::splitUserFunction(s(IRUserCode->currentText()));
    UserName->setText(q(f.name));
    UserCode->setText(q(f.code));
    if (!f.hasEvent) {
        Event->setText(QStringLiteral("N/A"));
        // A function without event takes none with it on "Add".
        Event->setToolTip({});
        return;
    }
    Event->setText(q(f.caption));
    // The caption "Door" and the event "x1" give the tooltip "Door;x1". Changing this layout means
    // changing the cut in Button1Click.
    Event->setToolTip(q(f.caption + ";" + f.event));
}

void TInfraRed::Button1Click() {
    const std::string caption = s(Event->text());
    const std::string hint = s(Event->toolTip());
    // Skips the caption and one separator: with "Door" (4) and "Door;x1" (7), substr(5) gives
    // "x1". For "N/A" with an empty tooltip the comparison fails and the event stays empty; it
    // also keeps substr from starting past the end.
    const std::string event = hint.size() > caption.size() ? hint.substr(caption.size() + 1) : std::string();
    const QString item = q(ir::userFunctionItem(s(UserName->text()), s(UserCode->text()), caption, event));
    const int at = IRUserCode->currentIndex();
    // The row about to be written: the selected one, or the next free one when none is selected.
    // In a full list a new row would land on the limit and is refused, while replacing the last
    // row is one below it and passes.
    const int position = at < 0 ? IRUserCode->count() : at;
    if (position >= ir::kMaxUserFunctions) {
        say("User function " + s(UserName->text()) + " refused: the device holds " +
            std::to_string(ir::kMaxUserFunctions) + " user functions");
        return;
    }
    // Adding and selecting the first row emit index changes, which would reload the fields from
    // the row while it is being stored.
    rebuilding_ = true;
    if (at < 0) {
        IRUserCode->addItem(item);
        IRUserCode->setCurrentIndex(IRUserCode->count() - 1);
    } else {
        IRUserCode->setItemText(at, item);
    }
    rebuilding_ = false;
    if (at >= 0) say("IR Code Added");
}

// Keeps the row with its name alone, so later functions do not move up. The code and event fields
// are left filled, so "Add" can put them back.
void TInfraRed::Button32Click() {
    const int at = IRUserCode->currentIndex();
    if (at < 0) return;
    rebuilding_ = true;
    IRUserCode->setItemText(at, UserName->text());
    rebuilding_ = false;
}

// The creator receives the label itself. Whatever caption and tooltip it leaves there are read by
// Button1Click on the next "Add".
void TInfraRed::EventClick() {
    if (openEventCreator) {
        openEventCreator(Event);
        return;
    }
    say("not available in this build: Event Creator");
}

// Also runs when a removal makes another row current. Once the list is empty the fields keep their
// last text.
void TInfraRed::ListBox2Click() {
    if (!ListBox2->currentItem()) return;
    const auto n = ir::splitNamedCode(s(ListBox2->currentItem()->text()));
    SignalName->setText(q(n.name));
    SignalCode->setText(q(n.code));
}

void TInfraRed::Button29Click() {
    // A returned value is the reason for refusal; no value means that the code may be added.
    if (auto why = ir::checkSignalCode(s(SignalCode->text()))) {
        say(*why);
        return;
    }
    // Unlike "Add" for the standard buttons, this appends a row and leaves the selected one as it
    // is.
    ListBox2->addItem(SignalName->text() + QStringLiteral(" {") + SignalCode->text() + QStringLiteral("}"));
}

void TInfraRed::Button27Click() {
    if (ListBox2->currentRow() < 0) return;
    // takeItem hands ownership of the item to the caller, so it must be deleted here.
    delete ListBox2->takeItem(ListBox2->currentRow());
}

// Shows the parts of the selected macro in the boxes. The boxes change one by one, so without the
// guard the first change would write a mix of this macro and the previous one into the row. One
// call at the end stores the complete set.
void TInfraRed::ListBox4Click() {
    if (!ListBox4->currentItem()) return;
    const auto parts = ir::splitMacro(s(ListBox4->currentItem()->text()));
    rebuilding_ = true;
    QComboBox* combos[4] = {ComboBox4, ComboBox5, ComboBox6, ComboBox7};
    // A macro of two parts fills the first two boxes and clears the third and fourth with -1. A
    // part that matches no choice also gives -1.
    for (int i = 0; i < 4; ++i)
        combos[i]->setCurrentIndex(i < static_cast<int>(parts.size()) ? combos[i]->findText(q(parts[i])) : -1);
    rebuilding_ = false;
    ComboBox4Change();
}

// Rebuilds the whole macro from all four boxes, whichever changed, and stores it in the selected
// row at once. A box without a choice counts as an empty part.
void TInfraRed::ComboBox4Change() {
    if (rebuilding_ || !ListBox4->currentItem()) return;
    std::array<std::string, 4> p;
    QComboBox* combos[4] = {ComboBox4, ComboBox5, ComboBox6, ComboBox7};
    for (int i = 0; i < 4; ++i) p[i] = combos[i]->currentIndex() < 0 ? std::string() : s(combos[i]->currentText());
    replaceItem(ListBox4, q(ir::joinMacro(p)));
}

// Adds an empty row; once it is selected, choices in the boxes fill it through ComboBox4Change.
void TInfraRed::Button6Click() { ListBox4->addItem(QString()); }

void TInfraRed::Button7Click() {
    if (ListBox4->currentRow() < 0) return;
    delete ListBox4->takeItem(ListBox4->currentRow());
}

// The unit is armed before the session starts, so a frame arriving at once already has its
// destination. Without a startCapture callback the unit is still armed and the prompt shown.
void TInfraRed::capture(ir::CaptureButton by, const char* prompt) {
    unit_.arm(by);
    Memo1->clear();
    say(prompt);
    if (startCapture) startCapture();
}

// The span views the frame's own bytes without copying them, so it is valid only as long as the
// frame. A result goes into an edit field and reaches the list when the user presses "Add".
void TInfraRed::ired(const QByteArray& frame) {
    auto r = unit_.ired(
        std::span(reinterpret_cast<const std::uint8_t*>(frame.constData()), static_cast<std::size_t>(frame.size())),
        isVisible(), CheckBox61->isChecked(), name(), image_);
    // Cleared before the new lines are written, and only after an analysis, so that otherwise the
    // prompt stays readable.
    if (r.analysed) Memo1->clear();
    for (const auto& l : r.lines) say(l);
    if (r.irresultat.empty()) return;
    switch (r.button) {
    case ir::CaptureButton::StandardButtons: ButtonCode->setText(q(r.irresultat)); break;
    case ir::CaptureButton::UserFunctions: UserCode->setText(q(r.irresultat)); break;
    case ir::CaptureButton::ControlSignals: SignalCode->setText(q(r.irresultat)); break;
    case ir::CaptureButton::None: break;
    }
}

void TInfraRed::Button43Click() {
    for (const auto& m : unit_.updateirtimeings(name(), image_)) say(m);
}

// An empty string means success, so only failures are shown.
void TInfraRed::saveircodes() {
    if (auto e = ir::saveircodes(lists(), state_.deviceFolder(), name()); !e.empty()) say(e);
}

void TInfraRed::irtoimage() {
    std::vector<std::string> messages;
    const std::string e =
        ir::irtoimage(lists(), image_, state_.deviceFolder(), state_.options.adrh, state_.options.adrl, messages);
    // Messages collected on the way are shown even if the call ends with an error, which follows
    // them as the last line.
    for (const auto& m : messages) say(m);
    if (!e.empty()) say(e);
}

// Files first, then the image, both from the current rows. Each step reports its own error, and a
// failed save does not stop the image from being updated.
void TInfraRed::Button28Click() {
    // Written at the new address, the codes would go with a taken-back change.
    if (const std::string held = state_.heldLine(); !held.empty())
        return say(held + ": the infrared codes are not saved now; save them once it has ended");
    saveircodes();
    irtoimage();
}

bool TInfraRed::eventFilter(QObject* watched, QEvent* event) {
    // Reacts to the release of any mouse button and consumes it, so the label does not handle it
    // as well. Other events take the normal path.
    if (watched == Event && event->type() == QEvent::MouseButtonRelease) {
        EventClick();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace nodeplan
