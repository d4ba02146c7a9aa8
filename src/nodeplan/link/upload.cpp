#include "common/fsx.h"
#include "nodeplan/link/upload.h"

#include "common/codepage.h"
#include "common/diskname.h"
#include "common/names.h"
#include "common/textfile.h"
#include "common/uploadmarker.h"
#include "platform/process.h"
#include "platform/system.h"

#include <QRegularExpression>

#include <algorithm>
#include <optional>

namespace fs = common::fsx;

namespace nodeplan::link {

DeviceAddress addressOf(int adrh, int adrl) {
    char code[16];
    std::snprintf(code, sizeof code, "%03d%03d", adrh, adrl);
    return {code, adrh, adrl};
}

namespace {

QString hostOf(const DeviceAddress& a) {
    return QString::fromStdString(
        platform::deviceAddress(static_cast<std::uint8_t>(a.adrh), static_cast<std::uint8_t>(a.adrl)));
}

QString replacePlaceholders(QString word, const QString& host, const QString& file) {
    word.replace(QStringLiteral("%host%"), host, Qt::CaseInsensitive);
    word.replace(QStringLiteral("%file%"), file, Qt::CaseInsensitive);
    return word;
}

std::optional<std::string> tftpConfigLine(const fs::path& base) {
    auto lines = common::readLines(common::findCaseInsensitive(base, "bin/tftp.cfg"));
    if (!lines) return std::nullopt;
    return common::lineAt(*lines, 0);
}

} // namespace

QStringList tftpCommand(const fs::path& base, const QString& host, const QString& hexName) {
    if (auto line = tftpConfigLine(base)) {
        QStringList words;
        for (const QString& w : platform::splitParameters(common::fromCp1250(*line)))
            words << replacePlaceholders(w, host, hexName);
        return words;
    }
    // The commands come on its input (tftpScript). Its output goes to a file
    // line by line, so that the trace of a client ended or killed with the
    // program tells how far the transfer got.
    return {QStringLiteral("stdbuf"), QStringLiteral("-oL"), QStringLiteral("-eL"), QStringLiteral("tftp"), host};
}

QByteArray tftpScript(const QString& hexName) {
    // Verbose, so that a transfer acknowledged to its end says "Sent".
    return "verbose\ntrace\nmode octet\nput " + hexName.toLocal8Bit() + "\nquit\n";
}

std::vector<std::string> batchLines(const fs::path& base, const std::string& code, const QString& host) {
    std::string root = base.string();
    if (root.empty() || root.back() != '/') root += '/';
    const std::string folder = root + code;
    std::string command;
    if (auto line = tftpConfigLine(base)) {
        command = common::toCp1250(
            replacePlaceholders(common::fromCp1250(*line), host, QString::fromStdString(code + ".hex")));
    } else {
        command = "@tftp.exe -i " + host.toStdString() + " PUT " + folder + "/" + code + ".hex>" + folder +
                  "/upload.txt 2>&1";
    }
    return {"@del " + folder + "/upload.txt>null 2>&1",
            "@echo Please Do Not Close this Window and Wait For Uploading Configuration to Device",
            command,
            "@type " + folder + "/upload.txt",
            "pause",
            "exit"};
}

namespace {

// tftp-hpa reading its commands from a pipe prompts before each one, and the
// command's output follows the prompt on the same line.
QString withoutPrompt(QString line) {
    line = line.trimmed();
    while (line.startsWith(QLatin1String("tftp>"))) line = line.mid(5).trimmed();
    return line;
}

} // namespace

QString withoutPrompts(const QString& output) {
    QStringList lines;
    for (const QString& raw : output.split(QLatin1Char('\n'))) lines << withoutPrompt(raw);
    while (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
    return lines.isEmpty() ? QString() : lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString shownTransfer(const QString& output) {
    QStringList lines = output.split(QLatin1Char('\n'));
    qsizetype lastSent = -1, lastReceived = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].startsWith(QLatin1String("sent "))) lastSent = i;
        if (lines[i].startsWith(QLatin1String("received "))) lastReceived = i;
    }
    QStringList shown;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString& line = lines[i];
        const bool traced = line.startsWith(QLatin1String("sent ")) || line.startsWith(QLatin1String("received "));
        // The request stays: it names the file the trace is of.
        const bool request = line.startsWith(QLatin1String("sent WRQ "));
        if (traced && !request && i != lastSent && i != lastReceived) continue;
        if (line == QLatin1String("Verbose mode on.") || line == QLatin1String("Packet tracing on.")) continue;
        shown << line;
    }
    return shown.join(QLatin1Char('\n'));
}

TransferVerdict judgeTransfer(const QString& output, bool normalExit, int exitCode, bool builtin) {
    bool sent = false;
    // The packet trace: the last data block sent, whether it was the last of
    // the file (shorter than a full block), the last block acknowledged, and
    // an error packet of the server after the last block went out.
    bool traced = false;
    int lastData = -1, lastAck = -1;
    bool lastIsFinal = false;
    std::optional<std::string> serverError;
    bool timedOut = false;
    std::optional<std::string> failure;
    for (const QString& raw : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString line = withoutPrompt(raw);
        static const QRegularExpression data(QStringLiteral("^sent DATA <block=(\\d+), (\\d+) bytes>"));
        static const QRegularExpression ack(QStringLiteral("^received ACK <block=(\\d+)>"));
        if (const auto m = data.match(line); m.hasMatch()) {
            traced = true;
            lastData = m.captured(1).toInt();
            lastIsFinal = m.captured(2).toInt() < 512;
            serverError.reset();
            continue;
        }
        if (const auto m = ack.match(line); m.hasMatch()) {
            traced = true;
            lastAck = m.captured(1).toInt();
            continue;
        }
        if (line.startsWith(QLatin1String("received ERROR"))) {
            traced = true;
            serverError = common::toCp1250(line);
            continue;
        }
        // tftp-hpa's other packets: "sent WRQ <file=...>", "received OACK <...>".
        static const QRegularExpression packet(QStringLiteral("^(sent|received) [A-Z]+ <"));
        if (packet.match(line).hasMatch()) {
            traced = true;
            continue;
        }
        // tftp-hpa: "Sent N bytes in ..."; the Windows client: "Transfer successful: ...".
        static const QRegularExpression sentLine(QStringLiteral("^(Sent \\d+ bytes|Transfer successful)"),
                                                 QRegularExpression::CaseInsensitiveOption);
        if (sentLine.match(line).hasMatch()) {
            sent = true;
            continue;
        }
        static const QRegularExpression timeout(QStringLiteral("timed out"), QRegularExpression::CaseInsensitiveOption);
        if (timeout.match(line).hasMatch()) {
            timedOut = true;
            if (!failure) failure = common::toCp1250(line);
            continue;
        }
        // An error packet of the server, a file the client could not read,
        // a host it could not reach.
        static const QRegularExpression refused(
            QStringLiteral("^(Error|tftp:|Cannot )|No such file|Permission denied|refused|unreachable|"
                           "not found|failed"),
            QRegularExpression::CaseInsensitiveOption);
        if (refused.match(line).hasMatch() && !failure) failure = common::toCp1250(line);
    }
    // Where there is a trace, it is the evidence, whatever the client says
    // around it and however it ended.
    if (traced) {
        const std::string unconfirmed = "every block was sent but the last was never acknowledged";
        if (lastIsFinal && lastAck == lastData) return {true, {}};
        if (serverError) return {false, *serverError};
        if (lastIsFinal) {
            // The controller may have taken the file (and a new address with it).
            const std::string how = !normalExit ? "the TFTP client was ended before it finished"
                                    : failure   ? *failure
                                                : std::string();
            return {false, how.empty() ? unconfirmed : how + " (" + unconfirmed + ")", true};
        }
        if (lastData < 0) {
            if (!normalExit) return {false, "the TFTP client was ended before it sent any data"};
            return {false, failure ? *failure : "no data block went out"};
        }
        if (!normalExit) return {false, "the TFTP client was ended before the last block went out"};
        return {false, failure ? *failure : "the last block never went out"};
    }
    // Without a trace only the client's words tell.
    if (failure && !timedOut) return {false, *failure};
    if (!normalExit) return {false, "the TFTP client was ended before it finished", true};
    if (timedOut) {
        // A client that does not trace cannot tell whether the file arrived.
        return {false, *failure + " (whether the controller received the file is not known)", true};
    }
    if (exitCode != 0) return {false, "the TFTP client ended with status " + std::to_string(exitCode)};
    if (sent) return {true, {}};
    if (builtin) return {false, "the TFTP client did not say that the file was sent"};
    // Another client's words we do not know (a time-out in another
    // language, say) tell neither way.
    return {false,
            "the TFTP client did not say whether the file was sent (whether the controller received it is not "
            "known)",
            true};
}

std::optional<QString> clientOutput(const fs::path& file, std::string* error) {
    // A trace of the largest image is some tens of kilobytes.
    static constexpr common::FileBound bound{std::size_t(4) << 20, 0, false};
    std::string why;
    const auto bytes = common::readFile(file, bound, &why);
    if (bytes) return QString::fromLocal8Bit(bytes->data(), static_cast<qsizetype>(bytes->size()));
    std::error_code ec;
    if (why.empty() && !fs::exists(fs::symlink_status(file, ec))) return QString();
    if (error)
        *error = "Cannot read the TFTP client's output " + file.string() + (why.empty() ? std::string() : ": " + why);
    return std::nullopt;
}

std::optional<Outcome> outcomeOfCutTransfer(const fs::path& file, const std::string& hexName) {
    const auto output = clientOutput(file, nullptr);
    if (!output) return std::nullopt;
    const QString request = QStringLiteral("sent WRQ <file=") + QString::fromStdString(hexName) + QLatin1Char(',');
    bool named = false;
    for (const QString& line : withoutPrompts(*output).split(QLatin1Char('\n')))
        named = named || line.startsWith(request);
    if (!named) return std::nullopt;
    const Outcome outcome = judgeTransfer(*output, false, 0, true).outcome();
    if (outcome == Outcome::Unknown) return std::nullopt;
    return outcome;
}

fs::path uploadMarkerFile(const fs::path& base, const std::string& code) {
    return common::partPath(common::partPath(base, code), code + ".upload.run");
}

std::string writeintelhex(image::DeviceImage& image, const fs::path& path) {
    image.pad();
    return common::replaceFileAtomically(path, image::intelHex(image.bytes()), common::Durability::Durable).error;
}

Uploader::Uploader(State& state, TcpLink& link, MessageLog& log, QObject* parent)
    : QObject(parent), state_(state), link_(link), log_(log) {
    Upgrade_.setObjectName(QStringLiteral("Upgrade"));
    connect(&Upgrade_, &QTimer::timeout, this, &Uploader::UpgradeTimer);
    tftpLimit_.setSingleShot(true);
    connect(&tftpLimit_, &QTimer::timeout, this, [this] {
        if (tftp_) tftp_->kill();
    });
}

Uploader::~Uploader() {
    if (tftp_) tftp_->disconnect(this);
}

bool Uploader::endForQuit() {
    if (!transferRunning()) return true;
    if (tftp_->waitForFinished(quitWaitMs_)) return true;
    // Ended, the client's trace still tells how far it got: its end is
    // judged and reported as any other (unknown only where the trace
    // cannot tell).
    log_.logtcpevent(QStringLiteral("The TFTP client is ended with nodeplan"), true);
    tftpLimit_.stop();
    tftp_->kill();
    if (!tftp_->waitForFinished(10000)) {
        tftp_->disconnect(this);
        log_.logtcpevent(QStringLiteral("The TFTP client did not end: the upload was cut"), true);
    }
    return false;
}

std::string Uploader::buildandupload(image::DeviceImage& image, const DeviceAddress& now, const DeviceAddress& old,
                                    const std::string& deviceName) {
    if (!state_.images) return "Cannot scramble the image: " + state_.keyError;
    // The upload under way owns the markers, the HEX name and the client:
    // its end is judged as its own.
    if (sessionRunning() || transferRunning()) return "An upload to the controller is running";
    std::vector<std::string> notes;
    image.writeValues(notes);
    for (const auto& n : notes) log_.logtcpevent(QString::fromStdString(n), true);
    image.pad();
    // The scrambled copy is what the device gets; the next activation
    // reloads the template anyway.
    image::DeviceImage upload;
    upload.buffer = image.buffer;
    upload.ImageLength = image.ImageLength;
    state_.images->scrambleimage(std::span<std::uint8_t>(upload.buffer.data(), upload.ImageLength));

    hexName_ = now.code + ".hex";
    for (const std::string& folder : {now.code, old.code}) {
        std::error_code ec;
        fs::create_directories(common::partPath(state_.base, folder), ec);
        // The transfer's trace goes there: what cannot be removed stops the
        // save before anything goes to the device.
        const fs::path output = common::partPath(state_.base, folder) / "upload.txt";
        fs::remove(output, ec);
        if (fs::exists(fs::symlink_status(output, ec)))
            return "Cannot remove " + output.string() + (ec ? ": " + ec.message() : std::string(": it is in the way"));
        if (auto e = writeintelhex(upload, common::partPath(common::partPath(state_.base, folder), hexName_)); !e.empty()) return e;
    }
    const QString host = hostOf(now);
    if (auto r = common::writeLines(common::partPath(common::partPath(state_.base, now.code), now.code + ".bat"),
                                    batchLines(state_.base, now.code, host), common::Durability::Durable);
        !r)
        return r.error;

    // The upload-mode event already changes the controller: from here until
    // the transfer ends a kill must leave a trace.
    old_ = old;
    new_ = now;
    if (beforeStage)
        if (auto e = beforeStage(Stage::ModeEvent); !e.empty()) return e;
    earlierCut_.clear();
    for (const fs::path& marker : markers())
        if (common::cutUpload(marker)) earlierCut_.push_back(marker);
    for (const fs::path& marker : markers()) {
        const bool earlier = std::find(earlierCut_.begin(), earlierCut_.end(), marker) != earlierCut_.end();
        if (auto r = common::markUpload(marker, {"the settings", deviceName, hostOf(old).toStdString(), earlier}); !r)
            return r.error;
    }
    retry_ = 0;
    confirmed_ = false;
    startUploadSession();
    Upgrade_.start(shortMs_);
    return {};
}

void Uploader::startUploadSession() {
    link_.cleareventbuffer();
    const auto& g = state_.images->uploadGuard();
    link_.addevent(old_.adrh, old_.adrl, 254, {g[0], g[1], g[2], g[3], g[4], g[5], g[6]});
    link_.setDevice(old_.adrh, old_.adrl);
    link_.setConfirmedFlag(false);
    link_.setSessionFlag(true);
    wait_ = kUploadWaitTicks;
    link_.sendsoc(SendEvents);
}

std::vector<fs::path> Uploader::markers() const {
    std::vector<fs::path> v{uploadMarkerFile(state_.base, old_.code)};
    if (new_.code != old_.code) v.push_back(uploadMarkerFile(state_.base, new_.code));
    return v;
}

void Uploader::UpgradeTimer() {
    Upgrade_.setInterval(shortMs_);
    --wait_;
    confirmed_ = link_.confirmedFlag();
    if (!confirmed_) {
        if (wait_ > 0 && link_.sessionFlag()) return;
        link_.deactivate();
        link_.killsocket();
        Upgrade_.start(longMs_);
        log_.logtcpevent(QStringLiteral("BerkeleyNotCompleted"), state_.options.debug);
        const std::string suffix = std::to_string(retry_);
        std::error_code ec;
        if (fs::exists(state_.scrambler ? state_.scrambler->keyFile(suffix) : fs::path(), ec)) {
            state_.loadhashkey(suffix);
            ++retry_;
            startUploadSession();
            return;
        }
        // Every older key failed: back to the current key, so later commands
        // of this run use a key the device can hold.
        state_.key.table = {};
        state_.loadhashkey();
        log_.logtcpevent(QStringLiteral("Upload mode not confirmed with any key; uploading anyway"), true);
    }
    Upgrade_.stop();
    runTransfer();
}

void Uploader::runTransfer() {
    const fs::path folder = common::partPath(state_.base, old_.code);
    const QStringList argv = tftpCommand(state_.base, hostOf(old_), QString::fromStdString(hexName_));
    builtinClient_ = !tftpConfigLine(state_.base);
    tftp_ = std::make_unique<QProcess>();
    tftp_->setProcessChannelMode(QProcess::MergedChannels);
    // The client writes its output into upload.txt itself, as it goes: a
    // start after a kill reads there how far the transfer got.
    const fs::path trace = folder / "upload.txt";
    platform::startIn(*tftp_, folder, trace);
    connect(tftp_.get(), &QProcess::finished, this, [this, trace](int code, QProcess::ExitStatus status) {
        tftpLimit_.stop();
        std::string error;
        auto read = clientOutput(trace, &error);
        if (!read) {
            finishTransfer({}, {false, error, true});
            return;
        }
        QString output = *read;
        if (builtinClient_) output = withoutPrompts(output);
        const TransferVerdict verdict = judgeTransfer(output, status == QProcess::NormalExit, code, builtinClient_);
        finishTransfer(builtinClient_ ? shownTransfer(output) : output, verdict);
    });
    connect(tftp_.get(), &QProcess::errorOccurred, this, [this, argv](QProcess::ProcessError e) {
        if (e != QProcess::FailedToStart) return;
        tftpLimit_.stop();
        finishTransfer(QStringLiteral("Cannot start %1: %2\n").arg(argv.value(0), tftp_->errorString()),
                       {false, "the TFTP client could not be started"});
    });
    log_.logtcpevent(QStringLiteral("Upload: ") + argv.join(QLatin1Char(' ')), true);
    if (argv.isEmpty()) {
        finishTransfer(QStringLiteral("bin/tftp.cfg names no command\n"), {false, "no TFTP client"});
        return;
    }
    if (beforeStage)
        if (auto e = beforeStage(Stage::Transfer); !e.empty()) {
            finishTransfer(QString::fromStdString(e + "\n"), {false, "the transfer could not be noted"});
            return;
        }
    tftpLimit_.start(kTftpLimitMs);
    tftp_->start(argv.first(), argv.mid(1));
    if (builtinClient_) tftp_->write(tftpScript(QString::fromStdString(hexName_)));
    tftp_->closeWriteChannel();
}

void Uploader::finishTransfer(QString output, const TransferVerdict& verdict) {
    for (const QString& line : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        log_.logtcpevent(QStringLiteral("Upload: ") + line.trimmed(), true);
    // Said where the client's output is read, in the memo and in upload.txt.
    if (!verdict.delivered) {
        const QString failed =
            (verdict.unknown ? QStringLiteral("The end of the upload was not confirmed, the controller may hold it: ")
                             : QStringLiteral("The upload failed: ")) +
            common::fromCp1250(verdict.reason);
        if (!output.isEmpty() && !output.endsWith(QLatin1Char('\n'))) output += QLatin1Char('\n');
        output += failed + QLatin1Char('\n');
        log_.logtcpevent(failed, true);
    }
    const fs::path file = common::partPath(state_.base, old_.code) / "upload.txt";
    if (auto r = common::replaceFileAtomically(file, common::toCp1250(output), common::Durability::Durable); !r)
        log_.logtcpevent(QString::fromStdString(r.error), true);
    // The controller holds what was delivered; a failed upload leaves it as
    // before, except where an earlier upload was cut and stays unsettled. An
    // unknown end is kept as a cut one: the next delivered upload settles it.
    outcome_ = verdict.outcome();
    if (outcome_ != Outcome::Unknown)
        for (const fs::path& marker : markers())
            if (verdict.delivered || std::find(earlierCut_.begin(), earlierCut_.end(), marker) == earlierCut_.end())
                common::clearUploadMarker(marker);
    emit uploadFinished(output, verdict.delivered);
}

} // namespace nodeplan::link
