#include "gateways/shared/gwlog.h"
#include "common/diskname.h"

#include "common/fdio.h"
#include "common/keepalive.h"
#include "common/logbound.h"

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
    if (file_ != logsFile) copyTwinLocked();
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
    auto whole = common::readFile(file_);
    if (!whole) return {"Error reading " + file_.string()};
    return common::replaceFileAtomically(twinOf(file_), *whole, common::Durability::Snapshot);
}

std::filesystem::path GatewayLog::file() const {
    std::lock_guard lock(mutex_);
    return file_;
}

void GatewayLog::setSink(Sink sink) {
    std::lock_guard lock(mutex_);
    sink_ = std::move(sink);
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
    std::string out(text);
    for (const auto& secret : secrets_) {
        std::size_t pos = 0;
        while ((pos = out.find(secret, pos)) != std::string::npos) {
            out.replace(pos, secret.size(), "*****");
            pos += 5;
        }
    }
    return out;
}

common::IoResult GatewayLog::add(std::string_view message, Level level) { return add(message, enabled(level)); }

common::IoResult GatewayLog::add(std::string_view message, bool on) {
    if (!on) return {};
    std::lock_guard lock(mutex_);
    // Masked first: a cut must not leave half a secret to be read.
    const std::string masked = common::boundedLogText(maskLocked(message));
    last_ = masked;
    const std::string line = logLine(clock_(), masked);
    if (sink_) sink_(line);
    if (file_.empty()) return {};
    if (auto r = appendLine(line, file_); !r) return r;
    twinBehind_ = true;
    if (batches_) return {};
    return copyTwinLocked();
}

std::string GatewayLog::lastMessage() const {
    std::lock_guard lock(mutex_);
    return last_;
}

} // namespace gwshared
