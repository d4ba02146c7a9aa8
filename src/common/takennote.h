#pragma once
// Items taken from a peer that may still hold them (a mail in a mailbox, an
// SMS on a SIM): noted durably before their effects are named and kept
// while the peer lists them, so an item that comes back after a kill or a
// lost line is removed from the peer, never taken a second time. One line
// an entry: the item's id, and after a TAB what its taker keeps with it.
#include "common/textfile.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// A note is read and written with the bound of a settings file: it holds a
// few lines while items wait on their peer, and one that is larger was not
// written by its program; it is refused, named, and taken as empty.
inline constexpr FileBound kTakenNoteBound{kMaxSettingsFile, 0, false};

class TakenNote {
public:
    struct Entry {
        std::string id; // no control characters
        std::string detail;
    };

    explicit TakenNote(std::filesystem::path file) : file_(std::move(file)) {}

    // The entries of the file; none when it is missing. A note that is
    // there but cannot be read (no right, a read error) leaves the note
    // unreadable: it is never written, emptied or removed then, as no one
    // knows what it holds.
    void read();
    bool readable() const { return readError_.empty(); }
    // Why the note could not be read; empty when it could.
    const std::string& readError() const { return readError_; }
    // Keeps the entries whose id `listed` holds; the file follows when one
    // went.
    IoResult keepListed(const std::function<bool(const std::string& id)>& listed);
    bool has(std::string_view id) const;
    // Adds the entries and writes the note before returning: durably, as
    // the taking of an item must survive a crash. When the note cannot be
    // written (or would pass its bound) the entries are not added.
    IoResult add(const std::vector<Entry>& entries);
    // Writes the entries as they are now (the file goes when there is none).
    IoResult save();
    std::vector<Entry>& entries() { return entries_; }
    const std::vector<Entry>& entries() const { return entries_; }
    const std::filesystem::path& file() const { return file_; }

private:
    std::filesystem::path file_;
    std::vector<Entry> entries_;
    std::string readError_;
};

} // namespace common
