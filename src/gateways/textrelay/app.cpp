/*
 * Joins the settings, the log, the message store, the modem engine and the window into one
 * program. The engine drives the work through hooks: it asks for the next outgoing message,
 * reports it sent or refused, hands over inbox listings and tells when a script is done. Message
 * lines from the store and the engine meet in admem, which logs and shows them. A shutdown request
 * goes to the engine first; its finished signal then ends the application.
 */
#include "common/fsx.h"
#include "gateways/textrelay/app.h"

#include <cstdio>

#include "common/codepage.h"
#include "common/textfile.h"
#include "platform/system.h"

#include <QApplication>

#include <exception>

namespace fs = common::fsx;

namespace textrelay {
namespace {

// Lets the constructor's initialiser list make both folders before the settings are read. An
// error, such as a folder that cannot be made, is passed over.
Settings readSettingsAfterFolders(const fs::path& base) {
    std::error_code ec;
    fs::create_directory(base / "smsout", ec);
    fs::create_directory(base / "smsin", ec);
    return readSettings(base);
}

} // namespace

// The initialisers use base_ and settings_, not the moved-from parameter, so the class must
// declare base_ before settings_ and both before messages_.
App::App(fs::path base)
    : base_(std::move(base)), settings_(readSettingsAfterFolders(base_)), log_(base_),
      messages_(base_, settings_, [this](const std::string& text) { admem(text); }) {
    engine_ = std::make_unique<ModemEngine>(engineConfig(), base_, engineHooks());
    // form_ is the context object: the connection ends with it, so the lambda cannot touch a
    // destroyed window.
    QObject::connect(engine_.get(), &ModemEngine::finished, &form_, [this](int code) {
        form_.RxTrayIcon1->hide();
        QApplication::exit(code);
    });
    form_.onShutdown = [this] { engine_->shutdown(); };
    registry_.registerWindow("Sms Gateway for Domora", [this] { engine_->shutdown(); });
    registry_.setQuitHandler([this] { engine_->shutdown(); });
}

App::~App() = default;

void App::start() {
    // Done before the engine starts, so the store has recovered before the first outgoing message
    // is asked for.
    messages_.recover();
    engine_->touchMarker();
    form_.RxTrayIcon1->show();
    // Queued, so start() returns first and the engine begins from the event loop.
    QMetaObject::invokeMethod(
        engine_.get(), [this] { engine_->start(); }, Qt::QueuedConnection);
}

void App::admem(const std::string& text) {
    std::string line;
    try {
        line = log_.write(text);
    } catch (const std::exception& e) {
        // The write threw before giving back its line, so a stamped one is made here and the
        // window still shows the message.
        line = logDateTime() + " " + text;
        form_.Memo1->appendPlainText(QString("Log: ") + e.what());
        // Where the log cannot say it, the program's output does.
        std::fprintf(stderr, "%s Log: %s\n", logDateTime().c_str(), e.what());
    }
    std::string balloon = text;
    for (char& c : balloon)
        if (c == 0x1A) c = ' ';
    // In debug mode the balloon shows the last command in place of this text; the logged line
    // keeps it. engine_ is still empty while the constructor runs, and a message from then gets an
    // empty command.
    if (settings_.debug && text.find("Response Check") != std::string::npos)
        balloon = engine_ ? engine_->lastCommandText() : std::string();
    form_.showLine(common::fromCp1250(line), common::fromCp1250("textrelay: " + balloon));
}

EngineConfig App::engineConfig() const {
    EngineConfig config;
    config.portName = settings_.port;
    config.device = platform::comPortDevice(settings_.port);
    // Any absolute path names a device as it stands (a link to a pty, say).
    if (config.device.empty() && !settings_.port.empty() && settings_.port.front() == '/')
        config.device = settings_.port;
    config.speed = settings_.speed;
    config.debug = settings_.debug;
    config.answerInterval = settings_.answerInterval;
    config.commandGap = settings_.commandGap;
    config.runLimit = settings_.runLimit;
    return config;
}

// The hooks hold `this`, so they may be called only while the App lives. Each lambda takes its own
// copy of `guarded`, which is gone as a local once this returns.
EngineHooks App::engineHooks() {
    // No exception may leave a hook: it becomes a message line.
    auto guarded = [this](const char* what, auto&& fn) {
        try {
            fn();
        } catch (const std::exception& e) {
            admem(std::string(what) + ": " + e.what());
        }
    };
    return EngineHooks{
        .admem = [this](const std::string& text) { admem(text); },
        .setresulta = [this](const std::string& t) { form_.setresulta(common::fromCp1250(t)); },
        .setresults = [this](const std::string& t) { form_.setresults(common::fromCp1250(t)); },
        .nextOutgoing =
            [this, guarded] {
                SendItem item;
                guarded("Outbox", [&] {
                    // current_ is the one message in hand: `sent` and `refused` act on it, so the
                    // outcome must be reported before the next one is asked for.
                    current_ = messages_.NextOutgoingSms();
                    item.present = current_.present;
                    item.argument = current_.argument;
                    item.body = current_.body;
                    item.shown = current_.number + ": <" + current_.text + ">";
                });
                return item;
            },
        .sent = [this, guarded] { guarded("Outbox", [&] { messages_.markSent(current_); }); },
        .refused = [this, guarded](
                       const std::string& reason) { guarded("Outbox", [&] { messages_.refused(current_, reason); }); },
        .readList =
            [this, guarded](const std::string& listing) {
                // If reading the listing throws, this stays empty and the engine is given nothing
                // to delete.
                std::vector<int> deletes;
                guarded("Inbox", [&] {
                    deletes =
                        settings_.pduMode ? messages_.ReadSmsListPdu(listing) : messages_.ReadSmsListText(listing);
                });
                return deletes;
            },
        .scriptDone =
            [this, guarded](const std::vector<std::string>& params) {
                // One guard covers all three steps: if the battery and signal check throws,
                // phone.log is not written and the log check does not run.
                guarded("End of script", [&] {
                    messages_.CheckBatterySignal(params);
                    common::writeLines(base_ / "phone.log", params, common::Durability::Snapshot);
                    log_.chklog();
                });
            },
    };
}

} // namespace textrelay
