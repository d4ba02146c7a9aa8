/*
 * Keeps a short list of ids with details in memory and mirrors it in a text file, one line an
 * entry. read() replaces the list with what the file holds, or records in readError_ why it could
 * not. add() and keepListed() change the list first and then go through save(), which leaves the
 * file alone while readError_ is set. So read() comes before any change: the file is rewritten
 * whole from the list.
 */
#include "common/takennote.h"
#include "common/shownpath.h"

#include "common/fsx.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace fs = common::fsx;

namespace common {

void TakenNote::read() {
    entries_.clear();
    readError_.clear();
    std::optional<std::string> bytes;
    struct stat st {};
    // lstat looks at the name itself, so a link is seen as a link and refused below. A missing
    // file or folder is no error: the note is empty and can be written.
    if (::lstat(file_.c_str(), &st) != 0) {
        if (errno != ENOENT && errno != ENOTDIR) readError_ = shownPath(file_) + ": " + std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        // A link, a pipe or a folder under its name is not a note this
        // program wrote: nothing is read, written or removed through it.
        readError_ = shownPath(file_) + (S_ISLNK(st.st_mode)  ? ": a link, not the note itself"
                                       : S_ISDIR(st.st_mode) ? ": a folder, not a note"
                                                             : ": not a regular file");
    } else if (S_ISREG(st.st_mode) && std::uint64_t(st.st_size) <= kTakenNoteBound.maxBytes) {
        // Its own size: what fails now is the reading, not the note.
        std::string why;
        bytes = readFile(file_, kTakenNoteBound, &why);
        if (!bytes) readError_ = why.empty() ? shownPath(file_) + ": cannot be read" : why;
    } else {
        bytes = readFile(file_, kTakenNoteBound);
    }
    for (const std::string& line : splitLines(bytes.value_or(std::string()))) {
        if (line.empty()) continue;
        const std::size_t tab = line.find('\t');
        // Only the first TAB splits: "17", TAB, "a", TAB, "b" gives id "17" and a detail that
        // keeps its TAB. Without one, tab is npos and the whole line is the id.
        entries_.push_back({line.substr(0, tab), tab == std::string::npos ? std::string() : line.substr(tab + 1)});
    }
}

IoResult TakenNote::keepListed(const std::function<bool(const std::string&)>& listed) {
    const std::size_t before = entries_.size();
    std::erase_if(entries_, [&](const Entry& e) { return !listed(e.id); });
    if (entries_.size() == before) return {};
    return save();
}

bool TakenNote::has(std::string_view id) const {
    return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.id == id; });
}

IoResult TakenNote::add(const std::vector<Entry>& entries) {
    const std::size_t before = entries_.size();
    entries_.insert(entries_.end(), entries.begin(), entries.end());
    IoResult r = save();
    // The new entries sit at the end, so cutting back to the old size undoes just this call.
    if (!r) entries_.resize(before); // not noted: the items are not taken
    return r;
}

IoResult TakenNote::save() {
    if (!readable()) return {"Error writing " + shownPath(file_) + ": it could not be read, so it is left as it is"};
    if (entries_.empty()) {
        std::error_code ec;
        fs::remove(file_, ec);
        return {};
    }
    std::vector<std::string> lines;
    std::size_t bytes = 0;
    for (const Entry& e : entries_) {
        lines.push_back(e.detail.empty() ? e.id : e.id + "\t" + e.detail);
        // Two bytes a line are allowed for its end: id "17" with detail "ab" counts 5 + 2 = 7.
        bytes += lines.back().size() + 2;
    }
    // Never more than a later read takes in.
    if (bytes > kTakenNoteBound.maxBytes)
        return {"Error writing " + shownPath(file_) + ": " + std::to_string(bytes) + " bytes, more than the " +
                std::to_string(kTakenNoteBound.maxBytes) + " bytes this file may hold"};
    return writeLines(file_, lines, Durability::Durable);
}

} // namespace common
