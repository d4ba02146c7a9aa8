/*
 * Keeps one connection to the hub alive on a worker thread and passes what arrives to the hooks.
 * sendsoc starts the thread, run connects and reconnects, and session answers the challenge, waits
 * for the prompt, sends the mode byte and then delivers query answers or transparent frames. Other
 * threads send through SendViaTcp, which shares fd_ with the worker under sendMutex_. KillSocket
 * stops the thread and must come before sendsoc can start another mode.
 */
#include "domora/net/hubclient.h"

#include "domora/core/globals.h"
#include "domora/core/messages.h"
#include "domora/net/netio.h"

#include <chrono>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace domora {

using namespace common::tcplink;
using SteadyClock = std::chrono::steady_clock;

// Only stores its arguments; nothing connects until sendsoc. The globals are held by reference and
// must outlive the client.
HubClient::HubClient(std::string host, int port, LinkKey key, const Globals& globals, Hooks hooks, Timing timing)
    : host_(std::move(host)), port_(port), key_(key), g_(globals), hooks_(std::move(hooks)), timing_(timing) {}

HubClient::~HubClient() { KillSocket(); }

void HubClient::sendsoc(int mode) {
    if (thread_.joinable()) return; // one hub connection at a time
    net::ignoreSigpipe();
    mode_ = mode;
    stopping_ = false;
    // The descriptor must exist before the thread starts, since pause and readSome wait on it.
    wakeFd_ = net::makeWakeFd();
    thread_ = std::thread([this] { run(); });
}

// Must not be called from a hook: hooks run on thread_, which cannot join itself. A stop during
// connectTcp takes effect only when that call returns, as it is not given the wake descriptor.
void HubClient::KillSocket() {
    if (!thread_.joinable()) return;
    admem("TCP Connection kill socket");
    stopping_ = true;
    net::wake(wakeFd_);
    {
        std::lock_guard lock(sendMutex_);
        if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    }
    // The wake descriptor is closed only after the join, because the worker may still be polling
    // it.
    thread_.join();
    ::close(wakeFd_);
    wakeFd_ = -1;
    status_ = WaitChallenge;
}

// The lock is held for the whole send, so frames from several threads do not mix and run cannot
// close the socket under it.
bool HubClient::SendViaTcp(std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(sendMutex_);
    if (fd_ < 0 || !gateway_) return false;
    return net::sendAll(fd_, bytes, std::chrono::milliseconds(1000)).empty();
}

void HubClient::pause(int ms) {
    pollfd p{wakeFd_, POLLIN, 0};
    ::poll(&p, 1, ms);
}

// With the default timing the pauses run 1, 2, 4, 8, 16, 32 and then 60 seconds. Only a session
// that got as far as the mode byte sets them back to the first; a bare TCP connect does not.
void HubClient::run() {
    int wait = timing_.firstPauseMs;
    while (!stopping_) {
        admem("Connecting to Linkora");
        std::string error;
        const int fd = net::connectTcp(host_, port_, timing_.connectMs, &error);
        if (fd < 0) {
            admem("Connection to Linkora Error");
        } else {
            admem("Connected to Linkora");
            {
                std::lock_guard lock(sendMutex_);
                fd_ = fd;
            }
            ++sessions_;
            const bool served = session(fd);
            {
                // Withdrawn under the lock before the close, so no sender or KillSocket can use a
                // descriptor number the system has given to something else.
                std::lock_guard lock(sendMutex_);
                fd_ = -1;
                gateway_ = false;
            }
            ::close(fd);
            status_ = WaitChallenge;
            if (!stopping_) admem("Disconnect from Linkora");
            if (served) wait = timing_.firstPauseMs;
        }
        if (stopping_) break;
        pause(wait);
        wait = std::min(wait * 2, timing_.maxPauseMs);
    }
}

// Returns whether the mode byte was sent. The steps below are separate ifs, not an else chain, so
// one read holding the challenge, the prompt and the first data passes through all of them.
bool HubClient::session(int fd) {
    status_ = WaitChallenge;
    ChallengeCollector collector;
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timing_.promptTimeoutMs);
    bool served = false;
    std::vector<std::uint8_t> rx;
    SteadyClock::time_point lastByte;
    std::uint8_t buf[UINT16_MAX];
    while (!stopping_) {
        int wait = 100;
        const auto now = SteadyClock::now();
        // One deadline covers the challenge and the prompt together; later the wait is at most 100
        // ms, or less when a frame is about to end.
        if (!served) wait = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count());
        if (!rx.empty())
            wait = std::min(wait, int(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          lastByte + std::chrono::milliseconds(timing_.quietMs) - now)
                                          .count()));
        if (!served && wait <= 0) {
            admem("TCP Connection kill socket");
            return false;
        }
        const std::size_t max = status_ == QueryAnswers ? 301 : sizeof buf;
        const auto r = net::readSome(fd, buf, max, std::max(wait, 0), wakeFd_);
        if (r.status == net::ReadStatus::Closed || r.status == net::ReadStatus::Error) break;
        std::span<const std::uint8_t> data(buf, r.n);
        if (r.status == net::ReadStatus::Data && status_ == WaitChallenge) {
            const auto challenge = collector.feed(data);
            data = {};
            if (challenge) {
                admem("Receive Challange Code");
                const Response resp = calculateResponse(*challenge, key_);
                // The handshake sends without the lock: gateway_ is still false, so SendViaTcp
                // refuses and nobody else writes.
                if (!net::sendAll(fd, resp, std::chrono::milliseconds(1000)).empty()) break;
                admem("Sending Response Code");
                status_ = WaitPrompt;
                // Points at the tail of this read: of 20 bytes with 4 left over, data starts at
                // buf + 16.
                data = std::span<const std::uint8_t>(buf + (r.n - collector.rest().size()), collector.rest().size());
            }
        }
        if (!data.empty() && status_ == WaitPrompt) {
            std::size_t i = 0;
            while (i < data.size() && data[i] != kPrompt) ++i; // anything else: the connection waits
            if (i < data.size()) {
                admem("Accepted");
                const std::uint8_t mode = std::uint8_t(mode_);
                if (mode_ == TCP_QUERY) admem("Receive Query Mode");
                if (!net::sendAll(fd, {&mode, 1}, std::chrono::milliseconds(1000)).empty()) break;
                served = true;
                if (mode_ == TCP_QUERY) {
                    status_ = QueryAnswers;
                } else {
                    status_ = TransparentData;
                    // The line comes first: whoever sees the link up finds it said.
                    admem(g_.tcpqueryen ? "Transparent Uart 1 <-> Ethernet with query enabled"
                                        : "Transparent Uart 1 <-> Ethernet");
                    gateway_ = true;
                    // Comes after gateway_ is set, since SendViaTcp would refuse anything the
                    // polling sends before that.
                    if (g_.tcpqueryen && hooks_.startAutoQuery) hooks_.startAutoQuery();
                }
                data = data.subspan(i + 1);
            } else {
                data = {};
            }
        }
        if (!data.empty() && status_ == QueryAnswers) {
            // One read counts as one answer: 299 bytes are passed on, 300 or more are dropped.
            if (data.size() < 300 && hooks_.queryAnswer) hooks_.queryAnswer(data);
        } else if (!data.empty() && status_ == TransparentData) {
            for (std::uint8_t b : data) {
                // A full buffer goes out before the next byte is added: 5000 bytes in one go give
                // a frame of 4096, and 904 wait for the silence.
                if (rx.size() == kTransparentLimit) {
                    if (hooks_.transparentFrame) hooks_.transparentFrame(rx);
                    rx.clear();
                }
                rx.push_back(b);
            }
            lastByte = SteadyClock::now();
        }
        if (!rx.empty() && SteadyClock::now() - lastByte >= std::chrono::milliseconds(timing_.quietMs)) {
            if (hooks_.transparentFrame) hooks_.transparentFrame(rx);
            rx.clear();
        }
    }
    // Bytes still waiting for their silence when the link closes or a stop comes are delivered as
    // a last frame.
    if (!rx.empty() && hooks_.transparentFrame) hooks_.transparentFrame(rx);
    return served;
}

} // namespace domora
