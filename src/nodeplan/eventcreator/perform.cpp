#include "common/fsx.h"
#include "nodeplan/eventcreator/perform.h"

#include "common/codepage.h"
#include "common/names.h"
#include "common/tcplink.h"
#include "common/text.h"
#include "common/textfile.h"
#include "common/uniquefile.h"
#include "common/writerlease.h"
#include "nodeplan/eventcreator/commandtable.h"
#include "nodeplan/link/client.h"

#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <system_error>

namespace nodeplan::eventcreator {

namespace fs = common::fsx;

namespace {

// Whether a writer may still be filling the file: a read lease is refused
// while another process holds it open for writing; without leases, a file
// changed in the last two seconds counts as still being written.
bool stillWritten(const fs::path& file) {
    switch (common::writerOf(file)) {
    case common::Writer::None: return false;
    case common::Writer::Busy:
    case common::Writer::NoHandle: return true; // asked again at the next look
    case common::Writer::Unknown: break;
    }
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 && std::time(nullptr) - st.st_ctim.tv_sec < 2;
}

// Where a session with these events goes: the hub for an address high
// other than 0, else the controller (0, low).
struct Target {
    bool hub = false;
    int adrl = 0;
    bool operator==(const Target&) const = default;
    int key() const { return hub ? -1 : adrl; }
};
// A request's name as a line shows it.
std::string shown(const fs::path& file) { return common::printable(common::shownName(file.filename().native())); }

// What an entry named as a request is when it is no regular file, in words;
// empty for a regular file (or a link to one) and for what is gone.
std::string oddKind(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return {};
    if (S_ISDIR(st.st_mode)) return "a folder";
    if (S_ISFIFO(st.st_mode)) return "a FIFO";
    if (S_ISSOCK(st.st_mode)) return "a socket";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
    return "not a regular file";
}

Target targetOf(const std::string& event) {
    const auto b = *eventBytes(event);
    return b[0] != 0 ? Target{true, 0} : Target{false, b[1]};
}

} // namespace

Performer::Performer(State& state, MessageLog& log, link::TcpLink& link, QTimer& autoquery, const NamedEvents& lookup,
                     QObject* parent)
    : QObject(parent), state_(state), log_(log), link_(link), autoquery_(autoquery), lookup_(lookup) {
    connect(&link_, &link::TcpLink::eventsConfirmed, this, &Performer::confirmed);
    connect(&link_, &link::TcpLink::disconnected, this, &Performer::ended);
    // A session that could not connect ends by its time-out without a
    // disconnect: the queue must go on all the same.
    connect(&link_, &link::TcpLink::sessionEnded, this, &Performer::ended);
}

void Performer::writeMarker() {
    if (auto r = common::writeLines(state_.base / "firerails.stp", {"1"}, common::Durability::Snapshot); !r)
        log_.logtcpevent(QString::fromStdString(r.error), true);
}

bool Performer::stuck(const fs::path& file) const {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) return false;
    return std::any_of(stuck_.begin(), stuck_.end(), [&](const Stuck& s) {
        return s.name == file.filename().native() && s.dev == st.st_dev && s.ino == st.st_ino;
    });
}

void Performer::moveToFailed(const fs::path& file, const std::string& why) {
    // The queue's one naming rule, as domora sets its failed requests aside.
    const common::Placed placed = common::setAsideInto(
        file, file.parent_path() / "failed",
        common::underscoreNames(file.stem().string(), file.extension().string(), common::MarkAt::AfterStem, 10000),
        common::Durability::Snapshot);
    if (placed) {
        log_.logtcpevent(common::fromCp1250("Request " + shown(file) + " not performed: " + common::printable(why) +
                                            " (moved to failed as " + shown(placed.path) + ")"),
                         true);
        return;
    }
    // Said once: the file stays in the queue, and this run reads it no more.
    struct stat st {};
    if (::lstat(file.c_str(), &st) == 0)
        stuck_.push_back({file.filename().native(), st.st_dev, st.st_ino});
    log_.logtcpevent(common::fromCp1250("Request " + shown(file) + " not performed: " + common::printable(why) +
                                        " (cannot move it to failed: " + common::printable(placed.error) +
                                        "; it stays in the queue and is not read again in this run)"),
                     true);
}

void Performer::tick() {
    // A save's upload, or an address change waiting to be settled, holds
    // the link: the requests wait for its end.
    if (!link_.heldBy().empty()) return;
    autoquery_.setInterval(500);
    const fs::path emails = common::findCaseInsensitive(state_.base, "emails");
    // Every entry named as a request: one that is no file is set aside too.
    const auto names = common::listSorted(emails, "*.run", common::Entries::All);
    // Each session starts from an empty buffer, so a session that was not
    // confirmed does not send its events twice.
    link_.cleareventbuffer();
    filesRead_.clear();
    if (names.empty()) {
        writeMarker();
        autoquery_.setInterval(1000);
        return;
    }
    std::optional<Target> target;
    std::size_t events = 0;
    bool deferred = false;
    for (const common::ListedName& name : names) {
        const fs::path file = name.in(emails);
        if (stuck(file)) continue;
        if (const std::string kind = oddKind(file); !kind.empty()) {
            moveToFailed(file, "not a request file but " + kind);
            continue;
        }
        if (stillWritten(file)) continue;
        log_.logtcpevent(common::fromCp1250("Performing :" + shown(file)), state_.options.debug);
        std::string why;
        const auto lines = common::readLines(file, &why);
        if (!lines) {
            // Gone meanwhile (another consumer took it): nothing to say.
            if (why.empty()) continue;
            moveToFailed(file, "it cannot be read: " + why);
            continue;
        }
        std::vector<std::string> pieces;
        const std::string message = parserunline(common::lineAt(*lines, 0), lookup_, [&](const std::string& t) {
            if (t.size() < 20) return false;
            pieces.push_back(t);
            return true;
        });
        log_.logtcpevent(common::fromCp1250(common::printable(message)), true);
        if (pieces.empty()) {
            moveToFailed(file, "no event in its first line");
            continue;
        }
        // One session goes to one device, and carries what one packet holds.
        const Target t = targetOf(pieces.front());
        if (target && !(*target == t)) continue;
        if (std::find(resting_.begin(), resting_.end(), t.key()) != resting_.end()) {
            deferred = true;
            continue;
        }
        if (events + pieces.size() > common::tcplink::kMaxEventsPerPacket) {
            if (events > 0) continue;
            log_.logtcpevent(common::fromCp1250("Request " + shown(file) + ": only its first 25 events are sent"), true);
            pieces.resize(common::tcplink::kMaxEventsPerPacket);
        }
        target = t;
        for (const auto& p : pieces) link_.addhexevent(p);
        events += pieces.size();
        filesRead_.push_back(file);
    }
    if (filesRead_.empty()) {
        // Only devices that failed last are left: their turn comes again.
        if (deferred) resting_.clear();
        link_.cleareventbuffer();
        autoquery_.setInterval(1000);
        return;
    }
    sessionTarget_ = target->key();
    log_.logtcpevent(QStringLiteral("No Error bef sending"), state_.options.debug);
    wait_ = true;
    autoquery_.stop();
    autoquery_.setInterval(1000);
    if (target->hub)
        link_.setTarget(QString::fromStdString(state_.hub.address));
    else
        link_.setDevice(0, target->adrl);
    link_.sendsoc(10);
}

void Performer::confirmed() {
    if (!wait_) return;
    wait_ = false;
    link_.cleareventbuffer();
    std::error_code ec;
    for (const auto& f : filesRead_) fs::remove(f, ec);
    filesRead_.clear();
    autoquery_.start();
    writeMarker();
}

void Performer::ended() {
    if (!wait_) return;
    wait_ = false;
    resting_.push_back(sessionTarget_);
    autoquery_.start(500);
}

} // namespace nodeplan::eventcreator
