#pragma once
// Plain or filtered copy of a text file: the filtered copy keeps the lines of
// the last days (newest first for dated logs) and is written in the chosen
// encoding.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gwshared {

enum class FileEncoding { Ansi, Utf8 };

// The filtering on text: cutoff is yyyymmdd; a line of 11 or more characters
// is kept only when the digits at 1-4, 6-7, 9-10 form a number above it (a
// line without digits there is kept). Newest first when the first line is a
// dated one.
std::string filterLines(const std::vector<std::string>& lines, long cutoff);
// The lines that rule keeps, in their order, without reversing.
std::vector<std::string> recentLines(const std::vector<std::string>& lines, long cutoff);

// yyyymmdd of (when - days) in local time.
long cutoffDate(std::chrono::system_clock::time_point when, int days);

// Copies source over destination (creating the destination's folder, one
// level), or with `filtering` writes the filtered and re-encoded text.
// The destination is replaced atomically. Returns the error text on failure
// (the destination is then left as it was).
std::optional<std::string> ConvertLogFile(
    const std::filesystem::path& source, const std::filesystem::path& destination, int days, bool filtering,
    FileEncoding encoding = FileEncoding::Ansi,
    std::chrono::system_clock::time_point when = std::chrono::system_clock::now());

} // namespace gwshared
