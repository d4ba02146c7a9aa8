#pragma once
// "sms.cfg" and the message log "logs/sms.log" with its rotation.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace textrelay {

struct Settings {
    std::string port = "com1";
    int speed = 9600;
    bool pduMode = false;
    bool debug = false;
    int signalThreshold = 5;
    int batteryThreshold = 100;
    int answerInterval = 50;
    int commandGap = 50;
    int runLimit = 30000;
    int repeatLimit = 60;
    std::vector<std::string> registered; // as written, up to the first empty line
};

// A missing file gives the defaults above, every timing value included.
Settings readSettings(const std::filesystem::path& base);

// "YYYY-MM-DD HH:MM:SS" of now, local time.
std::string logDateTime();

// Appends lines to logs/sms.log (the folder is created when missing) and
// moves a grown log to backup-logs/.
class SmsLog {
public:
    explicit SmsLog(std::filesystem::path base) : base_(std::move(base)) {}
    // The dated line as written; CR, LF and TAB become blanks. Throws
    // std::runtime_error when the log cannot be written. A log that is no
    // regular file (a pipe, a device, a folder, a link) is refused once, by
    // that throw, and the lines after it go nowhere; nothing is written
    // through a link.
    std::string write(std::string_view text);
    // Limit from "logsize.cfg" (0 = never move), default 100000 bytes.
    void chklog();
    std::filesystem::path path() const { return base_ / "logs" / "sms.log"; }

private:
    std::filesystem::path base_;
    bool refused_ = false;
};

} // namespace textrelay
