// textrelay, the SMS gateway: one pass over the GSM modem, then it ends with
// 0 (script done), 1 (run limit) or 2 (port not opened).

#include "about/about.h"
#include "common/basedir.h"
#include "common/instancelock.h"
#include "gateways/textrelay/app.h"

#include <QApplication>

int main(int argc, char** argv) {
    if (!common::runsAlone(common::currentBaseDirectory(), argv[0])) return common::kAlreadyRunningExit;
    QApplication app(argc, argv);
    QApplication::setWindowIcon(about::applicationIcon());
    app.setApplicationName("Sms Gateway for Domora System");
    app.setQuitOnLastWindowClosed(false);

    textrelay::App program(common::currentBaseDirectory());
    program.start();
    return app.exec();
}
