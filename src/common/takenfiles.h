#pragma once
// The files an item taken from a peer makes (a mail's events, an SMS's
// inbox copy and events): written whole under hidden names, the item noted
// as taken with those names, then named. A run ended at any point leaves
// either nothing of the item (it is still untaken on the peer) or a note
// from which the next run finishes the naming; the item never becomes its
// files twice.
#include "common/takennote.h"
#include "common/uniquefile.h"

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// A file of an item under its staged name, and the name it is to get.
struct PendingFile {
    std::filesystem::path staged, dir;
    std::string stem, ext; // text: the name is made by diskName
    bool prepend = false; // the mark of a taken name goes before the stem
};

class StagedFiles {
public:
    // `stagedStem`: the hidden stem its staged names start with; the stems
    // (text) of the names to give are cut to `maxStem` bytes on disk.
    explicit StagedFiles(std::string stagedStem, std::size_t maxStem = std::string::npos)
        : stem_(std::move(stagedStem)), maxStem_(maxStem) {}
    StagedFiles(const StagedFiles&) = delete;
    StagedFiles& operator=(const StagedFiles&) = delete;
    ~StagedFiles() { drop(); }

    // Writes `bytes` whole and durably under a staged name in `dir`.
    bool add(const std::filesystem::path& dir, std::string stem, std::string_view ext, std::string_view bytes,
             bool prepend);
    bool empty() const { return files_.empty(); }
    // The files for a later run to name, relative to `base`.
    std::string describe(const std::filesystem::path& base) const;
    // Names every file. On a failure the names given so far are taken back
    // when `takeBack`, else they stay and so do the staged files not named
    // yet (for the next run to name).
    bool commit(bool takeBack);
    // The names the last commit gave, in the order of add().
    const std::vector<std::filesystem::path>& named() const { return named_; }
    void drop();
    const std::string& error() const { return error_; }
    // The folder of the file the last failure was about.
    const std::filesystem::path& failedFolder() const { return failedFolder_; }
    // The last commit failed because the file system refuses a name for good.
    bool refusedForGood() const { return forGood_; }

private:
    std::string stem_;
    std::size_t maxStem_;
    std::vector<PendingFile> files_;
    std::vector<std::filesystem::path> named_;
    std::string error_;
    std::filesystem::path failedFolder_;
    bool forGood_ = false;
};

class TakenFiles {
public:
    // `note`: the note of taken items; `base`: the folder the files' folders
    // are below; `stagedStem` as for StagedFiles.
    TakenFiles(std::filesystem::path base, std::filesystem::path note, std::string stagedStem);

    bool has(std::string_view id) const { return note_.has(id); }
    // The note is there but could not be read: nothing may be taken, and
    // nothing of the note or of what it claims is touched.
    bool readable() const { return note_.readable(); }
    const std::string& readError() const { return note_.readError(); }
    // Files of a noted item still wait for their names.
    bool pending() const { return pending_; }
    // Names the staged files of noted items; false (and `error`) while one
    // is left. One whose name the file system refuses for good is set
    // aside in "failed" below its folder instead (setAsideLines()). A file
    // that waits holds no other item back.
    bool namePending(std::string& error);
    // What was set aside since the last call, one line each, for the log.
    std::vector<std::string> setAsideLines();
    // The staged files that noted items still claim.
    std::set<std::filesystem::path> claimed() const;
    // Removes from `folders` the staged files no note claims: a run ended
    // before noting their item, which is still untaken on the peer.
    void removeUnclaimed(const std::vector<std::filesystem::path>& folders) const;
    // Before a listing is taken: names what waits, then the notes of items
    // the peer no longer lists go, but for those whose files still wait.
    // False (and `namingError`) when a file still waits for its name;
    // `noteError` when the note could not be written.
    bool beginListing(const std::function<bool(const std::string& id)>& listed, std::string& namingError,
                      std::string& noteError);

    enum class Took {
        Refused,    // not noted: the item stays on the peer untaken
        NamingLeft, // noted; the next run names its files (files.error())
        SetAside,   // noted; a name was refused for good and its file set aside (setAsideLines())
        NoteLeft,   // named, but the note could not drop its file names (error)
        Done,
    };
    // Notes `ids` as taken with the staged files, then names them. Without
    // ids the files are only named (taken back on a failure).
    Took take(StagedFiles& files, const std::vector<std::string>& ids, std::string& error);

private:
    std::vector<PendingFile> pendingFiles(const std::string& detail) const;

    std::filesystem::path base_;
    TakenNote note_;
    bool setAside(const PendingFile& f, const std::string& why);

    std::string stem_;
    bool pending_ = false;
    std::vector<std::string> setAside_;
};

} // namespace common
