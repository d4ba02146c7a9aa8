#include "lang/detail.h"

#include "common/textfile.h"

#include <cstdlib>

namespace lang::detail {

std::optional<std::vector<std::string>> readLines(const std::string& path) {
    return common::readLines(path);
}

bool writeLines(const std::string& path, const std::vector<std::string>& lines,
                std::string& error) {
    // Written under a working name and renamed, so a failed write never
    // leaves a partial file that would count as written at the next start.
    auto result = common::writeLines(path, lines);
    if (!result) error = result.error;
    return bool(result);
}

std::uint32_t localeIdOf(const std::string& posixLocale) {
    // "pl_PL.UTF-8@euro" -> "pl_PL"
    const std::string name = posixLocale.substr(0, posixLocale.find_first_of(".@"));
    if (name == "pl_PL") return 1045;
    if (name == "de_DE") return 1031;
    return 1033;
}

std::uint32_t userLocaleId() {
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(var);
        if (value && *value) return localeIdOf(value);
    }
    return 1033;
}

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
    while (start <= dir.size()) {
        std::size_t end = dir.find('/', start);
        if (end == std::string::npos) end = dir.size();
        if (isBin(dir.substr(start, end - start))) binStart = start;
        start = end + 1;
    }
    if (!binStart) return {};
    return dir.substr(0, *binStart);
}

} // namespace lang::detail
