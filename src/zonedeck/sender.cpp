/*
 * Sends one event record over its own TCP connection. send() wraps the packet in a ClientSession,
 * onRead() feeds it the received bytes and writes back what it returns, and the session's state
 * decides the outcome. The optional session_ also serves as the busy mark: finish() clears it, and
 * the socket handlers that act on it return at once when it is empty.
 */
#include "zonedeck/sender.h"

#include "common/hex.h"

namespace zonedeck {
using namespace common::tcplink;

namespace {
QString hexBytes(const std::uint8_t* p, std::size_t n) {
    QString out;
    for (std::size_t i = 0; i < n; ++i) out += QString::fromStdString(common::hex(p[i])) + ' ';
    return out;
}
} // namespace

EventSender::EventSender(Answerer answerer, QObject* parent) : QObject(parent), answerer_(std::move(answerer)) {
    socket_.setObjectName("berkeley");
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] { finish(false, "No Answer"); });
    connect(&socket_, &QTcpSocket::connected, this, [this] { emit status("Connected"); });
    connect(&socket_, &QTcpSocket::readyRead, this, &EventSender::onRead);
    connect(&socket_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
        if (!session_) return;
        if (e == QAbstractSocket::RemoteHostClosedError) {
            // A peer that refuses the answer or the event just closes.
            session_->closed();
            if (session_->state() == ClientSession::State::Failed) finish(false, "Event Not Confirmed");
            return;
        }
        finish(false, "Socket Error: " + QString::number(static_cast<int>(e)));
    });
    connect(&socket_, &QTcpSocket::disconnected, this, [this] {
        if (!session_) return;
        session_->closed();
        if (session_->state() == ClientSession::State::Failed) finish(false, "Event Not Confirmed");
    });
}

bool EventSender::send(const QString& host, quint16 port, const EventRecord& event) {
    if (session_) return false;
    // Kept in a member because onRead() logs these bytes after send() has returned.
    event_ = event;
    session_.emplace(eventPacket(std::span(&event_, 1)), true, answerer_);
    emit status(host + ":" + QString::number(port));
    socket_.abort();
    socket_.connectToHost(host, port);
    // One time-out covers the whole exchange, connecting included; later reads do not restart it.
    timer_.start(timeoutMs_);
    return true;
}

void EventSender::onRead() {
    if (!session_) return;
    QByteArray data = socket_.readAll();
    auto out = session_->feed(
        std::span(reinterpret_cast<const std::uint8_t*>(data.constData()), static_cast<std::size_t>(data.size())));
    if (out.challengeTaken) {
        // The challenge and the event are shown; the answer bytes are not,
        // since the password can be worked out from them.
        emit logLine("Challenge: " + hexBytes(out.send.data(), kChallengeSize));
        emit logLine("Event: " + hexBytes(event_.data(), event_.size()));
    }
    if (!out.send.empty()) {
        qint64 n = socket_.write(reinterpret_cast<const char*>(out.send.data()), static_cast<qint64>(out.send.size()));
        // A socket write reports -1 on error, so anything but the full count ends the exchange.
        if (n != static_cast<qint64>(out.send.size())) {
            finish(false, "Send Failed");
            return;
        }
        socket_.flush();
    }
    // Checked only after the write: finish() drops the session and closes the socket, so a last
    // reply must be queued first.
    switch (session_->state()) {
    case ClientSession::State::Done: finish(true, "Event Send Ok"); break;
    case ClientSession::State::Failed: finish(false, "Event Not Confirmed"); break;
    default: break;
    }
}

// The session goes before the socket is closed, because closing can raise disconnected, whose
// handler would otherwise finish a second time. disconnectFromHost() still sends queued bytes;
// abort() covers a socket that never connected.
void EventSender::finish(bool ok, const QString& text) {
    timer_.stop();
    session_.reset();
    emit status(text);
    if (socket_.state() == QAbstractSocket::ConnectedState)
        socket_.disconnectFromHost();
    else
        socket_.abort();
    emit finished(ok);
}

} // namespace zonedeck
