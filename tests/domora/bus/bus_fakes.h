/*
 * Stands in for the two ends of the bus code in tests: the text lines it reports and the frames it
 * writes. LineCapture takes over the process's line sink for its lifetime, and its mutex lets a
 * test read or wait while another thread reports. FakeWriter funnels its four write calls through
 * record(), which either stores the frame or plays a failed line; it has no lock.
 */
#pragma once
// Small fakes shared by the bus tests.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "domora/bus/comm.h"
#include "domora/core/messages.h"

namespace domora::testing {

// Collects the results-window lines while alive.
class LineCapture {
public:
    LineCapture() {
        // The sink holds this, so captures must end in reverse order of their creation, or a sink
        // to a dead object is put back.
        previous_ = setLineSink([this](const Line& l) {
            {
                std::lock_guard lock(mx_);
                lines_.push_back(l.text);
            }
            cv_.notify_all();
        });
    }
    ~LineCapture() { setLineSink(previous_); }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mx_);
        return lines_;
    }
    bool has(const std::string& text) const { return count(text) > 0; }
    // The lines that hold text.
    std::size_t count(const std::string& text) const {
        std::size_t n = 0;
        // Adds 0 or 1 per line: a line holding the text twice counts once.
        for (const auto& l : lines()) n += l.find(text) != std::string::npos;
        return n;
    }

    // Lines captured before the call count too, so a line that came early is not missed; false
    // means the timeout ran out.
    bool waitFor(const std::string& text, std::chrono::milliseconds timeout) const {
        std::unique_lock lock(mx_);
        return cv_.wait_for(lock, timeout, [&] {
            for (const auto& l : lines_)
                if (l.find(text) != std::string::npos) return true;
            return false;
        });
    }

private:
    mutable std::mutex mx_;
    mutable std::condition_variable cv_;
    std::vector<std::string> lines_;
    LineSink previous_;
};

// A writer that records the command buffers handed to it.
struct FakeWriter : BusWriter {
    struct Call {
        std::string how;
        bus::Bytes cmd;
        bool insert = false;
    };
    std::vector<Call> calls; // the frames that went out
    int clears = 0;
    int failNext = 0; // so many writes fail (a line gone for a moment) and go nowhere
    bool write_bin_rs232(std::span<const std::uint8_t> c, bool insert) override {
        return record({"bin", bus::Bytes(c.begin(), c.end()), insert});
    }
    bool Write_rs232(std::span<const std::uint8_t> c) override {
        return record({"text", bus::Bytes(c.begin(), c.end())});
    }
    bool Write_rs232_TCP(std::span<const std::uint8_t> c) override {
        return record({"textTCP", bus::Bytes(c.begin(), c.end())});
    }
    bool write_bin_rs232_TCP(std::span<const std::uint8_t> c) override {
        return record({"binTCP", bus::Bytes(c.begin(), c.end())});
    }
    bool record(Call call) {
        // With failNext = 2, two writes return false unrecorded and the third is stored.
        if (failNext > 0) {
            --failNext;
            return false;
        }
        calls.push_back(std::move(call));
        return true;
    }
    void clearWasSend() override { ++clears; }
};

inline bus::Bytes bytes(std::initializer_list<int> v) {
    bus::Bytes b;
    // Keeps the low eight bits: 256 becomes 0, -1 becomes 255.
    for (int x : v) b.push_back(static_cast<std::uint8_t>(x));
    return b;
}

inline bus::Bytes cat(bus::Bytes a, const std::string& text) {
    a.insert(a.end(), text.begin(), text.end());
    return a;
}

} // namespace domora::testing
