#pragma once
// Rotation of an oversized log into "backup-logs/" beside its "logs/" folder.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

namespace gwshared {

enum class RotateResult { Kept, Moved, Deleted };

// ".../logs/name" -> ".../backup-logs/<YYYY-MM-DD HH_MM_SS>-name" (local
// time). Only a whole folder component named "logs" is replaced; a path
// without one gives an empty path.
std::filesystem::path backupName(const std::filesystem::path& log, std::chrono::system_clock::time_point when);

enum class BackupFolder { MustExist, Create };

// Nothing when the file is missing, the limit is 0 or less, or the size is
// not above the limit. Otherwise the file moves to its backup name (never
// over an existing file); when that fails it is deleted, so a log never
// grows without bound. `error` gets the reason of a failed move. With
// BackupFolder::Create a missing "backup-logs" is made first.
RotateResult RotateLog(const std::filesystem::path& log, std::int64_t limit,
                       std::chrono::system_clock::time_point when = std::chrono::system_clock::now(),
                       std::string* error = nullptr, BackupFolder folder = BackupFolder::MustExist);

} // namespace gwshared
