#pragma once
// Live snapshot files that a program writes again on every status although
// most of them seldom change. The writer remembers what it last put in each
// file and the file's stamp then. When a file still has that stamp and would
// get the same bytes, only its modification time is moved on, as a write
// would have done: readers see the same bytes and the same time, and the
// file costs two system calls instead of a new inode. A file that anyone
// else replaced, changed or removed since is written as usual.
#include "common/textfile.h"

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace common {

class SnapshotFiles {
public:
    // What a call did; the error is set when it failed.
    struct Outcome {
        IoResult result;
        bool written = false;
    };

    // An atomic replace without fsync (Durability::Snapshot).
    Outcome replace(const std::filesystem::path& path, std::string_view bytes);
    // A working file written in place (writeWhole with Create).
    Outcome rewrite(const std::filesystem::path& path, std::string_view bytes);

    std::size_t remembered() const;

    // Past this many files the memory starts again: an installation whose
    // names change over months does not grow it without end.
    static constexpr std::size_t kMaxFiles = 50000;

private:
    struct Seen {
        std::string bytes;
        FileStamp stamp;
    };
    bool unchanged(const std::string& key, std::string_view bytes);
    void remember(const std::string& key, std::string_view bytes, const FileStamp& stamp);
    void settle(const std::string& key, std::string_view bytes, const FileStamp& stamp, Outcome& out);

    mutable std::mutex mutex_;
    std::unordered_map<std::string, Seen> seen_;
};

} // namespace common
