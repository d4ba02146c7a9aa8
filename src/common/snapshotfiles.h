#pragma once
// Live snapshot files that a program writes again on every status although
// most of them seldom change. The writer remembers what it last put in each
// file and the file's stamp then. When a file still has that stamp and would
// get the same bytes, only its modification time is moved on, as a write
// would have done: readers see the same bytes and the same time, and the
// file costs two system calls instead of a new inode. A file that anyone
// else replaced, changed or removed since is written as usual.
//
// A changed file is written into a spare and exchanged with the file in
// place, so the reader sees the old bytes or the new ones. The old file then
// becomes that name's spare for the next change: on ext4 creating and
// freeing an inode for every change costs more than the write itself. A
// spare is written again only when nobody holds it open (a reader that
// opened the old file before the exchange keeps its bytes), had no other
// name and was a plain file when it came out; else a new one is made. Spares
// live in a folder of their own, private to the process, on the
// installation's disk, so what the writer saw of a spare when it came out
// holds until it is used.
//
// What stood at the name is looked at as it comes out of the exchange rather
// than before: a folder or other special file is put back at once and the
// name goes the usual way; a name whose permission bits someone changed gets
// them back on the new file, and on the next one before it goes in. A name
// with nothing there gets the written file itself.
//
// Finding out whether anyone holds a spare open (a write lease) costs about
// as much as writing it. So a file that went out from the spares keeps this
// writer's descriptor (up to kMaxHeld) and is watched (inotify) from then
// on: one that nobody opened since this writer last knew it alone, as the
// reports show, is written without asking again. Any open, lost reports or
// no watch send it through the lease as before; a lease is let go before
// the file goes out. This writer never opens a watched file, so every open
// in the reports is someone else's.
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
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace common {

class SnapshotFiles {
public:
    SnapshotFiles() = default;
    ~SnapshotFiles();
    SnapshotFiles(const SnapshotFiles&) = delete;
    SnapshotFiles& operator=(const SnapshotFiles&) = delete;

    // Spares go to a folder of this process under `root` (made at the first
    // change). Folders left by processes that are gone are removed then.
    // Without a root, or where the folder cannot be made or does not share
    // the files' disk, every change makes a new file.
    void keepSparesUnder(const std::filesystem::path& root);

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
    // This process's spare folder, empty before the first spare.
    std::filesystem::path spareFolder() const;

    // Past this many files the memory starts again: an installation whose
    // names change over months does not grow it without end.
    static constexpr std::size_t kMaxFiles = 50000;
    // Folders kept open at most; past it the memory starts again too.
    static constexpr std::size_t kMaxFolders = 128;
    static constexpr std::chrono::milliseconds kRecheck{50};
    // Spares watched at most: watches count against the user's inotify limit.
    static constexpr std::size_t kMaxWatches = 4096;
    // Descriptors of watched files kept open at most.
    static constexpr std::size_t kMaxHeld = 256;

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
        std::uint64_t spare = 0; // 0: none
        std::int64_t spareSize = 0;
        int spareWatch = -1;        // the spare's watch; -1: none
        int spareFd = -1;           // its descriptor, kept from its last write; -1: none
        std::uint64_t spareOut = 0; // reports read when it came out
        std::uint64_t placeIno = 0; // the file this writer put at the name, its watch and descriptor
        int placeWatch = -1;
        int placeFd = -1;
        unsigned mode = 0; // the name's permission bits as last seen; 0: not known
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

    Seen& entry(const std::filesystem::path& path);
    Where whereOf(Seen& seen);
    bool current(Folder& folder);
    void forget(const std::string& key);
    void forgetAll();
    bool unchanged(Seen& seen, std::string_view bytes);
    void settle(const std::string& key, Seen& seen, std::string_view bytes, const FileStamp& stamp, std::uint64_t spare,
                int spareWatch, int spareFd, Outcome& out);

    // The spare path: nullopt when it cannot serve and the plain replace
    // must; `spare` is what the name keeps for its next change.
    std::optional<IoResult> replaceViaSpare(Seen& seen, const std::filesystem::path& path, std::string_view bytes,
                                            FileStamp& written, std::uint64_t& spare, int& spareWatch, int& spareFd);
    bool openSpareFolder();
    void dropSpare(std::uint64_t id);
    void dropWatches(Seen& seen);
    int takeFd(int& field);
    void storeFd(int& field, int fd);

    // Watches on files that went out from the spares.
    struct Watch {
        bool alone = true; // nobody else opened it since it was last known alone
    };
    int watch(const std::string& spare);
    void unwatch(int& wd);
    void readReports();
    bool aloneAsReported(int wd, std::uint64_t cameOut);

    mutable std::mutex mutex_;
    std::unordered_map<std::string, Seen> seen_;
    std::unordered_map<std::string, std::unique_ptr<Folder>> folders_;
    std::uint64_t round_ = 1;

    std::filesystem::path spareRoot_, spareFolder_;
    int spareDir_ = -1; // holds the folder's lock while the process lives
    bool sparesOff_ = true;
    std::uint64_t nextSpare_ = 1;

    int watchFd_ = -1; // the inotify instance; -1: none
    std::unordered_map<int, Watch> watches_;
    std::uint64_t reads_ = 1; // times the reports were read
    std::size_t held_ = 0;    // descriptors kept in seen_
};

} // namespace common
