#include "lang/detail.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace lang::detail {

std::optional<std::vector<std::string>> readLines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t end = all.find('\n', start);
        if (end == std::string::npos) end = all.size();
        std::string line = all.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

bool writeLines(const std::string& path, const std::vector<std::string>& lines,
                std::string& error) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        error = "cannot create " + path;
        return false;
    }
    for (const std::string& line : lines) out << line << "\r\n";
    out.close();
    if (!out) {
        error = "cannot write " + path;
        return false;
    }
    return true;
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
