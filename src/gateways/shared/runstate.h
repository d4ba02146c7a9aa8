#pragma once
// What postlink's and webdrop's run state have in common. Each program keeps
// its own fields beside these and holds the log that carries the two logging
// levels (GatewayLog::setDebug / setErrors).
#include <cstdint>
#include "common/diskname.h"

#include <filesystem>
#include <string>

namespace gwshared {

struct RunState {
    bool terminating = false;  // the program is ending: steps are skipped
    std::string suffix;        // "e" in the second-name run, else empty
    std::int64_t logLimit = 0; // rotation threshold in bytes; 0 or less: off
};

// base/logs/<stem><suffix>.logs, e.g. "logs/emailse.logs", "logs/ftp.logs".
inline std::filesystem::path logsFile(const std::filesystem::path& base, const std::string& stem,
                                      const std::string& suffix) {
    // A name that cannot be one: no log file, every write to it fails.
    const auto part = common::DiskPart::of(stem + suffix + ".logs");
    return part ? base / "logs" / *part : std::filesystem::path();
}

} // namespace gwshared
