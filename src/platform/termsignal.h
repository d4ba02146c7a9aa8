#pragma once
// SIGTERM and SIGINT as an event of the event loop: the handler runs there,
// so a program ends the same way as from its own "Shut down".
#include <QObject>

#include <functional>

namespace platform {

// Installs the signal handlers (once per process); `handler` runs in the
// thread of `context` at each signal.
void onTerminationSignal(QObject* context, std::function<void()> handler);
// A SIGTERM or SIGINT came, even if its handler has not run yet: work begun
// before the event loop could run the handler asks this before a step that
// cannot be taken back.
bool terminationAsked();

} // namespace platform
