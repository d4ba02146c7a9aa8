/*
 * Lets one user's programs find each other's windows by title and ask them to close, through small
 * files in a private folder. WindowRegistry is the owning side: it listens on a local socket and
 * writes an entry per window that names this socket, so listening comes first. The free functions
 * are the asking side: they read the entries, drop those of dead processes and send a request line
 * to the socket of the window found. Both sides identify a process by pid and start time, so that
 * a reused pid is not taken for the earlier program.
 */
#include "common/fsx.h"
#include "platform/window_registry.h"
#include "common/diskname.h"

#include <QCoreApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

namespace fs = common::fsx;

namespace {

constexpr const char* kMagic = "domora-window 1";
// Limit in bytes for a request and for collecting an answer. The longest valid request, "close
// 4294967295" with its newline, takes 17.
constexpr int kMaxRequest = 64;
constexpr int kRegistryRetryMs = 2000;

// Both counters serve the whole process, so two registries in it do not give out the same window
// id or socket name.
std::atomic<std::uint32_t> nextWindowId{1};
std::atomic<int> nextServer{0};

void setError(std::string* error, const std::string& text) {
    if (error) *error = text;
}

// Process state and start time from /proc/<pid>/stat; nullopt when the
// process is gone or a zombie.
std::optional<std::uint64_t> liveProcessStart(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!in || !std::getline(in, stat)) return std::nullopt;
    // The command name stands in parentheses and may itself hold spaces or ")", so fields are
    // counted only after the last one: "7 (a) b) S 1" leaves "S 1".
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(stat.substr(close + 1));
    std::string field;
    std::vector<std::string> fields;
    while (rest >> field && fields.size() < 20) fields.push_back(field);
    if (fields.size() < 20) return std::nullopt;
    if (fields[0] == "Z" || fields[0] == "X" || fields[0] == "x") return std::nullopt;
    // fields[0] is field 3 of stat (state); field 22 is the start time.
    return std::strtoull(fields[19].c_str(), nullptr, 10);
}

// A process whose stat file cannot be read counts as dead too.
bool alive(const WindowHandle& h) {
    const auto start = liveProcessStart(h.pid);
    return start && *start == h.processStart;
}

std::optional<WindowInfo> readEntry(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string line;
    // The first line must match exactly. After it the keys may come in any order, and unknown ones
    // are skipped.
    if (!in || !std::getline(in, line) || line != kMagic) return std::nullopt;
    WindowInfo info;
    bool haveTitle = false;
    while (std::getline(in, line)) {
        const auto sp = line.find(' ');
        const std::string key = line.substr(0, sp);
        // Only the first space separates, so "title Main window" keeps "Main window" whole.
        const std::string value = sp == std::string::npos ? std::string() : line.substr(sp + 1);
        if (key == "pid")
            info.handle.pid = static_cast<pid_t>(std::atol(value.c_str()));
        else if (key == "start")
            info.handle.processStart = std::strtoull(value.c_str(), nullptr, 10);
        else if (key == "id")
            info.handle.id = static_cast<std::uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
        else if (key == "socket")
            info.socketPath = value;
        else if (key == "title") {
            info.title = QString::fromUtf8(value);
            haveTitle = true;
        }
    }
    // An empty title is valid but a missing title line is not, hence the separate flag.
    if (!haveTitle || !info.handle.valid() || info.socketPath.empty()) return std::nullopt;
    return info;
}

// For example "4711-3.win" for window 3 of process 4711. The start time is not in the name, so
// finding the file does not prove that its owner still runs.
fs::path entryFile(const fs::path& dir, const WindowHandle& h) {
    return dir / (common::DiskPart::number(h.pid) + common::DiskPart("-") + common::DiskPart::number(h.id) + common::DiskPart(".win"));
}

// Sends one request line and waits for the answer "ok".
bool request(const WindowInfo& w, const char* verb, int timeoutMs) {
    if (!alive(w.handle)) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path must fit with its terminating zero, which the copy below includes.
    if (w.socketPath.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, w.socketPath.c_str(), w.socketPath.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // A program that never accepts must not block the caller beyond the time-out.
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    // A socket time-out of zero would mean no limit at all, so zero or less becomes 1 ms.
    if (timeoutMs <= 0) tv = {0, 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    bool ok = false;
    const std::string line = std::string(verb) + " " + std::to_string(w.handle.id) + "\n";
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size())) {
        // Fixed once, so an answer that comes in pieces or a wait broken by signals cannot stretch
        // it. Connecting and sending are bounded separately by the socket time-out above.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, timeoutMs));
        std::string answer;
        while (answer.find('\n') == std::string::npos && answer.size() < kMaxRequest) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{fd, POLLIN, 0};
            const int rc = ::poll(&p, 1, static_cast<int>(left.count()));
            if (rc < 0 && errno == EINTR) continue;
            if (rc <= 0) break;
            char buf[32];
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            answer.append(buf, static_cast<size_t>(n));
        }
        // "unknown", a cut answer and a closed connection all give false. True for a close means
        // that the handler has run, not that the window is gone: the program may have refused.
        ok = answer.rfind("ok\n", 0) == 0;
    }
    ::close(fd);
    return ok;
}

} // namespace

std::optional<fs::path> runtimeDir(std::string* error) {
    fs::path dir;
    if (const char* d = std::getenv("DOMORA_RUNTIME_DIR"); d && *d) {
        dir = d;
    } else if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x && *x) {
        dir = common::systemPath(x) / "domora";
    } else {
        dir = "/tmp/domora-" + std::to_string(::getuid());
    }
    // Only the last folder of the path is created; its parent has to exist. One already there is
    // accepted here and goes through the same checks as a new one.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        setError(error, "cannot create " + dir.string() + ": " + std::strerror(errno));
        return std::nullopt;
    }
    struct stat st {};
    // lstat() does not follow links, so a symbolic link in the folder's place is refused even if
    // it leads to a folder.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        setError(error, "not a folder: " + dir.string());
        return std::nullopt;
    }
    // Others could plant entries naming a pid to kill: the folder must be ours alone.
    if (st.st_uid != ::getuid()) {
        setError(error, "folder belongs to another user: " + dir.string());
        return std::nullopt;
    }
    // A folder of our own that is open to others is tightened, not refused: 0755 & 077 leaves 055,
    // so it is set to 0700.
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
        setError(error, "cannot restrict " + dir.string() + ": " + std::strerror(errno));
        return std::nullopt;
    }
    return dir;
}

std::optional<ProcessIdentity> processIdentity(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    const auto start = liveProcessStart(pid);
    if (!start) return std::nullopt;
    return ProcessIdentity{pid, *start};
}

bool isRunning(const ProcessIdentity& process) {
    if (process.pid <= 0) return false;
    const auto start = liveProcessStart(process.pid);
    // The start time taken earlier must still match; a later process that was given the same pid
    // does not count.
    return start && *start == process.start;
}

bool registryWritable(std::string* error) {
    const auto dir = runtimeDir(error);
    if (!dir) return false;
    // As big as a window entry with a long title: what a program starting
    // now would have to write to be found.
    const fs::path probe = *dir / (common::DiskPart::number(::getpid()) + common::DiskPart(".probe"));
    const std::string bytes(512, 'x');
    int err = 0;
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        err = errno;
    } else {
        // A short write need not set errno. Cleared here, it stays 0 in that case and ENOSPC is
        // reported instead. close() may bring a delayed failure, which is kept only if the write
        // had none.
        errno = 0;
        if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) err = errno ? errno : ENOSPC;
        if (::close(fd) != 0 && !err) err = errno;
        ::unlink(probe.c_str());
    }
    const bool ok = err == 0;
    if (!ok) setError(error, "cannot write in " + dir->string() + ": " + std::strerror(err ? err : EIO));
    return ok;
}

std::vector<WindowInfo> listWindows() {
    std::vector<WindowInfo> out;
    const auto dir = runtimeDir();
    if (!dir) return out;
    std::error_code ec;
    for (auto it = fs::directory_iterator(*dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::directory_entry& de = *it;
        if (de.path().extension() != ".win") continue;
        auto info = readEntry(de.path());
        if (!info) continue; // being written, or not an entry
        // A program that was killed could not remove its own entries, so whoever lists the windows
        // next does it.
        if (!alive(info->handle)) {
            std::error_code rm;
            fs::remove(de.path(), rm);
            continue;
        }
        out.push_back(std::move(*info));
    }
    // The folder's order is arbitrary. Sorting makes the first match in findWindow() predictable:
    // the lowest pid, then the lowest id.
    std::sort(out.begin(), out.end(), [](const WindowInfo& a, const WindowInfo& b) {
        return a.handle.pid != b.handle.pid ? a.handle.pid < b.handle.pid : a.handle.id < b.handle.id;
    });
    return out;
}

std::optional<WindowInfo> findWindow(const QString& title, pid_t owner) {
    // Titles are matched as on the system the programs were first written
    // for: a descriptor may spell a title in another case than its program.
    for (auto& w : listWindows())
        if ((owner == 0 || w.handle.pid == owner) && w.title.compare(title, Qt::CaseInsensitive) == 0)
            return std::move(w);
    return std::nullopt;
}

// Both tests are needed: the file goes when the window is unregistered, but stays behind when its
// owner is killed.
bool windowExists(const WindowHandle& handle) {
    const auto dir = runtimeDir();
    if (!dir || !handle.valid()) return false;
    std::error_code ec;
    return fs::exists(entryFile(*dir, handle), ec) && alive(handle);
}

bool windowExists(const QString& title, pid_t owner) { return findWindow(title, owner).has_value(); }

bool closeWindow(const WindowInfo& window, int timeoutMs) { return request(window, "close", timeoutMs); }

bool closeWindow(const QString& title, int timeoutMs) {
    const auto w = findWindow(title);
    return w && closeWindow(*w, timeoutMs);
}

bool quitWindow(const WindowInfo& window, int timeoutMs) { return request(window, "quit", timeoutMs); }

bool quitWindow(const QString& title, int timeoutMs) {
    const auto w = findWindow(title);
    return w && quitWindow(*w, timeoutMs);
}

// kill() takes 0 as the caller's process group and negative numbers as other groups or every
// process it may signal, so only positive pids pass.
bool terminateProcess(pid_t pid) { return pid > 0 && ::kill(pid, SIGKILL) == 0; }

bool terminateWindowOwner(const WindowHandle& handle) {
    // The owner is checked right before the kill, so an old handle whose pid now belongs to
    // another program is refused.
    return handle.valid() && alive(handle) && terminateProcess(handle.pid);
}

std::vector<pid_t> findProgramByExe(const std::string& exeName) {
    std::vector<pid_t> out;
    if (exeName.empty()) return out;
    // The kernel keeps at most 15 characters of the command name.
    const std::string comm = exeName.substr(0, 15);
    std::error_code ec;
    for (auto it = fs::directory_iterator("/proc", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::directory_entry& de = *it;
        const std::string name = de.path().filename().string();
        // In /proc the folders named by digits alone are the processes.
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        const pid_t pid = static_cast<pid_t>(std::atol(name.c_str()));
        bool match = false;
        std::error_code lec;
        std::string exe = fs::read_symlink(de.path() / "exe", lec).filename().string();
        if (!lec) {
            // The kernel adds this to the link when the program file was removed or replaced while
            // running, as by an update; "reaper (deleted)" is compared as "reaper".
            const std::string deleted = " (deleted)";
            if (exe.size() > deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
                exe.resize(exe.size() - deleted.size());
            match = exe == exeName;
        }
        // The command name helps where the link cannot be read or leads to another file, such as a
        // script's interpreter. Being cut, it matches on the first 15 characters:
        // "supervisor-daemon" is looked for as "supervisor-daem".
        if (!match) {
            std::ifstream in(de.path() / "comm");
            std::string c;
            match = in && std::getline(in, c) && c == comm;
        }
        // A zombie still has its folder and command name; this leaves it out.
        if (match && liveProcessStart(pid)) out.push_back(pid);
    }
    std::sort(out.begin(), out.end());
    return out;
}

WindowRegistry::WindowRegistry(QObject* parent) : QObject(parent) {
    onQuit_ = [] { QCoreApplication::quit(); };
    processStart_ = liveProcessStart(::getpid()).value_or(0);
    retry_ = new QTimer(this);
    retry_->setSingleShot(true);
    connect(retry_, &QTimer::timeout, this, &WindowRegistry::retry);
    // Construction does not fail when the folder or socket is unavailable. Windows can be
    // registered meanwhile, and retry() writes their entries once listening works.
    if (!listen()) retry_->start(kRegistryRetryMs);
}

bool WindowRegistry::listen() {
    std::string err;
    const auto dir = runtimeDir(&err);
    if (!dir) {
        error_ = QString::fromStdString(err);
        return false;
    }
    dir_ = *dir;
    // Each attempt takes a new number, so a retry does not reuse the name of the one before.
    socketPath_ = (dir_ / (common::DiskPart::number(::getpid()) + common::DiskPart("-") + common::DiskPart::number(nextServer++) +
                    common::DiskPart(".sock"))).string();
    // Tested here because request() refuses a path of this length as well: an entry naming it
    // could be found but not asked anything.
    if (socketPath_.size() >= sizeof(sockaddr_un::sun_path)) {
        error_ = QStringLiteral("runtime folder path too long: %1").arg(QString::fromStdString(dir_.string()));
        return false;
    }
    auto* server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    const QString path = QString::fromStdString(socketPath_);
    QLocalServer::removeServer(path); // left by an earlier process with our pid
    if (!server->listen(path)) {
        error_ = server->errorString();
        // server_ is set only on success, so after a failure isListening() stays false and retry()
        // calls listen() again.
        delete server;
        return false;
    }
    server_ = server;
    connect(server_, &QLocalServer::newConnection, this, &WindowRegistry::onNewConnection);
    return true;
}

// Another program cannot see a window whose entry is missing and would
// start a second copy of this one: keep trying until every entry is there.
void WindowRegistry::retry() {
    // The socket comes before the entries, since writeEntry() refuses to write without it.
    if (!isListening() && !listen()) {
        retry_->start(kRegistryRetryMs);
        return;
    }
    bool missing = false;
    for (auto& [id, e] : entries_) {
        if (e.written) continue;
        e.written = writeEntry(id, e);
        missing = missing || !e.written;
    }
    // The timer fires once per start, so each failed round has to start it again. The error text
    // is cleared only when nothing is missing.
    if (missing)
        retry_->start(kRegistryRetryMs);
    else
        error_.clear();
}

bool WindowRegistry::allRegistered() const {
    if (!isListening()) return false;
    for (const auto& [id, e] : entries_)
        if (!e.written) return false;
    return true;
}

WindowRegistry::~WindowRegistry() {
    std::error_code ec;
    // Entries go before the socket closes, so that other programs are not led to a socket which no
    // longer answers. Without a server no entry was written.
    if (server_) {
        for (const auto& [id, e] : entries_) fs::remove(entryFile(dir_, WindowHandle{::getpid(), processStart_, id}), ec);
        server_->close();
        fs::remove(socketPath_, ec);
    }
}

bool WindowRegistry::isListening() const { return server_ && server_->isListening(); }

bool WindowRegistry::writeEntry(std::uint32_t id, const Entry& entry) {
    if (!isListening()) return false;
    QString title = entry.title;
    // The entry is read line by line, so a line break in the title would start a new key: "A", a
    // break and "id 9" would replace the real id. It is stored as "A id 9".
    title.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    const WindowHandle h{::getpid(), processStart_, id};
    const fs::path file = entryFile(dir_, h);
    fs::path work = file;
    // listWindows() skips this extension, and the rename puts the finished file in place at once,
    // so a reader meets the former entry or the new one, not half of it.
    work.replace_extension(".tmp");
    bool ok = false;
    {
        std::ofstream out(work, std::ios::binary | std::ios::trunc);
        out << kMagic << "\npid " << ::getpid() << "\nstart " << processStart_ << "\nid " << id << "\nsocket "
            << socketPath_ << "\ntitle " << title.toStdString() << "\n";
        // Closed explicitly so that an error in writing the last buffered bytes shows in fail()
        // before the rename.
        out.close();
        ok = !out.fail();
    }
    std::error_code ec;
    if (ok) fs::rename(work, file, ec);
    if (!ok || ec) {
        // A full disk leaves an empty or cut working file: nothing stays behind.
        fs::remove(work, ec);
        error_ = QStringLiteral("cannot write window entry in %1").arg(QString::fromStdString(dir_.string()));
        return false;
    }
    return true;
}

WindowHandle WindowRegistry::registerWindow(const QString& title, Handler onClose) {
    WindowHandle h{::getpid(), processStart_, nextWindowId++};
    Entry e{title, std::move(onClose), false};
    e.written = writeEntry(h.id, e);
    entries_.emplace(h.id, std::move(e));
    // The handle is returned even if its entry could not be written yet. A timer already running
    // is left alone, so a series of registrations does not keep putting the retry off.
    if (!allRegistered() && !retry_->isActive()) retry_->start(kRegistryRetryMs);
    return h;
}

WindowHandle WindowRegistry::registerWidget(QWidget* widget) {
    if (!widget) return {};
    // A close request can arrive when the widget is already destroyed; the pointer is then null
    // and nothing is closed.
    QPointer<QWidget> w(widget);
    const WindowHandle h = registerWindow(widget->windowTitle(), [w] {
        if (w) w->close();
    });
    if (!h.valid()) return h;
    connect(widget, &QWidget::windowTitleChanged, this, [this, h](const QString& t) { setTitle(h, t); });
    // With the registry as context, both connections end with it, so a widget that outlives the
    // registry does not call into it.
    connect(widget, &QObject::destroyed, this, [this, h] { unregisterWindow(h); });
    return h;
}

void WindowRegistry::setTitle(const WindowHandle& handle, const QString& title) {
    auto it = entries_.find(handle.id);
    // Ids start at 1 in every process, so a handle from another program can carry an id that
    // exists here; the pid tells them apart.
    if (it == entries_.end() || handle.pid != ::getpid()) return;
    it->second.title = title;
    // The new title is already in memory, so if writing fails, retry() writes that one.
    it->second.written = writeEntry(it->first, it->second);
    if (!it->second.written && !retry_->isActive()) retry_->start(kRegistryRetryMs);
}

void WindowRegistry::unregisterWindow(const WindowHandle& handle) {
    auto it = entries_.find(handle.id);
    if (it == entries_.end() || handle.pid != ::getpid()) return;
    if (isListening()) {
        std::error_code ec;
        fs::remove(entryFile(dir_, handle), ec);
    }
    entries_.erase(it);
}

void WindowRegistry::setQuitHandler(Handler onQuit) { onQuit_ = std::move(onQuit); }

void WindowRegistry::onNewConnection() {
    while (QLocalSocket* s = server_->nextPendingConnection()) {
        connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
        connect(s, &QLocalSocket::readyRead, this, [this, s] { onReadyRead(s); });
        // Bytes that arrived before the connection above was made may raise no further signal, so
        // they are handled at once.
        if (s->bytesAvailable() > 0) onReadyRead(s);
    }
}

void WindowRegistry::onReadyRead(QLocalSocket* socket) {
    // An incomplete line stays buffered until more arrives; a peer that sends over 64 bytes
    // without a newline is cut off.
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > kMaxRequest) socket->abort();
        return;
    }
    const QByteArray line = socket->readLine(kMaxRequest + 1).trimmed();
    // Ends only the connections to this registry. The one that deletes the socket on disconnect
    // has the socket itself as receiver and stays.
    socket->disconnect(this); // one request per connection
    handleRequest(socket, line);
}

void WindowRegistry::handleRequest(QLocalSocket* socket, const QByteArray& line) {
    const QList<QByteArray> parts = line.split(' ');
    bool okId = false;
    // Exactly one space is expected: "close 3" gives id 3, while a second space makes three parts
    // and is answered "unknown".
    const std::uint32_t id = parts.size() == 2 ? parts[1].toUInt(&okId) : 0;
    const QByteArray verb = parts.value(0);
    // The peer may give up and the socket delete itself before the answer is due; the guarded
    // pointer then makes answering do nothing.
    QPointer<QLocalSocket> s(socket);
    auto answer = [s](const char* text) {
        if (!s) return;
        s->write(text);
        s->flush();
        s->disconnectFromServer();
    };
    // A quit needs the id of a registered window too, although its handler acts for the whole
    // program.
    if (!okId || !entries_.count(id) || (verb != "close" && verb != "quit")) {
        answer("unknown\n");
        return;
    }
    if (verb == "quit") {
        // Answered before the handler runs, because a program that is ending may not get back to
        // the socket.
        answer("ok\n");
        QTimer::singleShot(0, this, [this] {
            // Qt does not support exceptions passing through its event loop, so none may leave
            // this function.
            try {
                if (onQuit_) onQuit_();
            } catch (...) {}
        });
        return;
    }
    // Handled from the event loop, like a window message; answered afterwards.
    QTimer::singleShot(0, this, [this, id, answer] {
        // The handler is copied because it may unregister its own window, which erases the entry
        // it came from. If the window went in the meantime, there is nothing to call and the
        // answer is still "ok".
        Handler h;
        if (auto it = entries_.find(id); it != entries_.end()) h = it->second.onClose;
        try {
            if (h) h();
        } catch (...) {
            // A failing close handler is as good as a refused close.
        }
        // The handler may have destroyed this registry: touch only the socket.
        answer("ok\n");
    });
}

} // namespace platform
