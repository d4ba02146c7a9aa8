// movedrive <code> <new address>: nodeplan's main window for the device at
// <code>, its IP edit set to <new address> and "Save and Upload Settings"
// pressed; ends once the upload has ended, or on SIGTERM as nodeplan does.
// One plain line per step on stdout. Runs in the installation's bin/ folder.
#include "common/basedir.h"
#include "nodeplan/app/app.h"
#include "nodeplan/start/build.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

void say(const QString& text) {
    std::printf("%s\n", text.toUtf8().constData());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QApplication qt(argc, argv);
    qt.setQuitOnLastWindowClosed(false);
    QStringList a = qt.arguments();
    if (a.size() != 3) {
        say(QStringLiteral("movedrive <code> <new address>"));
        return 2;
    }
    auto app = std::make_unique<nodeplan::App>(common::currentBaseDirectory(), QStringList{"/a:" + a[1]},
                                               nodeplan::thisBuild(),
                                               [](const QString& m) { say(QStringLiteral("message: ") + m); });
    app->quitOnTerminationSignal();
    app->start();
    app->form().activate();
    app->form().ip1->setText(a[2]);
    QObject::connect(&app->uploader(), &nodeplan::link::Uploader::uploadFinished, &qt, [](const QString&, bool d) {
        say(d ? QStringLiteral("upload delivered") : QStringLiteral("upload failed"));
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    });
    say(QStringLiteral("pressing \"Save and Upload Settings\""));
    app->form().SaveSettings->click();
    if (app->uploader().sessionRunning() || app->uploader().transferRunning()) qt.exec();
    app.reset();
    say(QStringLiteral("ended"));
    return 0;
}
