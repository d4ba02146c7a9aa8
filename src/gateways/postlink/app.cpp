/*
 * Runs one mail pass, or one submission of queued events, on a worker thread while the GUI thread
 * keeps the window, the tray icon and the timers. FormCreate prepares log, settings, switches and
 * tray in that order and ends in startWork, which starts the worker. The worker reaches the GUI
 * only through calls queued on qApp; in the other direction it polls atomic flags that ask it to
 * finish or to abort. Its result arrives in workDone, and killertimer limits the run and also
 * closes the program shortly after a normal pass. Shutdown goes through end(), and the destructor
 * joins the worker before the members it uses go away.
 */
#include "common/fsx.h"
#include "gateways/postlink/app.h"

#include "common/names.h"

#include "about/about.h"
#include "common/basedir.h"
#include "common/codepage.h"
#include "common/fdio.h"
#include "common/keymaterial.h"
#include "common/logrotate.h"
#include "common/scrambler.h"
#include "common/textfile.h"
#include "gateways/shared/logview.h"
#include "gateways/shared/runstate.h"
#include "lang/comp_rw.h"
#include "platform/tray.h"
#include "platform/window_registry.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QStyle>

namespace postlink {

namespace fs = common::fsx;
using gwshared::Level;

namespace {
constexpr const char* kTitle = "Email Gateway for Domora";
constexpr const char* kSubmitTitle = "eMail Submit for Domora";
// The worker's result, carried as an int through the queued call to workDone. PassDone is also the
// starting value, so a pass or submission that threw is reported as PassDone.
enum Outcome { PassDone = 0, QueueEmpty = 1, QueueSent = 2, QueueFailed = 3 };
// Firings of the watchdog left when a pass that did not end by itself is
// cut off in the middle of a transfer.
constexpr int kHardAbortBelow = 4;
} // namespace

// Builds the widgets, timers and actions but starts and connects nothing; Postlink::FormCreate
// does both once the settings are known. The objects made here have the form or its status bar as
// parent, so Qt deletes them with it.
TForm1::TForm1(QWidget* parent) : QWidget(parent) {
    setObjectName("TForm1");
    setWindowTitle(kTitle);
    // No taskbar button: the program lives in the tray.
    setWindowFlag(Qt::Tool);
    const auto view = gwshared::addLogView(this);
    Memo1 = view.memo;
    StatusBar1 = view.bar;
    StatusBar1->setSizeGripEnabled(false);
    panel0 = new QLabel(StatusBar1);
    panel0->setFixedWidth(300);
    panel1 = new QLabel(StatusBar1);
    panel1->setFixedWidth(50);
    StatusBar1->addWidget(panel0);
    StatusBar1->addWidget(panel1);
    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    killertimer = new QTimer(this);
    killertimer->setObjectName("killertimer");
    Timer2 = new QTimer(this);
    Timer2->setObjectName("Timer2");
    Timer2->setInterval(300);
    Results1 = new QAction("Results", this);
    Results1->setObjectName("Results1");
    About1 = new QAction("About", this);
    About1->setObjectName("About1");
    ShutDown1 = new QAction("Shut Down", this);
    ShutDown1->setObjectName("ShutDown1");
    resize(520, 300);
}

// Accepting the event only hides the window, since quitting on the last closed window is switched
// off. The signal is what leads to end().
void TForm1::closeEvent(QCloseEvent* event) {
    event->accept();
    emit closing();
}

// FormCreate already starts the worker, so base_ and form_ have to be set before it is called.
Postlink::Postlink(std::vector<std::string> args, std::string base) : args_(std::move(args)) {
    base_ = base.empty() ? common::systemPath(common::currentBaseDirectory()) : common::systemPath(base);
    form_ = std::make_unique<TForm1>();
    FormCreate();
}

// The flags go up before the join, or the join would wait for the pass to run its full course. The
// join comes before everything else because the worker uses log_, cfg_ and other members by way of
// `this`.
Postlink::~Postlink() {
    aborted_ = true;
    stopped_ = true;
    if (worker_.joinable()) worker_.join();
    // The reporter set in FormCreate captures `this` and must not outlive the object.
    common::setRefusalReporter({});
    // Only the marker this run made goes; whatever else took its name stays.
    const fs::path marker = base_ / "email.blk";
    if (const int err = common::ownFileOrNothing(marker); !common::notOwnFile(err)) {
        std::error_code ec;
        if (markerOurs_) fs::remove(marker, ec);
    } else if (!markerRefusalSaid_) {
        log_.add(common::ioErrorText("Error removing", marker, err) + "; it is left as it is", Level::Always);
    }
}

void Postlink::FormCreate() {
    QApplication::setApplicationDisplayName(kTitle);
    // The form is normally hidden, so closing the About box or the usage box would otherwise count
    // as closing the last window and quit the program.
    QApplication::setQuitOnLastWindowClosed(false);
    std::error_code ec;
    fs::create_directory(base_ / "emailsout", ec);
    // Without its folder the log would be lost line by line.
    if (!fs::is_directory(common::findCaseInsensitive(base_, "logs"), ec)) fs::create_directory(base_ / "logs", ec);
    // The result is kept and logged further down, once the log has the file name that belongs to
    // this run.
    const common::IoResult marked = gwshared::writeMarker(base_ / "email.blk");
    markerOurs_ = bool(marked);

    // Until the command line is read, lines go to the log without suffix.
    log_.setFile(gwshared::logsFile(base_, "emails", ""));
    // Log lines may come from the worker, and widgets may be touched only on the GUI thread, so
    // each line is queued. A queued line can still be waiting when the form is gone; the QPointer
    // is null by then and the line is dropped.
    QPointer<QPlainTextEdit> memo = form_->Memo1;
    log_.setSink([memo](const std::string& line) {
        const QString text = common::fromCp1250(line);
        QMetaObject::invokeMethod(
            qApp,
            [memo, text] {
                if (memo) memo->appendPlainText(text);
            },
            Qt::QueuedConnection);
    });

    // Settings files that are there but refused are said in the log, named.
    common::setRefusalReporter([this](const std::string& text) { log_.add(text, Level::Always); });

    std::string keyError;
    const common::KeyMaterial material = common::loadKeyMaterial(base_);
    auto scrambler = common::Scrambler::create(material, base_, &keyError);
    if (scrambler) {
        // Without a scrambler cfg_ stays default-constructed, and so the mail key taken from it
        // below does too.
        cfg_ = readEmailConfig(base_, *scrambler, log_);
    } else {
        log_.add("Can not read the key material: " + keyError, Level::Always);
    }
    key_.bytes = cfg_.mailKey;
    // Only a seed of exactly one byte is taken; otherwise dateSeed keeps its 0. Sender and
    // receiver need the same seed, or the check value in decodeEnciphered does not match.
    if (const auto seed = material.bytes("mail_date_seed"); seed && seed->size() == 1) key_.dateSeed = seed->front();
    log_.setDebug(cfg_.debug);

    lang::translateOnce(form_.get(), "plk", base_.string(), about::buildOf(about::Program::Postlink));
    about_ = std::make_unique<about::TAboutBox>(about::Program::Postlink);

    log_.add(std::string(69, '-'), Level::Debug);
    form_->Memo1->clear();

    sw_ = parseCommandLine(args_);
    if (sw_.usage) {
        form_->Timer1->stop();
        form_->killertimer->stop();
        auto* box = new QMessageBox(QMessageBox::Information, kTitle, QString::fromLatin1(usageText().c_str()),
                                    QMessageBox::Ok, form_.get());
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    }
    if (sw_.eventMode) QApplication::setApplicationDisplayName(kSubmitTitle);
    // In event mode the suffix is "e", so submissions and passes log to different files. The debug
    // level is set again because the switch can turn it on even where the settings do not.
    log_.setFile(gwshared::logsFile(base_, "emails", sw_.suffix));
    log_.setDebug(cfg_.debug || sw_.debug);
    log_.setErrors(sw_.exceptions);
    // Said in the log of this run, once: the marker is written only here.
    if (!marked) {
        log_.add(marked.error, Level::Always);
        markerRefusalSaid_ = true;
    }
    std::string why;
    // Rotation works on the file chosen just above, so it has to follow setFile. Only the case
    // where the log was deleted is reported.
    if (common::RotateLog(log_.file(), sw_.logLimit, std::chrono::system_clock::now(), &why) ==
        common::RotateResult::Deleted)
        log_.add("Log rotation failed, log removed: " + why, Level::Errors);

    // The window the supervisor finds and closes by its title.
    registry_ = std::make_unique<platform::WindowRegistry>();
    registry_->registerWidget(form_.get());
    registry_->setQuitHandler([this] { end(); });

    tray_ = std::make_unique<platform::Tray>(qApp->style()->standardIcon(QStyle::SP_DriveNetIcon),
                                             "eMail Gateway for Domora");
    tray_->menu()->addAction(form_->Results1);
    tray_->menu()->addAction(form_->About1);
    tray_->menu()->addAction(form_->ShutDown1);
    tray_->show();
    connect(tray_.get(), &platform::Tray::activated, this, [this] { Results1Click(); });

    connect(form_->Results1, &QAction::triggered, this, [this] { Results1Click(); });
    connect(form_->About1, &QAction::triggered, this, [this] { About1Click(); });
    connect(form_->ShutDown1, &QAction::triggered, this, [this] { end(); });
    connect(form_.get(), &TForm1::closing, this, [this] { end(); });
    connect(form_->killertimer, &QTimer::timeout, this, [this] { killertimerTimer(); });
    // A QTimer repeats by default, so the first firing stops it. The form appears only with
    // "/ontop"; otherwise it stays hidden until the tray asks for it.
    connect(form_->Timer2, &QTimer::timeout, this, [this] {
        form_->Timer2->stop();
        if (sw_.showForm) form_->show();
    });
    form_->Timer2->start();

    // Comes last: the worker builds its Gateway from base_, cfg_, sw_, key_ and log_, which must
    // be complete by then.
    startWork();
}

void Postlink::startWork() {
    // The first limit is 60 seconds for a submission and 30 for a pass. The gateway can start the
    // count anew through the restartWatchdog hook.
    restartWatchdog(sw_.eventMode ? 60000 : 30000);
    GatewayHooks hooks;
    // Queued calls may run after this object is gone, so they go through the QPointer. The hooks
    // that use plain `this` run directly on the worker, which the destructor joins.
    QPointer<Postlink> self(this);
    // A QTimer can be started and stopped only from its own thread, so the request is posted to
    // the GUI thread.
    hooks.restartWatchdog = [self](int ms) {
        QMetaObject::invokeMethod(
            qApp,
            [self, ms] {
                if (self) self->restartWatchdog(ms);
            },
            Qt::QueuedConnection);
    };
    hooks.aborted = [this] { return aborted_.load(); };
    hooks.finishing = [this] { return finishing_.load(); };
    hooks.stopped = [this] { return stopped_.load(); };
    hooks.smtpOpen = [this](bool open) { smtpOpen_ = open; };
    // A count and not a flag, as more than one POP3 connection can be open: two opened and one
    // closed leaves 1, still connected.
    hooks.popOpen = [this](bool open) { popOpen_ += open ? 1 : -1; };
    hooks.status = [self](const std::string& a, const std::string& b) {
        const QString ta = common::fromCp1250(a), tb = common::fromCp1250(b);
        QMetaObject::invokeMethod(
            qApp,
            [self, ta, tb] {
                if (self) self->ShowStatus(ta, tb);
            },
            Qt::QueuedConnection);
    };
    // Set before the thread exists. Set afterwards, it could overwrite the false of a worker that
    // had already finished, and the watchdog would wait for nothing.
    working_ = true;
    worker_ = std::thread([this, hooks, self] {
        int outcome = PassDone;
        // An exception that left the thread function would terminate the whole process, so it is
        // logged here and the run goes on to its normal end.
        try {
            Gateway gateway(base_, cfg_, sw_, key_, log_, hooks);
            if (sw_.eventMode) {
                switch (gateway.SubmitEventQueue()) {
                case Gateway::Submission::Nothing: outcome = QueueEmpty; break;
                case Gateway::Submission::Sent: outcome = QueueSent; break;
                case Gateway::Submission::Failed: outcome = QueueFailed; break;
                }
            } else {
                gateway.runPass();
            }
        } catch (const std::exception& e) {
            log_.add(std::string(sw_.eventMode ? "SMTP: Exception sending events: " : "POP3: Cant connect to host: ") +
                         e.what(),
                     Level::Always);
        }
        // Cleared before workDone is queued, so a watchdog firing in between already sees the work
        // as over.
        working_ = false;
        QMetaObject::invokeMethod(
            qApp,
            [self, outcome] {
                if (self) self->workDone(outcome);
            },
            Qt::QueuedConnection);
    });
}

// Runs on the GUI thread. The join is short, because posting this call is the last thing the
// worker does.
void Postlink::workDone(int outcome) {
    if (worker_.joinable()) worker_.join();
    if (terminating_) {
        end();
        return;
    }
    if (stopped_) return; // "About" was chosen: stay idle until "Shut Down"
    // An empty queue has nothing to wait for: the program ends at once, or stays idle with the
    // watchdog stopped when stayOpen is set.
    if (outcome == QueueEmpty) {
        form_->killertimer->stop();
        if (!sw_.stayOpen) end();
        return;
    }
    if (outcome == QueueFailed) form_->Timer1->stop();
    // One second later killertimerTimer finds working_ false and either closes the program or
    // leaves it open. If finishing_ is already set this call does nothing, and the timer that is
    // already ticking does the same job.
    restartWatchdog(1000);
}

void Postlink::restartWatchdog(int ms) {
    // Once the pass is to end, its steps no longer put the end off.
    if (stopped_ || finishing_) return;
    form_->killertimer->stop();
    form_->killertimer->setInterval(ms);
    form_->killertimer->start();
}

// Ends the run in steps. KillCount starts at 10: the first firing makes it 9 and sets finishing_,
// the seventh makes it 3 and sets aborted_, the eleventh makes it -1 and ends the wait even if the
// worker still runs. After the first firing they come a second apart, so a stalled transfer gets
// about six seconds before the abort. A worker that finishes earlier ends the count at the next
// firing.
void Postlink::killertimerTimer() {
    log_.add("kill: " + std::to_string(KillCount), Level::Debug);
    form_->Timer1->stop();
    form_->killertimer->setInterval(1000);
    --KillCount;
    if (working_) {
        if (popOpen_ > 0) log_.add("__pop connected", Level::Debug);
        if (smtpOpen_) log_.add("__smtp connected", Level::Debug);
        // The running command may end and the session with QUIT, so what
        // was retrieved is deleted; a server that stalls is cut off later.
        finishing_ = true;
        if (KillCount < kHardAbortBelow) aborted_ = true;
    }
    if (!working_ || KillCount < 0) {
        form_->killertimer->stop();
        if (sw_.stayOpen && !terminating_) {
            log_.add("Finished", Level::Debug);
            if (sw_.showForm) form_->show();
        } else {
            if (tray_) tray_->hide();
            end();
        }
    }
}

// Makes the first watchdog step at once instead of waiting for the run limit; if the pass is
// already finishing, the running count goes on. workDone then sees terminating_ and calls end(),
// even with stayOpen set. It touches timers, so it belongs on the GUI thread.
void Postlink::terminate() {
    terminating_ = true;
    if (!working_) {
        end();
        return;
    }
    if (!finishing_) killertimerTimer();
}

void Postlink::ShowStatus(const QString& text, const QString& second) {
    form_->panel0->setText(text);
    form_->panel1->setText(second);
    form_->StatusBar1->repaint();
}

void Postlink::Results1Click() {
    form_->setVisible(true);
    form_->show();
    form_->raise();
    form_->activateWindow();
}

// Stopping killertimer alone would not do, because the worker may ask for a restart; stopped_
// makes restartWatchdog refuse it and makes workDone return without closing. The worker sees the
// same flag through its hook.
void Postlink::About1Click() {
    sw_.stayOpen = true;
    stopped_ = true;
    form_->Timer1->stop();
    form_->killertimer->stop();
    about_->show();
}

// Several paths can lead here, and ending_ lets only the first one through. aborted_ tells a
// worker still running to give up, so the later join is not held up. The quit is queued, so the
// slot that called end() finishes first.
void Postlink::end() {
    if (ending_) return;
    ending_ = true;
    aborted_ = true;
    QMetaObject::invokeMethod(
        qApp, [] { QApplication::quit(); }, Qt::QueuedConnection);
}

} // namespace postlink
