#pragma once
// The main loop's timer `AutoQuery` and the one way anything drives it: the
// bus, the status decoder, the network side and the forms set it from
// outside the loop, the event queue moves it from inside its ticks, and the
// timer ticks the queue.
//
// The rules are those of the timer the loop was written for: enabling a
// running timer does nothing; a new interval restarts a running timer; the
// timer is touched only on its own thread (a call from another thread is
// queued there). A change from outside the loop is announced to the queue,
// which then settles back on its next tick; the queue's own moves are not.
#include "domora/bus/bushooks.h"

#include <memory>

class QTimer;

namespace domora {

class EventQueue;

// Applies a timer request to `timer` with the rules above (on its thread).
void applyTimer(QTimer* timer, TimerMode mode, int intervalMs);

class LoopTimer {
public:
    // 30000 ms and stopped, on the calling thread (the GUI thread).
    LoopTimer();
    ~LoopTimer();
    LoopTimer(const LoopTimer&) = delete;
    LoopTimer& operator=(const LoopTimer&) = delete;

    // From outside the loop; any thread.
    void set(TimerMode mode, int intervalMs);

    // The loop's own moves. A non-positive interval changes nothing.
    void setInterval(int ms);
    void enable(bool on);

    // The timer's thread only.
    int interval() const;
    bool active() const;

private:
    friend class EventQueue;
    // The queue this timer ticks and tells, until it leaves.
    void serve(EventQueue* queue);
    void leave(EventQueue* queue);
    template <class F>
    void onOwnThread(F&& f);

    std::unique_ptr<QTimer> timer_;
    EventQueue* queue_ = nullptr;
};

} // namespace domora
