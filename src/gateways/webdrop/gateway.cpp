#include "common/fsx.h"
#include "gateways/webdrop/gateway.h"

#include "common/codepage.h"
#include "common/diskname.h"
#include "common/names.h"
#include "common/fdio.h"
#include "common/numbers.h"
#include "common/textfile.h"
#include "common/uniquefile.h"
#include "gateways/webdrop/shared_glue.h"
#include "gateways/shared/gwlog.h"

#include <QCryptographicHash>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <system_error>

namespace fs = common::fsx;

namespace webdrop {
namespace {

// The entries of a folder with their names as listed, in the order NTFS
// would list them.
std::vector<std::pair<std::string, fs::directory_entry>> sortedEntries(const fs::path& dir) {
    std::vector<std::pair<std::string, fs::directory_entry>> out;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        out.emplace_back(it->path().filename().native(), *it);
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        return common::caseInsensitiveLess(a.first, b.first);
    });
    return out;
}

// Why a file below logs/ cannot be read, empty when it can.
std::string unreadable(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::generic_category().message(errno);
    ::close(fd);
    return {};
}

std::string joinRel(const std::string& relDir, const std::string& name) {
    return relDir.empty() ? name : relDir + "/" + name;
}

// Held by whichever program of the installation downloads events (webdrop
// with events on, webdropev): both list one server folder, and an event one
// fetches between the other's listing and deletion would run twice. A lock
// of the open file, so it goes with the descriptor, a kill included, and
// keeps two downloads of one process apart as well.
class EventsLock {
public:
    explicit EventsLock(const std::string& root) {
        fd_ = ::open((root + kEventsLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                     0644);
        if (fd_ < 0) {
            err_ = errno;
            return;
        }
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        int rc;
        do rc = ::fcntl(fd_, F_OFD_SETLK, &lock);
        while (rc != 0 && errno == EINTR);
        if (rc != 0) err_ = errno;
    }
    ~EventsLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    EventsLock(const EventsLock&) = delete;
    EventsLock& operator=(const EventsLock&) = delete;
    bool held() const { return fd_ >= 0 && err_ == 0; }
    // The other program is downloading right now.
    bool busy() const { return err_ == EAGAIN || err_ == EACCES; }
    std::string why() const { return std::generic_category().message(err_); }

private:
    int fd_ = -1;
    int err_ = 0;
};

} // namespace

std::string listLineName(const std::string& line) {
    if (line.empty() || line[0] == 'd' || line[0] == 'D') return {};
    const auto colon = line.find(':');
    if (colon == std::string::npos || colon + 4 > line.size()) return {};
    return line.substr(colon + 4);
}

void appendCantRemove(const fs::path& file, const std::string& path) {
    auto lines = common::readLines(file).value_or(std::vector<std::string>{});
    if (std::find(lines.begin(), lines.end(), path) != lines.end()) return;
    if (lines.size() >= kCantRemoveLines) return;
    gwshared::appendLine(path, file);
}

Gateway::Gateway(std::string root, RunState& state, LogFn logFn, Hooks hooks)
    : root_(std::move(root)), st_(state), log_(std::move(logFn)), hooks_(std::move(hooks)) {
    client_.setTransferHooks({}, [this] {
        if (st_.putting.exchange(false)) log("ftp srv after put", st_.debug);
        if (st_.getting.exchange(false)) log("ftp srv after get", st_.debug);
    });
    // The control dialogue goes to the debug output, passwords masked.
    client_.setTrace([this](const std::string& line) {
        if (line.rfind("** ", 0) == 0) {
            log("ftp stat: " + line.substr(3), st_.debug);
            return;
        }
        if (st_.debug) std::fprintf(stderr, "%s\n", line.c_str());
        if (line.rfind("<- 332", 0) == 0) log("ftp srv on need account", st_.debug);
        // The server's banners before and after the login, and the login itself.
        const bool loggedIn = line.rfind("<- 230", 0) == 0;
        if (line.rfind("<- 220", 0) == 0 || loggedIn) log("FTP: " + line.substr(3), st_.debug);
        if (loggedIn) log("FTP: Logged in", st_.debug);
    });
    client_.setDisconnectedHook([this] {
        st_.terminating = true;
        if (hooks_.startWatchdog) hooks_.startWatchdog();
        log("Ftp Disconnected", true);
    });
}

void Gateway::setSettings(const Settings& settings) {
    settings_ = settings;
    client_.setSettings(ftpSettings());
}

FtpSettings Gateway::ftpSettings() const {
    FtpSettings f;
    f.host = settings_.host;
    f.user = settings_.user;
    f.password = settings_.password;
    f.port = common::check_int(settings_.port, 21);
    f.passive = settings_.passive;
    f.readTimeoutMs = std::max(1000, common::check_int(settings_.timeout, 60000));
    // The drop-down's items in the client's order of firewall types: its
    // first item, "User", is a plain login. A word written by a switch
    // selects no item.
    static constexpr FirewallLogin kByItem[] = {FirewallLogin::None, FirewallLogin::UserSite, FirewallLogin::Site};
    if (settings_.fwTypeIndex >= 0 && settings_.fwTypeIndex < 3) f.firewall = kByItem[settings_.fwTypeIndex];
    f.firewallHost = settings_.proxy;
    // The box's "0" names no port; firewalls listen on FTP's own.
    const int firewallPort = common::check_int(settings_.proxyPort, 0);
    f.firewallPort = firewallPort > 0 && firewallPort < 65536 ? firewallPort : 21;
    f.firewallUser = settings_.fwUser;
    f.firewallPassword = settings_.fwPassword;
    switch (st_.protocolEncoding) {
    case FileEncoding::Utf8: f.encoding = WireEncoding::Utf8; break;
    case FileEncoding::Ascii: f.encoding = WireEncoding::Ascii; break;
    default: f.encoding = WireEncoding::Cp1250; break;
    }
    if (!st_.protocolCharset.empty()) {
        f.encoding = WireEncoding::Charset;
        f.charset = st_.protocolCharset;
    }
    return f;
}

bool Gateway::closedByServer(const std::string& text) const {
    return common::caseInsensitiveEquals(text, kConnectionClosed);
}

void Gateway::writeKeepAlive() {
    // Only its age counts (the watchdog program allows minutes), so one
    // rewrite a second is as good as one per file and spares a synced write each.
    const auto now = std::chrono::steady_clock::now();
    if (keepAliveWritten_ && now - *keepAliveWritten_ < std::chrono::seconds(1)) return;
    keepAliveWritten_ = now;
    if (const auto r = gwshared::writeMarker(root_ + "webdrop" + st_.suffix + ".stp"); !r) {
        if (!keepAliveRefusalSaid_) log(r.error, true);
        keepAliveRefusalSaid_ = true;
    } else {
        keepAliveRefusalSaid_ = false;
    }
}

bool Gateway::ownShadow(const std::string& relDir, const std::string& name, bool make) {
    const auto refuse = [&](const fs::path& at, const std::string& why) {
        if (saidShadows_.insert(at.native()).second)
            log("No shadow copy through " + shownEscaped(at.native()) + ": " + why + "; it is left as it is", true);
        return false;
    };
    fs::path at = root_ + "ble";
    std::vector<std::string> parts;
    for (std::size_t from = 0; from <= relDir.size() && !relDir.empty();) {
        const std::size_t slash = std::min(relDir.find('/', from), relDir.size());
        parts.push_back(relDir.substr(from, slash - from));
        from = slash + 1;
    }
    // One look at each part, the link itself rather than what it leads to.
    for (std::size_t i = 0; i <= parts.size(); ++i) {
        if (i > 0) {
            const auto part = common::DiskPart::of(parts[i - 1]);
            if (!part) return refuse(at, "\"" + parts[i - 1] + "\" is not a folder name the mirror makes");
            at /= *part;
        }
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0) {
            if (errno != ENOENT) return refuse(at, std::generic_category().message(errno));
            if (!make) return true; // nothing there to write or remove
            if (::mkdir(at.c_str(), 0777) == 0) continue;
            if (errno != EEXIST || ::lstat(at.c_str(), &st) != 0)
                return refuse(at, std::generic_category().message(errno));
        }
        if (S_ISLNK(st.st_mode)) return refuse(at, "a link, not written through");
        if (!S_ISDIR(st.st_mode)) return refuse(at, "not a folder");
    }
    if (name.empty()) return true;
    const auto part = common::DiskPart::of(name);
    if (!part) return refuse(at, "\"" + name + "\" is not a file name the mirror makes");
    at /= *part;
    const int err = common::ownFileOrNothing(at);
    if (common::notOwnFile(err)) return refuse(at, err == common::kALink ? "a link, not written through" : "not a regular file");
    return true;
}

bool Gateway::settingsRefused() {
    client_.setSettings(ftpSettings());
    std::string why = client_.settingsRefusal();
    if (why.empty() && hasControlByte(settings_.directory))
        why = "the remote directory holds a line break or another control character: nothing is sent until it is "
              "changed";
    if (why.empty()) {
        refusedSettings_.clear();
        return false;
    }
    const FtpSettings& f = client_.settings();
    const std::string seen = f.host + '\0' + f.user + '\0' + f.password + '\0' + f.firewallHost + '\0' +
                             f.firewallUser + '\0' + f.firewallPassword + '\0' + settings_.directory;
    if (seen != refusedSettings_) log(why, true);
    refusedSettings_ = seen;
    return true;
}

bool Gateway::refusedLocalName(const std::string& rel) {
    if (!hasControlByte(rel) && rel.find('\\') == std::string::npos) return false;
    notMirrored(rel, "its name holds a control character or \"\\\", which no FTP command may carry");
    return true;
}

void Gateway::notMirrored(const std::string& rel, const std::string& why) {
    if (saidLocalNames_.insert(rel).second) log("Not mirrored: logs/" + shownEscaped(serverPath(rel)) + ": " + why, true);
}

void Gateway::connectIfNeeded() {
    if (client_.connected()) return;
    client_.setSettings(ftpSettings());
    client_.connect();
    log("FTP: Connected", true);
    writeKeepAlive();
    if (hooks_.connected) hooks_.connected();
}

// ---------------------------------------------------------------- connect

void Gateway::connectFtp() {
    // Nothing a refused setting would send reaches the server; the program
    // waits for the setting to change, as a restart would not.
    if (settingsRefused()) return;
    if (st_.terminating) return;
    stopWatchdog();
    if (hooks_.setWatchdogInterval) hooks_.setWatchdogInterval(common::check_int(settings_.timeout, 60000));
    try {
        connectIfNeeded();
    } catch (const std::exception& e) {
        log(std::string("Can not connect to host: ") + e.what(), true);
    }
    if (st_.terminating) {
        log("Before Terminate", st_.debug);
        requestEnd();
        return;
    }
    try {
        client_.changeDir(slashes("/" + settings_.directory + "/emails"));
    } catch (const std::exception& e) {
        log(std::string("cant change dir: exiting -> ") + e.what(), st_.errorLogging);
        requestEnd();
    }
}

// ---------------------------------------------------------------- cycle

bool Gateway::performCycle() {
    log("perform all matrix", st_.debug);
    if (!st_.cycleIdle) return true;
    log("complete perform", st_.debug);
    if (st_.terminating) return true;
    log("Performing passed", st_.debug);
    if (settingsRefused()) return true;
    st_.cycleIdle = false;
    tidyWorkingFiles();
    arm(st_.transferTimeoutMs);
    rotateLog(st_, root_ + "logs/ftp.logs");
    if (!client_.connected()) {
        try {
            connectIfNeeded();
        } catch (const std::exception& e) {
            log(std::string("Can not connect to host: ") + e.what(), true);
            arm(1000);
            log("bef terminate 5", st_.debug);
            requestEnd();
        }
    }
    bool carryOn = true;
    if (!st_.eventsOnly) {
        if (std::error_code ec; !fs::is_directory(root_ + "logs", ec)) {
            log("Error changing directory: " + root_ + "logs", true);
            carryOn = false;
        } else {
            mirrorPass();
        }
    }
    if (carryOn && !st_.noEvents) eventDownload();
    st_.cycleIdle = true;
    stopWatchdog();
    if (serverClosed_) {
        // The server closed the connection: this run ends, and the watchdog
        // program starts a fresh one that finishes the mirror and the events.
        log("Connection closed by the server: ending", true);
        requestEnd();
        return false;
    }
    return carryOn;
}

// ---------------------------------------------------------------- mirror

void Gateway::readFileMatrix() {
    matrix_.clear();
    const fs::path current = root_ + "ftp_current.bin";
    const fs::path removal = root_ + "ftp_current_remove.bin";
    std::error_code ec;
    if (!st_.recreated && !fs::exists(current, ec)) {
        st_.recreationRequest = true;
        st_.incremental = false;
        return;
    }
    if (fs::exists(removal, ec)) {
        if (auto bytes = common::readFile(removal)) {
            for (std::size_t at = 0; at + kRecordSize <= bytes->size() && matrix_.queued < kMaxUsed; at += kRecordSize)
                matrix_.queue[matrix_.queued++] = decodeEntry(std::string_view(*bytes).substr(at, kRecordSize));
        } else {
            log("Error writing file: ftp_current_remove.bin -> cannot read", st_.errorLogging);
        }
    }
    fs::remove(removal, ec);
    if (fs::exists(current, ec)) {
        auto bytes = common::readFile(current);
        if (!bytes) {
            log("Error writing file: ftp_current.bin -> cannot read", st_.errorLogging);
            return;
        }
        for (std::size_t at = 0; at + kRecordSize <= bytes->size() && matrix_.n < kMaxUsed; at += kRecordSize) {
            matrix_.table[matrix_.n] = decodeEntry(std::string_view(*bytes).substr(at, kRecordSize));
            if (!matrix_.isQueuedForRemoval(matrix_.n)) ++matrix_.n;
        }
    }
}

void Gateway::writeFileMatrix() {
    if (auto r =
            common::replaceFileAtomically(root_ + "ftp_current.bin", matrix_.binary(), common::Durability::Durable);
        !r)
        log(r.error, true);
    if (auto r = common::replaceFileAtomically(root_ + "ftp_current.txt", matrix_.text(), common::Durability::Snapshot);
        !r)
        log(r.error, true);
}

void Gateway::mirrorPass() {
    st_.uploadAttempts = 0;
    // Absolute, like the folders the recreation makes and the event download uses.
    mirrorBase_ = slashes("/" + settings_.directory + "/logs/");
    readFileMatrix();
    if (hooks_.showMemo) hooks_.showMemo();
    log("Read File Matrix", st_.debug);
    notMirrored_ = 0;
    serverNames_.clear();
    walk(root_ + "logs", "");
    removeVanishedFiles();
    writeFileMatrix();
    reportNotMirrored();
    if (hooks_.passEnded) hooks_.passEnded();
}

void Gateway::reportNotMirrored() {
    // The table has room for a fixed number of files; saying so once a pass
    // keeps a user from trusting a mirror that silently lacks files.
    if (notMirrored_ > 0)
        log("State table full (" + std::to_string(kMaxUsed) + " files): " + std::to_string(notMirrored_) +
                " file(s) not mirrored in this pass",
            true);
}

bool Gateway::walk(const fs::path& dir, const std::string& relDir) {
    for (const auto& [name, entry] : sortedEntries(dir)) {
        if (st_.terminating) return false;
        const std::string rel = joinRel(relDir, name);
        if (refusedLocalName(rel)) continue;
        std::error_code ec;
        // Only the installation's own files go up: nothing through a link.
        if (entry.is_symlink(ec)) {
            notMirrored(rel, "it is a link");
            continue;
        }
        if (entry.is_directory(ec)) {
            ownShadow(rel, "", true);
            if (!walk(common::listedPath(dir, name), rel)) return false;
            continue;
        }
        if (letterCount(common::extensionOf(name)) != 4 || letterCount(name) <= 4) continue;
        // What would fail at every pass is said once and passed over.
        if (!entry.is_regular_file(ec)) {
            notMirrored(rel, "it is not a plain file");
            continue;
        }
        if (const std::string why = unreadable(common::listedPath(dir, name)); !why.empty()) {
            notMirrored(rel, "it cannot be read: " + why);
            continue;
        }
        // Two local names may give one server name (a code page name and its
        // UTF-8 twin): the first listed keeps it, the other is said once.
        const auto [owner, fresh] = serverNames_.emplace(serverPath(rel), rel);
        if (!fresh && owner->second != rel) {
            notMirrored(rel, "another local name, logs/" + shownEscaped(owner->second) + ", goes up under the same name");
            continue;
        }
        try {
            syncFile(relDir, name);
        } catch (const std::exception& e) {
            log("Error changing file: " + serverPath(relDir) + serverPath(name) + " -> " + e.what(),
                st_.errorLogging);
        }
    }
    return true;
}

void Gateway::shadowCopy(const std::string& relDir, const std::string& name) {
    if (shadowDone_ || !ownShadow(relDir, name, true)) return;
    const std::string rel = joinRel(relDir, name);
    convertLogFile(st_, root_ + "logs/" + rel, root_ + "ble/" + rel, 5, true, log_);
}

void Gateway::syncFile(const std::string& relDir, const std::string& name) {
    const fs::path local = root_ + "logs/" + joinRel(relDir, name);
    const std::int64_t stamp = localFileStamp(local);
    int found = -1;
    for (int i = 0; i <= matrix_.n && i < kSlots; ++i) {
        const auto& s = matrix_.table[i];
        if (s.dir == relDir && s.name == name) {
            found = i;
            break;
        }
    }
    enum { Update, UpdateHidden, Create } kind;
    if (found >= 0) {
        auto& slot = matrix_.table[found];
        if (stamp == 0) {
            kind = UpdateHidden;
        } else if (slot.uploadedStamp < stamp) {
            kind = Update;
        } else {
            slot.localStamp = stamp;
            slot.uploadedStamp = stamp;
            return;
        }
    } else if (matrix_.n < kMaxUsed) {
        kind = Create;
    } else {
        ++notMirrored_;
        return;
    }

    ++st_.uploadAttempts;
    st_.ok = false;
    // The server's name of the file, the same at every pass.
    const std::string shown = serverPath("/" + relDir + "/" + name);
    if (kind == Create) {
        log("Create: " + slashes(serverPath(relDir + "/" + name)), true);
        status(2, "Create: " + slashes(serverPath(relDir + "/" + name)));
    } else {
        log("Update: " + serverPath(relDir + "/" + name), true);
    }
    bool ok = false;
    if (st_.terminating) {
        log(kind == Update         ? "bef terminate 1"
            : kind == UpdateHidden ? "bef terminate 2"
                                   : "bef terminate 3",
            st_.debug);
        requestEnd();
    } else {
        // Without a shadow of its own the file goes up from the staging file.
        ok = uploadFile(local, slashes(mirrorBase_ + shown),
                        ownShadow(relDir, name, true) ? common::systemPath(root_ + "ble/" + joinRel(relDir, name)) : fs::path());
    }
    const int slotIndex = kind == Create ? matrix_.n : found;
    auto& slot = matrix_.table[slotIndex];
    if (ok) {
        if (kind == Create) {
            slot.name = name;
            slot.dir = relDir;
        } else {
            st_.activity = true;
        }
        slot.localStamp = stamp;
        slot.uploadedStamp = stamp;
        shadowCopy(relDir, name);
        writeKeepAlive();
    } else {
        slot.uploadedStamp = 0;
        if (kind != UpdateHidden)
            log("--", true);
        else if (hooks_.memoLine)
            hooks_.memoLine("--");
    }
    shadowDone_ = false;
    if (kind == Create) ++matrix_.n;
}

bool Gateway::uploadFile(const fs::path& local, const std::string& remotePath, const fs::path& shadow) {
    st_.ok = true;
    st_.fail = false;
    shadowDone_ = false;
    const std::string remote = slashes(remotePath);
    if (letterCount(common::extensionOf(remote)) != 4 || remote.find("/.") != std::string::npos) return true;
    st_.ok = false;
    fs::path source;
    std::error_code ec;
    const fs::path staging = root_ + "temp/ble" + st_.suffix + ".txt";
    if (fileSizeOf(local) <= 5) {
        fs::create_directories(staging.parent_path(), ec);
        // Put in place, never written through whatever holds the name.
        common::replaceFileAtomically(staging, "1\r\n", common::Durability::Snapshot);
        source = staging;
    } else if (shadow.empty() && !st_.terminating) {
        fs::create_directories(staging.parent_path(), ec);
        convertLogFile(st_, local, staging, 5, true, log_);
        source = staging;
    } else if (!st_.terminating) {
        // The filtered copy is the shadow copy: made once, and that file goes up.
        convertLogFile(st_, local, shadow, 5, true, log_);
        shadowDone_ = true;
        source = shadow;
    }
    if (!st_.terminating) {
        try {
            st_.putting = true;
            client_.put(source, remote, true);
            st_.ok = true;
        } catch (const std::exception& e) {
            log(std::string("cant put file: ") + e.what(), st_.errorLogging);
            if (closedByServer(e.what())) serverClosed_ = st_.terminating = true;
        }
    }
    // Only the staging file made here goes; whatever else took its name stays.
    if (source == staging && !common::notOwnFile(common::ownFileOrNothing(staging))) fs::remove(staging, ec);
    return st_.ok;
}

void Gateway::removeVanishedFiles() {
    log("Read Ftp Table", st_.debug);
    for (auto& slot : matrix_.table) {
        if (slot.uploadedStamp <= 0) continue;
        const std::string rel = joinRel(slot.dir, slot.name);
        if (refusedLocalName(rel)) {
            // A record no walk makes now (a damaged or older state file):
            // dropped, and no command carries its name.
            slot.clear();
            continue;
        }
        std::error_code ec;
        if (fs::exists(root_ + "logs/" + rel, ec)) continue;
        // Its server name now holds another local file's copy, stored in
        // this pass: the record goes, the copy stays.
        if (const auto owner = serverNames_.find(serverPath(rel)); owner != serverNames_.end() && owner->second != rel) {
            slot.clear();
            continue;
        }
        // Only the shadow copy made here goes, never what a link leads to.
        if (ownShadow(slot.dir, slot.name, false)) fs::remove(root_ + "ble/" + rel, ec);
        if (st_.terminating) {
            log("before terminate 7", st_.debug);
            requestEnd();
        } else {
            remoteDelete(mirrorBase_ + "/" + serverPath(slot.dir + "/" + slot.name));
        }
        st_.activity = true;
        log("Delete: " + serverPath(slot.dir + "/" + slot.name), true);
        slot.clear();
    }
}

void Gateway::remoteDelete(const std::string& remotePath) {
    const std::string remote = slashes(remotePath);
    st_.fail = false;
    st_.ok = false;
    if (st_.terminating) return;
    try {
        client_.remove(remote);
        st_.ok = true;
    } catch (const std::exception& e) {
        appendCantRemove(root_ + "cant_remove.txt", remote);
        st_.fail = true;
        log("Can Not Delete File:  " + remote + " -> " + e.what(), true);
        status(2, "Can Not Delete File:  " + remote);
    }
}

void Gateway::sayListedTwice() {
    const std::string folder = client_.currentDir();
    std::set<std::string> names;
    for (const auto& twice : client_.listedTwice()) {
        if (!names.insert(twice.name).second || saidTwice_[folder].count(twice.name)) continue;
        log("ftp: " + shownEscaped(slashes(folder + "/" + twice.name)) +
                " is listed twice under one name in this encoding; the second file waits on the server until the "
                "first is gone",
            true);
    }
    if (names.empty())
        saidTwice_.erase(folder);
    else
        saidTwice_[folder] = std::move(names);
}

// ---------------------------------------------------------------- events

namespace {

// The names an event file from the server takes in the queue folder: its
// listed name, shortened to fit in the bytes a name takes on disk, then one
// more "_" for each name taken, so no queued event is replaced.
// The client gives the name in UTF-8, the form of a name on disk.
common::NameRule eventNames(const std::string& listed) {
    return common::underscoreNames(common::withoutExtension(listed), common::extensionOf(listed),
                                   common::MarkAt::AfterStem, 1000);
}

} // namespace

std::string shownEscaped(std::string_view bytes) { return gwshared::shownBytes(bytes, true); }

// An event file is fetched, held in the queue folder under a hidden name,
// noted, named, and only then deleted on the server, right after its own
// RETR. The note (one for both programs, written under the events lock)
// knows the file by what only it has: the bytes of its name as the server
// listed them, and the SHA-256 and size of the bytes fetched. A listing line
// is not enough: a file read alike under a lossy encoding, or the same name
// put again in the same minute with the same size, shares it.
// A noted name listed again is fetched again: the same bytes are the put
// already queued (its deletion was not confirmed: deleted now, not queued
// again), other bytes a new put. So each put runs once, save one case no
// FTP server tells apart: a put of the very same bytes under the same name
// while a deletion's outcome is unknown is taken as the one already run.
// A run ended anywhere leaves either a held copy no note claims (the file is
// still on the server and is fetched again) or a note from which the next
// run gives the name. A note goes once its deletion is confirmed or the
// server lists its name no more.
namespace {

constexpr const char* kHeldStems[] = {".webdrop-incoming-", ".webdrope-incoming-"};

bool isHeldName(const std::string& held) {
    if (held.find('/') != std::string::npos) return false;
    for (const char* stem : kHeldStems)
        if (held.rfind(stem, 0) == 0) return true;
    return false;
}

// The note's detail: the fetched bytes' digest, then, while the copy waits
// for its name, the held copy and that name.
struct Taken {
    std::string digest, held, name;
    static Taken parse(const std::string& detail) {
        Taken t;
        const auto first = detail.find('\t');
        t.digest = detail.substr(0, first);
        if (first == std::string::npos) return t;
        const auto second = detail.find('\t', first + 1);
        t.held = detail.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
        if (second != std::string::npos) t.name = detail.substr(second + 1);
        return t;
    }
    std::string detail() const { return digest + "\t" + held + "\t" + name; }
};

std::string digestOf(const std::string& bytes) {
    const QByteArray sum =
        QCryptographicHash::hash(QByteArrayView(bytes.data(), qsizetype(bytes.size())), QCryptographicHash::Sha256);
    return sum.toHex().toStdString() + ":" + std::to_string(bytes.size());
}

} // namespace

std::string Gateway::heldStem() const { return ".webdrop" + st_.suffix + "-incoming-"; }

common::TakenNote& Gateway::taken() {
    if (!taken_) {
        taken_.emplace(root_ + "ftp.taken");
        taken_->read();
    }
    return *taken_;
}

std::string Gateway::noteId(const std::string& folder, const std::string& name) const {
    return shownEscaped(slashes(folder + "/") + client_.listedBytes(name));
}

void Gateway::tidyWorkingFiles() {
    if (tidied_) return;
    tidied_ = true;
    // Files half-written by killed runs, ours or another program's.
    for (const char* folder : {"", "emails", "logs"}) common::removeDeadWorkingFiles(root_ + folder);
    // Below a real folder only: a link there leads out of the installation.
    if (std::error_code ec; fs::symlink_status(root_ + "ble", ec).type() == fs::file_type::directory)
        common::removeDeadWorkingFiles(root_ + "ble", true);
}

void Gateway::settleHeldCopies() {
    // Under the events lock: no program is between holding a copy and
    // noting it, so a held copy no note claims is an ended run's.
    const fs::path queue = root_ + "emails";
    nameHeldCopies();
    std::set<std::string> claimed;
    for (const auto& e : taken().entries()) claimed.insert(Taken::parse(e.detail).held);
    std::error_code ec;
    for (const char* stem : kHeldStems)
        for (const common::ListedName& name : common::listSorted(queue, std::string(stem) + "*"))
            if (!claimed.count(name.text)) fs::remove(name.in(queue), ec);
}

bool Gateway::nameHeldCopies() {
    const fs::path queue = root_ + "emails";
    bool all = true, changed = false;
    std::string error;
    for (auto& e : taken().entries()) {
        Taken t = Taken::parse(e.detail);
        if (t.held.empty()) continue;
        std::error_code ec;
        if (isHeldName(t.held) && common::isSafeName(t.name) && fs::exists(common::textPath(queue, t.held), ec)) {
            // One rename, which never replaces: a run ended here leaves the
            // copy either held or named, never both.
            const common::Placed named = common::renameToFreeName(common::textPath(queue, t.held), queue,
                                                                  eventNames(t.name), common::Durability::Durable);
            if (!named) {
                // Kept for a later pass: the event is taken, its name is owed.
                error = t.name + ": " + named.error;
                all = false;
                continue;
            }
            log("Adding event: " + named.path.string(), true);
            status(2, "Adding event file: " + named.path.string());
        }
        // Named now or before the run ended (the note is written only after the copy).
        e.detail = t.digest;
        changed = true;
    }
    if (changed) {
        common::syncFolder(queue);
        if (const auto r = taken().save(); !r) {
            error = r.error;
            all = false;
        }
    }
    if (!all && !heldWaiting_) log("cant queue event " + error + "; no further event is taken until it is queued", true);
    heldWaiting_ = !all;
    return all;
}

common::IoResult Gateway::noteTaken(const std::string& id, const std::string& detail) {
    // One entry a name: a new put under a noted name takes its place.
    auto& entries = taken().entries();
    const auto before = entries;
    std::erase_if(entries, [&](const common::TakenNote::Entry& e) { return e.id == id; });
    entries.push_back({id, detail});
    common::IoResult r = taken().save();
    if (!r) entries = before; // not noted: the file is not taken
    return r;
}

std::optional<std::string> Gateway::notedDigest(const std::string& id) {
    for (const auto& e : taken().entries())
        if (e.id == id) return Taken::parse(e.detail).digest;
    return std::nullopt;
}

void Gateway::deleteTaken(const std::string& remote, const std::string& line, const std::string& id) {
    try {
        client_.remove(remote);
        saidDeletes_.erase(line);
    } catch (const std::exception& e) {
        // Tried again each pass while listed; said once.
        if (saidDeletes_.insert(line).second) {
            if (!st_.terminating) appendCantRemove(root_ + "cant_remove.txt", remote);
            log(std::string("Can not delete Message") + e.what(), true);
        }
        if (closedByServer(e.what())) serverClosed_ = st_.terminating = true;
        return;
    }
    // Gone there: a file listed under its name from now on is another put.
    forget([&](const std::string& noted) { return noted == id; });
}

void Gateway::forget(const std::function<bool(const std::string& id)>& gone) {
    // A note whose copy still waits for its name stays whatever the server says.
    const auto n = std::erase_if(taken().entries(), [&](const common::TakenNote::Entry& e) {
        return Taken::parse(e.detail).held.empty() && gone(e.id);
    });
    if (n == 0) return;
    if (const auto r = taken().save(); !r) log("cant note the events taken: " + r.error, true);
}

void Gateway::eventDownload() {
    const EventsLock lock(root_);
    if (!lock.held()) {
        // The events stay on the server for the next pass.
        if (lock.busy())
            log("Events are being fetched by the other program of the installation", st_.debug);
        else if (!eventsLockRefusalSaid_)
            log("cant take the lock " + root_ + kEventsLockFile + ": " + lock.why() +
                    "; no event is fetched until it can be taken",
                true);
        eventsLockRefusalSaid_ = !lock.busy();
        return;
    }
    eventsLockRefusalSaid_ = false;
    // The other program may have changed the note since this one last held the lock.
    taken_.reset();
    settleHeldCopies();
    arm(60000);
    status(2, "Check Events");
    log("List Files", st_.debug);
    const std::string base = slashes("/" + settings_.directory + "/");
    const std::string events = slashes(base + "/emails");
    const fs::path staging = root_ + "temp/ftp" + st_.suffix + ".txt";
    const fs::path queue = root_ + "emails";
    try {
        client_.changeDir(events);
        writeKeepAlive();
        log("Changed dir: " + events, st_.debug);
        std::vector<std::string> lines;
        bool listed = false;
        if (!st_.terminating) {
            arm(st_.transferTimeoutMs);
            try {
                lines = client_.list();
                log("ftp srv create ftp list", st_.debug);
                sayListedTwice();
                listed = true;
                listingRefused_ = false;
                writeKeepAlive();
            } catch (const TooLargeError& e) {
                // A server that never ends its listing: said once, not each pass.
                if (!listingRefused_) log(std::string("List Files Exception: ") + e.what(), true);
                listingRefused_ = true;
            } catch (const std::exception& e) {
                log(std::string("List Files Exception: ") + e.what(), st_.errorLogging);
            }
        }
        // The names still listed, by their bytes: a note of another is forgotten.
        std::set<std::string> ids;
        for (const auto& line : lines)
            if (const std::string name = listLineName(line); !name.empty()) ids.insert(noteId(events, name));
        // Still on the server: a file taken under a name left out now is not forgotten.
        for (const auto& twice : client_.listedTwice()) ids.insert(shownEscaped(slashes(events + "/") + twice.raw));
        for (auto* remembered : {&saidEvents_, &oversizedEvents_, &saidDeletes_, &saidUnsafe_}) {
            std::set<std::string> kept;
            for (const auto& line : lines)
                if (remembered->count(line)) kept.insert(line);
            remembered->swap(kept);
        }
        if (heldWaiting_) nameHeldCopies();
        if (listed) forget([&](const std::string& id) { return ids.count(id) == 0; });
        const auto refuse = [&](const std::string& line, const std::string& text) {
            if (saidEvents_.insert(line).second) log(text, true);
        };
        for (const auto& line : lines) {
            const std::string name = listLineName(line);
            if (common::extensionOf(name).size() <= 2) continue;
            // A listed name becomes a file name in emails/ only when it is a plain name.
            if (!common::isSafeName(name)) {
                if (saidUnsafe_.insert(line).second) log("Skipped unsafe name: " + shownEscaped(name), true);
                continue;
            }
            const std::string remote = slashes(events + "/" + name);
            // The server's name after its declared decoding: bytes for the disk.
            const auto part = common::DiskPart::of(name);
            if (!part) continue; // isSafeName let no such name through
            const fs::path local = queue / *part;
            const std::string id = noteId(events, name);
            if (oversizedEvents_.count(line)) continue;
            if (st_.terminating) {
                log("bef terminate 6", st_.debug);
                requestEnd();
            } else if (heldWaiting_) {
                // Its name could be the one a held copy waits for.
            } else {
                try {
                    std::error_code ec;
                    fs::create_directories(staging.parent_path(), ec);
                    st_.getting = true;
                    bool fetched = false;
                    std::optional<std::string> bytes;
                    try {
                        client_.get(remote, staging, kMaxEventFileBytes);
                        bytes = common::readFile(staging, {kMaxEventFileBytes, 0, false});
                        if (!bytes) throw LocalFileError("cannot read " + staging.string());
                        fetched = true;
                    } catch (const LocalFileError& e) {
                        // Said whatever the logging level: a full disk needs a person's eye.
                        log("cant fetch event " + remote + ": " + e.what() + "; it stays on the server", true);
                        // Cut short; a link or a pipe at its name was never opened and stays.
                        if (!common::notOwnFile(common::ownFileOrNothing(staging))) fs::remove(staging, ec);
                    } catch (const TooLargeError& e) {
                        oversizedEvents_.insert(line);
                        refuse(line, "cant fetch event " + remote + ": " + e.what() + "; it stays on the server");
                        if (!common::notOwnFile(common::ownFileOrNothing(staging))) fs::remove(staging, ec);
                    }
                    st_.fail = !fetched;
                    st_.ok = false;
                    if (!fetched) {
                        // Left for a later pass.
                    } else if (st_.terminating) {
                        log("Ftp terminated exiting application", st_.debug);
                        requestEnd();
                    } else if (const std::string digest = digestOf(*bytes); notedDigest(id) == digest) {
                        // The put queued before, its deletion not confirmed:
                        // only its server copy is left to go.
                        deleteTaken(remote, line, id);
                    } else {
                        // Written whole into the queue folder under a name no
                        // reader lists: a file that cannot be queued stays on
                        // the server for a later pass.
                        fs::create_directories(queue, ec);
                        const common::Placed held = common::createAndLink(
                            queue, *bytes, common::underscoreNames(heldStem(), "", common::MarkAt::AfterStem, 1000),
                            common::Durability::Durable);
                        if (!held) {
                            log("cant queue event " + local.string() + ": " + held.error + "; it stays on the server",
                                true);
                            st_.fail = true;
                        } else if (const auto noted =
                                       noteTaken(id, Taken{digest, held.path.filename().string(), name}.detail());
                                   !noted) {
                            fs::remove(held.path, ec);
                            log("cant queue event " + local.string() + ": " + noted.error + "; it stays on the server",
                                true);
                            st_.fail = true;
                        } else {
                            // Taken: it gets its name now or from the next run, whatever the server says.
                            nameHeldCopies();
                            deleteTaken(remote, line, id);
                            st_.ok = true;
                        }
                        arm(20000);
                        writeKeepAlive();
                    }
                } catch (const std::exception& e) {
                    log(std::string("cant delete: ") + e.what(), st_.errorLogging);
                    st_.fail = true;
                }
            }
            arm(st_.transferTimeoutMs);
        }
        status(2, "");
        stopWatchdog();
    } catch (const std::exception& e) {
        log(std::string("cant list: ") + e.what(), st_.errorLogging);
    }
    log("End List Files", st_.debug);
}

// ---------------------------------------------------------------- recreation

void Gateway::queueStale(const fs::path& localFolder, const std::string& remoteFolder, const std::string& listFail,
                         const std::string& outerFail) {
    try {
        if (hooks_.startWatchdog) hooks_.startWatchdog();
        std::vector<std::string> lines;
        try {
            lines = client_.list();
            log("ftp srv create ftp list", st_.debug);
            sayListedTwice();
            writeKeepAlive();
        } catch (const std::exception& e) {
            log(listFail + e.what(), st_.errorLogging);
        }
        // The local names as listed: a server name is looked for among them,
        // never turned into a path of bytes no folder gave.
        std::set<std::string> local;
        for (const auto& entry : sortedEntries(localFolder)) local.insert(entry.first);
        for (const auto& line : lines) {
            const std::string name = listLineName(line);
            if (name.empty()) continue;
            if (!common::isSafeName(name)) {
                log("Skipped unsafe name: " + shownEscaped(name), true);
                continue;
            }
            const std::string remote = slashes("/" + remoteFolder + "/" + name);
            // Its local file, named as it is on the server or in the code page.
            const std::string paged = common::utf8ToCp1250(name);
            const bool gone = !local.count(name) &&
                              !(common::cp1250ToUtf8(paged) == name && !common::isValidUtf8(paged) && local.count(paged));
            if ((!st_.incremental || gone) && name.size() > 3 && matrix_.n < kMaxUsed) {
                matrix_.table[matrix_.n].dir = remote;
                log("Queuing for removal: " + remote, true);
                ++matrix_.n;
            }
        }
        stopWatchdog();
    } catch (const std::exception& e) {
        log(outerFail + e.what(), st_.errorLogging);
    }
}

void Gateway::up(const fs::path& localFolder, const std::string& remoteFolder, const std::string& relDir) {
    for (const auto& [name, entry] : sortedEntries(localFolder)) {
        if (st_.terminating) return;
        std::error_code ec;
        if (!entry.is_directory(ec) || entry.is_symlink(ec)) continue;
        const std::string rel = joinRel(relDir, name);
        if (refusedLocalName(rel)) continue;
        const std::string target = slashes(remoteFolder + "/" + serverPath(name));
        log("Creating Directory:        " + target, true);
        status(2, "Creating Directory: " + target);
        if (st_.terminating) {
            log("befor terminate 9", st_.debug);
            requestEnd();
        } else {
            try {
                client_.makeDir(target);
            } catch (const std::exception&) {
                // A folder that exists already is fine.
            }
        }
        bool entered = false;
        if (st_.terminating) {
            log("before terminate 10", st_.debug);
            requestEnd();
        } else {
            try {
                client_.changeDir(target);
                entered = true;
            } catch (const std::exception& e) {
                log("error changing directory to: " + target + " -> " + e.what(), true);
            }
        }
        log("Changed dir: " + target, st_.debug);
        log("listing bef delete", st_.debug);
        if (entered && matrix_.n < kMaxUsed) {
            if (st_.terminating) {
                log("Before Terminate 11", st_.debug);
                requestEnd();
            } else {
                queueStale(common::listedPath(localFolder, name), target, "Error listing files: ", "cant list files: ");
            }
        }
        log("listing aft delete", st_.debug);
        up(common::listedPath(localFolder, name), target, rel);
        // The level below is done: its parent's listing goes on unless the
        // run is to end.
        if (st_.terminating) {
            log("Before  terminate 13", st_.debug);
            requestEnd();
            return;
        }
    }
}

void Gateway::recreate() {
    if (!st_.recreationRequest) return;
    if (st_.recreated) {
        st_.recreationIdle = true;
        st_.recreationRequest = false;
        stopWatchdog();
        return;
    }
    if (!st_.recreationIdle) return;
    stopWatchdog();
    if (settingsRefused()) return; // asked again at each firing: said once, nothing sent
    log("Recreating directoty structure", true);
    std::error_code ec;
    if (st_.incremental) {
        for (auto& s : matrix_.table) s.clear();
    } else {
        fs::remove(root_ + "ftp_current.bin", ec);
        fs::remove(root_ + "ftp_current.txt", ec);
        readFileMatrix();
    }
    matrix_.n = 0;
    st_.recreationIdle = false;
    std::string base = slashes("/" + settings_.directory);
    if (st_.terminating) return;
    try {
        connectIfNeeded();
        client_.changeDir("/");
    } catch (const std::exception& e) {
        log(std::string("Can not connect to host : ") + e.what(), true);
    }
    log("Creating Directory:        " + base, true);
    status(2, "Creating Directory: " + base);
    if (st_.terminating) {
        log("before terminate 18", st_.debug);
        requestEnd();
    } else {
        try {
            client_.makeDir(base);
        } catch (const std::exception&) {}
    }
    // Each folder on its own: an "emails" that exists must not keep "logs" from being made.
    for (const char* sub : {"emails", "logs"}) {
        if (st_.terminating) break;
        try {
            client_.makeDir(slashes(base + "/" + sub));
        } catch (const std::exception&) {}
    }
    base = slashes(base + "/logs");
    bool entered = false;
    if (!st_.terminating) {
        try {
            client_.changeDir(base);
            entered = true;
        } catch (const std::exception& e) {
            log("error changing directory to: " + base + " -> " + e.what(), true);
        }
    }
    log("List files", st_.debug);
    if (!st_.terminating && entered) queueStale(root_ + "logs", base, "Error listing files: ", "cant list: ");
    log("End List files", st_.debug);
    st_.failures = 0;
    if (!st_.terminating) log("Change Directory:        " + client_.currentDir(), true);
    if (!st_.terminating && entered) up(root_ + "logs", base, "");
    if (!settings_.directory.empty()) {
        log("changing ..", st_.debug);
        if (!st_.terminating) {
            try {
                client_.changeDir(base);
            } catch (const std::exception&) {}
        }
    }
    status(2, "Done: #" + std::to_string(st_.failures) + " Failures");
    if (hooks_.saveMemo) hooks_.saveMemo(root_ + "logs/ftpdir.logs");

    std::string removed;
    st_.fail = false;
    for (int i = 0; i <= matrix_.n && i < kSlots; ++i) {
        auto& slot = matrix_.table[i];
        if (slot.dir.empty()) continue;
        log("Removing: " + slot.dir, true);
        status(2, "Removing: " + slot.dir);
        if (st_.terminating) continue;
        try {
            client_.remove(slot.dir);
            FileMatrixEntry record;
            record.dir = slot.dir;
            removed += encodeEntry(record);
            slot.dir.clear();
        } catch (const std::exception&) {
            st_.fail = true;
            ++st_.failures;
            appendCantRemove(root_ + "cant_remove.txt", slot.dir);
            log("Error removing: " + slot.dir, true);
        }
    }
    if (st_.failures == 0) fs::remove(root_ + "cant_remove.txt", ec);
    if (auto r = common::replaceFileAtomically(root_ + "ftp_current_remove.bin", removed, common::Durability::Durable);
        !r)
        log(r.error, true);
    log("Delete Complete", st_.debug);
    matrix_.n = 0;
    readFileMatrix();
    base = slashes("/" + settings_.directory);
    if (!st_.terminating) {
        stopWatchdog();
        const std::string events = slashes(base + "/emails");
        try {
            client_.changeDir(events);
            client_.noop();
            log("!! noop Changing Directory to: " + base + "/emails", true);
        } catch (const std::exception& e) {
            log("!! error Cant change Directory to: " + events + " -> " + e.what(), true);
        }
    }
    st_.recreationIdle = true;
    st_.recreationRequest = false;
    log("Recreation Directory completed: #" + std::to_string(st_.failures) + " Failures", true);
    status(2, "");
    status(1, "");
    st_.recreated = true;
    st_.firstConnect = true;
}

void Gateway::shutdown() {
    st_.terminating = true;
    if (client_.connected()) {
        log("ftp abort on destroy", st_.debug);
        client_.abort();
        log(" Ftp disconnected on destroy", st_.debug);
        client_.disconnect();
    }
}

} // namespace webdrop
