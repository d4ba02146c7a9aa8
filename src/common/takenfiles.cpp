#include "common/takenfiles.h"
#include "common/shownpath.h"

#include "common/diskname.h"
#include "common/fdio.h"
#include "common/fsx.h"
#include "common/names.h"

#include <sys/stat.h>

#include <utility>

namespace fs = common::fsx;

namespace common {

namespace {

// What a later run needs to name it: the staged name, its folder below
// `base`, "<" (marks before the stem) or ">" and the extension, the stem;
// TAB-separated.
std::string describeFile(const fs::path& base, const PendingFile& f) {
    return f.staged.filename().string() + '\t' + f.dir.lexically_relative(base).generic_string() + '\t' +
           (f.prepend ? "<" : ">") + f.ext + '\t' + f.stem;
}

// The stem and extension are text (so the note holds text): the name rule
// gets their disk names.
NameRule nameRule(const PendingFile& f) {
    return underscoreNames(diskName(f.stem), diskName(f.ext), f.prepend ? MarkAt::BeforeStem : MarkAt::AfterStem,
                           1000);
}

// The longest start of `text` whose disk name takes at most `most` bytes.
std::string fitText(std::string_view text, std::size_t most) {
    std::size_t bytes = 0, keep = 0;
    while (keep < text.size()) {
        bytes += diskName(text.substr(keep, 1)).size();
        if (bytes > most) break;
        ++keep;
    }
    return std::string(text.substr(0, keep));
}

} // namespace

bool StagedFiles::add(const fs::path& dir, std::string stem, std::string_view ext, std::string_view bytes,
                      bool prepend) {
    if (maxStem_ != std::string::npos) stem = fitText(stem, maxStem_);
    // The note is read back through the name check: a stem it would refuse
    // leaves its file unnamed after a kill, so such bytes go here already.
    if (!isSafeName(stem)) {
        for (char& c : stem)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '/' || c == '\\') c = '_';
        if (!stem.empty() && stem.front() == '.') stem.front() = '_';
        for (std::size_t p; (p = stem.find("..")) != std::string::npos;) stem[p] = '_';
        if (stem.empty()) stem = "_";
    }
    std::error_code ec;
    fs::create_directories(dir, ec);
    Placed placed = createAndLink(dir, bytes, underscoreNames(stem_, "", MarkAt::AfterStem, 1000), Durability::Durable);
    if (!placed) {
        error_ = placed.error;
        failedFolder_ = dir;
        return false;
    }
    files_.push_back({placed.path, dir, std::move(stem), std::string(ext), prepend});
    return true;
}

std::string StagedFiles::describe(const fs::path& base) const {
    std::string out;
    for (const PendingFile& f : files_) out += (out.empty() ? "" : "\t") + describeFile(base, f);
    return out;
}

bool StagedFiles::commit(bool takeBack) {
    named_.clear();
    std::set<fs::path> folders;
    for (const PendingFile& f : files_) {
        folders.insert(f.dir);
        // The bytes are on the disk already; the folders are synced once below.
        Placed placed = moveToFreeName(f.staged, f.dir, nameRule(f), Durability::Snapshot);
        if (!placed) {
            error_ = placed.error;
            failedFolder_ = f.dir;
            forGood_ = common::refusedForGood(placed, f.dir, nameRule(f));
            std::error_code ec;
            if (takeBack) {
                for (const fs::path& p : named_) fs::remove(p, ec);
                named_.clear();
            } else {
                files_.clear(); // left for the next run
            }
            for (const fs::path& folder : folders) syncFolder(folder);
            return false;
        }
        named_.push_back(placed.path);
    }
    for (const fs::path& folder : folders) syncFolder(folder);
    files_.clear();
    return true;
}

void StagedFiles::drop() {
    std::error_code ec;
    for (const PendingFile& f : files_) fs::remove(f.staged, ec);
    files_.clear();
}

TakenFiles::TakenFiles(fs::path base, fs::path note, std::string stagedStem)
    : base_(std::move(base)), note_(std::move(note)), stem_(std::move(stagedStem)) {
    note_.read();
    for (const TakenNote::Entry& e : note_.entries()) pending_ = pending_ || !e.detail.empty();
}

std::vector<PendingFile> TakenFiles::pendingFiles(const std::string& detail) const {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = detail.find('\t', start);
        fields.push_back(detail.substr(start, tab == std::string::npos ? tab : tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    std::vector<PendingFile> out;
    for (std::size_t i = 0; i + 3 < fields.size(); i += 4) {
        const std::string& name = fields[i];
        const fs::path rel = systemPath(fields[i + 1]);
        // Only names this program stages, in folders below the base.
        if (name.rfind(stem_, 0) != 0 || name.find('/') != std::string::npos || rel.is_absolute() ||
            fields[i + 2].empty() || !isSafeName(fields[i + 3]))
            continue;
        bool inside = true;
        for (const auto& part : rel)
            inside = inside && part != ".." && part != ".";
        if (!inside) continue;
        const auto part = DiskPart::of(name);
        if (!part) continue;
        const fs::path dir = base_ / rel;
        out.push_back({dir / *part, dir, fields[i + 3], fields[i + 2].substr(1), fields[i + 2][0] == '<'});
    }
    return out;
}

bool TakenFiles::namePending(std::string& error) {
    bool all = true;
    std::set<fs::path> folders;
    for (TakenNote::Entry& e : note_.entries()) {
        if (e.detail.empty()) continue;
        std::string left;
        for (const PendingFile& f : pendingFiles(e.detail)) {
            struct stat st {};
            if (::lstat(f.staged.c_str(), &st) != 0) continue; // named before the run ended
            folders.insert(f.dir);
            std::error_code ec;
            if (st.st_nlink > 1) {
                // The run ended between giving the name and removing the
                // staged one: the file has its name.
                fs::remove(f.staged, ec);
                continue;
            }
            Placed placed = moveToFreeName(f.staged, f.dir, nameRule(f), Durability::Snapshot);
            if (!placed && refusedForGood(placed, f.dir, nameRule(f)) && setAside(f, placed.error)) continue;
            if (!placed) {
                error = placed.error;
                all = false;
                left += (left.empty() ? "" : "\t") + describeFile(base_, f);
            }
        }
        e.detail = left;
    }
    for (const fs::path& folder : folders) syncFolder(folder);
    if (const IoResult r = note_.save(); !r) {
        error = r.error;
        all = false;
    }
    pending_ = !all;
    return all;
}

std::set<fs::path> TakenFiles::claimed() const {
    std::set<fs::path> out;
    for (const TakenNote::Entry& e : note_.entries())
        for (const PendingFile& f : pendingFiles(e.detail)) out.insert(f.staged);
    return out;
}

void TakenFiles::removeUnclaimed(const std::vector<fs::path>& folders) const {
    if (!readable()) return; // what it claims is not known
    const std::set<fs::path> keep = claimed();
    std::error_code ec;
    for (const fs::path& folder : folders)
        for (const ListedName& name : listSorted(folder, stem_ + "*"))
            if (!keep.count(name.in(folder))) fs::remove(name.in(folder), ec);
}

bool TakenFiles::beginListing(const std::function<bool(const std::string&)>& listed, std::string& namingError,
                              std::string& noteError) {
    const bool named = !pending_ || namePending(namingError);
    // An item whose files still wait keeps its note, listed or not: the
    // note is all that claims them.
    if (const IoResult r = note_.keepListed([&](const std::string& id) {
            const bool still = listed(id); // the caller counts what is listed
            for (const TakenNote::Entry& e : note_.entries())
                if (e.id == id && !e.detail.empty()) return true;
            return still;
        });
        !r)
        noteError = r.error;
    return named;
}

std::vector<std::string> TakenFiles::setAsideLines() { return std::exchange(setAside_, {}); }

bool TakenFiles::setAside(const PendingFile& f, const std::string& why) {
    // The staged name without its dot: plain bytes any file system takes.
    const Placed placed = setAsideInto(f.staged, f.dir / "failed",
                                         underscoreNames(f.staged.filename().string().substr(1), diskName(f.ext),
                                                         MarkAt::AfterStem, 1000),
                                         Durability::Durable);
    if (!placed) return false;
    setAside_.push_back(shownPath(f.dir.lexically_relative(base_)) + "/" + f.stem + f.ext + " cannot be named (" + why +
                        "); set aside as " + shownPath(placed.path.lexically_relative(base_)));
    return true;
}

TakenFiles::Took TakenFiles::take(StagedFiles& files, const std::vector<std::string>& ids, std::string& error) {
    if (ids.empty()) return files.commit(true) ? Took::Done : Took::Refused;
    std::vector<TakenNote::Entry> entries;
    for (const std::string& id : ids) entries.push_back({id, entries.empty() ? files.describe(base_) : std::string()});
    if (const IoResult r = note_.add(entries); !r) {
        error = r.error;
        return Took::Refused;
    }
    // From here on the item is taken: its files get their names now or,
    // after a failure or a kill, from the next run.
    if (!files.commit(false)) {
        pending_ = true;
        if (files.refusedForGood()) {
            std::string left;
            namePending(left);
            if (!setAside_.empty()) return Took::SetAside;
        }
        return Took::NamingLeft;
    }
    if (entries.front().detail.empty()) return Took::Done;
    for (TakenNote::Entry& e : note_.entries())
        if (e.id == ids.front()) e.detail.clear();
    if (const IoResult r = note_.save(); !r) {
        // Its staged names are free again, but the note still has them: no
        // further item is taken until it is right.
        error = r.error;
        pending_ = true;
        return Took::NoteLeft;
    }
    return Took::Done;
}

} // namespace common
