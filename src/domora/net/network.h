#pragma once
// domora's network side in one object: the panel server on TCP 9876, the
// hub client, and the UDP 6789 socket (status reception with /VIAUDP, the
// status relay otherwise). The text status on 6788 is the status decoder's
// (UdpTextSender).
//
// Wiring (the program does this once, on the GUI thread):
//   auto key = domora::DecodeHashValue(g.path, &error);           // hsh.cfg
//   domora::Network net(registry, g, decoder, ethDecoder, *key, now, {...});
//   StatusHooks::notifyPanels   -> net.notifyPanels()
//   BusHooks::broadcastStatus   -> net.broadcastudp(bytes)
//   BusHooks::tcpGatewayEnabled -> net.tcpGatewayEnabled()
//   BusHooks::sendViaTcp        -> net.SendViaTcp(bytes)
//   Hooks::activateServer       -> net.activateServer(port)
//   Hooks::deactivateServer     -> net.deactivateServer()
//   after the UDP settings of the start-up: net.startUdp()
//   deferred start step: if (int m = domora::hubMode(g, gateway)) { admem("Connect Via Linkora"); net.sendsoc(m); }
//   shut-down: net.stop()
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "common/tcplink.h"
#include "domora/net/hubclient.h"
#include "domora/core/registry.h"
#include "domora/net/tcpserver.h"
#include "domora/net/udp.h"

namespace domora {

struct Globals;
class StatusDecoder;
class EthStatusDecoder;

// The key of the TCP 9876 link: the pairing from the key material, the key
// table from "hsh.cfg" (DecodeHashValue). Without "hsh.cfg" the table keeps
// the key material's "link_default_table". Nothing, with *error, when the key
// material is unusable.
std::optional<common::tcplink::LinkKey> DecodeHashValue(const std::string& base, std::string* error = nullptr);

// The hub connection the deferred start step opens: 1 query (`/Linkora`),
// 3 transparent (`/viatcp`, `/tcpquery`), 0 none (`/VIAUDP`, neither, or
// while the transparent gateway is enabled).
int hubMode(const Globals& g, bool tcpgatewayenabled = false);

// Where the panel server listens: `bindHost`, except that with
// DOMORA_LOOPBACK_DEVICES=1 an empty one becomes 127.0.0.1.
std::string panelServerHost(const std::string& bindHost);

class Network {
public:
    struct Hooks {
        // An event upload was acknowledged (the queue's email_search,
        // chkeventenabled, autoquerycnter).
        std::function<void()> eventsAccepted;
        // A transparent hub delivery: ReadFromEthernet, e.g.
        // dispatcher.decode(bytes, 0, false, false).
        std::function<void(std::span<const std::uint8_t>)> readFromEthernet;
        // `/tcpquery`: start the AutoQuery timer (on the GUI thread).
        std::function<void()> startAutoQuery;
    };
    struct Options {
        // Where the server and the UDP socket listen; every interface when
        // empty. Tests give a loopback address.
        std::string bindHost;
        PanelServer::Timing server;
        HubClient::Timing hub;
    };

    // All references must outlive the object.
    Network(Registry& registry, const Globals& globals, StatusDecoder& decoder, EthStatusDecoder& ethDecoder,
            common::tcplink::LinkKey key, NowFn now, Hooks hooks = {}, Options options = {});
    ~Network(); // stop()
    Network(const Network&) = delete;
    Network& operator=(const Network&) = delete;

    // The panel server ("Run" with "tcp.txt"); "" or the error text.
    std::string activateServer(int port);
    std::string deactivateServer();
    PanelServer& server() { return server_; }
    void notifyPanels() { server_.notifyPanels(); }

    // NMUDP1 as the start-up set it: reception with ViaUDP, else the relay
    // when enabled. "" or the error text (also added to the results window).
    std::string startUdp();
    int udpPort() const { return receiver_.port(); }
    // broadcastudp: relay a status frame unless broadcast_disabled_binary.
    void broadcastudp(std::span<const std::uint8_t> bytes);

    // Hub client: sendsoc opens the connection, 1 query, 3 transparent;
    // KillSocket ends it.
    void sendsoc(int mode);
    void KillSocket();
    bool tcpGatewayEnabled() const;
    bool SendViaTcp(std::span<const std::uint8_t> bytes);
    HubClient* hub() { return hub_.get(); }

    // NMUDP1DataReceived and the hub's query answer; public for tests.
    void handleDatagram(std::span<const std::uint8_t> datagram);
    void handleQueryAnswer(std::span<const std::uint8_t> answer);

    void stop();

private:
    Registry& reg_;
    const Globals& g_;
    StatusDecoder& decoder_;
    EthStatusDecoder& eth_;
    common::tcplink::LinkKey key_;
    NowFn now_;
    Hooks hooks_;
    Options options_;
    PanelServer server_;
    UdpRelay relay_;
    UdpReceiver receiver_;
    std::unique_ptr<HubClient> hub_;
    // The number of the next status dump file, <fnanan_ % 100>.txt in
    // "logs/" (hub answers) or "logs/udpbuf/" (datagrams).
    std::atomic<int> fnanan_{0};
};

} // namespace domora
