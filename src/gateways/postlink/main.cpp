#include "about/about.h"
#include "common/basedir.h"
#include "common/instancelock.h"
#include "gateways/postlink/app.h"
#include "platform/termsignal.h"

#include <QApplication>

int main(int argc, char** argv) {
    if (!common::runsAlone(common::currentBaseDirectory(), argv[0])) return common::kAlreadyRunningExit;
    QApplication app(argc, argv);
    QApplication::setWindowIcon(about::applicationIcon());
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    postlink::Postlink program(std::move(args));
    // A supervisor's SIGTERM ends the pass as the run limit does: with QUIT,
    // so the mails retrieved are deleted.
    platform::onTerminationSignal(&app, [&program] { program.terminate(); });
    return app.exec();
}
