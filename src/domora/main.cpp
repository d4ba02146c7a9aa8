// domora, the manager: the program block creates the application object,
// whose forms run the start-up, and runs the event loop until "Shut down".
#include "about/about.h"
#include "common/basedir.h"
#include "domora/app/app.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication qapp(argc, argv);
    QApplication::setWindowIcon(about::applicationIcon());
    QApplication::setApplicationName(QStringLiteral("domora"));
    QApplication::setApplicationDisplayName(QStringLiteral("Domora Manager"));
    // The results window's close box and "Shut down" end the program.
    QApplication::setQuitOnLastWindowClosed(false);

    domora::App app(std::vector<std::string>(argv + 1, argv + argc), common::currentBaseDirectory());
    app.createForms();
    return app.exec();
}
