/*
 * Turns a decoded device record, or the heating values, into files for the visualisation programs.
 * The decoder's hooks enter through encode_status and visualisationtherm, which hold one mutex for
 * all their file work, so the caches of listings, stamps and folder watches need no lock of their
 * own. encode_status picks a snippet and a clip by object name and state, and compose decides
 * whether the snippet really has to be copied. visualisationtherm copies a template or fills its
 * tokens for each view slot. Both attach and the two optional sources must be set up before the
 * first hook runs.
 */
#include "common/fsx.h"
#include "common/shownpath.h"
#include "domora/status/views.h"
#include "common/fdio.h"

#include "common/names.h"
#include "common/textfile.h"
#include "domora/core/globals.h"
#include "domora/core/messages.h"
#include "domora/status/status.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace fs = common::fsx;

namespace domora {
namespace {

// The cast to unsigned char matters: bytes from 0x80 up would be negative where char is signed.
std::string upper(std::string_view s) {
    std::string u(s);
    for (auto& c : u) c = char(common::upperCp1250(static_cast<unsigned char>(c)));
    return u;
}

// The seconds are widened before the multiplication, so the product is computed in 64 bits.
std::int64_t mtimeNs(const struct stat& st) {
    return std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// The wall clock is used because the result is compared with file modification times. If the clock
// is set back, the difference turns negative and the file counts as recently changed, which only
// costs extra work.
std::int64_t nowNs() {
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// A folder or file changed within this time of being looked at may change
// again under the same time stamp (the clock behind it is coarse).
constexpr std::int64_t RACY_NS = 2000000000;

// The lock file of a view exists exactly while the view is rewritten.
struct ViewLock {
    fs::path file;
    // Errors are swallowed, since a destructor must not throw, and removing a file that was never
    // created does no harm.
    ~ViewLock() {
        std::error_code ec;
        fs::remove(file, ec);
    }
};

// Two decimals, so 21.456 gives "21.46"; snprintf cuts rather than overruns the buffer.
std::string fixed2(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

} // namespace

// The values are matched by position with the fields of HeatingValues. Four of them are plain
// ints, so a changed order in the struct would still compile and put numbers under the wrong
// tokens.
HeatingValues heatingValues(const StatusDecoder& d) {
    return {d.kom_level, d._recu_mode, d.recu_speed, d.recu_temperature, d.current_program, d.HADC};
}

std::vector<std::string> viewNames(const fs::path& base) {
    std::vector<std::string> names;
    const fs::path views = common::findCaseInsensitive(base, "views");
    for (const common::ListedName& n : common::listSorted(views, "*", common::Entries::All)) {
        // Plain files are skipped below without counting, so the limit is on folders found, not on
        // entries looked at.
        if (names.size() == 20) break;
        std::error_code ec;
        if (fs::is_directory(n.in(views), ec)) names.push_back(n.text);
    }
    return names;
}

// Works in place and never changes the length. With froms "TEMP3" the token "%TEMP3%" has 7
// characters, so "21.50" is written as "21.50" and two blanks, while a text of 10 characters loses
// its last 3.
void replacebuff(char* buff, std::string_view froms, std::size_t siz, std::string_view tos) {
    const std::string alias = "%" + std::string(froms) + "%";
    std::string s(tos);
    if (s.size() < alias.size()) s.resize(alias.size(), ' ');
    const std::string_view hay(buff, siz);
    std::size_t p = hay.find(alias);
    while (p != std::string_view::npos) {
        std::memcpy(buff + p, s.data(), alias.size());
        p = hay.find(alias, p + alias.size());
    }
}

ViewComposer::ViewComposer(Registry& registry, const Globals& globals) : reg_(registry), g_(globals) {}

// The exact spelling wins; only then is a name differing in case accepted, and the spelling on
// disk is returned because the file is opened by it.
std::optional<std::string> ViewComposer::Listing::find(const std::string& name) const {
    if (exact.count(name)) return name;
    const auto it = byUpper.find(upper(name));
    if (it == byUpper.end()) return std::nullopt;
    return it->second;
}

// Returns a reference into listings_, which stays valid when other folders are added, as an
// unordered_map does not move its elements. A missing folder gives an empty listing that is not
// trusted, so it is looked for again at the next call.
const ViewComposer::Listing& ViewComposer::listing(const fs::path& dir) {
    Listing& l = listings_[dir.native()];
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0) {
        l = Listing{};
        return l;
    }
    // The inode is compared too, so another folder put in this place with the same time is still
    // noticed.
    if (l.trusted && l.mtime == mtimeNs(st) && l.ino == st.st_ino) return l;
    l = Listing{};
    // The time is the one read before the names, so a change during the reading leaves a newer
    // time on the folder and causes a new listing.
    l.mtime = mtimeNs(st);
    l.ino = st.st_ino;
    // A folder changed at 10.0 s and listed at 11.5 s is not trusted and is read again next time;
    // listed at 12.5 s it is trusted until its time or inode moves.
    l.trusted = nowNs() - l.mtime > RACY_NS;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string n = it->path().filename().native();
        l.exact.insert(n);
        // Of several names that differ only in case, one is kept for the lookup by upper case,
        // chosen by the comparison and not by the order of reading.
        auto [pos, fresh] = l.byUpper.emplace(upper(n), n);
        if (!fresh && common::caseInsensitiveLess(n, pos->second)) pos->second = n;
    }
    return l;
}

void ViewComposer::attach(StatusHooks& hooks) {
    // The lambdas hold this, so the composer must outlive the hooks and every copy of them.
    hooks.encodeStatus = [this](const std::string& view, int slot) { encode_status(view, slot); };
    hooks.visualisationtherm = [this](const std::string& in, const std::string& out, bool replacealias) {
        visualisationtherm(in, out, replacealias);
    };
}

// Working name, then rename: a visualisation program or the audio player
// never sees half a file. No fsync: a view is rewritten with every status.
bool ViewComposer::copy(int fromDir, const std::string& from, int toDir, const std::string& to) {
    // The source is opened first, so a missing one leaves neither a working file nor a change in
    // the target folder.
    const int in = ::openat(fromDir, from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    const std::string tmp = to + ".~new";
    const int out = ::openat(toDir, tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false; // a folder in place of a snippet, too
        if (n <= 0) break;
        // write may take fewer bytes than offered, so the rest is offered again until the block is
        // out.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buf + done, std::size_t(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok) break;
    }
    ::close(in);
    // A failed close counts as a failed copy, since a write error may be reported only here.
    if (::close(out) != 0) ok = false;
    struct stat old {};
    // Mode 0 tells swapIn that there is no old file. If swapIn does not succeed, a plain rename
    // over the name is tried before the copy is given up.
    if (ok && ::fstatat(toDir, to.c_str(), &old, 0) != 0) old.st_mode = 0;
    if (ok && !common::swapIn(toDir, tmp.c_str(), to.c_str(), old.st_mode) &&
        ::renameat(toDir, tmp.c_str(), toDir, to.c_str()) != 0)
        ok = false;
    // The old target is still in place here; only the working file is removed.
    if (!ok) {
        ::unlinkat(toDir, tmp.c_str(), 0);
        return false;
    }
    ++files_;
    return true;
}

bool ViewComposer::copy(const fs::path& from, const fs::path& to) {
    // With AT_FDCWD an absolute path is used as it is and a relative one starts at the working
    // directory.
    return copy(AT_FDCWD, from.native(), AT_FDCWD, to.native());
}

// A composed file that still holds, untouched, the copy this composer made
// of the same unchanged snippet is not copied again: readers see the same
// bytes either way, and twenty views stay cheap.
ViewComposer::Touched ViewComposer::touched(const fs::path& dir) {
    auto& w = watches_[dir.native()];
    if (!w) w = std::make_unique<common::FolderWatch>(dir);
    const common::FolderWatch::Changes c = w->take();
    Touched t;
    t.whole = c.whole;
    t.names.insert(c.names.begin(), c.names.end());
    return t;
}

void ViewComposer::compose(int srcDir, const std::string& src, int dstDir, const std::string& dst,
                           const struct stat* dstNow, const std::string& key) {
    struct stat s, d;
    // The entry is dropped first and set again only on success. Any early return thus makes the
    // next composition look at the files again, even though the folder's change was already taken.
    composedFrom_.erase(key);
    if (::fstatat(srcDir, src.c_str(), &s, 0) != 0) return;
    // The target fields stay 0 until the target is known; they are filled either from dstNow for
    // the comparison or from the new file after the copy.
    Stamp want{std::uint64_t(s.st_ino), 0, std::int64_t(s.st_size), 0, mtimeNs(s), 0};
    const auto it = stamps_.find(key);
    if (it != stamps_.end() && dstNow) {
        want.dstIno = dstNow->st_ino;
        want.dstSize = dstNow->st_size;
        want.dstMtime = mtimeNs(*dstNow);
        // All six fields must agree. When an output goes from 0 to 1, the source is another file
        // with another inode, so the stamps differ and the snippet is copied.
        if (it->second == want) {
            composedFrom_[key] = src;
            return;
        }
    }
    if (!copy(srcDir, src, dstDir, dst)) return;
    // A snippet changed less than two seconds ago could change again without a new time. Its copy
    // is kept but not remembered, so the next composition copies it again.
    if (::fstatat(dstDir, dst.c_str(), &d, 0) != 0 || nowNs() - want.srcMtime <= RACY_NS) {
        stamps_.erase(key);
        return;
    }
    want.dstIno = d.st_ino;
    want.dstSize = d.st_size;
    want.dstMtime = mtimeNs(d);
    stamps_[key] = want;
    composedFrom_[key] = src;
}

namespace {

// A folder opened for the *at calls of one composition.
struct DirFd {
    int fd;
    explicit DirFd(const fs::path& p) : fd(::open(p.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {}
    ~DirFd() {
        if (fd >= 0) ::close(fd);
    }
    DirFd(const DirFd&) = delete;
    DirFd& operator=(const DirFd&) = delete;
};

} // namespace

void ViewComposer::encode_status(const std::string& view, int ind) {
    // The view name becomes part of paths, so it must be a safe single name. Slot ZONAR_COUNT
    // itself is accepted.
    if (!common::isSafeName(view) || ind < 0 || ind > ZONAR_COUNT) return;
    an rec;
    if (recordOf) {
        rec = recordOf(ind);
    } else {
        // The registry's lock covers only the copy of the record and is released before any file
        // is touched.
        std::lock_guard lock(reg_.mutex);
        rec = reg_.zn[ind];
    }
    const std::string& dev = rec.devname;
    if (!common::isSafeName(dev)) return;

    // Taken before the guard below is made, so the ".blk" file is removed while the mutex is still
    // held and cannot belong to a later composition.
    std::lock_guard lock(mutex_);
    const fs::path base = common::systemPath(g_.path);
    // A lock that cannot be written is ignored; one that was is removed
    // however the composition ends.
    ViewLock guard{common::textPath(base, view + ".blk")};
    if (const int fd = ::open(guard.file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        fd >= 0) {
        if (::write(fd, "1\r\n", 3) == 3) ++files_;
        ::close(fd);
    }

    const fs::path graphics = common::findCaseInsensitive(common::findCaseInsensitive(base, "all graphics"), view);
    const fs::path composed = common::findCaseInsensitive(common::findCaseInsensitive(base, "views"), view);
    const fs::path audios = common::findCaseInsensitive(base, "audios");
    const Listing& snippets = listing(graphics);
    const Listing& clips = listing(audios);
    const DirFd gfd(graphics), cfd(composed), afd(audios), pfd(common::findCaseInsensitive(base, "audio to play"));
    const std::string ext = common::diskName(g_.audioext);
    const std::string keyPrefix = composed.native() + "/";
    // Looked at before the folders are read below, so a change made while
    // this composition runs shows at the next one.
    const Touched gTouched = touched(graphics), cTouched = touched(composed);

    const auto object = [&](bool state, const std::string& obj) {
        // Object names come from the device files: they stay in their folder.
        if (!common::isSafeName(dev + " - " + obj + ".asc")) return;
        // The files are looked at by their names on disk.
        const std::string name = common::diskName(dev + " - " + obj);
        // For device "Hall" and object "Lamp" in state 1 the snippet is "Hall - Lamp (1).asc" and
        // the composed file "Hall - Lamp.asc", so both states write to the same name. Without a
        // matching snippet the composed file stays as it was.
        const std::string st = state ? " (1)" : " (0)";
        if (const auto src = snippets.find(name + st + ".asc"); src && cfd.fd >= 0) {
            std::string dst = name + ".asc";
            // Composed last time from this very snippet, and neither file
            // touched since: nothing to look at.
            const auto from = composedFrom_.find(keyPrefix + dst);
            if (from == composedFrom_.end() || from->second != *src || gTouched.has(*src) || cTouched.has(dst)) {
                struct stat d;
                bool present = ::fstatat(cfd.fd, dst.c_str(), &d, 0) == 0;
                if (!present) {
                    // A composed file spelled in another case is reused, so no second file for the
                    // same object appears beside it.
                    dst = common::findCaseInsensitive(composed, dst).filename().native();
                    present = ::fstatat(cfd.fd, dst.c_str(), &d, 0) == 0;
                }
                compose(gfd.fd, *src, cfd.fd, dst, present ? &d : nullptr, keyPrefix + dst);
            }
        }
        // The player takes the clips away; each status queues them anew.
        if (const auto src = clips.find(name + st + ext); src && pfd.fd >= 0) copy(afd.fd, *src, pfd.fd, name + ext);
    };
    for (int i = 0; i < 32; ++i) object(rec.out[i], rec.outn[i]);
    for (int i = 0; i < 8; ++i) object(rec.int_[i], rec.intn[i]);
    for (int i = 0; i < 8; ++i) object(rec.in[i], rec.inn[i]);
}

void ViewComposer::visualisationtherm(const std::string& inputfname, const std::string& outputfname,
                                      bool replacealias) {
    if (!g_.obsolete || !visualisation_enabled) return;
    if (!common::isSafeName(inputfname) || !common::isSafeName(outputfname)) return;
    std::lock_guard lock(mutex_);
    const fs::path base = common::systemPath(g_.path);
    const fs::path graphics = common::findCaseInsensitive(base, "all graphics");
    const fs::path views = common::findCaseInsensitive(base, "views");
    // Called with the mutex held, so the source must not call back into this composer. Without a
    // source, zeros and an empty mode text are shown.
    const HeatingValues h = heatingSource ? heatingSource() : HeatingValues{};

    // Every empty slot names the folders themselves; they give the same
    // file, so it is written once.
    std::vector<std::string> viewSlots;
    bool root = false;
    // With widoki holding "A" and "B", slots 2 to 19 are empty and the list becomes "A", "B" and
    // one empty name for the folders themselves.
    for (std::size_t v = 0; v < 20; ++v) {
        const std::string name = v < widoki.size() ? widoki[v] : std::string();
        if (name.empty()) {
            if (!root) viewSlots.push_back(name);
            root = true;
        } else if (common::isSafeName(name)) {
            viewSlots.push_back(name);
        }
    }
    for (const auto& v : viewSlots) {
        const fs::path idir = v.empty() ? graphics : common::findCaseInsensitive(graphics, v);
        const fs::path odir = v.empty() ? views : common::findCaseInsensitive(views, v);
        const fs::path ifname = common::findCaseInsensitive(idir, inputfname);
        const fs::path ofname = common::findCaseInsensitive(odir, outputfname);
        if (!replacealias) {
            copy(ifname, ofname);
            continue;
        }
        std::error_code ec;
        // A view without this template is passed over and keeps its old output, whereas a template
        // that exists but cannot be read throws. Views earlier in the list are already written by
        // then, and later ones are not reached.
        if (!fs::is_regular_file(ifname, ec)) continue;
        const auto bytes = common::readFile(ifname);
        if (!bytes) throw std::runtime_error("Error reading " + common::shownPath(ifname));
        // The template buffer holds so many bytes: a longer template gives
        // a view cut there.
        std::string buf = bytes->substr(0, TEMPLATE_BUFFER);
        replacebuff(buf.data(), "KOMSTAT", buf.size(), std::to_string(h.kom_level));
        replacebuff(buf.data(), "RECUPERATOR_MODE", buf.size(), h._recu_mode);
        replacebuff(buf.data(), "RECUPERATOR_SPEED", buf.size(), std::to_string(h.recu_speed));
        replacebuff(buf.data(), "RECUPERATOR_TEMP", buf.size(), std::to_string(h.recu_temperature));
        replacebuff(buf.data(), "PROGRAM", buf.size(), std::to_string(h.current_program));
        // The closing percent sign is part of the token, so TEMP1 does not match inside "%TEMP10%"
        // and the order of the numbers does not matter.
        for (int n = 0; n < 16; ++n)
            replacebuff(buf.data(), "TEMP" + std::to_string(n), buf.size(), fixed2(h.HADC[std::size_t(n)]));
        const auto res = common::replaceFileAtomically(ofname, buf, common::Durability::Snapshot);
        if (!res) throw std::runtime_error(res.error);
        ++files_;
    }
}

} // namespace domora
