/*
 * Checks status datagrams by their sum and moves datagrams over IPv4 UDP sockets. The relay
 * resolves its target once in open() and sends every later frame there. The receiver polls its
 * socket together with a wake descriptor on its own thread and runs the handler there, handing
 * over the raw bytes without checking them. In both classes an fd_ of -1 means closed, and a
 * failed open or start leaves it so.
 */
#include "domora/net/udp.h"

#include "domora/net/netio.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace domora {

// The bytes 01 02 73 04 00 7A are Accepted: the first four add up to 0x7A and the last two read
// 0x007A. A datagram over 1023 bytes is cut, but still exceeds 301 and stays Ignored.
DatagramCheck checkDatagram(std::span<const std::uint8_t> datagram) {
    DatagramCheck c;
    c.size = std::min(datagram.size(), UDP_MAX_TAKEN);
    if (c.size < UDP_MIN_DATAGRAM || c.size > UDP_MAX_DATAGRAM) return c;
    c.received = unsigned(datagram[c.size - 2]) << 8 | datagram[c.size - 1];
    unsigned sum = 0;
    for (std::size_t i = 0; i + 2 < c.size; ++i) sum += datagram[i];
    c.calculated = sum & 0xFFFF;
    c.kind = c.calculated == c.received ? DatagramCheck::Accepted : DatagramCheck::BadSum;
    return c;
}

UdpRelay::~UdpRelay() {
    if (fd_ >= 0) ::close(fd_);
}

// May be called again for a new target: the old socket is closed first, so after any error
// isOpen() is false.
std::string UdpRelay::open(const UdpSettings& s) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    in_addr a{};
    if (::inet_pton(AF_INET, s.remoteHost.c_str(), &a) != 1) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        addrinfo* res = nullptr;
        if (::getaddrinfo(s.remoteHost.c_str(), nullptr, &hints, &res) != 0 || !res)
            return "invalid host " + s.remoteHost;
        a = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
        ::freeaddrinfo(res);
    }
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return std::strerror(errno);
    const int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    if (s.localPort > 0) {
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(std::uint16_t(s.localPort));
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0) {
            const std::string e = std::strerror(errno);
            ::close(fd_);
            fd_ = -1;
            return "local port " + std::to_string(s.localPort) + ": " + e;
        }
    }
    // Kept in network byte order, while port_ is in host order and is converted at each send.
    host_ = a.s_addr;
    port_ = std::uint16_t(s.remotePort);
    return {};
}

// Never blocks: a full socket buffer comes back as an error. An error of the second copy is
// returned even though the first went out.
std::string UdpRelay::send(std::span<const std::uint8_t> bytes) {
    if (fd_ < 0) return "not open";
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = host_;
    to.sin_port = htons(port_);
    for (int i = 0; i < 2; ++i) {
        if (::sendto(fd_, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to),
                     sizeof to) < 0)
            return std::strerror(errno);
    }
    return {};
}

UdpReceiver::~UdpReceiver() { stop(); }

std::string UdpReceiver::start(const std::string& host, int port) {
    if (fd_ >= 0) return "already receiving";
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(std::uint16_t(port));
    if (host.empty() || host == "0.0.0.0")
        sa.sin_addr.s_addr = htonl(INADDR_ANY);
    else if (::inet_pton(AF_INET, host.c_str(), &sa.sin_addr) != 1)
        return "invalid host " + host;
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return std::strerror(errno);
    const int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0) {
        const std::string e = std::strerror(errno);
        ::close(fd_);
        fd_ = -1;
        return "port " + std::to_string(port) + ": " + e;
    }
    port_ = net::boundPort(fd_);
    wakeFd_ = net::makeWakeFd();
    stopping_ = false;
    thread_ = std::thread([this] {
        std::vector<std::uint8_t> buf(65536);
        pollfd p[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        while (!stopping_) {
            if (::poll(p, 2, 1000) < 0 && errno != EINTR) break;
            if (stopping_) break;
            if (!(p[0].revents & POLLIN)) continue;
            // Must not block even after poll reported data: the kernel may still drop the
            // datagram, and a waiting recv would hold up stop().
            const ssize_t n = ::recv(fd_, buf.data(), buf.size(), MSG_DONTWAIT);
            if (n < 0) continue;
            // The handler gets a view into buf, which the next datagram overwrites; bytes needed
            // later must be copied.
            onDatagram_({buf.data(), std::size_t(n)});
        }
    });
    return {};
}

// Joins before closing, so the thread never polls a closed or reused descriptor. Not to be called
// from the handler, as the thread would then join itself.
void UdpReceiver::stop() {
    if (fd_ < 0) return;
    stopping_ = true;
    net::wake(wakeFd_);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
    ::close(wakeFd_);
    fd_ = wakeFd_ = -1;
}

} // namespace domora
