#pragma once
// The results window's companions that need no window: the log-file line
// writer, the file copy and flag-file routines, the help text and the line
// bound of the window.
#include <QDateTime>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace domora {

// The window keeps at most this many lines (it runs for months); the oldest
// go first.
inline constexpr int kResultsMaxLines = 20000;

// The help text the window starts with when a help switch is given: thirteen
// lines and two empty ones, CRLF between them.
std::string helpText();

// True when the arguments hold "/h", "/?" or "/H" (compared exactly).
bool hasHelpSwitch(const std::vector<std::string>& args);

// A message as window lines: split at CRLF or LF; an empty message is one
// empty line.
std::vector<std::string> messageLines(std::string_view text);

// One log line without its line end: date and time in the user's regional
// format, " :    ", device, " ->    ", text.
std::string logLine(const QDateTime& when, std::string_view device, std::string_view text);

// comm::WriteLog: appends logLine(now) and CRLF to <base>logs/<file>,
// creating it when missing. Failures are swallowed.
void WriteLog(const std::string& base, std::string_view file, std::string_view device, std::string_view text);

// comm::cp: copies source to target; with failIfExists an existing target is
// left alone and the result is false. Paths longer than 1255 characters are
// refused. No message either way.
bool cp(const std::filesystem::path& source, const std::filesystem::path& target, bool failIfExists);

// comm::crfile: writes <base><name> with the single line "1"; failures are
// swallowed.
void crfile(const std::string& base, std::string_view name);

} // namespace domora
