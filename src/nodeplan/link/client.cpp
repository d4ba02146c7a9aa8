/*
 * Runs one TCP session at a time as a state machine on the Qt event loop. A caller sets the
 * target, fills the event buffer if the mode needs it, and calls sendsoc, which resets the session
 * and starts connecting. From then on the socket's readyRead and the timer's tick both lead into
 * readHandler, which takes the session from the challenge through the prompt to the work of its
 * mode. The two paths share the state, the time-out and the buffers of unsent and unshown bytes. A
 * session that is confirmed, captured, timed out or unable to send ends through killsocket.
 */
#include "nodeplan/link/client.h"

#include "common/codepage.h"
#include "common/hex.h"
#include "common/text.h"
#include "platform/system.h"

namespace nodeplan::link {

using namespace common::tcplink;

TimeRecord timeRecordOf(const QDateTime& moment) {
    const QDate d = moment.date();
    const QTime t = moment.time();
    // Not in calendar order: the weekday goes before the day, and the milliseconds before the
    // hour.
    return timeRecord(d.year(), d.month(), d.dayOfWeek(), d.day(), t.msec(), t.hour(), t.minute(), t.second());
}

// Key and log are held by reference and must outlive this object. A key changed between two
// sessions is therefore used for the next challenge without a new link.
TcpLink::TcpLink(const LinkKey& key, MessageLog& log, bool debug, QObject* parent)
    : QObject(parent), key_(key), log_(log), debug_(debug), socket_(this), Timer1_(this) {
    socket_.setObjectName(QStringLiteral("berkeley"));
    Timer1_.setObjectName(QStringLiteral("Timer1"));
    Timer1_.setInterval(20);
    clock_ = [] { return QDateTime::currentDateTime(); };
    connect(&Timer1_, &QTimer::timeout, this, &TcpLink::tick);
    // With a bounded buffer Qt stops reading from the system when it is full, so a fast peer is
    // held back by TCP instead of filling memory.
    socket_.setReadBufferSize(kReadBufferSize);
    connect(&socket_, &QTcpSocket::readyRead, this, &TcpLink::readHandler);
    connect(&socket_, &QAbstractSocket::stateChanged, this, [this](QAbstractSocket::SocketState s) {
        if (s == QAbstractSocket::HostLookupState) {
            memo(QStringLiteral("Lookup "));
            emit statusPanel(QStringLiteral("Lookup .."));
        } else if (s == QAbstractSocket::ConnectingState) {
            memo(QStringLiteral("Connecting : ") + host_);
            emit statusPanel(QStringLiteral("Connecting .."));
        }
    });
    connect(&socket_, &QTcpSocket::connected, this, [this] {
        memo(QStringLiteral("Connect : ") + host_);
        emit statusPanel(QStringLiteral("Connect "));
    });
    connect(&socket_, &QTcpSocket::bytesWritten, this, [this] { memo(QStringLiteral("Write to : ") + host_); });
    connect(&socket_, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
        // Shown, not raised: the session ends by its time-out or the device.
        memo(QStringLiteral("Error: %1").arg(static_cast<int>(e)));
        emit statusPanel(QStringLiteral("Error %1").arg(static_cast<int>(e)));
    });
    // A close by the device resets the state but not the session flag or the timer; these last
    // until killsocket runs, at the latest through the time-out.
    connect(&socket_, &QTcpSocket::disconnected, this, [this] {
        memo(QStringLiteral("Disconnect : ") + host_);
        state_ = LinkState::NotAuthorized;
        emit disconnected();
    });
}

void TcpLink::cleareventbuffer() { events_.clear(); }

bool TcpLink::addevent(int adrh, int adrl, int command, const std::array<int, 7>& args) {
    // With 24 events held, 240 + 10 is 250 and the event fits; with 25 it would be 260 and is
    // refused. The buffer thus stays small enough for the one length byte that modePacket puts
    // before it.
    if (events_.size() + kEventSize > kMaxEventsPerPacket * kEventSize) {
        log_.logtcpevent(QStringLiteral("Event buffer full: 25 events at most"), true);
        return false;
    }
    events_.push_back(common::lowByte(adrh));
    events_.push_back(common::lowByte(adrl));
    events_.push_back(common::lowByte(command));
    for (int a : args) events_.push_back(common::lowByte(a));
    return true;
}

bool TcpLink::addhexevent(const std::string& text) {
    if (text.size() < 20) return false;
    std::array<int, 7> args{};
    std::array<int, 10> b{};
    // Pair i sits at characters 2i and 2i+1: pairs 0 and 1 are the address, pair 2 (characters 4
    // and 5) the command, and pairs 3 to 9 the seven arguments.
    for (int i = 0; i < 10; ++i) b[i] = common::hextochars(text[2 * i], text[2 * i + 1]);
    std::copy(b.begin() + 3, b.end(), args.begin());
    return addevent(b[0], b[1], b[2], args);
}

// Goes through setTarget's default argument, so a port set earlier is put back to the link's own.
void TcpLink::setDevice(int adrh, int adrl) {
    setTarget(QString::fromStdString(platform::deviceAddress(common::lowByte(adrh), common::lowByte(adrl))));
}

void TcpLink::setTarget(const QString& host, quint16 port) {
    host_ = host;
    port_ = port;
}

// Returns at once; the outcome shows later through the signals and flags. Set the target first, as
// it is read here. The event buffer is read when the prompt arrives, so it must stay filled until
// then.
void TcpLink::sendsoc(int mode) {
    // Starting a session resets whatever ran before.
    socket_.abort();
    mode_ = mode;
    // One span for lookup, connecting, challenge, prompt and "+": 1000 ticks of 20 ms are 20 s.
    // Terminal and capture sessions arm a new one at the prompt.
    arm(kTimeoutTicks);
    state_ = LinkState::NotAuthorized;
    session_ = true;
    confirmed_ = false;
    // Half a challenge left from an earlier connection would otherwise be joined to the new one.
    challenge_.reset();
    pendingSend_.clear();
    capture_.clear();
    captureQuiet_ = 0;
    socket_.connectToHost(host_, port_);
    debug(QStringLiteral("Send socket init mode: %1").arg(mode));
    Timer1_.start();
}

// Drops the connection and the flag only: the timer runs on and sessionEnded is not emitted.
// killsocket does the full ending.
void TcpLink::deactivate() {
    socket_.abort();
    session_ = false;
}

// Ends the session from any state and emits sessionEnded even if none was running. It clears the
// confirmed flag and leaves capture_ alone, so callers that report a result must mind the order of
// their steps.
void TcpLink::killsocket() {
    memo(QStringLiteral("kill socket"));
    state_ = LinkState::NotAuthorized;
    captureQuiet_ = 0;
    timeout_ = 0;
    Timer1_.stop();
    // A connected socket is closed gracefully, so bytes already written still go out; abort would
    // discard them.
    if (socket_.state() == QAbstractSocket::ConnectedState) {
        socket_.flush();
        socket_.disconnectFromHost();
    } else {
        socket_.abort();
    }
    session_ = false;
    confirmed_ = false;
    pendingSend_.clear();
    debug(QStringLiteral("Killed Socket"));
    emit sessionEnded();
}

// Success means that the socket took the bytes, not that the device has them. On failure one
// packet is kept for tick to repeat; a later failing send takes its place.
void TcpLink::send(const QByteArray& bytes, const QString& failure) {
    if (socket_.state() == QAbstractSocket::ConnectedState && socket_.write(bytes) == bytes.size()) {
        socket_.flush();
        return;
    }
    // Kept and tried again on the next ticks, a bounded number of times.
    pendingSend_ = bytes;
    pendingFailure_ = failure;
    sendRetries_ = kSendRetries;
    memo(failure);
}

QByteArray TcpLink::modePacket() {
    QByteArray p;
    switch (mode_) {
    case SendEvents:
        // The events follow a byte with their length: three events give the byte 30 and then 30
        // bytes.
        p.append(static_cast<char>(events_.size()));
        p.append(reinterpret_cast<const char*>(events_.data()), static_cast<qsizetype>(events_.size()));
        break;
    case SendTime: {
        const Bytes t = timePacket(timeRecordOf(clock_()));
        p.append(reinterpret_cast<const char*>(t.data()), static_cast<qsizetype>(t.size()));
        break;
    }
    // The other modes are requested by their number alone, such as a single byte 3 for
    // TransparentUart1.
    default: p.append(static_cast<char>(mode_)); break;
    }
    return p;
}

// Only stores the line; readHandler sends it in the Terminal state, at the latest on a following
// tick. One line is held, so a newer one replaces it.
void TcpLink::typeLine(const QString& text) {
    std::string line = common::toCp1250(text.trimmed());
    // Trimming reaches only the ends; a break inside pasted text would make the device see several
    // lines.
    std::erase(line, '\r');
    std::erase(line, '\n');
    // Counted in bytes after conversion. With CR LF the longest line is 255 bytes.
    if (line.size() > kMaxTerminalLine) {
        memo(QStringLiteral("Terminal line cut to %1 characters").arg(kMaxTerminalLine));
        line.resize(kMaxTerminalLine);
    }
    pendingLine_ = QByteArray::fromStdString(line + "\r\n");
}

void TcpLink::arm(int ticks) {
    timeout_ = ticks;
    deadline_.setRemainingTime(qint64(ticks) * Timer1_.interval());
}

bool TcpLink::timedOut() {
    // Zero means not armed. Otherwise each call uses up one tick, and the session ends when the
    // ticks or the clock run out, whichever is first.
    if (timeout_ <= 0 || (--timeout_ > 0 && !deadline_.hasExpired())) return false;
    timeout_ = 0;
    log_.logtcpevent(QStringLiteral("Session time-out (mode %1)").arg(mode_), true);
    killsocket();
    // The session is already gone here, so the caller must return without touching it.
    return true;
}

void TcpLink::tick() {
    if (timedOut()) return;
    if (quiet_ > 0) {
        // Arriving bytes set the count to 20, so text is shown on the 20th tick without new bytes,
        // about 0.4 s later. Pieces that arrive close together become one memo entry.
        if (quiet_ == 1 && !received_.isEmpty()) {
            memo(common::fromCp1250(received_.toStdString()));
            received_.clear();
            quiet_ = 0;
        } else {
            --quiet_;
        }
    }
    if (!pendingSend_.isEmpty()) {
        if (socket_.state() == QAbstractSocket::ConnectedState && socket_.write(pendingSend_) == pendingSend_.size()) {
            socket_.flush();
            pendingSend_.clear();
        } else if (--sendRetries_ <= 0) {
            log_.logtcpevent(pendingFailure_ + QStringLiteral(": giving up after %1 tries").arg(kSendRetries), true);
            killsocket();
            return;
        }
    }
    // Called even when nothing arrived, since a typed line has no readyRead to send it. It also
    // runs before the capture count below, so waiting bytes restart that count before it can reach
    // zero.
    readHandler();
    if (captureQuiet_ > 0 && --captureQuiet_ == 0) {
        // Copied first, because a slot on sessionEnded may start a new session, and sendsoc
        // empties capture_.
        const QByteArray block = capture_;
        killsocket();
        emit irCaptured(block);
    }
}

void TcpLink::readHandler() {
    // Checked here too: while bytes keep coming, reads may run back to back.
    if (timeout_ > 0 && deadline_.hasExpired()) {
        // Leaves one tick for timedOut to use up, so it ends the session now.
        timeout_ = 1;
        timedOut();
        return;
    }
    // Whatever one read brings is worked off state by state, so a prompt
    // that arrives with the challenge is not lost.
    QByteArray data = socket_.bytesAvailable() > 0 ? socket_.readAll() : QByteArray();
    // Index of the first byte not yet used. A state either returns or moves it on and lets the
    // loop enter the next state with the remainder.
    qsizetype i = 0;
    while (true) {
        switch (state_) {
        case LinkState::NotAuthorized: {
            if (i >= data.size()) return;
            debug(QStringLiteral("Not Authorized"));
            const auto* p = reinterpret_cast<const std::uint8_t*>(data.constData()) + i;
            auto c = challenge_.feed(std::span<const std::uint8_t>(p, static_cast<std::size_t>(data.size() - i)));
            // rest() is what the collector did not use: of 20 bytes with 3 left over, reading goes
            // on at index 17.
            i = data.size() - static_cast<qsizetype>(challenge_.rest().size());
            if (!c) return;
            debug(QStringLiteral("Received Chalange"));
            const Response r = calculateResponse(*c, key_);
            debug(QStringLiteral("Sending Response"));
            send(QByteArray(reinterpret_cast<const char*>(r.data()), static_cast<qsizetype>(r.size())),
                 QStringLiteral("Invalid Socket"));
            // Moves on even if the send failed; tick repeats the response while the prompt is
            // awaited.
            state_ = LinkState::ReceivePrompt;
            break;
        }
        case LinkState::ReceivePrompt: {
            if (i >= data.size()) return;
            debug(QStringLiteral("Receive Promt"));
            debug(QStringLiteral("Data received"));
            // Bytes before the prompt are passed over in one step, however many.
            const qsizetype prompt = data.indexOf(static_cast<char>(kPrompt), i);
            // The prompt is a single byte, so nothing of this read has to be kept for the next.
            if (prompt < 0) return;
            i = prompt + 1;
            debug(QStringLiteral("Prompt Received chalange-response OK"));
            switch (mode_) {
            case SendEvents:
                debug(QStringLiteral("Mode Send Events"));
                state_ = LinkState::SendEvent;
                break;
            case SendTime:
                debug(QStringLiteral("Mode Send Time"));
                state_ = LinkState::SendEvent;
                break;
            case TransparentUart1:
            case TransparentUart2:
                debug(mode_ == TransparentUart1 ? QStringLiteral("Mode Transparent Ethernet")
                                                : QStringLiteral("Mode Transparent Ethernet 2"));
                arm(kTerminalIdleTicks);
                state_ = LinkState::Terminal;
                break;
            case IrCaptureMode:
                arm(kIrCaptureTicks);
                state_ = LinkState::IrCapture;
                break;
            default: break;
            }
            debug(QStringLiteral("Sending Events"));
            // Built only now, so the time record carries the moment of the prompt and not that of
            // sendsoc.
            send(modePacket(), QStringLiteral("not sending b"));
            break;
        }
        case LinkState::SendEvent: {
            if (i >= data.size()) return;
            debug(QStringLiteral("SEND EVENT"));
            const qsizetype ack = data.indexOf(static_cast<char>(kAck), i);
            if (ack < 0) return;
            i = ack + 1;
            log_.logtcpevent(QStringLiteral("Events Confirmed"), true);
            emit statusPanel(QStringLiteral("Event Sent OK."));
            emit eventsConfirmed();
            debug(QStringLiteral("Terminate Connection"));
            send(QByteArray(1, '\0'), QStringLiteral("send no d"));
            killsocket();
            // Must follow killsocket, which clears the flag. Uploader polls it from its own timer,
            // and it holds until the next sendsoc or killsocket. Slots on eventsConfirmed and
            // sessionEnded still see it false.
            confirmed_ = true;
            return;
        }
        case LinkState::Terminal: {
            if (i < data.size()) {
                received_.append(data.mid(i));
                i = data.size();
                quiet_ = 20;
                arm(kTerminalIdleTicks);
                // A device that never pauses is shown in pieces.
                if (received_.size() >= kMaxTerminalText) {
                    memo(common::fromCp1250(received_.toStdString()));
                    received_.clear();
                    quiet_ = 0;
                }
            }
            if (!pendingLine_.isEmpty()) {
                send(pendingLine_, QStringLiteral("Socket Invalid"));
                // A failed send has its own copy by now; keeping the line here would send it
                // twice.
                pendingLine_.clear();
                arm(kTerminalIdleTicks);
            }
            return;
        }
        case LinkState::IrCapture: {
            if (i < data.size()) {
                // Takes no more than the room left: with 4000 bytes held, 96 of the next 200 are
                // kept, which reaches the limit checked below.
                capture_.append(data.mid(i, kMaxCapture - capture_.size()));
                i = data.size();
                // More bytes restart the pause. From 2, one tick lowers it to 1 and the next hands
                // the block over.
                if (captureQuiet_ > 0) captureQuiet_ = 2;
            }
            // More than any capture: handed over now, to be refused, since
            // the pause that ends a block may never come.
            if (capture_.size() >= kMaxCapture) {
                const QByteArray block = capture_;
                killsocket();
                emit irCaptured(block);
                return;
            }
            // The block is handed over whole once a tick passes without more
            // bytes, so one longer than the capture buffer can be refused.
            if (capture_.size() > 240 && captureQuiet_ == 0) captureQuiet_ = 2;
            return;
        }
        }
    }
}

} // namespace nodeplan::link
