#pragma once
// The one log rotation of every program: an oversized log moves into
// "backup-logs/" beside its "logs/" folder under a dated name.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

namespace common {

enum class RotateResult { Kept, Moved, Deleted };

// ".../logs/name" -> ".../backup-logs/<YYYY-MM-DD HH_MM_SS>-name" (local
// time). Only a whole folder component named "logs" is replaced; a path
// without one gives an empty path. When that name is taken, a rotation
// takes "<YYYY-MM-DD HH_MM_SS>_1-name", "_2", ... so two rotations of one
// second keep both backups.
std::filesystem::path backupName(const std::filesystem::path& log, std::chrono::system_clock::time_point when);

enum class BackupFolder { MustExist, Create };

// Nothing when the file is missing, the limit is 0 or less, or the size is
// not above the limit. Otherwise the file moves to its backup name (never
// over an existing file); when that fails it is deleted, so a log never
// grows without bound. `error` gets the reason of a failed move. With
// BackupFolder::Create a missing "backup-logs" is made first. A
// "backup-logs" that is a link (to a folder outside, say) or no folder is
// not ours: nothing moves into it or through it, and the rotation fails so.
RotateResult RotateLog(const std::filesystem::path& log, std::int64_t limit,
                       std::chrono::system_clock::time_point when = std::chrono::system_clock::now(),
                       std::string* error = nullptr, BackupFolder folder = BackupFolder::MustExist);

// The rotation of the watchdog's and nodeplan's logs: the backup folder is
// made when missing; returns the reason when the log had to be deleted
// instead of moved, else an empty text.
std::string rotatelog(const std::filesystem::path& log, std::uintmax_t limit);

} // namespace common
