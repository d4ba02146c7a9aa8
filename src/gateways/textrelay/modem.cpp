#include "common/fsx.h"
#include "gateways/textrelay/modem.h"

#include "common/fdio.h"
#include "common/names.h"
#include "common/text.h"
#include "common/textfile.h"

#include <chrono>
#include <vector>

namespace fs = common::fsx;

namespace textrelay {

namespace {
constexpr std::chrono::milliseconds kWriteTimeout{5000};
// A command and its line end must fit the write buffer of 5556 bytes.
constexpr std::size_t kMaxCommand = 5553;
constexpr std::size_t kMaxReceive = 1 << 20;
const std::string kCrLf = "\r\n";

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Line ends as "," for the status bar.
std::string statusText(const std::string& text) {
    std::string t = common::trim(text), out;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '\r' && i + 1 < t.size() && t[i + 1] == '\n') {
            out.push_back(',');
            ++i;
        } else if (t[i] == '\r' || t[i] == '\n') {
            out.push_back(',');
        } else {
            out.push_back(t[i]);
        }
    }
    return out;
}

// The modem's refusal of a message after its body: "ERROR" or
// "+CMS ERROR: n" as a whole line.
std::string refusalIn(const std::string& rx) {
    if (rx.find("\r\nERROR\r\n") != std::string::npos) return "ERROR";
    auto p = rx.find("+CMS ERROR");
    if (p == std::string::npos) return {};
    auto e = rx.find(kCrLf, p);
    if (e == std::string::npos) return {};
    return rx.substr(p, e - p);
}
} // namespace

std::vector<ScriptLine> parseScript(const std::vector<std::string>& lines) {
    std::vector<std::string> commands, answers;
    for (const auto& l : lines) {
        if (startsWith(l, ">")) commands.push_back(l.substr(1, kMaxCommand));
        if (startsWith(l, "<")) answers.push_back(l.substr(1));
    }
    std::vector<ScriptLine> out;
    for (std::size_t i = 0; i < commands.size(); ++i)
        out.push_back({commands[i], i < answers.size() ? answers[i] : std::string()});
    return out;
}

bool listingComplete(std::string_view buffer, std::string_view finalText) {
    std::string tail = std::string(finalText) + kCrLf;
    if (finalText.empty() || buffer.size() < tail.size()) return false;
    if (buffer.substr(buffer.size() - tail.size()) != tail) return false;
    if (buffer.size() > tail.size() && buffer[buffer.size() - tail.size() - 1] != '\n') return false;
    // Walk the lines: the one after a header is a message text, whatever it holds.
    bool bodyNext = false;
    std::size_t start = 0;
    while (start < buffer.size()) {
        std::size_t nl = buffer.find('\n', start);
        std::string_view line = buffer.substr(start, nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        bool isBody = bodyNext;
        bodyNext = !isBody && startsWith(line, "+CMGL:");
        start = nl + 1;
        if (start >= buffer.size()) return !isBody && line == finalText;
    }
    return false;
}

ModemEngine::ModemEngine(EngineConfig config, fs::path base, EngineHooks hooks, QObject* parent)
    : QObject(parent), config_(std::move(config)), base_(std::move(base)), hooks_(std::move(hooks)) {
    commandTimer.setObjectName("commandTimer");
    ResponseTimer.setObjectName("ResponseTimer");
    DeleteTimer.setObjectName("DeleteTimer");
    KillAppTimer.setObjectName("KillAppTimer");
    ResponseTimer.setInterval(config_.answerInterval);
    connect(&commandTimer, &QTimer::timeout, this, &ModemEngine::commandTimerTimer);
    connect(&ResponseTimer, &QTimer::timeout, this, &ModemEngine::ResponseTimerTimer);
    connect(&DeleteTimer, &QTimer::timeout, this, &ModemEngine::DeleteTimerTimer);
    connect(&KillAppTimer, &QTimer::timeout, this, &ModemEngine::KillAppTimerTimer);
}

ModemEngine::~ModemEngine() {
    notifier_.reset();
    port_.close();
}

void ModemEngine::admem(const std::string& text) {
    if (!stopped_ && hooks_.admem) hooks_.admem(text);
}

const std::string& ModemEngine::answerAt(std::size_t i) const {
    static const std::string empty;
    return i < script_.size() ? script_[i].answer : empty;
}

common::IoResult markRun(const fs::path& base) {
    // Only a marker of ours is made anew: a link may lead anywhere, and a
    // pipe or a folder there is someone else's.
    const fs::path marker = base / "sms.blk";
    if (const int err = common::ownFileOrNothing(marker); common::notOwnFile(err))
        return {common::ioErrorText("Error writing", marker, err) + "; it is left as it is"};
    return common::replaceFileAtomically(marker, "", common::Durability::Snapshot);
}

void ModemEngine::touchMarker() {
    const common::IoResult marked = markRun(base_);
    if (marked) {
        markerOurs_ = true;
        return;
    }
    // No reader needs it whole: a marker that cannot be made (a full disk)
    // changes nothing. Something not ours at its name is said, once.
    if (common::notOwnFile(common::ownFileOrNothing(base_ / "sms.blk")) && !markerRefusalSaid_) {
        markerRefusalSaid_ = true;
        admem(marked.error);
    }
}

void ModemEngine::stopAll() {
    commandTimer.stop();
    ResponseTimer.stop();
    DeleteTimer.stop();
    KillAppTimer.stop();
}

void ModemEngine::start() {
    started_.start();
    platform::SerialSettings line;
    line.baud = config_.speed;
    std::vector<platform::SerialFault> faults;
    bool opened = !config_.device.empty() && port_.open(config_.device, line, faults);
    for (const auto& fault : faults) {
        // A device without line settings is no serial line (/dev/zero, a
        // file): nothing it gives is a modem's answer.
        if (fault.stage == platform::SerialFault::Stage::ReadParams) {
            admem("cant read com params: " + fault.detail);
            port_.close();
            opened = false;
        }
        if (fault.stage == platform::SerialFault::Stage::SetParams) admem("cant set comm params");
    }
    if (!opened) {
        admem("Can not Connect to: " + config_.portName);
        exitCode_ = 2;
        endOfModemThread();
        return;
    }
    outgoing_ = hooks_.nextOutgoing ? hooks_.nextOutgoing() : SendItem{};
    if (auto lines = common::readLines(common::findCaseInsensitive(base_, "sms.body"))) script_ = parseScript(*lines);
    ReceiveBuffer.clear();
    notifier_ = std::make_unique<QSocketNotifier>(port_.fd(), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &ModemEngine::onReadable);
    KillAppTimer.start(config_.runLimit);
    // Ends any message prompt the modem may still show.
    SendCommand("\x1A");
    CommandIndex = 0;
}

void ModemEngine::shutdown() {
    stopped_ = true;
    stopAll();
    notifier_.reset();
    port_.close();
    emit finished(exitCode_);
}

void ModemEngine::endOfModemThread() {
    notifier_.reset();
    port_.close();
    stopped_ = true;
    stopAll();
    KillAppTimer.start(100);
}

bool ModemEngine::SendCommand(const std::string& command) {
    if (!port_.isOpen()) return false;
    dots_.clear();
    lastCommand_ = command;
    answerChecks_ = 0;
    std::string text;
    if (startsWith(command, "AT+CMGL")) {
        touchMarker();
        restartRunLimit();
        sent_ = prompt_ = false;
        ReceiveBuffer.clear();
        listMode_ = true;
        sendMode_ = false;
        commandTimer.start(60000);
        text = command + kCrLf;
    } else if (startsWith(command, "AT+CMGS=")) {
        touchMarker();
        commandTimer.start(60000);
        restartRunLimit();
        sent_ = prompt_ = false;
        ReceiveBuffer.clear();
        listMode_ = false;
        sendMode_ = true;
        if (!outgoing_.present && hooks_.nextOutgoing) outgoing_ = hooks_.nextOutgoing();
        if (!outgoing_.present) {
            sendMode_ = false;
            advance_ = true;
            commandTimer.start(10);
            return false;
        }
        text = command + outgoing_.argument + kCrLf;
    } else {
        text = command + kCrLf;
    }
    ReceiveBuffer.clear();
    // An answer taken before belongs to the earlier command: left on (as a
    // complete listing leaves it), the next answer tick would write this one
    // again, and a message would go twice.
    answered_ = false;
    writeText(text, command);
    if (!ResponseTimer.isActive()) ResponseTimer.start();
    return true;
}

void ModemEngine::restartRunLimit() {
    // A new step gets the whole limit: the next line of the script, or the
    // next message once the modem settled one. The same command written
    // again (its 60 s passed without an end) does not, or a modem that never
    // finishes would keep the run going for ever.
    if (CommandIndex == limitIndex_ && !sent_) return;
    limitIndex_ = CommandIndex;
    KillAppTimer.start(config_.runLimit);
}

void ModemEngine::writeText(const std::string& text, const std::string& command) {
    std::size_t written = port_.write(text, kWriteTimeout);
    if (written == text.size()) {
        if (hooks_.setresulta) hooks_.setresulta("Tx: " + statusText(command));
        if (hooks_.setresults) hooks_.setresults("");
        if (config_.debug) admem("Tx: " + command);
        return;
    }
    // The timers write the command again; no rewrite from here, which could
    // loop on a port that takes nothing.
    listMode_ = sendMode_ = sent_ = answered_ = false;
    admem("Write failed: " + statusText(command));
}

void ModemEngine::onReadable() {
    std::string data = port_.readAvailable();
    if (port_.hungUp()) {
        // The modem (or its adapter) went: nothing more comes on this line.
        // The pass ends now instead of waiting out its run limit; what it
        // had not finished stays where it was, and the next pass opens the
        // port afresh and runs the script from its start.
        admem("The line to the modem hung up on " + config_.portName + "; the pass ends, the next one opens it again");
        exitCode_ = 2;
        endOfModemThread();
        return;
    }
    if (data.empty()) return;
    ReceiveBuffer += data;
    if (ReceiveBuffer.size() > kMaxReceive) ReceiveBuffer.erase(0, ReceiveBuffer.size() - kMaxReceive / 2);

    if (deleteMode_) {
        if (ReceiveBuffer.find("\r\nOK\r\n") != std::string::npos ||
            ReceiveBuffer.find("\r\nERROR\r\n") != std::string::npos) {
            if (hooks_.setresults) hooks_.setresults(statusText(ReceiveBuffer));
            if (config_.debug) admem("Rx: " + ReceiveBuffer);
            ReceiveBuffer.clear();
            // The next delete need not wait for its tick.
            if (DeleteTimer.isActive()) DeleteTimer.start(10);
        }
        return;
    }

    if (sendMode_) {
        const std::string& expected = answerAt(CommandIndex);
        if (CommandIndex < script_.size() && prompt_ && ReceiveBuffer.find(expected + kCrLf) != std::string::npos) {
            if (hooks_.setresults) hooks_.setresults(statusText(expected));
            admem("To: " + outgoing_.shown);
            sendMode_ = false;
            if (hooks_.sent) hooks_.sent();
            sent_ = true;
            outgoing_ = hooks_.nextOutgoing ? hooks_.nextOutgoing() : SendItem{};
            if (outgoing_.present) {
                SendCommand(script_[CommandIndex].command);
            } else {
                advance_ = true;
                commandTimer.start(10);
            }
        } else if (prompt_) {
            if (std::string reason = refusalIn(ReceiveBuffer); !reason.empty()) {
                admem("Refused: " + outgoing_.shown + ": " + reason);
                if (hooks_.refused) hooks_.refused(reason);
                outgoing_ = hooks_.nextOutgoing ? hooks_.nextOutgoing() : SendItem{};
                sent_ = true; // no further body for this answer
                if (outgoing_.present) {
                    SendCommand(script_[CommandIndex].command);
                } else {
                    sendMode_ = false;
                    advance_ = true;
                    commandTimer.start(10);
                }
            }
        }
        if (sendMode_ && !sent_ && !prompt_ && ReceiveBuffer.find('>') != std::string::npos) {
            if (hooks_.setresults) hooks_.setresults(">");
            writeText(outgoing_.body + "\x1A" + kCrLf, outgoing_.body);
            commandTimer.start(60000);
            prompt_ = true;
        }
    }

    if (listMode_ && !FinalText.empty() && listingComplete(ReceiveBuffer, FinalText)) {
        FinalText.clear();
        advance_ = true;
        listMode_ = false;
        std::string listing = ReceiveBuffer;
        ReceiveBuffer.clear();
        if (config_.debug) admem("Rx: " + listing);
        DeleteList = hooks_.readList ? hooks_.readList(listing) : std::vector<int>{};
        commandTimer.start(20000);
        ResponseTimer.stop();
        DeleteTimer.start(300);
        answered_ = true;
    }
}

void ModemEngine::commandTimerTimer() {
    if (stopped_) {
        stopAll();
        return;
    }
    if (deleteMode_) return; // the delete ticks move on when the list is done
    commandTimer.stop();
    answerTicks_ = 0;
    listMode_ = sent_ = prompt_ = false;
    if (advance_) ++CommandIndex;
    advance_ = false;
    if (CommandIndex < script_.size()) {
        const auto& line = script_[CommandIndex];
        FinalText = startsWith(line.answer, "%") ? line.answer.substr(1) : std::string();
        ResponseTimer.start(config_.answerInterval);
        if (config_.debug) admem(line.command);
        SendCommand(line.command);
    } else {
        endOfScript();
    }
}

void ModemEngine::ResponseTimerTimer() {
    if (stopped_) {
        stopAll();
        return;
    }
    ++answerChecks_;
    ResponseTimer.setInterval(config_.answerInterval);
    ResponseTimer.stop();
    std::string b = ReceiveBuffer;
    dots_ += ".";
    if (hooks_.setresults) hooks_.setresults(dots_);
    if (config_.debug) admem("Response Check");
    if (!listMode_ && !sendMode_ && !deleteMode_ && answerChecks_ < 5 && !b.empty() && CommandIndex < script_.size()) {
        const std::string& e = answerAt(CommandIndex);
        const std::string& f = FinalText;
        // The expected answer (or the final line) ends the buffer; a few
        // characters after it are let through, as modems pad.
        auto endsWithLine = [&b](const std::string& t) {
            auto p = b.find(t + kCrLf);
            return p != std::string::npos && p + t.size() + 2 + 2 >= b.size();
        };
        bool accepted = e.empty() || endsWithLine(e) || (!f.empty() && endsWithLine(f));
        if (accepted) {
            if (hooks_.setresults) hooks_.setresults(statusText(b));
            if (config_.debug) admem("Rx: " + b);
            advance_ = answered_ = true;
            if (!f.empty()) {
                std::string finalLine = kCrLf + f + kCrLf;
                if (auto p = b.find(finalLine); p != std::string::npos) b.erase(p, finalLine.size());
                std::erase(b, '\r');
                std::erase(b, '\n');
                params_.push_back(b);
                if (config_.debug) admem("Param:" + b);
            }
        }
    }
    ++answerTicks_;
    if (answered_ || (answerTicks_ > 5 && !sendMode_ && !listMode_ && !deleteMode_)) {
        ReceiveBuffer.clear();
        answered_ = false;
        commandTimer.start(config_.commandGap);
    }
    if (!ResponseTimer.isActive()) ResponseTimer.start();
}

void ModemEngine::DeleteTimerTimer() {
    if (stopped_) {
        stopAll();
        return;
    }
    if (!deleteMode_ && config_.debug) admem("Delete message timer");
    deleteMode_ = true;
    commandTimer.stop();
    ResponseTimer.stop();
    DeleteTimer.start(300);
    if (!DeleteList.empty()) {
        int n = DeleteList.back();
        DeleteList.pop_back();
        SendCommand("AT+CMGD=" + std::to_string(n));
        ResponseTimer.stop(); // delete answers are read as they come
    } else {
        DeleteTimer.stop();
        deleteMode_ = false;
        ReceiveBuffer.clear();
        commandTimer.start(100);
        ResponseTimer.start(config_.answerInterval);
    }
}

void ModemEngine::endOfScript() {
    commandTimer.stop();
    ResponseTimer.stop();
    KillAppTimer.stop();
    if (hooks_.scriptDone) hooks_.scriptDone(params_);
    if (config_.debug) admem("Done.");
    exitCode_ = 0;
    qint64 elapsed = started_.elapsed();
    if (config_.debug) admem("Time: " + std::to_string(elapsed) + " [ms]");
    if (hooks_.setresulta) hooks_.setresulta("Done: " + std::to_string(elapsed) + " [ms]");
    // Only the marker this run made goes; whatever else took its name stays.
    const fs::path marker = base_ / "sms.blk";
    if (const int err = common::ownFileOrNothing(marker); !common::notOwnFile(err)) {
        std::error_code ec;
        if (markerOurs_) fs::remove(marker, ec);
    } else if (!markerRefusalSaid_) {
        markerRefusalSaid_ = true;
        admem(common::ioErrorText("Error removing", marker, err) + "; it is left as it is");
    }
    KillAppTimer.start(100);
}

void ModemEngine::KillAppTimerTimer() {
    stopped_ = true;
    stopAll();
    if (exitCode_ == 255) exitCode_ = 1;
    notifier_.reset();
    port_.close();
    emit finished(exitCode_);
}

} // namespace textrelay
