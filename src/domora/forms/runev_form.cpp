/*
 * Lets the user pick a device and one of its events, or a stored macro, and turns the choice into
 * event files. Choosing a device sets deviceeventindex, from which the event list, the status
 * panels and the encoding take their catalogue row. "Run" goes through Button1Click to runSingle
 * or runBatch, depending on CheckBox2. runMacro drives the same widgets from code, with stepsInto_
 * redirecting the files for that one call. The registry is read only under its mutex and copied
 * out before it is used.
 */
#include "common/fsx.h"
#include "domora/forms/runev_form.h"

#include "common/codepage.h"
#include "common/names.h"
#include "common/numbers.h"
#include "common/shownpath.h"
#include "common/text.h"
#include "domora/bus/codec.h"
#include "domora/queue/eventfile.h"
#include "domora/queue/looptimer.h"
#include "domora/core/messages.h"
#include "domora/core/widgets.h"
#include "lang/comp_rw.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

#include <algorithm>
#include <exception>

namespace fs = common::fsx;

namespace domora {
namespace {

using widgets::captioned;
using widgets::label;
using widgets::make;
using widgets::q;
using widgets::s;

} // namespace

TRunEV::TRunEV(const Globals& g, Registry& registry, LoopTimer& loop, RunEVHooks hooks, QWidget* parent)
    : QWidget(parent), g_(g), reg_(registry), loop_(loop), hooks_(std::move(hooks)) {
    // runBatch calls now untested, so an empty hook is replaced by the system clock here.
    if (!hooks_.now) hooks_.now = [] { return SystemClock::now(); };
    setObjectName(QStringLiteral("RunEV"));
    setWindowTitle(QStringLiteral("Execute Event"));
    resize(420, 170);

    Label1 = label(this, "Label1", "Device Name", 8, 8, 120);
    DevName = make<QComboBox>(this, "DevName", 8, 26, 200, 22);
    Label2 = label(this, "Label2", "Event", 216, 8, 120);
    evntn = make<QComboBox>(this, "evntn", 216, 26, 196, 22);
    Label3 = label(this, "Label3", "", 8, 52, 200);
    Label3->setStyleSheet(QStringLiteral("color: #FF00FF"));
    StatusBar1 = make<QStatusBar>(this, "StatusBar1", 0, 148, 420, 22);
    StatusBar1->setSizeGripEnabled(false);
    StatusPanel1 = new QLabel(StatusBar1);
    StatusPanel1->setObjectName(QStringLiteral("StatusPanel1"));
    StatusPanel2 = new QLabel(StatusBar1);
    StatusPanel2->setObjectName(QStringLiteral("StatusPanel2"));
    StatusBar1->addWidget(StatusPanel1, 1);
    StatusBar1->addWidget(StatusPanel2, 1);
    Button1 = captioned<QPushButton>(this, "Button1", "Run", 8, 76, 90, 25);
    CheckBox2 = make<QCheckBox>(this, "CheckBox2", 110, 78, 140, 20);
    CheckBox2->setText(QStringLiteral("Execute Bath"));
    CheckBox1 = make<QCheckBox>(this, "CheckBox1", 260, 78, 150, 20);
    CheckBox1->setText(QStringLiteral("Edit Macro File"));
    Label4 = label(this, "Label4", "Batch Name", 8, 104, 120);
    ComboBox1 = make<QComboBox>(this, "ComboBox1", 8, 122, 200, 22);
    ComboBox1->setEditable(true);
    Label5 = label(this, "Label5", "Macro content", 8, 150, 120);
    ListBox1 = make<QListWidget>(this, "ListBox1", 8, 168, 404, 120);
    // Holds the byte rows belonging to ListBox1's rows. It lies on the same rectangle and stays
    // hidden, serving only as storage.
    ListBox2 = make<QListWidget>(this, "ListBox2", 8, 168, 404, 120);
    Button2 = captioned<QPushButton>(this, "Button2", "Add", 8, 296, 90, 25);
    Button3 = captioned<QPushButton>(this, "Button3", "Remove", 104, 296, 90, 25);
    Button4 = captioned<QPushButton>(this, "Button4", "Save Macro File", 200, 296, 100, 25);
    Button5 = captioned<QPushButton>(this, "Button5", "Remove Macro File", 306, 296, 106, 25);
    // fname and devtype are hidden lists filled row for row with DevName, so one index selects the
    // same device in all three.
    fname = make<QComboBox>(this, "fname", 0, 0, 10, 10);
    devtype = make<QComboBox>(this, "devtype", 0, 0, 10, 10);
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(700);

    for (QWidget* w : std::initializer_list<QWidget*>{Label4, ComboBox1, Label5, ListBox1, ListBox2, Button2, Button3,
                                                      Button4, Button5, fname, devtype})
        w->setVisible(false);

    // Connected after the widgets are set up, so no slot runs on a half-built form.
    connect(DevName, &QComboBox::currentIndexChanged, this, &TRunEV::DevNameChange);
    connect(evntn, &QComboBox::currentIndexChanged, this, &TRunEV::evntnChange);
    connect(Button1, &QPushButton::clicked, this, &TRunEV::Button1Click);
    // clicked is sent for user clicks but not for setChecked, so code that changes a check box
    // must call the matching slot itself, as runMacro does.
    connect(CheckBox1, &QCheckBox::clicked, this, &TRunEV::CheckBox1Click);
    connect(CheckBox2, &QCheckBox::clicked, this, &TRunEV::CheckBox2Click);
    connect(ComboBox1, &QComboBox::currentIndexChanged, this, &TRunEV::ComboBox1Change);
    connect(Button2, &QPushButton::clicked, this, &TRunEV::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TRunEV::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &TRunEV::Button4Click);
    connect(Button5, &QPushButton::clicked, this, &TRunEV::Button5Click);
    connect(Timer1, &QTimer::timeout, this, &TRunEV::Timer1Timer);

    // Comes last, when the child widgets and their object names and captions exist.
    const lang::SaveResult saved = lang::translateOnce(this, "dmr", g_.path, lang::Build::Plain);
    if (!saved.ok) admem(common::toCp1250(saved.message), LineColor::Red);
}

TRunEV::~TRunEV() = default;

void TRunEV::showEvent(QShowEvent* event) {
    // Loaded at the first showing only, so hiding and showing the form again keeps the selected
    // device and event.
    if (!devicesLoaded_) loaddev();
    QWidget::showEvent(event);
}

// Returns a copy made under the lock, so callers can use it after the mutex is released. Rows
// count from 1; index 0, or one past a list that has become shorter, gives an empty row.
EventRow TRunEV::row(int index) const {
    std::lock_guard lock(reg_.mutex);
    if (index < 1 || index > reg_.ZonarIndexEventList) return {};
    return reg_.events[static_cast<std::size_t>(index)];
}

void TRunEV::loaddev() {
    devicesLoaded_ = true;
    std::vector<std::string> names;
    {
        // The lock covers only the copying of names, because DevNameChange below takes the same
        // mutex itself.
        std::lock_guard lock(reg_.mutex);
        for (int j = 1; j <= reg_.ZonarIndexEventList; ++j) names.push_back(reg_.events[j].devname);
    }
    // Clearing the box and adding its first item would each run DevNameChange while fname and
    // devtype are still unfilled. The single call at the end does that work once all three lists
    // match.
    const QSignalBlocker block(DevName);
    DevName->clear();
    fname->clear();
    devtype->clear();
    for (const auto& n : names) {
        DevName->addItem(q(n));
        fname->addItem(q(common::getascival(n)));
        devtype->addItem(QStringLiteral("Zonar"));
    }
    if (!names.empty()) {
        DevName->setCurrentIndex(0);
        fname->setCurrentIndex(0);
        devtype->setCurrentIndex(0);
    }
    DevNameChange();
}

void TRunEV::DevNameChange() {
    {
        std::lock_guard lock(reg_.mutex);
        // Looked up by name and not by list position, so the box need not match the registry's
        // present order. The lock ends before loadevents, which locks again through row().
        deviceeventindex = devname_index(reg_, s(DevName->currentText()));
    }
    fname->setCurrentIndex(DevName->currentIndex());
    devtype->setCurrentIndex(DevName->currentIndex());
    loadevents();
    if (deviceeventindex > 0) {
        const EventRow r = row(deviceeventindex);
        Label3->setText(q("(" + r.adrh + "," + r.adrl + ")"));
    }
    // loadevents selects the first event with signals blocked, so evntnChange does not run and the
    // panels stay blank until another event is picked.
    StatusPanel1->clear();
    StatusPanel2->clear();
}

void TRunEV::loadevents() {
    const QSignalBlocker block(evntn);
    evntn->clear();
    if (deviceeventindex <= 0) return;
    // Items are added in catalogue order, so the box's index is also the index into the row's id,
    // state and signal lists. Binding to a member keeps the whole temporary row alive during the
    // loop; a function call in between would not do so before C++23.
    for (const auto& e : row(deviceeventindex).eventnamelist) evntn->addItem(q(e));
    if (evntn->count() > 0) evntn->setCurrentIndex(0);
}

void TRunEV::evntnChange() {
    const int i = evntn->currentIndex();
    if (DevName->currentText().isEmpty() || i < 0 || deviceeventindex <= 0) return;
    const EventRow r = row(deviceeventindex);
    const auto at = static_cast<std::size_t>(i);
    // The parallel lists may differ in length; a missing entry shows as empty text. For signal
    // "S1" of device "Lamp", with id 3 and state 1, the panels read "S1 (Lamp) {Zonar}" and "3
    // (1)".
    auto item = [at](const std::vector<std::string>& v) { return at < v.size() ? v[at] : std::string(); };
    StatusPanel1->setText(q(item(r.signalnamelist) + " (" + r.devname + ")" + " {") + devtype->currentText() +
                          QStringLiteral("}"));
    StatusPanel2->setText(q(item(r.EventIdlist) + " (" + item(r.EventStatelist) + ")"));
}

void TRunEV::Button1Click() {
    // The slot is also called directly from runMacro, where a disabled button alone would not stop
    // it. Together with Timer1 this ignores repeated presses for 700 ms.
    if (!Button1->isEnabled()) return;
    Button1->setEnabled(false);
    Timer1->start();
    {
        // The index is looked up again because the registry may have changed since the device was
        // chosen.
        std::lock_guard lock(reg_.mutex);
        deviceeventindex = devname_index(reg_, s(DevName->currentText()));
    }
    eventtorunindex = evntn->currentIndex();
    // Set before the files are written. Online, the timer is set again with 0 after writing;
    // offline, this setting is the last one made here.
    loop_.set(TimerMode::Start, 488);
    std::error_code ec;
    // The error_code form does not throw when the folder cannot be made; the attempt to write the
    // file then meets the problem.
    fs::create_directories(common::findCaseInsensitive(g_.path, "emails"), ec);
    if (CheckBox2->isChecked())
        runBatch();
    else
        runSingle();
    if (!g_.offline) loop_.set(TimerMode::Start, 0);
}

// Writes one file per macro step, in list order, and sends nothing itself. The try block is inside
// the loop, so one failing step does not stop those after it.
void TRunEV::runBatch() {
    const fs::path folder = stepsInto_.empty() ? common::findCaseInsensitive(g_.path, "emails") : stepsInto_;
    for (int i = 0; i < ListBox1->count(); ++i) {
        try {
            const std::string step = s(ListBox1->item(i)->text());
            // A step without a byte row passes a null pointer below, which keeps "no bytes stored"
            // apart from an empty row.
            const std::string bytes = i < ListBox2->count() ? s(ListBox2->item(i)->text()) : std::string();
            // The clock is read anew for each step, so each name carries that step's own time.
            const std::string stem =
                common::diskName(common::getfilename(step) + " " + eventfile::stepStamp(hooks_.now()));
            // Steps of one millisecond get "_" added, never the same name.
            eventfile::createUnique(folder, common::DiskPart::of(stem), "",
                                    eventfile::stepLines(step, i < ListBox2->count() ? &bytes : nullptr));
        } catch (const std::exception&) {
            // A step that cannot be written is missing from the queue.
        }
    }
}

// Writes the event file first and only then sends the frame, so a quick confirmation already finds
// its file. Every early return leaves the bus untouched.
void TRunEV::runSingle() {
    // An event index of -1 means that the event box had nothing selected.
    if (deviceeventindex <= 0 || eventtorunindex < 0) return;
    const EventRow r = row(deviceeventindex);
    const std::string device = r.devname;
    const std::string event = s(evntn->currentText());
    const fs::path folder = common::findCaseInsensitive(g_.path, "emails");
    // The gateway is asked only when offline. The hook is called untested, so it must hold a
    // function, as the struct's default does.
    const bool sendNow = !g_.offline || hooks_.tcpGatewayEnabled();
    try {
        // The name on disk by the naming rule, cut where it must be to fit,
        // as the file is created.
        const std::string stem = eventfile::fitStem(common::diskName(common::getfilename(device + ", " + event)), "");
        // The path the file gets if its name is free. It is compared with the created path below
        // to notice that another file took the name in between. For "Lamp" and "On" the name is
        // built from "Lamp, On", while the content uses "Lamp; On".
        const fs::path own = common::partPath(folder, stem + ".run");
        if (fs::exists(own)) return; // still waiting for its confirmation
        const codec::EventLists lists{r.EventIdlist, r.EventStatelist, r.eventnamelist};
        bus::Event5 bytes;
        // Encoding has its own handler because the outer one drops the error text.
        try {
            bytes = codec::convert_eventcc(eventtorunindex, 1, std::span(&lists, 1));
        } catch (const std::exception& e) {
            // A catalogue entry that does not encode: said, not swallowed.
            admem("Error encoding event " + device + " - " + event + ": " + e.what(), LineColor::Red);
            return;
        }
        // The address parts are kept as text; the bounds 0 and 255 are those of the single byte
        // each becomes.
        const auto h = static_cast<std::uint8_t>(common::chkint(r.adrh, 0, 255, 0));
        const auto l = static_cast<std::uint8_t>(common::chkint(r.adrl, 0, 255, 0));
        // The same event may wait under another name (it came by mail, or
        // from a panel): it is not sent a second time.
        if (eventfile::waiting(folder, device, event, h, l, bytes)) return;
        std::string error;
        const fs::path file = eventfile::createUnique(
            folder, common::DiskPart::of(stem), "", eventfile::directLines(device + "; " + event, h, l, bytes), &error);
        if (file.empty()) {
            // Nothing waits for a confirmation, so nothing is sent: said, so
            // the press is not lost unseen.
            admem("Error writing " + common::shownPath(own) + ": " + error + "; " + device + " - " + event +
                      " is not sent",
                  LineColor::Red);
            return;
        }
        if (file != own) {
            // Another writer took the name meanwhile: that one is waiting.
            fs::remove(file);
            return;
        }
        // A frame that did not go out leaves the file to the queue, which
        // sends it when the line takes it.
        if (sendNow && hooks_.execevent && hooks_.execevent(h, l, bytes)) {
            // The file's path goes along so that the receiver can tie a confirmation to this file.
            if (hooks_.sent) hooks_.sent(file, h, l, device + " - " + event);
        } else if (hooks_.eventName) {
            // Reached both when sending is not allowed and when execevent refused the frame; in
            // either case the file stays in the folder.
            hooks_.eventName(device + " - " + event);
        }
    } catch (const std::exception&) {
        // Writing is guarded: a failure leaves nothing queued.
    }
}

// Runs a macro through the same widgets and slots a user would use, then puts the form back and
// hides it. True means the macro was listed and started, not that each step was written.
bool TRunEV::runMacro(const std::string& name, const fs::path& into) {
    // Must be set before Button1Click, since runBatch reads it to choose the folder. Button1Click
    // returns only after writing, so it can be cleared right afterwards.
    stepsInto_ = into;
    CheckBox2->setChecked(true);
    // Refills ComboBox1, so the search below sees the macros now on disk.
    CheckBox2Click();
    const int at = ComboBox1->findText(q(name));
    bool ran = false;
    if (at >= 0) {
        ComboBox1->setCurrentIndex(at);
        // setCurrentIndex has already run this slot by signal. The steps are not doubled, because
        // the slot clears both lists before loading.
        ComboBox1Change();
        // The button may still be disabled from a press less than 700 ms ago, and Button1Click
        // would then return without running the macro.
        Button1->setEnabled(true);
        Button1Click();
        ran = true;
    }
    stepsInto_.clear();
    CheckBox2->setChecked(false);
    CheckBox2Click();
    hide();
    return ran;
}

void TRunEV::fillMacros() {
    // Adding to an empty box selects the first item, which would load that macro unasked. The fill
    // ends with nothing selected.
    const QSignalBlocker block(ComboBox1);
    ComboBox1->clear();
    for (const auto& n : eventfile::macroNames(g_.path)) ComboBox1->addItem(q(n));
    ComboBox1->setCurrentIndex(-1);
}

void TRunEV::CheckBox2Click() {
    const bool on = CheckBox2->isChecked();
    // CheckBox1 is hidden too, so the macro editor cannot be opened while batch mode is on.
    for (QWidget* w : std::initializer_list<QWidget*>{CheckBox1, Label3, Label1, DevName, Label2, evntn})
        w->setVisible(!on);
    Label4->setVisible(on);
    ComboBox1->setVisible(on);
    if (on) {
        fillMacros();
        resize(width(), 190);
    }
}

void TRunEV::CheckBox1Click() {
    const bool on = CheckBox1->isChecked();
    // This does not run CheckBox2Click, so the controls of both modes are set explicitly below.
    if (on) CheckBox2->setChecked(false);
    Button1->setVisible(!on);
    CheckBox2->setVisible(!on);
    for (QWidget* w :
         std::initializer_list<QWidget*>{Button2, Button3, Button4, Button5, ComboBox1, ListBox1, Label4, Label5})
        w->setVisible(on);
    if (on) {
        fillMacros();
        // The editor's button row ends at 296 + 25 = 321, so 370 shows it and the 170 used below
        // cuts it off.
        resize(width(), 370);
    } else {
        resize(width(), 170);
    }
}

void TRunEV::ComboBox1Change() {
    ListBox1->clear();
    ListBox2->clear();
    const auto m = eventfile::loadMacro(g_.path, s(ComboBox1->currentText()));
    // A macro that cannot be loaded, such as a new name not saved yet, leaves both lists empty.
    if (!m) return;
    for (const auto& step : m->steps) ListBox1->addItem(q(step));
    for (const auto& b : m->bytes) ListBox2->addItem(q(b));
}

void TRunEV::Button2Click() {
    if (DevName->currentText().isEmpty() || evntn->currentText().isEmpty()) return;
    const EventRow r = row(deviceeventindex);
    const codec::EventLists lists{r.EventIdlist, r.EventStatelist, r.eventnamelist};
    bus::Event5 bytes;
    try {
        bytes = codec::convert_eventcc(evntn->currentIndex(), 1, std::span(&lists, 1));
    } catch (const std::exception& e) {
        admem(std::string("Error encoding the event: ") + e.what(), LineColor::Red);
        // Returning before either list is touched keeps steps and bytes line for line.
        return;
    }
    ListBox1->addItem(DevName->currentText() + QStringLiteral("; ") + evntn->currentText());
    std::string line = r.adrh + "," + r.adrl;
    // to_string writes the byte as a decimal number, not as a character: address "1" and "20"
    // followed by bytes 3 and 255 gives "1,20,3,255".
    for (std::uint8_t b : bytes) line += "," + std::to_string(b);
    ListBox2->addItem(q(line));
}

void TRunEV::Button3Click() {
    const int i = ListBox1->currentRow();
    if (i < 0) return;
    // The byte row goes with its step, or later steps would be paired with the wrong bytes.
    // takeItem hands over ownership, hence the delete.
    if (i < ListBox2->count()) delete ListBox2->takeItem(i);
    delete ListBox1->takeItem(i);
}

void TRunEV::Button4Click() {
    const std::string name = s(ComboBox1->currentText());
    if (name.empty()) return;
    eventfile::Macro m;
    for (int i = 0; i < ListBox1->count(); ++i) m.steps.push_back(s(ListBox1->item(i)->text()));
    for (int i = 0; i < ListBox2->count(); ++i) m.bytes.push_back(s(ListBox2->item(i)->text()));
    std::string error;
    if (!eventfile::saveMacro(g_.path, name, m, &error))
        admem("Error saving the macro " + name + ": " + error, LineColor::Red);
    else if (ComboBox1->findText(q(name)) < 0) {
        // Selecting the new name must not run ComboBox1Change, which would reload the lists just
        // saved.
        const QSignalBlocker block(ComboBox1);
        ComboBox1->addItem(q(name));
        ComboBox1->setCurrentIndex(ComboBox1->count() - 1);
    }
}

void TRunEV::Button5Click() {
    const std::string name = s(ComboBox1->currentText());
    if (name.empty()) return;
    eventfile::removeMacro(g_.path, name);
    // Removing the current item moves the selection and would load another macro midway. With
    // signals blocked, the first remaining macro is loaded by the explicit call at the end.
    const QSignalBlocker block(ComboBox1);
    if (const int at = ComboBox1->findText(q(name)); at >= 0) ComboBox1->removeItem(at);
    ComboBox1->setCurrentIndex(-1);
    ComboBox1->setEditText(QString());
    ListBox1->clear();
    ListBox2->clear();
    if (ComboBox1->count() > 0) {
        ComboBox1->setCurrentIndex(0);
        ComboBox1Change();
    }
}

void TRunEV::Timer1Timer() {
    Button1->setEnabled(true);
    // The timer repeats by default, so it is stopped after its first timeout.
    Timer1->stop();
}

} // namespace domora
