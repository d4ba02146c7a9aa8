#pragma once
// The application object of a test program that uses timers or queued calls
// without widgets: the program's own when one exists, else a plain one.
// Never destroyed, as in qt_app.h.

#include <QCoreApplication>

#include <chrono>
#include <thread>

namespace support {

inline QCoreApplication& qtCore() {
    if (QCoreApplication* app = QCoreApplication::instance()) return *app;
    static int argc = 1;
    static char name[] = "domora_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return *app;
}

// Runs the event loop until `done` holds or `ms` milliseconds have passed.
template <class F>
bool pumpUntil(F done, int ms = 5000) {
    qtCore();
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace support
