// webdrop: the FTP gateway. Also installed as webdropev (/EventsOnly).
#include "about/about.h"
#include "common/basedir.h"
#include "gateways/webdrop/form.h"
#include "platform/window_registry.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setApplicationName(webdrop::kTitle);
    QApplication::setQuitOnLastWindowClosed(false);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    about::TAboutBox aboutBox(about::Program::Webdrop);
    webdrop::TForm1 form(args, common::currentBaseDirectory(), &aboutBox);
    app.setApplicationDisplayName(form.applicationTitle());
    platform::WindowRegistry registry;
    registry.registerWidget(&form);
    if (form.applicationTitle() != form.windowTitle())
        registry.registerWindow(form.applicationTitle(), [] { QApplication::quit(); });
    app.exec();
    // Beyond 8 bits on Linux: 65000 reaches the parent as 65000 & 0xFF = 232.
    return form.finish();
}
