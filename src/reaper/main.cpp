// reaper: the watchdog. Keeps the programs of "killexec/*.runs" running.
#include "about/about.h"
#include "common/basedir.h"
#include "common/instancelock.h"
#include "reaper/app.h"

#include <QApplication>

int main(int argc, char** argv) {
    if (!common::runsAlone(common::currentBaseDirectory(), argv[0])) return common::kAlreadyRunningExit;
    QApplication app(argc, argv);
    QApplication::setWindowIcon(about::applicationIcon());
    app.setApplicationName(QString::fromLatin1(reaper::kApplicationTitle));
    app.setQuitOnLastWindowClosed(false);
    // The form stays hidden; only the tray icon shows.
    reaper::App program(common::currentBaseDirectory(), app.arguments(), reaper::Timing::fromEnvironment());
    return app.exec();
}
