/*
 * Carries out player commands on a worker thread that talks to the session D-Bus with blocking
 * calls. send appends to a queue, run takes one command at a time and perform looks up a player
 * afresh for it, so a player started or closed between commands is noticed. The mutex guards the
 * queue and both flags, and one condition variable serves the worker as well as callers waiting in
 * drain. Failed calls travel as thrown QDBusMessage values to the end of perform, where they
 * become a results line.
 */
#include "domora/service/mpris.h"
#include "common/codepage.h"

#include "domora/core/messages.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QStringList>

#include <algorithm>

namespace domora::media {
namespace {

const QString kPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kPlayer = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString kProps = QStringLiteral("org.freedesktop.DBus.Properties");

// One player on the bus with the time-out for its calls. call returns whatever reply comes, errors
// included; get, set and check turn a failure into an exception.
struct Call {
    QDBusConnection bus;
    QString service;
    int timeout;

    QDBusMessage call(const QString& iface, const QString& method, const QList<QVariant>& args = {}) const {
        QDBusMessage m = QDBusMessage::createMethodCall(service, kPath, iface, method);
        m.setArguments(args);
        return bus.call(m, QDBus::Block, timeout);
    }
    QVariant get(const QString& property) const {
        const QDBusMessage r = call(kProps, QStringLiteral("Get"), {kPlayer, property});
        // An answer without arguments is thrown too, since there would be no value to unwrap.
        if (r.type() != QDBusMessage::ReplyMessage || r.arguments().isEmpty()) throw r;
        return r.arguments().first().value<QDBusVariant>().variant();
    }
    void set(const QString& property, const QVariant& value) const {
        // The Set method expects the value wrapped as a D-Bus variant, hence the QDBusVariant
        // inside the QVariant.
        check(call(kProps, QStringLiteral("Set"), {kPlayer, property, QVariant::fromValue(QDBusVariant(value))}));
    }
    static void check(const QDBusMessage& r) {
        if (r.type() == QDBusMessage::ErrorMessage) throw r;
    }
};

} // namespace

// The thread starts here and uses the other members at once, so thread_ has to stay the last
// member declared in the class.
MprisPlayer::MprisPlayer(int timeoutMs) : timeoutMs_(timeoutMs), thread_([this] { run(); }) {}

MprisPlayer::~MprisPlayer() {
    {
        std::lock_guard lock(mx_);
        stopping_ = true;
    }
    cv_.notify_all();
    // Waits for a command already being performed; commands still in the queue are dropped.
    thread_.join();
}

void MprisPlayer::send(Command c) {
    {
        std::lock_guard lock(mx_);
        queue_.push_back(c);
    }
    cv_.notify_all();
}

void MprisPlayer::drain() {
    std::unique_lock lock(mx_);
    // An empty queue is not enough: the worker removes a command before performing it, and busy_
    // covers that time.
    cv_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

void MprisPlayer::run() {
    std::unique_lock lock(mx_);
    for (;;) {
        cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        const Command c = queue_.front();
        queue_.pop_front();
        busy_ = true;
        // The lock is released during the D-Bus calls so that send never waits for a slow player.
        lock.unlock();
        perform(c);
        lock.lock();
        busy_ = false;
        // Wakes drain, which waits on the same condition variable as the worker.
        cv_.notify_all();
    }
}

void MprisPlayer::perform(Command c) {
    // The player shows no clock of its own: the display commands change nothing.
    if (c == Command::None || c == Command::DisplayElapsed || c == Command::DisplayRemaining) return;
    const std::string what = commandName(c);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        admem("Media player: no session D-Bus (" + what + " not sent)", LineColor::Red);
        return;
    }
    QDBusMessage list =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListNames"));
    const QDBusMessage names = bus.call(list, QDBus::Block, timeoutMs_);
    QStringList players;
    if (names.type() == QDBusMessage::ReplyMessage && !names.arguments().isEmpty())
        for (const QString& n : names.arguments().first().toStringList())
            if (n.startsWith(QStringLiteral("org.mpris.MediaPlayer2."))) players << n;
    if (players.isEmpty()) {
        admem("Media player: no MPRIS player on the session D-Bus (" + what + " not sent)");
        return;
    }
    // The bus promises no order of names; sorting makes the choice the same for the same set of
    // players.
    std::sort(players.begin(), players.end());
    const Call p{bus, players.first(), timeoutMs_};
    try {
        switch (c) {
        case Command::Play: Call::check(p.call(kPlayer, QStringLiteral("Play"))); break;
        case Command::FadeStop: Call::check(p.call(kPlayer, QStringLiteral("Stop"))); break;
        case Command::NextTrack: Call::check(p.call(kPlayer, QStringLiteral("Next"))); break;
        case Command::PrevTrack: Call::check(p.call(kPlayer, QStringLiteral("Previous"))); break;
        // Seek takes a signed 64-bit offset in microseconds, so 5000000 is 5 seconds forward.
        case Command::Forward5: Call::check(p.call(kPlayer, QStringLiteral("Seek"), {qlonglong(5000000)})); break;
        case Command::Back5: Call::check(p.call(kPlayer, QStringLiteral("Seek"), {qlonglong(-5000000)})); break;
        case Command::VolumeUp:
        case Command::VolumeDown: {
            const double step = c == Command::VolumeUp ? 0.05 : -0.05;
            // The volume is read, moved and written back within 0 to 1: 0.98 plus 0.05 is sent as
            // 1.0.
            p.set(QStringLiteral("Volume"), std::clamp(p.get(QStringLiteral("Volume")).toDouble() + step, 0.0, 1.0));
            break;
        }
        case Command::ToggleShuffle:
            p.set(QStringLiteral("Shuffle"), !p.get(QStringLiteral("Shuffle")).toBool());
            break;
        case Command::ToggleRepeat: {
            // Both repeat modes, "Track" and "Playlist", are switched to "None"; only "None" goes
            // to "Playlist".
            const bool off = p.get(QStringLiteral("LoopStatus")).toString() == QStringLiteral("None");
            p.set(QStringLiteral("LoopStatus"), off ? QStringLiteral("Playlist") : QStringLiteral("None"));
            break;
        }
        default: break;
        }
    } catch (const QDBusMessage& error) {
        admem("Media player: " + what + " failed: " + common::toCp1250(error.errorMessage()), LineColor::Red);
    }
}

} // namespace domora::media
