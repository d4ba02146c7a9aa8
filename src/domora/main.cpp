// domora, the manager: the program block creates the forms in their order
// and runs the event loop until "Shut down".
#include "about/about.h"
#include "common/basedir.h"
#include "domora/engine/globals.h"
#include "domora/engine/hooks.h"
#include "domora/forms/main_form.h"
#include "domora/forms/results_form.h"
#include "platform/window_registry.h"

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
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("domora"));
    QApplication::setApplicationDisplayName(QStringLiteral("Domora Manager"));
    // The results window's close box and "Shut down" end the program.
    QApplication::setQuitOnLastWindowClosed(false);

    domora::Globals g;
    for (int i = 1; i < argc; ++i) g.args.emplace_back(argv[i]);
    g.path = common::currentBaseDirectory();

    // The bus, registry, decoders and configuration form plug in here.
    domora::Hooks hooks;

    domora::Tresults results(g);
    domora::TForm1 form1(g, hooks, results);
    about::TAboutBox aboutBox(about::Program::Domora);
    form1.AboutBox = &aboutBox;

    QObject::connect(&results, &domora::Tresults::closed, &form1, &domora::TForm1::Shutdown1Click);

    platform::WindowRegistry registry;
    registry.registerWindow(QStringLiteral("Domora Manager"), [&form1] { form1.Shutdown1Click(); });
    registry.setQuitHandler([&form1] { form1.Shutdown1Click(); });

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

    results.show();
    const int rc = QApplication::exec();
    form1.FormDestroy();
    return rc;
}
