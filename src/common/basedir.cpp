#include "common/basedir.h"

#include "common/diskname.h"
#include "common/names.h"

#include <system_error>

namespace common {

std::string baseDirectory(const std::filesystem::path& workingDirectory) {
    const std::string dir = workingDirectory.native();
    // Start of the last component equal to "bin".
    std::size_t binStart = std::string::npos;
    std::size_t i = 0;
    while (i < dir.size()) {
        const std::size_t slash = dir.find('/', i);
        const std::size_t end = slash == std::string::npos ? dir.size() : slash;
        if (caseInsensitiveEquals(std::string_view(dir).substr(i, end - i), "bin")) binStart = i;
        i = end + 1;
    }
    if (binStart == std::string::npos) {
        if (dir.empty()) return "./";
        return dir.back() == '/' ? dir : dir + "/";
    }
    if (binStart == 0) return "./"; // a relative "bin/..."
    return dir.substr(0, binStart);
}

std::string currentBaseDirectory() {
    std::error_code ec;
    const auto cwd = std::filesystem::current_path(ec);
    if (ec) return {};
    // Bytes as the system gave them, never taken for text.
    return baseDirectory(cwd);
}

} // namespace common
