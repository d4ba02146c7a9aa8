#pragma once
// domora's UDP 6789 socket: the status datagrams of the Ethernet controllers
// and the hub (checked by their 16-bit sum), and the relay of status frames.
#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <thread>

#include "domora/core/globals.h"

namespace domora {

constexpr std::size_t UDP_MAX_TAKEN = 1023; // longer datagrams are cut to this
constexpr std::size_t UDP_MIN_DATAGRAM = 6;
constexpr std::size_t UDP_MAX_DATAGRAM = 301;

struct DatagramCheck {
    enum Kind { Ignored, Accepted, BadSum } kind = Ignored;
    std::size_t size = 0;    // bytes taken (after the cut)
    unsigned received = 0;   // the datagram's sum
    unsigned calculated = 0; // the sum of bytes 0 .. size-3
};
// Lead byte, address, "s", status bytes, then the 16-bit sum of all bytes
// before it, high byte first. Outside 6..301 bytes: Ignored.
DatagramCheck checkDatagram(std::span<const std::uint8_t> datagram);

// Sends on NMUDP1 to its remote address (broadcastudp); any thread.
class UdpRelay {
public:
    UdpRelay() = default;
    ~UdpRelay();
    UdpRelay(const UdpRelay&) = delete;
    UdpRelay& operator=(const UdpRelay&) = delete;
    // "" or the error text.
    std::string open(const UdpSettings& settings);
    bool isOpen() const { return fd_ >= 0; }
    // One datagram, sent twice; "" or the error text.
    std::string send(std::span<const std::uint8_t> bytes);

private:
    int fd_ = -1;
    std::uint32_t host_ = 0;
    std::uint16_t port_ = 0;
};

// Receives datagrams on its own thread and hands each to `onDatagram`.
class UdpReceiver {
public:
    using Handler = std::function<void(std::span<const std::uint8_t>)>;
    explicit UdpReceiver(Handler onDatagram) : onDatagram_(std::move(onDatagram)) {}
    ~UdpReceiver(); // stop()
    UdpReceiver(const UdpReceiver&) = delete;
    UdpReceiver& operator=(const UdpReceiver&) = delete;
    // Binds `host` (every interface when empty) and `port`; "" or the error.
    std::string start(const std::string& host, int port);
    void stop();
    int port() const { return port_; }

private:
    Handler onDatagram_;
    int fd_ = -1;
    int wakeFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

} // namespace domora
