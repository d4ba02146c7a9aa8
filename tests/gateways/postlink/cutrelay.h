#pragma once
// A loopback relay between a mail client and its server that holds the line
// at one chosen point of the conversation, so that a test can stop the real
// server at exactly that point: the client then meets the server's going
// away there and nowhere else. The cut happens once; every later connection
// is relayed whole (the server that came back).
#include "peers/servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace postlink_test {

struct Cut {
    std::string command;         // the client line (its start, any case) where the line is held
    int nth = 1;                 // at its nth appearance
    bool passCommand = false;    // that line itself still reaches the server
    std::size_t serverBytes = 0; // then this much of the server's answer still reaches the client,
    std::size_t clientBytes = 0; // and this much more of the client's data the server
};

inline constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();

class CutRelay {
public:
    CutRelay(int serverPort, Cut cut) : serverPort_(serverPort), cut_(std::move(cut)) {
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // postlink takes ports up to 10000 only.
        for (int attempt = 0; attempt < 50 && port_ == 0; ++attempt) {
            const int port = peers::freePort(10000);
            const sockaddr_in a = loopback(port);
            if (::bind(listen_, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) port_ = port;
        }
        ::listen(listen_, 16);
        ::pipe(wake_);
        thread_ = std::thread([this] { loop(); });
    }
    ~CutRelay() {
        ::write(wake_[1], "x", 1);
        thread_.join();
        for (auto& c : conns_) closeBoth(c);
        ::close(listen_);
        ::close(wake_[0]);
        ::close(wake_[1]);
    }
    CutRelay(const CutRelay&) = delete;
    CutRelay& operator=(const CutRelay&) = delete;

    int port() const { return port_; }
    // Every byte the client sent, in order (a cut that never matches makes
    // the relay a tap: then all of it reached the server).
    std::string clientBytes() const {
        std::lock_guard lock(recordMutex_);
        return recorded_;
    }
    // The line breaks while the server stays: every open connection closes.
    void drop() { ::write(wake_[1], "d", 1); }
    // The held line goes on: the held command reaches the server and
    // everything after it passes both ways.
    void release() { ::write(wake_[1], "r", 1); }
    // True once the line is held at the cut.
    bool waitCut(std::chrono::seconds limit) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!held_ && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return held_;
    }

private:
    struct Conn {
        int client = -1;
        int server = -1;
        std::string line; // the client's unfinished line
        bool held = false;
        std::string heldCommand; // the held line, not passed to the server
        std::size_t serverLeft = 0, clientLeft = 0;
    };

    static sockaddr_in loopback(int port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }
    static void sendAll(int fd, const char* data, std::size_t n) {
        while (n > 0) {
            const ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
            if (w <= 0) return;
            data += w;
            n -= static_cast<std::size_t>(w);
        }
    }
    static void closeBoth(Conn& c) {
        if (c.client >= 0) ::close(c.client);
        if (c.server >= 0) ::close(c.server);
        c.client = c.server = -1;
    }
    bool matches(const std::string& line) const {
        if (line.size() < cut_.command.size()) return false;
        for (std::size_t i = 0; i < cut_.command.size(); ++i)
            if (std::toupper(static_cast<unsigned char>(line[i])) !=
                std::toupper(static_cast<unsigned char>(cut_.command[i])))
                return false;
        return true;
    }
    static void passLimited(int to, const char* data, std::size_t n, std::size_t& left) {
        const std::size_t take = n < left ? n : left;
        sendAll(to, data, take);
        left -= take;
    }

    void fromClient(Conn& c, const char* data, std::size_t n) {
        {
            std::lock_guard lock(recordMutex_);
            recorded_.append(data, n);
        }
        if (c.held) {
            passLimited(c.server, data, n, c.clientLeft);
            return;
        }
        c.line.append(data, n);
        std::size_t start = 0;
        for (std::size_t nl; (nl = c.line.find('\n', start)) != std::string::npos; start = nl + 1) {
            const std::string line = c.line.substr(start, nl + 1 - start);
            if (!cutDone_ && matches(line) && ++seen_ == cut_.nth) {
                cutDone_ = true;
                c.held = true;
                c.serverLeft = cut_.serverBytes;
                c.clientLeft = cut_.clientBytes;
                if (cut_.passCommand)
                    sendAll(c.server, line.data(), line.size());
                else
                    c.heldCommand = line;
                const std::string rest = c.line.substr(nl + 1);
                c.line.clear();
                passLimited(c.server, rest.data(), rest.size(), c.clientLeft);
                held_ = true;
                return;
            }
            sendAll(c.server, line.data(), line.size());
        }
        c.line.erase(0, start);
    }

    void loop() {
        char buf[65536];
        for (;;) {
            std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listen_, POLLIN, 0}};
            for (const auto& c : conns_) {
                fds.push_back({c.client, POLLIN, 0});
                fds.push_back({c.server, POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), -1) < 0) continue;
            if (fds[0].revents) {
                char what = 'x';
                ::read(wake_[0], &what, 1);
                if (what == 'r') {
                    for (auto& c : conns_)
                        if (c.held) {
                            sendAll(c.server, c.heldCommand.data(), c.heldCommand.size());
                            c.heldCommand.clear();
                            c.serverLeft = c.clientLeft = kUnlimited;
                        }
                    continue;
                }
                if (what != 'd') return;
                for (auto& c : conns_) closeBoth(c);
                conns_.clear();
                continue;
            }
            const std::size_t polled = conns_.size();
            if (fds[1].revents & POLLIN) {
                Conn c;
                c.client = ::accept(listen_, nullptr, nullptr);
                c.server = ::socket(AF_INET, SOCK_STREAM, 0);
                const sockaddr_in a = loopback(serverPort_);
                if (c.client >= 0 && ::connect(c.server, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0)
                    conns_.push_back(c);
                else
                    closeBoth(c); // the server is away: the client meets a closed line
            }
            for (std::size_t i = 0; i < polled; ++i) {
                Conn& c = conns_[i];
                const pollfd& fc = fds[2 + 2 * i];
                const pollfd& fs = fds[3 + 2 * i];
                if (fc.revents) {
                    const ssize_t n = ::recv(c.client, buf, sizeof buf, 0);
                    if (n <= 0) {
                        closeBoth(c);
                        continue;
                    }
                    fromClient(c, buf, static_cast<std::size_t>(n));
                }
                if (fs.revents) {
                    const ssize_t n = ::recv(c.server, buf, sizeof buf, 0);
                    if (n <= 0) {
                        closeBoth(c); // the server went away: so does the client's line
                        continue;
                    }
                    if (c.held)
                        passLimited(c.client, buf, static_cast<std::size_t>(n), c.serverLeft);
                    else
                        sendAll(c.client, buf, static_cast<std::size_t>(n));
                }
            }
            std::erase_if(conns_, [](const Conn& c) { return c.client < 0; });
        }
    }

    int serverPort_;
    Cut cut_;
    int listen_ = -1;
    int port_ = 0;
    int wake_[2] = {-1, -1};
    std::atomic<bool> held_{false};
    bool cutDone_ = false;
    int seen_ = 0;
    std::vector<Conn> conns_;
    mutable std::mutex recordMutex_;
    std::string recorded_;
    std::thread thread_;
};

} // namespace postlink_test
