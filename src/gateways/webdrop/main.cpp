// webdrop: the FTP gateway. Also installed as webdropev (/EventsOnly).
#include "about/about.h"
#include "common/basedir.h"
#include "common/instancelock.h"
#include "gateways/webdrop/app.h"
#include "platform/termsignal.h"

#include <QApplication>

int main(int argc, char** argv) {
    if (!common::runsAlone(common::currentBaseDirectory(), argv[0])) return common::kAlreadyRunningExit;
    QApplication app(argc, argv);
    QApplication::setWindowIcon(about::applicationIcon());
    app.setApplicationName(webdrop::kTitle);
    QApplication::setQuitOnLastWindowClosed(false);
    webdrop::App program(std::vector<std::string>(argv + 1, argv + argc), common::currentBaseDirectory());
    // A supervisor's SIGTERM ends it as "Shut down" does: the log twin and
    // the server connection are brought to an end first.
    platform::onTerminationSignal(&app, [] { QApplication::quit(); });
    app.exec();
    // Beyond 8 bits on Linux: 65000 reaches the parent as 65000 & 0xFF = 232.
    return program.finish();
}
