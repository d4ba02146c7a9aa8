/*
 * Counts, tick by tick, how long each configured program's window has been present or absent, and
 * closes or starts the program once a limit is passed. Checks run on the object's thread and hand
 * closings to one worker through a mutex-guarded queue; the worker answers with queued calls, so
 * counters, busy counts and start records need no lock. The list must be loaded before priming and
 * ticking, because both walk exe, whose positions also index the per-program vectors.
 */
#include "common/fsx.h"
#include "domora/config/supervisor.h"

#include "common/codepage.h"
#include "common/names.h"
#include "common/textfile.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/window_registry.h"

#include <QMetaObject>

namespace domora {

namespace fs = common::fsx;

namespace {

constexpr int kLimitMin = 1;
constexpr int kLimitMax = 100000000;
constexpr int kLimitDefault = 60;

QString q(const std::string& cp1250) { return common::fromCp1250(cp1250); }

std::string fileNameOf(const std::string& stored) {
    const auto cut = stored.find_last_of("/\\");
    return cut == std::string::npos ? stored : stored.substr(cut + 1);
}

} // namespace

std::vector<execs> loadexeapps(const fs::path& base) {
    std::vector<execs> out;
    const fs::path dir = common::findCaseInsensitive(base, "exec");
    std::error_code ec;
    fs::create_directories(dir, ec);
    for (const common::ListedName& listed : common::listSorted(dir, "*.runs")) {
        // The Supervisor's per-program vectors have kMaxExecs places, so an eleventh entry would
        // index past them.
        if (out.size() >= kMaxExecs) break;
        // A missing or unreadable file reads as empty lines, as a missing line does.
        const std::vector<std::string> lines = common::readLines(listed.in(dir)).value_or(std::vector<std::string>{});
        execs e;
        e.appname = common::lineAt(lines, 0);
        e.appexe = common::lineAt(lines, 1);
        e.params = common::lineAt(lines, 2);
        // Seconds become ticks by integer division: 60 gives 6, 19 gives 1, and anything below 10
        // gives 0, so that the first tick counted already passes the limit.
        e.activetm = common::intAt(lines, 3, kLimitMin, kLimitMax, kLimitDefault) / 10;
        e.inactivetm = common::intAt(lines, 4, kLimitMin, kLimitMax, kLimitDefault) / 10;
        out.push_back(std::move(e));
    }
    return out;
}

// The worker thread starts inside this initializer list; worker_ is declared last, so the mutex,
// the queue and stop_ exist before work() uses them.
Supervisor::Supervisor(fs::path base, QString selfTitle, Hooks hooks, platform::SoftkillTiming timing)
    : base_(std::move(base)), selfTitle_(std::move(selfTitle)), hooks_(std::move(hooks)), timing_(timing),
      busy_(kMaxExecs, 0), started_(kMaxExecs), blind_(kMaxExecs, false), settled_(kMaxExecs), worker_([this] { work(); }) {}

// Waiting jobs are dropped, but a close sequence already under way runs to its end before join
// returns.
Supervisor::~Supervisor() {
    {
        std::lock_guard lock(mx_);
        stop_ = true;
        jobs_.clear();
    }
    cv_.notify_all();
    worker_.join();
}

void Supervisor::loadexeapps() { exe = domora::loadexeapps(base_); }

// Puts both counters on their limits, so whichever one the next check raises passes it: with a
// limit of 6 it becomes 7, while the other falls to 0.
void Supervisor::prime() {
    for (execs& e : exe) {
        e.inactivecounter = e.inactivetm;
        e.counter = e.activetm;
    }
}

bool Supervisor::closing(std::size_t index) const { return index < busy_.size() && busy_[index] > 0; }

bool Supervisor::closing() const {
    for (int b : busy_)
        if (b > 0) return true;
    return false;
}

bool Supervisor::tick() {
    if (!selfTitle_.isEmpty() && platform::windowExists(selfTitle_)) {
        if (hooks_.shutdown) hooks_.shutdown();
        return false;
    }
    for (std::size_t i = 0; i < exe.size(); ++i) checkifrunningok(i);
    return true;
}

void Supervisor::checkifrunningok(std::size_t index) {
    // The counters of a program whose close sequence still runs wait for it.
    if (closing(index)) return;
    execs& e = exe[index];
    const QString title = q(e.appname);
    const QString exeTitle = q(fileNameOf(e.appexe));
    const int i = static_cast<int>(index);

    // This case goes before the title check. The absence counter is set beyond its limit, so the
    // first check after the close sequence that finds neither window starts the program without
    // the usual wait.
    if (!exeTitle.isEmpty() && platform::windowExists(exeTitle)) {
        softkill(i, {exeTitle, title});
        e.counter = 0;
        e.inactivecounter = e.inactivetm + 1;
        return;
    }
    if (!title.isEmpty() && platform::windowExists(title)) {
        ++e.counter;
        e.inactivecounter = 0;
    } else {
        ++e.inactivecounter;
        e.counter = 0;
    }
    // With a limit of 6 the seventh tick in a row acts. Both counters then restart at 0, so a
    // close or start that did not work is tried again only after another full run.
    if (e.counter > e.activetm) {
        e.counter = e.inactivecounter = 0;
        softkill(i, {title});
    }
    if (e.inactivecounter > e.inactivetm) {
        e.counter = e.inactivecounter = 0;
        start(index);
    }
}

void Supervisor::start(std::size_t index) {
    const execs& e = exe[index];
    if (e.appexe.empty()) return;
    // The name comes from a file: it must not lead out of "bin".
    const fs::path program = common::isSafeName(e.appexe) ? platform::resolveStoredExe(base_, e.appexe) : fs::path();
    if (program.empty()) {
        if (hooks_.admem) hooks_.admem("Refused to start program with unsafe name: \"" + e.appexe + "\"");
        return;
    }
    const std::string what = e.appexe + '\n' + e.params;
    // Program and parameters are compared too, because after a reload this position may belong to
    // another entry, which the old process must not hold back.
    if (started_[index] && started_[index]->what == what && platform::isRunning(started_[index]->process)) return;
    std::string why;
    if (!platform::registryWritable(&why)) {
        if (!blind_[index] && hooks_.admem)
            hooks_.admem("Not starting \"" + e.appname + "\": cannot tell whether it runs (" + why + ")");
        blind_[index] = true;
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (blind_[index]) {
        // The programs that ran unseen register now: give them the time.
        blind_[index] = false;
        settled_[index] = now + std::chrono::milliseconds(platform::kRegistrySettleMs);
    }
    if (now < settled_[index]) return;
    // Like the shell start it stands for, a failed start says nothing: the
    // counters bring the next attempt.
    const auto r = platform::startProgram(platform::Command{
        program, platform::argBytes(platform::splitParameters(q(e.params))), program.parent_path()});
    // The old record goes first, so a failed start, or a process whose identity cannot be read,
    // leaves none to block the next attempt.
    started_[index].reset();
    if (const auto p = r.ok() ? platform::processIdentity(static_cast<pid_t>(r.pid)) : std::nullopt)
        started_[index] = Started{*p, what};
}

// The busy count rises before the job is queued, so closing() is true from here until the worker's
// queued call lowers it. Call this on the object's thread: busy_ has no lock.
void Supervisor::softkill(int index, std::vector<QString> titles) {
    ++busy_[static_cast<std::size_t>(index)];
    {
        std::lock_guard lock(mx_);
        jobs_.push_back(Job{index, std::move(titles)});
    }
    cv_.notify_one();
}

void Supervisor::work() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mx_);
            cv_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
            if (stop_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        auto log = [this](platform::SoftkillMessage m, const QString& t) {
            const std::string line =
                common::toCp1250(platform::softkillText(m, QLatin1Char('"') + t + QStringLiteral(" \"")));
            QMetaObject::invokeMethod(
                this,
                [this, line] {
                    if (hooks_.admem) hooks_.admem(line);
                },
                Qt::QueuedConnection);
        };
        for (const QString& title : job.titles) {
            {
                std::lock_guard lock(mx_);
                if (stop_) return;
            }
            platform::softkill(title, handlers_, log, timing_);
        }
        // Queued after this job's log lines, so those reach the hook before closeFinished is
        // emitted.
        QMetaObject::invokeMethod(
            this,
            [this, index = job.index] {
                --busy_[static_cast<std::size_t>(index)];
                // Closed, or beyond closing: its absence from now on is its own.
                started_[static_cast<std::size_t>(index)].reset();
                emit closeFinished(index);
            },
            Qt::QueuedConnection);
    }
}

} // namespace domora
