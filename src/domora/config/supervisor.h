#pragma once
// domora's helper-program supervisor: the programs of "exec/*.runs" are
// looked for by window title every tick; one absent too long is started, one
// present too long is closed, one that shows a window titled with its own
// file name is closed and started again. A program it started and that still
// runs is not started again, nor is anything started while the window
// registry cannot be written (a full disk): then it cannot tell. The close sequence is reaper's
// (src/platform); here it runs on a worker thread so the GUI thread keeps
// answering, and a program whose sequence still runs is left alone by the
// ticks until it has finished.
#include <QObject>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/softkill.h"
#include "platform/window_registry.h"

namespace domora {

// One supervised program (a descriptor of "exec").
struct execs {
    std::string appname; // window title
    std::string params;
    std::string appexe; // program file name in "bin", as stored ("X.exe")
    int activetm = 6;   // ticks it may be present in a row
    int inactivetm = 6; // ticks it may be absent in a row
    int counter = 0;
    int inactivecounter = 0;
};

inline constexpr std::size_t kMaxExecs = 10;

// Creates "exec" when missing and reads at most ten "*.runs" in name order;
// the limits are seconds (1 .. 100000000, default 60) turned into ticks.
std::vector<execs> loadexeapps(const std::filesystem::path& base);

class Supervisor : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        // A results line (CP1250).
        std::function<void(const std::string&)> admem;
        // The main form's "Shut down".
        std::function<void()> shutdown;
    };

    // `selfTitle`: domora's own file name, the title of the window that
    // makes it shut down.
    Supervisor(std::filesystem::path base, QString selfTitle, Hooks hooks, platform::SoftkillTiming timing = {});
    ~Supervisor() override;

    std::vector<execs> exe;
    void loadexeapps();

    // The priming about a minute after start: running programs are closed
    // and absent ones started at the first tick.
    void prime();
    // One supervision tick; false when the self check shut domora down.
    bool tick();
    void checkifrunningok(std::size_t index);

    // True while a close sequence of that program runs or waits.
    bool closing(std::size_t index) const;
    // True while any close sequence runs or waits.
    bool closing() const;

signals:
    // A close sequence has ended (on the GUI thread).
    void closeFinished(int index);

private:
    struct Job {
        int index;
        std::vector<QString> titles;
    };
    void softkill(int index, std::vector<QString> titles);
    void start(std::size_t index);
    void work();

    std::filesystem::path base_;
    QString selfTitle_;
    Hooks hooks_;
    platform::SoftkillTiming timing_;
    std::vector<int> busy_; // close sequences pending per program (GUI thread)
    // What each program's last start made, while it runs: a program without
    // a window is never seen by title and must not be started again.
    struct Started {
        platform::ProcessIdentity process;
        std::string what; // program and parameters
    };
    std::vector<std::optional<Started>> started_;
    std::vector<bool> blind_; // "cannot tell" said for this program
    std::vector<std::chrono::steady_clock::time_point> settled_; // no start before this

    // The worker and the table of handled windows, which only it touches.
    platform::HandledWindows handlers_;
    std::mutex mx_;
    std::condition_variable cv_;
    std::deque<Job> jobs_;
    bool stop_ = false;
    std::thread worker_;
};

} // namespace domora
