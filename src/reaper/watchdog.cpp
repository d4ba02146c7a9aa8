#include "common/fsx.h"
#include "reaper/watchdog.h"

#include "common/codepage.h"
#include "common/diskname.h"
#include "common/fdio.h"
#include "common/instancelock.h"
#include "common/keepalive.h"
#include "common/logrotate.h"
#include "common/names.h"
#include "common/numbers.h"
#include "common/text.h"
#include "common/textfile.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/window_registry.h"

#include <QDateTime>
#include <QLocale>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <signal.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace reaper {

namespace fs = common::fsx;

namespace {

constexpr int kLimitMin = 1;
constexpr int kLimitMax = 100000000;
constexpr int kLimitDefault = 60;
constexpr int kTickMs = 1000;
constexpr int kAfterCloseMs = 5000;
constexpr int kAfterStartMs = 15000;
// A stale program's copy is asked to end (SIGTERM); after this it is killed.
constexpr int kEndGraceMs = 3000;
// Rounds of KillUntilGone: each round acts on a window not handled yet, so
// only several windows with one title need more than one.
constexpr int kKillRounds = 10;
// Attempts passed over at most between two starts that keep failing.
constexpr int kMaxStartSkip = 32;
// Log lines kept while the disk takes none.
constexpr std::size_t kMaxUnwritten = 1000;

QString quoted(const QString& title) { return QLatin1Char('"') + title + QLatin1Char('"'); }

QString q(const std::string& cp1250) { return common::fromCp1250(cp1250); }

// The system's short date and long time, without a time-zone name.
QString stamp() {
    const QLocale locale = QLocale::system();
    QString timeFormat = locale.timeFormat(QLocale::LongFormat);
    timeFormat.remove(QLatin1Char('t'));
    const QDateTime now = QDateTime::currentDateTime();
    return locale.toString(now.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           locale.toString(now.time(), timeFormat.trimmed());
}

std::string fileNameOf(const std::string& stored) {
    const auto cut = stored.find_last_of("/\\");
    return cut == std::string::npos ? stored : stored.substr(cut + 1);
}

// What the running lock of `program` in `base` says. Each of our programs
// holds it for its whole run, whoever started it; a program that takes no
// lock, or has never run here, leaves nothing to tell.
struct RunningLock {
    bool known = false; // the lock file is there and could be asked
    std::optional<platform::ProcessIdentity> holder;
    // Held by a process already shown as ended: its last thread is still
    // closing its files, so a copy started now would find the lock held.
    bool ending = false;
};

RunningLock runningLock(const fs::path& base, const std::string& program) {
    RunningLock r;
    if (program.empty()) return r;
    const std::string path = common::instanceLockPath(base.string(), program);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return r;
    struct flock holder {};
    holder.l_type = F_WRLCK;
    holder.l_whence = SEEK_SET;
    const bool asked = ::fcntl(fd, F_GETLK, &holder) == 0;
    ::close(fd);
    if (!asked) return r;
    if (holder.l_type == F_UNLCK) {
        r.known = true;
        return r;
    }
    // A holder in another pid namespace shows no pid: nothing to tell.
    if (holder.l_pid <= 0) return r;
    r.known = true;
    r.holder = platform::processIdentity(holder.l_pid);
    r.ending = !r.holder;
    return r;
}

} // namespace

int Timing::ms(int milliseconds) const { return std::max(1, static_cast<int>(std::lround(milliseconds * scale))); }

Timing Timing::fromEnvironment() {
    Timing t;
    if (const char* v = std::getenv("DOMORA_REAPER_TICK_MS"); v && *v)
        t.scale = common::chkint(v, 1, 1000, kTickMs) / 1000.0;
    return t;
}

int firstTickMs(const QStringList& arguments, const Timing& timing) {
    const bool reboot = arguments.size() > 1 && arguments.at(1).toLower().contains(QLatin1String("reboot"));
    return timing.ms(reboot ? 60000 : 10000);
}

WatchList loadWatchList(const fs::path& base) {
    WatchList list;
    const fs::path dir = common::findOrMakeFolder(base, "killexec");
    for (const common::ListedName& name : common::listSorted(dir, "*.runs")) {
        if (list.entries.size() >= kMaxWatched) break;
        const auto lines = common::readLines(name.in(dir));
        if (!lines) {
            list.errors.push_back("Cannot read " + name.in(dir).string());
            continue;
        }
        execs e;
        e.appname = common::lineAt(*lines, 0);
        e.appexe = common::lineAt(*lines, 1);
        e.params = common::lineAt(*lines, 2);
        e.activetm = common::intAt(*lines, 3, kLimitMin, kLimitMax, kLimitDefault);
        e.inactivetm = common::intAt(*lines, 4, kLimitMin, kLimitMax, kLimitDefault);
        e.alivefile = common::lineAt(*lines, 5);
        list.entries.push_back(std::move(e));
    }
    return list;
}

Watchdog::Watchdog(fs::path base, Timing timing, MemoSink memo)
    : base_(std::move(base)), timing_(timing), memo_(std::move(memo)) {}

fs::path Watchdog::file(std::string_view name) const { return common::findCaseInsensitive(base_, name); }

void Watchdog::load() {
    std::error_code ec;
    fs::create_directories(file("logs"), ec);
    WatchList list = loadWatchList(base_);
    entries_ = std::move(list.entries);
    for (const auto& error : list.errors) log(q(error));
}

void Watchdog::log(const QString& message) {
    const QString line = stamp() + QStringLiteral(": ") + message;
    if (memo_) memo_(line);
    append(common::toCp1250(line) + "\r\n");
}

void Watchdog::append(const std::string& line) {
    const fs::path path = file("logs/wdt.log");
    const bool failing = !unwritten_.empty();
    if (line.empty() && !failing) return; // an empty line only writes what waits
    if (!line.empty()) {
        if (unwritten_.size() < kMaxUnwritten)
            unwritten_.push_back(line);
        else
            ++droppedLines_;
    }
    std::string bytes;
    if (const std::string rotateError = common::rotatelog(path, kLogLimit); !rotateError.empty())
        bytes += common::toCp1250(QString::fromStdString(rotateError)) + "\r\n";
    if (droppedLines_ > 0)
        bytes += common::toCp1250(stamp()) + ": " + std::to_string(droppedLines_) +
                 " log lines were lost while the log could not be written\r\n";
    for (const auto& l : unwritten_) bytes += l;
    // All or nothing: a cut line would be written twice once space returns.
    const auto disk = path;
    int fd = ::open(disk.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    const bool made = fd < 0 && errno == ENOENT;
    if (made) fd = ::open(disk.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    int err = fd < 0 ? errno : 0;
    if (fd >= 0) {
        // A part the disk took is cut back: the whole text goes again with the next line.
        err = common::appendOrNothing(fd, bytes);
        if (::close(fd) != 0 && !err && errno != EINTR) err = errno;
        if (err && made) ::unlink(disk.c_str());
    }
    if (!err) {
        unwritten_.clear();
        droppedLines_ = 0;
        return;
    }
    // Said once per outage; the lines wait for the next log line that fits.
    if (!failing) {
        const QString failed =
            QStringLiteral("Cannot write %1: %2").arg(QString::fromStdString(path.string()),
                                                       QString::fromLocal8Bit(std::strerror(err)));
        if (memo_) memo_(failed);
        std::fprintf(stderr, "%s\n", qPrintable(failed));
    }
}

Watchdog::TickResult Watchdog::tick() {
    TickResult r;
    r.nextIntervalMs = timing_.ms(kTickMs);
    append({}); // log lines a full disk held back
    // A failing renewal is logged once and the watch goes on; a stopped tick
    // would leave every program unwatched until someone restarts reaper.
    const auto renewed = common::renewKeepAlive(file("wdt.blk"));
    if (!renewed && !keepAliveFailing_) log(QString::fromStdString(renewed.error));
    keepAliveFailing_ = !renewed;
    std::error_code ec;
    r.quit = fs::exists(file("wdtkill.cfg"), ec);
    if (!fs::exists(file("wdtdisable.cfg"), ec)) {
        for (auto& e : entries_) {
            try {
                if (const int ms = checkifrunningok(e)) r.nextIntervalMs = ms;
            } catch (const std::exception& ex) {
                log(QStringLiteral("Error watching %1: %2")
                        .arg(quoted(q(e.appname)), QString::fromLocal8Bit(ex.what())));
            }
        }
    }
    return r;
}

int Watchdog::checkifrunningok(execs& e) {
    const int A = e.activetm;
    const int B = e.inactivetm;
    const QString title = q(e.appname);
    // A title, never opened: the folder shown as text.
    const std::string P = common::shownName((base_ / "bin").string()) + "/" + e.appexe;
    const QString exeTitle = q(fileNameOf(e.appexe));
    int interval = 0;

    if (!exeTitle.isEmpty() && platform::windowExists(exeTitle)) {
        softkill(exeTitle);
        softkill(title);
        e.starts.running.reset(); // closed, or beyond closing: its absence is its own
        e.counter = 0;
        e.inactivecounter = B + 1;
        return timing_.ms(kAfterCloseMs);
    }

    // The program's own lock says first whether it runs: a window with its
    // title may be another program's, and closing that one by the title
    // would stop a healthy neighbour while this program stays down.
    const fs::path program = common::isSafeName(e.appexe) ? platform::resolveStoredExe(base_, e.appexe) : fs::path();
    const RunningLock lock = runningLock(base_, program.filename().string());
    auto& started = e.starts.running;
    if (lock.holder) started = lock.holder; // watched as if started here
    const bool startedRuns = started && platform::isRunning(*started);
    // Only the running copy's windows are its own.
    const pid_t owner = lock.holder ? lock.holder->pid : lock.known && startedRuns ? started->pid : 0;

    if (e.alivefile.empty()) {
        const bool present = lock.known ? lock.holder.has_value() : platform::windowExists(title);
        if (present) {
            ++e.counter;
            e.inactivecounter = 0;
        } else {
            ++e.inactivecounter;
            e.counter = 0;
        }
        if (e.counter > A) {
            e.counter = e.inactivecounter = 0;
            softkill(title, owner);
            e.starts.running.reset();
            interval = timing_.ms(kAfterCloseMs);
        }
        if (e.inactivecounter > B) {
            e.counter = e.inactivecounter = 0;
            if (StartProgram(e)) interval = timing_.ms(kAfterStartMs);
        }
        return interval;
    }

    // A copy this watchdog started that shows no window (or has not taken
    // its lock yet) is judged by its keep-alive alone, as one with a window
    // is: a hung one must not stay.
    const bool window = platform::windowExists(title, owner);
    const bool running = lock.holder || startedRuns || (!lock.known && window);
    if (!running) {
        e.inactivecounter = 0;
        if (StartProgram(e)) interval = timing_.ms(kAfterStartMs);
    } else if (e.inactivecounter >= B && stale(e.alivefile, B)) {
        if (window) {
            KillUntilGone(q(P), owner);
            KillUntilGone(title, owner);
        }
        EndStarted(e);
        e.inactivecounter = 0;
        interval = timing_.ms(kAfterCloseMs);
    }
    ++e.inactivecounter;
    return interval;
}

platform::SoftkillResult Watchdog::softkill(const QString& title, pid_t owner) {
    return platform::softkill(
        title, handlers_,
        [this](platform::SoftkillMessage m, const QString& t) { log(platform::softkillText(m, quoted(t))); },
        platform::SoftkillTiming{}.scaled(timing_.scale), owner);
}

void Watchdog::KillUntilGone(const QString& title, pid_t owner) {
    for (int round = 0; round < kKillRounds && platform::windowExists(title, owner); ++round) {
        const auto r = softkill(title, owner);
        // A window that survived its sequence is not attacked again.
        if (r == platform::SoftkillResult::HandledAlready || r == platform::SoftkillResult::Stayed) break;
    }
}

void Watchdog::EndStarted(execs& e) {
    auto& running = e.starts.running;
    if (running && platform::isRunning(*running)) {
        const pid_t pid = running->pid;
        log(QStringLiteral("Ending process %1 of %2: its keep-alive file is stale").arg(pid).arg(quoted(q(e.appname))));
        // The program and what it started itself, when it leads a group of its own.
        const pid_t target = ::getpgid(pid) == pid ? -pid : pid;
        ::kill(target, SIGTERM);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timing_.ms(kEndGraceMs));
        while (platform::isRunning(*running) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (platform::isRunning(*running)) ::kill(target, SIGKILL);
    }
    running.reset();
}

bool Watchdog::StartProgram(execs& e) {
    if (e.appexe.empty()) return true;
    // The name comes from a file: it must not lead out of "bin".
    const fs::path program = common::isSafeName(e.appexe) ? platform::resolveStoredExe(base_, e.appexe) : fs::path();
    if (program.empty()) {
        log(QStringLiteral("Refused to start program with unsafe name: ") + quoted(q(e.appexe)));
        return true;
    }
    auto& s = e.starts;
    // A program without a window is never seen by title: the copy this
    // watchdog started still runs.
    if (s.running && platform::isRunning(*s.running)) return false;
    s.running.reset();
    // Started by someone else (domora, a person, an earlier watchdog) and not
    // seen by its window: a second copy would only end at once. It is
    // watched as if started here. So with one on its way out, whose last
    // thread holds the lock still: it is started once the lock is free.
    if (auto lock = runningLock(base_, program.filename().string()); lock.holder || lock.ending) {
        if (lock.holder) s.running = lock.holder;
        return false;
    }
    std::string why;
    if (!platform::registryWritable(&why)) {
        if (!s.blind)
            log(QStringLiteral("Not starting %1: cannot tell whether it runs (%2)")
                    .arg(quoted(q(e.appname)), QString::fromLocal8Bit(why.c_str())));
        s.blind = true;
        return false;
    }
    const auto now = std::chrono::steady_clock::now();
    if (s.blind) {
        // The programs that ran unseen register now: give them the time.
        s.blind = false;
        s.settled = now + std::chrono::milliseconds(platform::kRegistrySettleMs);
    }
    if (now < s.settled) return false;
    if (s.skip > 0) {
        --s.skip;
        return false;
    }
    const QString path = QString::fromStdString(program.string());
    if (s.failed == 0) log(QStringLiteral("Executing: ") + path);
    const auto r = platform::startProgram(
        platform::Command{program, platform::argBytes(platform::splitParameters(q(e.params))), program.parent_path()},
        platform::Session::Own);
    if (!r.ok()) {
        if (s.failed == 0) log(QStringLiteral("Start failed: %1; trying again less often").arg(r.error));
        // Each failure doubles the attempts passed over, up to kMaxStartSkip.
        s.skip = std::min(kMaxStartSkip, (1 << std::min(s.failed, 16)));
        ++s.failed;
        return true;
    }
    if (s.failed > 0) log(QStringLiteral("Executing: ") + path);
    s.failed = 0;
    s.running = platform::processIdentity(static_cast<pid_t>(r.pid));
    return true;
}

fs::path alivePath(const fs::path& base, const std::string& line) {
    // The installation writes its base directory's bytes and a name after
    // them; the name, and a path a person typed, are text and take the
    // naming rule, as the program that renews the file named it.
    const std::string& bytes = base.native();
    if (!bytes.empty() && line.size() > bytes.size() && line.compare(0, bytes.size(), bytes) == 0) {
        std::string rest = line.substr(bytes.size());
        while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
        if (common::isTextPathName(rest)) return common::textPath(base, rest);
    }
    return common::systemPath(common::diskName(line));
}

bool Watchdog::stale(const std::string& path, int seconds) const {
    const auto written = platform::lastWriteTime(alivePath(base_, path));
    if (!written) return true;
    const double limitSeconds = seconds * 0.9999936 * timing_.scale;
    const auto age = std::chrono::duration<double>(platform::WallClock::now() - *written).count();
    return age > limitSeconds;
}

} // namespace reaper
