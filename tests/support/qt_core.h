#pragma once
// The application object of a test program that uses timers or queued calls
// without widgets: the program's own when one exists, else a plain one.
// Never destroyed, as in qt_app.h.

#include <QCoreApplication>

namespace support {

inline QCoreApplication& qtCore() {
    if (QCoreApplication* app = QCoreApplication::instance()) return *app;
    static int argc = 1;
    static char name[] = "domora_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return *app;
}

} // namespace support
