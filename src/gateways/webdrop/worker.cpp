/*
 * Runs posted jobs one after another on a single thread, handing them over through a queue that
 * mutex_ guards together with stopping_.
 */
#include "gateways/webdrop/worker.h"

#include <exception>

namespace webdrop {

// thread_ is the last member, so the mutex and the queue exist before loop() starts using them.
Worker::Worker(LogFn log) : log_(std::move(log)), thread_([this] { loop(); }) {}

Worker::~Worker() { stop(); }

void Worker::post(std::function<void()> job) {
    std::lock_guard<std::mutex> l(mutex_);
    jobs_.push_back(std::move(job));
    wake_.notify_one();
}

void Worker::stop() {
    {
        std::lock_guard<std::mutex> l(mutex_);
        stopping_ = true;
        jobs_.clear();
        wake_.notify_one();
    }
    // The destructor calls stop() again after an explicit stop; joinable() is then false.
    if (thread_.joinable()) thread_.join();
}

void Worker::loop() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> l(mutex_);
            wake_.wait(l, [this] { return stopping_ || !jobs_.empty(); });
            if (stopping_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Nothing may leave the worker: a failing step is a log line.
        try {
            job();
        } catch (const std::exception& e) {
            log_(std::string("Error: ") + e.what(), true);
        }
    }
}

} // namespace webdrop
