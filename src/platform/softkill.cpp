/*
 * Closes a titled window in up to three steps of growing force and remembers in the caller's table
 * which handles have been through them. softkill() looks the window up, enters its handle, then
 * takes each step and polls until the window is gone or the polls run out. The answers to the
 * close and quit requests are not looked at: only the window's disappearance counts.
 */
#include "platform/softkill.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace platform {

void HandledWindows::clearhandlers() {
    handlers_.fill(WindowHandle{});
    used_ = 0;
    next_ = 0;
}

bool HandledWindows::indexofhandler(const WindowHandle& handle) const {
    return handle.valid() &&
           std::find(handlers_.begin(), handlers_.begin() + used_, handle) != handlers_.begin() + used_;
}

bool HandledWindows::addhandleindex(const WindowHandle& handle) {
    if (!handle.valid() || indexofhandler(handle)) return false;
    if (used_ < HANDLERS_COUNT) {
        handlers_[used_++] = handle;
    } else {
        // next_ starts at 0, the oldest slot, and wraps from 99 to 0, so each overwrite hits the
        // entry added longest ago. used_ stays at 100 and the search covers the whole array.
        handlers_[next_] = handle;
        next_ = (next_ + 1) % HANDLERS_COUNT;
    }
    return true;
}

SoftkillTiming SoftkillTiming::scaled(double scale) const {
    // Never below 1 ms: at scale 0.0001, 500 ms gives 0.05, rounds to 0 and is raised to 1. The
    // poll counts are not scaled.
    auto ms = [scale](int v) { return std::max(1, static_cast<int>(std::lround(v * scale))); };
    SoftkillTiming t = *this;
    t.closeTimeoutMs = ms(closeTimeoutMs);
    t.pollMs = ms(pollMs);
    return t;
}

QString softkillText(SoftkillMessage message, const QString& quoted) {
    switch (message) {
    case SoftkillMessage::Trying: return QStringLiteral("Trying to Close application: ") + quoted;
    case SoftkillMessage::NotClosed:
        return QStringLiteral("Application: ") + quoted + QStringLiteral(" not closed So Far, Sending Quit Command");
    case SoftkillMessage::NotQuit:
        return QStringLiteral("Application: ") + quoted + QStringLiteral(" not Quit So Far, Trying Kill Application.");
    case SoftkillMessage::NotKilled:
        return QStringLiteral("Application: ") + quoted + QStringLiteral(" Can not be Killed. Please do it Manually");
    }
    return {};
}

namespace {

// Waits up to `polls` times while the window exists; true when it is gone.
bool waitGone(const WindowHandle& handle, int polls, int pollMs) {
    // Looks before each sleep and once more after the last, so a window already gone costs no
    // wait; 5 polls of 500 ms sleep 2.5 s at most.
    for (int i = 0; i < polls; ++i) {
        if (!windowExists(handle)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
    }
    return !windowExists(handle);
}

} // namespace

SoftkillResult softkill(const QString& title, HandledWindows& handlers, const SoftkillLog& log,
                        const SoftkillTiming& timing, pid_t owner) {
    auto say = [&](SoftkillMessage m) {
        if (log) log(m, title);
    };
    const auto window = findWindow(title, owner);
    if (!window) {
        handlers.clearhandlers();
        return SoftkillResult::NoWindow;
    }
    SoftkillResult result = SoftkillResult::HandledAlready;
    if (handlers.addhandleindex(window->handle)) {
        const WindowHandle& h = window->handle;
        say(SoftkillMessage::Trying);
        closeWindow(*window, timing.closeTimeoutMs);
        if (waitGone(h, timing.closePolls, timing.pollMs)) {
            result = SoftkillResult::Closed;
        } else {
            say(SoftkillMessage::NotClosed);
            quitWindow(*window, timing.closeTimeoutMs);
            if (waitGone(h, timing.quitPolls, timing.pollMs)) {
                result = SoftkillResult::Quit;
            } else {
                say(SoftkillMessage::NotQuit);
                // When the kill fails because the owner ended by itself just before, the window is
                // gone all the same; the next branch counts that as Killed too.
                if (terminateWindowOwner(h) && waitGone(h, timing.killPolls, timing.pollMs)) {
                    result = SoftkillResult::Killed;
                } else if (!windowExists(h)) {
                    result = SoftkillResult::Killed;
                } else {
                    say(SoftkillMessage::NotKilled);
                    result = SoftkillResult::Stayed;
                }
            }
        }
    }
    // Asked by title, not by handle: a second window with the same title keeps the table filled.
    if (!windowExists(title, owner)) handlers.clearhandlers();
    return result;
}

} // namespace platform
