#include "common/fsx.h"
#include "common/shownpath.h"
#include "domora/queue/eventqueue.h"

#include "domora/core/hook.h"

#include "common/diskname.h"
#include "common/fdio.h"
#include "common/names.h"
#include "common/numbers.h"
#include "common/text.h"
#include "common/textfile.h"
#include "common/uniquefile.h"
#include "common/writerlease.h"
#include "domora/bus/cmdlink.h"
#include "domora/bus/codec.h"
#include "domora/queue/eventfile.h"
#include "domora/queue/looptimer.h"
#include "domora/queue/staging.h"
#include "domora/core/messages.h"
#include "domora/core/results.h"
#include "platform/system.h"

#include <algorithm>
#include <utility>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = common::fsx;

namespace domora {
namespace {

using Clock = EventQueue::Clock;

// Requests that ran but could not be removed, so a later run knows them.
constexpr const char* kRanNote = "emails.ran";

using Stamp = EventQueue::Stamp;

std::string ranId(std::uint64_t dev, std::uint64_t ino) { return std::to_string(dev) + ":" + std::to_string(ino); }
// The working folders of requests being made ("<prefix><parent's identity>"),
// and the note's lines of those committed.
constexpr std::string_view kMadePrefix = ".~made-";
constexpr std::string_view kMadeId = "made:";

std::string ranDetail(const Stamp& s) {
    char hash[24];
    std::snprintf(hash, sizeof hash, "h%llx", static_cast<unsigned long long>(s.hash));
    return std::to_string(s.size) + " " + std::to_string(s.mtimeNs) + " " + hash;
}
// "<size> <mtime ns>", then " h<hash>" (older runs wrote change time and
// link count there, which tell nothing of the request).
std::optional<Stamp> ranFrom(const std::string& id, const std::string& detail) {
    Stamp st;
    unsigned long long dev = 0, ino = 0;
    long long size = -1, mtime = 0;
    if (std::sscanf(id.c_str(), "%llu:%llu", &dev, &ino) != 2 ||
        std::sscanf(detail.c_str(), "%lld %lld", &size, &mtime) != 2)
        return std::nullopt;
    st.dev = dev;
    st.ino = ino;
    st.size = size;
    st.mtimeNs = mtime;
    if (const auto h = detail.find(" h"); h != std::string::npos) {
        unsigned long long hash = 0;
        if (std::sscanf(detail.c_str() + h + 2, "%llx", &hash) == 1) st.hash = hash;
    }
    return st;
}

std::int64_t nanos(const struct timespec& ts) { return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec; }

// FNV-1a of the file's bytes; 0 when it cannot be read (not known).
std::uint64_t contentHash(const fs::path& file) {
    const common::Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.get() < 0) return 0;
    std::uint64_t h = 14695981039346656037ull;
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return 0;
        if (n == 0) break;
        for (ssize_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(buf[i])) * 1099511628211ull;
    }
    return h == 0 ? 1 : h;
}

Stamp stampFrom(const struct stat& st) {
    return Stamp{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), std::int64_t(st.st_size), nanos(st.st_mtim), 0};
}
// What the file holds now, its bytes' hash included.
std::optional<Stamp> stampAt(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return std::nullopt;
    Stamp s = stampFrom(st);
    s.hash = contentHash(file);
    return s;
}

// becomeDirect: the request changed since it was read.
const std::string kChanged = "\x01changed";
std::int64_t nanos(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

std::string localText(Clock::time_point t) {
    const std::time_t s = Clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&s, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

// A request of "emails/" by the bytes the folder lists; its path reaches
// them unchanged, and only its text is shown.
std::string keyOf(const fs::path& file) { return file.filename().native(); }
std::string shown(std::string_view disk) { return printable(common::shownName(disk)); }
std::string shownFile(const fs::path& file) { return shown(keyOf(file)); }

std::string addressText(int h, int l) { return "(" + std::to_string(h) + "," + std::to_string(l) + ")"; }

// Whether a failed write may succeed at a later try: only want of space
// (or of memory, descriptors) passes; a name too long, a folder refused or
// a read-only disk stay as they are.
bool passes(const std::string& error) {
    for (int e : {ENOSPC, EDQUOT, EFBIG, ENOMEM, EMFILE, ENFILE, EAGAIN, EINTR, EBUSY}) {
        const std::string_view why = std::strerror(e);
        if (error.size() >= why.size() && error.compare(error.size() - why.size(), why.size(), why) == 0) return true;
    }
    return false;
}

// What an entry of the queue folder that is no regular file is, in words.
std::string oddKind(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "not a regular file";
}

} // namespace

EventQueue::EventQueue(Globals& g, Registry& registry, CmdLink& link, LoopTimer& timer, const UpdateSwitches& switches,
                       LoopHooks hooks, NowFn now, QueueBounds bounds)
    : g_(g), reg_(registry), link_(link), timer_(timer), switches_(switches), hooks_(std::move(hooks)),
      now_(std::move(now)), bounds_(bounds), ranNote_(common::findCaseInsensitive(g.path, kRanNote)),
      emails_(common::findCaseInsensitive(g.path, "emails")) {
    ranNote_.read();
    if (!ranNote_.readable()) {
        // Nothing it holds is known, so nothing is written over it either.
        ranNoteError_ = ranNote_.readError();
        admem("Can not read " + std::string(kRanNote) + ": " + ranNoteError_ +
                  "; requests that ran but could not be removed are remembered for this run only",
              LineColor::Red);
    }
    // "<dev>:<ino>" TAB what it held; anything else was not written here.
    for (const auto& e : ranNote_.entries())
        if (const auto st = ranFrom(e.id, e.detail)) ran_.emplace(std::pair{st->dev, st->ino}, Ran{*st});
    settleMade();
    // What a run stopped midway left: its working files, and an upload
    // named in part, which its panel sends again.
    staging::tidy(emails_);
    timer_.serve(this);
}

EventQueue::~EventQueue() { timer_.leave(this); }

fs::path EventQueue::emails() const { return emails_; }

void EventQueue::setStep(Step s) {
    step_ = s;
    switch (s) {
    case Step::Query: timer_.setInterval(g_.iv.QUERY_DEV); break;
    case Step::Fast: timer_.setInterval(g_.iv.EMAIL_RUN); break;
    case Step::WaitReset: timer_.setInterval(g_.iv.WAIT_FOR_RESET_DEV); break;
    case Step::AlarmPause:
    case Step::Settle: break;
    }
}

void EventQueue::timerSetOutside(TimerMode mode, int intervalMs) {
    std::lock_guard lock(mx_);
    step_ = mode == TimerMode::Start && intervalMs == g_.iv.AFTER_ALARM_RECEPTION ? Step::AlarmPause : Step::Settle;
}

void EventQueue::AutoQueryTimer() {
    std::lock_guard lock(mx_);
    if (!g_.tcpqueryen && ((g_.viaLinkora && !g_.vialinkora) || g_.offline)) {
        timer_.enable(false);
        return;
    }
    // Nothing goes on the bus between an event frame and its echo: the
    // link would forget the echo, and the device would never get its "OK"
    // nor run the event. The timer keeps running meanwhile.
    if (lastWire_ && now_() < *lastWire_ + bounds_.echoWait && link_.awaitingEcho()) return;
    if (step_ == Step::Query) {
        if (autoquerycount_ > 60) {
            // The command link restarts the timer for the next tick.
            link_.set_time_all_devs();
            autoquerycount_ = 0;
            return;
        }
        ++autoquerycount_;
    }
    timer_.enable(false);
    if (copyScheduled_) {
        ExecScheduledEvents();
        copyScheduled_ = false;
    }
    const Clock::time_point t = now_();
    bool ranOff = true;
    const auto candidate = walk(t, ranOff);
    if (!chkeventenabled_) {
        if (autoquerycnter_ < 1)
            chkeventenabled_ = true;
        else
            --autoquerycnter_;
    }
    Step current = step_;
    // No request is taken while a group of them is being named.
    const staging::PlacingLock placing(emails_, false, false);
    if (candidate && placing.held() && autoquerycnter_ < 20 && chkeventenabled_) {
        // A request its writer still holds is passed over: the next one is
        // taken in its place, and it is looked at again next tick.
        std::set<std::string, std::less<>> passed;
        std::optional<Candidate> next = candidate;
        while (next && heldByWriter(next->name, t)) {
            passed.insert(next->name);
            next = walk(t, ranOff, passed);
        }
        if (next) {
            if (++autoquerycnter_ >= 20) {
                chkeventenabled_ = false;
                autoquerycnter_ = 60;
            }
            current = Step::Fast; // a tick that takes a file does not poll
            timer_.setInterval(g_.iv.EMAIL_RUN);
            try {
                take(next->name, t);
            } catch (const std::exception& e) {
                admem(std::string("Error reading direct event: ") + common::errorText(e), LineColor::Red);
            }
        }
    }
    if (g_.querydevdisable) return;
    switch (current) {
    case Step::AlarmPause:
        if (g_.debugtimer) admem("delay 3000");
        step_ = Step::Settle;
        timer_.setInterval(2500);
        timer_.enable(true);
        return;
    case Step::WaitReset:
        waitReset(t);
        setStep(Step::Query);
        timer_.enable(true);
        return;
    case Step::Query: {
        int slot;
        int h, l;
        {
            std::lock_guard r(reg_.mutex);
            slot = std::clamp(current_device_, 0, ZONAR_COUNT);
            h = reg_.zns[slot].adrh;
            l = reg_.zns[slot].adrl;
        }
        // Nothing registered: slot 0 would address every device at once.
        if (h == 0 && l == 0) break;
        if (silent(slot, t)) {
            timer_.enable(false);
            link_.run_command(static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(l), "eRESET");
            setStep(Step::WaitReset);
            timer_.enable(true);
            {
                std::lock_guard r(reg_.mutex);
                reg_.zns[slot].recent = toDateTime(t);
            }
            admem("Trying restart device which not responded for 4 minutes (" + std::to_string(h) + "," +
                  std::to_string(l) + ")");
            copyClip("trying reseting device", "trying reset dev");
            return;
        }
        poll(t);
        break;
    }
    case Step::Settle:
    case Step::Fast: break;
    }
    // A maintenance command has paused polling itself: its interval stands.
    if (std::exchange(supportPaused_, false) && timer_.active()) return;
    setStep(ranOff ? Step::Query : Step::Fast);
    timer_.enable(true);
}

void EventQueue::relist() {
    ++generation_;
    DIR* dir = ::opendir(emails_.c_str());
    while (dir) {
        const dirent* e = ::readdir(dir);
        if (!e) break;
        std::string text = common::shownName(e->d_name);
        if (!common::matchesPattern(text, "*.run")) continue;
        // Kept as listed: the name leads back to these very bytes.
        std::string name = e->d_name;
        struct stat st {};
        if (::fstatat(::dirfd(dir), e->d_name, &st, 0) != 0) continue;
        if (!S_ISREG(st.st_mode)) {
            odd_.insert_or_assign(std::move(name), oddKind(st.st_mode));
            continue;
        }
        seen_.insert_or_assign(std::move(name),
                               Seen{std::move(text), static_cast<std::uintmax_t>(st.st_size), nanos(st.st_mtim),
                                    nanos(st.st_ctim), generation_, static_cast<std::uint64_t>(st.st_dev),
                                    static_cast<std::uint64_t>(st.st_ino), static_cast<std::uint64_t>(st.st_nlink)});
    }
    if (dir) ::closedir(dir);
    std::erase_if(seen_, [this](const auto& kv) { return kv.second.generation != generation_; });
}

void EventQueue::refresh(const std::vector<std::string>& onDisk) {
    for (const std::string& name : onDisk) {
        std::string text = common::shownName(name);
        if (!common::matchesPattern(text, "*.run")) continue;
        struct stat st {};
        if (::stat(common::listedPath(emails_, name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            seen_.erase(name);
            if (st.st_mode != 0 && !S_ISREG(st.st_mode)) odd_.insert_or_assign(name, oddKind(st.st_mode));
            continue;
        }
        seen_.insert_or_assign(name, Seen{std::move(text), static_cast<std::uintmax_t>(st.st_size), nanos(st.st_mtim),
                                          nanos(st.st_ctim), generation_, static_cast<std::uint64_t>(st.st_dev),
                                          static_cast<std::uint64_t>(st.st_ino),
                                          static_cast<std::uint64_t>(st.st_nlink)});
    }
}

std::optional<EventQueue::Candidate> EventQueue::walk(Clock::time_point t, bool& ranOff,
                                                      const std::set<std::string, std::less<>>& passed) {
    ranOff = true;
    if (passed.empty()) {
        // The listing is kept between ticks: the whole folder is listed again
        // only when inotify cannot say what changed, otherwise only the names
        // it reports are looked at, so a long queue costs no stat per file.
        const common::FolderWatch::Changes changes = emailsWatch_.take();
        if (changes.whole)
            relist();
        else
            refresh(changes.names);
        // What ran of a file now gone is forgotten at once: a new file may
        // take its inode.
        forgetRanGone();
        // Direct events whose file is gone (deleted or moved by someone else)
        // await nothing.
        std::erase_if(pending_, [this](const auto& kv) { return !seen_.count(kv.first); });
        std::erase_if(kept_, [this](const auto& kv) { return !seen_.count(kv.first); });
        std::erase_if(heldSaid_, [this](const auto& name) { return !seen_.count(name); });
        std::erase_if(passedSaid_, [this](const auto& kv) { return !seen_.count(kv.first); });
        std::erase_if(aheadSince_, [this](const auto& kv) { return !seen_.count(kv.first); });
        // What is no request file at all (a folder, a FIFO) is set aside at
        // once, without taking a tick from the requests.
        for (const auto& [name, kind] : std::exchange(odd_, {}))
            if (!oddSaid_.count(name)) setAside(common::listedPath(emails_, name), "not a request file but " + kind);
    }

    // The walk only needs the last name of the listing, the first
    // future-dated one and the oldest file, so nothing is sorted. Any file is
    // a candidate at the first tick that lists it: take() asks the lease
    // whether a writer still holds it.
    std::optional<Candidate> future, last, starving;
    std::int64_t starvingAge = 0;
    const std::int64_t tNs = nanos(t);
    const std::int64_t starvedBefore = nanos(t - bounds_.starveAfter);
    // In name order as shown; names of one text apart by their bytes.
    auto less = [this](std::string_view a, std::string_view b) {
        const std::string& ta = seen_.find(a)->second.text;
        const std::string& tb = seen_.find(b)->second.text;
        if (common::caseInsensitiveLess(ta, tb)) return true;
        return !common::caseInsensitiveLess(tb, ta) && a < b;
    };
    auto better = [&less](const std::optional<Candidate>& c, std::string_view name, bool later) {
        if (!c) return true;
        return later ? less(c->name, name) : less(name, c->name);
    };
    // Of the requests that ran but could not be removed, the one tried
    // longest ago is tried again this tick.
    const std::string* removable = nullptr;
    Clock::time_point removableTried{};
    for (const auto& [name, now] : seen_) {
        if (passed.count(name)) continue;
        // It ran; only its file could not be removed.
        if (!ran_.empty() && ranAlready(name, now)) {
            const Clock::time_point tried = ran_.find({now.dev, now.ino})->second.lastTry;
            if (!removable || tried < removableTried) {
                removable = &name;
                removableTried = tried;
            }
            continue;
        }
        if (const auto p = pending_.find(name); p != pending_.end()) {
            if (t < p->second.lastSent + bounds_.resendAfter)
                continue; // sent, waiting for the device's confirmation, or waiting for the line
            if (deviceBusy(p->second.h, p->second.l, name, t)) continue;
        }
        if (const auto k = kept_.find(name); k != kept_.end() && t < k->second.retryAt &&
                                             k->second.of.dev == now.dev && k->second.of.ino == now.ino &&
                                             k->second.of.size == std::int64_t(now.size) &&
                                             k->second.of.mtimeNs == now.mtimeNs)
            continue; // kept after a failure; not tried again yet (another request under its name is new)
        if (now.mtimeNs >= tNs) {
            if (better(future, name, false)) future = Candidate{name, true};
        } else if (now.mtimeNs < starvedBefore && (!starving || now.mtimeNs < starvingAge)) {
            starving = Candidate{name, false};
            starvingAge = now.mtimeNs;
        }
        if (better(last, name, true)) last = Candidate{name, false};
    }
    if (removable && passed.empty()) retryRanRemoval(*removable, t);
    if (starving) return starving;
    if (future) {
        ranOff = false;
        return future;
    }
    return last;
}

void EventQueue::fail(const fs::path& file, const std::string& why) {
    pending_.erase(keyOf(file));
    std::string error;
    const fs::path moved = eventfile::moveToFailed(emails_, file, &error);
    if (moved.empty()) {
        // Never deleted: it stays aside in the queue until the move succeeds.
        keep(file, why, error.empty() ? std::string("unknown error") : error);
        return;
    }
    kept_.erase(keyOf(file));
    admem("Request " + shownFile(file) + " not executed: " + printable(why) + " (moved to " +
              moved.parent_path().filename().string() + ")",
          LineColor::Red);
}

void EventQueue::setAside(const fs::path& file, const std::string& why) {
    std::string error;
    const fs::path moved = eventfile::moveToFailed(emails_, file, &error);
    const std::string name = keyOf(file);
    if (moved.empty()) {
        // Remembered for this run: said once, never tried again.
        oddSaid_.insert(name);
        admem("Request " + shown(name) + " not executed: " + printable(why) + "; it could not be moved: " +
                  printable(error.empty() ? std::string("unknown error") : error) + "; it is left where it is",
              LineColor::Red);
        return;
    }
    admem("Request " + shown(name) + " not executed: " + printable(why) + " (moved to " +
              moved.parent_path().filename().string() + ")",
          LineColor::Red);
}

void EventQueue::keep(const fs::path& file, const std::string& why, const std::string& moveError) {
    const std::string name = keyOf(file);
    const auto [it, first] = kept_.try_emplace(name);
    Kept& k = it->second;
    // Said once for each request (the reason may name a different working
    // file at every try), and once more when it can no longer run at all.
    if (first || (!k.unrunnable && !moveError.empty()))
        admem("Request " + shown(name) +
                  printable(moveError.empty() ? " kept in the queue for a later try: " + why
                                              : " not executed: " + why + "; it could not be moved: " + moveError +
                                                    "; it stays in the queue until it can"),
              LineColor::Red);
    k.why = why;
    k.moveError = moveError;
    k.unrunnable = !moveError.empty();
    k.of = stampAt(file).value_or(Stamp{});
    k.retryAt = now_() + bounds_.retryAfter;
}

std::string EventQueue::linkOut(const fs::path& file) const {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return {};
    std::error_code ec;
    const fs::path target = fs::canonical(file, ec);
    const fs::path base = fs::canonical(common::systemPath(g_.path), ec);
    if (ec || target.empty()) return "a link that leads nowhere";
    // Within the installation a link is another writer's way of placing a
    // file; out of it, the queue would act on a file nobody put there.
    const auto rel = target.lexically_relative(base);
    if (rel.empty() || *rel.begin() == "..") return "a link out of the installation (to " + common::shownPath(target) + ")";
    return {};
}

void EventQueue::take(const std::string& name, Clock::time_point t) {
    const fs::path file = common::listedPath(emails_, name);
    // Known by what it was before it was read: a change during the read
    // gives another stamp, so that change runs too, never is lost.
    const std::optional<Stamp> before = stampAt(file);
    if (!before) return; // gone meanwhile
    if (const auto k = kept_.find(name); k != kept_.end()) {
        if (!k->second.of.same(*before)) {
            kept_.erase(k); // another request under its name: it runs
        } else if (k->second.unrunnable) {
            const std::string why = k->second.why; // fail() forgets the entry
            return fail(file, why);
        }
    }
    if (const std::string out = linkOut(file); !out.empty()) return fail(file, out);
    if (g_.debugtimer) admem("autoq " + common::shownPath(emails_ / "") + common::shownName(name));
    if (const auto m = pending_.find(name); m != pending_.end() && m->second.fromMemory) {
        if (before->same(m->second.taken)) {
            Pending& p = m->second;
            if (p.sends >= bounds_.maxSends)
                return fail(file, "no lEXEC from device " + addressText(p.h, p.l) + " after " +
                                      std::to_string(p.sends) + " sends");
            if (!deviceBusy(p.h, p.l, name, t)) send(p, p.bytes, t);
            return;
        }
        pending_.erase(m); // written again: a new request
    }
    std::string readError;
    const auto lines = eventfile::readRequest(file, &readError);
    if (!lines) {
        // Gone meanwhile (taken by another consumer): nothing to do. Any
        // other refusal (no permission, over the size bound) will not pass.
        struct stat st {};
        if (readError.empty() && ::stat(file.c_str(), &st) != 0) return;
        return fail(file, readError.empty() ? std::string("it cannot be read") : readError);
    }
    const eventfile::Request req = eventfile::parse(*lines);
    autoexec_ = req.line1;
    evntname_ = req.device + " - " + req.event;

    if (req.direct) {
        if (!req.error.empty()) return fail(file, "damaged direct event: " + req.error);
        Pending& p = pending_[name];
        if (p.taken.size >= 0 && !p.taken.same(*before)) p = Pending{}; // a new request: sends of its own
        if (p.sends >= bounds_.maxSends)
            return fail(
                file, "no lEXEC from device " + addressText(p.h, p.l) + " after " + std::to_string(p.sends) + " sends");
        if (p.evntname.empty()) p.evntname = evntname_;
        p.h = req.h;
        p.l = req.l;
        p.taken = *before;
        // One request at a time for a device: its "lEXEC" names no request,
        // so it settles the one whose frame went last.
        if (deviceBusy(p.h, p.l, name, t)) return;
        send(p, req.bytes, t);
        autoexec_ = file.string();
        return;
    }

    int index;
    {
        std::lock_guard r(reg_.mutex);
        index = devname_index(reg_, req.device);
    }
    // The requests it makes, all or none, in one step with its own end.
    auto makes = [&](const fs::path& target, const std::function<bool(const fs::path& into)>& write) {
        std::string error;
        const auto m = beginMaking(target, *before, error);
        if (!m) {
            if (passes(error)) return keep(file, "Error writing scheduler event: " + error);
            return fail(file, "Error writing scheduler event: " + error);
        }
        bool written = false;
        try {
            written = write(m->work);
        } catch (...) {
            abandonMaking(*m);
            throw;
        }
        if (!written) return abandonMaking(*m);
        kept_.erase(name);
        commitMaking(*m, name, *before);
    };
    auto scheduled = [&] {
        makes(emails_ / "schedule", [&](const fs::path& into) {
            return encodeschedule(req.device, req.event, index, req.schedule, req.line1, file, into) >= 0;
        });
    };
    if (index <= 0) {
        if (req.device == "Batch") {
            if (!req.schedule.empty()) return scheduled();
            bool listed = true;
            makes(emails_, [&](const fs::path& into) {
                listed = hooks_.runBatch && hooks_.runBatch(req.event, into);
                return listed;
            });
            if (!listed) return fail(file, "no batch macro \"" + req.event + "\"");
            return;
        } else if (req.device == "PC") {
            if (!common::matchesPattern(common::shownName(name), "support*"))
                return fail(file, "a PC request must be a file named \"support...\"");
            if (!req.schedule.empty()) return scheduled();
            if (const SupportResult r = support(req.event, name); r.later) {
                return keep(file, r.why);
            } else if (!r.why.empty()) {
                return fail(file, r.why);
            }
        } else {
            return fail(file, "unknown device \"" + req.device + "\"");
        }
    } else if (!req.schedule.empty()) {
        return scheduled();
    } else {
        std::optional<Direct> d;
        try {
            d = directFor(index, req.event);
        } catch (const codec::ConversionError& e) {
            return fail(file, std::string("the event cannot be encoded: ") + e.what());
        }
        if (!d) return fail(file, "unknown event \"" + req.event + "\" of " + req.device);
        const std::string writeError = becomeDirect(name, *before, req.line1, req.device + " - " + req.event, *d, t);
        if (writeError == kChanged) return; // taken again as it is now
        if (!writeError.empty()) {
            if (passes(writeError)) return keep(file, "Error writing direct event: " + writeError);
            return fail(file, "Error writing direct event: " + writeError);
        }
        kept_.erase(name);
        return; // it is now its direct event, awaiting "lEXEC"
    }
    kept_.erase(name);
    removeTaken(name, *before);
}

std::string EventQueue::becomeDirect(const std::string& name, const Stamp& taken, const std::string& requestLine,
                                     const std::string& what, const Direct& d, Clock::time_point t) {
    const fs::path file = common::listedPath(emails_, name);
    // One rename turns the request into its direct event: whenever domora
    // is stopped, the queue holds the one or the other, never both.
    if (const auto now = stampAt(file); !now || !now->same(taken)) return kChanged;
    std::string text;
    for (const auto& line : eventfile::directLines(requestLine, d.h, d.l, d.bytes)) text += line + "\r\n";
    std::string error;
    {
        const common::Fd dir(::open(emails_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        staging::Working work;
        if (dir.get() < 0) {
            error = common::ioErrorText("open", emails_, errno);
        } else if (const int e = staging::writeWorking(dir.get(), staging::kDirect, text, work); e != 0) {
            error = common::ioErrorText("write", common::listedPath(emails_, staging::kDirect), e);
        } else if (::renameat(dir.get(), work.c_str(), dir.get(), name.c_str()) != 0) {
            const int e = errno;
            ::unlinkat(dir.get(), work.c_str(), 0);
            error = common::ioErrorText("rename", common::listedPath(emails_, work.name()), e) + " to " + common::shownPath(file);
        } else {
            ::fsync(dir.get());
        }
    }
    // Space may come; a folder that refuses the file its replacement (a
    // request of another user in a sticky folder, an immutable file) does
    // not: the request runs as read, and is remembered once it ran.
    if (!error.empty() && passes(error)) return error;
    Pending& p = pending_[name];
    p = Pending{};
    p.h = d.h;
    p.l = d.l;
    p.evntname = what;
    p.bytes = d.bytes;
    if (!error.empty()) {
        p.fromMemory = true;
        p.taken = taken;
    } else if (const auto now = stampAt(file)) {
        p.taken = *now;
    }
    if (!deviceBusy(d.h, d.l, name, t)) send(p, d.bytes, t);
    autoexec_ = file.string();
    evntname_ = what;
    return {};
}

void EventQueue::removeTaken(const std::string& name, const Stamp& taken) {
    const fs::path file = common::listedPath(emails_, name);
    const auto now = stampAt(file);
    if (!now) return; // gone
    if (taken.size >= 0 && !now->same(taken)) return; // a new request under its name
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) ranNotRemoved(name, std::strerror(errno), taken);
}

void EventQueue::sayPassed(const std::string& name, const std::string& why) {
    auto [it, first] = passedSaid_.try_emplace(name, why);
    if (!first && it->second == why) return;
    it->second = why;
    admem("Request " + shown(name) + " passed over: " + printable(why), LineColor::Red);
}

bool EventQueue::heldByWriter(const std::string& name, Clock::time_point t) {
    const fs::path file = common::listedPath(emails_, name);
    bool held = false, known = false;
    int error = 0;
    switch (common::writerOf(file, &error)) {
    case common::Writer::None: break;
    case common::Writer::Busy: held = known = true; break;
    case common::Writer::NoHandle:
        // Nothing is known of its writer: it waits, and says why.
        sayPassed(name, std::string("it cannot be opened to ask whether its writer still holds it: ") +
                            std::strerror(error) + "; it is tried again");
        return true;
    case common::Writer::Unknown: {
        // Without a lease: only a file untouched for a while (the change
        // time, which no writer sets back) can no longer be growing.
        struct stat st {};
        if (::stat(file.c_str(), &st) != 0) break;
        const std::int64_t ctime = nanos(st.st_ctim), tNs = nanos(t);
        if (ctime <= tNs) {
            aheadSince_.erase(name);
            held = ctime > nanos(t - bounds_.settle);
            break;
        }
        // A change time ahead of this clock (another host's clock) never
        // grows old here: it settles once this clock has seen it unchanged
        // for as long.
        auto [it, first] = aheadSince_.try_emplace(name, ctime, t);
        if (!first && it->second.first != ctime) it->second = {ctime, t};
        held = t < it->second.second + bounds_.settle;
        if (held)
            sayPassed(name, "its change time lies ahead of this clock; it is taken once unchanged for " +
                                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(bounds_.settle).count()) +
                                " s");
        break;
    }
    }
    if (!held) {
        heldSaid_.erase(name);
        passedSaid_.erase(name);
        return false;
    }
    // A writer that has not written for a minute and still holds its
    // request is hung, or slow: said once, and the queue goes on. (A file
    // only settling, where no lease tells, is no such case.)
    const auto s = seen_.find(name);
    if (known && s != seen_.end() && s->second.mtimeNs < nanos(t - bounds_.starveAfter) && heldSaid_.insert(name).second)
        admem("Request " + shown(name) + " is held open by its writer, unchanged for over " +
                  std::to_string(std::chrono::duration_cast<std::chrono::seconds>(bounds_.starveAfter).count()) +
                  " s; the requests after it go on, and it runs once its writer lets it go",
              LineColor::Red);
    return true;
}

bool EventQueue::ranAlready(const std::string& name, const Seen& s) {
    const auto it = ran_.find({s.dev, s.ino});
    if (it == ran_.end()) return false;
    Ran& r = it->second;
    // Unchanged since it was last found the same: not read again.
    if (r.checkedCtime == s.ctimeNs) return true;
    Stamp now{s.dev, s.ino, static_cast<std::int64_t>(s.size), s.mtimeNs, 0};
    if (now.same(r.st) && r.st.hash != 0) now.hash = contentHash(common::listedPath(emails_, name));
    if (now.same(r.st)) {
        r.checkedCtime = s.ctimeNs;
        return true;
    }
    // Written again since it ran: a new request under the same file.
    ran_.erase(it);
    if (ranNoteError_.empty()) {
        std::erase_if(ranNote_.entries(), [&](const auto& e) { return e.id == ranId(s.dev, s.ino); });
        ranNote_.save();
    }
    return false;
}

void EventQueue::retryRanRemoval(const std::string& name, Clock::time_point t) {
    const fs::path file = common::listedPath(emails_, name);
    const auto now = stampAt(file);
    if (!now) return;
    const auto it = ran_.find({now->dev, now->ino});
    if (it == ran_.end() || !now->same(it->second.st)) return; // another request now: the walk takes it
    it->second.lastTry = t;
    if (::unlink(file.c_str()) != 0) return;
    ran_.erase(it);
    if (ranNoteError_.empty()) {
        std::erase_if(ranNote_.entries(), [&](const auto& e) { return e.id == ranId(now->dev, now->ino); });
        ranNote_.save();
    }
}

void EventQueue::forgetRanGone() {
    if (ran_.empty()) return;
    std::set<std::pair<std::uint64_t, std::uint64_t>> present;
    for (const auto& [name, s] : seen_) present.emplace(s.dev, s.ino);
    const auto before = ran_.size();
    std::erase_if(ran_, [&](const auto& kv) { return !present.count(kv.first); });
    if (ran_.size() != before && ranNoteError_.empty())
        ranNote_.keepListed([&](const std::string& id) {
            if (id.rfind(kMadeId, 0) == 0) return true; // a working folder still to place
            unsigned long long dev = 0, ino = 0;
            return std::sscanf(id.c_str(), "%llu:%llu", &dev, &ino) == 2 && present.count({dev, ino});
        });
}

void EventQueue::ranNotRemoved(const std::string& name, const std::string& why, const Stamp& taken) {
    // Stamped with what was read before it ran: a change since is another
    // request and runs.
    const Stamp* st = &taken;
    if (const auto it = ran_.find({st->dev, st->ino}); it != ran_.end() && it->second.st.same(*st)) return;
    ran_.insert_or_assign(std::pair{st->dev, st->ino}, Ran{*st});
    std::string remembered = "it is not run again unless it changes, and is removed once it can be";
    if (ranNoteError_.empty()) {
        std::erase_if(ranNote_.entries(), [&](const auto& e) { return e.id == ranId(st->dev, st->ino); });
        if (const auto r = ranNote_.add({{ranId(st->dev, st->ino), ranDetail(*st)}}); !r) {
            ranNoteError_ = r.error;
            remembered += " (in this run only: " + std::string(kRanNote) + " cannot be written: " + r.error + ")";
        }
    } else {
        remembered += " (in this run only)";
    }
    admem("Request " + shown(name) + " ran but its file cannot be removed: " + why + "; " + remembered,
          LineColor::Red);
}

SupportResult EventQueue::support(const std::string& event, const std::string&) {
    const auto cut = event.find("; ");
    const std::string device = event.substr(0, cut);
    const std::string command = cut == std::string::npos ? std::string() : event.substr(cut + 2);
    SupportResult result;
    if (hooks_.support) {
        result = hooks_.support(device, command);
        // A command that waits has not paused polling.
        supportPaused_ = !result.later;
    } else {
        notAvailable("maintenance commands");
    }
    return result;
}

std::optional<EventQueue::Direct> EventQueue::directFor(int index, const std::string& event) {
    if (index < 1 || index > 20) return std::nullopt;
    EventRow row;
    {
        std::lock_guard r(reg_.mutex);
        if (index > reg_.ZonarIndexEventList) return std::nullopt;
        row = reg_.events[static_cast<std::size_t>(index)];
    }
    const auto it = std::find_if(row.eventnamelist.begin(), row.eventnamelist.end(),
                                 [&](const std::string& n) { return common::caseInsensitiveEquals(n, event); });
    if (it == row.eventnamelist.end()) return std::nullopt;
    const codec::EventLists lists{row.EventIdlist, row.EventStatelist, row.eventnamelist};
    const bus::Event5 bytes =
        codec::convert_eventcc(static_cast<int>(it - row.eventnamelist.begin()), 1, std::span(&lists, 1));
    if (bytes == codec::Unresolved) return std::nullopt;
    const auto h = static_cast<std::uint8_t>(common::chkint(row.adrh, 0, 255, 0));
    const auto l = static_cast<std::uint8_t>(common::chkint(row.adrl, 0, 255, 0));
    return Direct{h, l, bytes};
}

fs::path EventQueue::createDirectEvent(int index, const std::string& device, const std::string& event,
                                       const std::string& scheduleText, const std::string& requestLine,
                                       std::string* writeError, const fs::path& into) {
    std::lock_guard lock(mx_);
    const auto d = directFor(index, event);
    if (!d) return {};
    const auto h = d->h, l = d->l;
    const bus::Event5 bytes = d->bytes;
    const fs::path folder = scheduleText.empty() ? emails_ : into.empty() ? emails_ / "schedule" : into;
    std::string stem = common::diskName(common::getfilename(device + ", " + event));
    if (!into.empty()) {
        // Written aside first: the name it takes must be free where it goes.
        const fs::path target = emails_ / "schedule";
        for (int n = 0; n < 10000; ++n) {
            struct stat st {};
            const std::string taken = eventfile::fitStem(stem, scheduleText) + scheduleText + ".run";
            if (::lstat(common::partPath(target, taken).c_str(), &st) != 0) break;
            stem += "_";
        }
    }
    std::string error;
    const fs::path file = eventfile::createUnique(folder, common::DiskPart::of(stem), scheduleText,
                                                  eventfile::directLines(requestLine, h, l, bytes), &error);
    if (file.empty()) {
        if (writeError)
            *writeError = error.empty() ? std::string("unknown error") : error;
        else
            admem("Error writing direct event: " + error, LineColor::Red);
        return {};
    }
    if (!scheduleText.empty()) return file;
    const Clock::time_point t = now_();
    const std::string name = keyOf(file);
    Pending& p = pending_[name];
    p = Pending{};
    p.h = h;
    p.l = l;
    p.evntname = device + " - " + event;
    p.taken = stampAt(file).value_or(Stamp{});
    if (!deviceBusy(h, l, name, t)) send(p, bytes, t);
    autoexec_ = file.string();
    evntname_ = device + " - " + event;
    return file;
}

int EventQueue::encodeschedule(const std::string& device, const std::string& event, int index,
                               const std::string& scheduleText, const std::string& requestLine,
                               const fs::path& requestFile, const fs::path& into) {
    std::lock_guard lock(mx_);
    const schedule::Expansion times = schedule::dueTimes(scheduleText, now_(), bounds_.schedule);
    const fs::path folder = into.empty() ? emails_ / "schedule" : into;
    if (times.due.empty()) {
        fail(requestFile, "no due time in the schedule \"" + scheduleText + "\"");
        return -1;
    }
    int written = 0;
    // All or nothing: when one file cannot be written (a full disk) the
    // files already made for this request go again and the request stays.
    std::vector<fs::path> made;
    auto undo = [&] {
        for (const auto& f : made) {
            std::error_code ec;
            fs::remove(f, ec);
        }
    };
    auto keepRequest = [&](const std::string& why) {
        undo();
        // Kept for a later try only while a later try may succeed.
        if (passes(why))
            keep(requestFile, "Error writing scheduler event: " + why);
        else
            fail(requestFile, "Error writing scheduler event: " + why);
        return -1;
    };
    for (const auto& due : times.due) {
        try {
            const std::time_t s = Clock::to_time_t(due);
            std::tm tm{};
            localtime_r(&s, &tm);
            const std::string stamp = " " + common::getfilename(common::fileDateTime(tm));
            fs::path file;
            if (index <= 0) {
                // "Batch" and "PC" run when due, as the plain request they
                // stand for, under the request's own name ("support...").
                std::string error;
                file = eventfile::createUnique(folder, common::DiskPart::of(requestFile.stem().string()), stamp, {device + "; " + event},
                                               &error);
                if (file.empty()) return keepRequest(error.empty() ? std::string("unknown error") : error);
            } else {
                std::string writeError;
                file = createDirectEvent(index, device, event, stamp, requestLine, &writeError, into);
                if (file.empty()) {
                    if (!writeError.empty()) return keepRequest(writeError);
                    // Also when the list lost it after the first file: said
                    // now, never left to a silent next try.
                    undo();
                    fail(requestFile, "unknown event \"" + event + "\" of " + device);
                    return -1;
                }
            }
            made.push_back(file);
            platform::setLastWriteTime(file, due);
            if (++written == 1) reached("first made");
        } catch (const std::exception& e) {
            admem(std::string("Error writing scheduler event: ") + common::errorText(e), LineColor::Red);
        }
    }
    if (times.cut)
        admem("Scheduled request " + device + "; " + event + " cut at " + std::to_string(written) + " files",
              LineColor::Red);
    return written;
}

namespace {

// A due file copied from a schedule folder on another file system waits
// under its name and this mark, with the folder's device after it, until
// its original is removed; the queue lists no such name.
constexpr std::string_view kDueMark = ".~due-";

common::NameRule dueNames(const std::string& disk) {
    // A request of the same name may still wait in emails/: the due file
    // takes a free name beside it, never its place.
    return common::underscoreNames(common::withoutExtension(disk),
                                   common::extensionOf(disk), common::MarkAt::AfterStem, 8);
}

// Renames `from` into `emails` under the first free name of `names`;
// 0 or the errno.
int renameToFree(const fs::path& from, const fs::path& emails, const common::NameRule& names) {
    int err = EEXIST;
    for (int n = 0;; ++n) {
        const auto to = names(n);
        if (!to) break;
        err = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, (common::partPath(emails, *to)).c_str(),
                          RENAME_NOREPLACE) == 0
                  ? 0
                  : errno;
        if (err != EEXIST) break;
    }
    return err;
}

// Moves a due file to emails/ across file systems, once whatever moment the
// program is stopped at: the copy waits under its mark until the original
// is gone for good, and only then takes a request's name. A copy whose
// original is still there was never committed (finishDueCopies).
int moveAcross(const fs::path& folder, const common::ListedName& name, const fs::path& emails) {
    struct stat from {};
    if (::stat(folder.c_str(), &from) != 0) return errno;
    const auto bytes = common::readFile(name.in(folder));
    if (!bytes) return EIO;
    const common::Fd dir(::open(emails.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return errno;
    const std::string staged = name.disk + std::string(kDueMark) + std::to_string(from.st_dev);
    staging::Working work;
    if (const int e = staging::writeWorking(dir.get(), staging::kDue, *bytes, work); e != 0) return e;
    // A copy an earlier stopped run left of the same original is replaced.
    if (::renameat(dir.get(), work.c_str(), dir.get(), staged.c_str()) != 0) {
        const int e = errno;
        ::unlinkat(dir.get(), work.c_str(), 0);
        return e;
    }
    ::fsync(dir.get());
    if (::unlink(name.in(folder).c_str()) != 0 && errno != ENOENT) {
        const int e = errno;
        ::unlinkat(dir.get(), staged.c_str(), 0);
        return e;
    }
    common::syncFolder(folder);
    return renameToFree(common::listedPath(emails, staged), emails, dueNames(name.disk));
}

} // namespace

void EventQueue::finishDueCopies(const fs::path& folder) {
    struct stat from {};
    const bool folderThere = ::stat(folder.c_str(), &from) == 0;
    DIR* dir = ::opendir(emails_.c_str());
    if (!dir) return;
    std::vector<std::pair<std::string, std::string>> staged; // the copy, its original
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view n = e->d_name;
        const auto mark = n.rfind(kDueMark);
        if (mark == std::string_view::npos || mark == 0) continue;
        const std::string_view device = n.substr(mark + kDueMark.size());
        if (device.empty() || device.find_first_not_of("0123456789") != std::string_view::npos) continue;
        // Decided only by the folder it came from: on another disk now (its
        // own missing), that folder cannot say whether the original is gone.
        if (!folderThere || std::to_string(from.st_dev) != device) continue;
        staged.emplace_back(n, n.substr(0, mark));
    }
    ::closedir(dir);
    for (const auto& [s, original] : staged) {
        const fs::path copy = common::listedPath(emails_, s);
        struct stat st {};
        if (::lstat((common::listedPath(folder, original)).c_str(), &st) == 0) {
            ::unlink(copy.c_str()); // not committed: the original moves again
        } else if (errno != ENOENT) {
            continue; // cannot tell yet
        } else if (const int err = renameToFree(copy, emails_, dueNames(original)); err != 0) {
            admem("Cannot move scheduled request " + shown(original) + " into emails: " + std::strerror(err),
                  LineColor::Red);
        }
    }
}

std::string EventQueue::madeId(const Making& m) const {
    const fs::path rel = m.work.lexically_relative(emails_);
    return std::string(kMadeId) + rel.native();
}

std::optional<EventQueue::Making> EventQueue::beginMaking(const fs::path& target, const Stamp& parent,
                                                          std::string& error) {
    std::error_code ec;
    fs::create_directories(target, ec);
    Making m{target, common::partPath(target, std::string(kMadePrefix) + std::to_string(parent.dev) + "-" +
                                               std::to_string(parent.ino) + "-" + std::to_string(parent.mtimeNs))};
    // One an earlier try left unfinished was never committed (a committed
    // one is placed at the start): it goes.
    fs::remove_all(m.work, ec);
    if (::mkdir(m.work.c_str(), 0777) != 0) {
        error = common::ioErrorText("create", m.work, errno);
        return std::nullopt;
    }
    return m;
}

void EventQueue::abandonMaking(const Making& m) {
    std::error_code ec;
    fs::remove_all(m.work, ec);
}

void EventQueue::commitMaking(const Making& m, const std::string& parentName, const Stamp& parent) {
    reached("made");
    {
        const common::Fd work(::open(m.work.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (work.get() >= 0) ::fsync(work.get());
    }
    const std::string id = madeId(m);
    // The one step: the parent has run and its requests are to be placed.
    bool noted = false;
    if (ranNoteError_.empty()) {
        std::erase_if(ranNote_.entries(), [&](const auto& e) { return e.id == ranId(parent.dev, parent.ino); });
        if (const auto r = ranNote_.add({{id, {}}, {ranId(parent.dev, parent.ino), ranDetail(parent)}}); r)
            noted = true;
        else
            ranNoteError_ = r.error;
    }
    if (!noted)
        admem("Request " + shown(parentName) + ": " + std::string(kRanNote) +
                  " cannot be written; the requests it made are placed without it, and a stop now could make them "
                  "again",
              LineColor::Red);
    reached("committed");
    const bool placed = placeMade(m.target, m.work);
    removeTaken(parentName, parent);
    reached("parent removed");
    if (!noted) return;
    const bool parentHere = ran_.count({parent.dev, parent.ino}) != 0;
    std::erase_if(ranNote_.entries(), [&](const auto& e) {
        return (placed && e.id == id) || (!parentHere && e.id == ranId(parent.dev, parent.ino));
    });
    ranNote_.save();
}

bool EventQueue::placeMade(const fs::path& target, const fs::path& work) {
    DIR* dir = ::opendir(work.c_str());
    if (!dir) return errno == ENOENT;
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view n = e->d_name;
        if (n != "." && n != "..") names.emplace_back(n);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    bool all = true;
    for (const std::string& n : names) {
        const fs::path from = common::listedPath(work, n);
        int err = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, common::listedPath(target, n).c_str(),
                              RENAME_NOREPLACE) == 0
                      ? 0
                      : errno;
        // Its name taken meanwhile: it takes a free one beside it.
        if (err == EEXIST) err = renameToFree(from, target, dueNames(n));
        if (err != 0) {
            all = false;
            admem("Cannot move request " + shown(n) + " into " + target.filename().string() + ": " +
                      std::strerror(err) + "; it is placed at the next start",
                  LineColor::Red);
            continue;
        }
        reached("placed one");
    }
    common::syncFolder(target);
    if (!all || ::rmdir(work.c_str()) != 0) return false;
    common::syncFolder(target);
    reached("placed");
    return true;
}

void EventQueue::settleMade() {
    // Nothing is known of what a note that cannot be read holds.
    if (!ranNoteError_.empty()) return;
    std::set<std::string> committed;
    bool changed = false;
    std::erase_if(ranNote_.entries(), [&](const auto& e) {
        if (e.id.rfind(kMadeId, 0) != 0) return false;
        const fs::path work = common::partPath(emails_, e.id.substr(kMadeId.size()));
        // Only a working folder of the queue's own folders, as written here.
        const fs::path parent = work.parent_path();
        if (work.filename().native().rfind(kMadePrefix, 0) != 0 || (parent != emails_ && parent != emails_ / "schedule")) {
            changed = true;
            return true;
        }
        if (placeMade(work.parent_path(), work)) {
            changed = true;
            return true;
        }
        committed.insert(work.filename().native());
        return false;
    });
    if (changed) ranNote_.save();
    // Uncommitted: their parent runs again and makes them anew.
    for (const fs::path& folder : {emails_, emails_ / "schedule"}) {
        DIR* dir = ::opendir(folder.c_str());
        if (!dir) continue;
        std::vector<std::string> stale;
        while (const dirent* e = ::readdir(dir))
            if (std::string_view(e->d_name).rfind(kMadePrefix, 0) == 0 && !committed.count(e->d_name))
                stale.emplace_back(e->d_name);
        ::closedir(dir);
        for (const std::string& n : stale) {
            const fs::path p = common::listedPath(folder, n);
            struct stat st {};
            if (::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
            std::error_code ec;
            fs::remove_all(p, ec);
        }
    }
}

int EventQueue::ExecScheduledEvents() {
    std::lock_guard lock(mx_);
    const fs::path folder = common::findCaseInsensitive(emails_, "schedule");
    const Clock::time_point t = now_();
    int moved = 0;
    finishDueCopies(folder);
    try {
        for (const common::ListedName& name : common::listSorted(folder, "*.run")) {
            const auto when = platform::lastWriteTime(name.in(folder));
            if (!when || *when > t) continue;
            int err = renameToFree(name.in(folder), emails_, dueNames(name.disk));
            // Another file system (schedule/ mounted apart): copied, then removed.
            if (err == EXDEV) err = moveAcross(folder, name, emails_);
            if (err == 0) {
                ++moved;
                continue;
            }
            if (err != ENOENT) // else gone meanwhile
                admem("Cannot move scheduled request " + common::printable(name.text) + " into emails: " +
                          std::strerror(err),
                      LineColor::Red);
        }
    } catch (const std::exception& e) {
        admem(std::string("Error quering scheduler events: ") + common::errorText(e), LineColor::Red);
    }
    return moved;
}

bool EventQueue::silent(int slot, Clock::time_point t) const {
    std::lock_guard r(reg_.mutex);
    const double minutes = (toDateTime(t) - reg_.zns[static_cast<std::size_t>(slot)].recent) * 24.0 * 60.0;
    return minutes > double(kSilentDevice.count());
}

void EventQueue::poll(Clock::time_point) {
    int h, l;
    std::string name;
    {
        std::lock_guard r(reg_.mutex);
        const auto& d = reg_.zns[static_cast<std::size_t>(std::clamp(current_device_, 0, ZONAR_COUNT))];
        h = d.adrh;
        l = d.adrl;
        name = d.name;
    }
    if (hooks_.queryFlag) hooks_.queryFlag();
    link_.query_device(static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(l));
    if (g_.debugtimer) admem("autoq " + name);
    advance();
}

void EventQueue::advance() {
    std::lock_guard r(reg_.mutex);
    if (extern_notroom_) {
        extern_notroom_ = false;
        current_device_ = backup_current_device_;
        return;
    }
    const int max = reg_.zonar_max;
    auto zero = [&](int slot) {
        const auto& d = reg_.zns[static_cast<std::size_t>(std::clamp(slot, 0, ZONAR_COUNT))];
        return d.adrh == 0 || d.adrl == 0;
    };
    ++current_device_;
    if (current_device_ >= max) current_device_ = 0;
    if (zero(current_device_)) current_device_ = std::max(0, current_device_ - 1);
    const bool pollExtern = !g_.disableExtern && reg_.extern_device_index > 0;
    if (pollExtern && current_device_ == reg_.extern_device_index) {
        ++current_device_;
        if (current_device_ >= max) current_device_ = 0;
    }
    backup_current_device_ = current_device_;
    if (pollExtern) {
        current_device_ = reg_.extern_device_index;
        extern_notroom_ = true;
    } else {
        extern_notroom_ = false;
    }
}

void EventQueue::waitReset(Clock::time_point t) {
    if (g_.debugtimer) admem("wait for reset dev");
    const int slot = std::clamp(current_device_, 0, ZONAR_COUNT);
    if (!silent(slot, t)) return;
    int h, l;
    {
        std::lock_guard r(reg_.mutex);
        auto& d = reg_.zns[static_cast<std::size_t>(slot)];
        h = d.adrh;
        l = d.adrl;
        d.recent = toDateTime(t);
        const int next = slot + 1;
        current_device_ = next > ZONAR_COUNT || reg_.zns[next].adrh == 0 || reg_.zns[next].adrl == 0 ? 0 : next;
    }
    admem(localText(t) + " Device (" + std::to_string(h) + "," + std::to_string(l) + ")" +
              " not responded. Turn off then on power supply",
          LineColor::Red);
    copyClip("fail to reset device", "fail reset dev");
}

void EventQueue::copyClip(const std::string& from, const std::string& to) {
    const fs::path base = common::systemPath(g_.path);
    const fs::path source =
        common::findCaseInsensitive(common::findCaseInsensitive(base, "audios"), from + g_.audioext);
    std::error_code ec;
    if (!fs::exists(source, ec)) return;
    cp(source, common::textPath(common::findCaseInsensitive(base, "audio to play"), to + g_.audioext), false);
}

bool EventQueue::deviceBusy(std::uint8_t h, std::uint8_t l, const std::string& name, Clock::time_point t) const {
    for (const auto& [other, p] : pending_)
        if (other != name && p.h == h && p.l == l && p.wire != 0 && t < p.onWire + bounds_.resendAfter) return true;
    return false;
}

void EventQueue::send(Pending& p, const bus::Event5& bytes, Clock::time_point t) {
    p.lastSent = t;
    // Only a frame that reached the wire counts: while the line is down (a
    // hang-up, the port not there yet) the request waits for it.
    if (!link_.execevent(p.h, p.l, bytes)) return;
    ++p.sends;
    p.wire = ++wireOrder_;
    p.onWire = t;
    lastWire_ = t;
}

std::string EventQueue::executed(std::uint8_t h, std::uint8_t l) {
    std::lock_guard lock(mx_);
    // The device ran the frame it received last: the request whose frame
    // went to it last, never one still waiting for the line.
    auto match = pending_.end();
    for (auto it = pending_.begin(); it != pending_.end(); ++it)
        if (it->second.h == h && it->second.l == l && it->second.wire != 0 &&
            (match == pending_.end() || it->second.wire > match->second.wire))
            match = it;
    if (match == pending_.end()) return {};
    const std::string file = match->first;
    std::string name = match->second.evntname;
    const Stamp taken = match->second.taken;
    pending_.erase(match);
    // The device ran it: whether or not its file goes, it is never sent again.
    removeTaken(file, taken);
    if (autoquerycnter_ > 0) --autoquerycnter_;
    autoexec_.clear();
    return name;
}

void EventQueue::pollDeviceNext(std::uint8_t h, std::uint8_t l) {
    std::lock_guard lock(mx_);
    std::lock_guard r(reg_.mutex);
    for (int i = 0; i < reg_.zonar_max; ++i) {
        if (reg_.zns[i].adrh == h && reg_.zns[i].adrl == l) {
            current_device_ = i == 0 ? reg_.zonar_max - 1 : i - 1;
            extern_notroom_ = false;
            return;
        }
    }
}

void EventQueue::setAutoExec(const std::string& file, const std::string& name) {
    const auto lines = eventfile::readRequest(file);
    const eventfile::Request req = lines ? eventfile::parse(*lines) : eventfile::Request{};
    std::lock_guard lock(mx_);
    const Clock::time_point t = now_();
    pending_[keyOf(file)] = Pending{req.h, req.l, name, 1, t, ++wireOrder_, t, stampAt(file).value_or(Stamp{})};
    autoexec_ = file;
    evntname_ = name;
}

void EventQueue::sentByForm(const fs::path& file, std::uint8_t h, std::uint8_t l, const std::string& name) {
    std::lock_guard lock(mx_);
    const Clock::time_point t = now_();
    pending_[keyOf(file)] = Pending{h, l, name, 1, t, ++wireOrder_, t, stampAt(file).value_or(Stamp{})};
    autoexec_ = file.string();
    evntname_ = name;
}

void EventQueue::setEventName(const std::string& name) {
    std::lock_guard lock(mx_);
    evntname_ = name;
}

void EventQueue::rearm() {
    std::lock_guard lock(mx_);
    chkeventenabled_ = true;
    autoquerycnter_ = 0;
}

void EventQueue::UpdateAfterResetTimer() {
    std::lock_guard lock(mx_);
    if (g_.debugtimer) admem("aftres");
    timer_.enable(false);
    int next = 0;
    switch (updateaftreset_) {
    case 0:
        inx_ = 0;
        if (switches_.updateEvents) next = 100;
        break;
    case 1:
        if (switches_.resetDevices) {
            admem("update after restart");
            link_.reset_all_devs();
            timer_.enable(false);
            next = 15000;
        } else {
            next = 10;
        }
        break;
    case 2:
    case 3:
    case 4:
        if (switches_.updateTime) {
            link_.settime(0, 0);
            timer_.enable(false);
            next = 300;
        } else {
            next = 10;
        }
        break;
    case 5: {
        bool more;
        {
            std::lock_guard r(reg_.mutex);
            more = inx_ <= ZONAR_COUNT && reg_.zns[inx_].adrh != 0 && reg_.zns[inx_].adrl != 0;
        }
        if (more) {
            timer_.enable(false);
            ++inx_;
            --updateaftreset_;
            next = 500;
        }
        break;
    }
    default:
        hooks_.stopUpdate();
        g_.notstart = true;
        break;
    }
    timer_.setInterval(15000);
    timer_.enable(true);
    step_ = Step::Settle;
    ++updateaftreset_;
    if (next > 0) hooks_.setUpdateInterval(next);
}

int EventQueue::currentDevice() const {
    std::lock_guard lock(mx_);
    return current_device_;
}
int EventQueue::autoquerycnter() const {
    std::lock_guard lock(mx_);
    return autoquerycnter_;
}
bool EventQueue::chkeventenabled() const {
    std::lock_guard lock(mx_);
    return chkeventenabled_;
}
std::string EventQueue::autoexec() const {
    std::lock_guard lock(mx_);
    return autoexec_;
}
std::string EventQueue::evntname() const {
    std::lock_guard lock(mx_);
    return evntname_;
}
std::size_t EventQueue::awaiting() const {
    std::lock_guard lock(mx_);
    return pending_.size();
}
int EventQueue::updateStep() const {
    std::lock_guard lock(mx_);
    return updateaftreset_;
}
EventQueue::Step EventQueue::step() const {
    std::lock_guard lock(mx_);
    return step_;
}

} // namespace domora
