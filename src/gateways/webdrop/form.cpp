/*
 * Builds the main window, carries settings between its boxes and a Settings value, and paces the
 * gateway's work. A start button arms Timer1; a tick reads the boxes on the GUI thread and posts a
 * job with its own copy to the worker, and the finished job has Timer1 re-armed through onGui().
 * The second timer, tmout, is the watchdog: once it expires or Cancel is clicked, it walks through
 * the shutdown stages until the application quits. The flags in RunState choose what the next tick
 * does.
 */
#include "common/fsx.h"
#include "common/codepage.h"
#include "gateways/webdrop/form.h"

#include "about/about.h"
#include "common/numbers.h"
#include "common/textfile.h"
#include "gateways/shared/logview.h"
#include "gateways/shared/textint.h"
#include "gateways/webdrop/worker.h"
#include "lang/comp_rw.h"
#include "platform/tray.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <filesystem>

namespace fs = common::fsx;

namespace webdrop {
namespace {

// Settings files are code page 1250; widgets hold Unicode.
QString q(const std::string& s) { return common::fromCp1250(s); }
std::string s(const QString& t) { return common::toCp1250(t); }

// Qt's parent owns the widget and deletes it with itself, so the members hold plain pointers.
template <class W>
W* make(QWidget* parent, const char* name) {
    auto* w = new W(parent);
    w->setObjectName(name);
    return w;
}

} // namespace

// Nothing runs yet when this returns: both timers have an interval and a handler but are not
// started.
TForm1::TForm1(FormParts parts, QWidget* parent)
    : QMainWindow(parent), st_(parts.state), gateway_(parts.gateway), worker_(parts.worker), log_(std::move(parts.log)),
      about_(parts.about), keepsFtpInit_(parts.keepsFtpInit) {
    setObjectName("Form1");
    auto* central = new QWidget(this);
    setCentralWidget(central);
    auto* layout = new QVBoxLayout(central);

    GroupBox1 = make<QGroupBox>(central, "GroupBox1");
    auto* form = new QFormLayout(GroupBox1);
    // `field` is an argument and so is built before its label: Edit1 becomes a child of GroupBox1
    // ahead of Label1.
    auto row = [&](QLabel*& label, const char* labelName, const char* caption, QWidget* field) {
        label = make<QLabel>(GroupBox1, labelName);
        label->setText(caption);
        form->addRow(label, field);
    };
    auto edit = [&](QLineEdit*& e, const char* name, const char* text = "") {
        e = make<QLineEdit>(GroupBox1, name);
        e->setText(text);
        return e;
    };
    // Created in the order of the language file.
    row(Label1, "Label1", "Host Name", edit(Edit1, "Edit1"));
    row(Label2, "Label2", "User Name", edit(Edit2, "Edit2"));
    row(Label3, "Label3", "Password", edit(Edit3, "Edit3"));
    Edit3->setEchoMode(QLineEdit::Password);
    row(Label4, "Label4", "Directory", edit(Edit4, "Edit4"));
    row(Label5, "Label5", "Retry Time [s]", edit(retry, "retry", "30"));
    row(Label6, "Label6", "Port", edit(Edit10, "Edit10", "21"));
    row(Label7, "Label7", "Time Out", edit(Edit9, "Edit9", "60000"));
    CheckBox3 = make<QCheckBox>(GroupBox1, "CheckBox3");
    CheckBox3->setText("Passive");
    form->addRow(CheckBox3);
    ComboBox2 = make<QComboBox>(GroupBox1, "ComboBox2");
    for (int i = 0; i <= 10; ++i) ComboBox2->addItem(QString::number(i));
    ComboBox2->setEditable(true);
    row(Label8, "Label8", "Report Level", ComboBox2);
    row(Label9, "Label9", "FW User Name", edit(fwu, "fwu"));
    row(Label10, "Label10", "FW Password", edit(fwp, "fwp"));
    fwp->setEchoMode(QLineEdit::Password);
    ComboBox1 = make<QComboBox>(GroupBox1, "ComboBox1");
    ComboBox1->addItems({"User", "Site", "Open"});
    ComboBox1->setEditable(true);
    // Adding items to an empty box selects the first one; -1 takes that back, so no type is
    // preset.
    ComboBox1->setCurrentIndex(-1);
    row(Label11, "Label11", "FW Type", ComboBox1);
    fwa = make<QCheckBox>(GroupBox1, "fwa");
    fwa->setText("FW Authenticate");
    form->addRow(fwa);
    row(Label12, "Label12", "Proxy Address", edit(proxy, "proxy"));
    row(Label13, "Label13", "Proxy Port", edit(proxport, "proxport", "0"));
    RadioButton1 = make<QRadioButton>(GroupBox1, "RadioButton1");
    RadioButton1->setText("Full");
    RadioButton1->setChecked(true);
    RadioButton2 = make<QRadioButton>(GroupBox1, "RadioButton2");
    RadioButton2->setText("Incremental");
    form->addRow(RadioButton1, RadioButton2);
    // No widget stands behind this member, so code that walks the labels has to expect null.
    Label14 = nullptr;
    layout->addWidget(GroupBox1);
    CheckBox1 = make<QCheckBox>(central, "CheckBox1");
    CheckBox1->setText("Debug Mode");
    layout->addWidget(CheckBox1);
    Memo1 = make<QPlainTextEdit>(central, "Memo1");
    Memo1->setReadOnly(true);
    gwshared::boundMemo(Memo1);
    Memo1->hide();
    layout->addWidget(Memo1);

    auto* bar = new QToolBar(this);
    bar->setObjectName("ToolBar1");
    addToolBar(bar);
    auto speed = [&](QToolButton*& b, const char* name, const char* text) {
        b = make<QToolButton>(bar, name);
        b->setText(text);
        bar->addWidget(b);
    };
    speed(SpeedButton1, "SpeedButton1", "Cancel and Terminate");
    speed(SpeedButton3, "SpeedButton3", "About Home Page Uploader");
    speed(SpeedButton4, "SpeedButton4", "Recreate Directory Structure");
    speed(SpeedButton5, "SpeedButton5", "Synchronize Files");
    Button1 = make<QPushButton>(central, "Button1");
    Button1->setText("Upload Files to WWW Server");
    Button1->hide();
    About = make<QPushButton>(central, "About");
    About->setText("About");
    About->hide();
    Cancel = make<QPushButton>(central, "Cancel");
    Cancel->setText("Cancel");
    Cancel->hide();
    auto* status = new QStatusBar(this);
    status->setObjectName("StatusBar1");
    setStatusBar(status);
    const int widths[3] = {100, 100, 600};
    for (int i = 0; i < 3; ++i) {
        panels[i] = new QLabel(status); // panels are no texts of the language file
        panels[i]->setMinimumWidth(widths[i]);
        status->addWidget(panels[i]);
    }
    // Both timers repeat, so their handlers stop them first and start them again when the next
    // tick is wanted.
    Timer1 = new QTimer(this);
    Timer1->setInterval(3000);
    tmout = new QTimer(this);
    tmout->setInterval(60000);
    connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
    connect(tmout, &QTimer::timeout, this, &TForm1::tmoutTimer);
    connect(SpeedButton1, &QToolButton::clicked, this, &TForm1::CancelClick);
    connect(Cancel, &QPushButton::clicked, this, &TForm1::CancelClick);
    connect(SpeedButton3, &QToolButton::clicked, this, &TForm1::AboutClick);
    connect(About, &QPushButton::clicked, this, &TForm1::AboutClick);
    connect(SpeedButton4, &QToolButton::clicked, this, &TForm1::SpeedButton4Click);
    connect(SpeedButton5, &QToolButton::clicked, this, &TForm1::SpeedButton5Click);

    setWindowTitle(kTitle);
    About->setToolTip(QString("About ") + kTitle);
    SpeedButton3->setToolTip(About->toolTip());
    SpeedButton4->setToolTip(Button1->toolTip());
    SpeedButton5->setToolTip(CheckBox1->toolTip());

    TrayIcon1 = new platform::Tray(QApplication::windowIcon().isNull() ? style()->standardIcon(QStyle::SP_DriveNetIcon)
                                                                       : QApplication::windowIcon(),
                                   "FTP Gateway for Domora", this);
    TrayIcon1->setObjectName("TrayIcon1");
    QAction* view = TrayIcon1->menu()->addAction("View Results");
    QAction* aboutItem = TrayIcon1->menu()->addAction("About");
    QAction* exitItem = TrayIcon1->menu()->addAction("Exit");
    connect(view, &QAction::triggered, this, [this] { show(); });
    connect(aboutItem, &QAction::triggered, this, &TForm1::AboutClick);
    // Quits at once, without the stages CancelClick() goes through.
    connect(exitItem, &QAction::triggered, this, [this] {
        log("Before terminate 16", st_.debug);
        QApplication::quit();
    });
    connect(TrayIcon1, &platform::Tray::activated, this, [this] { show(); });
}

TForm1::~TForm1() = default;

void TForm1::log(const std::string& m, bool enabled) {
    if (log_) log_(m, enabled);
}

// Reads widgets, so it belongs on the GUI thread; the handlers call it there and hand the worker
// the result by value.
Settings TForm1::settingsFromControls() const {
    Settings x;
    x.host = s(Edit1->text());
    x.user = s(Edit2->text());
    x.password = s(Edit3->text());
    x.directory = s(Edit4->text());
    x.retry = s(retry->text());
    x.port = s(Edit10->text());
    x.timeout = s(Edit9->text());
    x.passive = CheckBox3->isChecked();
    x.reportLevel = s(ComboBox2->currentText());
    x.fwUser = s(fwu->text());
    x.fwPassword = s(fwp->text());
    x.fwType = s(ComboBox1->currentText());
    // The word and the index can disagree: after showSettings() the word is set while the index is
    // -1.
    x.fwTypeIndex = ComboBox1->currentIndex();
    x.fwAuthenticate = fwa->isChecked();
    x.proxy = s(proxy->text());
    x.proxyPort = s(proxport->text());
    x.incrementalChecked = RadioButton2->isChecked();
    x.debugChecked = CheckBox1->isChecked();
    // No box shows this value; it is passed on from the last showSettings() so that a round trip
    // keeps it.
    x.fiter = fiter_;
    return x;
}

void TForm1::showSettings(const Settings& x) {
    Edit1->setText(q(x.host));
    Edit2->setText(q(x.user));
    Edit3->setText(q(x.password));
    Edit4->setText(q(x.directory));
    retry->setText(q(x.retry));
    Edit10->setText(q(x.port));
    Edit9->setText(q(x.timeout));
    CheckBox3->setChecked(x.passive);
    ComboBox2->setEditText(q(x.reportLevel));
    fwu->setText(q(x.fwUser));
    fwp->setText(q(x.fwPassword));
    // The switches write the word only; no item is selected.
    ComboBox1->setCurrentIndex(-1);
    ComboBox1->setEditText(q(x.fwType));
    fwa->setChecked(x.fwAuthenticate);
    proxy->setText(q(x.proxy));
    proxport->setText(q(x.proxyPort));
    // Both buttons are set because Qt ignores unchecking the checked one of an exclusive pair:
    // going back to full works through checking RadioButton1.
    RadioButton2->setChecked(x.incrementalChecked);
    RadioButton1->setChecked(!x.incrementalChecked);
    CheckBox1->setChecked(x.debugChecked);
    fiter_ = x.fiter;
}

void TForm1::writeFtpInit() {
    if (!keepsFtpInit_) return;
    // A failed write is logged and the run goes on.
    if (auto r = common::writeLines(ftpInitPath(), ftpInitLines(settingsFromControls()), common::Durability::Durable);
        !r)
        log(r.error, true);
}

void TForm1::post(std::function<void()> job) { worker_.post(std::move(job)); }

// Queues `fn` for the form's own thread, as jobs on the worker may not touch widgets or timers.
// With the form as context, a call still queued when it is destroyed is dropped.
void TForm1::onGui(std::function<void()> fn) { QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection); }

void TForm1::ftpConnected() {
    GroupBox1->hide();
    CheckBox1->hide();
}

// ---------------------------------------------------------------- watchdog

void TForm1::armWatchdog(int ms) {
    // The stages choose their own intervals; a request arriving late from the gateway would
    // otherwise restart the wait.
    if (staged_) return;
    tmout->stop();
    tmout->setInterval(ms);
    tmout->start();
}

void TForm1::startWatchdog() {
    if (!staged_) tmout->start();
}

void TForm1::stopWatchdog() {
    if (!staged_) tmout->stop();
}

void TForm1::setWatchdogInterval(int ms) {
    if (!staged_) tmout->setInterval(ms);
}

// ---------------------------------------------------------------- timers

void TForm1::Timer1Timer() {
    log("tm " + std::to_string(st_.ticks), st_.debug);
    // The timer stays stopped while the job runs, so a cycle longer than the retry interval does
    // not pile up further ones.
    Timer1->stop();
    if (st_.terminating) {
        // Ending without a staged shutdown under way would leave the program
        // idle for ever.
        if (!staged_) QApplication::quit();
        return;
    }
    if (st_.activity) log(std::string(50, '-'), true);
    st_.activity = false;
    st_.ticks++;
    const Settings settings = settingsFromControls();
    st_.retryIntervalMs = gwshared::IntOrDefault(settings.retry, 30) * 1000;
    // Runs at the end of a job on the worker, when this handler may have returned, so the jobs
    // hold a copy. QTimer must be started from its own thread, hence onGui().
    auto again = [this] {
        onGui([this] {
            Timer1->stop();
            Timer1->setInterval(st_.retryIntervalMs);
            Timer1->start();
        });
    };
    if (st_.firstConnect) {
        log("fttimer", st_.debug);
        // The first tick connects and nothing more; with this flag cleared, the next tick goes on
        // to a cycle.
        st_.firstConnect = false;
        writeFtpInit();
        Memo1->show();
        post([this, settings, again] {
            gateway_.setSettings(settings);
            gateway_.connectFtp();
            again();
        });
    } else if (st_.recreationRequest) {
        log("tm recreate dirs", st_.debug);
        // Called from here, the sender is Timer1 and not the button, so that handler posts the
        // recreation without re-arming. It also starts Timer1, which is stopped again below; the
        // job posted behind the recreation re-arms it.
        SpeedButton4Click();
        Timer1->stop();
        post([again] { again(); });
    } else {
        log("tm perform", st_.debug);
        post([this, settings, again] {
            gateway_.setSettings(settings);
            // On false nothing here re-arms Timer1 and the cycles end.
            if (gateway_.performCycle()) again();
        });
    }
}

void TForm1::tmoutTimer() {
    log("Time Out Timer", st_.debug);
    Timer1->stop();
    tmout->stop();
    // After CancelClick() the first tick comes at 5000 ms, stage 0 sets 3000 and stage 1 runs with
    // 1000, so stage 2 quits after about 9 seconds. When the watchdog itself expires, stage 0
    // starts the same chain from there.
    tmout->setInterval(st_.terminating ? 1000 : 60000);
    if (!st_.terminating) log("not terminated timeout", st_.debug);
    switch (st_.watchdogStage) {
    case 0:
        staged_ = true;
        if (st_.putting || st_.getting) gateway_.client().abort();
        tmout->setInterval(3000);
        tmout->start();
        st_.terminating = true;
        log("FTP Terminated - Timeout", st_.debug);
        break;
    case 1:
        log("Disconnect Ftp", st_.debug);
        // Whatever still blocks the worker ends now; it then closes the connection.
        gateway_.client().abort();
        // libcurl allows a handle in one thread at a time, so the disconnect is left to the
        // worker. A failure is logged there and does not hold up the stages, which go on by timer.
        post([this] {
            try {
                if (gateway_.client().connected()) gateway_.client().disconnect();
            } catch (const std::exception& e) {
                log(std::string("Error disconnecting: ") + e.what(), st_.errorLogging);
            }
        });
        break;
    case 2:
        log("Application Termination", st_.debug);
        tmout->start();
        log("befor", st_.debug);
        QApplication::quit();
        break;
    case 3: log("killing me softly", true); break;
    default: break;
    }
    // Each expiry advances one stage, whether or not the posted work has finished.
    st_.watchdogStage++;
    tmout->start();
}

// Starts the staged shutdown with a wait of 5 seconds before stage 0. A second click starts that
// wait and the stages over.
void TForm1::CancelClick() {
    log("Exit Application it could take 10s", st_.debug);
    st_.terminating = true;
    Timer1->stop();
    tmout->stop();
    tmout->setInterval(5000);
    tmout->start();
    st_.watchdogStage = 0;
    staged_ = true;
}

void TForm1::AboutClick() {
    if (about_) about_->show();
}

// Prepares a normal run: firstConnect makes the next tick connect. The mode follows the radio
// buttons, while debug is switched on by the box and not off.
void TForm1::SpeedButton5Click() {
    for (QToolButton* b : {SpeedButton4, SpeedButton5}) {
        b->setAutoRaise(true);
        b->setEnabled(false);
    }
    st_.incremental = false;
    st_.recreationRequest = false;
    st_.firstConnect = true;
    Timer1->start();
    if (CheckBox1->isChecked()) st_.debug = true;
    if (RadioButton2->isChecked()) st_.incremental = true;
}

void TForm1::SpeedButton4Click() {
    Memo1->show();
    if (CheckBox1->isChecked()) st_.debug = true;
    writeFtpInit();
    for (QToolButton* b : {SpeedButton4, SpeedButton5}) {
        b->setAutoRaise(true);
        b->setEnabled(false);
    }
    st_.incremental = false;
    st_.recreationRequest = true;
    st_.firstConnect = false;
    Timer1->start();
    if (RadioButton2->isChecked()) st_.incremental = true;
    const Settings settings = settingsFromControls();
    // sender() holds only while the slot runs, so it is read here and not in the job. On a click
    // the job re-arms Timer1 itself with 3000 ms; on a call from Timer1Timer() that handler does
    // it.
    const bool fromButton = sender() == SpeedButton4;
    post([this, settings, fromButton] {
        gateway_.setSettings(settings);
        gateway_.recreate();
        if (fromButton)
            onGui([this] {
                Timer1->stop();
                Timer1->setInterval(3000);
                Timer1->start();
            });
    });
}

} // namespace webdrop
