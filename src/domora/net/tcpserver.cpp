/*
 * Serves visualisation panels over TCP, with one accepting thread and one thread per connection. A
 * connection passes the challenge in serve, then either asks for status or uploads events, which
 * uploadEvents queues as .run files before the connection may go on to stream. notifyPanels marks
 * and wakes the connections that hold a slot, and each fetches the frame from the registry itself.
 * connMutex_ guards the connection list and the login counts per address, slotMutex_ the slots.
 * reap closes a connection's descriptors only after joining its thread, so they stay valid while
 * it runs.
 */
#include "common/fsx.h"
#include "common/shownpath.h"
#include "domora/net/tcpserver.h"

#include "common/names.h"
#include "common/text.h"
#include "common/fdio.h"
#include "common/uniquefile.h"
#include "domora/core/globals.h"
#include "domora/core/messages.h"
#include "domora/net/netio.h"
#include "domora/queue/staging.h"

#include <cerrno>
#include <ctime>
#include <map>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace fs = common::fsx;

namespace domora {

using namespace common::tcplink;
using SteadyClock = std::chrono::steady_clock;

namespace {

// Queued frames per device waiting for their second to pass; more devices
// than this are sent at once rather than held.
constexpr std::size_t kMaxPending = 256;

} // namespace

namespace {

std::string tcpEventText(const EventRecord& record) {
    std::string text = "TCP Event; Direct Event\r\n";
    for (int i = 0; i < 8; ++i) text += "\r\n";
    text += "Direct Event Dont change this file\r\n";
    for (auto b : record) text += std::to_string(b) + "\r\n";
    return text;
}

} // namespace

std::string writeTcpEventFile(const std::string& base, const EventRecord& record, SystemClock::time_point now,
                              std::string* error) {
    const fs::path dir = common::findCaseInsensitive(base, "Emails");
    std::error_code ec;
    // The result is not looked at: without the directory the placing below fails and reports it.
    fs::create_directories(dir, ec);
    const std::string text = tcpEventText(record);
    const std::time_t t = SystemClock::to_time_t(now);
    std::tm tm{};
    localtime_r(&t, &tm);
    // A request: losing it loses the event.
    common::Placed placed = common::createAndLink(
        dir, text, common::underscoreNames(common::fileDateTime(tm), ".run", common::MarkAt::AfterStem, 1000),
        common::Durability::Durable);
    if (!placed && error) *error = placed.error;
    return placed.path.string();
}

std::string writeTcpEventFiles(const std::string& base, const std::vector<EventRecord>& records,
                              SystemClock::time_point now, std::vector<std::string>& written,
                              const std::function<void()>& whole) {
    // Cleared first, so that after a failure it holds only what was placed; uploadEvents works out
    // the number of lost events from it.
    written.clear();
    const fs::path dir = common::findCaseInsensitive(base, "Emails");
    std::error_code ec;
    fs::create_directories(dir, ec);
    std::vector<std::string> texts;
    for (const auto& record : records) texts.push_back(tcpEventText(record));
    const std::time_t t = SystemClock::to_time_t(now);
    std::tm tm{};
    localtime_r(&t, &tm);
    // Whole or not at all: the panel sends an upload again until it gets
    // its "+", so a part queued would run twice.
    std::vector<fs::path> placed;
    const std::string error = staging::placeWhole(
        dir, texts, common::underscoreNames(common::fileDateTime(tm), ".run", common::MarkAt::AfterStem, 1000), placed,
        {}, whole);
    for (const auto& p : placed) written.push_back(p.string());
    return error;
}

// One panel connection, owned by conns_. Its own thread does the reading and sending; other
// threads reach it only through done, flag, the wake descriptor and the shutdown in stop. The
// thread and slots_ hold its address, so it must never move in memory.
struct PanelServer::Conn {
    int fd = -1;
    int wakeFd = -1;
    std::thread thread;
    std::atomic<bool> done{false};
    std::atomic<bool> flag{false}; // TCPClientConnectionInstance: a new status waits
    bool unauthenticated = false;  // counted in unauthenticated_ (under connMutex_)
    int slot = -1;
    std::string host, addr;
    std::vector<std::uint8_t> in; // read ahead of what a step took

    // Up to `max` bytes: what was read ahead first, then the socket.
    net::ReadResult read(std::uint8_t* buf, std::size_t max, int timeoutMs, bool wakeable = false) {
        if (!in.empty()) {
            const std::size_t n = std::min(max, in.size());
            std::copy_n(in.begin(), n, buf);
            in.erase(in.begin(), in.begin() + std::ptrdiff_t(n));
            return {net::ReadStatus::Data, n, {}};
        }
        // Without wakeable a notification doesn't cut the read short, so the login and the upload
        // see only data, time-out or failure. stop still ends such a read by shutting the socket
        // down.
        return net::readSome(fd, buf, max, timeoutMs, wakeable ? wakeFd : -1);
    }
    // A byte, -1 on time-out, -2 when the connection failed.
    int readByte(int timeoutMs) {
        std::uint8_t b;
        const auto r = read(&b, 1, timeoutMs);
        if (r.status == net::ReadStatus::Data) return b;
        return r.status == net::ReadStatus::Timeout ? -1 : -2;
    }
    std::string peer() const { return host + " (" + addr + ")"; }
};

PanelServer::PanelServer(Registry& registry, const Globals& globals, LinkKey key, NowFn now, Hooks hooks, Timing timing)
    : reg_(registry), g_(globals), key_(key), now_(std::move(now)), hooks_(std::move(hooks)), timing_(timing) {}

PanelServer::~PanelServer() { stop(); }

std::string PanelServer::start(int port, const std::string& host) {
    if (listenFd_ >= 0) return "already listening";
    net::ignoreSigpipe();
    std::string error;
    listenFd_ = net::listenTcp(host, port, 64, &error);
    if (listenFd_ < 0) return error;
    wakeFd_ = net::makeWakeFd();
    port_ = net::boundPort(listenFd_);
    // Reset before the thread starts, or a server started again after stop() would leave
    // acceptLoop at once.
    stopping_ = false;
    acceptThread_ = std::thread([this] { acceptLoop(); });
    return {};
}

// The order matters. The accepting thread is joined first, so no connection can be added after the
// loop below. Shutting down and waking then end the waits of the connection threads, reap joins
// them, and only then are the listening and wake descriptors closed.
void PanelServer::stop() {
    if (listenFd_ < 0) return;
    stopping_ = true;
    net::wake(wakeFd_);
    if (acceptThread_.joinable()) acceptThread_.join();
    {
        std::lock_guard lock(connMutex_);
        for (Conn& c : conns_) {
            ::shutdown(c.fd, SHUT_RDWR);
            net::wake(c.wakeFd);
        }
    }
    // Called without connMutex_: reap locks it itself, and the ending threads need it in loggedIn.
    reap(true);
    ::close(listenFd_);
    ::close(wakeFd_);
    listenFd_ = wakeFd_ = -1;
}

// Takes the finished connections, or all of them, out of the list under the lock and joins them
// outside it, since a thread that is still ending may wait for that lock. It must not run on a
// connection's own thread, which would then join itself.
void PanelServer::reap(bool all) {
    std::list<Conn> finished;
    {
        std::lock_guard lock(connMutex_);
        for (auto it = conns_.begin(); it != conns_.end();) {
            auto next = std::next(it);
            // splice relinks the node without moving the Conn, so pointers to it stay good. next
            // was taken before because the iterator now belongs to the other list.
            if (all || it->done) finished.splice(finished.end(), conns_, it);
            it = next;
        }
    }
    for (Conn& c : finished) {
        if (c.thread.joinable()) c.thread.join();
        ::close(c.fd);
        ::close(c.wakeFd);
    }
}

void PanelServer::acceptLoop() {
    pollfd p[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    while (!stopping_) {
        // The time-out lets finished connections be reaped within about a second even when nobody
        // connects. It also lets the loop notice stopping_ if there is no wake descriptor, as poll
        // skips a negative one.
        if (::poll(p, 2, 1000) < 0 && errno != EINTR) break;
        reap(false);
        if (stopping_) break;
        if (!(p[0].revents & POLLIN)) continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        const std::string from = net::peerAddress(fd);
        std::lock_guard lock(connMutex_);
        // The lookup creates an entry of 0 for a new address. If the connection is refused on the
        // total limit, that entry is removed again, or the map would grow with every refused
        // address.
        int& waiting = unauthenticated_[from];
        if (active_.load() >= kMaxConnections || waiting >= kMaxUnauthenticatedPerAddress) {
            if (waiting == 0) unauthenticated_.erase(from);
            ::close(fd);
            continue;
        }
        ++waiting;
        ++active_;
        Conn& c = conns_.emplace_back();
        c.fd = fd;
        c.addr = from;
        c.unauthenticated = true;
        c.wakeFd = net::makeWakeFd();
        // An exception leaving a thread would end the program, so everything is caught here. The
        // slot is given back before done is set, because notifyPanels uses the wake descriptor of
        // whatever a slot points to. done comes last, as it lets reap take the connection.
        c.thread = std::thread([this, &c] {
            try {
                serve(c);
            } catch (const std::exception& e) {
                admem(std::string("TCP/IP Connection error: ") + common::errorText(e));
            } catch (...) {
                admem("Error In TCP Connection");
            }
            freeSlot(c);
            loggedIn(c); // or gone: either way no longer waiting
            ::shutdown(c.fd, SHUT_RDWR);
            --active_;
            c.done = true;
        });
    }
}

// Called after a good response and again when the thread ends; the flag makes sure the address is
// counted down once. An entry that reaches 0 is removed.
void PanelServer::loggedIn(Conn& c) {
    std::lock_guard lock(connMutex_);
    if (!c.unauthenticated) return;
    c.unauthenticated = false;
    const auto it = unauthenticated_.find(c.addr);
    if (it != unauthenticated_.end() && --it->second <= 0) unauthenticated_.erase(it);
}

// Gives the lowest free slot, or -1 when all are taken. The flag is cleared under the same lock
// that notifyPanels holds, so a notification after this point isn't lost. A new panel therefore
// gets its first frame with the next notification, not at once.
int PanelServer::takeSlot(Conn& c) {
    std::lock_guard lock(slotMutex_);
    for (int i = 0; i < TCPClientConnectionInstanceCount; ++i) {
        if (!slots_[std::size_t(i)]) {
            slots_[std::size_t(i)] = &c;
            c.slot = i;
            c.flag = false;
            return i;
        }
    }
    return -1;
}

void PanelServer::freeSlot(Conn& c) {
    std::lock_guard lock(slotMutex_);
    if (c.slot >= 0) slots_[std::size_t(c.slot)] = nullptr;
    c.slot = -1;
}

// Counts the connections that hold a slot, so those still logging in, uploading or left without a
// slot are missing from it.
int PanelServer::panelsConnected() const {
    std::lock_guard lock(slotMutex_);
    int n = 0;
    for (Conn* c : slots_) n += c != nullptr;
    return n;
}

void PanelServer::notifyPanels() {
    std::lock_guard lock(slotMutex_);
    for (Conn* c : slots_) {
        if (!c) continue;
        // Set before the wake, so that the woken thread finds it. Several notifications before the
        // panel looks become one, and it then reads what the registry holds last.
        c->flag = true;
        net::wake(c->wakeFd);
    }
}

void PanelServer::serve(Conn& c) {
    const Challenge challenge = makeChallengeNow();
    if (!net::sendAll(c.fd, challenge, kWriteLimit).empty()) return;

    std::vector<std::uint8_t> response;
    // One deadline for the whole response: a peer that sends single bytes gains no extra time.
    // Each read asks only for what is missing, so the mode byte that follows is not swallowed.
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timing_.responseMs);
    while (response.size() < kResponseSize) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
        if (left.count() <= 0) return;
        std::uint8_t buf[kResponseSize];
        const auto r = c.read(buf, kResponseSize - response.size(), int(left.count()));
        if (r.status != net::ReadStatus::Data) return;
        response.insert(response.end(), buf, buf + r.n);
    }
    c.host = net::peerHostName(c.fd);
    if (!CheckChalangeResponse(response, challenge, key_)) {
        admem(c.peer() + " Rejected");
        return;
    }
    loggedIn(c);
    const std::uint8_t prompt = kPrompt;
    if (!net::sendAll(c.fd, {&prompt, 1}, kWriteLimit).empty()) return;
    const int mode = c.readByte(timing_.responseMs);
    // Covers a 0 sent by the panel as well as the -1 and -2 of readByte.
    if (mode <= 0) return;
    if (mode == TCP_QUERY) {
        int timeout = timing_.responseMs;
        for (;;) {
            if (stopping_) return;
            const int b = c.readByte(timeout);
            if (b == -2 || b == 0) return;
            if (b == TCP_QUERY) continue;
            if (b == 'q') {
                timeout = timing_.responseMs;
                continue;
            }
            // Any other byte starts the stream, and so does silence: readByte then gives -1. Only
            // a 0 or a failed connection ends the session here.
            break;
        }
        stream(c);
    } else if (mode >= TCP_SEND_EVENTS) {
        if (uploadEvents(c, mode)) stream(c);
    }
}

bool PanelServer::uploadEvents(Conn& c, int count) {
    std::vector<std::uint8_t> record;
    std::vector<EventRecord> records;
    int outstanding = count;
    while (outstanding > 0) {
        std::uint8_t buf[kEventSize];
        // Never reads past the current record or the announced count, so the TCP_QUERY that may
        // follow the upload is left for the last line of this method.
        const std::size_t want = std::min<std::size_t>(std::size_t(outstanding), kEventSize - record.size());
        const auto r = c.read(buf, want, timing_.uploadMs);
        // A pause ends the upload: the complete records so far are still queued, while a part of
        // one is dropped.
        if (r.status == net::ReadStatus::Timeout) break;
        if (r.status != net::ReadStatus::Data) return false;
        outstanding -= int(r.n);
        record.insert(record.end(), buf, buf + r.n);
        if (record.size() < kEventSize) continue;
        EventRecord e;
        std::copy(record.begin(), record.end(), e.begin());
        record.clear();
        // A record whose third byte is 0 is skipped without an error and doesn't count among the
        // records.
        if (e[2] == 0) continue;
        records.push_back(e);
    }
    // The whole upload goes into the queue or none of it: the queue may run
    // a record the moment it is there, and a panel that gets no "+" sends
    // them all again.
    std::vector<std::string> written;
    // The "+" goes as soon as the upload is queued for good: a stop while
    // its working folder is cleared away must not have the panel send it
    // all again. A fragment left over never becomes an event.
    bool acked = false;
    // Handed down as whole, so the answer is sent from inside the writing. acked keeps the
    // outcome, since the callback has no result of its own.
    const auto ack = [&] {
        const std::uint8_t plus = kAck;
        acked = net::sendAll(c.fd, {&plus, 1}, kWriteLimit).empty();
    };
    if (const std::string error = writeTcpEventFiles(g_.path, records, now_(), written, ack); !error.empty()) {
        admem("Error writing event: " + error);
        admem("Events not accepted from:" + c.peer() + ": " + std::to_string(records.size() - written.size()) +
              " of " + std::to_string(records.size()) + " could not be written");
        return false;
    }
    if (!acked) return false;
    admem("Events accepted from:" + c.peer());
    if (hooks_.eventsAccepted) hooks_.eventsAccepted();
    // The panel may go on to the status stream by asking for it in time; anything else, silence
    // included, closes the connection.
    return c.readByte(timing_.uploadMs) == TCP_QUERY;
}

void PanelServer::stream(Conn& c) {
    admem("Connecting Visualisation Panel: " + c.peer());
    // Without a free slot the connection stays open but gets no frames; the loop then only watches
    // for its end.
    takeSlot(c);
    std::map<int, SteadyClock::time_point> lastSent;
    std::map<int, std::vector<std::uint8_t>> pending;
    std::string error;
    const auto clock = [this] { return timing_.clock ? timing_.clock() : SteadyClock::now(); };
    const auto send = [&](int device, const std::vector<std::uint8_t>& frame) {
        // Taken before the write, so the interval runs from the start of one send to the start of
        // the next.
        lastSent[device] = clock();
        error = net::sendAll(c.fd, frame, kWriteLimit);
        return error.empty();
    };
    while (!stopping_) {
        int wait = timing_.pollMs;
        const auto now = clock();
        for (const auto& [device, frame] : pending) {
            const auto due =
                std::chrono::duration_cast<std::chrono::milliseconds>(lastSent[device] + timing_.minInterval - now);
            // The milliseconds are cut off, so 250.6 left would wake the loop too early; with the
            // 1 added it waits 251. An overdue frame gives 1. The wait only ever shrinks from
            // pollMs, which must be at least 1 for clamp to be valid.
            wait = std::clamp(int(due.count()) + 1, 1, wait);
        }
        std::uint8_t buf[64];
        const auto r = c.read(buf, sizeof buf, wait, true);
        if (r.status == net::ReadStatus::Closed || r.status == net::ReadStatus::Error) break;
        // A 0 anywhere in what the panel sends ends the stream; other bytes are ignored.
        if (r.status == net::ReadStatus::Data && std::find(buf, buf + r.n, 0) != buf + r.n) break;
        if (c.slot < 0) continue;

        // Cleared before the copy is taken: a status that arrives in between sets the flag again
        // and is seen on the next turn. Clearing it afterwards could lose that one.
        if (c.flag.exchange(false)) {
            const auto copy = reg_.tcpQueryCopy();
            if (!copy.empty() && copy[0] > 0) {
                // The first byte is the length of the rest, so 40 means 41 bytes, cut to what is
                // stored. Bytes 1 and 2 form the device key: 1 and 5 give 261. Frames too short to
                // hold them share the key -1.
                const std::size_t n = std::min<std::size_t>(std::size_t(copy[0]) + 1, copy.size());
                std::vector<std::uint8_t> frame(copy.begin(), copy.begin() + std::ptrdiff_t(n));
                const int device = (n > 2 ? copy[1] << 8 | copy[2] : -1);
                const auto it = lastSent.find(device);
                // With a minInterval of 1000 ms and frames of one device at 0, 300 and 700 ms, the
                // first is sent at once, the second is held, and the third replaces it and goes
                // out at about 1000. A device already held may always replace its frame, as that
                // doesn't make pending grow.
                if (it != lastSent.end() && clock() - it->second < timing_.minInterval &&
                    (pending.count(device) || pending.size() < kMaxPending)) {
                    // The latest frame of the device waits for its second.
                    pending[device] = std::move(frame);
                } else if (send(device, frame)) {
                    // A frame held for the device is older: it never follows.
                    pending.erase(device);
                } else {
                    break;
                }
            }
        }
        bool failed = false;
        // Sends the held frames that are due. Each device in pending has been sent to before, so
        // lastSent has its entry and the lookup adds none.
        for (auto it = pending.begin(); it != pending.end();) {
            if (clock() - lastSent[it->first] < timing_.minInterval) {
                ++it;
                continue;
            }
            if (!send(it->first, it->second)) {
                failed = true;
                break;
            }
            it = pending.erase(it);
        }
        if (failed) break;
    }
    // Repeated harmlessly when the thread ends. error is set only by a failed write, so a panel
    // that leaves by itself is not reported as dropped.
    freeSlot(c);
    if (!error.empty()) admem("Dropping Visualisation Panel " + c.peer() + ": " + error);
}

} // namespace domora
