#pragma once
// The gateways' log: one line per message in a ".logs" file, copied whole
// over its ".log" twin (other programs read the twin) after every line or,
// for a log that grows fast, once per batch of lines (copyTwinInBatches), with
// three levels chosen by each call. A password is masked where a line gives
// it (the argument of PASS, the values of /P: and /FP:), whatever the level,
// and nowhere else: any other text that holds its letters stays as it is.
#include "common/textfile.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace gwshared {

// Text as one log line may show it: control bytes and DEL as \xHH, so a
// name or setting can neither break the line nor forge another. For a name
// (`name`), TAB is escaped too and "\" shows as "\\", so the shown text
// reads back to exactly one name.
std::string shownBytes(std::string_view bytes, bool name);

enum class Level { Always, Debug, Errors };

using Clock = std::function<std::chrono::system_clock::time_point()>;

// "YYYY-MM-DD HH:MM:SS :    message" in local time. Year first, so the
// filtered copy can read the date of each line.
std::string logLine(std::chrono::system_clock::time_point when, std::string_view message);

// "x/emails.logs" -> "x/emails.log".
std::filesystem::path twinOf(const std::filesystem::path& logsFile);

class GatewayLog {
public:
    // The memo sink gets each full line; it is called on the logging thread.
    using Sink = std::function<void(const std::string& line)>;

    explicit GatewayLog(std::filesystem::path logsFile = {}, Clock clock = {});
    // Brings the twin up to date.
    ~GatewayLog();
    GatewayLog(const GatewayLog&) = delete;
    GatewayLog& operator=(const GatewayLog&) = delete;

    void setFile(std::filesystem::path logsFile);
    std::filesystem::path file() const;
    void setSink(Sink sink);

    // Each message one line: control bytes other than TAB (a line break from
    // a name or a setting) are written as \xHH, after the masking.
    void setOneLine(bool on);
    void setDebug(bool on);
    void setErrors(bool on);
    bool debug() const;
    bool errors() const;
    bool enabled(Level level) const;

    // A password the program was given: where a line gives a password and
    // that one starts there, all of it is masked, blanks included (else the
    // value up to the next blank).
    void addSecret(std::string secret);
    // The text with every password it gives replaced by "*****".
    std::string mask(std::string_view text) const;

    // Nothing when the level is off. A failed write is returned, never thrown.
    common::IoResult add(std::string_view message, Level level);
    // The same with the level already decided by the caller.
    common::IoResult add(std::string_view message, bool enabled);

    std::string lastMessage() const;

    // Copying the whole log after every line costs the square of its size:
    // in batches, a line reaches the twin at the next flushTwin, which the
    // owner calls at least once a second, at the end of a pass and before it
    // ends (the destructor calls it too).
    void copyTwinInBatches(bool on);
    // Copies the log over its twin if lines came since the last copy.
    common::IoResult flushTwin();

private:
    std::string maskLocked(std::string_view text) const;
    common::IoResult copyTwinLocked();

    mutable std::mutex mutex_;
    std::filesystem::path file_;
    Clock clock_;
    Sink sink_;
    bool debug_ = false;
    bool errors_ = false;
    std::vector<std::string> secrets_;
    std::string last_;
    bool batches_ = false;
    bool twinBehind_ = false;
    // The log could not be read back for its twin: said once a file.
    bool twinRefusalSaid_ = false;
    // The twin's name holds something not ours (a link, a pipe, a folder): said once.
    bool twinForeignSaid_ = false;
    bool writeRefusalSaid_ = false;
    bool oneLine_ = false;
};

// Appends line + CRLF, creating the file when missing.
common::IoResult appendLine(std::string_view line, const std::filesystem::path& file);

// Writes the line "1" (keep-alive and run marker files), or moves the time
// of the marker there. A link, a pipe or a folder at its name is not the
// program's marker: nothing is written through or over it, and the error
// says so.
common::IoResult writeMarker(const std::filesystem::path& file);

} // namespace gwshared
