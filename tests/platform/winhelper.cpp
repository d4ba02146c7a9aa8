// A program with one registered window, for the window registry tests.
// Usage: winhelper <mode> <title>
//   normal      the window closes on a close request, and the program ends
//   ignoreclose the window stays on a close request; quit ends the program
//   ignorequit  close and quit are both ignored
//   hang        the program never runs its event loop, so nothing is answered
// Prints "ready" once the title is registered. Ends by itself after a minute
// so that a failed test leaves nothing running.

#include "platform/window_registry.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstring>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: winhelper normal|ignoreclose|ignorequit|hang TITLE\n");
        return 2;
    }
    QApplication app(argc, argv);
    const QString mode = QString::fromLocal8Bit(argv[1]);
    const QString title = QString::fromLocal8Bit(argv[2]);
    platform::WindowRegistry registry;
    if (!registry.isListening()) {
        std::fprintf(stderr, "registry: %s\n", qPrintable(registry.errorString()));
        return 3;
    }
    QWidget window;
    window.setWindowTitle(title);
    window.show();
    if (mode == QLatin1String("normal")) {
        registry.registerWidget(&window);
    } else {
        registry.registerWindow(title, [] {});
        if (mode == QLatin1String("ignorequit") || mode == QLatin1String("hang")) registry.setQuitHandler([] {});
    }
    std::printf("ready\n");
    std::fflush(stdout);
    if (mode == QLatin1String("hang")) {
        for (int i = 0; i < 60; ++i) ::sleep(1);
        return 4;
    }
    QTimer::singleShot(60000, &app, [] { QCoreApplication::exit(4); });
    return app.exec();
}
