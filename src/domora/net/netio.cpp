/*
 * Wraps the IPv4 socket calls of the network code and turns errno into error texts, status values
 * or -1. listenTcp and connectTcp both take their address from resolve and hand an open descriptor
 * to the caller, who must close it. sendAll and readSome pass MSG_DONTWAIT and do their waiting in
 * poll, so a deadline bounds them whether or not the socket itself is blocking. makeWakeFd and
 * wake supply the second descriptor, by which another thread ends a wait in readSome early.
 */
#include "domora/net/netio.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace domora::net {

using Clock = std::chrono::steady_clock;

void ignoreSigpipe() { std::signal(SIGPIPE, SIG_IGN); }

// Sends first and polls only when the socket takes no more, so the deadline is looked at only
// then: even a zero limit writes what fits at once. After an error part of the bytes may already
// be out, so the caller can't simply send them again on the same stream.
std::string sendAll(int fd, std::span<const std::uint8_t> bytes, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += std::size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return std::strerror(errno);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return "write timed out";
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, int(left)) < 0 && errno != EINTR) return std::strerror(errno);
    }
    return {};
}

ReadResult readSome(int fd, std::uint8_t* buf, std::size_t max, int timeoutMs, int wakeFd) {
    pollfd p[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // Clamped because a negative time-out makes poll wait for ever. At 0 it still checks once,
        // so a timeoutMs of 0 takes what is already there.
        const int r = ::poll(p, wakeFd >= 0 ? 2 : 1, int(std::max<long long>(left, 0)));
        if (r < 0) {
            if (errno == EINTR) continue;
            return {ReadStatus::Error, 0, std::strerror(errno)};
        }
        if (r == 0) return {ReadStatus::Timeout, 0, {}};
        // Any event counts, since recv tells a hang-up or an error apart from data. The socket
        // goes before the wake descriptor: when both are ready the data is returned and the wake
        // stays pending for the next call.
        if (p[0].revents) {
            const ssize_t n = ::recv(fd, buf, max, MSG_DONTWAIT);
            if (n > 0) return {ReadStatus::Data, std::size_t(n), {}};
            if (n == 0) return {ReadStatus::Closed, 0, {}};
            if (errno == EINTR || errno == EAGAIN) continue;
            return {ReadStatus::Error, 0, std::strerror(errno)};
        }
        if (wakeFd >= 0 && p[1].revents) {
            std::uint64_t v;
            // Reading sets the eventfd's counter back to 0, so several wakes since the last read
            // give a single Woken.
            [[maybe_unused]] ssize_t ignored = ::read(wakeFd, &v, sizeof v);
            return {ReadStatus::Woken, 0, {}};
        }
    }
}

static bool resolve(const std::string& host, int port, sockaddr_in& sa, std::string* error) {
    sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(std::uint16_t(port));
    if (host.empty() || host == "0.0.0.0") {
        sa.sin_addr.s_addr = htonl(INADDR_ANY);
        return true;
    }
    // A numeric address is taken as it is; only other names cost a lookup, of which the first
    // result is used.
    if (::inet_pton(AF_INET, host.c_str(), &sa.sin_addr) == 1) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* res = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &res);
    if (rc != 0 || !res) {
        if (error) *error = host + ": " + ::gai_strerror(rc);
        return false;
    }
    sa.sin_addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
    ::freeaddrinfo(res);
    return true;
}

int listenTcp(const std::string& host, int port, int backlog, std::string* error) {
    sockaddr_in sa;
    if (!resolve(host, port, sa, error)) return -1;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (error) *error = std::strerror(errno);
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0 || ::listen(fd, backlog) < 0) {
        // The text is built before close, which may change errno.
        if (error) *error = "port " + std::to_string(port) + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

// Tells the port the system picked after a bind to port 0; a result of 0 means the query failed.
int boundPort(int fd) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) < 0) return 0;
    return ntohs(sa.sin_port);
}

int connectTcp(const std::string& host, int port, int timeoutMs, std::string* error) {
    sockaddr_in sa;
    if (!resolve(host, port, sa, error)) return -1;
    // Non-blocking, so that connect returns with EINPROGRESS and poll can bound the wait. The
    // descriptor stays non-blocking for the caller.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        if (error) *error = std::strerror(errno);
        return -1;
    }
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    if (rc < 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        rc = ::poll(&p, 1, timeoutMs);
        if (rc == 0) {
            if (error) *error = "connection timed out";
            ::close(fd);
            return -1;
        }
        // Writable only means that the attempt has ended; SO_ERROR tells how.
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) {
            if (error) *error = std::strerror(err);
            ::close(fd);
            return -1;
        }
    } else if (rc < 0) {
        if (error) *error = std::strerror(errno);
        ::close(fd);
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

std::string peerAddress(int fd) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&sa), &len) < 0) return "?";
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text);
    return text;
}

std::string peerHostName(int fd) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&sa), &len) < 0) return "?";
    char host[NI_MAXHOST] = {};
    // With no flags set, an address without a name comes back in numeric form, so the fallback is
    // for a lookup that fails outright.
    if (::getnameinfo(reinterpret_cast<sockaddr*>(&sa), len, host, sizeof host, nullptr, 0, 0) != 0)
        return peerAddress(fd);
    return host;
}

int makeWakeFd() { return ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

void wake(int fd) {
    if (fd < 0) return;
    const std::uint64_t one = 1;
    // The result can be ignored: a write fails with EAGAIN only when the counter is full, and then
    // the descriptor is readable anyway.
    [[maybe_unused]] ssize_t ignored = ::write(fd, &one, sizeof one);
}

} // namespace domora::net
