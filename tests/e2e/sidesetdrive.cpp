// sidesetdrive: presses sideset's "Save Configuration" in the installation
// whose bin/ is the working folder, as a user would, and ends the nodeplan
// that the save starts the way its user must for the save to go on: with its
// Exit. Prints each message the form shows, then "saved".
#include "common/basedir.h"
#include "platform/window_registry.h"
#include "sideset/form.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <filesystem>

namespace {

bool ownedByNodeplan(pid_t pid) {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    return !ec && exe.filename() == "nodeplan";
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const std::filesystem::path base = common::currentBaseDirectory();
    sideset::TForm1 form(base, {QStringLiteral("sideset")}, [](const QString& text) {
        std::printf("message: %s\n", text.toUtf8().constData());
        std::fflush(stdout);
    });
    form.show();
    // The save waits for nodeplan, which stays until its user ends it.
    QTimer exit;
    QObject::connect(&exit, &QTimer::timeout, [] {
        for (const platform::WindowInfo& w : platform::listWindows())
            if (ownedByNodeplan(w.handle.pid) && platform::quitWindow(w)) {
                std::printf("nodeplan ended with its Exit\n");
                std::fflush(stdout);
                return;
            }
    });
    exit.start(200);
    QTimer::singleShot(0, &form, [&] {
        form.Button1->click();
        std::printf("saved\n");
        std::fflush(stdout);
        app.quit();
    });
    return app.exec();
}
