#pragma once
// A fixture installation with Ethernet devices of every address range, the
// decoders and the network object, and a plain socket client of the link.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/tcplink.h"
#include "domora/core/globals.h"
#include "domora/core/messages.h"
#include "domora/net/network.h"
#include "domora/core/registry.h"
#include "domora/status/ethstatus.h"
#include "domora/status/status.h"
#include "fixtures/installation.h"
#include "support/tempdir.h"

namespace nettest {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

inline void writeText(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}
inline std::string readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline common::tcplink::LinkKey testKey() {
    common::tcplink::LinkKey k;
    k.table = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99};
    k.pairing.pairs = {{{0, 4}, {1, 7}, {2, 5}, {3, 8}, {6, 0}, {7, 3}}};
    return k;
}

// Every results line, from any thread.
class Lines {
public:
    Lines() {
        previous_ = domora::setLineSink([this](const domora::Line& l) {
            std::lock_guard lock(m_);
            lines_.push_back(l.text);
        });
    }
    ~Lines() { domora::setLineSink(previous_); }
    std::vector<std::string> all() const {
        std::lock_guard lock(m_);
        return lines_;
    }
    int count(const std::string& part) const {
        std::lock_guard lock(m_);
        int n = 0;
        for (const auto& l : lines_) n += l.find(part) != std::string::npos;
        return n;
    }

private:
    mutable std::mutex m_;
    std::vector<std::string> lines_;
    domora::LineSink previous_;
};

// The status frame of an Ethernet controller used by the expected files:
// channel 1 raw 512, channel 2 raw 1023, output 2, input 1 set with a
// warning, input 2 in alarm and monitored, program 1, zone 0.
inline Bytes ethFrame(std::uint8_t h, std::uint8_t l) {
    Bytes f(175, 0);
    f[0] = 0x10;
    f[1] = h;
    f[2] = l;
    f[3] = 's';
    f[72] = 2, f[73] = 0, f[74] = 3, f[75] = 255;
    f[104] = 0x02;
    f[124] = 0x01;
    f[136] = 0x02;
    f[148] = 0x01;
    f[160] = 0x02;
    f[172] = 1;
    return f;
}

inline Bytes withSum(Bytes f) {
    unsigned s = 0;
    for (auto b : f) s += b;
    f.push_back(std::uint8_t((s >> 8) & 0xFF));
    f.push_back(std::uint8_t(s & 0xFF));
    return f;
}

struct Env {
    support::TempDir temp;
    fs::path dir;
    domora::Globals g;
    domora::Registry reg;
    domora::SystemClock::time_point clock = fixture::startTime();
    domora::NowFn now = [this] { return clock; };
    std::unique_ptr<domora::StatusDecoder> decoder;
    std::unique_ptr<domora::EthStatusDecoder> eth;

    // Adds the devices (0,20) "Zero Node", (100,7) "Hundred Node" and
    // (101,5) "Far Node", all with the same names; without `hub` the
    // fixture's hub (0,254) is not registered.
    explicit Env(const std::string& name, bool hub = true) : temp("domora_net_" + name) {
        setenv("TZ", "UTC", 1);
        tzset();
        dir = temp.path();
        g.path = fixture::copyInstallation(dir);
        if (!hub) fs::remove(dir / "devs/hub.cfg");
        for (const auto& [code, dev] : std::map<std::string, std::string>{
                 {"000020", "Zero Node"}, {"100007", "Hundred Node"}, {"101005", "Far Node"}}) {
            writeText(dir / "devs" / (code + ".cfg"), code + "\r\n" + dev + "\r\n");
            const fs::path d = dir / code;
            writeText(d / "OutputNames.txt", "Pump\r\nValve\r\n");
            writeText(d / "SensorNames.txt", "Door\r\nWindow\r\n");
            writeText(d / "AdcNames.txt", "Level\r\n@Hidden\r\n");
            writeText(d / "SecuPrograms.txt", "Off\r\nArmed\r\n");
            writeText(d / "ZonesNames.txt", "Ground\r\n");
            writeText(d / "AdcConfig.cfg", "0\r\n");
            writeText(d / "ADCSensorTypes.txt", "Voltage\r\n");
            // factor 0.01, offset 0, one decimal place, unit V
            writeText(d / "ADCS/Voltage 1.cfg", "50000000000000\r\n0\r\n100000000\r\n1\r\n0\r\nV\r\n");
        }
        for (const char* f : {"AlarmSet", "WarningSet", "Monitoring", "MonitoringSet", "ActiveSet", "udpbuf", "emails"})
            fs::create_directories(dir / "logs" / f);
        fs::create_directories(dir / "Emails");
        std::string error = fixture::loadRegistry(reg, g, now);
        if (!error.empty()) throw std::runtime_error(error);
        decoder = std::make_unique<domora::StatusDecoder>(reg, g, now);
        eth = std::make_unique<domora::EthStatusDecoder>(reg, g, *decoder, now);
    }
    // Every file under logs/, relative path -> content.
    std::map<std::string, std::string> logFiles() const {
        std::map<std::string, std::string> out;
        const fs::path logs = dir / "logs";
        for (const auto& e : fs::recursive_directory_iterator(logs))
            if (e.is_regular_file()) out[fs::relative(e.path(), logs).string()] = readText(e.path());
        return out;
    }
};

// The limit of a wait for something that comes in milliseconds: it only
// catches a hang, even for a sanitizer build on a loaded machine.
constexpr int kEventMs = 60000;

// A client of the TCP 9876 link on plain sockets, for tests.
class LinkClient {
public:
    // `from`: the loopback address the connection comes from.
    // `smallBuffers`: Ethernet-sized segments and a small fixed receive
    // buffer, so the server can queue only kilobytes to a client that never
    // reads (loopback's 64 KiB segments let it queue megabytes).
    explicit LinkClient(int port, const char* from = nullptr, bool smallBuffers = false) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (smallBuffers) {
            const int segment = 1460, buffer = 4096;
            ::setsockopt(fd_, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
        }
        if (from) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            ::inet_pton(AF_INET, from, &local.sin_addr);
            ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
        }
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(std::uint16_t(port));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    }
    ~LinkClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    LinkClient(const LinkClient&) = delete;
    LinkClient& operator=(const LinkClient&) = delete;

    bool connected() const { return connected_; }
    int fd() const { return fd_; }
    bool send(const Bytes& b) { return ::send(fd_, b.data(), b.size(), MSG_NOSIGNAL) == ssize_t(b.size()); }
    // Up to n bytes within the time; fewer when the time ran out or the
    // server closed.
    Bytes read(std::size_t n, int timeoutMs) {
        Bytes out;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (out.size() < n) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                    .count();
            if (left <= 0) break;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, int(left)) <= 0) break;
            std::uint8_t buf[512];
            const ssize_t r = ::recv(fd_, buf, std::min(sizeof buf, n - out.size()), 0);
            if (r <= 0) {
                closed_ = true;
                break;
            }
            out.insert(out.end(), buf, buf + r);
        }
        return out;
    }
    bool closedByPeer(int timeoutMs) {
        read(1 << 20, timeoutMs);
        return closed_;
    }
    // Challenge, answer and prompt; false when any of them failed.
    bool login(const common::tcplink::LinkKey& key) {
        const Bytes ch = read(6, kEventMs);
        if (ch.size() != 6) return false;
        common::tcplink::Challenge c;
        std::copy(ch.begin(), ch.end(), c.begin());
        const auto r = common::tcplink::calculateResponse(c, key);
        send(Bytes(r.begin(), r.end()));
        return read(1, kEventMs) == Bytes{'>'};
    }

private:
    int fd_ = -1;
    bool connected_ = false;
    bool closed_ = false;
};

} // namespace nettest
