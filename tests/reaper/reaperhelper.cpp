// A watched program for the watchdog tests.
// Usage: reaperhelper <mode> <title> <record file> [<keep-alive file>]
//   normal      closes on a close request
//   ignoreclose the window stays on a close request; quit ends the program
//   ignorequit  close and quit are both ignored; only killing ends it
//   alive       normal, and touches the keep-alive file every 50 ms
//   stale       normal, and touches the keep-alive file once at start
//   windowless  registers no window at all and just runs
//   locked      windowless, holding the running lock of its program name as
//               our programs do (a second copy ends at once); with a
//               keep-alive file, touches it every 50 ms once it holds the lock
//   ending      takes the running lock, then its main thread ends while
//               another thread keeps the process, and the lock, until the
//               file "<record file>.release" appears: a program on its way
//               out, shown as ended while its files are still open
// Each start appends "start <pid>" to the record file. Ends with the process
// named by REAPERHELPER_OWNER (the test), and by itself after a minute, so
// that a failed or killed test leaves nothing running.

#include "common/basedir.h"
#include "common/instancelock.h"
#include "platform/window_registry.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <pthread.h>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: reaperhelper MODE TITLE RECORD [ALIVE]\n");
        return 2;
    }
    // First of all, so a test can always find and end what it started.
    std::ofstream(argv[3], std::ios::app) << "start " << ::getpid() << "\n";
    if (std::string(argv[1]) == "ending") {
        if (!common::runsAlone(common::currentBaseDirectory(), argv[0])) return common::kAlreadyRunningExit;
        const std::string release = std::string(argv[3]) + ".release";
        const char* ownerText = std::getenv("REAPERHELPER_OWNER");
        const pid_t owner = ownerText ? static_cast<pid_t>(std::strtol(ownerText, nullptr, 10)) : 0;
        std::thread([release, owner] {
            const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
            std::error_code ec;
            while (!std::filesystem::exists(release, ec) && (owner <= 0 || ::kill(owner, 0) == 0) &&
                   std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ::_exit(0);
        }).detach();
        ::pthread_exit(nullptr);
    }
    QApplication app(argc, argv);
    // The owner's end makes its process file descriptor readable.
    std::unique_ptr<QSocketNotifier> ownerEnded;
    if (const char* owner = std::getenv("REAPERHELPER_OWNER")) {
        const long pid = std::strtol(owner, nullptr, 10);
        const int fd = pid > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)) : -1;
        if (pid > 0 && fd < 0 && errno == ESRCH) return 5; // gone already
        if (fd >= 0) {
            ownerEnded = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
            QObject::connect(ownerEnded.get(), &QSocketNotifier::activated, [] { ::_exit(6); });
        }
    }
    const QString mode = QString::fromLocal8Bit(argv[1]);
    const std::string alive = argc > 4 ? argv[4] : "";
    auto touch = [alive] {
        if (!alive.empty()) std::ofstream(alive, std::ios::trunc) << "1\n";
    };
    QTimer keepAlive;
    if (mode == QLatin1String("locked")) {
        if (!common::runsAlone(common::currentBaseDirectory(), argv[0])) return common::kAlreadyRunningExit;
        touch();
        QObject::connect(&keepAlive, &QTimer::timeout, touch);
        keepAlive.start(50);
    }
    if (mode == QLatin1String("windowless") || mode == QLatin1String("locked")) {
        QTimer::singleShot(60000, &app, [] { QCoreApplication::exit(4); });
        return app.exec();
    }
    const QString title = QString::fromLocal8Bit(argv[2]);
    platform::WindowRegistry registry;
    if (!registry.isListening()) return 3;
    QWidget window;
    window.setWindowTitle(title);
    if (mode == QLatin1String("ignoreclose") || mode == QLatin1String("ignorequit")) {
        registry.registerWindow(title, [] {});
        if (mode == QLatin1String("ignorequit")) registry.setQuitHandler([] {});
    } else {
        registry.registerWidget(&window);
    }
    window.show();
    touch();
    if (mode == QLatin1String("alive")) {
        QObject::connect(&keepAlive, &QTimer::timeout, touch);
        keepAlive.start(50);
    }
    QTimer::singleShot(60000, &app, [] { QCoreApplication::exit(4); });
    return app.exec();
}
