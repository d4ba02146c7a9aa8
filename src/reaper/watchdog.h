#pragma once
// The watchdog's logic: the watch list read from "killexec/*.runs", one tick
// of supervision, the marker files and the log. No widgets here; the form
// drives tick() from its timer.

#include "platform/softkill.h"
#include "platform/window_registry.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace reaper {

// One watched program (a descriptor of "killexec").
struct execs {
    std::string appname;   // window title
    std::string params;    // parameters
    std::string appexe;    // program file name in "bin", as stored ("X.exe")
    std::string alivefile; // keep-alive file; empty: window mode
    int activetm = 60;
    int inactivetm = 60;
    int counter = 0;
    int inactivecounter = 0;
    // The watchdog's own memory of its starts.
    struct Starts {
        std::optional<platform::ProcessIdentity> running; // what the last start made
        int failed = 0; // failed starts in a row
        int skip = 0;   // attempts still to pass over after a failure
        bool blind = false; // "cannot tell" said
        std::chrono::steady_clock::time_point settled{}; // no start before this
    } starts;
};

inline constexpr std::size_t kMaxWatched = 10;
inline constexpr std::uintmax_t kLogLimit = 100000;

struct WatchList {
    std::vector<execs> entries;
    std::vector<std::string> errors; // descriptors that could not be read
};

// Creates "killexec" when missing; reads the first ten "*.runs" in name order.
WatchList loadWatchList(const std::filesystem::path& base);
// The keep-alive file a descriptor's line 6 names, in the installation at
// `base`.
std::filesystem::path alivePath(const std::filesystem::path& base, const std::string& line);

// Timing of the watchdog. All intervals are scaled by `scale` (the tick
// length divided by one second), so tests run in a fraction of the time.
struct Timing {
    double scale = 1.0;
    int ms(int milliseconds) const;
    // DOMORA_REAPER_TICK_MS: the tick length in milliseconds (default 1000).
    static Timing fromEnvironment();
};

// First tick: 10 s, or 60 s when the first argument holds "reboot" (any case).
int firstTickMs(const QStringList& arguments, const Timing& timing);

class Watchdog {
public:
    using MemoSink = std::function<void(const QString& line)>;

    Watchdog(std::filesystem::path base, Timing timing, MemoSink memo = {});

    // Start-up: "logs" and the watch list. Unreadable descriptors are logged.
    void load();
    void setEntries(std::vector<execs> entries) { entries_ = std::move(entries); }
    std::vector<execs>& entries() { return entries_; }

    struct TickResult {
        int nextIntervalMs = 0;
        bool quit = false; // "wdtkill.cfg" was there
    };
    TickResult tick();

    // One supervision step; returns the interval it asks for (0: none).
    int checkifrunningok(execs& e);

    // "<date> <time>: message" to the memo and "logs/wdt.log".
    void log(const QString& message);

    platform::HandledWindows& handlers() { return handlers_; }

private:
    // With an owner, only that process's windows are closed.
    platform::SoftkillResult softkill(const QString& title, pid_t owner = 0);
    void KillUntilGone(const QString& title, pid_t owner = 0);
    // Ends (by process id) the copy this watchdog started, if it still runs.
    void EndStarted(execs& e);
    // False when no start was tried: its copy still runs, the registry
    // cannot tell, or a failing program waits its turn.
    bool StartProgram(execs& e);
    // Appends to "logs/wdt.log"; lines that cannot be written wait for the next.
    void append(const std::string& line);
    bool stale(const std::string& file, int seconds) const;
    std::filesystem::path file(std::string_view name) const;

    std::filesystem::path base_;
    Timing timing_;
    MemoSink memo_;
    std::vector<execs> entries_;
    platform::HandledWindows handlers_;
    std::vector<std::string> unwritten_; // log lines the disk did not take yet
    std::size_t droppedLines_ = 0;
    bool keepAliveFailing_ = false; // its renewal failed, and that was said
};

} // namespace reaper
