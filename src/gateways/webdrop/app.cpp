/*
 * Builds the program's objects, connects them by callbacks and takes them down again in a fixed
 * order. The constructor makes the gateway and worker, then the form that refers to them, and
 * formCreate() merges settings from files and the command line. What the gateway and the log
 * report goes to the form through onGui(), which queues it on the form's thread. finish() stops
 * timers and work, settles the exit code and flushes the log.
 */
#include "common/fsx.h"
#include "common/codepage.h"
#include "gateways/webdrop/app.h"

#include "about/about.h"
#include "common/textfile.h"
#include "common/logrotate.h"
#include "gateways/shared/runstate.h"
#include "gateways/webdrop/startup.h"
#include "lang/comp_rw.h"
#include "platform/tray.h"
#include "platform/window_registry.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTimer>

#include <filesystem>

namespace fs = common::fsx;

namespace webdrop {
namespace {

QString q(const std::string& s) { return common::fromCp1250(s); }

} // namespace

// The form takes references to the gateway and worker, so both must exist before it. Hooks called
// in the meantime are dropped by onGui(), as form_ is still null.
App::App(std::vector<std::string> args, std::string root)
    : root_(std::move(root)), args_(std::move(args)), appTitle_(kTitle), log_(gwshared::logsFile(root_, "ftp", "")) {
    // A pass logs a line per file: copying the whole log after each would
    // cost the square of its size.
    log_.copyTwinInBatches(true);
    // Names and settings reach log lines: none may start a line of its own.
    log_.setOneLine(true);
    QObject::connect(&twinTimer_, &QTimer::timeout, [this] { log_.flushTwin(); });
    twinTimer_.start(1000);
    const LogFn logFn = [this](const std::string& m, bool on) { log(m, on); };
    gateway_ = std::make_unique<Gateway>(root_, st_, logFn, gatewayHooks());
    worker_ = std::make_unique<Worker>(logFn);
    about_ = std::make_unique<about::TAboutBox>(about::Program::Webdrop);
    form_ = std::make_unique<TForm1>(FormParts{
        .state = st_,
        .gateway = *gateway_,
        .worker = *worker_,
        .log = logFn,
        .about = about_.get(),
        .keepsFtpInit = args_.empty(),
    });
    // Must come before the title is used below: the command line read in here can replace it.
    formCreate();
    QApplication::setApplicationDisplayName(appTitle_);
    registry_ = std::make_unique<platform::WindowRegistry>();
    registry_->registerWidget(form_.get());
    if (appTitle_ != form_->windowTitle()) registry_->registerWindow(appTitle_, [] { QApplication::quit(); });
}

// Covers a run whose owner never called finish(); a second call returns at once.
App::~App() { finish(); }

void App::formCreate() {
    TForm1& form = *form_;
    // The text is converted first and captured by value, because the line may be gone by the time
    // the queued call runs.
    log_.setSink([this](const std::string& line) {
        const QString text = q(line);
        onGui([this, text] { form_->Memo1->appendPlainText(text); });
    });
    Settings settings;
    std::error_code ec;
    // A run with arguments ignores the saved file and starts from the defaults in Settings.
    if (args_.empty() && fs::exists(ftpInitPath(), ec)) readFtpInit(ftpInitPath(), settings);
    fs::create_directories(root_ + "ble", ec);
    fs::create_directories(root_ + "temp", ec);
    if (const std::string host = generalsHost(root_); !host.empty()) settings.host = host;
    form.showSettings(settings);
    if (auto r = lang::translateOnce(&form, "ftp", root_, lang::Build::Wide); !r.ok) log(common::toCp1250(r.message), true);
    const CommandLine cl = parseCommandLine(args_, root_, settings, st_);
    appTitle_ = q(cl.title);
    // Supervisors find a program by its window titles: webdropev's form and
    // tray carry its own title, never the one webdrop is watched by.
    if (appTitle_ != QString::fromLatin1(kTitle)) {
        form.setWindowTitle(appTitle_);
        form.TrayIcon1->setToolTip(appTitle_);
    }
    // The password file is the last resort. A password given on the command line keeps it from
    // being read, even if the value in settings is empty.
    if (!cl.passwordGiven && settings.password.empty()) {
        std::string error;
        settings.password = passwordFile(root_, &error);
        if (!error.empty()) log(error, true);
    }
    // Both secrets are registered before the lines collected by the command line parser are
    // logged, since those could contain them.
    log_.addSecret(settings.password);
    log_.addSecret(settings.fwPassword);
    // Shown a second time because the password may have been filled in since the first call.
    form.showSettings(settings);
    for (const auto& line : cl.debugLines) log(line, st_.debug);
    for (const auto& line : cl.logLines) log(line, true);
    if (cl.showUsage) {
        // Opened with show() and not exec(), so that start-up goes on while the usage text is up;
        // the box deletes itself when closed.
        auto* box = new QMessageBox(QMessageBox::Information, appTitle_, kUsage, QMessageBox::Ok, &form);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->show();
    }
    form.TrayIcon1->show();

    if (!args_.empty()) form.Timer1->start(3000);
    common::RotateLog(gwshared::logsFile(root_, "ftp", st_.suffix), st_.logSizeLimit);
    if (cl.erase) {
        form.CancelClick();
        log("before terminate 20", st_.debug);
        // The event loop may not be running yet, and a direct quit() would then be lost. The
        // queued one waits until the loop starts.
        requestEnd();
    }
}

// The callbacks that touch the form go through onGui(), so the gateway can call them from the
// worker's thread. They return before the form has acted, and their arguments are captured by
// value for that reason.
Hooks App::gatewayHooks() {
    return Hooks{
        .armWatchdog = [this](int ms) { onGui([this, ms] { form_->armWatchdog(ms); }); },
        .startWatchdog = [this] { onGui([this] { form_->startWatchdog(); }); },
        .stopWatchdog = [this] { onGui([this] { form_->stopWatchdog(); }); },
        .setWatchdogInterval = [this](int ms) { onGui([this, ms] { form_->setWatchdogInterval(ms); }); },
        .requestEnd = [this] { requestEnd(); },
        .status =
            [this](int panel, const std::string& text) {
                const QString t = q(text);
                onGui([this, panel, t] { form_->panels[panel]->setText(t); });
            },
        .showMemo = [this] { onGui([this] { form_->Memo1->show(); }); },
        .connected = [this] { onGui([this] { form_->ftpConnected(); }); },
        .saveMemo =
            [this](const fs::path& file) {
                // The memo is read when the queued call runs, so lines queued before it are in the
                // saved file.
                onGui([this, file] {
                    common::replaceFileAtomically(file, common::toCp1250(form_->Memo1->toPlainText()),
                                                  common::Durability::Snapshot);
                });
            },
        .passEnded = [this] { log_.flushTwin(); },
        .memoLine =
            [this](const std::string& line) {
                const QString t = q(line);
                onGui([this, t] { form_->Memo1->appendPlainText(t); });
            },
    };
}

void App::log(const std::string& m, bool enabled) {
    if (enabled) log_.add(m, true);
}

void App::onGui(std::function<void()> fn) {
    // With the form as context object, Qt runs fn on the form's thread and discards calls still
    // waiting when the form is destroyed.
    if (form_) QMetaObject::invokeMethod(form_.get(), std::move(fn), Qt::QueuedConnection);
}

void App::requestEnd() {
    onGui([] { QApplication::quit(); });
}

int App::finish() {
    if (finished_) return st_.exitCode;
    finished_ = true;
    st_.terminating = true;
    // The exit code is the number of upload attempts, so 3 attempts give 3; with none it is 65000.
    st_.exitCode = st_.uploadAttempts > 0 ? st_.uploadAttempts.load() : 65000;
    // The timers stop first so that they start nothing new during the shutdown. The client is
    // aborted before the worker is stopped, so that a blocking transfer does not hold up the stop.
    form_->Timer1->stop();
    form_->tmout->stop();
    gateway_->client().abort();
    worker_->stop();
    try {
        gateway_->shutdown();
    } catch (const std::exception& e) {
        log(std::string("Error disconnecting: ") + e.what(), st_.errorLogging);
    }
    twinTimer_.stop();
    // Comes after the shutdown so that an error logged there still reaches the twin; the timer
    // that would have copied it has stopped.
    log_.flushTwin();
    return st_.exitCode;
}

} // namespace webdrop
