#pragma once
// domora as one object: the program-wide state, the device registry, the
// serial bus (comm thread, command link, dispatcher), the status decoder,
// the event queue and the forms, wired together through their hooks.
//
// Wiring points for the parts that plug in later (each is a block in
// app.cpp under the same heading):
//  - the network side (TCP server 9876, hub client, UDP sockets, Ethernet
//    and hub decoders): own it in `network`, then in wireNetwork() fill
//    Hooks::activateServer / deactivateServer / TimertcpTimer, the
//    BusHooks tcpGatewayEnabled / sendViaTcp / broadcastStatus, and
//    StatusHooks::notifyPanels. Call queue->rearm() when the server
//    accepts events. Stop its threads in stopThreads() before the comm.
//  - the view composer and exports: own it in `views`, then in wireViews()
//    fill StatusHooks::encodeStatus / visualisationtherm and
//    Hooks::generateLayers / mobileExport.
// Hooks are filled before the forms are created (their creation runs the
// start-up), so every object a hook uses must exist by then.
#include <memory>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>

#include "domora/engine/bushooks.h"
#include "domora/engine/globals.h"
#include "domora/engine/hooks.h"
#include "domora/engine/registry.h"
#include "domora/status/status.h"

class QTimer;

namespace about {
class TAboutBox;
}
namespace platform {
class WindowRegistry;
}

namespace domora {

class CmdLink;
class Comm;
class Dispatcher;
class EventQueue;
class LateTextSender;
class TForm1;
class TRunEV;
class Tresults;

class App {
public:
    // `args` without the program name; `basePath` ends with "/". `now` is
    // the clock of everything dated (the system clock when empty).
    App(std::vector<std::string> args, std::string basePath, NowFn now = {});
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Creates the forms in their order; the main form's creation runs the
    // start-up. Needs a QApplication.
    void createForms();
    // Once the event loop has ended: the main form's clean-up.
    void finish();

    Globals g;
    Registry registry;
    Hooks hooks;
    BusHooks busHooks;
    StatusHooks statusHooks;

    std::unique_ptr<LateTextSender> textSender;
    std::unique_ptr<StatusDecoder> decoder;
    std::unique_ptr<Comm> comm;
    std::unique_ptr<CmdLink> link;
    std::unique_ptr<Dispatcher> dispatcher;
    std::unique_ptr<EventQueue> queue;

    // The network side and the view composer (see the header comment).
    std::unique_ptr<QObject> network;
    std::unique_ptr<QObject> views;

    std::unique_ptr<Tresults> results;
    std::unique_ptr<TForm1> form1;
    std::unique_ptr<about::TAboutBox> aboutBox;
    std::unique_ptr<TRunEV> runEV;
    std::unique_ptr<platform::WindowRegistry> windows;

private:
    void wireStartup();
    void wireBus();
    void wireStatus();
    void wireQueue();
    void wireNetwork();
    void wireViews();
    // Runs `fn` on the GUI thread: at once when called there, else queued
    // (dropped once the App is gone).
    void onGui(std::function<void()> fn);
    void busTimer(BusTimer timer, TimerMode mode, int intervalMs);
    void afterRestartTick();

    NowFn now_;
    std::unique_ptr<QObject> gui_; // context of the calls queued to the GUI thread
    QTimer* afterRestart_ = nullptr;
    int resetitem_ = 0;
    bool registryLoaded_ = false;
    bool commStarted_ = false;
};

// Applies a bus timer request to a QTimer with the VCL timer rules.
void applyTimer(QTimer* timer, TimerMode mode, int intervalMs);

} // namespace domora
