/*
 * Hands file and locale calls on to the shared helpers in the types the form texts use, and finds
 * a base directory by splitting a path at its slashes.
 */
#include "lang/detail.h"

#include "common/textfile.h"
#include "platform/system.h"

#include <cstdlib>

namespace lang::detail {

std::optional<std::vector<std::string>> readLines(const std::string& path) { return common::readLines(path); }

bool writeLines(const std::string& path, const std::vector<std::string>& lines, std::string& error) {
    // Written under a working name and renamed, so a failed write never
    // leaves a partial file that would count as written at the next start.
    auto result = common::writeLines(path, lines, common::Durability::Durable);
    if (!result) error = result.error;
    return bool(result);
}

std::uint32_t localeIdOf(const std::string& posixLocale) {
    return static_cast<std::uint32_t>(platform::windowsLocaleIdFor(posixLocale));
}

std::uint32_t userLocaleId() { return static_cast<std::uint32_t>(platform::windowsLocaleId()); }

namespace {
bool isBin(const std::string& part) {
    if (part.size() != 3) return false;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return lower(part[0]) == 'b' && lower(part[1]) == 'i' && lower(part[2]) == 'n';
}
} // namespace

std::string baseDirectoryOf(const std::string& dir) {
    std::optional<std::size_t> binStart;
    std::size_t start = 0;
    // With <= a path ending in "/" yields one last empty part, which isBin() turns down; start
    // then passes the size and the loop ends.
    while (start <= dir.size()) {
        std::size_t end = dir.find('/', start);
        if (end == std::string::npos) end = dir.size();
        // A later match replaces an earlier one: "/bin/app/BIN/x" gives "/bin/app/".
        if (isBin(dir.substr(start, end - start))) binStart = start;
        start = end + 1;
    }
    if (!binStart) return {};
    // A relative "bin" matches at position 0 and gives an empty result too, as nothing stands
    // before it.
    return dir.substr(0, *binStart);
}

} // namespace lang::detail
