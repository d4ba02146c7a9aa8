// nodeplan: configuration of the Ethernet controllers and the hub; also
// sendrail (/EventsOnly) and firerail (/PerformEvents).
#include "about/about.h"
#include "common/basedir.h"
#include "common/textfile.h"
#include "common/instancelock.h"
#include "nodeplan/app/app.h"
#include "nodeplan/start/build.h"
#include "platform/window_registry.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv) {
    if (!common::runsAlone(common::currentBaseDirectory(), argv[0])) return common::kAlreadyRunningExit;
    QApplication app(argc, argv);
    QApplication::setWindowIcon(about::applicationIcon());
    app.setQuitOnLastWindowClosed(false);
    QStringList arguments = app.arguments();
    arguments.removeFirst();
    nodeplan::App nodeplan(common::currentBaseDirectory(), arguments, nodeplan::thisBuild());
    // A settings file refused by its reader (a pipe, a device, too big, not
    // text) is named in the log, from whichever thread read it; the program
    // goes on without it.
    common::setRefusalReporter([&nodeplan](const std::string& text) {
        std::fprintf(stderr, "%s\n", text.c_str());
        QMetaObject::invokeMethod(
            qApp, [&nodeplan, text] { nodeplan.log().logtcpevent(QString::fromStdString(text), true); },
            Qt::QueuedConnection);
    });
    // Other programs find and close the windows by their titles.
    platform::WindowRegistry registry;
    registry.registerWidget(&nodeplan.form());
    registry.registerWidget(&nodeplan.eventCreator());
    nodeplan.quitOnTerminationSignal();
    nodeplan.start();
    const int code = app.exec();
    common::setRefusalReporter({});
    return code;
}
