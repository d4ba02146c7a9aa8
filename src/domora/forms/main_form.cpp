/*
 * Runs the program from its start countdown to its shutdown, driven by timers and the tray menu.
 * The constructor builds the controls, lets runStartup fill a StartPanel and copies that into
 * them. Timer1 then counts down to Button2Click, which starts the update sequence, while
 * Button1Click skips it and starts the main loop. Work outside the form goes through hooks_, and
 * the form passes on the state of its boxes in switches_. Shutdown1Click ends the event loop, and
 * FormDestroy does the last clean-up.
 */
#include "domora/forms/main_form.h"

#include "common/codepage.h"
#include "common/shownpath.h"
#include "common/names.h"
#include "domora/core/messages.h"
#include "domora/forms/results_form.h"
#include "domora/queue/eventqueue.h"
#include "domora/queue/looptimer.h"
#include "lang/comp_rw.h"
#include "platform/process.h"
#include "platform/tray.h"

#include <QApplication>
#include <QCheckBox>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <exception>

namespace domora {
namespace {

const char* const kTitle = "Domora Manager";

// An unset hook says so itself.
void run(const Hook<void()>& hook, const char* words) { guarded(words, hook); }

// Draws the icon in code, a white letter on a blue disc, so no image file is needed.
QIcon trayIcon() {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0, 96, 160));
    p.setPen(Qt::NoPen);
    p.drawEllipse(2, 2, 28, 28);
    p.setPen(Qt::white);
    QFont f = p.font();
    f.setBold(true);
    f.setPixelSize(18);
    p.setFont(f);
    p.drawText(pixmap.rect(), Qt::AlignCenter, QStringLiteral("D"));
    return QIcon(pixmap);
}

// The owner becomes the parent, which is how stopFormTimers finds the timer later. A timer created
// outside this parent would keep running there.
QTimer* makeTimer(QObject* owner, const char* name, int interval, bool enabled) {
    auto* t = new QTimer(owner);
    t->setObjectName(QString::fromLatin1(name));
    t->setInterval(interval);
    if (enabled) t->start();
    return t;
}

// A captioned control with a hint, hidden at first: the start countdown
// shows the update ones.
template <class W>
W* hiddenControl(QWidget* parent, const char* name, const char* caption, const char* hint) {
    auto* w = new W(QString::fromLatin1(caption), parent);
    w->setObjectName(QString::fromLatin1(name));
    w->setToolTip(QString::fromLatin1(hint));
    w->setVisible(false);
    return w;
}

} // namespace

void enableTimer(QTimer* timer, bool on) {
    if (!on)
        timer->stop();
    else if (!timer->isActive())
        timer->start();
}

// Needs tray_ to exist, since the entry goes straight into its menu; the order of the calls is the
// order the user sees. The form owns the action.
QAction* TForm1::menuItem(const char* name, const char* caption, const char* hint) {
    auto* a = new QAction(QString::fromLatin1(caption), this);
    a->setObjectName(QString::fromLatin1(name));
    a->setStatusTip(QString::fromLatin1(hint));
    a->setToolTip(QString::fromLatin1(hint));
    tray_->menu()->addAction(a);
    return a;
}

TForm1::TForm1(Globals& g, Hooks& hooks, Tresults& results, LoopTimer& loop, UpdateSwitches& switches, QWidget* parent)
    : QWidget(parent), g_(g), hooks_(hooks), results_(results), loop_(loop), switches_(switches) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QString::fromLatin1(kTitle));

    CheckBox1 = hiddenControl<QCheckBox>(this, "CheckBox1", "Update Time", "Update Date / Time to all Domora devices");
    CheckBox2 = hiddenControl<QCheckBox>(this, "CheckBox2", "Update Events", "Update events to all Domora devices");
    CheckBox4 = hiddenControl<QCheckBox>(this, "CheckBox4", "Reset Devices", "Restart all Domora devices");
    CheckBox3 = hiddenControl<QCheckBox>(this, "CheckBox3", "Update Configuration", "");
    Button2 = hiddenControl<QPushButton>(this, "Button2", "Run", "Run Selected updates immediately");
    Button1 = hiddenControl<QPushButton>(this, "Button1", "Cancel", "Do not update anything");
    Label1 = new QLabel(QStringLiteral("Auto Execute selected options in :"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setVisible(false);
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    // Each countdown tick adds 3, so the bar is full after 30 ticks, whatever timer_start holds.
    ProgressBar1->setRange(0, 90);
    ProgressBar1->setValue(0);
    ProgressBar1->setVisible(false);
    Button6 = hiddenControl<QPushButton>(this, "Button6", "Generate layers", "");

    Timer1 = makeTimer(this, "Timer1", 1000, true);
    Timer2 = makeTimer(this, "Timer2", 1000, false);
    UpdateAfterReset = makeTimer(this, "UpdateAfterReset", 1000, false);
    Cancelbut = makeTimer(this, "Cancelbut", 5000, false);
    oneHour = makeTimer(this, "oneHour", 10000, true);
    smstimer = makeTimer(this, "smstimer", 60000, true);
    Timertcp = makeTimer(this, "Timertcp", 5, false);

    tray_ = std::make_unique<platform::Tray>(trayIcon(), QString::fromLatin1(kTitle));
    tray_->menu()->setObjectName(QStringLiteral("PopupMenu1"));
    EventsManager1 = menuItem("EventsManager1", "Events Manager", "Manage Events and Sheduler");
    ViewForm1 = menuItem("ViewForm1", "View Results", "Show Results Window");
    DeviceConfiguration1 =
        menuItem("DeviceConfiguration1", "Alarm Configuration", "Configuration / Programming Alarm Devices");
    ZonarConfiguration1 =
        menuItem("ZonarConfiguration1", "Zonar Configuration", "Configuration / Programming Zonar Devices");
    RunCommand1 = menuItem("RunCommand1", "Run Command", "");
    Heating1 = menuItem("Heating1", "Heating", "");
    About1 = menuItem("About1", "About", "About Application");
    Shutdown1 = menuItem("Shutdown1", "Shut down", "Exit Application");
    Administration1 = menuItem("Administration1", "Administration", "");
    AdministrationCD1 = menuItem("AdministrationCD1", "Administration CD", "");
    EthernetModuleConfiguration1 = menuItem("EthernetModuleConfiguration1", "Ethernet Module Configuration", "");
    // Of these four, applyPanel can bring back the two administration entries.
    DeviceConfiguration1->setVisible(false);
    Administration1->setVisible(false);
    AdministrationCD1->setVisible(false);
    EthernetModuleConfiguration1->setVisible(false);
    // The icon ignores the user until "Run" or "Cancel".
    tray_->menu()->setEnabled(false);

    connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
    connect(Timer2, &QTimer::timeout, this, &TForm1::Timer2Timer);
    connect(Cancelbut, &QTimer::timeout, this, &TForm1::CancelbutTimer);
    connect(oneHour, &QTimer::timeout, this, &TForm1::oneHourTimer);
    connect(smstimer, &QTimer::timeout, this, &TForm1::smstimerTimer);
    // The hook is looked up at each timeout, not copied here, so one that is set after
    // construction still takes effect. The Hooks object must therefore outlive the form.
    connect(UpdateAfterReset, &QTimer::timeout, this,
            [this] { run(hooks_.UpdateAfterResetTimer, "Error in the update sequence: "); });
    connect(Timertcp, &QTimer::timeout, this, [this] { run(hooks_.TimertcpTimer, "Error in the hub poll: "); });
    connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(Button6, &QPushButton::clicked, this, [this] { run(hooks_.generateLayers, "Error generating layers: "); });
    // clicked comes only from the user, toggled also from setChecked. So a user's click stops the
    // countdown, while the values set by applyPanel reach the switches without stopping it.
    for (QCheckBox* c : {CheckBox1, CheckBox2, CheckBox4}) {
        connect(c, &QCheckBox::clicked, this, [this] { Timer1->stop(); });
        connect(c, &QCheckBox::toggled, this, &TForm1::writeSwitches);
    }

    connect(ViewForm1, &QAction::triggered, this, [this] { results_.show(); });
    connect(ZonarConfiguration1, &QAction::triggered, this,
            [this] { openForm(ZonarConfiguration1, hooks_.showZonar); });
    connect(RunCommand1, &QAction::triggered, this, &TForm1::RunCommand1Click);
    connect(Heating1, &QAction::triggered, this, [this] { openForm(Heating1, hooks_.showHeater); });
    connect(About1, &QAction::triggered, this, [this] {
        // The box is assigned after this constructor has run, so the pointer is tested at each
        // click.
        if (AboutBox) AboutBox->show();
    });
    connect(Administration1, &QAction::triggered, this, [this] { openForm(Administration1, hooks_.showAdmin); });
    connect(AdministrationCD1, &QAction::triggered, this, [this] { openForm(AdministrationCD1, hooks_.showAdmin2); });
    connect(Shutdown1, &QAction::triggered, this, &TForm1::Shutdown1Click);

    // Must come after the controls, timers and menu entries exist, because formStep and applyPanel
    // use them. The timers started above can't tick before events are processed.
    FormCreate();
    tray_->show();
}

// The destroyed_ flag makes this harmless after an explicit FormDestroy. Hooks, globals and loop
// timer must still be alive here.
TForm1::~TForm1() { FormDestroy(); }

// Called back by runStartup, which decides when each step runs; the cases don't follow one another
// by themselves.
void TForm1::formStep(FormStep step) {
    switch (step) {
    case FormStep::FirstTranslation: {
        const lang::SaveResult saved = lang::translateOnce(this, "dms", g_.path, lang::Build::Plain);
        if (!saved.ok) admem(common::toCp1250(saved.message), LineColor::Red);
        Button6->setVisible(false);
        break;
    }
    case FormStep::Caption: setWindowTitle(QString::fromLatin1(kTitle)); break;
    // Keeps the label's present text as the fixed front part of the countdown, since Timer1Timer
    // overwrites the label at each tick. A translation done later would not reach the countdown.
    case FormStep::Captionn: g_.captionn = common::toCp1250(Label1->text()); break;
    case FormStep::Translation:
        lang::save_comp(this, "dms", g_.path, lang::Build::Plain);
        lang::read_comp(this, "dms", g_.path, lang::Build::Plain);
        break;
    }
}

void TForm1::FormCreate() {
    StartPanel panel;
    // Start-up only fills the panel; the widgets change afterwards in one go, so its steps can't
    // count on the boxes or timers showing the new values yet.
    runStartup(g_, panel, hooks_, [this](FormStep s) { formStep(s); });
    applyPanel(panel);
}

void TForm1::applyPanel(const StartPanel& panel) {
    CheckBox1->setChecked(panel.CheckBox1);
    CheckBox2->setChecked(panel.CheckBox2);
    CheckBox4->setChecked(panel.CheckBox4);
    // Needed besides the toggled signal, which stays silent when a box already has the wanted
    // value. With all three boxes unchecked before and after, the switches would otherwise keep
    // what they held.
    writeSwitches();
    enableTimer(Timer1, panel.Timer1Enabled);
    Cancelbut->setInterval(panel.CancelbutInterval);
    enableTimer(Cancelbut, panel.CancelbutEnabled);
    enableTimer(oneHour, panel.oneHourEnabled);
    // A false value leaves the entry as it is instead of hiding it.
    if (panel.Administration1Visible) Administration1->setVisible(true);
    if (panel.AdministrationCD1Visible) AdministrationCD1->setVisible(true);
    // Comes after the two administration tests so that hiding wins when both are asked for.
    // Disabling as well as hiding keeps the entries from being triggered.
    if (panel.linkoraMenusHidden) {
        for (QAction* a : {EventsManager1, DeviceConfiguration1, ZonarConfiguration1, Administration1,
                           AdministrationCD1, EthernetModuleConfiguration1}) {
            a->setEnabled(false);
            a->setVisible(false);
        }
    }
    if (panel.Form1Hidden) hide();
}

// Lifts the block that the constructor put on the menu. Both ways out of the countdown,
// Button2Click and Button1Click, pass through here.
void TForm1::enableTray() {
    tray_->menu()->setEnabled(true);
    tray_->show();
}

// One tick of the countdown. It shows the controls, lowers timer_start and presses "Run" at zero;
// in offline mode the first tick does all of this at once.
void TForm1::Timer1Timer() {
    guarded("Error in the start countdown: ", [this] {
        if (g_.debugtimer) admem("tm1");
        bool pressed = false; // "Run" at most once a tick: each press runs the exports
        // Only the first argument counts here: the layers are generated and the program is asked
        // to quit, with no countdown.
        if (!g_.args.empty() && common::caseInsensitiveEquals(g_.args.front(), "/cdr")) {
            run(hooks_.generateLayers, "Error generating layers: ");
            QCoreApplication::quit();
        } else {
            for (QWidget* w : std::initializer_list<QWidget*>{CheckBox1, CheckBox2, CheckBox4, Button2, ProgressBar1,
                                                              Button1, Label1})
                w->setVisible(true);
            results_.hide();
            Timer1->setInterval(1000);
            ProgressBar1->setValue(std::min(ProgressBar1->maximum(), ProgressBar1->value() + 3));
            g_.timer_start -= 1;
            // The number is shown after it was lowered: with timer_start at 30 the first tick
            // shows 29 s, and the thirtieth shows 0 s and runs.
            Label1->setText(common::fromCp1250(g_.captionn) + QStringLiteral(" %1 s").arg(g_.timer_start));
            if (g_.timer_start <= 0) {
                Timer1->stop();
                Button2Click();
                pressed = true;
                results_.show();
                hide();
            }
        }
        // Offline ends the countdown early: the timers stop, and "Run" is pressed unless this tick
        // has already done it.
        if (g_.offline) {
            UpdateAfterReset->stop();
            loop_.set(TimerMode::Stop, 0);
            oneHour->stop();
            smstimer->stop();
            run(hooks_.stopConfigTimers, "Error stopping timers: ");
            g_.timer_start = 0;
            if (!pressed) Button2Click();
            // A second stop is needed because Button2Click has just started UpdateAfterReset
            // again.
            stopFormTimers();
            run(hooks_.stopConfigTimers, "Error stopping timers: ");
        }
        // Setting the interval of a running QTimer restarts it. As ticks come each second, Timer2
        // fires ten seconds after the last one. It is also started here after the offline branch
        // has stopped the form's timers.
        Timer2->setInterval(10000);
        enableTimer(Timer2, true);
    });
}

// Reached by the button, by the end of the countdown and by offline mode. The main loop is stopped
// first, and UpdateAfterReset then drives the update sequence through its hook.
void TForm1::Button2Click() {
    guarded("Error running: ", [this] {
        loop_.set(TimerMode::Stop, 0);
        Timer1->stop();
        hide();
        results_.show();
        enableTimer(UpdateAfterReset, true);
        enableTray();
        // An export copy serves no panels: the manager beside it holds the port.
        if (const auto port = readTcpPort(g_.path); port && !g_.exportsOnly()) {
            // An empty string means success. A failure is only logged, and the mobile export below
            // still runs.
            const std::string error = hooks_.activateServer(*port);
            if (!error.empty()) admem("Error Initializing server socket: " + error, LineColor::Red);
        }
        if (g_.mobile) run(hooks_.mobileExport, "Error writing mobile files: ");
    });
}

// Leaves the countdown without starting UpdateAfterReset, the server or the mobile export. Instead
// the main loop is started with an interval of 5000.
void TForm1::Button1Click() {
    enableTray();
    Timer1->stop();
    hide();
    results_.show();
    g_.notstart = true;
    loop_.set(TimerMode::Start, 5000);
}

// Presses "Cancel" for the user once the interval from the start panel has passed. Stopping its
// own timer makes this happen once.
void TForm1::CancelbutTimer() {
    if (g_.debugtimer) admem("ca n cel");
    Cancelbut->stop();
    Timer1->stop();
    Button1Click();
}

void TForm1::Timer2Timer() {
    run(hooks_.doinitialstuff, "Error in the deferred start step: ");
    // A QTimer repeats until stopped; stopping it here makes the deferred step a single one.
    Timer2->stop();
}

void TForm1::oneHourTimer() {
    // The first tick comes ten seconds after the timer starts; from then on the interval is
    // 36,000,000 ms, which is ten hours. Apart from the debug line the tick does no other work.
    oneHour->setInterval(36000000);
    if (g_.debugtimer) admem("one hour");
}

void TForm1::smstimerTimer() {
    if (g_.debugtimer) admem("sms timer");
    // Stopped before the hook runs, so the supervisor is started from here once, a minute after
    // the timer began.
    smstimer->stop();
    run(hooks_.startSupervisor, "Error starting the supervisor: ");
}

// Without vialinkora the click opens a form through its hook. Otherwise it starts the configured
// program with its parameters, and does nothing when none is configured.
void TForm1::RunCommand1Click() {
    if (!g_.vialinkora) {
        run(hooks_.showRunEV, "Error: ");
        return;
    }
    if (g_.tcpeventProgram.empty()) return;
    const auto started = platform::startProgram(
        platform::Command{g_.tcpeventProgram,
                          platform::argBytes(platform::splitParameters(common::fromCp1250(g_.tcpeventParams))),
                          g_.tcpeventProgram.parent_path()});
    if (!started.ok())
        admem("Error starting " + common::shownPath(g_.tcpeventProgram.filename()) + ": " + common::toCp1250(started.error),
              LineColor::Red);
}

void TForm1::stopFormTimers() {
    // Only direct children are searched, so timers inside other widgets or objects are left alone.
    // The main loop's timer belongs to the engine and is stopped separately.
    for (QTimer* t : findChildren<QTimer*>(Qt::FindDirectChildrenOnly)) t->stop();
    loop_.set(TimerMode::Stop, 0);
}

void TForm1::writeSwitches() {
    switches_.updateTime = CheckBox1->isChecked();
    switches_.updateEvents = CheckBox2->isChecked();
    switches_.resetDevices = CheckBox4->isChecked();
}

// An entry whose form this build lacks says so in the words the user clicked.
void TForm1::openForm(QAction* entry, const Hook<void()>& hook) {
    // The caption is read at the click, so the message uses the wording the menu has at that
    // moment.
    if (!hook) return notAvailable(common::toCp1250(entry->text()));
    guarded("Error: ", hook);
}

// The timers stop first, so that no tick starts new work while the port and the server are being
// closed. quit only asks the event loop to end; threads are stopped later, in FormDestroy.
void TForm1::Shutdown1Click() {
    if (shutDown_) return;
    shutDown_ = true;
    stopFormTimers();
    g_.Terminat = true;
    run(hooks_.stopConfigTimers, "Error stopping timers: ");
    run(hooks_.closeComPort, "Error closing the COM port: ");
    guarded("Error deactivating server socket: ", [this] {
        const std::string error = hooks_.deactivateServer();
        if (!error.empty()) admem("Error deactivating server socket: " + error, LineColor::Red);
    });
    QCoreApplication::quit();
}

// After Shutdown1Click this calls the timer, server and port hooks a second time, so they must
// bear being called twice. The flag is set before the work, so a nested call returns at once.
void TForm1::FormDestroy() {
    if (destroyed_) return;
    destroyed_ = true;
    stopFormTimers();
    g_.Terminat = true;
    run(hooks_.stopConfigTimers, "Error stopping timers: ");
    // Unlike in Shutdown1Click, the returned error text is dropped here.
    guarded("Error deactivating server socket: ", [this] { hooks_.deactivateServer(); });
    run(hooks_.closeComPort, "Error closing the COM port: ");
    // Comes last, after Terminat is set and the port hook has run.
    run(hooks_.stopThreads, "Error stopping threads: ");
}

} // namespace domora
