// domora, the manager: the program block creates the application object,
// whose forms run the start-up, and runs the event loop until "Shut down".
#include "about/about.h"
#include "common/basedir.h"
#include "common/textfile.h"
#include "domora/core/messages.h"
#include "common/instancelock.h"
#include "domora/app/app.h"

#include <QApplication>

int main(int argc, char** argv) {
    // One copy per installation: a second one would take the same requests.
    if (!common::runsAlone(common::currentBaseDirectory(), argv[0])) return common::kAlreadyRunningExit;
    QApplication qapp(argc, argv);
    QApplication::setWindowIcon(about::applicationIcon());
    QApplication::setApplicationName(QStringLiteral("domora"));
    QApplication::setApplicationDisplayName(QStringLiteral("Domora Manager"));
    // The results window's close box and "Shut down" end the program.
    QApplication::setQuitOnLastWindowClosed(false);

    // A settings file refused by its reader (a pipe, a device, too big, not
    // text) is named in the results window; the program goes on without it.
    common::setRefusalReporter([](const std::string& text) { domora::admem(text, domora::LineColor::Red); });
    domora::App app(std::vector<std::string>(argv + 1, argv + argc), common::currentBaseDirectory());
    app.createForms();
    return app.exec();
}
