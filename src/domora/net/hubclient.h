#pragma once
// domora's client of the Linkora hub over the TCP 9876 link: a query
// connection (the hub streams device status frames) or a transparent one
// (bus frames both ways). Runs on its own thread; after a drop it connects
// again after a pause that doubles up to maxPauseMs.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "common/tcplink.h"

namespace domora {

struct Globals;

struct HubTiming {
    int connectMs = 5000;
    int promptTimeoutMs = 5000; // TimeOutClientSocket: 1000 ticks of 5 ms
    int quietMs = 20;           // a transparent frame ends after this silence
    int firstPauseMs = 1000;
    int maxPauseMs = 60000;
};

class HubClient {
public:
    struct Hooks {
        // One status answer of 1 to 299 bytes, as received.
        std::function<void(std::span<const std::uint8_t>)> queryAnswer;
        // The bytes of one transparent delivery (ReadFromEthernet).
        std::function<void(std::span<const std::uint8_t>)> transparentFrame;
        // `/tcpquery` in transparent mode: the polling loop starts.
        std::function<void()> startAutoQuery;
    };
    using Timing = HubTiming;
    static constexpr std::size_t kTransparentLimit = 4096; // rxbufff is bounded

    // SocketStatus values.
    enum : int { WaitChallenge = 0, WaitPrompt = 1, QueryAnswers = 4, TransparentData = 5 };

    HubClient(std::string host, int port, common::tcplink::LinkKey key, const Globals& globals, Hooks hooks,
              Timing timing = {});
    ~HubClient(); // KillSocket()
    HubClient(const HubClient&) = delete;
    HubClient& operator=(const HubClient&) = delete;

    // sendsoc: 1 query, 3 transparent serial channel 1.
    void sendsoc(int mode);
    // Ends the connection and stops connecting again.
    void KillSocket();

    bool tcpgatewayenabled() const { return gateway_.load(); }
    int SocketStatus() const { return status_.load(); }
    int sessionsOpened() const { return sessions_.load(); }
    // SendViaTcp: false when no transparent connection took the bytes.
    bool SendViaTcp(std::span<const std::uint8_t> bytes);

private:
    void run();
    bool session(int fd);
    void pause(int ms);

    std::string host_;
    int port_;
    common::tcplink::LinkKey key_;
    const Globals& g_;
    Hooks hooks_;
    Timing timing_;
    int mode_ = 1;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> gateway_{false};
    std::atomic<int> status_{WaitChallenge};
    std::atomic<int> sessions_{0};
    int wakeFd_ = -1;
    std::mutex sendMutex_;
    int fd_ = -1; // guarded by sendMutex_
    std::thread thread_;
};

} // namespace domora
