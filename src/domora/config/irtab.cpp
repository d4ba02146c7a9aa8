/*
 * Runs the remote control page: its widgets hold the four lists as text, and clicks edit them,
 * capture IR signals or send tables and timings to the device. A capture alternates between
 * captureClick, which asks the device to scan, and ired, which takes the frame and puts the
 * decoded result on the button as its caption. The next click reads that caption back, so irctr,
 * IRMODEZONAR and the button text together form the capture's state. Both upload handlers prepare
 * their data fully before they start the transfer. Device name, address and event box come from
 * the owning form.
 */
#include "common/fsx.h"
#include "domora/config/irtab.h"
#include "domora/core/filename.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include "common/codepage.h"
#include "common/durability.h"
#include "common/names.h"
#include "common/textfile.h"
#include "domora/bus/codec.h"
#include "domora/config/zonar_form.h"
#include "domora/core/globals.h"
#include "domora/core/messages.h"

namespace fs = common::fsx;

namespace domora {
namespace {

// File text is code page 1250; widgets hold Unicode.
QString qs(const std::string& s) { return common::fromCp1250(s); }
// Entries are parsed, compared and written as code page 1250 bytes, so widget text is converted
// here before it meets the list functions.
std::string ss(const QString& s) { return common::toCp1250(s); }

template <class W>
W* make(QWidget* parent, const char* name) {
    // The parent owns the widget. The object name matters beyond lookup by others: captureClick
    // finds a button's captions by it.
    W* w = new W(parent);
    w->setObjectName(name);
    return w;
}
template <class W>
W* make(QWidget* parent, const char* name, const char* text) {
    // For widgets whose constructor takes a text before the parent, such as buttons and the check
    // box.
    W* w = new W(QString(text), parent);
    w->setObjectName(name);
    return w;
}

std::vector<std::string> itemsOf(const QListWidget* l) {
    // Rows are copied in display order, which buildIrCodeTables turns into table indices.
    std::vector<std::string> v;
    for (int i = 0; i < l->count(); ++i) v.push_back(ss(l->item(i)->text()));
    return v;
}
std::vector<std::string> itemsOf(const QComboBox* c) {
    std::vector<std::string> v;
    for (int i = 0; i < c->count(); ++i) v.push_back(ss(c->itemText(i)));
    return v;
}
void setItems(QListWidget* l, const std::vector<std::string>& v) {
    l->clear();
    for (const std::string& s : v) l->addItem(qs(s));
}
void setItems(QComboBox* c, const std::vector<std::string>& v) {
    c->clear();
    for (const std::string& s : v) c->addItem(qs(s));
}

// Name and code of "name {code}": the name without the character before "{".
std::pair<std::string, std::string> nameAndCode(const std::string& e) {
    const auto brace = e.find('{');
    if (brace == std::string::npos) return {e, {}};
    // "Vol {#5CAA}" has its brace at 4, so the name is the first 3 characters and the code is
    // "#5CAA". The test for 0 stops the unsigned subtraction from wrapping when the entry starts
    // with the brace.
    return {e.substr(0, brace == 0 ? 0 : brace - 1), between(e, '{', '}')};
}

// The captions of a capture button: at rest, and while it waits for a signal.
struct CaptureButton {
    const char* caption;
    const char* scanning;
};

} // namespace

IrTab::IrTab(TZonar& form, QWidget* page) : QObject(&form), z_(form) {
    setObjectName("IrTab");
    auto* gl = qobject_cast<QGridLayout*>(page->layout());
    if (!gl) gl = new QGridLayout(page);
    // Standard buttons
    ListBox3 = make<QListWidget>(page, "ListBox3");
    Edit4 = make<QLineEdit>(page, "Edit4");
    Edit5 = make<QLineEdit>(page, "Edit5");
    Button33 = make<QPushButton>(page, "Button33", "Capture IR");
    Button35 = make<QPushButton>(page, "Button35", "Add");
    Button34 = make<QPushButton>(page, "Button34", "Remove");
    // User functions (the event box ComboBox1 is the form's)
    IRUserCode = make<QComboBox>(page, "IRUserCode");
    Edit2 = make<QLineEdit>(page, "Edit2");
    Button31 = make<QPushButton>(page, "Button31", "Capture IR");
    Button32 = make<QPushButton>(page, "Button32", "Remove");
    // External codes
    ListBox2 = make<QListWidget>(page, "ListBox2");
    Edit1 = make<QLineEdit>(page, "Edit1");
    Edit3 = make<QLineEdit>(page, "Edit3");
    Button26 = make<QPushButton>(page, "Button26", "Capture IR Signal");
    Button29 = make<QPushButton>(page, "Button29", "Add");
    Button27 = make<QPushButton>(page, "Button27", "Remove");
    // Macros
    ListBox4 = make<QListWidget>(page, "ListBox4");
    Button6 = make<QPushButton>(page, "Button6", "Add");
    Button7 = make<QPushButton>(page, "Button7", "Remove");
    ComboBox4 = make<QComboBox>(page, "ComboBox4");
    ComboBox5 = make<QComboBox>(page, "ComboBox5");
    ComboBox6 = make<QComboBox>(page, "ComboBox6");
    ComboBox7 = make<QComboBox>(page, "ComboBox7");
    Memo1 = make<QPlainTextEdit>(page, "Memo1");
    Memo1->setReadOnly(true);
    LearnCode = make<QCheckBox>(page, "LearnCode", "Learn Code");
    Button28 = make<QPushButton>(page, "Button28", "Update Codes");
    Button43 = make<QPushButton>(page, "Button43", "Update Remote Timings");

    // r is the running grid row. Each group moves it past its own rows, four for the groups with a
    // list, so a new row in a group means raising that step too.
    int r = 1;
    gl->addWidget(new QLabel("Remote Controller Buttons", page), r++, 0);
    gl->addWidget(ListBox3, r, 0, 4, 1);
    gl->addWidget(Edit4, r, 1);
    gl->addWidget(Edit5, r + 1, 1);
    gl->addWidget(Button33, r, 2);
    gl->addWidget(Button35, r + 1, 2);
    gl->addWidget(Button34, r + 2, 2);
    r += 4;
    gl->addWidget(new QLabel("User Programmable Functions", page), r++, 0);
    gl->addWidget(IRUserCode, r, 0);
    gl->addWidget(Edit2, r, 1);
    gl->addWidget(Button31, r, 2);
    gl->addWidget(Button32, r + 1, 2);
    r += 2;
    gl->addWidget(new QLabel("External Devices Codes", page), r++, 0);
    gl->addWidget(ListBox2, r, 0, 4, 1);
    gl->addWidget(Edit1, r, 1);
    gl->addWidget(Edit3, r + 1, 1);
    gl->addWidget(Button26, r, 2);
    gl->addWidget(Button29, r + 1, 2);
    gl->addWidget(Button27, r + 2, 2);
    r += 4;
    gl->addWidget(new QLabel("Macros", page), r++, 0);
    gl->addWidget(ListBox4, r, 0, 4, 1);
    gl->addWidget(ComboBox4, r, 1);
    gl->addWidget(ComboBox5, r + 1, 1);
    gl->addWidget(ComboBox6, r + 2, 1);
    gl->addWidget(ComboBox7, r + 3, 1);
    gl->addWidget(Button6, r, 2);
    gl->addWidget(Button7, r + 1, 2);
    r += 4;
    gl->addWidget(Memo1, r, 0, 1, 2);
    gl->addWidget(LearnCode, r, 2);
    gl->addWidget(Button28, r + 1, 0);
    gl->addWidget(Button43, r + 1, 1);

    show(defaultIrLists());
    // The three capture buttons share one handler; the captured pointer tells it which was
    // clicked.
    for (QPushButton* b : {Button26, Button31, Button33})
        connect(b, &QPushButton::clicked, this, [this, b] { guarded("Remote control tab: ", [this, b] { captureClick(b); }); });
    connect(Button28, &QPushButton::clicked, this, [this] { guarded("Remote control tab: ", [this] { Button28Click(); }); });
    connect(Button43, &QPushButton::clicked, this, [this] { guarded("Remote control tab: ", [this] { Button43Click(); }); });
    connect(Button29, &QPushButton::clicked, this, [this] { guarded("Remote control tab: ", [this] { Button29Click(); }); });
    connect(Button27, &QPushButton::clicked, this, [this] { guarded("Remote control tab: ", [this] { Button27Click(); }); });
    connect(Button35, &QPushButton::clicked, this, [this] { guarded("Remote control tab: ", [this] { Button35Click(); }); });
    connect(Button34, &QPushButton::clicked, this, [this] { guarded("Remote control tab: ", [this] { Button34Click(); }); });
    connect(Button32, &QPushButton::clicked, this, [this] { guarded("Remote control tab: ", [this] { Button32Click(); }); });
    connect(Button6, &QPushButton::clicked, this, [this] { guarded("Remote control tab: ", [this] { Button6Click(); }); });
    connect(Button7, &QPushButton::clicked, this, [this] { guarded("Remote control tab: ", [this] { Button7Click(); }); });
    // itemClicked and activated fire on the user's action, not when code changes the selection.
    // Code that selects a row must therefore call the handler itself, as loadDevice does.
    connect(ListBox2, &QListWidget::itemClicked, this, [this] { guarded("Remote control tab: ", [this] { ListBox2Click(); }); });
    connect(ListBox3, &QListWidget::itemClicked, this, [this] { guarded("Remote control tab: ", [this] { ListBox3Click(); }); });
    connect(ListBox4, &QListWidget::itemClicked, this, [this] { guarded("Remote control tab: ", [this] { ListBox4Click(); }); });
    connect(IRUserCode, &QComboBox::activated, this, [this] { guarded("Remote control tab: ", [this] { IRUserCodeChange(); }); });
    // The event box belongs to the form and may be absent, so it is tested here and wherever it is
    // used.
    if (QComboBox* events = z_.combo("ComboBox1"))
        connect(events, &QComboBox::activated, this, [this] { guarded("Remote control tab: ", [this] { ComboBox1Change(); }); });
    for (QComboBox* c : {ComboBox4, ComboBox5, ComboBox6, ComboBox7})
        connect(c, &QComboBox::activated, this, [this] { guarded("Remote control tab: ", [this] { ComboBox4Change(); }); });
}

std::string IrTab::base() const { return z_.g_.path; }
// An absent name box gives an empty device name instead of an exception from at().
std::string IrTab::device() const { return z_.model.boxes.count("DName") ? z_.model.boxes.at("DName").text : ""; }

void IrTab::memo(const std::string& line) { Memo1->appendPlainText(qs(line)); }

IrLists IrTab::lists() const {
    // The values are matched to the fields of IrLists by position: standard, user, external,
    // macros.
    return IrLists{itemsOf(ListBox3), itemsOf(IRUserCode), itemsOf(ListBox2), itemsOf(ListBox4)};
}

void IrTab::show(const IrLists& l) {
    // While quiet_ is set ComboBox4Change returns at once, so refilling the boxes cannot rewrite a
    // macro row.
    quiet_ = true;
    setItems(ListBox3, l.standard);
    setItems(IRUserCode, l.user);
    setItems(ListBox2, l.external);
    setItems(ListBox4, l.macros);
    // The four macro boxes offer the external entries, since a macro is made of those.
    for (QComboBox* c : {ComboBox4, ComboBox5, ComboBox6, ComboBox7}) setItems(c, l.external);
    quiet_ = false;
}

void IrTab::replaceSelected(QListWidget* list, const std::string& text) {
    const int i = list->currentRow();
    // currentRow is -1 with nothing selected, and the call then does nothing.
    if (i < 0) return;
    list->item(i)->setText(qs(text));
    list->setCurrentRow(i);
}

void IrTab::updateirtimeings(const std::string& set) { ir::loadSet(base(), set, timings); }

void IrTab::loadDevice(const std::string& dev) {
    // Every device starts from the defaults: what its files lack must not
    // come from the device shown before it. A name no file can carry has
    // no files.
    IrLists l = defaultIrLists();
    // irFile throws on a name that cannot be a file name, so the test comes before both loads.
    const bool named = canNameFile(dev + ".txt");
    if (named) loadirevents(base(), dev, l);
    show(l);
    Edit1->clear();
    Edit3->clear();
    // Index -1 means no selection, which is the right state for an empty list.
    IRUserCode->setCurrentIndex(IRUserCode->count() ? 0 : -1);
    ListBox4->setCurrentRow(ListBox4->count() ? 0 : -1);
    ListBox2->setCurrentRow(ListBox2->count() ? 0 : -1);
    // Selecting by code does not run the click handlers, so they are called here to bring the edit
    // boxes in line with the new rows.
    IRUserCodeChange();
    ListBox4Click();
    ListBox2Click();
    // The standard buttons have a file of their own. If it cannot be read, the default buttons
    // that show() put in the list stay.
    std::vector<std::string> standard = l.standard;
    if (named && getircodes(base(), dev, standard)) setItems(ListBox3, standard);
}

// --- captures -------------------------------------------------------------------

void IrTab::captureClick(QPushButton* b) {
    static const std::map<std::string, CaptureButton> buttons = {{"Button33", {"Capture IR", "Scan RC Code"}},
                                                                 {"Button31", {"Capture IR", "Scaning RC Code"}},
                                                                 {"Button26", {"Capture IR Signal", "Scan RC Code"}}};
    const CaptureButton& info = buttons.at(ss(b->objectName()));
    // Lets ired accept the next frame; it clears the flag again, so one click admits one frame.
    irmodeenabled = true;
    Memo1->clear();
    // False for external codes and true for the other two buttons; ired hands it on to the
    // analysis.
    irwarn = b != Button26;
    if (b == Button33) {
        // Restarting the timer puts its next timeout a full minute away from this click.
        z_.smsemailtimer->stop();
        z_.smsemailtimer->setInterval(60000);
        z_.smsemailtimer->start();
    }
    // The caption is read before it is changed below, because ired has put the capture result
    // there. With mode 5 and caption "#5CAA" this gives "$5#5CAA".
    const std::string now = "$" + std::to_string(IRMODEZONAR) + ss(b->text());
    // A capture takes three clicks. At 0 the first scan starts; at 1 its result is kept and a
    // second scan starts; at 2 the second result is compared with the first.
    if (irctr == 1) irresultat = now;
    if (irctr == 2) {
        // A code is taken over only if both scans gave the same mode and text. Otherwise nothing
        // is stored and the user starts again.
        if (now == irresultat) {
            if (b == Button33) {
                Edit5->setText(qs(now));
                memo("Signal Captured Successfully");
            } else if (b == Button26) {
                Edit3->setText(qs(now));
                memo("Signal Captured Successfully");
            } else if (const int i = IRUserCode->currentIndex(); i >= 0) {
                // Rebuilds the whole entry in the form splitUserEntry reads, for example
                // "Lamp{$5#5CAA}[X]", with no space before the brace. Without a selected user
                // function this branch is not entered and the capture is dropped.
                const QComboBox* events = z_.combo("ComboBox1");
                const std::string text =
                    ss(Edit2->text()) + "{" + now + "}[" + (events ? ss(events->currentText()) : std::string()) + "]";
                IRUserCode->setItemText(i, qs(text));
                IRUserCode->setCurrentIndex(i);
                memo("Signal Captured Successfully");
            }
        } else {
            memo("IR signals not the same");
        }
        // -1 skips the scan block below, and the increment at the end brings the counter back to 0
        // for a new capture.
        irctr = -1;
        b->setText(info.caption);
    }
    if (irctr >= 0 && irctr < 2) {
        // ired writes its result to this button, so it must be set before the scan command goes
        // out.
        IRButtonNR = b;
        if (b == Button31) memo("Press Remote Controler button then \"Scan\" button");
        b->setText(info.scanning);
        // With address high 0 no command is sent, though the button still shows its scanning
        // caption.
        if (z_.model.wasadrh > 0) z_.hooks_.runCommand(z_.model.wasadrh, z_.model.wasadrl, "eIRSCAN");
    }
    ++irctr;
}

void IrTab::ired(std::span<const std::uint8_t> frame, int offset) {
    // During a firmware upload, on any link, the device's frames are no capture.
    if (!irmodeenabled || z_.uploads().firmwareRunning()) return;
    // Cleared before the visibility test, so a frame dropped there also uses up the capture and
    // needs a new click.
    irmodeenabled = false;
    if (!Button33->hasFocus() && !z_.PageControl1->isVisible()) return;
    const ir::Capture c = ir::convertCapture(frame, offset, z_.FOSC);
    std::vector<std::string> counts, sums;
    for (int j = 0; j < ir::kCaptureCounts; ++j) counts.push_back(std::to_string(c.B[static_cast<std::size_t>(j)]));
    // Adds neighbouring counts in pairs, from B[0] + B[1] up to B[252] + B[253], which makes 127
    // sums.
    for (std::size_t m = 0; m < 127; ++m) sums.push_back(std::to_string(c.B[2 * m] + c.B[2 * m + 1]));
    const fs::path logs = common::findCaseInsensitive(base(), "logs");
    std::error_code ec;
    // The folder error is ignored here because a failed log write below throws with its own
    // message. That also ends the capture before it is analysed.
    fs::create_directories(logs, ec);
    // Each capture rewrites both logs: they show the last one.
    for (const auto& [name, lines] : {std::pair{common::DiskPart("ir.txt"), &counts}, std::pair{common::DiskPart("ir2.txt"), &sums}})
        if (const auto r = common::writeLines(logs / name, *lines, common::Durability::Snapshot); !r)
            throw std::runtime_error("Error writing " + name.bytes() + ": " + r.error);
    ir::AnalyseOptions o;
    // Learning is off while vialinkora is set, whatever the check box says.
    o.learnCode = LearnCode->isChecked() && !z_.g_.vialinkora;
    o.base = base();
    o.rcType = z_.model.boxes.count("RCType") ? z_.model.boxes.at("RCType").text : "";
    o.irwarn = irwarn;
    // Passed as a callback, so the device's timing set is loaded when the analysis calls for it
    // and not before.
    o.loadDeviceSet = [this] { updateirtimeings(device()); };
    const ir::Outcome out = ir::analyse(c, timings, o);
    Memo1->clear();
    for (const std::string& e : out.errors) admem(e);
    for (const std::string& l : out.memo) memo(l);
    // The mode and the caption are the two halves that the next captureClick joins into the code
    // text, so they must come from the same capture.
    IRMODEZONAR = out.IRMODEZONAR;
    if (IRButtonNR) IRButtonNR->setText(qs(out.result));
}

// --- list editing -------------------------------------------------------------

void IrTab::Button29Click() { ListBox2->addItem(qs(ss(Edit1->text()) + " {" + ss(Edit3->text()) + "}")); }

void IrTab::Button27Click() {
    // takeItem removes the row and hands its item over to the caller, so it has to be deleted
    // here.
    if (const int i = ListBox2->currentRow(); i >= 0) delete ListBox2->takeItem(i);
}

void IrTab::ListBox2Click() {
    if (ListBox2->currentRow() < 0) return;
    const auto [name, code] = nameAndCode(ss(ListBox2->currentItem()->text()));
    Edit1->setText(qs(name));
    Edit3->setText(qs(code));
}

void IrTab::Button35Click() {
    const std::string code = ss(Edit5->text());
    // Changes the selected row and adds none. An empty code and the text "Unknown device type" are
    // refused, since neither is a code.
    if (ListBox3->currentRow() < 0 || code.empty() || code == "Unknown device type") return;
    replaceSelected(ListBox3, ss(Edit4->text()) + " {" + code + "}");
}

void IrTab::Button34Click() {
    if (ListBox3->currentRow() < 0) return;
    // Takes away the code but keeps the row: the row number decides the table index, and deleting
    // it would move the buttons below. A row without a code uploads as 255.
    Edit5->clear();
    replaceSelected(ListBox3, ss(Edit4->text()));
}

void IrTab::ListBox3Click() {
    if (ListBox3->currentRow() < 0) return;
    const auto [name, code] = nameAndCode(ss(ListBox3->currentItem()->text()));
    Edit4->setText(qs(name));
    Edit5->setText(qs(code));
}

void IrTab::IRUserCodeChange() {
    QComboBox* events = z_.combo("ComboBox1");
    Box& box = z_.model.box("ComboBox1");
    // The form's model and the widget both hold the event, so both are emptied first. An entry
    // without an event then does not keep the previous one.
    box.setText("");
    if (events) {
        events->setCurrentIndex(-1);
        events->setEditText("");
    }
    const int i = IRUserCode->currentIndex();
    if (i < 0) return;
    const UserEntry u = splitUserEntry(ss(IRUserCode->itemText(i)));
    Edit2->setText(qs(u.name));
    if (u.event.empty() || !events) return;
    // A listed event is selected by its exact text. An unlisted one is shown as free text if it
    // contains "lExtDev-"; otherwise the box stays empty.
    if (const int at = events->findText(qs(u.event), Qt::MatchExactly); at >= 0) {
        events->setCurrentIndex(at);
        box.select(u.event);
    } else if (u.event.find("lExtDev-") != std::string::npos) {
        events->setEditText(qs(u.event));
        box.setText(u.event);
    }
}

void IrTab::ComboBox1Change() {
    const int i = IRUserCode->currentIndex();
    QComboBox* events = z_.combo("ComboBox1");
    if (i < 0 || !events) return;
    std::string text = ss(IRUserCode->itemText(i));
    // Without a "[" find gives npos and the whole text stays. "Lamp{#5CAA}[A]" with B chosen
    // becomes "Lamp{#5CAA}[B]".
    text = text.substr(0, text.find('['));
    if (events->currentIndex() >= 0) text += "[" + ss(events->currentText()) + "]";
    IRUserCode->setItemText(i, qs(text));
}

void IrTab::Button32Click() {
    // The entry shrinks to its name, losing code and event, but keeps its place so that later
    // functions keep their table indices.
    if (const int i = IRUserCode->currentIndex(); i >= 0) IRUserCode->setItemText(i, Edit2->text());
}

// The new row is empty; its text comes from the four boxes once it is selected.
void IrTab::Button6Click() { ListBox4->addItem(QString()); }

void IrTab::Button7Click() {
    if (const int i = ListBox4->currentRow(); i >= 0) delete ListBox4->takeItem(i);
}

void IrTab::ListBox4Click() {
    QComboBox* boxes[4] = {ComboBox4, ComboBox5, ComboBox6, ComboBox7};
    // Cleared first, because a macro with fewer than four parts leaves the remaining boxes
    // untouched in the loop below.
    for (QComboBox* c : boxes) c->setCurrentIndex(-1);
    if (ListBox4->currentRow() < 0) return;
    const std::string macro = ss(ListBox4->currentItem()->text());
    std::size_t start = 0;
    for (int n = 0; n < 4; ++n) {
        // "A;B" gives part "A" with start moving to 2, then "B" with no further separator, which
        // ends the loop. A part that is not in the box selects nothing, and parts after the fourth
        // are not read.
        const auto semi = macro.find(';', start);
        const std::string part = macro.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
        boxes[n]->setCurrentIndex(boxes[n]->findText(qs(part), Qt::MatchExactly));
        if (semi == std::string::npos) break;
        start = semi + 1;
    }
    ComboBox4Change();
}

void IrTab::ComboBox4Change() {
    const int i = ListBox4->currentRow();
    if (quiet_ || i < 0) return;
    std::string text;
    // Three separators are written however many boxes are filled, so A and B alone give "A;B;;"
    // and each part keeps its position.
    for (QComboBox* c : {ComboBox4, ComboBox5, ComboBox6, ComboBox7})
        text += (c == ComboBox4 ? "" : ";") + ss(c->currentText());
    ListBox4->item(i)->setText(qs(text));
}

// --- uploads --------------------------------------------------------------------

void IrTab::Button28Click() {
    const std::string dev = device();
    admem("Update IR Codes for Device: " + dev);
    z_.smsemailtimer->stop();
    z_.smsemailtimer->setInterval(60000);
    z_.smsemailtimer->start();
    // Only the list files are named after the device: those its name cannot
    // carry are left out (said once for the name), the tables still go.
    const auto named = [&](const char* ext) {
        if (canNameFile(dev + ext)) return true;
        z_.nameRefused(dev);
        return false;
    };
    // Read once, so the tables and the files written later come from the same state of the lists.
    const IrLists l = lists();
    const ZonarModel& m = z_.model;
    auto listOf = [&](const char* name) {
        auto it = m.boxes.find(name);
        return it == m.boxes.end() ? std::vector<std::string>{} : it->second.items;
    };
    const codec::EventLists shown{listOf("EvntID"), listOf("EvntState"), listOf("evntname")};
    const std::vector<std::string> events = listOf("ComboBox1");
    // The event box shows an event it lists, or a typed external-device text.
    const EventBytes eventOf = [&](const std::string& text) {
        const bool known =
            std::find(events.begin(), events.end(), text) != events.end() || text.find("lExtDev-") != std::string::npos;
        // Empty text, or an event neither listed nor of the external-device kind, gives the
        // Unresolved bytes. Five bytes of the result are used.
        const auto e = known && !text.empty() ? codec::convert_eventc(text, shown) : codec::Unresolved;
        return std::array<std::uint8_t, 5>{e[0], e[1], e[2], e[3], e[4]};
    };
    // The build works on a copy, so a bad entry or an exception leaves the form's upload tables
    // unchanged and no file is written.
    UploadTables tables = z_.upload;
    std::string error;
    try {
        error = buildIrCodeTables(l, m.wasadrh, m.wasadrl, eventOf, tables);
    } catch (const std::exception& e) {
        error = std::string("Update Codes: ") + e.what() + ": nothing changed";
    }
    if (!error.empty()) {
        admem(error, LineColor::Red);
        return;
    }
    // A file that cannot be written ends the update with its error, before
    // anything goes to the device.
    auto failed = [](const std::string& what, const std::string& e) {
        if (e.empty()) return false;
        admem("Update Codes: error writing " + what + ": " + e + ": nothing sent", LineColor::Red);
        return true;
    };
    // The name test comes first, so a file the name cannot carry is skipped instead of ending the
    // update, and irFile is not reached to throw.
    if (named(".txt") && failed("the remote controller file", saveircodes(base(), dev, l.standard))) return;
    const fs::path stem = common::findCaseInsensitive(base(), "events/Zonar") /
                          (common::DiskPart::number(m.wasadrh) + common::DiskPart("-") + common::DiskPart::number(m.wasadrl));
    std::error_code ec;
    // These files go by the device's address, not its name. Errors land in ec and do not stop the
    // update.
    for (const char* ext : {".iev", ".lev", ".cev", ".nev", ".sev"})
        fs::remove(common::findCaseInsensitive(stem.parent_path(), stem.filename().string() + ext), ec);
    // Copies just the 14 IR tables, pairing them by position, and leaves the rest of the upload
    // data alone.
    for (std::size_t i = 0; i < 14; ++i) *z_.upload.irTables()[i] = *tables.irTables()[i];
    IRUserCode->setCurrentIndex(IRUserCode->count() ? 0 : -1);
    IRUserCodeChange();
    // The first file that fails ends the handler here, so program_ir is not reached. Files written
    // before it stay.
    for (const auto& [ext, entries] :
         {std::pair{".usr", &l.user}, std::pair{".ext", &l.external}, std::pair{".mac", &l.macros}})
        if (named(ext) && failed(dev + ext, saveIrList(base(), dev, ext, *entries))) return;
    z_.program_ir();
    // The device just updated, by its entry: another may carry its name.
    z_.model.box("DName").setIndex(z_.shownEntry());
    z_.showModel();
    z_.DNameChange();
}

void IrTab::Button43Click() {
    const ZonarModel& m = z_.model;
    const ir::TickFactor f = ir::getosctype(base(), m.wasadrh, m.wasadrl);
    // The factor depends on the device's address. It is kept in the form and also goes into the
    // image built below.
    z_.MUL_IR_TIM = f.mul;
    z_.DIV_IR_TIM = f.div;
    z_.upload.zone_name = 't';
    admem("Update IR Timings for Device: " + device());
    // The device name doubles as the name of its timing set, so without a usable one there is
    // nothing to load and the handler stops before the transfer.
    if (!canNameFile(device())) {
        admem("Update Remote Timings: \"" + device() + "\" cannot name a timing set: nothing sent", LineColor::Red);
        return;
    }
    updateirtimeings(device());
    const std::vector<std::uint8_t> image = ir::buildImage(timings, f);
    // Copies the first kUploadBytes of the image, so both the image and buff must be at least that
    // long. flash_size is set separately, from kImageData.
    std::copy(image.begin(), image.begin() + ir::kUploadBytes, z_.upload.buff.begin());
    z_.upload.flash_size = ir::kImageData;
    // Comes last, when zone_name, buff and flash_size have all been set for this transfer.
    z_.Programm_flash_zone();
}

} // namespace domora
