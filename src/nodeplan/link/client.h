#pragma once
// nodeplan's client of the TCP 9876 link (`berkeley` with its 20 ms poll
// `Timer1`): one session at a time connects, answers the challenge, waits
// for the prompt, sends the packet of its mode and then waits for "+",
// relays terminal bytes or collects an infrared capture.
//
// Unlike a bare socket client, reads are collected into whole records (a
// challenge split over several reads still counts), failing sends are
// retried a bounded number of times, and every waiting phase has a time-out.
#include "common/tcplink.h"
#include "nodeplan/start/state.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTcpSocket>
#include <QTimer>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace nodeplan::link {

enum class LinkState { NotAuthorized = 0, ReceivePrompt = 1, SendEvent = 3, Terminal = 5, IrCapture = 9 };

// Session modes (`TcpLinkMode`).
inline constexpr int TransparentUart1 = 3;
inline constexpr int TransparentUart2 = 4;
inline constexpr int SendTime = 5;
inline constexpr int IrCaptureMode = 6;
inline constexpr int SendEvents = 10;

inline constexpr int kTimeoutTicks = 1000;       // 20 s of 20 ms ticks
inline constexpr int kTerminalIdleTicks = 30000; // 10 minutes without a byte ends a terminal session
inline constexpr int kIrCaptureTicks = 3000;     // 60 s for a capture to arrive
inline constexpr int kSendRetries = 50;          // ticks a failing send is repeated
inline constexpr std::size_t kEventBufferSize = 256;
inline constexpr std::size_t kMaxTerminalLine = 253;
// What a peer's bytes may take before they are worked off: the socket's
// buffer, terminal text not yet shown, and an infrared capture (far more
// than the capture buffer, so a longer block is still refused as such).
inline constexpr qint64 kReadBufferSize = 65536;
inline constexpr qsizetype kMaxTerminalText = 65536;
inline constexpr qsizetype kMaxCapture = 4096;

// The 6-byte time record of a moment: weekday Monday 1 to Sunday 7.
common::tcplink::TimeRecord timeRecordOf(const QDateTime& moment);

class TcpLink : public QObject {
    Q_OBJECT
public:
    // `key` is the program's key, which the upload's retries change.
    TcpLink(const common::tcplink::LinkKey& key, MessageLog& log, bool debug, QObject* parent = nullptr);

    // Event buffer (`EventBuffer`): at most 25 events of 10 bytes.
    void cleareventbuffer();
    // False, nothing added, when the buffer is full.
    bool addevent(int adrh, int adrl, int command, const std::array<int, 7>& args);
    // The first 20 characters as ten hex pairs; shorter texts are ignored.
    bool addhexevent(const std::string& text);
    const std::vector<std::uint8_t>& eventBuffer() const { return events_; }

    // The device whose session comes next: its address (loopback mapped in
    // tests and the demo) and the link's port.
    void setDevice(int adrh, int adrl);
    void setTarget(const QString& host, quint16 port = common::tcplink::kPort);
    QString targetHost() const { return host_; }
    quint16 targetPort() const { return port_; }

    void sendsoc(int mode);
    void killsocket();

    // A conversation that must not be cut into (a save's upload from its
    // upload-mode session to the end of its transfer), or a device that may
    // answer at either of two addresses, holds the link: every other caller
    // asks first and is turned away with this line.
    std::function<std::string()> holder;
    // Why the link cannot be used now, empty when it can.
    std::string heldBy() const { return holder ? holder() : std::string(); }

    LinkState state() const { return state_; }
    int mode() const { return mode_; }
    bool sessionFlag() const { return session_; }
    bool confirmedFlag() const { return confirmed_; }
    void setSessionFlag(bool on) { session_ = on; }
    void setConfirmedFlag(bool on) { confirmed_ = on; }
    void deactivate();

    // A line typed into the terminal memo: trimmed, CR and LF removed, CR LF
    // appended. Longer than 253 characters is cut with a message.
    void typeLine(const QString& text);

    // Tests: the poll interval and the clock of the time record.
    void setTickMs(int ms) {
        Timer1_.setTimerType(Qt::PreciseTimer);
        Timer1_.setInterval(ms);
    }
    void setClock(std::function<QDateTime()> clock) { clock_ = std::move(clock); }
    QTcpSocket& socket() { return socket_; }

signals:
    // A line for `Memo1`.
    void memoLine(const QString& line);
    // The first panel of the Event Creator's status bar.
    void statusPanel(const QString& text);
    // "+" arrived for the packet.
    void eventsConfirmed();
    // The device closed the connection.
    void disconnected();
    // A capture block of more than 240 bytes, whole (it may be longer than
    // the capture buffer; the analysis refuses that).
    void irCaptured(const QByteArray& block);
    // killsocket ran.
    void sessionEnded();

private:
    void tick();
    void readHandler();
    // The session's time-out in ticks, and the same span on the clock: a
    // peer that keeps the event loop busy cannot hold the session past it.
    void arm(int ticks);
    bool timedOut();
    void send(const QByteArray& bytes, const QString& failure);
    QByteArray modePacket();
    void memo(const QString& line) { emit memoLine(line); }
    void debug(const QString& line) { log_.logtcpevent(line, debug_); }

    const common::tcplink::LinkKey& key_;
    MessageLog& log_;
    bool debug_;
    QTcpSocket socket_;
    QTimer Timer1_;
    std::function<QDateTime()> clock_;
    QString host_;
    quint16 port_ = common::tcplink::kPort;

    std::vector<std::uint8_t> events_;
    LinkState state_ = LinkState::NotAuthorized;
    int mode_ = 0;
    int timeout_ = 0;
    QDeadlineTimer deadline_;
    bool session_ = false;
    bool confirmed_ = false;
    common::tcplink::ChallengeCollector challenge_;
    QByteArray pendingSend_;
    QString pendingFailure_;
    int sendRetries_ = 0;
    QByteArray received_; // terminal text not yet shown
    int quiet_ = 0;
    QByteArray pendingLine_;
    QByteArray capture_;
    int captureQuiet_ = 0; // ticks until a complete capture block is handed over
};

} // namespace nodeplan::link
