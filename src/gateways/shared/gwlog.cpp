#include "gateways/shared/gwlog.h"
#include "common/diskname.h"

#include "common/fdio.h"
#include "common/keepalive.h"
#include "common/logbound.h"
#include "common/names.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>

namespace gwshared {

std::string logLine(std::chrono::system_clock::time_point when, std::string_view message) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    localtime_r(&t, &tm);
    char stamp[80];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    std::string line(stamp);
    line += " :    ";
    line += message;
    return line;
}

std::filesystem::path twinOf(const std::filesystem::path& logsFile) {
    std::filesystem::path twin = logsFile;
    twin.replace_extension(".log");
    return twin;
}

common::IoResult appendLine(std::string_view line, const std::filesystem::path& file) {
    std::string bytes(line);
    bytes += "\r\n";
    // Whole or not at all: a full disk must not leave half a line.
    if (const int err = common::appendOrNothing(file, bytes)) return {common::ioErrorText("Error writing", file, err)};
    return {};
}

common::IoResult writeMarker(const std::filesystem::path& file) {
    // Only the marker's age counts: moving its time needs no free space.
    // A link, a pipe or a folder at its name is left as it is.
    return common::renewKeepAlive(file);
}

GatewayLog::GatewayLog(std::filesystem::path logsFile, Clock clock)
    : file_(std::move(logsFile)), clock_(std::move(clock)) {
    if (!clock_) clock_ = [] { return std::chrono::system_clock::now(); };
}

GatewayLog::~GatewayLog() { flushTwin(); }

void GatewayLog::setFile(std::filesystem::path logsFile) {
    std::lock_guard lock(mutex_);
    // The old file's last lines still reach its own twin.
    if (file_ != logsFile) {
        copyTwinLocked();
        twinRefusalSaid_ = false;
        twinForeignSaid_ = false;
    }
    file_ = std::move(logsFile);
}

void GatewayLog::copyTwinInBatches(bool on) {
    std::lock_guard lock(mutex_);
    batches_ = on;
    if (!on) copyTwinLocked();
}

common::IoResult GatewayLog::flushTwin() {
    std::lock_guard lock(mutex_);
    return copyTwinLocked();
}

common::IoResult GatewayLog::copyTwinLocked() {
    if (!twinBehind_ || file_.empty()) return {};
    twinBehind_ = false;
    // The twin is what other programs read: never let them see half of it.
    // A refusal comes back here, never through the reporter: that one logs,
    // so a log that cannot be read back would report itself line by line.
    std::string refused;
    auto whole = common::readFile(file_, &refused);
    if (!whole) {
        if (refused.empty()) refused = "Error reading " + file_.string();
        if (!twinRefusalSaid_) {
            twinRefusalSaid_ = true;
            const std::string line = logLine(
                clock_(), common::boundedLogText(refused + "; " + twinOf(file_).string() + " is not brought up to date"));
            if (sink_) sink_(line);
            appendLine(line, file_);
        }
        return {refused};
    }
    // Read back again: a later refusal is a new episode, and is said again.
    twinRefusalSaid_ = false;
    // The twin goes only over a file of ours: a link, a pipe or a folder
    // there is someone else's and stays as it is.
    const std::filesystem::path twin = twinOf(file_);
    if (const int err = common::ownFileOrNothing(twin); common::notOwnFile(err)) {
        std::string refused = common::ioErrorText("Error writing", twin, err) + "; it is left as it is";
        if (!twinForeignSaid_) {
            twinForeignSaid_ = true;
            const std::string line = logLine(clock_(), common::boundedLogText(refused));
            if (sink_) sink_(line);
            appendLine(line, file_);
        }
        return {std::move(refused)};
    }
    twinForeignSaid_ = false;
    return common::replaceFileAtomically(twin, *whole, common::Durability::Snapshot);
}

std::filesystem::path GatewayLog::file() const {
    std::lock_guard lock(mutex_);
    return file_;
}

void GatewayLog::setSink(Sink sink) {
    std::lock_guard lock(mutex_);
    sink_ = std::move(sink);
}

void GatewayLog::setOneLine(bool on) {
    std::lock_guard lock(mutex_);
    oneLine_ = on;
}

void GatewayLog::setDebug(bool on) {
    std::lock_guard lock(mutex_);
    debug_ = on;
}

void GatewayLog::setErrors(bool on) {
    std::lock_guard lock(mutex_);
    errors_ = on;
}

bool GatewayLog::debug() const {
    std::lock_guard lock(mutex_);
    return debug_;
}

bool GatewayLog::errors() const {
    std::lock_guard lock(mutex_);
    return errors_;
}

bool GatewayLog::enabled(Level level) const {
    std::lock_guard lock(mutex_);
    switch (level) {
    case Level::Always: return true;
    case Level::Debug: return debug_;
    case Level::Errors: return errors_;
    }
    return false;
}

void GatewayLog::addSecret(std::string secret) {
    if (secret.empty()) return;
    std::lock_guard lock(mutex_);
    secrets_.push_back(std::move(secret));
}

std::string GatewayLog::mask(std::string_view text) const {
    std::lock_guard lock(mutex_);
    return maskLocked(text);
}

std::string GatewayLog::maskLocked(std::string_view text) const {
    const auto wordAt = [&](std::size_t at, std::string_view word) {
        return text.size() - at >= word.size() && common::caseInsensitiveEquals(text.substr(at, word.size()), word);
    };
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const char before = i == 0 ? '\n' : text[i - 1];
        const bool lineStart = before == '\n' || before == '\r';
        const bool afterBlank = lineStart || before == ' ' || before == '\t';
        // A command sent, as a protocol trace shows it: "> PASS ...".
        const bool sent = lineStart || (before == ' ' && i >= 2 && text[i - 2] == '>');
        std::size_t value = std::string_view::npos;
        bool wholeRest = false;
        if (sent && wordAt(i, "PASS ")) {
            value = i + 5;
            wholeRest = true;
        } else if (afterBlank && wordAt(i, "/P:")) {
            value = i + 3;
        } else if (afterBlank && wordAt(i, "/FP:")) {
            value = i + 4;
        }
        if (value == std::string_view::npos) {
            out += text[i++];
            continue;
        }
        out.append(text.substr(i, value - i));
        std::size_t end = text.find_first_of(wholeRest ? "\r\n" : " \t\r\n", value);
        if (end == std::string_view::npos) end = text.size();
        // A password the program knows may hold blanks: all of it goes.
        for (const auto& secret : secrets_)
            if (text.substr(value).starts_with(secret)) end = std::max(end, value + secret.size());
        if (end > value) out += "*****";
        i = end;
    }
    return out;
}

std::string shownBytes(std::string_view bytes, bool name) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (name && c == '\\') {
            out += "\\\\";
        } else if ((b < 0x20 && (name || c != '\t')) || b == 0x7F) {
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

common::IoResult GatewayLog::add(std::string_view message, Level level) { return add(message, enabled(level)); }

common::IoResult GatewayLog::add(std::string_view message, bool on) {
    if (!on) return {};
    std::lock_guard lock(mutex_);
    // Masked first: a cut must not leave half a secret to be read.
    std::string masked = common::boundedLogText(maskLocked(message));
    if (oneLine_) masked = shownBytes(masked, false);
    last_ = masked;
    const std::string line = logLine(clock_(), masked);
    if (sink_) sink_(line);
    if (file_.empty()) return {};
    if (auto r = appendLine(line, file_); !r) {
        // A log that is a pipe, a device, a folder or a link, or a full disk:
        // said once, where the program's output goes and in the memo, and
        // the lines still reach the sink.
        if (!writeRefusalSaid_) {
            const std::string said = logLine(clock_(), r.error + "; the log goes on without it");
            std::fprintf(stderr, "%s\n", said.c_str());
            if (sink_) sink_(said);
        }
        writeRefusalSaid_ = true;
        return r;
    }
    writeRefusalSaid_ = false;
    twinBehind_ = true;
    if (batches_) return {};
    return copyTwinLocked();
}

std::string GatewayLog::lastMessage() const {
    std::lock_guard lock(mutex_);
    return last_;
}

} // namespace gwshared
