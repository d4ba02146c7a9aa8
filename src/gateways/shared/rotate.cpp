/*
 * Keeps a log from growing past its limit by moving it aside, or deleting it when it cannot be
 * moved. RotateLog checks the size, asks backupName for the target, and treats an empty name like
 * a failed move.
 */
#include "gateways/shared/rotate.h"

#include "common/names.h"
#include "common/text.h"
#include "platform/system.h"

#include <ctime>
#include <system_error>

namespace gwshared {

namespace fs = std::filesystem;

fs::path backupName(const fs::path& log, std::chrono::system_clock::time_point when)
{
    const fs::path folder = log.parent_path();
    // Only the folder itself: a base directory such as /srv/blogs/ must not
    // be rewritten into a path that does not exist.
    if (!common::caseInsensitiveEquals(folder.filename().string(), "logs"))
        return {};
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    localtime_r(&t, &tm);
    return folder.parent_path() / "backup-logs" / (common::fileDateTime(tm) + "-" + log.filename().string());
}

RotateResult RotateLog(const fs::path& log, std::int64_t limit, std::chrono::system_clock::time_point when,
                       std::string* error, BackupFolder folder)
{
    std::error_code ec;
    if (limit <= 0 || !fs::is_regular_file(log, ec))
        return RotateResult::Kept;
    const auto size = fs::file_size(log, ec);
    // A log exactly at the limit stays: with a limit of 1000, 1000 bytes are kept and 1001 rotate.
    if (ec || static_cast<std::int64_t>(size) <= limit)
        return RotateResult::Kept;
    const fs::path backup = backupName(log, when);
    std::string why;
    // A failure here is not checked on its own: the move below then fails and gives the reason.
    if (!backup.empty() && folder == BackupFolder::Create)
        fs::create_directories(backup.parent_path(), ec);
    if (backup.empty())
        why = "no logs folder in " + log.string();
    else if (platform::moveFile(log, backup, &why))
        return RotateResult::Moved;
    // Reached only without a successful move; after Kept or Moved the caller's text is untouched.
    if (error)
        *error = why;
    fs::remove(log, ec);
    return RotateResult::Deleted;
}

} // namespace gwshared
