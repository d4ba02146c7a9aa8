#pragma once
// webdrop as one object: the run state, the log, the Gateway and the FTP
// worker that runs its blocking steps, the form with its tray, and the
// window registry, wired together. Its creation is the form's FormCreate:
// "ftpinit.dir", the command line, the password and the first timer.
#include "gateways/shared/gwlog.h"
#include "gateways/webdrop/form.h"
#include "gateways/webdrop/gateway.h"
#include "gateways/webdrop/run_state.h"
#include "gateways/webdrop/worker.h"

#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace about {
class TAboutBox;
}
namespace platform {
class WindowRegistry;
}

namespace webdrop {

class App {
public:
    // `args` without the program name; `root` ends with "/". Needs a
    // QApplication.
    App(std::vector<std::string> args, std::string root);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // The application title: "Ftp Gateway for Domora" or, with /EventsOnly,
    // "FTP Event Reception for Domora".
    QString applicationTitle() const { return appTitle_; }
    TForm1& form() { return *form_; }
    // Ends the run (FormDestroy) and gives the exit code.
    int finish();

private:
    void formCreate();
    Hooks gatewayHooks();
    void log(const std::string& m, bool enabled);
    // Runs `fn` on the GUI thread; dropped once the form is gone.
    void onGui(std::function<void()> fn);
    void requestEnd();

    std::string root_;
    std::vector<std::string> args_;
    QString appTitle_;
    RunState st_;
    gwshared::GatewayLog log_;
    // Brings the log's twin up to date at least once a second.
    QTimer twinTimer_;
    std::unique_ptr<about::TAboutBox> about_;
    // Declared before the Gateway and the worker, though made after them:
    // whatever they still report while they end finds the form there.
    std::unique_ptr<TForm1> form_;
    std::unique_ptr<Gateway> gateway_;
    std::unique_ptr<Worker> worker_;
    std::unique_ptr<platform::WindowRegistry> registry_;
    bool finished_ = false;
};

} // namespace webdrop
