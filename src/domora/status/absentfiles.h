#pragma once
// Flag files that a status removes when their state is off are mostly
// absent already: a room status would try some sixty removals that fail.
// This remembers which files this writer found or made absent, per folder,
// and forgets a name as soon as inotify reports it made, linked or moved
// there (by anyone), so a flag someone else creates meanwhile is removed as
// before.
// Each folder's reports are read at most once per status and at least every
// kRecheck; without inotify nothing is remembered.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace common {
class FolderWatch;
}

namespace domora {

class AbsentFiles {
public:
    AbsentFiles();
    ~AbsentFiles();
    AbsentFiles(const AbsentFiles&) = delete;
    AbsentFiles& operator=(const AbsentFiles&) = delete;

    // A new status begins: every folder's reports are read again.
    void nextStatus();
    // Removes `file` unless it is known to be absent.
    void remove(const std::filesystem::path& file);
    // This writer made `file`: it is no longer known to be absent, even
    // before inotify reports it.
    void created(const std::filesystem::path& file);

    // Folders watched at most (each takes an inotify instance).
    static constexpr std::size_t kMaxFolders = 32;
    static constexpr std::chrono::milliseconds kRecheck{50};

private:
    struct Folder {
        std::unique_ptr<common::FolderWatch> watch;
        std::unordered_set<std::string> absent;
        std::uint64_t status = ~std::uint64_t(0);
        std::chrono::steady_clock::time_point read{};
    };
    Folder* folderOf(const std::string& file);

    // Looked up by a part of a file's path, with no copy made.
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::mutex mutex_;
    std::uint64_t status_ = 0;
    std::unordered_map<std::string, Folder, Hash, std::equal_to<>> folders_;
};

} // namespace domora
