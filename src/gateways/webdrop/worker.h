#pragma once
// The FTP worker: one thread that runs the posted jobs in order, so every
// blocking step of the Gateway stays off the GUI thread. A failing job
// becomes a log line; the worker carries on with the next.
#include "gateways/webdrop/gateway.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace webdrop {

class Worker {
public:
    explicit Worker(LogFn log);
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    void post(std::function<void()> job);
    // Drops the jobs not yet begun and waits for the running one.
    void stop();

private:
    void loop();

    LogFn log_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace webdrop
