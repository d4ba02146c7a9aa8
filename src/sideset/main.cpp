// sideset: writes the shared settings files and refreshes the mobile exports.
#include "about/about.h"
#include "common/basedir.h"
#include "common/instancelock.h"
#include "sideset/form.h"

#include <QApplication>

int main(int argc, char** argv) {
    if (!common::runsAlone(common::currentBaseDirectory(), argv[0])) return common::kAlreadyRunningExit;
    QApplication app(argc, argv);
    QApplication::setWindowIcon(about::applicationIcon());
    sideset::TForm1 form(common::currentBaseDirectory(), app.arguments());
    form.show();
    return app.exec();
}
