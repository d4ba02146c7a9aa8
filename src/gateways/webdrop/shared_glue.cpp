/*
 * Hands log copying and log rotation over to the shared code, taking the encoding and the size
 * limit from the run state so that callers need not know them.
 */
#include "gateways/webdrop/shared_glue.h"

#include "common/logrotate.h"
#include "gateways/shared/convert.h"

namespace webdrop {

void convertLogFile(const RunState& state, const std::filesystem::path& source,
                    const std::filesystem::path& destination, int days, bool filtering, const LogFn& log) {
    // Only a UTF-8 or UTF-16 choice by name gives the UTF-8 copy with preamble.
    const bool utf8 = state.fileEncoding == FileEncoding::Utf8 || state.fileEncoding == FileEncoding::Unicode;
    const auto error = gwshared::ConvertLogFile(source, destination, days, filtering,
                                                utf8 ? gwshared::FileEncoding::Utf8 : gwshared::FileEncoding::Ansi);
    // A failed plain copy leaves no line in the log; with filtering on, the error goes out at the
    // error logging level.
    if (error && filtering && log) log("Error converting file: " + *error, state.errorLogging);
}

void rotateLog(const RunState& state, const std::filesystem::path& log) { common::RotateLog(log, state.logSizeLimit); }

} // namespace webdrop
