// nodeplan: configuration of the Ethernet controllers and the hub; also
// sendrail (/EventsOnly) and firerail (/PerformEvents).
#include "common/basedir.h"
#include "nodeplan/app/app.h"
#include "nodeplan/start/build.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    QStringList arguments = app.arguments();
    arguments.removeFirst();
    nodeplan::App nodeplan(common::currentBaseDirectory(), arguments, nodeplan::thisBuild());
    nodeplan.start();
    return app.exec();
}
