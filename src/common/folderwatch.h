#pragma once
// What changed in one folder since the last look, from inotify, so a caller
// that keeps what it learnt of the folder looks again only at the names that
// changed instead of calling stat on every file of it every time.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace common {

class FolderWatch {
public:
    // Every change by default; a caller that cares only for names that
    // appear asks for IN_CREATE | IN_MOVED_TO (kAppearing) and is spared
    // the reports of every write.
    static constexpr std::uint32_t kAppearing = 0x00000100 | 0x00000080;
    explicit FolderWatch(std::filesystem::path folder, std::uint32_t events = 0);
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    struct Changes {
        // Everything must be looked at again: the first call, a folder that
        // did not exist or was replaced, lost events, or no inotify at all.
        bool whole = true;
        std::vector<std::string> names; // the names touched (when !whole), maybe repeated
        bool any() const { return whole || !names.empty(); }
    };
    // The changes since the previous call. Never blocks.
    Changes take();

private:
    void arm();
    // Whether the path still leads to the folder that is watched.
    bool samePlace() const;
    std::filesystem::path folder_;
    std::uint32_t events_;
    int fd_ = -1;
    int wd_ = -1;
    std::uint64_t dev_ = 0, ino_ = 0; // the folder watched
};

} // namespace common
