/*
 * Reads the settings from fixed line positions of "sms.cfg" and appends dated entries, one line
 * each, to the message log. The two halves share only the base folder layout. Writing does not
 * rotate: chklog() is a separate call on the same path. A log refused as no ordinary file stays
 * refused for the life of the SmsLog object.
 */
#include "common/fsx.h"
#include "gateways/textrelay/settings.h"

#include "common/fdio.h"
#include "common/logbound.h"

#include "common/logrotate.h"
#include "common/names.h"
#include "common/numbers.h"
#include "common/text.h"
#include "common/textfile.h"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <stdexcept>

namespace fs = common::fsx;

namespace textrelay {

namespace {
std::tm localNow() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

bool startsWithDebug(std::string_view line) {
    return line.size() >= 5 && common::caseInsensitiveEquals(line.substr(0, 5), "DEBUG");
}

bool containsPdu(std::string_view line) {
    // Adding to i instead of subtracting from the size keeps a line shorter than three characters
    // from wrapping the unsigned count.
    for (std::size_t i = 0; i + 3 <= line.size(); ++i)
        if (common::caseInsensitiveEquals(line.substr(i, 3), "PDU")) return true;
    return false;
}
} // namespace

Settings readSettings(const fs::path& base) {
    Settings s;
    auto lines = common::readLines(common::findCaseInsensitive(base, "sms.cfg"));
    if (!lines) return s;
    const auto& l = *lines;
    s.port = common::lineAt(l, 0);
    // The last number here and in the calls below repeats the default in Settings, which applies
    // when the file is missing. Change both together.
    s.speed = common::intAt(l, 1, 0, 115200, 9600);
    s.pduMode = containsPdu(common::lineAt(l, 2));
    s.debug = startsWithDebug(common::lineAt(l, 3));
    s.signalThreshold = common::intAt(l, 4, 0, 100, 5);
    s.batteryThreshold = common::intAt(l, 5, 0, 200, 100);
    s.answerInterval = common::intAt(l, 6, 1, 60000, 50);
    s.commandGap = common::intAt(l, 7, 1, 60000, 50);
    s.runLimit = common::intAt(l, 8, 1, 300000, 30000);
    s.repeatLimit = common::intAt(l, 9, 0, 1000, 60);
    for (std::size_t i = 10; i < l.size() && !l[i].empty(); ++i) s.registered.push_back(l[i]);
    return s;
}

std::string logDateTime() {
    std::tm tm = localNow();
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

std::string SmsLog::write(std::string_view whole) {
    const std::string text = common::boundedLogText(whole);
    std::string clean;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // CR LF counts as one break: "a\r\nb" becomes "a b", while "a\n\rb" gets two blanks.
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        clean.push_back(c == '\r' || c == '\n' || c == '\t' ? ' ' : c);
    }
    std::string line = logDateTime() + " " + clean;
    if (refused_) return line;
    std::error_code ec;
    // The error code is not looked at, because a folder that could not be made shows up as a
    // failed append.
    fs::create_directories(base_ / "logs", ec);
    if (const int err = common::appendOrNothing(path(), line + "\r\n")) {
        // Other failures, such as a full disk, leave refused_ false, so the next call tries the
        // file again.
        if (!common::notOwnFile(err))
            throw std::runtime_error(common::ioErrorText("Error writing", path(), err));
        // Set before the throw, so that later calls return their line without touching the file.
        refused_ = true;
        throw std::runtime_error(common::ioErrorText("Error writing", path(), err) + "; the run goes on without it");
    }
    return line;
}

void SmsLog::chklog() {
    std::error_code ec;
    if (!fs::is_regular_file(path(), ec)) return;
    int limit = 100000;
    fs::path cfg = common::findCaseInsensitive(base_, "logsize.cfg");
    if (fs::exists(cfg, ec)) limit = common::readIntLine(cfg, 0, 0, 10000000, 100000);
    common::RotateLog(path(), limit, std::chrono::system_clock::now(), nullptr, common::BackupFolder::Create);
}

} // namespace textrelay
