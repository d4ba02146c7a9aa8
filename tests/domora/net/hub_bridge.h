#pragma once
// The bus behind the hub: the hub simulator's transparent connection (mode 3)
// passes every byte on to `fd` (a pty's slave, a bus simulator on its
// master) and every byte read there back to the connection.
#include <QObject>
#include <QSocketNotifier>
#include <QTcpSocket>

#include <unistd.h>

#include "ethsim.h"

namespace nettest {

inline void bridgeTransparent(ethsim::Controller& hub, int fd) {
    auto bridge = [fd](QTcpSocket& socket, common::tcplink::ServerSession&, const std::vector<std::uint8_t>& first) {
        if (!first.empty()) [[maybe_unused]]
            auto n = ::write(fd, first.data(), first.size());
        QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [&socket, fd] {
            const QByteArray d = socket.readAll();
            [[maybe_unused]] auto n = ::write(fd, d.data(), std::size_t(d.size()));
        });
        auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, &socket);
        QObject::connect(notifier, &QSocketNotifier::activated, &socket, [&socket, fd] {
            char b[4096];
            const ssize_t n = ::read(fd, b, sizeof b);
            if (n > 0) socket.write(b, n);
        });
    };
    hub.setModeHandler(common::tcplink::TCP_TRANSPARENT_ETHERNET, bridge);
}

} // namespace nettest
