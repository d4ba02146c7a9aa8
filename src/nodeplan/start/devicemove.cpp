#include "common/fsx.h"
#include "nodeplan/start/devicemove.h"

#include "common/calendarrows.h"
#include "common/fdio.h"
#include "common/names.h"
#include "common/numbers.h"
#include "common/textfile.h"
#include "nodeplan/start/startup.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = common::fsx;

namespace nodeplan {

namespace {

constexpr const char* kHoldPrefix = ".address-";

bool present(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

// The only names begin and recover act on: six decimal digits, as the save
// makes them from an address.
bool isDeviceCode(const std::string& code) {
    return code.size() == 6 && std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool realFolder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(p, ec));
}

// The parts of a path, the root "/" included, without the empty last part
// of a path that ends in "/".
std::vector<std::string> partsOf(const std::filesystem::path& p) {
    std::vector<std::string> parts;
    for (const auto& part : p)
        if (!part.empty()) parts.push_back(part.native());
    return parts;
}

// The parts of `path` below the installation's root `base`, each as on disk
// and as shown; false when `path` does not lie below `base`.
bool partsBelow(const fs::path& base, const fs::path& path, std::vector<std::string>& disk,
                std::vector<std::string>& shown) {
    const auto root = partsOf(base);
    const auto all = partsOf(path);
    const auto text = partsOf(path);
    if (all.size() <= root.size() || text.size() != all.size() || !std::equal(root.begin(), root.end(), all.begin()))
        return false;
    disk.assign(all.begin() + static_cast<std::ptrdiff_t>(root.size()), all.end());
    shown.assign(text.begin() + static_cast<std::ptrdiff_t>(root.size()), text.end());
    return true;
}

// A name in a folder of the installation. The folder is opened from the
// installation's root one part at a time, never through a link, and what
// is done to the name is done relative to it: a link put on the way after
// it was looked at fails the step instead of carrying it outside.
struct Place {
    Place(const fs::path& base, const fs::path& path, bool make) : shown(path) {
        std::vector<std::string> disk, parts;
        if (!partsBelow(base, path, disk, parts)) {
            error = path.string() + " is not in the installation";
            notOwn = true;
            return;
        }
        name = disk.back();
        dir.reset(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.get() < 0) {
            error = common::ioErrorText("Cannot open", base, errno);
            return;
        }
        fs::path said = base;
        for (std::size_t i = 0; i + 1 < disk.size(); ++i) {
            said = common::listedPath(said, parts[i]);
            const char* part = disk[i].c_str();
            int fd = ::openat(dir.get(), part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0 && errno == ENOENT && make && (::mkdirat(dir.get(), part, 0777) == 0 || errno == EEXIST))
                fd = ::openat(dir.get(), part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) {
                const int err = errno;
                struct stat st {};
                if (::fstatat(dir.get(), part, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
                    error = said.string() + " is a link";
                    notOwn = true;
                } else if (err != ENOENT || make)
                    error = said.string() + ": " + std::strerror(err);
                dir.reset();
                return;
            }
            dir.reset(fd);
        }
    }
    // The kind of what stands at the name (S_IFDIR, S_IFLNK, ...), never
    // followed; 0 when nothing does, or its folder is missing.
    mode_t kind() const {
        struct stat st {};
        if (dir.get() < 0 || ::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
        return st.st_mode & S_IFMT;
    }
    // The folder at the name, opened without following a link; -1 else.
    int open() const {
        return dir.get() < 0 ? -1 : ::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }

    common::Fd dir{-1}; // -1: a folder on the way is missing, or `error` says why
    std::string name;   // the last name, as on disk
    fs::path shown;
    std::string error;
    bool notOwn = false; // a link on the way, or no place of the installation
};

// The first link on the way from the installation's root `base` to `path`,
// the last name included, said; empty when there is none. The root itself
// is the installation, wherever it lies.
std::string firstLinkTo(const fs::path& base, const fs::path& path) {
    const Place at(base, path, false);
    if (at.notOwn) return at.error;
    return at.kind() == S_IFLNK ? path.string() + " is a link" : std::string();
}

// The names in the open folder `fd`, "." and ".." left out.
bool namesIn(int fd, std::vector<std::string>& names) {
    const int own = ::dup(fd);
    DIR* d = own < 0 ? nullptr : ::fdopendir(own);
    if (!d) {
        if (own >= 0) ::close(own);
        return false;
    }
    ::rewinddir(d);
    while (const dirent* e = ::readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    ::closedir(d);
    return true;
}

const char* kindName(mode_t mode) {
    switch (mode & S_IFMT) {
    case S_IFIFO: return "a pipe";
    case S_IFSOCK: return "a socket";
    case S_IFCHR:
    case S_IFBLK: return "a device node";
    default: return "neither a file nor a folder";
    }
}

// What the open folder `from` holds copied into the open folder `into`.
// Names go as listed, a file keeps its mode; at the top a name beginning
// with the old code and a dot takes the new code. A link is never followed
// nor copied (the new address would lack what it points to): the first one
// met stops it, said with its name, and `link` tells. Nor is any other kind
// (a pipe, a socket, a device node): a copy cannot carry it, and the old
// folder goes with the commit, so it stops the move too.
std::string copyTree(int from, int into, const fs::path& shown, const fs::path& target, const std::string* oldCode,
                     const std::string& newCode, bool& link) {
    std::vector<std::string> names;
    if (!namesIn(from, names)) return common::ioErrorText("Cannot read", shown, errno);
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
        std::string copied = n;
        if (oldCode && n.rfind(*oldCode + ".", 0) == 0) copied = newCode + n.substr(oldCode->size());
        const fs::path entry = common::listedPath(shown, n), dest = common::listedPath(target, copied);
        struct stat st {};
        if (::fstatat(from, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return common::ioErrorText("Cannot read", entry, errno);
        if (S_ISLNK(st.st_mode)) {
            link = true;
            return entry.string() + " is a link";
        }
        const auto cannot = [&](int err) {
            return "Cannot copy " + entry.string() + " to " + dest.string() + ": " + std::strerror(err);
        };
        if (S_ISDIR(st.st_mode)) {
            const common::Fd in(::openat(from, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (in.get() < 0) return cannot(errno);
            if (::mkdirat(into, copied.c_str(), 0777) != 0) return cannot(errno);
            const common::Fd out(::openat(into, copied.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (out.get() < 0) return cannot(errno);
            if (auto e = copyTree(in.get(), out.get(), entry, dest, nullptr, newCode, link); !e.empty()) return e;
        } else if (S_ISREG(st.st_mode)) {
            const common::Fd in(::openat(from, n.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            if (in.get() < 0) return cannot(errno);
            const common::Fd out(::openat(into, copied.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                          st.st_mode & 07777));
            if (out.get() < 0) return cannot(errno);
            char buffer[65536];
            for (;;) {
                const ssize_t got = ::read(in.get(), buffer, sizeof buffer);
                if (got < 0 && errno == EINTR) continue;
                if (got < 0) return cannot(errno);
                if (got == 0) break;
                if (const int err = common::writeAll(out.get(), std::string_view(buffer, std::size_t(got))))
                    return cannot(err);
            }
            if (::fchmod(out.get(), st.st_mode & 07777) != 0) return cannot(errno);
        } else {
            return "Cannot move the device's folders: " + entry.string() + " is " + kindName(st.st_mode) +
                   ", which an address change cannot carry, and nothing is moved";
        }
    }
    return {};
}

// `name` in the open folder `dirFd` removed with all below it; a link in it
// goes as a link, never followed.
void removeTree(int dirFd, const std::string& name, const fs::path& shown, std::vector<std::string>& errors) {
    struct stat st {};
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) errors.push_back(common::ioErrorText("Cannot remove", shown, errno));
        return;
    }
    if (S_ISDIR(st.st_mode)) {
        common::Fd fd(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        std::vector<std::string> names;
        if (fd.get() < 0 || !namesIn(fd.get(), names)) {
            errors.push_back(common::ioErrorText("Cannot remove", shown, errno));
            return;
        }
        for (const std::string& n : names) removeTree(fd.get(), n, common::listedPath(shown, n), errors);
        if (::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
            errors.push_back(common::ioErrorText("Cannot remove", shown, errno));
    } else if (::unlinkat(dirFd, name.c_str(), 0) != 0 && errno != ENOENT) {
        errors.push_back(common::ioErrorText("Cannot remove", shown, errno));
    }
}

// `p`, a name of the installation, removed with all below it; a link at
// the name or on the way to it is said and left.
void removeAll(const fs::path& base, const fs::path& p, std::vector<std::string>& errors) {
    const Place at(base, p, false);
    if (!at.error.empty()) {
        errors.push_back("Cannot remove " + p.string() + ": " + at.error);
        return;
    }
    const mode_t kind = at.kind();
    if (kind == S_IFLNK)
        errors.push_back("Cannot remove " + p.string() + ": it is a link");
    else if (kind)
        removeTree(at.dir.get(), at.name, p, errors);
}

// `from` renamed to `to`, both names of the installation, the folders on
// the way to `to` made; nothing when `from` is not there.
std::string moveTo(const fs::path& base, const fs::path& from, const fs::path& to) {
    const std::string what = "Cannot move " + from.string() + " to " + to.string() + ": ";
    const Place source(base, from, false);
    if (!source.error.empty()) return what + source.error;
    const mode_t kind = source.kind();
    if (!kind) return {};
    if (kind == S_IFLNK) return what + from.string() + " is a link";
    const Place target(base, to, true);
    if (!target.error.empty()) return what + target.error;
    if (::renameat(source.dir.get(), source.name.c_str(), target.dir.get(), target.name.c_str()) != 0)
        return what + std::strerror(errno);
    return {};
}

// The folder `source` of the installation copied to `target` (made, with
// the folders on the way; it must not exist, and it lies in the hold, so a
// copy cut by a kill is never seen at an address); a missing source gives
// an empty folder. As copyTree: a link, at the source or in it, stops it.
std::string copyFolder(const fs::path& base, const fs::path& source, const fs::path& target, const std::string& from,
                       const std::string& to, bool& link) {
    const Place at(base, source, false);
    if (!at.error.empty()) {
        link = at.notOwn;
        return at.error;
    }
    const mode_t kind = at.kind();
    if (kind == S_IFLNK) {
        link = true;
        return source.string() + " is a link";
    }
    const Place made(base, target, true);
    if (!made.error.empty()) {
        link = made.notOwn;
        return "Cannot create " + target.string() + ": " + made.error;
    }
    if (made.dir.get() < 0 || ::mkdirat(made.dir.get(), made.name.c_str(), 0777) != 0)
        return common::ioErrorText("Cannot create", target, errno);
    const common::Fd out(made.open());
    if (out.get() < 0) return common::ioErrorText("Cannot open", target, errno);
    if (kind != S_IFDIR) return {};
    const common::Fd in(at.open());
    if (in.get() < 0) return common::ioErrorText("Cannot open", source, errno);
    return copyTree(in.get(), out.get(), source, target, &from, to, link);
}

// `where` renamed to the first free "<name>.stub", "<name>.stub_", ... beside it.
std::string setStubAside(const fs::path& base, const fs::path& where, std::vector<std::string>& notes) {
    const Place at(base, where, false);
    if (!at.error.empty()) return "Cannot move " + where.string() + " aside: " + at.error;
    std::string name = at.name + ".stub";
    std::string shown = where.filename().string() + ".stub";
    for (int n = 0; n < 1000; ++n, name += "_", shown += "_") {
        struct stat st {};
        if (::fstatat(at.dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) continue;
        const fs::path target = common::listedPath(where.parent_path(), shown);
        if (::renameat(at.dir.get(), at.name.c_str(), at.dir.get(), name.c_str()) != 0)
            return "Cannot move " + where.string() + " aside to " + target.string() + ": " + std::strerror(errno);
        notes.push_back(where.string() + ", made while the address change waited, is kept as " + target.string());
        return {};
    }
    return "No free name beside " + where.string() + " to keep it aside";
}

// What stands in the open folder `stub` and `former` lacks is moved into
// `former`; what both hold stays in `stub`. Whether `stub` is left without
// files. Names go from folder to folder as listed, and a link is moved as
// a link, never followed.
bool mergeInto(int stub, int former, const fs::path& stubShown, const fs::path& formerShown, std::string& error) {
    bool empty = true;
    std::vector<std::string> names;
    if (!namesIn(stub, names)) {
        error = common::ioErrorText("Cannot read", stubShown, errno);
        return false;
    }
    for (const std::string& n : names) {
        const fs::path entry = common::listedPath(stubShown, n), there = common::listedPath(formerShown, n);
        struct stat here {}, st {};
        if (::fstatat(stub, n.c_str(), &here, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (::fstatat(former, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (::renameat(stub, n.c_str(), former, n.c_str()) != 0) {
                error = "Cannot move " + entry.string() + " to " + there.string() + ": " + std::strerror(errno);
                return false;
            }
        } else if (S_ISDIR(here.st_mode) && S_ISDIR(st.st_mode)) {
            const common::Fd in(::openat(stub, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            const common::Fd into(::openat(former, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (in.get() < 0 || into.get() < 0) {
                error = common::ioErrorText("Cannot open", in.get() < 0 ? entry : there, errno);
                return false;
            }
            if (!mergeInto(in.get(), into.get(), entry, there, error)) {
                if (!error.empty()) return false;
                empty = false;
            }
        } else {
            empty = false;
        }
    }
    return empty;
}

// `what`, kept aside, put back at `where` whatever stands there by now: a
// copy of the program running meanwhile (sendrail makes a device's folder and
// list entry) may have made a stub. A folder is merged (what the former
// device lacks comes along, the rest is kept aside beside it); a file of the
// former device takes its place.
std::string putBack(const fs::path& base, const fs::path& what, const fs::path& where,
                    std::vector<std::string>& notes) {
    const Place source(base, what, false);
    if (!source.error.empty()) return "Cannot move " + what.string() + " back: " + source.error;
    const mode_t kind = source.kind();
    if (!kind) return {};
    const Place target(base, where, false);
    if (!target.error.empty()) return "Cannot move " + what.string() + " to " + where.string() + ": " + target.error;
    const mode_t there = target.kind();
    if (there == S_IFLNK) return "Cannot move " + what.string() + " to " + where.string() + ": it is a link";
    if (there == S_IFDIR && kind == S_IFDIR) {
        const common::Fd stub(target.open()), former(source.open());
        if (stub.get() < 0 || former.get() < 0)
            return common::ioErrorText("Cannot open", stub.get() < 0 ? where : what, errno);
        std::string error;
        const bool empty = mergeInto(stub.get(), former.get(), where, what, error);
        if (!error.empty()) return error;
        if (empty) {
            std::vector<std::string> errors;
            removeTree(target.dir.get(), target.name, where, errors);
            if (!errors.empty()) return errors.front();
        } else if (auto e = setStubAside(base, where, notes); !e.empty()) {
            return e;
        }
    } else if (there == S_IFDIR) {
        if (auto e = setStubAside(base, where, notes); !e.empty()) return e;
    } else if (there) {
        notes.push_back(where.string() + ", made while the address change waited, is replaced by the former "
                                          "device's");
    }
    return moveTo(base, what, where);
}

const char* const kPhaseWords[] = {"begun", "placed", "uploading", "transferring", "commit", "rollback", "restore"};

const char* word(AddressChange::Phase p) { return kPhaseWords[static_cast<int>(p)]; }

std::optional<AddressChange::Phase> phaseOf(const std::string& w) {
    for (int i = 0; i < static_cast<int>(std::size(kPhaseWords)); ++i)
        if (w == kPhaseWords[i]) return static_cast<AddressChange::Phase>(i);
    return std::nullopt;
}

std::string address(const std::string& code) {
    if (code.size() != 6) return code;
    return "192.168." + std::to_string(common::chk_int(code.substr(0, 3))) + "." +
           std::to_string(common::chk_int(code.substr(3)));
}

} // namespace

AddressChange::AddressChange(fs::path base, std::string from, std::string to)
    : base_(std::move(base)), from_(std::move(from)), to_(std::move(to)) {}

fs::path AddressChange::folder(const std::string& code) const { return common::findCaseInsensitive(base_, code); }
fs::path AddressChange::rows(const std::string& code) const { return common::calendarRowFolder(base_, code); }
fs::path AddressChange::image(const std::string& code) const {
    return common::findCaseInsensitive(base_, code + ".bin");
}
fs::path AddressChange::registry(const std::string& code) const { return deviceListFile(base_, code); }
fs::path AddressChange::hold() const { return common::partPath(base_, kHoldPrefix + to_); }
fs::path AddressChange::journal() const { return hold() / "journal"; }
fs::path AddressChange::mobile(const std::string& code) const {
    return common::findCaseInsensitive(common::findCaseInsensitive(base_, "Mobile"), code + ".cfg");
}
fs::path AddressChange::phone(const std::string& code) const {
    return common::findCaseInsensitive(
        common::findCaseInsensitive(common::findCaseInsensitive(base_, "dMobile"), "mobile"), code);
}

std::string AddressChange::linkOnTheWay() const {
    // The hold's copy too: a link put there is never removed through.
    std::vector<fs::path> places{hold(), hold() / "new", common::findCaseInsensitive(folder(from_), to_ + ".hex")};
    for (const std::string& code : {from_, to_})
        for (const fs::path& p : {folder(code), common::findCaseInsensitive(folder(code), "upload.txt"), rows(code),
                                  registry(code), image(code), common::partPath(base_, code + ".bin"), mobile(code), phone(code)})
            places.push_back(p);
    for (const fs::path& p : places)
        if (std::string link = firstLinkTo(base_, p); !link.empty()) return link;
    return {};
}

std::vector<std::string> AddressChange::leftFor(const std::string& link) {
    if (link == said_) return {};
    said_ = link;
    return {leftAsItIs(link)};
}

std::string AddressChange::leftAsItIs(const std::string& link) const {
    return "The address change from " + from_ + " to " + to_ + " is left as it is in " + hold().string() + ": " +
           link + ", and nothing is moved or removed through a link; once it is none, a start of nodeplan " +
           "takes the change up again";
}

std::string AddressChange::mark(Phase phase) {
    phase_ = phase;
    std::error_code ec;
    fs::create_directories(hold(), ec);
    return common::writeLines(journal(), {from_, to_, word(phase), replaced_ ? "1" : "0", replaced_.value_or("")},
                              common::Durability::Durable)
        .error;
}

std::optional<AddressChange> AddressChange::begin(const fs::path& base, const std::string& from, const std::string& to,
                                                  std::string* error) {
    AddressChange c(base, from, to);
    auto refuse = [&](const std::string& e) -> std::optional<AddressChange> {
        if (error) *error = e;
        return std::nullopt;
    };
    if (from == to || !isDeviceCode(from) || !isDeviceCode(to))
        return refuse("Cannot move device " + from + " to " + to);
    // A change that has not ended keeps a former device there: never lost
    // by a second one. Only a change whose transfer was cut stays beyond a
    // start, and a delivered upload settles it.
    if (present(c.hold())) {
        const auto lines = realFolder(c.hold()) ? common::readLines(c.journal()) : std::nullopt;
        const std::string earlier = lines ? common::lineAt(*lines, 0) : std::string();
        // What a start leaves untouched is not finished by one either.
        if (!isDeviceCode(earlier) || earlier == to || common::lineAt(*lines, 1) != to)
            return refuse(c.hold().string() + " is no address change of nodeplan's: no device moves to " + to +
                          " while it stands there");
        const std::string what =
            "The address change from " + (earlier.empty() ? std::string("another address") : earlier) + " to " + to;
        if (lines && common::lineAt(*lines, 2) == word(Phase::Transferring))
            return refuse(what +
                          " waits to be settled: \"Save and Upload Settings\" at the address where the "
                          "device answers, with its address unchanged, settles it");
        return refuse(what + " is not finished: " + c.hold().string() +
                      " keeps what it set aside until a start of nodeplan finishes it");
    }
    // Each place of both addresses is the installation's own: a link there
    // or on the way to it could carry a move or a removal outside.
    if (const std::string link = c.linkOnTheWay(); !link.empty())
        return refuse("Cannot move device " + from + " to " + to + ": " + link +
                      ", and nothing is moved or removed through a link");
    if (present(c.registry(to)) || present(c.folder(to)) || present(c.rows(to)) || present(c.image(to))) {
        const auto entry = readDeviceListFile(base, to);
        c.replaced_ = entry && !entry->name.empty() ? entry->name : to;
    }
    // Noted before anything moves, so that a kill anywhere below is undone.
    if (auto e = c.mark(Phase::Begun); !e.empty()) {
        std::vector<std::string> ignored;
        removeAll(base, c.hold(), ignored);
        return refuse(e);
    }
    // The copy is made whole aside and then put in place by renaming, so
    // the new address never shows half a device, nor a torn image. A link
    // in the device's folders stops it before anything is set aside.
    const fs::path staged = c.hold() / "new";
    bool link = false;
    std::string e = copyFolder(base, c.folder(from), staged / "folder", from, to, link);
    if (e.empty() && present(c.rows(from))) e = copyFolder(base, c.rows(from), staged / "rows", from, to, link);
    if (link)
        e = "Cannot move device " + from + " to " + to + ": " + e + ", and nothing is moved or removed through a link";
    std::error_code ec;
    if (e.empty() && present(c.image(from))) {
        fs::copy_file(c.image(from), staged / "image.bin", ec);
        if (ec) e = "Cannot copy " + c.image(from).string() + ": " + ec.message();
    }
    if (e.empty()) e = c.setAside();
    if (e.empty()) e = c.mark(Phase::Placed);
    if (!e.empty()) {
        std::vector<std::string> ignored;
        removeAll(base, staged, ignored);
        c.restore();
        return refuse(e);
    }
    for (const auto& [what, where] :
         {std::pair{staged / "folder", c.folder(to)}, std::pair{staged / "rows", c.rows(to)},
          std::pair{staged / "image.bin", common::partPath(base, to + ".bin")}})
        if (e.empty()) e = moveTo(base, what, where);
    if (!e.empty()) {
        c.rollback();
        return refuse(e);
    }
    std::vector<std::string> ignored;
    removeAll(base, staged, ignored);
    return c;
}

std::string AddressChange::setAside() {
    for (const auto& [what, where] :
         {std::pair{folder(to_), hold() / "former"}, std::pair{rows(to_), hold() / "rows"},
          std::pair{registry(to_), hold() / "devs.cfg"}, std::pair{image(to_), hold() / "image.bin"}})
        if (auto e = moveTo(base_, what, where); !e.empty()) return e;
    return {};
}

std::vector<std::string> AddressChange::restore() {
    if (const std::string link = linkOnTheWay(); !link.empty()) return leftFor(link);
    std::vector<std::string> errors;
    std::vector<std::string> ignored;
    removeAll(base_, hold() / "new", ignored);
    for (const auto& [what, where] : {std::pair{hold() / "former", folder(to_)}, std::pair{hold() / "rows", rows(to_)},
                                      std::pair{hold() / "devs.cfg", registry(to_)},
                                      std::pair{hold() / "image.bin", image(to_)}})
        if (auto e = putBack(base_, what, where, notes_); !e.empty()) errors.push_back(e);
    // What could not come back stays where it was kept, with its journal.
    if (errors.empty()) removeAll(base_, hold(), errors);
    errors.insert(errors.end(), notes_.begin(), notes_.end());
    notes_.clear();
    return errors;
}

std::vector<std::string> AddressChange::commit() {
    std::vector<std::string> errors;
    if (phase_ != Phase::Commit)
        if (auto e = mark(Phase::Commit); !e.empty()) errors.push_back(e);
    // The outcome is noted; with a link in the way nothing moves, and the
    // hold keeps the change for a start once the link is gone.
    if (const std::string link = linkOnTheWay(); !link.empty()) {
        for (auto& l : leftFor(link)) errors.push_back(l);
        return errors;
    }
    // The transfer ran in the old folder; its output is the device's, unless
    // a later upload at the new address wrote its own.
    const fs::path output = common::findCaseInsensitive(folder(to_), "upload.txt");
    if (!present(output))
        if (auto e = moveTo(base_, common::findCaseInsensitive(folder(from_), "upload.txt"), output); !e.empty())
            errors.push_back(e);
    for (const fs::path& p : {folder(from_), rows(from_), registry(from_), image(from_)}) removeAll(base_, p, errors);
    // The phone export is made anew for the new address.
    std::vector<std::string> codes{from_};
    if (replaced_) codes.push_back(to_);
    for (const std::string& code : codes) {
        removeAll(base_, mobile(code), errors);
        removeAll(base_, phone(code), errors);
    }
    // Last: until the hold is gone, a start finishes the commit.
    if (errors.empty()) removeAll(base_, hold(), errors);
    return errors;
}

std::vector<std::string> AddressChange::rollback() {
    std::vector<std::string> errors;
    if (phase_ != Phase::Rollback && phase_ != Phase::Restore)
        if (auto e = mark(Phase::Rollback); !e.empty()) errors.push_back(e);
    if (const std::string link = linkOnTheWay(); !link.empty()) {
        for (auto& l : leftFor(link)) errors.push_back(l);
        return errors;
    }
    if (phase_ == Phase::Rollback) {
        for (const fs::path& p : {folder(to_), rows(to_), registry(to_), image(to_),
                                  // The save's copy of the new HEX file for the transfer.
                                  common::findCaseInsensitive(folder(from_), to_ + ".hex")})
            removeAll(base_, p, errors);
        if (!errors.empty()) return errors;
        // From here on what stands at the new address is the former device,
        // coming back: a start after a kill only puts back what is left.
        if (auto e = mark(Phase::Restore); !e.empty()) {
            errors.push_back(e);
            return errors;
        }
    }
    auto restored = restore();
    errors.insert(errors.end(), restored.begin(), restored.end());
    return errors;
}

namespace {

// Why `hold` holds something a change does not make, empty when it holds
// only what one does: the journal and its working files, and (each a real
// folder or a regular file as its kind is) the former device's folder, rows,
// registry entry and image, and the new address's copy. A link anywhere in
// it, or anything else, makes it none of nodeplan's.
std::string strangeIn(const fs::path& hold) {
    namespace sf = std::filesystem;
    const sf::path disk = hold;
    auto kindOf = [](const sf::path& p) {
        std::error_code e;
        return sf::symlink_status(p, e).type();
    };
    std::error_code ec;
    for (auto it = sf::directory_iterator(disk, ec); !ec && it != sf::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const sf::file_type type = kindOf(it->path());
        const bool folderKind = name == "former" || name == "rows" || name == "new";
        const bool fileKind = name == "journal" || name == "devs.cfg" || name == "image.bin" ||
                              name.rfind("journal.~", 0) == 0;
        const std::string where = common::listedPath(hold, name).string();
        if (type == sf::file_type::symlink) return where + " is a link";
        if (!folderKind && !fileKind) return where + " is nothing a change makes";
        if (name == "journal" && type != sf::file_type::regular) continue; // said where it is read
        if (fileKind && type != sf::file_type::regular) return where + " is not a regular file";
        if (folderKind && type != sf::file_type::directory) return where + " is not a folder";
        if (!folderKind) continue;
        // Below, only real folders and regular files.
        for (auto in = sf::recursive_directory_iterator(it->path(), ec);
             !ec && in != sf::recursive_directory_iterator(); in.increment(ec)) {
            const sf::file_type t = kindOf(in->path());
            const std::string what = (hold / sf::relative(in->path(), disk, ec)).string();
            if (t == sf::file_type::symlink) return what + " is a link";
            if (t != sf::file_type::regular && t != sf::file_type::directory)
                return what + " is neither a file nor a folder";
        }
        if (ec) break;
    }
    return ec ? "cannot read " + hold.string() + ": " + ec.message() : std::string();
}

} // namespace

std::vector<AddressChange> AddressChange::recover(const fs::path& base, std::vector<std::string>& notes,
                                                  const TransferOutcome& transfer) {
    std::vector<AddressChange> unsettled;
    std::vector<std::string> holds;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(base, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(kHoldPrefix, 0) == 0) holds.push_back(name);
    }
    std::sort(holds.begin(), holds.end());
    for (const std::string& name : holds) {
        const std::string to = name.substr(std::strlen(kHoldPrefix));
        const fs::path hold = common::listedPath(base, name);
        // Only what begin could have made is acted on: a hold named by a
        // device code, a real folder of the installation, with a journal
        // that moves between two device codes. Anything else stays as it is.
        auto leave = [&](const std::string& why) {
            notes.push_back(hold.string() + " is no address change of nodeplan's (" + why + "): left as it is");
        };
        if (!isDeviceCode(to)) {
            leave("its name holds no device code");
            continue;
        }
        if (!realFolder(hold)) {
            leave("it is not a folder");
            continue;
        }
        AddressChange c(base, {}, to);
        if (!present(c.journal())) {
            // Cut between making the hold and noting the change: nothing
            // was set aside yet. Such a hold holds at most the journal's
            // working file; only then does it go.
            std::vector<fs::path> working;
            bool ours = true;
            for (auto it = fs::directory_iterator(hold, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
                const std::string entry = it->path().filename().string();
                std::error_code e;
                if (entry.rfind("journal.~", 0) == 0 && it->is_regular_file(e) && !it->is_symlink(e))
                    working.push_back(common::listedPath(hold, entry));
                else
                    ours = false;
            }
            if (!ec && ours) {
                for (const auto& w : working) fs::remove(w, ec);
                if (!ec && fs::remove(hold, ec) && !ec) continue;
            }
            leave("it has no journal");
            continue;
        }
        // The journal is read only as a file of the hold's own.
        {
            std::error_code e;
            if (fs::is_symlink(c.journal(), e)) {
                leave("its journal " + c.journal().string() + " is a link");
                continue;
            }
        }
        std::string readError;
        const auto lines = common::readLines(c.journal(), &readError);
        if (!lines) {
            notes.push_back("Cannot read the journal " + c.journal().string() +
                            (readError.empty() ? std::string() : " (" + readError + ")") +
                            ": the address change kept in " + hold.string() + " is left as it is");
            continue;
        }
        c.from_ = common::lineAt(*lines, 0);
        const std::optional<Phase> phase = phaseOf(common::lineAt(*lines, 2));
        if (!isDeviceCode(c.from_) || c.from_ == to || common::lineAt(*lines, 1) != to || !phase) {
            leave("its journal " + c.journal().string() + " names no change between two device codes");
            continue;
        }
        // What it would move must be what a change makes, wholly inside.
        if (const std::string strange = strangeIn(hold); !strange.empty()) {
            leave(strange);
            continue;
        }
        if (common::lineAt(*lines, 3) == "1") c.replaced_ = common::lineAt(*lines, 4);
        c.phase_ = *phase;
        const std::string what = "The address change from " + c.from_ + " to " + to;
        // A link where the change would act leaves all of it as it is: half
        // a change would keep the device at neither address whole. One cut
        // during its transfer is not even settled (that clears the upload
        // markers in the device folders): it waits, at both addresses.
        if (const std::string link = c.linkOnTheWay(); !link.empty()) {
            for (auto& l : c.leftFor(link)) notes.push_back(l);
            if (*phase == Phase::Transferring) unsettled.push_back(c);
            continue;
        }
        std::vector<std::string> errors;
        switch (*phase) {
        case Phase::Transferring:
            if (const std::optional<bool> delivered = transfer ? transfer(c.from_, to) : std::nullopt) {
                if (*delivered) {
                    errors = c.commit();
                    notes.push_back(what + " was cut during its transfer, after the device had acknowledged its "
                                           "last block: it is finished, the device is at " +
                                    address(to));
                    if (c.replaced_)
                        notes.push_back("Address " + to + " held the device \"" + *c.replaced_ +
                                        "\": it is replaced by the device of " + c.from_);
                } else {
                    errors = c.rollback();
                    notes.push_back(what + " was cut during its transfer, before its last block went out: taken "
                                           "back, the device stays at " +
                                    address(c.from_));
                }
                break;
            }
            notes.push_back(what + " was cut during its transfer: the device may answer at " + address(c.from_) +
                            " or at " + address(to) +
                            ", so both keep it; \"Save and Upload Settings\" at the "
                            "address where it answers, with its address unchanged, settles it");
            unsettled.push_back(c);
            continue;
        case Phase::Commit:
            errors = c.commit();
            notes.push_back(what + " was delivered: it is finished, the device is at " + address(to));
            if (c.replaced_)
                notes.push_back("Address " + to + " held the device \"" + *c.replaced_ +
                                "\": it is replaced by the device of " + c.from_);
            break;
        case Phase::Begun:
        case Phase::Restore:
            errors = c.restore();
            notes.push_back(what + " was cut before its upload: taken back, the device stays at " + address(c.from_));
            break;
        case Phase::Placed:
        case Phase::Uploading:
        case Phase::Rollback:
            errors = c.rollback();
            notes.push_back(what + " was not delivered: taken back, the device stays at " + address(c.from_));
            break;
        }
        notes.insert(notes.end(), errors.begin(), errors.end());
    }
    return unsettled;
}

} // namespace nodeplan
