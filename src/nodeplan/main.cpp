// nodeplan: configuration of the Ethernet controllers and the hub; also
// sendrail (/EventsOnly) and firerail (/PerformEvents).
#include "common/basedir.h"
#include "common/instancelock.h"
#include "nodeplan/app/app.h"
#include "nodeplan/start/build.h"
#include "platform/window_registry.h"

#include <QApplication>

int main(int argc, char** argv) {
    if (!common::runsAlone(common::currentBaseDirectory(), argv[0])) return common::kAlreadyRunningExit;
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    QStringList arguments = app.arguments();
    arguments.removeFirst();
    nodeplan::App nodeplan(common::currentBaseDirectory(), arguments, nodeplan::thisBuild());
    // Other programs find and close the windows by their titles.
    platform::WindowRegistry registry;
    registry.registerWidget(&nodeplan.form());
    registry.registerWidget(&nodeplan.eventCreator());
    nodeplan.start();
    return app.exec();
}
