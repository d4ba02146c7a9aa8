// domora, the manager: the program block creates the application object,
// whose forms run the start-up, and runs the event loop until "Shut down".
#include "about/about.h"
#include "common/basedir.h"
#include "common/textfile.h"
#include "domora/core/messages.h"
#include "common/instancelock.h"
#include "domora/app/app.h"

#include "common/names.h"

#include <QApplication>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

bool has(int argc, char** argv, const char* name) {
    for (int i = 1; i < argc; ++i)
        if (common::caseInsensitiveEquals(argv[i], name)) return true;
    return false;
}

// "/offline /mobile /AutoShutdown" (sideset's save runs it): writes the
// mobile export and ends, touching neither the bus nor the queue nor a link.
bool exportsOnly(int argc, char** argv) {
    for (const char* link : {"/viatcp", "/tcpquery", "/Linkora", "/VIAUDP"})
        if (has(argc, argv, link)) return false;
    return has(argc, argv, "/offline") && has(argc, argv, "/mobile") && has(argc, argv, "/AutoShutdown");
}

// An export copy that met an error ends with this code: the save that ran
// it waits for its end and must learn that the export is not whole.
constexpr int kExportFailedExit = 1;

} // namespace

int main(int argc, char** argv) {
    const std::string base = common::currentBaseDirectory();
    const bool exportCopy = exportsOnly(argc, argv);
    if (exportCopy) {
        // Not a second manager: it runs beside the running one. Two exports
        // take turns, so one never writes over the other's half-done set.
        const std::string program = common::systemPath(argv[0]).filename().string() + "-export";
        std::string message;
        const bool held = common::waitForInstanceLock(base, program, message);
        if (!message.empty()) std::fprintf(stderr, "%s\n", message.c_str());
        if (!held) return common::kAlreadyRunningExit;
    } else if (!common::runsAlone(base, argv[0])) {
        // One copy per installation: a second one would take the same requests.
        return common::kAlreadyRunningExit;
    }
    QApplication qapp(argc, argv);
    QApplication::setWindowIcon(about::applicationIcon());
    QApplication::setApplicationName(QStringLiteral("domora"));
    QApplication::setApplicationDisplayName(QStringLiteral("Domora Manager"));
    // The results window's close box and "Shut down" end the program.
    QApplication::setQuitOnLastWindowClosed(false);

    // A settings file refused by its reader (a pipe, a device, too big, not
    // text) is named in the results window; the program goes on without it.
    common::setRefusalReporter([](const std::string& text) { domora::admem(text, domora::LineColor::Red); });
    // No one looks at an export copy's window, and a step that failed may
    // never reach the end that shuts it down: the first error ends it.
    static std::atomic<bool> exportFailed{false};
    if (exportCopy)
        domora::setErrorWatch([](const domora::Line& line) {
            std::fprintf(stderr, "domora: the export failed: %s\n", line.text.c_str());
            if (exportFailed.exchange(true)) return;
            QMetaObject::invokeMethod(
                qApp, [] { QCoreApplication::exit(kExportFailedExit); }, Qt::QueuedConnection);
        });
    domora::App app(std::vector<std::string>(argv + 1, argv + argc), base);
    app.createForms();
    const int code = app.exec();
    domora::setErrorWatch({});
    return exportFailed ? kExportFailedExit : code;
}
