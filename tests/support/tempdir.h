#pragma once
// A fresh folder under the system's temp folder (or one the caller names),
// removed with everything in it at the end of the scope.

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace support {

// /dev/shm when there is one, else the system's temp folder: for tests whose
// code syncs every file it writes, which a disk makes slow.
inline std::filesystem::path memoryTempRoot() {
    std::error_code ec;
    return std::filesystem::is_directory("/dev/shm", ec) ? std::filesystem::path("/dev/shm")
                                                         : std::filesystem::temp_directory_path();
}

class TempDir {
public:
    explicit TempDir(const std::string& prefix = "domora-test",
                     const std::filesystem::path& under = std::filesystem::temp_directory_path()) {
        std::string pattern = (under / (prefix + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    bool valid() const { return !path_.empty(); }
    const std::filesystem::path& path() const { return path_; }
    // The folder as a base directory: with a closing "/".
    std::string root() const { return path_.string() + "/"; }

private:
    std::filesystem::path path_;
};

} // namespace support
