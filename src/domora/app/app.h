#pragma once
// domora as one object: the program-wide state, the device registry, the
// serial bus (comm thread, command link, dispatcher), the status decoder,
// the event queue with its loop timer, and the forms, wired together
// through their hooks. This is the one place that wires domora.
//
// Each hook table is filled in one place (busTable, statusTable,
// startupTable, and the queue's, network's and Execute Event form's tables
// where those are made); a hook left unset says so when called, and the
// hub link tick is still unset.
// Hooks are filled before the forms are created (their creation runs the
// start-up), so every object a hook uses must exist by then.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>

#include "domora/bus/bushooks.h"
#include "domora/core/globals.h"
#include "domora/startup/hooks.h"
#include "domora/core/registry.h"
#include "domora/queue/eventqueue.h"
#include "domora/queue/looptimer.h"
#include "domora/status/status.h"

class QTimer;

namespace about {
class TAboutBox;
}
namespace platform {
class WindowRegistry;
}

namespace domora {
namespace media {
class Remote;
class MprisPlayer;
} // namespace media

class CmdLink;
class Comm;
class Dispatcher;
class EthStatusDecoder;
class LateTextSender;
class MobileExports;
class Network;
class ViewComposer;
class TForm1;
class TZonar;
class TOKBottomDlg;
class TRunEV;
class THeater;
class TAdmin;
class TAdmin2;
class TEthComm;
class TEmulation;
class Tresults;
class Supervisor;
class Maintenance;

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
    // After createForms(): shows the results window and runs the event loop
    // until "Shut down" (SIGTERM and SIGINT too), then finish(). Returns the
    // loop's exit code.
    int exec();
    // Once the event loop has ended: the main form's clean-up.
    void finish();

    Globals g;
    Registry registry;
    // The main loop's timer and the update sequence's switches; the queue
    // and the forms are given them.
    LoopTimer loop;
    UpdateSwitches switches;
    Hooks hooks;
    BusHooks busHooks;
    StatusHooks statusHooks;

    // The media-player remote: its key map and the player (`winamps`).
    std::unique_ptr<media::Remote> winampKeys;
    std::unique_ptr<media::MprisPlayer> winamps;

    std::unique_ptr<LateTextSender> textSender;
    // Declared before the decoder: the decoder's hooks call into them.
    std::unique_ptr<ViewComposer> views;
    std::unique_ptr<MobileExports> exports;
    std::unique_ptr<StatusDecoder> decoder;
    std::unique_ptr<EthStatusDecoder> ethDecoder;
    std::unique_ptr<Comm> comm;
    std::unique_ptr<CmdLink> link;
    std::unique_ptr<Dispatcher> dispatcher;
    std::unique_ptr<EventQueue> queue;

    // Created by the start-up's key step (it needs "hsh.cfg").
    std::unique_ptr<Network> network;

    std::unique_ptr<Tresults> results;
    std::unique_ptr<TForm1> form1;
    // The configuration form and its change-name dialog, made right after the
    // main form and kept for the whole run.
    std::unique_ptr<TZonar> zonar;
    std::unique_ptr<TOKBottomDlg> okBottomDlg;
    std::unique_ptr<about::TAboutBox> aboutBox;
    std::unique_ptr<TRunEV> runEV;
    std::unique_ptr<THeater> heater;
    // The administration forms (shown only with /admin and /superadmin) and
    // the two forms without behaviour.
    std::unique_ptr<TAdmin> admin;
    std::unique_ptr<TAdmin2> admin2;
    std::unique_ptr<TEthComm> ethComm;
    std::unique_ptr<TEmulation> emulation;
    std::unique_ptr<platform::WindowRegistry> windows;
    // The helper-program supervisor (ticked by the configuration form's
    // smsemailtimer) and the maintenance commands of "PC" requests.
    std::unique_ptr<Supervisor> supervisor;
    std::unique_ptr<Maintenance> maintenance;

private:
    Hooks startupTable();
    BusHooks busTable();
    StatusHooks statusTable();
    void createViews();
    void createDecoders();
    void createQueue();
    void createNetwork();
    // Runs `fn` on the GUI thread: at once when called there, else queued
    // (dropped once the App is gone).
    void onGui(std::function<void()> fn);
    void busTimer(BusTimer timer, TimerMode mode, int intervalMs);
    void afterRestartTick();
    void createZonar();
    void createAdmin();
    void createSupervisor();

    NowFn now_;
    std::unique_ptr<QObject> gui_; // context of the calls queued to the GUI thread
    int resetitem_ = 0;
    bool registryLoaded_ = false;
    bool commStarted_ = false;
    // The heating form for the status decoder's thread, once created.
    std::atomic<THeater*> heaterShown_{nullptr};
};

} // namespace domora
