#include "domora/bus/comm.h"
#include "common/shownpath.h"

#include <map>
#include <algorithm>
#include <chrono>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <poll.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "domora/core/messages.h"
#include "domora/bus/serialport.h"

namespace domora {

using bus::Bytes;

struct Comm::Core {
    Core(const Globals& g, BusHooks& h) : g(g), hooks(h) { wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }
    ~Core() {
        port.close();
        forgetHungNode();
        if (wakeFd >= 0) ::close(wakeFd);
    }

    const Globals& g;
    BusHooks& hooks;
    SerialPort port;
    std::string device;
    int speed = 0;
    std::chrono::milliseconds reopenEvery{3000};
    std::chrono::milliseconds silentAfter{60000};
    bool writeFailSaid = false; // under writeMx
    // What the last open's steps reported; said again only when it changes.
    std::vector<std::string> openSaid;
    // The port's name has been seen to be a pseudo-terminal itself
    // (/dev/pts/N), not a link to one: once that pty has gone, its number
    // goes to whatever terminal opens next, which is not the bus.
    bool ptySeen = false;
    // The link the port was named by when its pty went (inode, change
    // time): while the name is still that link, it leads to the gone pty's
    // number, and a pty found there is another's. A link made again is new.
    std::optional<std::pair<ino_t, std::int64_t>> goneLink;
    // The link the name was when its pty's node began to be watched: one
    // made again since leads to the bus's new pty, never a stale number.
    std::optional<std::pair<ino_t, std::int64_t>> watchedLink;
    // The pty node of a port that hung up while the node stayed (a
    // vhangup), opened as a path only: it holds no terminal and no number,
    // and tells when the node goes with its far end.
    int hungNode = -1;
    int wakeFd = -1;
    std::atomic<bool> stopping{false};
    std::atomic<pid_t> readerTid{0};

    // The last frame written, for the echo comparison.
    mutable std::mutex writeMx;
    Bytes sent;
    std::size_t written = 0;
    bool wasSend = false;
    std::uint8_t lastH = 0, lastL = 0;
    std::map<std::pair<std::uint8_t, std::uint8_t>, std::uint64_t> confirmed;

    mutable std::mutex flashMx;
    FlashState flash;

    // Buffers waiting for the dispatcher.
    std::mutex queueMx;
    std::condition_variable queueCv;
    std::deque<RxFrame> queue;
    FrameHandler handler;

    // Threads that have ended, for the join with a time-out.
    std::mutex doneMx;
    std::condition_variable doneCv;
    int running = 0;

    bool tcpGateway() const { return hooks.tcpGatewayEnabled(); }

    bool send(const Bytes& wire, bool awaitEcho, bool hubCopy, bool viaTcp) {
        std::lock_guard lock(writeMx);
        wasSend = false;
        sent = bus::sentCopy(wire, hubCopy);
        written = wire.size();
        lastH = wire.size() > 2 ? wire[1] : 0;
        lastL = wire.size() > 2 ? wire[2] : 0;
        wasSend = awaitEcho;
        if (viaTcp) {
            if (hooks.sendViaTcp(wire)) return true;
            wasSend = false;
            return false;
        }
        if (!port.isOpen()) {
            wasSend = false;
            return false;
        }
        std::string error;
        if (!port.writeAll(wire, &error)) {
            // A frame that did not go out is no frame to echo.
            wasSend = false;
            // Once until a write goes through again: the reader deals with a
            // line that has gone.
            if (!writeFailSaid) admem("Com port write failed: " + error, LineColor::Red);
            writeFailSaid = true;
            return false;
        }
        writeFailSaid = false;
        return true;
    }

    bool writeRaw(std::span<const std::uint8_t> bytes) {
        std::lock_guard lock(writeMx);
        std::string error;
        return port.isOpen() && port.writeAll(bytes, &error);
    }

    void wake() {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wakeFd, &one, sizeof one);
        // The dispatcher looks at `stopping` under queueMx; passing through it
        // here means it has either seen the flag or is already waiting.
        { std::lock_guard lock(queueMx); }
        queueCv.notify_all();
    }

    void drainWake() {
        std::uint64_t v;
        [[maybe_unused]] auto n = ::read(wakeFd, &v, sizeof v);
    }

    void finished() {
        std::lock_guard lock(doneMx);
        --running;
        doneCv.notify_all();
    }

    void readerLoop();
    // Why the port is opened again.
    enum class Gone { NeverOpened, HungUp, Flood };
    // Opens the port again every `reopenEvery` until it opens to a line that
    // is there and does not flood, whatever the name leads to by then.
    bool reopen(Gone gone, Refusal refusal = Refusal::None);
    // Notes whether the name is a pty itself; false when a pty seen under
    // it before has gone.
    bool lookAtName();
    void sayPtyGone();
    // The port's pty has gone with its node: by its own path it is gone for
    // good (true); a link still naming it is noted as stale (false).
    bool ptyNodeGone();
    void forgetHungNode() {
        if (hungNode >= 0) ::close(hungNode);
        hungNode = -1;
    }
    // The name is still the link that led to a pty that has gone, and it
    // leads to a pty: another terminal that got the same number.
    bool staleLink();
    // More than a line of `speed` baud carries in a second, with room for
    // the bursts of a pty: a source that never stops (such as /dev/zero).
    std::size_t floodBytes() const { return floodBound(speed); }
    void sayOpenMessages(const std::vector<std::string>& messages);
    void dispatchLoop();
    void handleBuffer(Bytes& buf);
    void relay(std::span<const std::uint8_t> rx);
    void relayFromHub(std::span<const std::uint8_t> rx);
    void textTests(const std::string& text, bool fromHub = false);
    void confirmAndDispatch(Bytes& buf, bool fromHub);
};

namespace {

std::string textBeforeNul(std::span<const std::uint8_t> b) {
    std::string s;
    for (std::uint8_t c : b) {
        if (c == 0) break;
        s += static_cast<char>(c);
    }
    return s;
}

bool contains(const std::string& s, std::string_view w) { return s.find(w) != std::string::npos; }

// What a port just opened holds: nothing yet (a line), end of file or an
// error (its other end is not there), or more than `most` bytes without a
// pause (a source that never stops). At most `most` bytes are read.
enum class Probe { Quiet, Gone, Flood };
Probe probe(int fd, std::size_t most) {
    std::uint8_t chunk[4096];
    std::size_t got = 0;
    while (got <= most) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && errno == EAGAIN ? Probe::Quiet : Probe::Gone;
    }
    return Probe::Flood;
}

} // namespace

void Comm::Core::readerLoop() {
    readerTid = static_cast<pid_t>(::syscall(SYS_gettid));
    if (!port.isOpen()) {
        admem("error opening com", LineColor::Red);
        // An adapter that enumerates after the start is met like a line
        // that comes back after a hang-up.
        if (!reopen(Gone::NeverOpened, port.refusal())) return;
    }
    // The port was purged when it was opened, before any writer could use it.
    using Clock = std::chrono::steady_clock;
    Bytes buf;
    buf.reserve(bus::MaxRx);
    std::uint8_t chunk[4096];
    auto lastRx = Clock::now();
    bool silentSaid = false;
    // Bytes read in the current second, against a source that floods.
    FloodMeter flood(floodBytes());
    flood.restart(lastRx);
    // Only this thread closes and opens the port while it runs.
    while (!stopping) {
        pollfd p[2] = {{port.fd(), POLLIN, 0}, {wakeFd, POLLIN, 0}};
        // Idle: wait for the first byte, or until the line has been silent
        // too long. Inside a buffer: 3 ms of silence ends it.
        timespec wait{0, 3'000'000};
        const timespec* timeout = &wait;
        if (buf.empty()) {
            timeout = nullptr;
            if (!silentSaid) {
                const auto left = std::max(Clock::duration::zero(), lastRx + silentAfter - Clock::now());
                const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
                wait = timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
                timeout = &wait;
            }
        }
        const int r = ::ppoll(p, 2, timeout, nullptr);
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (p[1].revents & POLLIN) {
            drainWake();
            if (stopping) break;
        }
        if (r == 0) {
            if (!buf.empty()) {
                handleBuffer(buf);
            } else if (!silentSaid && Clock::now() - lastRx >= silentAfter) {
                silentSaid = true;
                const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(silentAfter).count();
                admem("No device has answered on the com port for " + std::to_string(seconds) + " s",
                      LineColor::Red);
            }
            continue;
        }
        if (p[0].revents & POLLIN) {
            const std::size_t room = std::min(sizeof chunk, bus::MaxRx - buf.size());
            const ssize_t n = ::read(port.fd(), chunk, room);
            if (n > 0) {
                lastRx = Clock::now();
                if (flood.add(lastRx, static_cast<std::size_t>(n))) {
                    // No bus sends this much: what arrived is no frame, and
                    // reading it on would take the thread for good.
                    buf.clear();
                    if (!reopen(Gone::Flood)) break;
                    lastRx = Clock::now();
                    flood.restart(lastRx);
                    silentSaid = false;
                    continue;
                }
                if (silentSaid) admem("Devices answer on the com port again");
                silentSaid = false;
                buf.insert(buf.end(), chunk, chunk + n);
                if (buf.size() >= bus::MaxRx) handleBuffer(buf);
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        }
        if (p[0].revents & (POLLHUP | POLLERR | POLLNVAL | POLLIN)) {
            // The other end has gone (a pty whose master closed, a device
            // unplugged): hand on what arrived, close the port and open it
            // again until the line is back.
            if (!buf.empty()) handleBuffer(buf);
            if (!reopen(Gone::HungUp)) break;
            lastRx = Clock::now();
            flood.restart(lastRx);
            silentSaid = false;
        }
    }
}

void Comm::Core::sayOpenMessages(const std::vector<std::string>& messages) {
    // Each try meets the same failure: said when it changes, not every time.
    if (messages == openSaid) return;
    for (const auto& m : messages) admem(m, LineColor::Red);
    openSaid = messages;
}

namespace {
// A Unix 98 pty slave (/dev/pts/N).
bool isPty(const struct stat& st) {
    return S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136 && major(st.st_rdev) <= 143;
}
std::int64_t changeTime(const struct stat& st) { return std::int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec; }
} // namespace

bool Comm::Core::lookAtName() {
    struct stat st {};
    if (::lstat(device.c_str(), &st) != 0) return !(ptySeen && errno == ENOENT);
    // A link is followed anew at every try instead.
    if (isPty(st)) ptySeen = true;
    return true;
}

bool Comm::Core::staleLink() {
    if (!goneLink) return false;
    struct stat link {}, target {};
    if (::lstat(device.c_str(), &link) != 0 || !S_ISLNK(link.st_mode) || link.st_ino != goneLink->first ||
        changeTime(link) != goneLink->second) {
        goneLink.reset(); // made again, or gone: whatever comes next is new
        return false;
    }
    return ::stat(device.c_str(), &target) == 0 && isPty(target);
}

bool Comm::Core::ptyNodeGone() {
    struct stat named {};
    // A link its bridge removed comes back as a new one, if at all.
    if (::lstat(device.c_str(), &named) != 0) return ptySeen;
    if (S_ISLNK(named.st_mode)) {
        if (!watchedLink || (watchedLink->first == named.st_ino && watchedLink->second == changeTime(named)))
            goneLink.emplace(named.st_ino, changeTime(named));
        return false;
    }
    return true;
}

void Comm::Core::sayPtyGone() {
    admem("Com port " + device +
              " was a pseudo-terminal that has gone with its other end: whatever terminal gets its number next is "
              "not the bus, so it is not opened again (a link that the bus's bridge makes again is followed)",
          LineColor::Red);
}

// False when stopped before the line came back, or when it cannot come back.
bool Comm::Core::reopen(Gone gone, Refusal refusal) {
    // A pty whose far end went does not come back: its node is unlinked
    // with it, and its number is another terminal's next, maybe already, so
    // only a link made again can lead to the bus. A pty hung up while its
    // node stays (a vhangup) is the bus again until that node goes.
    bool ptyGone = false;
    {
        std::lock_guard lock(writeMx);
        // Whatever closed the line (a hang-up, a flood) or kept it from
        // opening (busy, refused), the pty behind the name is watched by its
        // own node, never by its number.
        struct stat st {};
        watchedLink.reset();
        if (struct stat link {}; ::lstat(device.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
            watchedLink.emplace(link.st_ino, changeTime(link));
        if (port.isOpen() && ::fstat(port.fd(), &st) == 0 && isPty(st)) {
            forgetHungNode();
            if (st.st_nlink == 0)
                ptyGone = ptyNodeGone();
            else
                hungNode = ::open(("/proc/self/fd/" + std::to_string(port.fd())).c_str(), O_PATH | O_CLOEXEC);
        } else if (!port.isOpen() && hungNode < 0 && ::stat(device.c_str(), &st) == 0 && isPty(st)) {
            // O_PATH holds the node without opening the terminal.
            hungNode = ::open(device.c_str(), O_PATH | O_CLOEXEC);
        }
        port.close();
    }
    if (ptyGone || !lookAtName()) {
        sayPtyGone();
        return false;
    }
    const auto seconds = std::max<long long>(1, std::chrono::duration_cast<std::chrono::seconds>(reopenEvery).count());
    const std::string every = std::to_string(seconds) + " s";
    const std::string name = "Com port " + device;
    std::string said;
    auto say = [&](const std::string& line) {
        if (line == said) return;
        admem(line, LineColor::Red);
        said = line;
    };
    auto sayRefusal = [&](Refusal r) {
        switch (r) {
        case Refusal::None: break;
        case Refusal::NotThere: say(name + " is not there; it is opened as soon as it is, tried every " + every); break;
        case Refusal::Busy:
            say(name + " is busy: another program holds it; it is opened as soon as it is free, tried every " + every);
            break;
        case Refusal::Denied: say(name + ": permission denied; it is tried again every " + every); break;
        case Refusal::Other: say(name + " cannot be opened; it is tried again every " + every); break;
        }
    };
    switch (gone) {
    case Gone::NeverOpened: sayRefusal(refusal == Refusal::None ? Refusal::Other : refusal); break;
    case Gone::HungUp: say(name + ": the line has hung up; the port is closed and opened again every " + every); break;
    case Gone::Flood:
        say(name + " sends without a pause, more than a line of " + std::to_string(speed) +
            " baud carries; it is closed and opened again every " + every);
        break;
    }
    while (!stopping) {
        pollfd w{wakeFd, POLLIN, 0};
        ::poll(&w, 1, static_cast<int>(reopenEvery.count()));
        drainWake();
        if (stopping) return false;
        struct stat node {};
        if (hungNode >= 0 && (::fstat(hungNode, &node) != 0 || node.st_nlink == 0)) {
            forgetHungNode();
            if (ptyNodeGone()) {
                sayPtyGone();
                return false;
            }
        }
        if (!lookAtName()) {
            sayPtyGone();
            return false;
        }
        if (staleLink()) {
            say(name + " still leads to the number of its pseudo-terminal that has gone, now another terminal's; "
                       "it is followed once its link is made again");
            continue;
        }
        std::vector<std::string> messages;
        bool opened;
        Probe found = Probe::Quiet;
        {
            std::lock_guard lock(writeMx);
            // The name is followed anew at every try: it may lead elsewhere now.
            opened = port.open(device, speed, messages);
            // Its pty may have gone between the look and the open.
            if (opened && hungNode >= 0 && (::fstat(hungNode, &node) != 0 || node.st_nlink == 0)) {
                port.close();
                opened = false;
                continue;
            }
            if (opened) {
                // A line still without its other end hangs up at once.
                pollfd q{port.fd(), 0, 0};
                if (::poll(&q, 1, 0) > 0 && (q.revents & (POLLHUP | POLLERR | POLLNVAL)))
                    found = Probe::Gone;
                else
                    found = probe(port.fd(), floodBytes());
                if (found != Probe::Quiet) {
                    port.close();
                    opened = false;
                }
            }
            if (opened) {
                wasSend = false;
                writeFailSaid = false;
            }
        }
        sayOpenMessages(messages);
        if (found == Probe::Flood)
            say(name + " sends without a pause, more than a line of " + std::to_string(speed) +
                " baud carries; it is closed and opened again every " + every);
        else if (!opened && found == Probe::Quiet)
            sayRefusal(port.refusal());
        if (opened) {
            forgetHungNode();
            admem(name + " is open again: polling runs again");
            return true;
        }
    }
    return false;
}

void Comm::Core::relay(std::span<const std::uint8_t> rx) {
    Bytes frame(rx.begin(), rx.begin() + std::min<std::size_t>(rx.size(), 29));
    frame.resize(29, 0);
    const bool b = frame[5] == 'b';
    hooks.timer(BusTimer::AutoQuery, TimerMode::RestartIfRunning, 489);
    if (g.debugtimer) admem(std::string(b ? "R " : "C ") + bus::decimalList(rx));
    if (frame[1] != bus::HubMark && frame[2] != bus::HubMark) {
        writeRaw(frame);
    } else if (b) {
        frame[5] = 'f';
        frame[19] = 'f';
        Bytes wire = bus::busForm(frame);
        send(wire, wire.size() > 4, g.hubFraming, false);
    }
    std::lock_guard lock(writeMx);
    wasSend = false;
}

// A relay frame that came over the hub link goes back the same way.
void Comm::Core::relayFromHub(std::span<const std::uint8_t> rx) {
    Bytes frame(rx.begin(), rx.begin() + std::min<std::size_t>(rx.size(), 29));
    frame.resize(29, 0);
    const bool b = frame[5] == 'b';
    admem(std::string(b ? "R " : "C ") + bus::decimalList(std::span(frame).subspan(1, 10)));
    if (frame[1] != bus::HubMark && frame[2] != bus::HubMark) {
        {
            std::lock_guard lock(writeMx);
            written = frame.size();
            wasSend = false;
        }
        hooks.sendViaTcp(frame);
    } else if (b) {
        frame[5] = 'f';
        frame[19] = 'f';
        Bytes wire = bus::busForm(frame);
        send(wire, wire.size() > 4, g.hubFraming, true);
    }
}

void Comm::Core::textTests(const std::string& text, bool fromHub) {
    bool uploading;
    {
        std::lock_guard lock(flashMx);
        uploading = flash.active;
    }
    // An acknowledgement nobody waits for would move a later upload on.
    // An answer that comes when no block is out is a second answer to a
    // block sent again after a time-out: it is no answer to the next one.
    auto takeAnswer = [&] {
        std::lock_guard lock(flashMx);
        const bool awaited = flash.awaiting_answer;
        flash.awaiting_answer = false;
        return awaited;
    };
    if (uploading && contains(text, "lOKWRROM") && takeAnswer()) {
        bool firmware;
        {
            std::lock_guard lock(flashMx);
            ++flash.index_flash_buff;
            flash.errors_events = 0;
            flash.flash_buff_written_ok = true;
            flash.flash_buff_next = true;
            ++flash.flash_buff_writ_ok;
            firmware = flash.program_firmware;
        }
        hooks.timer(BusTimer::TimeOut, TimerMode::Stop, 0);
        // Over the hub the running upload timer is stopped before it gets
        // its new interval.
        if (fromHub) hooks.timer(BusTimer::SendCfg, TimerMode::Stop, 0);
        hooks.timer(BusTimer::SendCfg, TimerMode::Start, firmware ? 10 : 800);
    }
    if (uploading && contains(text, "lERWRROM") && takeAnswer()) {
        admem("error write mem", LineColor::Red);
        {
            std::lock_guard lock(flashMx);
            ++flash.flash_buff_writ_er;
            flash.flash_buff_written_ok = false;
            flash.flash_buff_next = true;
            ++flash.errors_events;
        }
        hooks.timer(BusTimer::SendCfg, TimerMode::Start, 500);
        hooks.timer(BusTimer::TimeOut, TimerMode::Stop, 0);
    }
    if (contains(text, "lALARM")) hooks.timer(BusTimer::AutoQuery, TimerMode::Start, g.iv.AFTER_ALARM_RECEPTION);
    // "lRESTART" also holds the shorter word, so a restart notice acts twice,
    // which settles to the same timers.
    for (std::string_view word : {"lRESTART", "lRES"}) {
        if (contains(text, word) && g.notstart) {
            hooks.timer(BusTimer::AutoQuery, TimerMode::Stop, g.iv.WAIT_FOR_RESET_DEV);
            hooks.timer(BusTimer::AfterRestart, TimerMode::StartIfStopped, 3100);
        }
    }
}

void Comm::Core::handleBuffer(Bytes& buf) {
    if (buf.empty()) return;
    const std::span<const std::uint8_t> rx(buf);
    if (bus::isRelayFrame(rx)) {
        relay(rx);
        buf.clear();
        return;
    }
    const std::string text = textBeforeNul(rx);
    if (g.debugtimer) admem("<<" + printable(text));
    textTests(text);
    confirmAndDispatch(buf, false);
    buf = Bytes();
    buf.reserve(bus::MaxRx);
}

// The echo test and the confirmation, then the dispatcher. Over the hub
// link every answer goes back over the link.
void Comm::Core::confirmAndDispatch(Bytes& buf, bool fromHub) {
    const std::span<const std::uint8_t> rx(buf);
    const int offset = g.TCP_INDEX_INC;
    bool matched = false, hubSent = false;
    std::uint8_t h = 0, l = 0;
    std::size_t echoEnd = 0;
    {
        std::lock_guard lock(writeMx);
        if (wasSend) {
            matched = bus::echoMatches(sent, written, rx, g.hubFraming, offset);
            // Where the echo ends: the positions the comparison covers.
            if (matched) echoEnd = static_cast<std::size_t>(offset) + (g.hubFraming ? written : written - 1);
            hubSent = bus::isHubFormCopy(sent);
            h = lastH;
            l = lastL;
            wasSend = false;
            if (matched) ++confirmed[{h, l}];
            // A different answer over the hub forgets the frame it answered.
            if (!matched && fromHub) std::fill_n(sent.begin(), std::min(written, sent.size()), 0);
        }
    }
    if (matched) {
        if (!g.hubFraming) {
            const Bytes ok = bus::confirmation(h, l, false);
            send(bus::busForm(ok), false, false, fromHub);
        } else if (hubSent) {
            // Like the bus "OK", the hub-form one awaits no echo: over the
            // hub link the answer after it would otherwise count as a wrong
            // echo, wipe the hub-form copy and never be dispatched.
            const Bytes ok = bus::confirmation(h, l, true);
            send(bus::busForm(ok), false, true, fromHub);
        } else if (auto frame = bus::commandFrame(rx)) {
            // Sent back as it came; the confirmation ends the exchange, so
            // no echo of it is awaited.
            send(bus::busForm(*frame), false, true, fromHub);
        }
        if (g.debugtimer) admem(">>OK");
    }

    bool dispatch = true;
    if (g.hubFraming) {
        std::lock_guard lock(writeMx);
        dispatch = bus::isHubFormCopy(sent);
    }
    if (dispatch) {
        // What came right behind the echo in the same read (another device's
        // "lEXEC") is a buffer of its own: behind an echo without a closing
        // NUL it would read as the echo's tail and be lost, and its request
        // would run again.
        Bytes rest;
        if (echoEnd > 0 && echoEnd < buf.size()) {
            rest.assign(buf.begin() + static_cast<std::ptrdiff_t>(echoEnd), buf.end());
            buf.resize(echoEnd);
        }
        {
            std::lock_guard lock(queueMx);
            queue.push_back(RxFrame{std::move(buf), offset, false, true});
            if (!rest.empty()) queue.push_back(RxFrame{std::move(rest), offset, false, true});
        }
        queueCv.notify_one();
    }
}

void Comm::Core::dispatchLoop() {
    for (;;) {
        RxFrame f;
        {
            std::unique_lock lock(queueMx);
            queueCv.wait(lock, [&] { return stopping || !queue.empty(); });
            if (stopping) return;
            f = std::move(queue.front());
            queue.pop_front();
        }
        if (!handler) continue;
        try {
            handler(f);
        } catch (const std::exception& e) {
            admem(std::string("Error decoding buffer: ") + common::errorText(e), LineColor::Red);
        } catch (...) {
            admem("Error decoding buffer: unknown error", LineColor::Red);
        }
    }
}

std::size_t floodBound(int speed) { return 2 * bus::MaxRx + 2 * static_cast<std::size_t>(std::max(speed, 0)) / 10; }

bool FloodMeter::add(std::chrono::steady_clock::time_point now, std::size_t bytes) {
    if (now - since_ >= std::chrono::seconds(1)) restart(now);
    read_ += bytes;
    return read_ > perSecond_;
}

void FloodMeter::restart(std::chrono::steady_clock::time_point now) {
    since_ = now;
    read_ = 0;
}

Comm::Comm(const Globals& globals, BusHooks& hooks) : core_(std::make_shared<Core>(globals, hooks)) {}

Comm::~Comm() { stop(); }

void Comm::setFrameHandler(FrameHandler handler) { core_->handler = std::move(handler); }

void Comm::setLineWatch(std::chrono::milliseconds reopenEvery, std::chrono::milliseconds silentAfter) {
    core_->reopenEvery = std::max(reopenEvery, std::chrono::milliseconds(10));
    core_->silentAfter = std::max(silentAfter, std::chrono::milliseconds(10));
}

bool Comm::start(const std::string& device, int speed) {
    core_->device = device;
    core_->speed = speed;
    core_->lookAtName();
    std::vector<std::string> messages;
    const bool opened = core_->port.open(device, speed, messages);
    core_->sayOpenMessages(messages);
    {
        std::lock_guard lock(core_->writeMx);
        core_->wasSend = false;
    }
    {
        std::lock_guard lock(core_->doneMx);
        core_->running = 2;
    }
    std::shared_ptr<Core> c = core_;
    std::thread([c] {
        c->readerLoop();
        c->finished();
    }).detach();
    std::thread([c] {
        c->dispatchLoop();
        c->finished();
    }).detach();
    return opened;
}

bool Comm::startFromComCfg() {
    const ComSettings s = readComCfg(core_->g.path);
    if (!s.error.empty()) {
        admem(s.error + "; no com port is opened", LineColor::Red);
        return false;
    }
    std::string error;
    const std::string device = comDevice(s.port, &error);
    if (device.empty()) {
        admem("Cant connect to com: check port settings in \"com.cfg\" file", LineColor::Red);
        admem(error, LineColor::Red);
    }
    return start(device.empty() ? std::string("/nonexistent") : device, s.speed);
}

bool Comm::stop(std::chrono::milliseconds timeout) {
    Core& c = *core_;
    c.stopping = true;
    c.wake();
    std::unique_lock lock(c.doneMx);
    if (!c.doneCv.wait_for(lock, timeout, [&] { return c.running == 0; })) {
        // A hook is holding a thread; it keeps the shared state alive and the
        // port is closed when the last thread lets go of it.
        admem("The comm thread did not stop in time", LineColor::Red);
        return false;
    }
    lock.unlock();
    std::lock_guard writeLock(c.writeMx);
    c.port.close();
    return true;
}

void Comm::ReadFromEthernet(std::span<const std::uint8_t> received) {
    Core& c = *core_;
    if (received.empty()) return;
    Bytes buf(received.begin(), received.begin() + std::min(received.size(), bus::MaxRx));
    if (bus::isRelayFrame(buf)) {
        c.relayFromHub(buf);
        return;
    }
    const std::string text = textBeforeNul(buf);
    if (c.g.debugtimer) admem("<<" + printable(text));
    c.textTests(text, true);
    c.confirmAndDispatch(buf, true);
}

bool Comm::write_bin_rs232(std::span<const std::uint8_t> cmd, bool insertAddress) {
    Core& c = *core_;
    if (c.g.offline && !c.tcpGateway()) return false;
    const auto frame = bus::commandFrame(cmd);
    if (!frame) {
        admem("Frame refused: shorter than its length byte says", LineColor::Red);
        return false;
    }
    // A transparent hub link hands the bytes to the bus as they are, so a
    // frame the hub form would cut (a configuration block) goes there in bus
    // form, whole. Shorter frames keep the hub form: their echo is compared
    // and confirmed in it.
    const bool viaTcp = c.tcpGateway();
    const bool hub = insertAddress && c.g.hubFraming && (!viaTcp || bus::hubFormFits((*frame)[0]));
    const Bytes wire = hub ? bus::hubForm(*frame) : bus::busForm(*frame);
    return c.send(wire, wire.size() > 4, c.g.hubFraming, viaTcp);
}

bool Comm::Write_rs232(std::span<const std::uint8_t> cmd) {
    Core& c = *core_;
    if (c.g.offline && !c.tcpGateway()) return false;
    const auto frame = bus::commandFrame(cmd);
    if (!frame) {
        admem("Frame refused: shorter than its length byte says", LineColor::Red);
        return false;
    }
    const Bytes wire = bus::busForm(*frame);
    return c.send(wire, wire.size() > 5, c.g.hubFraming, c.tcpGateway());
}

bool Comm::Write_rs232_TCP(std::span<const std::uint8_t> cmd) {
    Core& c = *core_;
    const auto frame = bus::commandFrame(cmd);
    if (!c.tcpGateway() || !frame) return false;
    const Bytes wire = bus::busForm(*frame);
    return c.send(wire, wire.size() > 5, c.g.hubFraming, true);
}

bool Comm::write_bin_rs232_TCP(std::span<const std::uint8_t> cmd) {
    Core& c = *core_;
    const auto frame = bus::commandFrame(cmd);
    if (!c.tcpGateway() || !frame) return false;
    const Bytes wire = bus::busForm(*frame);
    // The hub answers these bytes as it answers them on the COM port, so the
    // copy for its echo takes the hub layout under the hub framing too.
    return c.send(wire, wire.size() > 4, c.g.hubFraming, true);
}

void Comm::clearWasSend() {
    std::lock_guard lock(core_->writeMx);
    core_->wasSend = false;
}

bool Comm::wasSend() const {
    std::lock_guard lock(core_->writeMx);
    return core_->wasSend;
}

std::uint64_t Comm::confirmations(std::uint8_t h, std::uint8_t l) const {
    std::lock_guard lock(core_->writeMx);
    const auto it = core_->confirmed.find({h, l});
    return it == core_->confirmed.end() ? 0 : it->second;
}

bool Comm::portOpen() const {
    std::lock_guard lock(core_->writeMx);
    return core_->port.isOpen();
}

void Comm::withFlash(const std::function<void(FlashState&)>& fn) {
    std::lock_guard lock(core_->flashMx);
    fn(core_->flash);
}

FlashState Comm::flash() const {
    std::lock_guard lock(core_->flashMx);
    return core_->flash;
}

pid_t Comm::readerThreadId() const { return core_->readerTid; }

} // namespace domora
