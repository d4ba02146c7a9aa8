/*
 * Starts Qt, gathers the command line as text and as bytes, and runs the panel's event loop.
 */
#include "about/about.h"
#include "common/basedir.h"
#include "platform/system.h"
#include "zonedeck/form.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setWindowIcon(about::applicationIcon());
    app.setApplicationName("Domora Room Control Panel");
    zonedeck::Options o;
    o.root = common::currentBaseDirectory();
    o.args = app.arguments().mid(1);
    // QApplication has already removed its own options from argv, so indexes match args.
    for (int i = 1; i < argc; ++i) o.argBytes.emplace_back(argv[i]);
    o.localeId = platform::windowsLocaleId();
    zonedeck::TForm1 form(o);
    form.show();
    return app.exec();
}
