/*
 * Plays a controller on a loopback TCP port and sends test datagrams to loopback addresses.
 * accept() sends a client its challenge; each later read goes through onData(), which feeds the
 * session, adjusts the result to the configured misbehaviour and passes it to apply() to be
 * carried out. Once the session has left the login and entered a query, transparent or other mode,
 * the handler registered for that mode takes over the socket, so handlers must be installed before
 * clients choose a mode. The free functions build handlers, status frames and checksums.
 */
#include "ethsim.h"

#include "common/hex.h"
#include "common/statusrecord.h"

#include <QTcpSocket>

#include <algorithm>
#include <QTimer>

namespace ethsim {
using namespace common::tcplink;

// The map entry owns the record and its session, while the timer is a child of the socket and dies
// with it. Once handedOver is set, onData() no longer reads.
struct Controller::Connection {
    QTcpSocket* socket = nullptr;
    std::unique_ptr<ServerSession> session;
    QTimer* silence = nullptr;
    bool handedOver = false;
};

Controller::Controller(Config config, QObject* parent) : QObject(parent), config_(std::move(config)) {
    connect(&server_, &QTcpServer::newConnection, this, &Controller::accept);
}

Controller::~Controller() {
    for (auto& [socket, c] : connections_) {
        // Cut the signals first: abort() emits disconnected at once, and that slot would queue a
        // removal for a socket deleted here.
        socket->disconnect(this);
        c->silence->stop();
        socket->abort();
        delete socket;
    }
    connections_.clear();
}

bool Controller::listen(const QHostAddress& address, quint16 port, QString* error) {
    if (!address.isLoopback()) {
        if (error) *error = "only loopback addresses: " + address.toString();
        return false;
    }
    if (!server_.listen(address, port)) {
        if (error) *error = server_.errorString();
        return false;
    }
    return true;
}

void Controller::accept() {
    // One newConnection signal can stand for several waiting clients, so the queue is emptied.
    while (QTcpSocket* s = server_.nextPendingConnection()) {
        auto c = std::make_unique<Connection>();
        c->socket = s;
        auto checker = [this](std::span<const std::uint8_t> r, const Challenge& sent) {
            // The key is tried first; the password counts only if one is configured.
            if (CheckChalangeResponse(r, sent, config_.key)) return true;
            return !config_.paddedPassword.empty() && checkPasswordResponse(r, sent, config_.paddedPassword);
        };
        c->session = std::make_unique<ServerSession>(makeChallengeNow(), checker);
        c->silence = new QTimer(s);
        c->silence->setSingleShot(true);
        // The slots keep this pointer. It stays valid when the unique_ptr moves into the map,
        // because the Connection itself does not move.
        Connection* raw = c.get();
        connect(c->silence, &QTimer::timeout, this, [this, raw] { apply(*raw, raw->session->timeout()); });
        connect(s, &QTcpSocket::readyRead, this, [this, raw] { onData(*raw); });
        connect(s, &QTcpSocket::disconnected, this, [this, s, raw] {
            // May come from inside onData: the record goes once the call is over.
            raw->silence->stop();
            QMetaObject::invokeMethod(
                this,
                [this, s] {
                    auto it = connections_.find(s);
                    if (it == connections_.end()) return;
                    connections_.erase(it);
                    s->deleteLater();
                },
                Qt::QueuedConnection);
        });
        s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        const auto& ch = c->session->challenge();
        const char* bytes = reinterpret_cast<const char*>(ch.data());
        // A silent controller keeps the connection open without a challenge or a timer; onData()
        // then reads and discards what arrives.
        if (config_.silence) {
            connections_[s] = std::move(c);
            continue;
        }
        // Bytes 0 to 2 go now and 3 to 5 after 50 ms. With the socket as context, the second write
        // is dropped if the socket is destroyed meanwhile.
        if (config_.splitChallenge) {
            s->write(bytes, 3);
            QByteArray rest(bytes + 3, 3);
            QTimer::singleShot(50, s, [s, rest] { s->write(rest); });
        } else {
            s->write(bytes, static_cast<qint64>(ch.size()));
        }
        // These 2 seconds run from the connect. Data does not restart them until the session
        // reaches Events, so answer and mode choice share them.
        c->silence->start(2000);
        connections_[s] = std::move(c);
    }
}

void Controller::onData(Connection& c) {
    // Must come before readAll(), or the bytes would be taken from the mode handler's own
    // readyRead slot.
    if (c.handedOver) return;
    QByteArray data = c.socket->readAll();
    if (config_.silence) return;
    Bytes bytes(data.begin(), data.end());
    const auto before = c.session->state();
    // Closes on the first bytes of an answer, before they are fed, so neither counter changes.
    if (config_.closeAfterAnswer && before == ServerSession::State::AwaitResponse) {
        c.silence->stop();
        c.socket->disconnectFromHost();
        return;
    }
    auto out = c.session->feed(bytes);
    // Counts a login once, on the read that moves the session out of AwaitResponse without a
    // rejection.
    if (before == ServerSession::State::AwaitResponse && !out.rejected &&
        c.session->state() != ServerSession::State::AwaitResponse) {
        ++accepted_;
        if (config_.noPrompt && !out.send.empty() && out.send.front() == kPrompt) out.send.erase(out.send.begin());
    }
    if (!out.times.empty()) {
        // Both copies arrive before the "+"; a pair that fails gets none.
        if (out.times.size() != 2 || !validTimePair(out.times[0], out.times[1])) {
            out.send.clear();
            out.close = true;
        } else {
            times_.push_back(out.times[0]);
        }
    }
    apply(c, out);
    if (out.close) return;
    // Any state past AwaitMode means a mode was chosen. What apply() has written is still sent
    // before the disconnect.
    if (config_.closeAfterMode && c.session->state() != ServerSession::State::AwaitResponse &&
        c.session->state() != ServerSession::State::AwaitMode) {
        c.silence->stop();
        c.socket->disconnectFromHost();
        return;
    }
    // Each read restarts the wait, so silenceMs is measured from the last data.
    if (c.session->state() == ServerSession::State::Events) c.silence->start(config_.silenceMs);
    auto st = c.session->state();
    if (st == ServerSession::State::Query || st == ServerSession::State::Transparent ||
        st == ServerSession::State::OtherMode) {
        auto h = handlers_.find(c.session->mode());
        if (h == handlers_.end()) {
            c.socket->disconnectFromHost();
            return;
        }
        // Set before the handler runs. The timer stops too, as its timeout would otherwise act on
        // a socket the handler now uses. out.transparent carries bytes already taken from the
        // socket, which the handler could not read again.
        c.handedOver = true;
        c.silence->stop();
        h->second(*c.socket, *c.session, out.transparent);
    }
}

// Also serves the silence timer. Replies are written before closing, since disconnectFromHost()
// waits for pending data to go out.
void Controller::apply(Connection& c, const ServerSession::Output& out) {
    for (const auto& e : out.events) {
        events_.push_back(e);
        emit eventReceived(e);
    }
    if (!out.send.empty())
        c.socket->write(reinterpret_cast<const char*>(out.send.data()), static_cast<qint64>(out.send.size()));
    if (out.rejected) {
        ++rejected_;
        emit answerRejected();
    }
    if (out.close) {
        c.silence->stop();
        c.socket->disconnectFromHost();
    }
}

bool validTimePair(const TimeRecord& a, const TimeRecord& b) {
    if (a != b) return false;
    // Bytes 1 and 2 are packed: 0x35 gives month 5 and weekday 3, 0x4F gives day 15 and 2 eighths.
    // Byte 0 is compared between the copies but has no range check.
    const int month = a[1] & 15, dow = a[1] >> 4, day = a[2] & 31, eighths = a[2] >> 5;
    return month >= 1 && month <= 12 && dow >= 1 && dow <= 7 && day >= 1 && day <= 31 && eighths <= 7 && a[3] < 24 &&
           a[4] < 60 && a[5] < 60;
}

void installHubModes(Controller& controller, std::shared_ptr<HubModes> modes) {
    controller.setModeHandler(TCP_QUERY, [modes](QTcpSocket& socket, ServerSession&, const Bytes&) {
        auto* timer = new QTimer(&socket);
        // Each connection gets its own position, so every client starts at the first frame.
        auto next = std::make_shared<std::size_t>(0);
        QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [&socket] {
            if (socket.readAll().contains('\0')) socket.disconnectFromHost();
        });
        QObject::connect(timer, &QTimer::timeout, &socket, [&socket, modes, next] {
            // The shared list is read at each tick, so frames may be changed while clients are
            // connected. The modulo keeps the index in range if it shrinks: position 5 with 3
            // frames gives frame 2. The interval is read only once, below.
            if (modes->statusFrames.empty()) return;
            const Bytes& f = modes->statusFrames[*next % modes->statusFrames.size()];
            ++*next;
            socket.write(reinterpret_cast<const char*>(f.data()), static_cast<qint64>(f.size()));
        });
        timer->start(modes->intervalMs);
    });
    auto echo = [](QTcpSocket& socket, ServerSession&, const Bytes& first) {
        // Bytes that came along with the mode choice are echoed first, keeping the order of the
        // stream.
        if (!first.empty())
            socket.write(reinterpret_cast<const char*>(first.data()), static_cast<qint64>(first.size()));
        QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [&socket] { socket.write(socket.readAll()); });
    };
    controller.setModeHandler(TCP_TRANSPARENT_ETHERNET, echo);
    controller.setModeHandler(TCP_TRANSPARENT_ETHERNET2, echo);
}

void installIrCapture(Controller& controller, Bytes block) {
    // Each client choosing mode 6 gets the whole block at once, and the connection is left open.
    controller.setModeHandler(6, [block](QTcpSocket& socket, ServerSession&, const Bytes&) {
        socket.write(reinterpret_cast<const char*>(block.data()), static_cast<qint64>(block.size()));
    });
}

bool isUploadModeEvent(const EventRecord& event, const std::array<std::uint8_t, 7>& guard) {
    // The guard must match bytes 3 to 9 of the event exactly.
    return event[2] == 254 && std::equal(guard.begin(), guard.end(), event.begin() + 3);
}

std::string eventText(const EventRecord& event) {
    std::string s;
    for (auto b : event) s += common::hex(b);
    return s;
}

Bytes statusFrame(const EthStatus& st) {
    using namespace common::statusrecord;
    Bytes f(ETH_FRAME_SIZE, 0);
    f[ETH_LEAD] = st.lead;
    f[ETH_ADRH] = st.adrh;
    f[ETH_ADRL] = st.adrl;
    f[ETH_COMMAND] = STATUS_COMMAND;
    for (std::size_t i = 0; i < st.adcs.size(); ++i) {
        // High byte first: 0x0123 is stored as 01 23.
        f[ETH_ADCS + 2 * i] = static_cast<std::uint8_t>(st.adcs[i] >> 8);
        f[ETH_ADCS + 2 * i + 1] = static_cast<std::uint8_t>(st.adcs[i] & 0xFF);
    }
    // Packs flags lowest bit first: flag 10 sets bit 2 of the second byte. It only sets bits, so
    // it relies on the frame starting as zeros.
    auto bits = [&](std::size_t at, const auto& v) {
        for (std::size_t k = 0; k < v.size(); ++k)
            if (v[k]) f[at + k / 8] |= static_cast<std::uint8_t>(1u << (k % 8));
    };
    bits(ETH_OUTS, st.outputs);
    bits(ETH_INS, st.inputs);
    bits(ETH_ALARMS, st.alarms);
    bits(ETH_WARNINGS, st.warnings);
    bits(ETH_MONITORINGS, st.monitorings);
    f[ETH_PROGRAM] = st.program;
    f[ETH_ZONE] = st.zone;
    f[ETH_ADCPROGRAM] = st.adcProgram;
    return f;
}

// Appends the 16-bit sum of all bytes, high byte first: 01 FF gives 01 00, or 01 01 when a wrong
// sum is wanted. The mask lets FFFF wrap to 0000.
Bytes withSum(Bytes frame, bool correctSum) {
    unsigned sum = 0;
    for (auto b : frame) sum += b;
    sum &= 0xFFFF;
    if (!correctSum) sum = (sum + 1) & 0xFFFF;
    frame.push_back(static_cast<std::uint8_t>(sum >> 8));
    frame.push_back(static_cast<std::uint8_t>(sum & 0xFF));
    return frame;
}

bool StatusSender::sendTo(const QHostAddress& to, quint16 port, const Bytes& datagram, QString* error) {
    if (!to.isLoopback()) {
        if (error) *error = "only loopback addresses: " + to.toString();
        return false;
    }
    qint64 n = socket_.writeDatagram(reinterpret_cast<const char*>(datagram.data()),
                                     static_cast<qint64>(datagram.size()), to, port);
    // Covers both a failed send, which returns -1, and a short one.
    if (n != static_cast<qint64>(datagram.size())) {
        if (error) *error = socket_.errorString();
        return false;
    }
    return true;
}

} // namespace ethsim
