#include "common/fsx.h"
#include "common/shownpath.h"
#include "common/logrotate.h"

#include "common/fdio.h"
#include "common/names.h"
#include "common/text.h"
#include "common/uniquefile.h"

#include <ctime>
#include <system_error>

namespace common {

namespace fs = common::fsx;

namespace {

constexpr int kBackupsPerSecond = 1000;

std::string stamp(std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    localtime_r(&t, &tm);
    return fileDateTime(tm);
}

// Only the folder itself: a base directory such as /srv/blogs/ must not be
// rewritten into a path that does not exist.
fs::path backupFolder(const fs::path& log) {
    const fs::path folder = log.parent_path();
    if (!caseInsensitiveEquals(folder.filename().string(), "logs")) return {};
    return folder.parent_path() / "backup-logs";
}

} // namespace

fs::path backupName(const fs::path& log, std::chrono::system_clock::time_point when) {
    const fs::path folder = backupFolder(log);
    if (folder.empty()) return {};
    const auto part = DiskPart::of(stamp(when) + "-" + log.filename().string());
    return part ? folder / *part : fs::path();
}

RotateResult RotateLog(const fs::path& log, std::int64_t limit, std::chrono::system_clock::time_point when,
                       std::string* error, BackupFolder folder) {
    std::error_code ec;
    // A link is not the program's log: neither it nor what it points to moves.
    if (limit <= 0 || fs::symlink_status(log, ec).type() != fs::file_type::regular) return RotateResult::Kept;
    const auto size = fs::file_size(log, ec);
    if (ec || static_cast<std::int64_t>(size) <= limit) return RotateResult::Kept;
    const fs::path backups = backupFolder(log);
    std::string why;
    if (backups.empty()) {
        why = "no logs folder in " + shownPath(log);
    } else {
        if (folder == BackupFolder::Create) fs::create_directories(backups, ec);
        // Only into a folder of ours: a link may lead anywhere, outside the
        // installation too, and nothing is moved through it.
        const fs::file_type there = fs::symlink_status(backups, ec).type();
        if (there == fs::file_type::symlink)
            why = ioErrorText("Error writing", backups, kALink);
        else if (there != fs::file_type::directory && there != fs::file_type::not_found)
            why = "Error writing " + shownPath(backups) + ": not a folder";
    }
    if (why.empty() && !backups.empty()) {
        const std::string prefix = stamp(when);
        const std::string name = log.filename().string();
        const NameRule names = [&](int n) -> std::optional<std::string> {
            if (n >= kBackupsPerSecond) return std::nullopt;
            return prefix + (n ? "_" + std::to_string(n) : std::string()) + "-" + name;
        };
        // A backup is history: what a crash takes was never needed to run.
        const Placed moved = moveToFreeName(log, backups, names, Durability::Snapshot);
        if (moved) return RotateResult::Moved;
        why = moved.error;
    }
    if (error) *error = why;
    fs::remove(log, ec);
    return RotateResult::Deleted;
}

std::string rotatelog(const std::filesystem::path& log, std::uintmax_t limit) {
    const auto now = std::chrono::system_clock::now();
    std::string error;
    if (RotateLog(log, static_cast<std::int64_t>(limit), now, &error, BackupFolder::Create) != RotateResult::Deleted)
        return {};
    return "Cannot move " + shownPath(log) + " to " + shownPath(backupName(log, now)) + ": " + error;
}

} // namespace common
