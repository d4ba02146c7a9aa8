#pragma once
// domora's main loop: the event queue over "emails/*.run", the scheduler of
// "emails/schedule/", the polling of the bus devices with their clock
// setting and the resets of silent devices, and the update sequence after
// "Run". One tick of the AutoQuery timer is one call of AutoQueryTimer() on
// the GUI thread.
//
// The loop is a state machine: each tick decides what the next tick does
// (poll, walk the queue fast, wait for a reset device, sit out an alarm
// pause) and sets the timer's interval to match. An interval set from
// outside the loop (commands, confirmations, alarms, the forms) is announced
// by the loop timer; the next tick then settles back without polling.
//
// The comm thread calls the confirmation hooks (executed, pollDeviceNext,
// setAutoExec); every access to the loop's state takes one lock.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/folderwatch.h"
#include "common/takennote.h"
#include "common/textfile.h"
#include "domora/bus/bushooks.h"
#include "domora/bus/busframe.h"
#include "domora/core/globals.h"
#include "domora/core/registry.h"
#include "domora/queue/schedule.h"

namespace domora {

class CmdLink;
class LoopTimer;

// What the start panel's boxes ask of the update sequence after "Run"; the
// main form writes them when they change (GUI thread, as the sequence).
struct UpdateSwitches {
    bool updateTime = false;   // "Update Time" (CheckBox1): set every clock
    bool updateEvents = false; // "Update Events" (CheckBox2): the event step (sends nothing yet) after 100 ms
    bool resetDevices = false; // "Reset Devices" (CheckBox4): reset every device
};

// What came of a maintenance command: `why` it was not done ("" when it
// ran); `later` when it cannot run now but can once what holds it ends, so
// the request stays queued.
struct SupportResult {
    SupportResult(std::string whyNot = {}) : why(std::move(whyNot)) {}
    static SupportResult wait(std::string whyNot) {
        SupportResult r(std::move(whyNot));
        r.later = true;
        return r;
    }
    std::string why;
    bool later = false;
};

// What the loop does to the forms around it.
struct LoopHooks {
    // The update sequence's timer (UpdateAfterReset).
    std::function<void(int ms)> setUpdateInterval = [](int) {};
    std::function<void()> stopUpdate = [] {};
    // "Batch": runs the macro through the Execute Event form, which writes
    // its step files into the folder `into`; false when the form does not
    // list it.
    std::function<bool(const std::string& macro, const std::filesystem::path& into)> runBatch;
    // Set before each status query (the status decoder's queryflag).
    std::function<void()> queryFlag;
    // "PC": a maintenance command for the configuration side.
    std::function<SupportResult(const std::string& device, const std::string& command)> support;
    // Tests: told at each step of a request that makes requests (a schedule,
    // a batch), so a test can stop the program there.
    std::function<void(std::string_view point)> reached;
};

// The bounds of the loop's mends.
struct QueueBounds {
    // A direct event is sent again when its device has not confirmed it for
    // this long, and moved to the failed requests after maxSends sends.
    std::chrono::milliseconds resendAfter{5000};
    int maxSends = 5;
    // After an event frame the loop sends nothing until its echo came (the
    // link would forget it and the device would wait in vain for its "OK"),
    // or at most this long.
    std::chrono::milliseconds echoWait{1000};
    // A request this much older than the tick is taken before newer ones,
    // so a steady inflow never starves it.
    std::chrono::milliseconds starveAfter{60000};
    // Where no read lease tells whether a writer still holds a request, it
    // is taken only once its change time is this old.
    std::chrono::milliseconds settle{2000};
    // A request that could not be carried out for want of space (or could
    // not be moved aside) stays in the queue and is tried again this often.
    std::chrono::milliseconds retryAfter{10000};
    schedule::Bounds schedule{};
};

// The silent time after which a polled device is reset.
inline constexpr std::chrono::minutes kSilentDevice{4};

class EventQueue {
public:
    using Clock = std::chrono::system_clock;
    // A request as it was read when it was taken: its file (device and
    // inode), its size, its modification time and a hash of its bytes. A
    // change of mode, owner, xattrs, flags, access time or link count
    // leaves all of these as they were: the same request. New content, a new
    // modification time or another file under the name is another request.
    struct Stamp {
        std::uint64_t dev = 0, ino = 0;
        std::int64_t size = -1, mtimeNs = 0;
        std::uint64_t hash = 0; // 0: not known (not read, or a note of an older run)
        bool same(const Stamp& o) const {
            return dev == o.dev && ino == o.ino && size == o.size && mtimeNs == o.mtimeNs &&
                   (hash == 0 || o.hash == 0 || hash == o.hash);
        }
    };
    struct Direct {
        std::uint8_t h = 0, l = 0;
        bus::Event5 bytes{};
    };

    // All references must outlive the object. The queue is `timer`'s: the
    // timer ticks it and tells it of changes from outside the loop.
    EventQueue(Globals& g, Registry& registry, CmdLink& link, LoopTimer& timer, const UpdateSwitches& switches,
               LoopHooks hooks, NowFn now, QueueBounds bounds = {});
    ~EventQueue();
    EventQueue(const EventQueue&) = delete;
    EventQueue& operator=(const EventQueue&) = delete;

    // One tick of the AutoQuery timer.
    void AutoQueryTimer();
    // One tick of the UpdateAfterReset timer.
    void UpdateAfterResetTimer();

    // Confirmation hooks (any thread).
    std::string executed(std::uint8_t h, std::uint8_t l);
    void pollDeviceNext(std::uint8_t h, std::uint8_t l);
    void setAutoExec(const std::string& file, const std::string& name);
    // The Execute Event form sent `file` itself (GUI thread).
    void sentByForm(const std::filesystem::path& file, std::uint8_t h, std::uint8_t l, const std::string& evntname);
    // evntname alone: an event the form wrote but did not send.
    void setEventName(const std::string& name);
    // The TCP server accepted events: re-arm the throttle, fresh walk.
    void rearm();

    // createDirectEvent: `index` is the event-list row (devname_index).
    // Returns the file written (empty when none). When the file could not
    // be written, `writeError` (if given) receives why, and the caller says
    // so; without it the error becomes a results line here. A scheduled
    // one is written to `into` when given (the working folder of the
    // request that makes it), else to schedule/.
    std::filesystem::path createDirectEvent(int index, const std::string& device, const std::string& event,
                                            const std::string& scheduleText, const std::string& requestLine,
                                            std::string* writeError = nullptr, const std::filesystem::path& into = {});
    // encodeschedule; returns the number of files written, to `into` as
    // above.
    int encodeschedule(const std::string& device, const std::string& event, int index, const std::string& schedule,
                       const std::string& requestLine, const std::filesystem::path& requestFile,
                       const std::filesystem::path& into = {});
    // ExecScheduledEvents; returns the number of files moved back.
    int ExecScheduledEvents();

    // For tests and the form.
    std::filesystem::path emails() const;
    int currentDevice() const;
    int autoquerycnter() const;
    bool chkeventenabled() const;
    std::string autoexec() const;
    std::string evntname() const;
    std::size_t awaiting() const;
    int updateStep() const;

    // The steps of the loop's state machine (what the next tick does).
    enum class Step { Settle, Query, Fast, WaitReset, AlarmPause };
    Step step() const;

private:
    friend class LoopTimer;
    // The AutoQuery timer was set from outside the loop (its thread).
    void timerSetOutside(TimerMode mode, int intervalMs);

    struct Seen {
        std::string text; // the name as shown and ordered (shownName)
        std::uintmax_t size = 0;
        std::int64_t mtimeNs = 0;
        std::int64_t ctimeNs = 0;
        std::uint64_t generation = 0;
        std::uint64_t dev = 0, ino = 0;
        std::uint64_t nlink = 0;
    };
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    struct Pending {
        std::uint8_t h = 0, l = 0;
        std::string evntname;
        int sends = 0;                 // frames that reached the wire
        Clock::time_point lastSent{};  // the last try, on the wire or not
        std::uint64_t wire = 0;        // order of its last frame on the wire; 0: none yet
        Clock::time_point onWire{};    // when that frame went
        Stamp taken;                   // what was read when it was taken
        // A named request whose file the folder would not let domora
        // replace by its direct event: it is sent from here.
        bool fromMemory = false;
        bus::Event5 bytes{};
    };
    // A request kept in the queue after a failure that a later try may not
    // meet (a full disk): not taken again before `retryAt`. `unrunnable`: it
    // cannot run at all, only its move to the failed requests is pending.
    struct Kept {
        std::string why;       // why it did not run
        std::string moveError; // unrunnable: why it could not be moved aside
        Clock::time_point retryAt{};
        bool unrunnable = false;
        Stamp of; // the request it is about: another one under its name is new
    };
    struct Candidate {
        std::string name; // as listed (disk bytes)
        bool futureDated = false;
    };

    // `passed`: requests held by their writers this tick, passed over.
    std::optional<Candidate> walk(Clock::time_point t, bool& ranOff, const std::set<std::string, std::less<>>& passed = {});
    // Whether a writer still holds the request (or may, where no lease can
    // tell): it is passed over this tick. One held long is said once.
    bool heldByWriter(const std::string& name, Clock::time_point t);
    // The request ran but its file could not be removed: it is remembered by
    // its identity (in this run and in the note for later runs), said once.
    void ranNotRemoved(const std::string& name, const std::string& why, const Stamp& taken);
    // Whether the request is one that ran and has not changed since.
    bool ranAlready(const std::string& name, const Seen& s);
    // Removes one request that ran but could not be removed, where it now
    // can be (the one tried longest ago): a flag taken off, a folder opened.
    void retryRanRemoval(const std::string& name, Clock::time_point t);
    // Forgets what ran of files no longer in the queue.
    void forgetRanGone();
    void relist();
    // Due files copied from another file system by a run that was stopped:
    // those whose original is gone from its folder become requests, those
    // whose original is there go; while their folder is not the one they
    // came from (its disk missing), they wait.
    void finishDueCopies(const std::filesystem::path& folder);
    void refresh(const std::vector<std::string>& names);
    void take(const std::string& name, Clock::time_point t);
    // Removes the request that ran, unless it is no longer what was taken:
    // one written again meanwhile is a new request and stays to run.
    void removeTaken(const std::string& name, const Stamp& taken);
    // The named request becomes the direct event made from it, under its
    // own name, and is sent; where the folder refuses that, it is sent as
    // read. Empty when done; kChanged when the request changed since it was
    // read; else why it could not be written (a want of space).
    std::string becomeDirect(const std::string& name, const Stamp& taken, const std::string& requestLine,
                             const std::string& what, const Direct& d, Clock::time_point t);
    // The direct event of the event-list row's event; none for an unknown
    // event (throws codec::ConversionError when it cannot be encoded).
    std::optional<Direct> directFor(int index, const std::string& event);
    // Says once why a request is passed over this tick (again when the
    // reason changes).
    void sayPassed(const std::string& name, const std::string& why);
    // Another request's frame to (h, l) awaits the device's confirmation.
    bool deviceBusy(std::uint8_t h, std::uint8_t l, const std::string& name, Clock::time_point t) const;
    // Sends the request's frame; only a frame that reached the wire counts.
    void send(Pending& p, const bus::Event5& bytes, Clock::time_point t);
    void fail(const std::filesystem::path& file, const std::string& why);
    void keep(const std::filesystem::path& file, const std::string& why, const std::string& moveError = {});
    // An entry that is no request file: moved aside, or said once and left.
    void setAside(const std::filesystem::path& file, const std::string& why);
    // Why a request is a link the queue must not follow; empty when it is none.
    std::string linkOut(const std::filesystem::path& file) const;
    void poll(Clock::time_point t);
    void advance();
    void waitReset(Clock::time_point t);
    void setStep(Step s);
    bool silent(int slot, Clock::time_point t) const;
    void copyClip(const std::string& from, const std::string& to);
    SupportResult support(const std::string& event, const std::string& requestFile);

    // The requests a request makes (a schedule's due files, a batch's steps)
    // are written into a working folder of their folder, then placed by one
    // write of the note of requests that ran, which names the parent as ran
    // and the working folder as to be placed. A start places what a
    // committed folder holds and removes an uncommitted one, so across a kill
    // each made request is there once and the parent never makes them again.
    struct Making {
        std::filesystem::path target, work;
    };
    std::optional<Making> beginMaking(const std::filesystem::path& target, const Stamp& parent, std::string& error);
    void abandonMaking(const Making& m);
    // Commits, places, and removes the parent.
    void commitMaking(const Making& m, const std::string& parentName, const Stamp& parent);
    // Moves the working folder's files into their folder; true when all went
    // and the folder is gone.
    bool placeMade(const std::filesystem::path& target, const std::filesystem::path& work);
    // At a start: places what committed working folders hold, removes the others.
    void settleMade();
    std::string madeId(const Making& m) const;
    void reached(std::string_view point) const {
        if (hooks_.reached) hooks_.reached(point);
    }

    Globals& g_;
    Registry& reg_;
    CmdLink& link_;
    LoopTimer& timer_;
    const UpdateSwitches& switches_;
    LoopHooks hooks_;
    NowFn now_;
    QueueBounds bounds_;
    mutable std::recursive_mutex mx_;
    bool supportPaused_ = false; // the file just taken was a maintenance request

    Step step_ = Step::Settle;
    int autoquerycnter_ = 0;
    bool chkeventenabled_ = true;
    int autoquerycount_ = 50;
    bool copyScheduled_ = true;
    std::string autoexec_, evntname_;
    int current_device_ = 0, backup_current_device_ = 0;
    bool extern_notroom_ = false;
    int updateaftreset_ = 0, inx_ = 0;
    // By file name in "emails/", as the folder lists it (its disk bytes;
    // common::shownName gives its text): what the last walk saw of each file, and
    // the direct events awaiting "lEXEC".
    std::unordered_map<std::string, Seen, NameHash, std::equal_to<>> seen_;
    std::uint64_t generation_ = 0;
    std::map<std::string, Pending, std::less<>> pending_;
    std::uint64_t wireOrder_ = 0;
    std::optional<Clock::time_point> lastWire_; // the loop's last event frame on the wire
    std::map<std::string, Kept, std::less<>> kept_;
    // Entries of "emails/" named as requests that are no regular file (what
    // they are), and those that could not be moved aside this run.
    std::map<std::string, std::string, std::less<>> odd_;
    std::set<std::string, std::less<>> oddSaid_;
    // Requests that ran but whose files could not be removed, by identity
    // (device, inode); the stamp tells whether the file changed since. Kept
    // in the note "emails.ran" of the base folder, so a restart does not run
    // them again either.
    struct Ran {
        Stamp st;
        std::int64_t checkedCtime = -1;   // the change time it was last found unchanged at
        Clock::time_point lastTry{};      // its last try of removal
    };
    std::map<std::pair<std::uint64_t, std::uint64_t>, Ran> ran_;
    common::TakenNote ranNote_;
    std::string ranNoteError_; // why the note could not be read or written, said once
    // Requests passed over because their writer holds them, and those of
    // them already said to be held long.
    std::set<std::string, std::less<>> heldSaid_;
    // Why each request passed over was said to be; and, for a change time
    // ahead of the clock, since when this clock has seen it unchanged.
    std::map<std::string, std::string, std::less<>> passedSaid_;
    std::map<std::string, std::pair<std::int64_t, Clock::time_point>, std::less<>> aheadSince_;
    std::filesystem::path emails_;
    // Tells the walk which names of "emails/" changed since the last tick.
    common::FolderWatch emailsWatch_{emails_};
};

} // namespace domora
