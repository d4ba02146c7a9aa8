#pragma once
// Simulator of an Ethernet controller: the TCP 9876 link (challenge, answer,
// event mode) and the UDP 6789 status datagrams. Runs in the caller's Qt
// event loop, so tests can use it in-process.
//
// Kept in parts so further modes and fault switches can be added: the
// listener and its connections (Controller), the per-mode handlers
// (Controller::ModeHandler) and the status datagram builder (status*).
#include "common/statusrecord.h"
#include "common/tcplink.h"

#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <QUdpSocket>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QTcpSocket;
class QTimer;

namespace ethsim {

using common::tcplink::Bytes;
using common::tcplink::EventRecord;

struct Config {
    common::tcplink::LinkKey key;
    // The controller set to "XOR'ed password": the padded password is also
    // accepted as an answer. Empty: only the key-table answer.
    std::string paddedPassword;
    int silenceMs = 1000; // an upload that stops early is acknowledged then

    // Fault switches.
    bool splitChallenge = false;   // the challenge in two writes, 50 ms apart
    bool silence = false;          // accept and send nothing at all
    bool noPrompt = false;         // check the answer but never send ">"
    bool closeAfterMode = false;   // close as soon as the mode byte is in
    bool closeAfterAnswer = false; // close once the answer is in, sending nothing
};

class Controller : public QObject {
    Q_OBJECT
public:
    // Called for modes other than the event upload once the mode byte is in;
    // the handler owns the connection from then on.
    using ModeHandler = std::function<void(QTcpSocket&, common::tcplink::ServerSession&, const Bytes& firstBytes)>;

    explicit Controller(Config config, QObject* parent = nullptr);
    ~Controller() override;

    // Loopback addresses only.
    bool listen(const QHostAddress& address, quint16 port, QString* error = nullptr);
    quint16 port() const { return server_.serverPort(); }
    QHostAddress address() const { return server_.serverAddress(); }

    void setModeHandler(std::uint8_t mode, ModeHandler handler) { handlers_[mode] = std::move(handler); }

    const std::vector<EventRecord>& events() const { return events_; }
    // Time records of mode 5 that passed the check (each pair counts once).
    const std::vector<common::tcplink::TimeRecord>& times() const { return times_; }
    int rejected() const { return rejected_; }
    int accepted() const { return accepted_; }

signals:
    void eventReceived(const common::tcplink::EventRecord& event);
    void answerRejected();

private:
    struct Connection;
    void accept();
    void onData(Connection& c);
    void apply(Connection& c, const common::tcplink::ServerSession::Output& out);

    Config config_;
    QTcpServer server_;
    std::map<QTcpSocket*, std::unique_ptr<Connection>> connections_;
    std::map<std::uint8_t, ModeHandler> handlers_;
    std::vector<EventRecord> events_;
    std::vector<common::tcplink::TimeRecord> times_;
    int rejected_ = 0;
    int accepted_ = 0;
};

// A time record the controllers take: the two copies equal and every field
// in its range.
bool validTimePair(const common::tcplink::TimeRecord& a, const common::tcplink::TimeRecord& b);

// The hub's modes on a controller: query streams the status frames, one per
// write, round robin every `intervalMs`; transparent (modes 3 and 4) echoes
// every byte back. The frames may be changed while connections run.
struct HubModes {
    std::vector<Bytes> statusFrames;
    int intervalMs = 100;
};
void installHubModes(Controller& controller, std::shared_ptr<HubModes> modes);

// Infrared capture (mode 6): the controller answers with one capture block.
void installIrCapture(Controller& controller, Bytes block);

// The upload-mode event: command 254 with the seven guard bytes as arguments
// (254 with seven 0 arguments is a reset).
bool isUploadModeEvent(const EventRecord& event, const std::array<std::uint8_t, 7>& guard);

// One line of text for a recorded event: the 20 hexadecimal digits.
std::string eventText(const EventRecord& event);

// The status of an Ethernet controller as its datagram carries it.
struct EthStatus {
    std::uint8_t lead = 0;
    std::uint8_t adrh = 0, adrl = 0;
    std::array<std::uint16_t, common::statusrecord::ETH_ADC_CHANNELS> adcs{}; // raw 0..1023
    std::array<bool, common::statusrecord::ETH_OUTPUTS> outputs{};
    std::array<bool, common::statusrecord::ETH_INPUTS> inputs{}, alarms{}, warnings{}, monitorings{};
    std::uint8_t program = 0, zone = 0, adcProgram = 0;
};
// The frame without its sum (175 bytes).
Bytes statusFrame(const EthStatus& status);
// The datagram: the frame followed by its 16-bit sum, high byte first; with
// `correctSum` false the sum is off by one.
Bytes withSum(Bytes frame, bool correctSum = true);

// Sends datagrams to a loopback address only.
class StatusSender {
public:
    bool sendTo(const QHostAddress& to, quint16 port, const Bytes& datagram, QString* error = nullptr);

private:
    QUdpSocket socket_;
};

} // namespace ethsim
