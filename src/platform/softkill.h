#pragma once
// The graded close that both supervisors (domora's and reaper) run on a
// program's window: a close request, then a quit request, then killing the
// owner, each followed by a short wait. A table of handled windows keeps a
// window that survived all three from being attacked again until no window
// with its title is left.

#include "platform/window_registry.h"

#include <QString>

#include <array>
#include <cstddef>
#include <functional>

namespace platform {

// Window handles whose close sequence has run. Bounded: when all entries are
// taken, the oldest one gives way, so a new window is still handled.
class HandledWindows {
public:
    static constexpr std::size_t HANDLERS_COUNT = 100;

    void clearhandlers();
    bool indexofhandler(const WindowHandle& handle) const;
    // True when the handle was not in the table and has been added.
    bool addhandleindex(const WindowHandle& handle);
    std::size_t size() const { return used_; }

private:
    std::array<WindowHandle, HANDLERS_COUNT> handlers_{};
    std::size_t used_ = 0;
    std::size_t next_ = 0; // where the next handle goes once the table is full
};

struct SoftkillTiming {
    int closeTimeoutMs = 1500;
    int pollMs = 500;
    int closePolls = 5;
    int quitPolls = 5;
    int killPolls = 3;
    // Every time above multiplied by scale (tests run faster with less than 1).
    SoftkillTiming scaled(double scale) const;
};

enum class SoftkillMessage { Trying, NotClosed, NotQuit, NotKilled };

enum class SoftkillResult {
    NoWindow,       // nothing with the title
    HandledAlready, // its sequence ran before; nothing sent
    Closed,         // went after the close request
    Quit,           // went after the quit request
    Killed,         // went after its owner was killed
    Stayed          // still there after all three
};

using SoftkillLog = std::function<void(SoftkillMessage, const QString& title)>;

// Message text for a log line; `quoted` is the title with its quotes as the
// caller writes them.
QString softkillText(SoftkillMessage message, const QString& quoted);

// Runs the close sequence on the first window titled `title`; with an owner,
// only on that process's windows. Blocks the calling thread for the waits
// (about eight seconds at most at scale 1).
SoftkillResult softkill(const QString& title, HandledWindows& handlers, const SoftkillLog& log,
                        const SoftkillTiming& timing = {}, pid_t owner = 0);

} // namespace platform
