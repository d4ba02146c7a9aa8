/*
 * Builds the Event Creator window and turns its choices into event texts to run, to store in
 * macros and user events, or to hand to a label or the scheduler. Choosing a device fills a
 * visible event box and a hidden one at matching positions. Choosing an event decodes its bytes
 * into the command and argument boxes, and buildeventhex() encodes those boxes again. Both
 * directions need the command table, which is read for chosenCode_ when the window is activated.
 * Code that moves a box calls its handler itself, as the handlers answer to user actions.
 */
#include "common/fsx.h"
#include "nodeplan/eventcreator/form.h"

#include "common/codepage.h"
#include "common/names.h"
#include "common/numbers.h"
#include "common/text.h"
#include "common/textfile.h"
#include "lang/comp_rw.h"
#include "nodeplan/link/client.h"

#include <QAction>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

namespace nodeplan::eventcreator {

namespace fs = common::fsx;

namespace {

// Hands the widget back with its own type, so that it can be created, named and stored in one
// expression.
template <typename W>
W* named(W* w, const char* name) {
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

// The lists and files work with code page 1250 strings and the widgets with QString; text crosses
// between them through this pair.
QString q(const std::string& cp1250) { return common::fromCp1250(cp1250); }
std::string s(const QString& text) { return common::toCp1250(text); }

void setItems(QComboBox* box, const std::vector<std::string>& items) {
    const QSignalBlocker block(box);
    box->clear();
    QStringList list;
    list.reserve(static_cast<qsizetype>(items.size()));
    for (const auto& i : items) list << q(i);
    box->addItems(list);
    // Qt makes the first item current when an empty box is filled. Callers rely on nothing being
    // chosen until they choose it.
    box->setCurrentIndex(-1);
}

void select(QComboBox* box, int index) {
    const QSignalBlocker block(box);
    // Takes the -1 of a failed findText() as well as an index past the end; both leave nothing
    // chosen.
    box->setCurrentIndex(index >= 0 && index < box->count() ? index : -1);
}

} // namespace

// Widgets come first, then connections, then the steps that use them: loading the lists can
// already report through note(), which writes to the status panels, and fillDeviceList() runs
// DeviceNameChange().
TEventCreatorF::TEventCreatorF(Context context, QWidget* parent) : QWidget(parent), c_(std::move(context)) {
    setObjectName(QStringLiteral("EventCreatorF"));
    setWindowTitle(QStringLiteral("Event Creator for Domora"));
    auto* top = new QVBoxLayout(this);
    schedule = new ScheduleControls(this);
    top->addWidget(schedule);
    auto* grid = new QGridLayout;
    top->addLayout(grid);
    int row = 0;
    // Takes one grid row per call through the captured `row`; the argument rows further down go on
    // from the same counter.
    auto labelled = [&](const char* labelName, const QString& caption, QWidget* w) {
        grid->addWidget(named(new QLabel(caption, this), labelName), row, 0);
        grid->addWidget(w, row++, 1);
    };
    DeviceName = named(new QComboBox(this), "DeviceName");
    labelled("Label1", QStringLiteral("Device Name"), DeviceName);
    DeviceAddress = named(new QComboBox(this), "DeviceAddress");
    DeviceAddress->setEnabled(false);
    labelled("Label2", QStringLiteral("Address: "), DeviceAddress);
    EventToRun = named(new QComboBox(this), "EventToRun");
    EventToRun->setEditable(true);
    // Typed text stays in the edit line and does not become an item. eventSelected() depends on
    // this to tell a typed text from a listed event.
    EventToRun->setInsertPolicy(QComboBox::NoInsert);
    labelled("Label3", QStringLiteral("Event To Run"), EventToRun);
    // Hidden: holds the event texts at the positions of their names in EventToRun, so one index
    // serves both.
    DirectEvent = named(new QComboBox(this), "DirectEvent");
    DirectEvent->hide();
    cmdname = named(new QComboBox(this), "cmdname");
    labelled("Label4", QStringLiteral("Command Type"), cmdname);
    cmd = named(new QLabel(QStringLiteral("Cmd"), this), "cmd");
    grid->addWidget(cmd, row++, 1);
    // These are object names, which Qt compares with case; "arg3" has to keep its small letter for
    // a lookup to find it.
    const char* argNames[7] = {"Arg1", "Arg2", "arg3", "Arg4", "Arg5", "Arg6", "Arg7"};
    const char* capNames[7] = {"Arg1Cap", "Arg2Cap", "Arg3Cap", "Arg4Cap", "Arg5Cap", "Arg6Cap", "Arg7Cap"};
    for (std::size_t k = 0; k < 7; ++k) {
        argCaps[k] = named(new QLabel(this), capNames[k]);
        args[k] = named(new QComboBox(this), argNames[k]);
        grid->addWidget(argCaps[k], row, 0);
        grid->addWidget(args[k], row++, 1);
        argCaps[k]->hide();
        args[k]->hide();
    }
    auto* buttons = new QHBoxLayout;
    top->addLayout(buttons);
    Accept = named(new QPushButton(QStringLiteral("Accept"), this), "Accept");
    AddToScheduler = named(new QPushButton(QStringLiteral("Add To Scheduler"), this), "AddToScheduler");
    RunNow = named(new QPushButton(QStringLiteral("Run Now"), this), "RunNow");
    for (QPushButton* b : {Accept, AddToScheduler, RunNow}) buttons->addWidget(b);
    Accept->hide();

    // Macros and user events.
    auto* macros = new QGridLayout;
    top->addLayout(macros);
    NewMacro = named(new QLineEdit(QStringLiteral("NewMacro"), this), "NewMacro");
    Button3 = named(new QPushButton(QStringLiteral("Add Macro"), this), "Button3");
    MacroName = named(new QComboBox(this), "MacroName");
    MacroName->setEditable(true);
    MacroName->setInsertPolicy(QComboBox::NoInsert);
    Button1 = named(new QPushButton(QStringLiteral("Add To Macro"), this), "Button1");
    RemoveMacro = named(new QPushButton(QStringLiteral("Remove Macro"), this), "RemoveMacro");
    MacroContents = named(new QListWidget(this), "MacroContents");
    // Hidden partner of MacroContents: row n holds the event text of the line shown at row n.
    MacroListItems = named(new QListWidget(this), "MacroListItems");
    MacroListItems->hide();
    NewEvent = named(new QLineEdit(QStringLiteral("NewEvent"), this), "NewEvent");
    CreateEvent = named(new QPushButton(QStringLiteral("Create Event"), this), "CreateEvent");
    UserEvent = named(new QListWidget(this), "UserEvent");
    // Hidden partner of UserEvent, with the event text of each name at the same row.
    DirectUserEvent = named(new QListWidget(this), "DirectUserEvent");
    DirectUserEvent->hide();
    macros->addWidget(NewMacro, 0, 0);
    macros->addWidget(Button3, 0, 1);
    macros->addWidget(named(new QLabel(QStringLiteral("Macro"), this), "Label5"), 1, 0);
    macros->addWidget(MacroName, 1, 1);
    macros->addWidget(Button1, 2, 0);
    macros->addWidget(RemoveMacro, 2, 1);
    macros->addWidget(MacroContents, 3, 0, 1, 2);
    macros->addWidget(named(new QLabel(QStringLiteral("New Event Name"), this), "Label6"), 4, 0);
    macros->addWidget(NewEvent, 4, 1);
    macros->addWidget(CreateEvent, 5, 0);
    macros->addWidget(named(new QLabel(QStringLiteral("User Event"), this), "Label7"), 6, 0);
    macros->addWidget(UserEvent, 7, 0, 1, 2);
    // Makes Qt show the actions added to the list as its context menu, so the two "Remove" actions
    // need no menu of their own.
    for (QListWidget* list : {MacroContents, UserEvent}) list->setContextMenuPolicy(Qt::ActionsContextMenu);
    auto* remove2 = named(new QAction(QStringLiteral("Remove"), MacroContents), "Remove2");
    MacroContents->addAction(remove2);
    auto* remove1 = named(new QAction(QStringLiteral("Remove"), UserEvent), "Remove1");
    UserEvent->addAction(remove1);

    StatusBar1 = named(new QWidget(this), "StatusBar1");
    auto* bar = new QHBoxLayout(StatusBar1);
    for (QLabel*& p : panels) bar->addWidget(p = new QLabel(StatusBar1));
    top->addWidget(StatusBar1);

    // activated comes from a choice by the user and not from setCurrentIndex(), so code that
    // changes a box has to call the handler too.
    connect(DeviceName, &QComboBox::activated, this, [this] { DeviceNameChange(); });
    connect(EventToRun, &QComboBox::activated, this, [this] {
        // The choice was made in this box, so the text must come from DirectEvent and not from the
        // user event list.
        userEventShown_ = false;
        EventToRunChange();
    });
    // Enter in the event list presses "Run Now".
    connect(EventToRun->lineEdit(), &QLineEdit::returnPressed, this, [this] { RunNowClick(); });
    connect(cmdname, &QComboBox::activated, this, [this] { cmdnameChange(); });
    connect(args[0], &QComboBox::activated, this, [this] { Arg1Change(); });
    // For command 12 the high and value lists have equal lengths, so a value's row also selects
    // its high part: row 300 selects the item showing 300 / 256 = 1.
    connect(args[2], &QComboBox::activated, this, [this](int i) {
        if (cmd->text() == QLatin1String("12")) select(args[1], i);
    });
    connect(args[4], &QComboBox::activated, this, [this](int i) {
        if (cmd->text() == QLatin1String("12")) select(args[3], i);
    });
    connect(Accept, &QPushButton::clicked, this, [this] { AcceptClick(); });
    connect(AddToScheduler, &QPushButton::clicked, this, [this] { AddToSchedulerClick(); });
    connect(RunNow, &QPushButton::clicked, this, [this] { RunNowClick(); });
    connect(Button3, &QPushButton::clicked, this, [this] { AddMacroClick(); });
    connect(Button1, &QPushButton::clicked, this, [this] { AddToMacroClick(); });
    connect(RemoveMacro, &QPushButton::clicked, this, [this] { RemoveMacroClick(); });
    connect(MacroName, &QComboBox::activated, this, [this] { MacroNameChange(); });
    connect(MacroName->lineEdit(), &QLineEdit::returnPressed, this, [this] {
        // Enter appends the typed name as it is, even when listed already.
        MacroName->addItem(MacroName->currentText());
        MacroName->setCurrentIndex(MacroName->count() - 1);
    });
    connect(remove2, &QAction::triggered, this, [this] { RemoveMacroLine(); });
    connect(CreateEvent, &QPushButton::clicked, this, [this] { CreateEventClick(); });
    connect(remove1, &QAction::triggered, this, [this] { RemoveUserEvent(); });
    connect(UserEvent, &QListWidget::itemClicked, this, [this] { UserEventClick(); });
    connect(&c_.link, &link::TcpLink::statusPanel, panels[0], &QLabel::setText);

    // Creation steps, in order.
    if (c_.state.build.translateMainWindows) {
        // Done while the boxes are still empty, before device and event names from the files are
        // put into them.
        auto r = lang::translateOnce(this, "evc", c_.state.root(), lang::Build::Stamped);
        if (!r.ok) c_.log.logtcpevent(r.message, true);
    }
    if (auto e = schedule->loadschedulepicklists(c_.state.base); !e.empty()) note(e);
    fillDeviceList();
    // Without the scheduler and label buttons, the form is left with running events and keeping
    // macros and user events.
    if (c_.state.options.eventsOnly) {
        Accept->hide();
        AddToScheduler->hide();
    }
    // Reads the lists of many folders, so it is done only when the performing mode is on.
    if (c_.state.options.performEvents) lookup_ = loadperformlists(c_.state.base);
}

// The main device's folder, whichever device is chosen: macros, user events and argument lists
// come from here, the command table from the chosen device's folder.
fs::path TEventCreatorF::mainFolder() const { return c_.state.deviceFolder(); }

// Takes code page 1250 text. The panel keeps the last message only, while the log receives each
// one.
void TEventCreatorF::note(const std::string& message) {
    panels[0]->setText(q(message));
    c_.log.logtcpevent(q(message), true);
}

std::string TEventCreatorF::resolve(const std::string& text) {
    Resolved r = resolvemacroref(c_.state.base, c_.state.hub.code, text);
    if (!r.error.empty()) note(r.error);
    // The text is returned after an error too; callers find an unusable one when they ask for its
    // bytes or add it to the link.
    return r.text;
}

void TEventCreatorF::fillDeviceList() {
    std::vector<std::string> messages;
    DeviceList list;
    // Read straight from the device list file, because the mobile devices may be added only after
    // the main device is chosen below.
    const auto main = readDeviceListFile(c_.state.base, c_.state.options.code);
    if (main) {
        list.codes.push_back(main->code);
        list.names.push_back(main->name);
    } else {
        messages.push_back("No device list file devs/" + c_.state.options.code + ".cfg");
    }
    // Both boxes are filled in the same order, as an index in one is used in the other throughout
    // the form.
    setItems(DeviceName, list.names);
    setItems(DeviceAddress, list.codes);
    if (!list.names.empty()) {
        select(DeviceName, 0);
        // Loads the main device's events and sets chosenName_ and chosenCode_. As
        // saveUserEventLists() calls this function again, saving a user event also brings the form
        // back to the main device.
        DeviceNameChange();
    }
    const UserEvents users = loaduserevents(mainFolder());
    UserEvent->clear();
    DirectUserEvent->clear();
    for (std::size_t i = 0; i < users.names.size() && i < users.texts.size(); ++i) {
        UserEvent->addItem(q(users.names[i]));
        DirectUserEvent->addItem(q(users.texts[i]));
    }
    DeviceList mobile;
    listmobiledevices(c_.state.base, mobile);
    // Appended rather than set, which keeps the choice made above and puts these devices after the
    // main one.
    for (std::size_t i = 0; i < mobile.names.size(); ++i) {
        DeviceName->addItem(q(mobile.names[i]));
        DeviceAddress->addItem(q(mobile.codes[i]));
    }
    for (const auto& m : messages) c_.log.logtcpevent(q(m), true);
}

void TEventCreatorF::setEvents(const LoadedEvents& loaded) {
    // Names and texts are replaced together; refilling one box alone would pair events with texts
    // of another device.
    setItems(EventToRun, loaded.events.names);
    setItems(DirectEvent, loaded.events.texts);
    for (const auto& m : loaded.messages) note(m);
}

void TEventCreatorF::DeviceNameChange() {
    const int i = DeviceName->currentIndex();
    select(DeviceAddress, i);
    // With no device chosen, the earlier name, code and event list stay in force.
    if (i < 0) return;
    const std::string name = s(DeviceName->itemText(i));
    const std::string code = s(DeviceAddress->itemText(i));
    // Scheduler entries belong to the main device. Without a callback giving its name the button
    // stays disabled.
    AddToScheduler->setEnabled(c_.mainDeviceName && DeviceName->itemText(i) == c_.mainDeviceName());
    // Kept as the device whose events are loaded. Building, macros and the scheduler read these
    // two, and other handlers can move the boxes without changing them.
    chosenName_ = name;
    chosenCode_ = code;
    if (isBusDeviceCode(code)) {
        setEvents(loadmobileevents(c_.state.base, name, false));
        return;
    }
    // The search starts at position 1, so a name must have something before " - " to count. Such a
    // device has its events in the mobile lists, here read with blanks trimmed.
    if (name.find(" - ", 1) != std::string::npos)
        setEvents(loadmobileevents(c_.state.base, name, true));
    else
        setEvents(loaddeviceevents(c_.state.base, code));
    if (auto e = writehexdigit(mainFolder()); !e.empty()) note(e);
}

bool TEventCreatorF::eventSelected() const {
    const int i = EventToRun->currentIndex();
    // In an editable box the index can stay on an item while other text is typed, so the text has
    // to match the item as well.
    return i >= 0 && EventToRun->currentText() == EventToRun->itemText(i);
}

void TEventCreatorF::EventToRunChange() {
    std::string text;
    // Read once at the start: the flag tells whether the text comes from the user event list or
    // from the event box.
    const bool user = userEventShown_;
    if (user) {
        if (!UserEvent->currentItem()) return;
        text = s(DirectUserEvent->item(UserEvent->currentRow())->text());
    } else {
        if (!eventSelected()) return;
        text = s(DirectEvent->itemText(EventToRun->currentIndex()));
    }
    const std::string resolved = resolve(text);
    // For a user event the panel keeps the name that UserEventClick() put there.
    if (!user) panels[0]->setText(q(resolved));
    const auto bytes = eventBytes(resolved);
    if (!bytes) {
        note("Event \"" + resolved + "\" has fewer than 20 hexadecimal digits: not shown");
        return;
    }
    // The dereference holds because eventBytes() has just accepted the same text, and both
    // functions need the same 20 characters.
    const std::string code = *deviceCodeOfEvent(resolved);
    if (code != chosenCode_) {
        const int at = DeviceAddress->findText(q(code), Qt::MatchExactly);
        if (at >= 0) {
            // Moves the boxes only. DeviceNameChange() is not run, as it would replace the event
            // list the user has just picked from.
            select(DeviceName, at);
            select(DeviceAddress, at);
        }
    }
    RunNow->setEnabled(true);
    // The flag serves one event; the next choice is taken from the event box again.
    userEventShown_ = false;
    showEventBytes(*bytes);
}

void TEventCreatorF::loadeventsmatrix() {
    // The code becomes a folder name below, so an unusable one empties the table and the command
    // box instead.
    if (chosenCode_.empty() || !common::isSafeName(chosenCode_)) {
        table_ = CommandTable{};
        setItems(cmdname, {});
        return;
    }
    for (const auto& m :
         eventcreator::loadeventsmatrix(table_, common::findCaseInsensitive(c_.state.base, chosenCode_)))
        c_.log.logtcpevent(q(m), true);
    setItems(cmdname, table_.names);
}

void TEventCreatorF::showcommandargs(int entry) {
    // Entry 0 shows nothing and leaves the boxes as they are.
    if (entry <= 0 || entry > 255) return;
    const EventSettings& e = table_.entries[static_cast<std::size_t>(entry)];
    // More than a display: Arg1Change() compares this label with "12", and buildeventhex() reads
    // the command number back from it.
    cmd->setText(QString::number(e.number));
    for (std::size_t k = 0; k < 7; ++k) {
        argCaps[k]->hide();
        args[k]->hide();
        // Emptied even when the argument is unused. Its index is then -1 and its size 0, which for
        // arguments 2 to 7 gives byte 0.
        setItems(args[k], {});
        if (e.args[k].caption.empty()) continue;
        argCaps[k]->setText(q(e.args[k].caption));
        setItems(args[k], argumentItems(e.args[k], mainFolder()));
        argCaps[k]->show();
        args[k]->show();
    }
}

void TEventCreatorF::cmdnameChange() {
    const auto entry = table_.findName(s(cmdname->currentText()));
    if (!entry) return;
    showcommandargs(*entry);
    cmd->setText(QString::number(table_.entries[static_cast<std::size_t>(*entry)].number));
    // Has to come before Arg1Change(), which derives a file number from this index: setItems()
    // left it at -1, which would ask for "Adc 0.txt".
    select(args[0], 0);
    Arg1Change();
    for (QComboBox* a : args) select(a, 0);
}

void TEventCreatorF::Arg1Change() {
    // Command 12 takes its lists from the table of the program picked in argument 1; the first
    // item, index 0, reads "Adc 1.txt".
    if (cmd->text() == QLatin1String("12")) {
        const int n = args[0]->currentIndex() + 1;
        const auto table =
            common::readLines(common::findCaseInsensitive(mainFolder(), "ADCS/Adc " + std::to_string(n) + ".txt"));
        const std::vector<std::string> values = table.value_or(std::vector<std::string>{});
        std::vector<std::string> highs;
        // One item for each value, not one for each high part: 300 values give 256 times "0" and
        // 44 times "1". With equal lengths a position means the same row in both lists of a pair.
        for (std::size_t p = 0; p < values.size(); ++p) highs.push_back(std::to_string(p / 256));
        setItems(args[1], highs);
        setItems(args[3], highs);
        setItems(args[2], values);
        setItems(args[4], values);
    }
    // Starts at argument 2, since argument 1 is what led here and must keep its choice. An empty
    // list stays without one.
    for (std::size_t k = 1; k < 7; ++k) select(args[k], 0);
}

std::string TEventCreatorF::buildeventhex() {
    // Needs a device and a command; callers get an empty text otherwise, and also when an argument
    // does not fit.
    if (DeviceName->currentIndex() < 0 || chosenCode_.empty() || cmdname->currentIndex() < 0) return {};
    std::array<int, 7> pos{};
    std::array<std::size_t, 7> sizes{};
    for (std::size_t k = 0; k < 7; ++k) {
        pos[k] = args[k]->currentIndex();
        // The size decides whether a pair is split into high and low bytes, so it must be that of
        // the list the position was picked in.
        sizes[k] = static_cast<std::size_t>(args[k]->count());
    }
    const BuiltEvent b = eventcreator::buildeventhex(chosenCode_, common::chk_int(s(cmd->text())), pos, sizes);
    if (!b.error.empty()) note(b.error);
    return b.text;
}

void TEventCreatorF::showEventBytes(const std::array<std::uint8_t, 10>& bytes) {
    // Command 0 leaves the command and argument boxes as they were.
    if (bytes[2] == 0) return;
    const auto entry = table_.findNumber(bytes[2]);
    if (!entry) return;
    showcommandargs(*entry);
    // Chosen without running cmdnameChange(), which would set the arguments back to their first
    // items.
    select(cmdname, cmdname->findText(q(table_.entries[static_cast<std::size_t>(*entry)].name), Qt::MatchExactly));
    std::array<std::uint8_t, 7> a{};
    // Bytes 0 and 1 are the device code and byte 2 the command; the seven arguments start at byte
    // 3.
    std::copy(bytes.begin() + 3, bytes.end(), a.begin());
    auto show = [&](int k) {
        const std::size_t i = static_cast<std::size_t>(k - 1);
        const std::size_t pairFirst =
            k == 1 ? 0 : static_cast<std::size_t>(args[static_cast<std::size_t>(k % 2 == 0 ? k - 1 : k - 2)]->count());
        const auto p = argumentPosition(k, a, static_cast<std::size_t>(args[i]->count()), pairFirst, bytes[0] == 0);
        // A value outside its list shows as no choice instead of a wrong item.
        select(args[i], p.value_or(-1));
    };
    show(1);
    // The lists of arguments 2 to 5 depend on argument 1, so it is shown first and the lists
    // filled before the loop. Against empty lists their positions would be refused.
    if (bytes[2] == 12) {
        const int keep = args[0]->currentIndex();
        Arg1Change();
        select(args[0], keep);
    }
    for (int k = 2; k <= 7; ++k) show(k);
}

void TEventCreatorF::RunNowClick() {
    // Another holder of the link stops the run before the timer or the event buffer is touched.
    if (const std::string held = c_.link.heldBy(); !held.empty()) return note(held);
    if (c_.autoquery) c_.autoquery->stop();
    c_.link.cleareventbuffer();
    // A listed event goes out with its stored text; otherwise the event is built from the command
    // and argument boxes.
    const bool listed = eventSelected();
    const std::string listedText = listed ? s(DirectEvent->itemText(EventToRun->currentIndex())) : std::string();
    const std::string resolved = listed ? resolve(listedText) : std::string();
    panels[1]->setText(q(chosenName_) + QStringLiteral(" ; ") + EventToRun->currentText() + QStringLiteral(" ") +
                       q(resolved));
    // Shared by both ways of sending. The device must be set before it is called; the timer
    // stopped above starts again only in the performing mode.
    auto startSession = [this] {
        c_.link.sendsoc(link::SendEvents);
        if (c_.state.options.performEvents && c_.autoquery) c_.autoquery->start(200);
    };
    if (listed) {
        if (!c_.link.addhexevent(resolved)) {
            note("Event \"" + resolved + "\" has fewer than 20 hexadecimal digits: not sent");
            return;
        }
        const auto b = *eventBytes(resolved);
        // Address high 1 to 85 is sent by way of the hub's address, 254 in the low part; others,
        // such as 0, are addressed by the event's own two bytes.
        if (b[0] >= 1 && b[0] <= 85)
            c_.link.setDevice(c_.state.options.adrh, 254); // bus devices through the hub
        else
            c_.link.setDevice(b[0], b[1]);
        return startSession();
    }
    // The code is cut into two halves of three digits below, which needs exactly six characters.
    if (chosenCode_.size() != 6) return;
    const std::string built = resolve(buildeventhex());
    // buildeventhex() gives an empty text when nothing usable is chosen, and this is where it is
    // turned down.
    if (!c_.link.addhexevent(built)) {
        note("No event to send: choose an event or a command");
        return;
    }
    c_.link.setDevice(common::chk_int(chosenCode_.substr(0, 3)), common::chk_int(chosenCode_.substr(3)));
    startSession();
}

void TEventCreatorF::openForLabel(QLabel* label, Accepted accepted) {
    label_ = label;
    accepted_ = std::move(accepted);
    AddToScheduler->hide();
    Accept->show();
    show();
    // A null label just opens the form; AcceptClick() then does nothing.
    if (!label) return;
    // The hint: device name ";" event name ";" event text.
    const QStringList parts = label->toolTip().split(QLatin1Char(';'));
    // Any other hint, such as the empty one left by an "N/A" label, opens the form without a
    // preset event.
    if (parts.size() < 3) return;
    const auto code = deviceCodeOfEvent(s(parts.last()));
    if (!code) return;
    const int at = DeviceAddress->findText(q(*code), Qt::MatchExactly);
    if (at < 0) return;
    select(DeviceName, at);
    // Loads this device's events, without which the event name below could not be found.
    DeviceNameChange();
    const int ev = EventToRun->findText(parts[1], Qt::MatchExactly);
    if (ev < 0) return;
    EventToRun->setCurrentIndex(ev);
    userEventShown_ = false;
    EventToRunChange();
}

void TEventCreatorF::AcceptClick() {
    if (!label_) return;
    // Accepting without a listed event clears the label; typed text counts as none.
    if (EventToRun->currentText().isEmpty() || !eventSelected()) {
        label_->setText(QStringLiteral("N/A"));
        label_->setToolTip(QString());
    } else {
        const QString name = q(chosenName_) + QStringLiteral(";") + EventToRun->currentText();
        label_->setText(name);
        // Writes the three parts that openForLabel() splits again. An event name containing ";"
        // would shift them there.
        label_->setToolTip(name + QStringLiteral(";") + DirectEvent->itemText(EventToRun->currentIndex()));
    }
    hide();
    // Called while label_ is still set, since its arguments are read from the label. Both members
    // are dropped afterwards, so a label and its callback serve one Accept.
    if (accepted_) accepted_(label_->text(), label_->toolTip());
    label_ = nullptr;
    accepted_ = nullptr;
}

void TEventCreatorF::AddToSchedulerClick() {
    if (!addToScheduler) return note("not available in this build: scheduler");
    // Wants a listed event: one made up in the command boxes has no name to put in the row.
    if (DeviceName->currentIndex() < 0 || DeviceAddress->currentText().isEmpty() || !eventSelected()) return;
    SchedulerEvent e{q(chosenName_), chosenCode_, EventToRun->currentText(),
                     s(DirectEvent->itemText(EventToRun->currentIndex())), schedule->choice()};
    addToScheduler(*this, e);
    hide();
}

void TEventCreatorF::editSchedulerRow(const common::CalendarRow& row, const std::string& mainCode) {
    show();
    AddToScheduler->show();
    Accept->hide();
    // Forgets an earlier openForLabel(), so that its label and callback are not used for this row.
    label_ = nullptr;
    accepted_ = nullptr;
    // Rows may be shorter than the full calendar, so the size is tested before a column is read.
    const std::string direct = row.size() > common::cal_Direct_Event ? row[common::cal_Direct_Event] : "";
    // With a shorter text there is no event to look up, and only the schedule part is shown.
    if (direct.size() >= 20) {
        // MatchFixedString ignores case, so names that differ from the list in case alone are
        // still found.
        const int device = DeviceAddress->findText(q(mainCode), Qt::MatchFixedString);
        if (device < 0) return;
        select(DeviceName, device);
        select(DeviceAddress, device);
        DeviceNameChange();
        const QString name = q(row.size() > common::cal_Event_Name ? row[common::cal_Event_Name] : "");
        const int event = EventToRun->findText(name, Qt::MatchFixedString);
        if (event < 0) return;
        select(EventToRun, event);
        userEventShown_ = false;
        EventToRunChange();
    }
    schedule->showRow(row);
}

bool TEventCreatorF::event(QEvent* e) {
    // Each activation reads the table again, picking up the device chosen since and changes to its
    // file. This also leaves the command box without a choice.
    if (e->type() == QEvent::WindowActivate) loadeventsmatrix();
    return QWidget::event(e);
}

void TEventCreatorF::showEvent(QShowEvent* e) {
    FormShow();
    QWidget::showEvent(e);
}

// Macros and user events.

void TEventCreatorF::FormShow() {
    // The box is refilled in one go with its signals held back; MacroNameChange() then runs once
    // for the first macro.
    const QSignalBlocker block(MacroName);
    MacroName->clear();
    MacroListItems->clear();
    for (const auto& n : macroNames(mainFolder())) MacroName->addItem(q(n));
    MacroName->setCurrentIndex(MacroName->count() > 0 ? 0 : -1);
    if (MacroName->count() > 0) MacroNameChange();
}

void TEventCreatorF::MacroNameChange() {
    MacroContents->clear();
    // Cleared along with the visible list before the early return, so no event texts of the
    // previous macro stay behind.
    MacroListItems->clear();
    const int i = MacroName->currentIndex();
    if (i < 0) return;
    std::string error;
    const Macro m = loadMacro(mainFolder(), s(MacroName->itemText(i)), &error);
    if (!error.empty()) note(error);
    for (const auto& l : m.lines) MacroContents->addItem(q(l));
    for (const auto& t : m.texts) MacroListItems->addItem(q(t));
}

void TEventCreatorF::AddMacroClick() {
    const QString name = NewMacro->text();
    int at = -1;
    // Compared without case: typing "night" when "Night" is listed chooses the existing macro
    // instead of adding a second one.
    for (int i = 0; i < MacroName->count() && at < 0; ++i)
        if (common::caseInsensitiveEquals(s(MacroName->itemText(i)), s(name))) at = i;
    if (at < 0) {
        // Adds the name to the box only; writeMacroFiles() saves the macro once an event is added
        // to it.
        MacroName->addItem(name);
        at = MacroName->count() - 1;
    }
    MacroName->setCurrentIndex(at);
    MacroNameChange();
}

// Asked first by the handlers that change macros or user events, before lists or files are
// touched. True means the change must not go on, and the user has been told why.
bool TEventCreatorF::heldNow(const char* what) {
    const std::string held = c_.state.heldLine();
    if (held.empty()) return false;
    note(held + ": " + what + " are not changed now; change them once it has ended");
    return true;
}

void TEventCreatorF::writeMacroFiles() {
    // Writes the whole macro from the two lists as they stand. Callers make sure that a macro is
    // chosen, as its name comes from the current item.
    Macro m{s(MacroName->itemText(MacroName->currentIndex())), {}, {}};
    for (int i = 0; i < MacroContents->count(); ++i) m.lines.push_back(s(MacroContents->item(i)->text()));
    for (int i = 0; i < MacroListItems->count(); ++i) m.texts.push_back(s(MacroListItems->item(i)->text()));
    if (auto e = saveMacro(mainFolder(), m); !e.empty()) note(e);
}

void TEventCreatorF::compile() {
    // Falls back to the main device while no device has been chosen.
    const std::string& chosen = chosenCode_.empty() ? c_.state.options.code : chosenCode_;
    for (const auto& e : compilemacros(c_.state.base, c_.state.options.code, chosen, c_.state.hub, c_.image)) note(e);
}

void TEventCreatorF::AddToMacroClick() {
    if (heldNow("the macros")) return;
    if (EventToRun->currentText().isEmpty() || MacroName->currentText().isEmpty()) return;
    const int i = MacroName->currentIndex();
    // The name can be typed over in the edit line while the index stays, and the event would then
    // go to a macro other than the one shown.
    if (i < 0 || MacroName->itemText(i) != MacroName->currentText())
        return note("No macro chosen: add the macro first");
    // The event that runs a macro counts its events in one byte: a longer
    // macro is refused before anything is written.
    if (static_cast<std::size_t>(MacroContents->count()) >= kMaxMacroEvents)
        return note("Macro \"" + s(MacroName->itemText(i)) + "\" holds " + std::to_string(kMaxMacroEvents) +
                    " events, as many as a macro can run: the event is not added");
    MacroContents->addItem(q(chosenName_) + QStringLiteral(" -> ") + EventToRun->currentText());
    // Built from the command and argument boxes, which EventToRunChange() fills when an event is
    // picked.
    MacroListItems->addItem(q(buildeventhex()));
    // Saved first, because compilemacros() is given folder and codes and not these lists.
    writeMacroFiles();
    compile();
}

void TEventCreatorF::RemoveMacroLine() {
    if (heldNow("the macros")) return;
    const int row = MacroContents->currentRow();
    if (row < 0 || MacroName->currentIndex() < 0) return;
    // takeItem() passes ownership to the caller, so the item has to be deleted here.
    delete MacroContents->takeItem(row);
    // The two lists are loaded separately and can differ in length, so the text may be missing at
    // this row.
    if (row < MacroListItems->count()) delete MacroListItems->takeItem(row);
    writeMacroFiles();
}

void TEventCreatorF::RemoveMacroClick() {
    if (heldNow("the macros")) return;
    if (auto e = removeMacro(mainFolder(), s(MacroName->currentText())); !e.empty()) note(e);
    {
        // Removing an item and clearing the edit line would otherwise send signals while the box
        // is half changed.
        const QSignalBlocker block(MacroName);
        if (MacroName->currentIndex() >= 0) MacroName->removeItem(MacroName->currentIndex());
        MacroName->setEditText(QString());
        MacroName->setCurrentIndex(MacroName->count() > 0 ? 0 : -1);
    }
    MacroContents->clear();
    compile();
}

// The user events as the two lists now hold them, saved and offered again.
void TEventCreatorF::saveUserEventLists() {
    UserEvents u;
    for (int i = 0; i < UserEvent->count(); ++i) {
        u.names.push_back(s(UserEvent->item(i)->text()));
        // Relies on both lists having the same number of rows; the code that adds or removes a
        // user event does so in both.
        u.texts.push_back(s(DirectUserEvent->item(i)->text()));
    }
    if (auto e = saveuserevents(mainFolder(), u); !e.empty()) note(e);
    // Reads the saved file back into the two lists, so they show what is stored.
    fillDeviceList();
}

void TEventCreatorF::CreateEventClick() {
    if (heldNow("the user events")) return;
    UserEvent->addItem(NewEvent->text());
    // Added right after its name to keep the rows of both lists matched.
    DirectUserEvent->addItem(q(buildeventhex()));
    saveUserEventLists();
}

void TEventCreatorF::RemoveUserEvent() {
    if (heldNow("the user events")) return;
    const int row = UserEvent->currentRow();
    if (row < 0) return;
    delete UserEvent->takeItem(row);
    delete DirectUserEvent->takeItem(row);
    saveUserEventLists();
}

void TEventCreatorF::UserEventClick() {
    const int row = UserEvent->currentRow();
    if (row < 0) return;
    const std::string text = s(DirectUserEvent->item(row)->text());
    const auto code = deviceCodeOfEvent(text);
    if (!code) return;
    const int at = DeviceAddress->findText(q(*code), Qt::MatchExactly);
    if (at < 0) return;
    select(DeviceName, at);
    select(DeviceAddress, at);
    // Stays in the panel, as EventToRunChange() does not write its own text there for a user
    // event.
    panels[0]->setText(UserEvent->item(row)->text());
    for (int i = 0; i < EventToRun->count(); ++i) {
        if (!common::caseInsensitiveEquals(s(EventToRun->itemText(i)), s(UserEvent->item(row)->text()))) continue;
        EventToRun->setCurrentIndex(i);
        // Set before the call, so that the text comes from the clicked row of DirectUserEvent and
        // not from the event of the same name in DirectEvent.
        userEventShown_ = true;
        EventToRunChange();
        return;
    }
}

} // namespace nodeplan::eventcreator
