// domora, the manager: the program block creates the application object,
// whose forms run the start-up, and runs the event loop until "Shut down".
#include "common/basedir.h"
#include "domora/app/app.h"
#include "domora/forms/main_form.h"
#include "domora/forms/results_form.h"

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

// SIGTERM and SIGINT only wake the event loop; the shut-down runs there.
void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

} // namespace

int main(int argc, char** argv) {
    QApplication qapp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("domora"));
    QApplication::setApplicationDisplayName(QStringLiteral("Domora Manager"));
    // The results window's close box and "Shut down" end the program.
    QApplication::setQuitOnLastWindowClosed(false);

    domora::App app(std::vector<std::string>(argv + 1, argv + argc), common::currentBaseDirectory());
    app.createForms();
    domora::TForm1& form1 = *app.form1;

    std::unique_ptr<QSocketNotifier> signalNotifier;
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        signalNotifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
        QObject::connect(signalNotifier.get(), &QSocketNotifier::activated, &form1, [&form1] {
            char buf[16];
            while (::read(signalPipe[0], buf, sizeof buf) > 0) {
            }
            form1.Shutdown1Click();
        });
        struct sigaction sa {};
        sa.sa_handler = onSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        ::sigaction(SIGTERM, &sa, nullptr);
        ::sigaction(SIGINT, &sa, nullptr);
    }

    app.results->show();
    const int rc = QApplication::exec();
    app.finish();
    return rc;
}
