#include "about/about.h"
#include "common/basedir.h"
#include "common/instancelock.h"
#include "gateways/postlink/app.h"

#include <QApplication>

int main(int argc, char** argv) {
    if (!common::runsAlone(common::currentBaseDirectory(), argv[0])) return common::kAlreadyRunningExit;
    QApplication app(argc, argv);
    QApplication::setWindowIcon(about::applicationIcon());
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    postlink::Postlink program(std::move(args));
    return app.exec();
}
