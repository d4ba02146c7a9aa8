#pragma once
// The one application object of a test program, for widgets and timers.
// Never destroyed: widgets of a failed test, and the devices shown widgets
// leave, may still refer to it at exit.

#include <QApplication>

namespace support {

inline QApplication& qtApp() {
    static int argc = 1;
    static char name[] = "domora_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

} // namespace support
