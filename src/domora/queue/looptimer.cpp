/*
 * Runs one QTimer whose timeouts tick the attached event queue, and carries changes over to the
 * timer's thread. Requests through set are applied by applyTimer and then reported to the queue,
 * while setInterval and enable skip that report. With no queue attached, a timeout does nothing.
 */
#include "domora/queue/looptimer.h"

#include "domora/core/messages.h"
#include "domora/queue/eventqueue.h"

#include <QThread>
#include <QTimer>

namespace domora {

void applyTimer(QTimer* t, TimerMode mode, int ms) {
    // A new interval restarts a running timer; the same one changes nothing.
    auto setInterval = [t](int v) {
        if (v > 0 && t->interval() != v) t->setInterval(v);
    };
    switch (mode) {
    case TimerMode::Stop:
        t->stop();
        // Stored after the stop, so the new interval cannot restart the countdown.
        setInterval(ms);
        break;
    case TimerMode::Start:
        setInterval(ms);
        // Start with 5000 on a timer running at 30000: setInterval has already restarted it, so
        // start is skipped.
        if (!t->isActive()) t->start();
        break;
    case TimerMode::RestartIfRunning:
        if (t->isActive()) setInterval(ms);
        break;
    case TimerMode::StartIfStopped:
        if (!t->isActive()) {
            setInterval(ms);
            t->start();
        }
        break;
    }
}

LoopTimer::LoopTimer() : timer_(std::make_unique<QTimer>()) {
    timer_->setObjectName(QStringLiteral("AutoQuery"));
    timer_->setInterval(30000);
    QObject::connect(timer_.get(), &QTimer::timeout, timer_.get(), [this] {
        if (queue_) guarded("Error in AutoQuery: ", [this] { queue_->AutoQueryTimer(); });
    });
}

// Defined here because unique_ptr needs the complete QTimer to delete it.
LoopTimer::~LoopTimer() = default;

// Calls queued to a timer that is gone by then are dropped with it.
template <class F>
void LoopTimer::onOwnThread(F&& f) {
    if (QThread::currentThread() == timer_->thread())
        f();
    else
        QMetaObject::invokeMethod(timer_.get(), std::forward<F>(f), Qt::QueuedConnection);
}

void LoopTimer::set(TimerMode mode, int ms) {
    // Captured by value, since the call may run after set has returned.
    onOwnThread([this, mode, ms] {
        applyTimer(timer_.get(), mode, ms);
        if (queue_) queue_->timerSetOutside(mode, ms);
    });
}

void LoopTimer::setInterval(int ms) {
    onOwnThread([this, ms] {
        if (ms > 0 && timer_->interval() != ms) timer_->setInterval(ms);
    });
}

void LoopTimer::enable(bool on) {
    onOwnThread([this, on] {
        if (!on)
            timer_->stop();
        else if (!timer_->isActive())
            timer_->start();
    });
}

int LoopTimer::interval() const { return timer_->interval(); }
bool LoopTimer::active() const { return timer_->isActive(); }

void LoopTimer::serve(EventQueue* queue) { queue_ = queue; }

void LoopTimer::leave(EventQueue* queue) {
    // A queue that leaves after another was attached must not detach its successor.
    if (queue_ == queue) queue_ = nullptr;
}

} // namespace domora
