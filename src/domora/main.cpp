// domora, the manager: the program block creates the application object,
// whose forms run the start-up, and runs the event loop until "Shut down".
#include "common/basedir.h"
#include "common/instancelock.h"
#include "domora/app/app.h"

#include <QApplication>

int main(int argc, char** argv) {
    // One copy per installation: a second one would take the same requests.
    if (!common::runsAlone(common::currentBaseDirectory(), argv[0])) return common::kAlreadyRunningExit;
    QApplication qapp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("domora"));
    QApplication::setApplicationDisplayName(QStringLiteral("Domora Manager"));
    // The results window's close box and "Shut down" end the program.
    QApplication::setQuitOnLastWindowClosed(false);

    domora::App app(std::vector<std::string>(argv + 1, argv + argc), common::currentBaseDirectory());
    app.createForms();
    return app.exec();
}
