#pragma once
// The shared gateway services as webdrop calls them.
#include "gateways/webdrop/gateway.h"

#include <filesystem>

namespace webdrop {

// Plain copy (filtering off) or the copy of the last `days` days, newest
// first for log files, in the file encoding of the run.
void convertLogFile(const RunState& state, const std::filesystem::path& source,
                    const std::filesystem::path& destination, int days, bool filtering, const LogFn& log);
// Moves an oversized log into backup-logs/.
void rotateLog(const RunState& state, const std::filesystem::path& log);

} // namespace webdrop
