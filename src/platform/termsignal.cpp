/*
 * Carries SIGTERM and SIGINT into the event loop through a pipe: the signal handler sets a flag
 * and writes a byte, and a notifier on the read end empties the pipe and calls the handler.
 */
#include "platform/termsignal.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace platform {
namespace {

int signalPipe[2] = {-1, -1};
volatile std::sig_atomic_t asked = 0;

// Only wakes the event loop: nothing else is safe in a signal handler.
void onSignal(int) {
    asked = 1;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

} // namespace

bool terminationAsked() { return asked != 0; }

void onTerminationSignal(QObject* context, std::function<void()> handler) {
    // An open pipe marks the handlers as installed, so a later call changes nothing. Non-blocking
    // ends keep a full pipe from stalling the signal handler and let the read loop stop when
    // empty.
    if (signalPipe[0] >= 0 || ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [handler = std::move(handler)] {
        char buf[16];
        while (::read(signalPipe[0], buf, sizeof buf) > 0) {}
        handler();
    });
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
}

} // namespace platform
