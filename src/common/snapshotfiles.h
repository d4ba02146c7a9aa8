#pragma once
// Live snapshot files that a program writes again on every status although
// most of them seldom change.
//
// A changed file is a new file written beside the name and renamed over it
// (replaceFileAtomicallyAt): a file that once had a name is never written
// again, so a reader, a map, a held descriptor or a hard link keeps the
// whole value it saw.
//
// The writer remembers what it last put in each file and the file's stamp
// then; the file's time is set to the nanosecond before it goes in, so any
// later write by anyone (which takes the kernel's own time) changes the
// stamp. When the name still holds that file with that stamp and would get
// the same bytes, only its time is moved on, as a write would have done:
// two system calls instead of a new inode. Anything else is written anew.
//
// Each folder is opened once and its files are reached from it by their
// last name, so a file costs no walk down the whole path. The folder is
// looked up by its path again in every round (a status) and at least every
// kRecheck, so one that was removed or renamed and made anew is followed.
#include "common/textfile.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace common {

class SnapshotFiles {
public:
    SnapshotFiles() = default;
    ~SnapshotFiles();
    SnapshotFiles(const SnapshotFiles&) = delete;
    SnapshotFiles& operator=(const SnapshotFiles&) = delete;

    // What a call did; the error is set when it failed.
    struct Outcome {
        IoResult result;
        bool written = false;
    };

    // An atomic replace without fsync (Durability::Snapshot).
    Outcome replace(const std::filesystem::path& path, std::string_view bytes);
    // A working file written in place (writeWhole with Create).
    Outcome rewrite(const std::filesystem::path& path, std::string_view bytes);

    // A new round of writes (a status) begins: every folder is looked up
    // by its path again before its next file.
    void nextRound();

    std::size_t remembered() const;

    // Past this many files the memory starts again: an installation whose
    // names change over months does not grow it without end.
    static constexpr std::size_t kMaxFiles = 50000;
    // Folders kept open at most; past it the memory starts again too.
    static constexpr std::size_t kMaxFolders = 128;
    static constexpr std::chrono::milliseconds kRecheck{50};

private:
    struct Folder {
        std::string disk; // its path on disk
        int fd = -1;      // -1: not there, or not opened: its files go by their whole path
        std::uint64_t dev = 0, ino = 0;
        std::uint64_t round = 0;
        std::chrono::steady_clock::time_point looked{};
    };
    struct Seen {
        bool known = false; // bytes and stamp are those of the last write
        std::string bytes;
        FileStamp stamp;
        Folder* folder = nullptr;
        std::string name; // the last name on disk
    };
    // Where a file is reached: its folder and last name, or its whole path.
    struct Where {
        int dir;
        const char* leaf;
        std::string whole; // used when leaf is null
        const char* name() const { return leaf ? leaf : whole.c_str(); }
    };
    using Write = IoResult (*)(int dir, const char* name, const std::filesystem::path& shown, std::string_view bytes,
                               FileStamp& written);

    Outcome write(const std::filesystem::path& path, std::string_view bytes, Write how);
    Seen& entry(const std::filesystem::path& path);
    Where whereOf(Seen& seen);
    bool current(Folder& folder);
    bool unchanged(Seen& seen, std::string_view bytes);
    void closeFolders();

    mutable std::mutex mutex_;
    std::unordered_map<std::string, Seen> seen_;
    std::unordered_map<std::string, std::unique_ptr<Folder>> folders_;
    std::uint64_t round_ = 1;
};

} // namespace common
