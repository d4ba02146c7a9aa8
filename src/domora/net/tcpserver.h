#pragma once
// domora's server of the TCP 9876 link: one thread per connection, the
// status stream to at most 40 panels and the event uploads, which become
// direct-event files of the event queue.
//
// Limits: at most kMaxConnections connections at a time, and at most
// kMaxUnauthenticatedPerAddress of one address before they log in (further
// ones are closed at once); every write is bounded (a panel that stops reading is
// dropped after kWriteLimit and holds up no one else); SIGPIPE is ignored.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "common/tcplink.h"
#include "domora/core/registry.h"

namespace domora {

struct Globals;

constexpr int TCPClientConnectionInstanceCount = 40;

// Writes the direct-event file of one uploaded record into "Emails/" of the
// base directory, complete under its final name: the date and time of `now`
// (locale-independent), one "_" more per file already taken (past the
// bound a number), ".run".
// Returns the path, or "" with *error set.
std::string writeTcpEventFile(const std::string& base, const common::tcplink::EventRecord& record,
                              SystemClock::time_point now, std::string* error);

// The files of one upload's records, all or none: each is written whole
// under a working name the queue does not list before any takes its final
// name, so a refusal (a full disk) leaves nothing for the queue to run.
// Returns "" with `written` set to the paths, or the error with nothing left.
// `whole` is called as soon as all are queued for good, before what is left
// of the writing is cleared away.
std::string writeTcpEventFiles(const std::string& base, const std::vector<common::tcplink::EventRecord>& records,
                               SystemClock::time_point now, std::vector<std::string>& written,
                               const std::function<void()>& whole = {});

struct PanelTiming {
    int responseMs = 2000;                       // challenge answer and mode byte
    int uploadMs = 1000;                         // silence that ends an upload
    int pollMs = 100;                            // status stream
    std::chrono::milliseconds minInterval{1000}; // per device
    // The clock of that second; empty: the steady clock.
    std::function<std::chrono::steady_clock::time_point()> clock;
};

class PanelServer {
public:
    static constexpr int kMaxConnections = 64;
    // Connections of one source address that have not logged in yet: one
    // address that keeps opening silent sockets cannot take the server.
    static constexpr int kMaxUnauthenticatedPerAddress = 8;
    static constexpr std::chrono::milliseconds kWriteLimit{1000};

    struct Hooks {
        // An upload was acknowledged: the event queue looks at its files at
        // its next tick (email_search, chkeventenabled, autoquerycnter).
        std::function<void()> eventsAccepted;
    };
    using Timing = PanelTiming;

    // All references must outlive the object.
    PanelServer(Registry& registry, const Globals& globals, common::tcplink::LinkKey key, NowFn now, Hooks hooks = {},
                Timing timing = {});
    ~PanelServer(); // stop()
    PanelServer(const PanelServer&) = delete;
    PanelServer& operator=(const PanelServer&) = delete;

    // Listens on `host` (every interface when empty); "" or the error text.
    std::string start(int port, const std::string& host = {});
    // No new connections; every connection ends and its thread is joined.
    void stop();
    int port() const { return port_; }

    // A new TCPQuery is stored: flag every used slot and wake its thread.
    void notifyPanels();

    int panelsConnected() const;
    int connections() const { return active_.load(); }

private:
    struct Conn;
    void acceptLoop();
    void serve(Conn& c);
    void stream(Conn& c);
    bool uploadEvents(Conn& c, int count);
    int takeSlot(Conn& c);
    void freeSlot(Conn& c);
    void reap(bool all);
    void loggedIn(Conn& c);

    Registry& reg_;
    const Globals& g_;
    common::tcplink::LinkKey key_;
    NowFn now_;
    Hooks hooks_;
    Timing timing_;
    int listenFd_ = -1;
    int wakeFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> active_{0};
    std::thread acceptThread_;
    std::mutex connMutex_;
    std::list<Conn> conns_;
    std::map<std::string, int> unauthenticated_; // per source address, under connMutex_
    mutable std::mutex slotMutex_;
    std::array<Conn*, TCPClientConnectionInstanceCount> slots_{}; // TCPClientConnectionInstanceConnected
};

} // namespace domora
