#pragma once
// webdrop's work on the FTP worker thread: connect, mirror pass, event
// download, directory recreation and the cycle that runs them. It talks to
// the form only through Hooks, so tests run it without a display.
#include "gateways/webdrop/file_matrix.h"
#include "gateways/webdrop/ftp_client.h"
#include "gateways/webdrop/run_state.h"

#include "common/takennote.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <map>
#include <set>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace webdrop {

// Three-level log of webdrop: each call names its level (true, debug or
// error logging) as `enabled`.
using LogFn = std::function<void(const std::string& message, bool enabled)>;

struct Hooks {
    std::function<void(int ms)> armWatchdog; // stop, set interval, start
    std::function<void()> startWatchdog;     // start with its interval
    std::function<void()> stopWatchdog;
    std::function<void(int ms)> setWatchdogInterval;
    std::function<void()> requestEnd; // ask the program to end
    std::function<void(int panel, const std::string&)> status;
    std::function<void()> showMemo;
    std::function<void()> connected; // the client's connected event
    std::function<void(const std::filesystem::path&)> saveMemo;
    std::function<void()> passEnded; // a mirror pass has ended
    std::function<void(const std::string&)> memoLine; // a line of the results memo only, not of the log
};

// The name a Unix LIST line gives, empty for directories, the "total" line
// and lines without a time.
std::string listLineName(const std::string& line);
// Only when the line is not there yet, and at most kCantRemoveLines lines.
void appendCantRemove(const std::filesystem::path& file, const std::string& path);
inline constexpr std::size_t kCantRemoveLines = 1000;
// Held in the base directory by the program downloading events.
inline constexpr const char* kEventsLockFile = ".ftpevents.lock";

class Gateway {
public:
    Gateway(std::string root, RunState& state, LogFn log, Hooks hooks);

    void setSettings(const Settings& settings);
    const Settings& settings() const { return settings_; }
    FtpClient& client() { return client_; }
    FileMatrix& matrix() { return matrix_; }
    const std::string& root() const { return root_; }

    // Protocol settings from the run state and the form's boxes.
    FtpSettings ftpSettings() const;

    void connectFtp();
    // False when the logs folder is missing: no later cycle is started.
    bool performCycle();
    void mirrorPass();
    void eventDownload();
    // Runs only while the recreation request is set.
    void recreate();
    // The end of the program: abort and disconnect.
    void shutdown();

    void readFileMatrix();
    void writeFileMatrix();

private:
    void reportNotMirrored();
    void log(const std::string& m, bool enabled) const {
        if (log_) log_(m, enabled);
    }
    void status(int panel, const std::string& t) const {
        if (hooks_.status) hooks_.status(panel, t);
    }
    void arm(int ms) const {
        if (hooks_.armWatchdog) hooks_.armWatchdog(ms);
    }
    void stopWatchdog() const {
        if (hooks_.stopWatchdog) hooks_.stopWatchdog();
    }
    void requestEnd() const {
        if (hooks_.requestEnd) hooks_.requestEnd();
    }
    void connectIfNeeded();
    // The client's settings, and whether they can be sent at all: a refused
    // setting is said once and not tried again until a setting changes.
    bool settingsRefused();
    // A path below logs/ no FTP command may carry (a control byte, or "\",
    // which the server would read as a folder): said once a run, passed over.
    bool refusedLocalName(const std::string& rel);
    // A file below logs/ the mirror cannot take (a link, not a plain file,
    // unreadable): said once a run, passed over.
    void notMirrored(const std::string& rel, const std::string& why);
    void writeKeepAlive();
    // Whether ble/<relDir>/<name> (ble/<relDir> when `name` is empty) is the
    // gateway's own: every folder on the way a real folder (made when `make`
    // asks and it is missing) and the file a regular one or none. A link or
    // anything else there is someone else's: said once, left as it is.
    bool ownShadow(const std::string& relDir, const std::string& name, bool make);
    bool walk(const std::filesystem::path& dir, const std::string& relDir);
    void syncFile(const std::string& relDir, const std::string& name);
    bool uploadFile(const std::filesystem::path& local, const std::string& remote, const std::filesystem::path& shadow);
    void shadowCopy(const std::string& relDir, const std::string& name);
    void removeVanishedFiles();
    void remoteDelete(const std::string& remote);
    void queueStale(const std::filesystem::path& localFolder, const std::string& remoteFolder,
                    const std::string& listFail, const std::string& outerFail);
    void up(const std::filesystem::path& localFolder, const std::string& remoteFolder, const std::string& relDir);
    // The files the last listing left out, their name read as an earlier
    // file's: said once per folder and name while they stay listed.
    void sayListedTwice();
    bool closedByServer(const std::string& text) const;
    // Working files of ended runs: once a run.
    void tidyWorkingFiles();
    // Names the held copies of noted events and removes those no note
    // claims; under the events lock.
    void settleHeldCopies();
    std::string heldStem() const;
    // The note of the events taken, shared by both programs: read afresh
    // each time the events lock is taken.
    common::TakenNote& taken();
    // A listed file's note id: its folder and the bytes the server listed
    // for its name.
    std::string noteId(const std::string& folder, const std::string& name) const;
    // Notes a file taken with its digest (and held copy), in place of an
    // earlier note of its name.
    common::IoResult noteTaken(const std::string& id, const std::string& detail);
    // The digest of the bytes taken under the id, when noted.
    std::optional<std::string> notedDigest(const std::string& id);
    // Names the held copies of noted events; false while one waits.
    bool nameHeldCopies();
    // Deletes a noted event's server copy and, once confirmed, its note; a
    // refusal is said once while listed.
    void deleteTaken(const std::string& remote, const std::string& line, const std::string& id);
    // Drops the notes of `gone` events whose copies have their names.
    void forget(const std::function<bool(const std::string& id)>& gone);

    std::string root_;
    RunState& st_;
    LogFn log_;
    Hooks hooks_;
    Settings settings_;
    FtpClient client_;
    FileMatrix matrix_;
    int notMirrored_ = 0; // files of this pass the full state table had no slot for
    std::string mirrorBase_;
    std::optional<std::chrono::steady_clock::time_point> keepAliveWritten_;
    bool shadowDone_ = false; // the upload went from a fresh shadow copy
    bool serverClosed_ = false; // the server closed the connection during a step
    bool tidied_ = false;       // what ended runs left in the queue folder is settled
    std::optional<common::TakenNote> taken_; // the events taken (ftp.taken, ftpe.taken)
    bool heldWaiting_ = false;  // a taken event's copy waits for its name: nothing new is taken
    // LIST lines of event files refused for their size or name, of unsafe
    // names and of refused deletions: said once while the server lists them
    // unchanged; one too large is fetched no more.
    std::set<std::string> saidEvents_, oversizedEvents_, saidUnsafe_, saidDeletes_;
    bool listingRefused_ = false; // the last event listing was over its bound (said)
    std::string refusedSettings_;  // the settings whose refusal was said
    std::set<std::string> saidLocalNames_; // local names refused and said
    std::map<std::string, std::string> serverNames_; // server name -> the local name it holds in this pass
    std::set<std::string> saidShadows_;    // entries below ble/ not ours, said
    std::map<std::string, std::set<std::string>> saidTwice_; // server folder -> names listed twice, said
    bool keepAliveRefusalSaid_ = false;    // the keep-alive file could not be written: said
    bool eventsLockRefusalSaid_ = false;   // the events lock could not be taken (not held by the other): said
};

} // namespace webdrop
