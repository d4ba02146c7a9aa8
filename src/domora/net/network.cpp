/*
 * Joins the panel server, the hub connection and the UDP socket to the status decoders. Status
 * comes in through handleQueryAnswer or handleDatagram; both store the frame in the registry, run
 * the decoders over it and write a hexadecimal dump under a number taken from fnanan_. The panel
 * server takes its frames from the registry, while broadcastudp passes hub answers on by UDP.
 * activateServer, startUdp and sendsoc start the parts separately, and stop ends them all.
 */
#include "common/fsx.h"
#include "common/shownpath.h"
#include "domora/net/network.h"

#include "common/hex.h"
#include "common/keymaterial.h"
#include "common/names.h"
#include "common/scrambler.h"
#include "common/textfile.h"
#include "domora/core/globals.h"
#include "domora/core/messages.h"
#include "domora/status/ethstatus.h"
#include "domora/status/status.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace fs = common::fsx;

namespace domora {

using namespace common::tcplink;

namespace {

// The first 123 bytes, two lower-case hexadecimal digits each.
std::string dumpLine(std::span<const std::uint8_t> bytes) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < bytes.size() && i < 123; ++i) {
        // High digit first, so the byte 10 gives "0a" and 123 bytes give at most 246 characters.
        s.push_back(digits[bytes[i] >> 4]);
        s.push_back(digits[bytes[i] & 15]);
    }
    return s;
}

std::string num(std::uint8_t b) { return std::to_string(b); }

} // namespace

std::string panelServerHost(const std::string& bindHost) {
    // The simulated controllers hold 127.168.h.l:9876; a server on every
    // address would take that port from them.
    const char* loop = std::getenv("DOMORA_LOOPBACK_DEVICES");
    if (bindHost.empty() && loop && std::string_view(loop) == "1") return "127.0.0.1";
    return bindHost;
}

// Gives nothing as soon as the scrambler can't be made from the key material. The default table is
// handed to loadLinkKey as the starting value; it is cut at the size of KeyTable when longer and
// fills only the front when shorter.
std::optional<LinkKey> DecodeHashValue(const std::string& base, std::string* error) {
    const auto material = common::loadKeyMaterial(base);
    const auto scrambler = common::Scrambler::create(material, base, error);
    if (!scrambler) return std::nullopt;
    KeyTable initial{};
    if (const auto bytes = material.bytes("link_default_table"))
        std::copy_n(bytes->begin(), std::min(bytes->size(), initial.size()), initial.begin());
    return loadLinkKey(material, *scrambler, initial, error);
}

int hubMode(const Globals& g, bool tcpgatewayenabled) {
    // An open transparent gateway is a link already.
    if (g.ViaUDP || tcpgatewayenabled) return 0;
    // Two flags that differ only in the case of one letter: vialinkora asks for query mode and
    // wins when both are set.
    if (g.vialinkora) return TCP_QUERY;
    if (g.viaLinkora) return TCP_TRANSPARENT_ETHERNET;
    return 0;
}

// Members are initialised in the order of their declaration, so hooks_ and options_ must stay
// declared before server_, which is built from both. The receiver's callback keeps this, which is
// why the object can't be copied.
Network::Network(Registry& registry, const Globals& globals, StatusDecoder& decoder, EthStatusDecoder& ethDecoder,
                 LinkKey key, NowFn now, Hooks hooks, Options options)
    : reg_(registry), g_(globals), decoder_(decoder), eth_(ethDecoder), key_(key), now_(now), hooks_(std::move(hooks)),
      options_(std::move(options)),
      server_(registry, globals, key, now, PanelServer::Hooks{hooks_.eventsAccepted}, options_.server),
      receiver_([this](std::span<const std::uint8_t> d) { handleDatagram(d); }) {}

Network::~Network() { stop(); }

std::string Network::activateServer(int port) { return server_.start(port, panelServerHost(options_.bindHost)); }

std::string Network::deactivateServer() {
    server_.stop();
    return {};
}

// Opens the receiver or the relay, never both: with ViaUDP the relay stays closed and broadcastudp
// returns at once. With ViaUDP off and broadcasting disabled nothing is opened, and that counts as
// success.
std::string Network::startUdp() {
    std::string error;
    if (g_.ViaUDP) {
        error = receiver_.start(options_.bindHost, g_.NMUDP1.localPort);
    } else if (!g_.broadcast_disabled_binary) {
        error = relay_.open(g_.NMUDP1);
    }
    if (!error.empty()) admem("nmudp: " + error);
    return error;
}

void Network::broadcastudp(std::span<const std::uint8_t> bytes) {
    if (g_.broadcast_disabled_binary || !relay_.isOpen()) return;
    const std::string error = relay_.send(bytes);
    if (g_.debugtimer) admem(error.empty() ? "data send" : "nmudp: " + error);
}

// Only the first call has an effect, because hub_ stays set after KillSocket. The query answers
// come back into handleQueryAnswer, while transparent frames go straight to the hook and bypass
// the registry and the decoders here.
void Network::sendsoc(int mode) {
    if (hub_) return;
    HubClient::Hooks h;
    h.queryAnswer = [this](std::span<const std::uint8_t> a) { handleQueryAnswer(a); };
    h.transparentFrame = hooks_.readFromEthernet;
    h.startAutoQuery = hooks_.startAutoQuery;
    hub_ = std::make_unique<HubClient>(g_.berkeleyHost, g_.berkeleyPort, key_, g_, std::move(h), options_.hub);
    hub_->sendsoc(mode);
}

void Network::KillSocket() {
    if (hub_) hub_->KillSocket();
}

bool Network::tcpGatewayEnabled() const { return hub_ && hub_->tcpgatewayenabled(); }

bool Network::SendViaTcp(std::span<const std::uint8_t> bytes) { return hub_ && hub_->SendViaTcp(bytes); }

void Network::handleQueryAnswer(std::span<const std::uint8_t> answer) {
    // The limit leaves room for the 0 appended below, so the stored copy never exceeds
    // SIZE_OF_TCPQUERY bytes.
    if (answer.empty() || answer.size() >= SIZE_OF_TCPQUERY) return;
    try {
        std::vector<std::uint8_t> stored(answer.begin(), answer.end());
        stored.push_back(0);
        // Stored before the decoders run, so that a panel notified from here on finds this frame
        // and not the one before.
        reg_.storeTcpQuery(stored);
        decoder_.set_zn(answer, 1, true);
        const auto r = eth_.set_status_linkora(answer);
        if (!r.error.empty()) admem(r.error);
        broadcastudp(answer);
        // The dump goes to a file only when it is there; it is never created.
        const int n = fnanan_++ % 100;
        const fs::path file =
            common::findCaseInsensitive(common::findCaseInsensitive(g_.path, "logs"), std::to_string(n) + ".txt");
        const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd >= 0) {
            const std::string line = dumpLine(answer) + "\r\n";
            [[maybe_unused]] ssize_t ignored = ::write(fd, line.data(), line.size());
            ::close(fd);
        }
    } catch (const std::exception& e) {
        admem(std::string("Linkora status: ") + common::errorText(e));
    }
}

void Network::handleDatagram(std::span<const std::uint8_t> datagram) {
    const DatagramCheck c = checkDatagram(datagram);
    // Must come before the address is built, which reads bytes 1 and 2 without looking at the
    // length.
    if (c.kind == DatagramCheck::Ignored) return;
    const std::string address = "(" + num(datagram[1]) + "," + num(datagram[2]) + ")";
    if (c.kind == DatagramCheck::BadSum) {
        admem("UDP query " + address + " Error in CheckSum recv: " + std::to_string(c.received) +
              " calc: " + std::to_string(c.calculated));
        return;
    }
    try {
        // Each datagram in a fresh zeroed buffer: positions past a short
        // datagram read 0, never what an earlier one left.
        std::array<std::uint8_t, UDP_MAX_TAKEN + 1> buf{};
        // The last two bytes are left out of what is stored and decoded, though the dump still
        // shows them. A size of 65 gives n = 63, positions 0 to 62, and the registry gets 64
        // bytes, the last one 0. The buffer needs c.size to lie between 2 and UDP_MAX_TAKEN + 2.
        const std::size_t n = c.size - 2;
        std::copy_n(datagram.begin(), n, buf.begin());
        reg_.storeTcpQuery({buf.data(), n + 1});
        // Only read here and counted up after the decoding, so a datagram whose handling throws
        // leaves its number to the next one. Unlike the hub's dumps, the file is replaced and
        // holds one datagram.
        const int slot = fnanan_.load() % 100;
        const fs::path dir = common::findCaseInsensitive(common::findCaseInsensitive(g_.path, "logs"), "udpbuf");
        std::string line2;
        for (std::size_t i = 56; i <= 62; ++i) line2 += num(buf[i]) + ":";
        const auto res = common::replaceFileAtomically(dir / (common::DiskPart::number(slot) + common::DiskPart(".txt")),
                                                       dumpLine(datagram.first(c.size)) + "\r\n" + line2 + "\r\n",
                                                       common::Durability::Snapshot);
        if (!res && g_.debugtimer) admem("udpbuf: " + res.error);
        if (buf[1] == 0 || buf[1] > 85)
            admem(num(buf[1]) + "." + num(buf[2]) + "   ->  " + "date: " + num(buf[61]) + "/" + num(buf[60]) + "/" +
                  num(buf[59]) + "{" + num(buf[60]) + "}" + "   " + num(buf[58]) + ":" + num(buf[57]) + ":" +
                  num(buf[56]));
        const std::span<const std::uint8_t> frame(buf.data(), n);
        decoder_.set_zn(frame, 1, true);
        const std::span<const std::uint8_t> whole(buf.data(), buf.size());
        // Both decoders have run, in this order, before the first error is reported. They get the
        // whole padded buffer, whereas set_zn gets just the n bytes received.
        for (const auto& r : {eth_.set_status_linkora(whole), eth_.set_status_ethzonar(whole)})
            if (!r.error.empty()) admem(r.error);
        ++fnanan_;
        if (g_.debugtimer) admem("UDP query " + address);
    } catch (const std::exception& e) {
        admem(std::string("UDP status: ") + common::errorText(e));
    }
}

// The sources of status end first and the panel server last. The destructor runs this again after
// an explicit stop(), so each step has to bear a second call.
void Network::stop() {
    receiver_.stop();
    if (hub_) hub_->KillSocket();
    server_.stop();
}

} // namespace domora
