/*
 * Sends device status as text over UDP and stores it on disk. svzn builds one block from a device
 * record, writes it to a working file, passes it to the sender if there is one, and then publishes
 * it under its final name. UdpTextSender uses a single socket for sending and for a background
 * thread that reports incoming datagrams; an eventfd is what ends that thread. wrstr gives other
 * texts the same pair of working and published file.
 */
#include "common/fsx.h"
#include "common/names.h"
#include "common/numbers.h"
#include "common/statusrecord.h"
#include "common/textfile.h"
#include "domora/core/globals.h"
#include "domora/core/messages.h"
#include "domora/status/convert.h"
#include "domora/status/status.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fs = common::fsx;

namespace domora {

// Failures are reported through `error`, which may be null, and leave fd_ at -1; send then returns
// an error text.
UdpTextSender::UdpTextSender(const std::string& host, int remotePort, int localPort, std::string* error) {
    const auto fail = [&](const std::string& what) {
        if (error) *error = what;
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    };
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    const std::string port = std::to_string(remotePort);
    if (const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &res); rc != 0 || !res) {
        fail("Cannot resolve text status address " + host + ": " + ::gai_strerror(rc));
        return;
    }
    // The address is kept as raw bytes because the resolver's list is freed right after.
    addr_.assign(reinterpret_cast<unsigned char*>(res->ai_addr),
                 reinterpret_cast<unsigned char*>(res->ai_addr) + res->ai_addrlen);
    ::freeaddrinfo(res);
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        fail(std::string("Cannot open the text status socket: ") + std::strerror(errno));
        return;
    }
    // Without this option the system refuses to send to a broadcast address.
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    // With 0 the socket stays unbound until the system picks a port at the first send; until then
    // localPort() returns 0.
    if (localPort > 0) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(std::uint16_t(localPort));
        local.sin_addr.s_addr = htonl(INADDR_ANY);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            fail("Cannot bind the text status socket to port " + std::to_string(localPort) + ": " +
                 std::strerror(errno));
            return;
        }
    }
    if (error) error->clear();
    remotePort_ = remotePort;
    // The thread starts last because it reads the descriptors and remotePort_. Without an eventfd
    // it could not be stopped, so none is started, and sending still works.
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ >= 0) listener_ = std::thread([this] { listen(); });
}

// The order matters: wake, join, then close. Closing first would leave the thread polling
// descriptors that are closed or already reused.
UdpTextSender::~UdpTextSender() {
    if (listener_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(wakeFd_, &one, sizeof one);
        listener_.join();
    }
    if (wakeFd_ >= 0) ::close(wakeFd_);
    if (fd_ >= 0) ::close(fd_);
}

int UdpTextSender::localPort() const {
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &len) != 0) return 0;
    return ntohs(local.sin_port);
}

void UdpTextSender::listen() {
    for (;;) {
        pollfd p[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Checked before the socket, so a stop request wins over waiting datagrams.
        if (p[1].revents) return;
        if (!(p[0].revents & POLLIN)) continue;
        char buf[2048];
        // poll can announce a datagram that is then dropped; a blocking recv would hang there and
        // miss the wake-up. The content is discarded, only the two ports are reported.
        if (::recv(fd_, buf, sizeof buf, MSG_DONTWAIT) < 0) continue;
        admem("udp2 : " + std::to_string(localPort()) + " " + std::to_string(remotePort_));
    }
}

std::string UdpTextSender::send(std::string_view bytes) {
    if (fd_ < 0) return "The text status socket is not open";
    if (::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(addr_.data()),
                 socklen_t(addr_.size())) < 0)
        return std::string("Error sending the text status: ") + std::strerror(errno);
    return {};
}

// Line order is fixed: name, both addresses, program number and name, outputs, internal flags
// followed by inputs, analog values, then `text`.
void StatusDecoder::svzn(int slot, const std::string& text) {
    const an rec = record(slot);
    std::string out;
    const auto sts = [&](const std::string& s) { out += s + "\r\n"; };
    const auto stgg = [&](bool b) { out += b ? '1' : '0'; };
    // Each value is followed by a tab, so the analog line ends in a tab before its line break.
    const auto sta = [&](double v) { out += shortText(round2(v)) + "\t"; };
    sts(rec.devname);
    sts(std::to_string(rec.adrh));
    sts(std::to_string(rec.adrl));
    sts(std::to_string(rec.currentprogram));
    sts(rec.currentprogramname);
    for (bool b : rec.out) stgg(b);
    out += "\r\n";
    for (bool b : rec.int_) stgg(b);
    for (bool b : rec.in) stgg(b);
    out += "\r\n";
    // The heating controller's values come from HADC instead of its record.
    if (rec.adrh == common::statusrecord::HEATING_ADRH && rec.adrl == common::statusrecord::HEATING_ADRL) {
        for (double v : HADC) sta(v);
    } else {
        for (double v : rec.temp) sta(v);
        for (double v : rec.adc) sta(v);
        for (double v : rec.light) sta(v);
    }
    out += "\r\n";
    sts(text);
    const fs::path dir = common::findOrMakeFolder(logs(), "status");
    const common::DiskPart stem = common::DiskPart::number(rec.adrh) + common::DiskPart("-") + common::DiskPart::number(rec.adrl);
    writeWorking(dir / (stem + common::DiskPart(".stst")), out);
    // A failed send is only reported, and the status file is still published.
    if (!g_.broadcast_disabled_text && sender_)
        if (const std::string err = sender_->send(out); !err.empty()) admem(err);
    publish(dir / (stem + common::DiskPart(".status")), out);
}

// The published name is the working name without its last character: "a.stst" is published as
// "a.sts". If DiskPart::of does not accept the shortened name, only the working file is written.
void StatusDecoder::wrstr(const fs::path& file, const std::string& text) {
    const std::string bytes = text + "\r\n";
    writeWorking(file, bytes);
    std::string name = file.filename().string();
    if (name.empty()) return;
    name.pop_back();
    if (const auto part = common::DiskPart::of(name)) publish(file.parent_path() / *part, bytes);
}

} // namespace domora
