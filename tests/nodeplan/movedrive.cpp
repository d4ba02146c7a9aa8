// movedrive <code> <new address> [<phase>]: nodeplan's main window for the
// device at <code>, its IP edit set to <new address> and "Save and Upload
// Settings" pressed; ends once the upload has ended, or on SIGTERM as
// nodeplan does. One plain line per step on stdout. Runs in the
// installation's bin/ folder.
//
// With <phase>, the program stops as soon as an address change's journal
// says that phase ("at <phase>"), so that a test kills it exactly there: the
// journal's rename is watched from outside the program's code, which knows
// nothing of it. A SIGTERM meanwhile lets it go on to end as nodeplan does.
#include "common/basedir.h"
#include "nodeplan/app/app.h"
#include "nodeplan/start/build.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <QEventLoop>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

void say(const QString& text) {
    std::printf("%s\n", text.toUtf8().constData());
    std::fflush(stdout);
}

std::string stopAt;
bool stopped = false;

// A journal of an address change was put in place at `path`.
void noted(int dirFd, const char* path) {
    if (stopAt.empty() || stopped) return;
    std::string full = path;
    if (full.empty() || full[0] != '/') {
        char dir[4096];
        const std::string link = dirFd == AT_FDCWD ? "/proc/self/cwd" : "/proc/self/fd/" + std::to_string(dirFd);
        const ssize_t n = ::readlink(link.c_str(), dir, sizeof dir - 1);
        if (n <= 0) return;
        full = std::string(dir, std::size_t(n)) + "/" + full;
    }
    const auto slash = full.rfind('/');
    if (full.substr(slash + 1) != "journal") return;
    const auto folder = full.rfind('/', slash - 1);
    if (full.compare(folder + 1, 9, ".address-") != 0) return;
    std::ifstream in(full);
    std::string line;
    for (int i = 0; i < 3 && std::getline(in, line); ++i) {
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line != stopAt) return;
    stopped = true;
    say(QString::fromStdString("at " + stopAt));
    // Only the quit of a SIGTERM ends this loop; a SIGKILL ends it all.
    QEventLoop wait;
    wait.exec();
}

} // namespace

extern "C" int renameat(int oldDirFd, const char* oldPath, int newDirFd, const char* newPath) {
    using Real = int (*)(int, const char*, int, const char*);
    static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "renameat"));
    const int rc = real(oldDirFd, oldPath, newDirFd, newPath);
    if (rc == 0) {
        const int saved = errno;
        noted(newDirFd, newPath);
        errno = saved;
    }
    return rc;
}

int main(int argc, char** argv) {
    QApplication qt(argc, argv);
    qt.setQuitOnLastWindowClosed(false);
    QStringList a = qt.arguments();
    if (a.size() != 3 && a.size() != 4) {
        say(QStringLiteral("movedrive <code> <new address> [<phase>]"));
        return 2;
    }
    if (a.size() == 4) stopAt = a[3].toStdString();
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
    // Pressed from within the loop, so that a SIGTERM while the change is
    // held at a step ends the loop as nodeplan's Exit does.
    QTimer::singleShot(0, &qt, [&] {
        say(QStringLiteral("pressing \"Save and Upload Settings\""));
        app->form().SaveSettings->click();
        if (!app->uploader().sessionRunning() && !app->uploader().transferRunning()) QCoreApplication::quit();
    });
    qt.exec();
    app.reset();
    say(QStringLiteral("ended"));
    return 0;
}
