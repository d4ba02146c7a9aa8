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
    std::string stem, ext;
    bool prepend = false; // the mark of a taken name goes before the stem
};

class StagedFiles {
public:
    // `stagedStem`: the hidden stem its staged names start with; the stems
    // of the names to give are cut to `maxStem`.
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

private:
    std::string stem_;
    std::size_t maxStem_;
    std::vector<PendingFile> files_;
    std::vector<std::filesystem::path> named_;
    std::string error_;
};

class TakenFiles {
public:
    // `note`: the note of taken items; `base`: the folder the files' folders
    // are below; `stagedStem` as for StagedFiles.
    TakenFiles(std::filesystem::path base, std::filesystem::path note, std::string stagedStem);

    bool has(std::string_view id) const { return note_.has(id); }
    // Files of a noted item still wait for their names.
    bool pending() const { return pending_; }
    // Names the staged files of noted items; false (and `error`) while one
    // is left.
    bool namePending(std::string& error);
    // The staged files that noted items still claim.
    std::set<std::filesystem::path> claimed() const;
    // Removes from `folders` the staged files no note claims: a run ended
    // before noting their item, which is still untaken on the peer.
    void removeUnclaimed(const std::vector<std::filesystem::path>& folders) const;
    // Before a listing is taken: names what waits, then the notes of items
    // the peer no longer lists go. False (and `error`) when files of taken
    // items still wait for their names: nothing may be taken then.
    bool beginListing(const std::function<bool(const std::string& id)>& listed, std::string& error);

    enum class Took {
        Refused,    // not noted: the item stays on the peer untaken
        NamingLeft, // noted; the next run names its files (files.error())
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
    std::string stem_;
    bool pending_ = false;
};

} // namespace common
