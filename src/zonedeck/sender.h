#pragma once
// The event sender: one event per TCP 9876 connection to a controller or
// the hub, through the link codec. One exchange at a time, bounded by a
// time-out.
#include "common/tcplink.h"

#include <QObject>
#include <QString>
#include <QTcpSocket>
#include <QTimer>

#include <optional>

namespace zonedeck {

class EventSender : public QObject {
    Q_OBJECT
public:
    using Answerer = common::tcplink::ClientSession::Answerer;

    EventSender(Answerer answerer, QObject* parent = nullptr);

    void setTimeoutMs(int ms) { timeoutMs_ = ms; }
    bool busy() const { return session_.has_value(); }
    // Starts the exchange. False when one is still running.
    bool send(const QString& host, quint16 port, const common::tcplink::EventRecord& event);
    QTcpSocket& socket() { return socket_; }

signals:
    // A message for the caption status ("Connected", "Event Send Ok", ...).
    void status(const QString& text);
    // A line for the log list: never holds the answer to the challenge.
    void logLine(const QString& text);
    void finished(bool ok);

private:
    void onRead();
    void finish(bool ok, const QString& text);

    Answerer answerer_;
    QTcpSocket socket_;
    QTimer timer_;
    int timeoutMs_ = 5000;
    std::optional<common::tcplink::ClientSession> session_;
    common::tcplink::EventRecord event_{};
};

} // namespace zonedeck
