/*
 * Copies a log either byte for byte or cut down to its recent days. The filtered path splits the
 * text into lines, turns the age in days into a yyyymmdd number, compares each line's date with it
 * as a plain integer, and reverses the result for dated logs. The whole text is built in memory
 * before the destination is replaced.
 */
#include "common/fsx.h"
#include "gateways/shared/convert.h"

#include "common/codepage.h"
#include "common/textfile.h"
#include "gateways/shared/textint.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <system_error>

namespace gwshared {

namespace fs = common::fsx;

namespace {
// A dated first line ("2026-..."): the log is written oldest first, so the
// copy turns it round. Any year of this century counts.
bool datedLine(const std::string& line) {
    return line.size() > 10 && line[0] == '2' && line[1] == '0' && std::isdigit(static_cast<unsigned char>(line[2])) &&
           std::isdigit(static_cast<unsigned char>(line[3]));
}
} // namespace

long cutoffDate(std::chrono::system_clock::time_point when, int days) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when - std::chrono::hours(24) * days);
    std::tm tm{};
    localtime_r(&t, &tm);
    // tm_year counts from 1900 and tm_mon from 0: 5 March 2026 gives 2026 * 10000 + 3 * 100 + 5 =
    // 20260305.
    return (tm.tm_year + 1900L) * 10000L + (tm.tm_mon + 1) * 100L + tm.tm_mday;
}

std::vector<std::string> recentLines(const std::vector<std::string>& lines, long cutoff) {
    std::vector<std::string> kept;
    for (const auto& line : lines) {
        // Shorter lines are kept unread, which also keeps the substr calls below in range.
        bool take = line.size() < 11;
        if (!take) {
            const std::string date = line.substr(0, 4) + line.substr(5, 2) + line.substr(8, 2);
            // The cutoff day itself is dropped: 20260305 is not above 20260305. Text that is no
            // number reads as 99999999, above any real date, so undated lines stay.
            take = TextToInt64(date) > cutoff;
        }
        if (take) kept.push_back(line);
    }
    return kept;
}

std::string filterLines(const std::vector<std::string>& lines, long cutoff) {
    // Judged on the log's first line before filtering, so the order does not depend on which lines
    // are kept.
    const bool newestFirst = !lines.empty() && datedLine(lines.front());
    auto kept = recentLines(lines, cutoff);
    if (newestFirst) std::reverse(kept.begin(), kept.end());
    std::string result;
    for (const auto& line : kept) result += line + "\r\n";
    return result;
}

std::optional<std::string> ConvertLogFile(const fs::path& source, const fs::path& destination, int days, bool filtering,
                                          FileEncoding encoding, std::chrono::system_clock::time_point when) {
    std::error_code ec;
    if (destination.has_parent_path()) fs::create_directory(destination.parent_path(), ec);
    auto bytes = common::readFile(source);
    if (!bytes) return "cannot read " + source.string();
    std::string out;
    if (!filtering) {
        // `encoding` has no effect here: the bytes pass unchanged, without a byte order mark.
        out = std::move(*bytes);
    } else {
        out = filterLines(common::splitLines(*bytes), cutoffDate(when, days));
        if (encoding == FileEncoding::Utf8) {
            // Lengths are taken in code page 1250 bytes, before the conversion; an empty result
            // becomes one blank, so text always follows the byte order mark.
            if (out.empty())
                out = " ";
            else if (out.size() > 20)
                out += ' ';
            out = "\xEF\xBB\xBF" + common::cp1250ToUtf8(out);
        }
    }
    if (auto r = common::replaceFileAtomically(destination, out, common::Durability::Snapshot); !r) return r.error;
    return std::nullopt;
}

} // namespace gwshared
