#include "common/fsx.h"
#include "common/shownpath.h"
#include "common/diskname.h"
#include "common/uniquefile.h"

#include "common/fdio.h"
#include "common/names.h"
#include "common/textfile.h"

#include "common/codepage.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fs = common::fsx;

namespace common {
namespace {

std::string failure(std::string_view operation, const fs::path& path, int err) {
    if (err == 0) err = EIO;
    return std::string(operation) + " " + shownPath(path) + ": " + std::generic_category().message(err);
}

struct Linked {
    fs::path path;     // the new name; empty on failure
    int err = 0;       // errno of the link that failed; 0 when the rule ran out of names
    std::string error; // on failure
};

// Whether something (a file, a folder, a dangling link) holds the name.
bool taken(const fs::path& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// Candidates tried one by one before the search takes steps.
constexpr int kLinearTries = 64;

// The index from which to go on one by one after the first kLinearTries
// candidates were all taken: steps of growing length cross the taken run,
// then halving finds its end.
int skipTakenRun(const fs::path& folder, const NameRule& names, int lastTaken) {
    int lo = lastTaken; // taken
    int hi = -1;        // free, or past the rule's last name
    for (long step = 1; hi < 0; step *= 2) {
        const long probe = std::min<long>(long(lo) + step, INT_MAX);
        const std::optional<std::string> name = names(int(probe));
        if (!name || !taken(listedPath(folder, *name)))
            hi = int(probe);
        else if (probe == INT_MAX)
            return INT_MAX;
        else
            lo = int(probe);
    }
    while (hi - lo > 1) {
        const int mid = lo + (hi - lo) / 2;
        const std::optional<std::string> name = names(mid);
        if (!name || !taken(listedPath(folder, *name)))
            hi = mid;
        else
            lo = mid;
    }
    return hi;
}

// link() fails rather than replaces, so of two writers racing for one name
// each ends with its own.
Linked linkFirstFree(const fs::path& source, const fs::path& folder, const NameRule& names) {
    for (int n = 0;; ++n) {
        if (n == kLinearTries) n = skipTakenRun(folder, names, n - 1);
        const std::optional<std::string> name = n == INT_MAX ? std::nullopt : names(n);
        if (!name) {
            const auto first = names(0);
            return {{}, 0, "No free name in " + shownPath(folder) + (first ? " for " + shownName(*first) : std::string())};
        }
        const fs::path target = listedPath(folder, *name);
        int rc;
        do rc = ::link(source.c_str(), target.c_str());
        while (rc != 0 && errno == EINTR);
        if (rc == 0) return {target, 0, {}};
        if (errno != EEXIST) {
            const int err = errno;
            return {{}, err, failure("Error creating", target, err)};
        }
    }
}

} // namespace

std::string fitDiskBytes(std::string_view stem, std::size_t most, std::string_view after) {
    if (stem.size() + after.size() <= most) return std::string(stem);
    if (after.size() >= most) return {};
    // Cut between two characters of a UTF-8 name; a name in other bytes
    // (listed so) has no characters to keep whole.
    std::size_t cut = most - after.size();
    if (isValidUtf8(stem))
        while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
    return std::string(stem.substr(0, cut));
}

NameRule underscoreNames(std::string stem, std::string ext, MarkAt at, int marks) {
    // Bytes a folder listed or diskName made, never text.
    constexpr int kDigits = 9;
    constexpr std::size_t kNumber = 1 + kDigits; // "~" and the digits
    // Names are taken in listing order: a mark in front that lists before
    // the bare name (a stem starting with a letter past "_", every Polish
    // one) would have a later file taken first. Such a stem takes its marks
    // after it, where they list after it as they do for any stem.
    if (at == MarkAt::BeforeStem && caseInsensitiveLess(shownName("_" + stem + ext), shownName(stem + ext)))
        at = MarkAt::AfterStem;
    const std::size_t sep = at == MarkAt::BeforeStem ? 1 : 0; // the "_" after the number
    // An extension too long for a number beside it is cut like a stem.
    ext = fitDiskBytes(ext, kNameMaxBytes - kNumber - sep);
    // The bare name always fits.
    stem = fitDiskBytes(stem, kNameMaxBytes, ext);
    const std::size_t fixed = stem.size() + ext.size();
    // Marks only while the numbered form after them still holds the whole
    // stem: the names stay in order, and none is longer than a name may be.
    const std::size_t room = fixed + kNumber + sep < kNameMaxBytes ? kNameMaxBytes - fixed - kNumber - sep : 0;
    const int bound = int(std::min<std::size_t>(std::size_t(std::max(marks, 0)), room));
    const std::size_t numberedFixed = kNumber + sep + std::size_t(bound) + ext.size();
    // Every name of the rule holds one stem: cut for the number, the bare
    // and marked names take the same cut, or a numbered name ("łł~000000001")
    // would sort before the bare one ("łłł") it follows.
    stem = fitDiskBytes(stem, kNameMaxBytes - numberedFixed);
    auto numberedName = [=](const std::string& cut, long number) {
        const std::string marks(std::size_t(bound), '_');
        char digits[16];
        std::snprintf(digits, sizeof digits, "~%0*ld", kDigits, number);
        return (at == MarkAt::AfterStem ? cut + marks + digits : marks + digits + "_" + cut) + ext;
    };
    return [stem = std::move(stem), ext = std::move(ext), at, bound, numberedName](int n) -> std::optional<std::string> {
        if (n < 0) return std::nullopt;
        if (n <= bound) {
            const std::string marks(std::size_t(n), '_');
            return (at == MarkAt::AfterStem ? stem + marks : marks + stem) + ext;
        }
        const long number = long(n) - bound;
        if (number > 999999999L) return std::nullopt;
        return numberedName(stem, number);
    };
}

Placed createAndLink(const fs::path& folder, std::string_view bytes, const NameRule& names, Durability durability) {
    // A leading dot and no extension: no listing of the queue or the inbox
    // picks it up, and no name from outside can take it.
    fs::path work;
    const int raw = createWorkingFile(folder / ".", 0644, work);
    if (raw < 0) {
        const int err = errno;
        return {{}, failure("Error creating", work, err), err};
    }
    Fd fd(raw);

    auto fail = [&](std::string_view operation, int err) {
        ::unlink(work.c_str());
        return Placed{{}, failure(operation, work, err), err};
    };
    if (const int err = writeAll(fd.get(), bytes)) return fail("Error writing", err);
    // The bytes reach the disk before any name points at them, so a crash
    // never leaves an empty file under a name a reader takes.
    if (durability == Durability::Durable && ::fsync(fd.get()) != 0) return fail("Error writing", errno);
    // Linux frees the descriptor even when close reports EINTR.
    if (::close(fd.release()) != 0 && errno != EINTR) return fail("Error closing", errno);

    Linked linked = linkFirstFree(work, folder, names);
    ::unlink(work.c_str());
    if (linked.path.empty()) return {{}, std::move(linked.error), linked.err};
    if (durability == Durability::Durable) syncFolder(folder);
    return {std::move(linked.path), {}};
}

Placed moveToFreeName(const fs::path& file, const fs::path& folder, const NameRule& names, Durability durability) {
    Linked linked = linkFirstFree(file, folder, names);
    if (!linked.path.empty()) {
        if (::unlink(file.c_str()) != 0) {
            const int err = errno;
            ::unlink(linked.path.c_str());
            return {{}, failure("Error removing", file, err), err};
        }
        if (durability == Durability::Durable) {
            syncFolder(folder);
            syncFolder(file.parent_path());
        }
        return {std::move(linked.path), {}};
    }
    // Another file system, or one without hard links: copy, then remove.
    if (linked.err != EXDEV && linked.err != EPERM && linked.err != EOPNOTSUPP && linked.err != EMLINK)
        return {{}, std::move(linked.error), linked.err};
    errno = 0;
    const std::optional<std::string> bytes = readFile(file);
    if (!bytes) {
        const int err = errno ? errno : EIO;
        return {{}, failure("Error reading", file, err), err};
    }
    Placed copy = createAndLink(folder, *bytes, names, durability);
    if (!copy) return copy;
    if (::unlink(file.c_str()) != 0) {
        const int err = errno;
        ::unlink(copy.path.c_str());
        return {{}, failure("Error removing", file, err), err};
    }
    if (durability == Durability::Durable) syncFolder(file.parent_path());
    return copy;
}

Placed setAsideInto(const fs::path& file, const fs::path& into, const NameRule& names, Durability durability) {
    // Only into a real folder: a link (or anything else) under the folder's
    // name would carry the item wherever it leads, out of the installation
    // too. The folder is opened without following a link, and the moves
    // happen in what was opened.
    const std::string folder = into.native();
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        const int err = errno;
        return {{}, failure("Error creating", into, err), err};
    }
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.get() < 0) {
        const int err = errno;
        struct stat st {};
        if (::lstat(folder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
            return {{}, shownPath(into) + " is not a real folder" + (S_ISLNK(st.st_mode) ? " but a link" : "") +
                            ": nothing is set aside there",
                    ENOTDIR};
        return {{}, failure("Error opening", into, err), err};
    }
    // A rename moves what no link can (a folder, a FIFO), and NOREPLACE
    // keeps what already holds a name.
    for (int n = 0; n < 64; ++n) {
        const auto name = names(n);
        if (!name) break;
        if (::renameat2(AT_FDCWD, file.c_str(), dir.get(), name->c_str(), RENAME_NOREPLACE) ==
            0) {
            if (durability == Durability::Durable) {
                ::fsync(dir.get());
                syncFolder(file.parent_path());
            }
            return {listedPath(into, *name), {}};
        }
        if (errno != EEXIST) break;
    }
    return moveToFreeName(file, into, names, durability);
}

Placed renameToFreeName(const fs::path& file, const fs::path& folder, const NameRule& names, Durability durability) {
    for (int n = 0;; ++n) {
        if (n == kLinearTries) n = skipTakenRun(folder, names, n - 1);
        const std::optional<std::string> name = n == INT_MAX ? std::nullopt : names(n);
        if (!name) {
            const auto first = names(0);
            return {{}, "No free name in " + shownPath(folder) + (first ? " for " + shownName(*first) : std::string()), 0};
        }
        const fs::path target = listedPath(folder, *name);
        int rc;
        do rc = ::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
        while (rc != 0 && errno == EINTR);
        if (rc == 0) {
            if (durability == Durability::Durable) {
                syncFolder(folder);
                if (file.parent_path() != folder) syncFolder(file.parent_path());
            }
            return {target, {}};
        }
        if (errno == EEXIST) continue;
        // A file system without a rename that never replaces, or another one.
        if (errno == EXDEV || errno == EINVAL || errno == ENOSYS) return moveToFreeName(file, folder, names, durability);
        const int err = errno;
        return {{}, failure("Error renaming", file, err), err};
    }
}

bool refusedForGood(const Placed& failed, const fs::path& folder, const NameRule& names) {
    if (failed) return false;
    if (failed.err == 0 || failed.err == EILSEQ || failed.err == EINVAL) return true;
    if (failed.err != ENAMETOOLONG) return false;
    // Too long as a name, not as a path: a file system that takes fewer
    // bytes in a name than the rule measures with.
    const std::optional<std::string> first = names(0);
    const long most = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    return first && most > 0 && first->size() > std::size_t(most);
}

} // namespace common
