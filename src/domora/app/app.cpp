/*
 * Builds the program's objects in order of dependence and joins them by tables of lambdas that
 * look up their targets through the App when called. The constructor makes the bus, views,
 * decoders and queue and fills the tables; createForms then makes the forms, and the main form's
 * creation runs the start-up, which creates the network once the link key is read. Some targets
 * are thus still null when a hook can first fire, and many hooks test for that. Bus frames go from
 * comm to the dispatcher and through the bus hooks to the decoder or, by way of the GUI thread, to
 * the configuration form. Shutting down stops the network before comm, because the network feeds
 * comm.
 */
#include "domora/app/app.h"

#include "about/about.h"
#include "common/keymaterial.h"
#include "common/shownpath.h"
#include "common/names.h"
#include "common/scrambler.h"
#include "domora/bus/cmdlink.h"
#include "domora/bus/comm.h"
#include "domora/bus/dispatcher.h"
#include "domora/queue/eventqueue.h"
#include "domora/core/messages.h"
#include "domora/net/network.h"
#include "domora/startup/startup.h"
#include "domora/config/externtab.h"
#include "domora/config/irtab.h"
#include "common/textfile.h"
#include "domora/config/maintenance.h"
#include "domora/config/rename_dialog.h"
#include "domora/config/supervisor.h"
#include "platform/termsignal.h"
#include "domora/config/zonar_form.h"
#include "domora/forms/main_form.h"
#include "domora/forms/results_form.h"
#include "domora/forms/runev_form.h"
#include "domora/service/admin_forms.h"
#include "domora/service/heater_form.h"
#include "domora/service/mediaremote.h"
#include "domora/service/mpris.h"
#include "domora/status/ethstatus.h"
#include "domora/status/exports.h"
#include "domora/status/views.h"
#include "platform/window_registry.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <unistd.h>

namespace domora {
namespace {

LineColor lineColor(std::uint32_t c) { return lineColorOf(c); }

} // namespace

// The text status socket, opened after the start-up; until then nothing is
// sent. Any thread may send.
class LateTextSender : public TextSender {
public:
    // As the start-up read "broadcast_text.cfg": the file is read once a
    // start, and one that cannot be read is said once.
    void open(const Globals& g) {
        // With text broadcasting disabled inner_ stays null, and send answers each call with an
        // empty string.
        if (g.broadcast_disabled_text) return;
        std::string error;
        // The socket is opened without the lock, so a thread calling send meanwhile is not held up
        // by it; it still finds inner_ null and gets an empty string.
        auto sender =
            std::make_unique<UdpTextSender>(g.NMUDP2.remoteHost, g.NMUDP2.remotePort, g.NMUDP2.localPort, &error);
        if (!error.empty()) {
            // The failed sender is dropped here and inner_ stays null, so the program runs on
            // without text status.
            admem("Error opening the text status socket: " + error, LineColor::Red);
            return;
        }
        std::lock_guard lock(mx_);
        inner_ = std::move(sender);
    }
    std::string send(std::string_view bytes) override {
        // Held through the inner send as well: sends from several threads go out one after
        // another, and open cannot put the sender in place in the middle of one.
        std::lock_guard lock(mx_);
        return inner_ ? inner_->send(bytes) : std::string();
    }

private:
    // Guards inner_, which open sets while other threads may already be sending.
    std::mutex mx_;
    std::unique_ptr<UdpTextSender> inner_;
};

// An empty `now` is replaced by the system clock here, so now_ can be handed on below without a
// test. The order of the body matters: the link needs comm, the dispatcher needs both, the
// decoders read the view names, and the queue takes the link by reference.
App::App(std::vector<std::string> args, std::string basePath, NowFn now)
    : now_(now ? std::move(now) : NowFn([] { return SystemClock::now(); })), gui_(std::make_unique<QObject>()) {
    g.args = std::move(args);
    g.path = std::move(basePath);
    winampKeys = std::make_unique<media::Remote>();
    winamps = std::make_unique<media::MprisPlayer>();
    // The bus holds its hooks by reference: they are filled below, before
    // anything runs.
    comm = std::make_unique<Comm>(g, busHooks);
    link = std::make_unique<CmdLink>(g, busHooks, *comm);
    dispatcher = std::make_unique<Dispatcher>(g, busHooks, *link, *comm);
    // The views come before the decoder they read from. Their callbacks fetch decoder through the
    // App when called, so none of them may run until createDecoders is done.
    createViews();
    // The decoder copies its hooks, so they are filled first.
    statusHooks = statusTable();
    // Fills encodeStatus and visualisationtherm, which statusTable leaves empty. Moved below
    // createDecoders, it would change statusHooks but not the copy the decoder took.
    views->attach(statusHooks);
    createDecoders();
    createQueue();
    // Assigned into the existing object, not replaced by a new one, so the references held by
    // comm, link and dispatcher now see the filled hooks.
    busHooks = busTable();
    hooks = startupTable();
}

// A run through exec has called finish already, so FormDestroy can be called twice on the same
// form.
App::~App() {
    finish();
    // From here on the heatingForm hook finds null and answers false, so a status frame decoded
    // during the shutdown is not shown on the heater form.
    heaterShown_ = nullptr;
    // Nothing may call into the forms or the decoder once they are gone.
    if (network) network->stop();
    // Comes after the network, whose readFromEthernet hook passes bytes to comm. The members are
    // destroyed after this body, when both have been told to stop.
    if (comm) comm->stop();
}

void App::onGui(std::function<void()> fn) {
    // The thread gui_ lives in is the one that constructed the App, so the App has to be made on
    // the GUI thread. A queued fn runs after the caller has gone on; it must own what it uses and
    // cannot report back.
    if (QThread::currentThread() == gui_->thread())
        fn();
    else
        QMetaObject::invokeMethod(gui_.get(), std::move(fn), Qt::QueuedConnection);
}

// --- start-up and shut-down -------------------------------------------------

Hooks App::startupTable() {
    // The main form's creation runs these during the start-up, when zonar, runEV, heater and the
    // admin forms are not made yet. Hence the null tests: a hook for a missing form does nothing,
    // and one that returns text says what is lacking or returns an empty string.
    return Hooks{
        // The link key comes from "hsh.cfg", so the network side is born here.
        .DecodeHashValue = [this](Globals&) { createNetwork(); },
        // The comm thread exists from the start; it runs once resumed.
        .createCommThread =
            [this](Globals&) { comm->setFrameHandler([this](const RxFrame& f) { dispatcher->decode(f); }); },
        .load_mem_secu = [this](Globals& gl) { load_mem_secu(registry, gl, "Sec", "2", "1"); },
        .load_input_extender = [this](Globals& gl, int n) { load_input_extender(registry, gl, n); },
        .load_zonenames = [this](Globals& gl) { load_zonenames(registry, gl); },
        .init_winamp = [this](Globals& gl) { winampKeys->load(gl.path); },
        .scandevs =
            [this](Globals& gl) {
                // Each loader goes on past a file it cannot load; such a
                // file is said once, though several loaders meet it.
                std::set<std::string> said;
                // Splits the text a loader returns into lines and logs those not seen before. The
                // set lives for one scan: if two loaders report the same line it appears once, but
                // the next scan reports it again.
                const auto say = [&](const std::string& problems) {
                    for (const std::string& line : common::splitLines(problems))
                        if (said.insert(line).second)
                            admem("Error reading the device registry: " + line, LineColor::Red);
                };
                say(scandevs(registry, gl, now_, exports->mobileHooks()));
                // What the configuration form loads at its creation, before
                // the comm thread decodes anything.
                if (!registryLoaded_) {
                    // Set before the loads, so the names and Ethernet devices are loaded at the
                    // first scan only; a later scan skips them even if one of these loads threw.
                    registryLoaded_ = true;
                    say(loadnames_zn(registry, gl));
                    say(readethernetdevs(registry, gl));
                }
            },
        .openEventSearch = [](Globals&) {}, // the queue lists "emails" on every tick
        .resumeCommThread =
            [this](Globals&) {
                commStarted_ = true;
                comm->startFromComCfg();
            },
        .read_aliases = [this](Globals& gl) { read_aliases(registry, gl); },
        .UpdateAfterResetTimer = [this] { queue->UpdateAfterResetTimer(); },
        .doinitialstuff =
            [this] {
                // A failure to draw the heating view is logged and goes no further, so the form's
                // own initial step and the hub link below still get their turn.
                try {
                    views->visualisationtherm("ogrzewanie.asc", "ogrzewanie.asc", true);
                } catch (const std::exception& e) {
                    admem(common::errorText(e), LineColor::Red);
                }
                if (zonar) zonar->doinitialstuff();
                // The link through the hub is the step's last part.
                if (int m = hubMode(g, network && network->tcpGatewayEnabled()); m && network) {
                    admem("Connect Via Linkora");
                    network->sendsoc(m);
                }
            },
        // The priming: the next tick closes what runs and starts what is absent.
        .startSupervisor =
            [this] {
                if (!supervisor || !zonar) return;
                // Primed before the timer is started, so that the first tick already finds the
                // priming.
                supervisor->prime();
                // Starting a running QTimer begins its interval afresh, which would put off a tick
                // that is already due soon; an active timer is therefore left alone.
                if (!zonar->smsemailtimer->isActive()) zonar->smsemailtimer->start();
            },
        // Until the key step has created the network, the server stays off.
        .activateServer =
            [this](int port) { return network ? network->activateServer(port) : std::string("no link key"); },
        .deactivateServer = [this] { return network ? network->deactivateServer() : std::string(); },
        .closeComPort = [this] { comm->stop(); },
        .stopThreads =
            [this] {
                // The same order as in the destructor: first the side that feeds comm, then comm.
                if (network) network->stop();
                comm->stop();
            },
        .stopConfigTimers =
            [this] {
                if (zonar) zonar->stopTimers();
            },
        .showZonar =
            [this] {
                if (!zonar) return;
                zonar->show();
                zonar->raise();
            },
        .showRunEV =
            [this] {
                if (!runEV) return;
                runEV->show();
                runEV->raise();
            },
        .showHeater =
            [this] {
                if (!heater) return;
                heater->show();
                heater->raise();
            },
        .showAdmin =
            [this] {
                if (!admin) return;
                admin->show();
                admin->raise();
            },
        .showAdmin2 =
            [this] {
                if (!admin2) return;
                admin2->show();
                admin2->raise();
            },
        .generateLayers =
            [this] {
                if (!zonar) return;
                // zonar reports failure as text, while this hook has no return value to carry it,
                // so the text becomes an exception for the caller to catch.
                if (const std::string e = zonar->generateLayers(); !e.empty()) throw std::runtime_error(e);
            },
        .mobileExport =
            [this] {
                // Outside the try on purpose of order: an exception here leaves the hook at once,
                // and neither the export below nor the automatic shutdown happens.
                if (zonar) zonar->mobileExports();
                try {
                    exports->formActivate();
                } catch (const std::exception& e) {
                    admem(std::string("Error writing mobile files: ") + common::errorText(e), LineColor::Red);
                }
                // Reached even when formActivate failed, since that error was only logged: with
                // autoshutdown set, the program still closes after one export attempt.
                if (g.autoshutdown && form1) form1->Shutdown1Click();
            },
    };
}

// --- serial bus ---------------------------------------------------------------

void App::busTimer(BusTimer timer, TimerMode mode, int ms) {
    switch (timer) {
    // The polling loop is set directly on the calling thread. The other timers are QTimers of the
    // configuration form, which may be started and stopped only in their own thread, so those
    // requests go through onGui.
    case BusTimer::AutoQuery: loop.set(mode, ms); break;
    case BusTimer::AfterRestart:
    case BusTimer::SendCfg:
    case BusTimer::TimeOut:
    case BusTimer::SmsTimer:
    case BusTimer::EepromRead:
        // The moment of the request is captured now, because the lambda may wait in the GUI
        // thread's queue before it runs.
        onGui([this, timer, mode, ms, asked = std::chrono::steady_clock::now()] {
            // A request that arrives before the configuration form exists is dropped, not kept for
            // later.
            if (!zonar) return;
            // EepromRead is what remains when no other name matches. A timer added to the case
            // list above must be added here too, or its requests would drive EepromRead.
            QTimer* t = timer == BusTimer::AfterRestart ? zonar->AfterRestart
                        : timer == BusTimer::SendCfg    ? zonar->SendCfg
                        : timer == BusTimer::TimeOut    ? zonar->TimeOut
                        : timer == BusTimer::SmsTimer   ? zonar->smsemailtimer
                                                        : zonar->EepromRead;
            // The next block's pause counts from the device's answer.
            const bool pause = timer == BusTimer::SendCfg && mode != TimerMode::Stop && ms > 0;
            // For SendCfg, pauseLeft gets the request time too, so the wait in the queue can count
            // towards the pause. A stop, an interval of 0 and the other timers pass through
            // unchanged.
            applyTimer(t, mode, pause ? pauseLeft(ms, asked) : ms);
        });
        break;
    }
}

// The clock-setting sequence after a device's restart notice (the
// configuration form's AfterRestart): the clocks of all devices are set
// three times, then polling resumes.
void App::afterRestartTick() {
    // Clock frames between the blocks of an upload would cost it retries:
    // the sequence waits, ticking, until the upload has ended.
    if (zonar->uploading()) return;
    if (g.debugtimer) admem("aft");
    // If this throws, resetitem_ does not move on, and the next tick sends the clocks again for
    // the same step. The timeout handler set up in createZonar logs the error.
    link->set_time_all_devs();
    auto resume = [this] {
        zonar->AfterRestart->stop();
        // Set to -1 because the increment at the end of the tick follows: it brings the counter to
        // 0, ready for the next restart notice.
        resetitem_ = -1;
        loop.set(TimerMode::Start, 7600);
    };
    // Starting from 0, the first tick sets the interval to 1000 ms and leaves 1, the second leaves
    // 2, and the third resumes polling, which sets -1 and ends at 0. The clocks have then been
    // sent three times, the last two a second apart.
    if (resetitem_ == 0)
        zonar->AfterRestart->setInterval(1000);
    else if (resetitem_ >= 2)
        resume();
    if (++resetitem_ > 4) resume();
}

BusHooks App::busTable() {
    // The bus may call these away from the GUI thread. Lookups therefore take the registry's or
    // the decoder's lock, and work for the configuration form is handed over with onGui.
    return BusHooks{
        .timer = [this](BusTimer t, TimerMode m, int ms) { busTimer(t, m, ms); },
        .deviceName = [this](std::uint8_t h, std::uint8_t l) -> std::optional<DeviceName> {
            // Held over both searches, so that the tables cannot change between them for anyone
            // who respects the lock. The Zonar entries come first: an address found in both tables
            // is reported as a Zonar.
            std::lock_guard lock(registry.mutex);
            for (int i = 0; i < registry.zonar_max; ++i)
                if (registry.zns[i].adrh == h && registry.zns[i].adrl == l)
                    return DeviceName{registry.zns[i].name, "Zonar"};
            // alarm_max is the last index, unlike zonar_max, which is a count: a value of 2
            // compares entries 0, 1 and 2 here but only 0 and 1 above. The address 0, 0 is refused
            // so that it does not match an alarm entry whose own address is zero.
            for (int i = 0; i <= registry.alarm_max && i <= ALARM_COUNT; ++i)
                if (registry.alrm[i].adrh == h && registry.alrm[i].adrl == l && (h || l))
                    return DeviceName{registry.alrm[i].name, "Alarm"};
            return std::nullopt;
        },
        .alias = [this](const std::string& type, const std::string& command) -> std::optional<AliasText> {
            std::lock_guard lock(registry.mutex);
            for (int i = 0; i < registry.alias_max; ++i) {
                // A reference into the registry, valid while the lock is held. Upper and lower
                // case are treated alike in both fields, and the first matching alias wins over
                // later duplicates.
                const als& a = registry.aliasesus[static_cast<std::size_t>(i)];
                if (common::caseInsensitiveEquals(a.devtype, type) && common::caseInsensitiveEquals(a.command, command))
                    return AliasText{a.shortcommand, a.longcommand, lineColor(a.color)};
            }
            return std::nullopt;
        },
        .statusFrame = [this](std::span<const std::uint8_t> b, int offset,
                              bool dontCheck) { decoder->set_zn(b, offset, dontCheck); },
        // The network hooks do nothing until the key step has created it.
        .broadcastStatus =
            [this](std::span<const std::uint8_t> b) {
                if (network) network->broadcastudp(b);
            },
        // Captures belong to the configuration form, which lives on the GUI thread.
        .irCapture =
            [this](std::span<const std::uint8_t> b, int offset) {
                // The span points into the caller's buffer, which may be reused before the GUI
                // thread gets to this call, so the bytes are copied into the lambda.
                onGui([this, frame = std::vector<std::uint8_t>(b.begin(), b.end()), offset] {
                    if (!zonar) return;
                    // Caught inside the queued call: by then the bus code that sent the frame is
                    // no longer on the stack, and an exception would escape into Qt's event loop.
                    try {
                        zonar->ired(frame, offset);
                    } catch (const std::exception& e) {
                        admem(std::string("Error decoding buffer: ") + common::errorText(e), LineColor::Red);
                    }
                });
            },
        .radioCode =
            [this](std::span<const std::uint8_t> b, int offset) {
                onGui([this, frame = std::vector<std::uint8_t>(b.begin(), b.end()), offset] {
                    if (zonar) zonar->learnrf(frame, offset);
                });
            },
        // The profile read-back and the RF remote reader live on the GUI thread.
        .eepromBank =
            [this](std::span<const std::uint8_t> b, int offset, int bank) {
                // The bytes travel as a copy, as for the captures above; the offset still counts
                // from the start of the whole frame.
                onGui([this, bytes = std::vector<std::uint8_t>(b.begin(), b.end()), offset, bank] {
                    if (zonar) zonar->eepromAnswer(bytes, offset, bank);
                });
            },
        .takeExecutedEvent = [this](std::uint8_t h, std::uint8_t l) { return queue->executed(h, l); },
        .pollDeviceNext = [this](std::uint8_t h, std::uint8_t l) { queue->pollDeviceNext(h, l); },
        .setAutoExec = [this](const std::string& file, const std::string& name) { queue->setAutoExec(file, name); },
        .revokeAlarm =
            [this] {
                // Test and clear happen under one lock, so of two callers only one gets true for
                // the same alarm. An alarm with a non-zero alarmextender is left standing and the
                // answer is false.
                std::lock_guard lock(decoder->lock());
                if (!decoder->wasalarm || decoder->alarmextender != 0) return false;
                decoder->wasalarm = false;
                return true;
            },
        .zoneName =
            [this](int zone) {
                std::lock_guard lock(registry.mutex);
                // A zone outside the table gives an empty string. With 8 names, 0 to 7 are looked
                // up, while -1 and 8 are not; the sign is tested before the number is compared
                // with the size.
                return zone >= 0 && zone < static_cast<int>(registry.zonenames.size())
                           ? registry.zonenames[static_cast<std::size_t>(zone)]
                           : std::string();
            },
        .createsms = [this](const std::string& number, const std::string& text) { decoder->createsms(number, text); },
        .runWinamp =
            [this](int code) {
                if (const media::Command c = winampKeys->run(code); c != media::Command::None) winamps->send(c);
            },
        .tcpGatewayEnabled = [this] { return network && network->tcpGatewayEnabled(); },
        .sendViaTcp = [this](std::span<const std::uint8_t> b) { return network && network->SendViaTcp(b); },
    };
}

// --- status decoder -----------------------------------------------------------

StatusHooks App::statusTable() {
    return StatusHooks{
        // A device command like any other: hub form under the hub framing.
        .writeBinRs232 = [this](const std::vector<std::uint8_t>& cmd) { comm->write_bin_rs232(cmd, true); },
        .stopAutoQuery = [this] { loop.set(TimerMode::Stop, 0); },
        .restartAutoQuery = [this](int ms) { loop.set(TimerMode::Start, ms); },
        .runCommand =
            [this](int h, int l, const std::vector<std::uint8_t>& payload) {
                // The string is built from a range, so zero bytes in the payload are kept and the
                // length stays right. The address parts are cut to one byte each: 256 would become
                // 0.
                link->run_command(static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(l),
                                  std::string(payload.begin(), payload.end()));
            },
        .encodeStatus = {}, // the view composer attaches these two itself
        .visualisationtherm = {},
        .heatingForm =
            [this](const HeatingDisplay& d) {
                // Read once into a local, so the test and the call use the same pointer even if
                // another thread clears heaterShown_ in between. False tells the decoder that no
                // form showed the values.
                THeater* h = heaterShown_.load();
                return h && h->showStatus(d);
            },
        .notifyPanels =
            [this] {
                if (network) network->notifyPanels();
            },
        .audioCue = {}, // an outside player plays what is put into "audio to play"
    };
}

void App::createDecoders() {
    // The socket opens once the start-up has written "broadcast_text.cfg".
    textSender = std::make_unique<LateTextSender>();
    // Takes the bare pointer of textSender, which must therefore exist first and outlive the
    // decoder. The sender may still be closed at this point; it answers with empty strings until
    // createForms opens it.
    decoder = std::make_unique<StatusDecoder>(registry, g, now_, textSender.get(), statusHooks);
    decoder->widoki = views->widoki;
    ethDecoder = std::make_unique<EthStatusDecoder>(registry, g, *decoder, now_);
}

// --- event queue --------------------------------------------------------------

void App::createQueue() {
    queue = std::make_unique<EventQueue>(
        g, registry, *link, loop, switches,
        LoopHooks{
            .setUpdateInterval =
                [this](int ms) {
                    // Changing the interval of a running QTimer starts its count again. Were the
                    // same value set on each tick or request, the timer could be pushed back time
                    // after time.
                    if (form1 && form1->UpdateAfterReset->interval() != ms) form1->UpdateAfterReset->setInterval(ms);
                },
            .stopUpdate =
                [this] {
                    if (form1) form1->UpdateAfterReset->stop();
                },
            .runBatch = [this](const std::string& macro, const std::filesystem::path& into) {
                return runEV && runEV->runMacro(macro, into);
            },
            .queryFlag =
                [this] {
                    // queryflag belongs to the decoder, which other threads use as well, so it is
                    // set under the decoder's lock.
                    std::lock_guard lock(decoder->lock());
                    decoder->queryflag = true;
                },
            .support =
                [this](const std::string& device, const std::string& command) -> SupportResult {
                    // Maintenance is created with the supervisor, after the main form. A command
                    // that comes earlier is reported as not available and gets an empty result.
                    if (!maintenance) {
                        notAvailable("maintenance commands");
                        return {};
                    }
                    // Asked before the command is carried out: a non-empty reason is returned as a
                    // wait and support is not called, so nothing has been started when the queue
                    // gets the answer.
                    if (std::string why = maintenance->mustWait(device, command); !why.empty())
                        return SupportResult::wait(std::move(why));
                    return maintenance->support(device, command);
                },
        },
        now_);
}

// --- network side -------------------------------------------------------------

void App::createNetwork() {
    // The key step may run again, but the network and the key it was created with are kept; a
    // changed key file is not read by a later call.
    if (network) return;
    std::string error;
    const auto key = DecodeHashValue(g.path, &error);
    // The error text reaches whoever ran the key step. network stays null, so activateServer
    // answers "no link key" and the sending hooks do nothing.
    if (!key) throw std::runtime_error(error);
    // The network calls these from its own side: rearming the queue is moved to the GUI thread,
    // while received bytes go to comm on the calling thread. They use queue and comm without a
    // test, so the network must be stopped before either goes.
    network = std::make_unique<Network>(
        registry, g, *decoder, *ethDecoder, *key, now_,
        Network::Hooks{
            .eventsAccepted = [this] { onGui([this] { queue->rearm(); }); },
            .readFromEthernet = [this](std::span<const std::uint8_t> b) { comm->ReadFromEthernet(b); },
            .startAutoQuery = [this] { loop.set(TimerMode::Start, 0); },
        });
}

// --- view composer and exports ----------------------------------------------

void App::createViews() {
    views = std::make_unique<ViewComposer>(registry, g);
    views->widoki = viewNames(g.path);
    // These two callbacks let the views draw from the decoder's present values instead of keeping
    // their own.
    views->recordOf = [this](int slot) { return decoder->currentRecord(slot); };
    views->heatingSource = [this] { return heatingValues(*decoder); };
    // Made here, well before the forms, because the device scan of the start-up already calls
    // exports->mobileHooks().
    exports = std::make_unique<MobileExports>(registry, g);
}

// --- forms --------------------------------------------------------------------

void App::createForms() {
    // The main form takes the results form by reference, so this one comes first.
    results = std::make_unique<Tresults>(g);
    form1 = std::make_unique<TForm1>(g, hooks, *results, loop, switches);
    // Waits for the line above: the main form's creation runs the start-up, which reads the host
    // and ports that open uses. Called earlier, it would work from unread settings.
    textSender->open(g);
    // The start-up has read the UDP settings by now.
    if (network) network->startUdp();
    aboutBox = std::make_unique<about::TAboutBox>(about::Program::Domora);
    form1->AboutBox = aboutBox.get();

    // Before the heater and admin forms, which take *zonar by reference, and before anything below
    // that uses its timers.
    createZonar();

    runEV =
        std::make_unique<TRunEV>(g, registry, loop,
                                 RunEVHooks{
                                     .execevent = [this](std::uint8_t h, std::uint8_t l,
                                                         const bus::Event5& e) { return link->execevent(h, l, e); },
                                     .sent = [this](const std::filesystem::path& file, std::uint8_t h, std::uint8_t l,
                                                    const std::string& name) { queue->sentByForm(file, h, l, name); },
                                     .tcpGatewayEnabled = [this] { return busHooks.tcpGatewayEnabled(); },
                                     .eventName = [this](const std::string& name) { queue->setEventName(name); },
                                     .now = now_,
                                 });
    runEV->loaddev();

    heater = std::make_unique<THeater>(
        g, loop, *zonar,
        HeaterHooks{
            .runCommand =
                [this](int h, int l, const std::string& command) {
                    return link->run_command(static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(l), command);
                },
            .restartSupervisor = [this](int ms) { applyTimer(zonar->smsemailtimer, TimerMode::Start, ms); },
        });
    // Published once the form is fully built, so the status hook, which may run on another thread,
    // cannot reach a half-constructed form.
    heaterShown_ = heater.get();
    createAdmin();

    // Closing the results window, the registered window action and the quit handler all end in
    // Shutdown1Click, so there is one way of shutting down whichever of them fires.
    QObject::connect(results.get(), &Tresults::closed, form1.get(), &TForm1::Shutdown1Click);
    windows = std::make_unique<platform::WindowRegistry>();
    windows->registerWindow(QStringLiteral("Domora Manager"), [this] { form1->Shutdown1Click(); });
    windows->setQuitHandler([this] { form1->Shutdown1Click(); });
}

void App::createZonar() {
    ZonarHooks zh;
    zh.runCommand = [this](int h, int l, const std::string& command) {
        return link->run_command(static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(l), command);
    };
    // These are addresses inside the decoder, so the decoder must outlive the form. The lock that
    // goes with them is handed over below as decoderLock.
    zh.heati = &decoder->heati;
    zh.heatadcnames = &decoder->heatadcnames;
    zh.loadTemperatures = [this] { decoder->loadTemperatureSources(); };
    zh.decoderLock = &decoder->lock();
    // The flash state is lent to a callback instead of being returned, which leaves comm in charge
    // of when it may be touched.
    zh.withFlash = [this](const std::function<void(FlashState&)>& fn) { comm->withFlash(fn); };
    zh.write_bin_rs232 = [this](std::span<const std::uint8_t> cmd, bool insert) {
        return comm->write_bin_rs232(cmd, insert);
    };
    zh.write_bin_rs232_TCP = [this](std::span<const std::uint8_t> cmd) { return comm->write_bin_rs232_TCP(cmd); };
    zh.tcpGatewayEnabled = [this] { return busHooks.tcpGatewayEnabled(); };
    zh.confirmations = [this](int h, int l) {
        return comm->confirmations(static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(l));
    };
    zh.autoQuery = [this](TimerMode mode, int ms) { loop.set(mode, ms); };
    // The heater form is created after this one, so until then these three hooks answer with empty
    // collections.
    zh.heatingBoxes = [this] { return heater ? heater->heatingBoxes() : std::vector<Box>{}; };
    zh.heatingPrograms = [this] { return heater ? heater->heatingPrograms() : std::vector<HeatingProgram>{}; };
    zh.heatingCombos = [this] {
        std::map<std::string, Box> byName;
        if (!heater) return byName;
        const auto boxes = heater->heatingBoxes();
        const auto names = heater->comboNames();
        // Pairs boxes and names by position and stops at the shorter list: 5 boxes and 3 names
        // give 3 entries. If a name occurs twice, the later box replaces the earlier one.
        for (std::size_t i = 0; i < boxes.size() && i < names.size(); ++i) byName[names[i]] = boxes[i];
        return byName;
    };
    // The hooks are moved into the form, so each must be filled before this line; changing zh
    // afterwards would have no effect.
    zonar = std::make_unique<TZonar>(g, registry, std::move(zh));
    QObject::connect(zonar->AfterRestart, &QTimer::timeout, zonar.get(), [this] {
        // An exception must not leave a slot and pass through Qt's event loop, so it ends here as
        // a log line.
        try {
            afterRestartTick();
        } catch (const std::exception& e) {
            admem(std::string("Error setting clocks after a restart: ") + common::errorText(e), LineColor::Red);
        }
    });
    okBottomDlg = std::make_unique<TOKBottomDlg>(*zonar, g.path);
    // The dialog needs the form and the form needs the dialog, so the form is built first and
    // given the bare pointer afterwards.
    zonar->changeName = okBottomDlg.get();
    // Last, since the supervisor's ticks run on the form's smsemailtimer and maintenance takes the
    // form's actions.
    createSupervisor();
}

void App::createSupervisor() {
    const QString self = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    supervisor = std::make_unique<Supervisor>(g.path, self,
                                              Supervisor::Hooks{
                                                  .admem = [](const std::string& line) { admem(line); },
                                                  .shutdown =
                                                      [this] {
                                                          if (form1) form1->Shutdown1Click();
                                                      },
                                              });
    supervisor->loadexeapps();
    QTimer* t = zonar->smsemailtimer;
    QObject::connect(t, &QTimer::timeout, zonar.get(), [this, t] {
        if (g.debugtimer) admem("sms email timer");
        // Brings the timer back to ten seconds after a tick with another interval: a restart asked
        // with 500 ms gives one early tick, then one each 10 seconds. Done before the work, so it
        // holds even when tick throws.
        t->setInterval(10000);
        try {
            supervisor->tick();
        } catch (const std::exception& e) {
            admem(std::string("Error supervising helper programs: ") + common::errorText(e), LineColor::Red);
        }
    });
    maintenance = std::make_unique<Maintenance>(
        g.path,
        MaintenanceHooks{
            .pausePolling =
                [this] {
                    // Polling is stopped and at once set to start again after 120000 ms, so it
                    // returns by itself two minutes later without a further call.
                    loop.set(TimerMode::Stop, 0);
                    loop.set(TimerMode::Start, 120000);
                },
            .showForm = [this] { hooks.showZonar(); },
            .selectDevice = [this](const std::string& name) { return zonar->selectDevice(name); },
            .shutdown =
                [this] {
                    if (form1) form1->Shutdown1Click();
                },
            .uploadRunning = [this] { return zonar && zonar->uploading(); },
        },
        zonar->maintenanceActions());
}

void App::createAdmin() {
    // Both admin forms below are given this one set of hooks, which is why it is not moved into
    // the first.
    AdminHooks ah;
    ah.runCommand = [this](int h, int l, const std::string& command) {
        return link->run_command(static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(l), command);
    };
    // The manufacture and loop tests go to the device as plain commands.
    ah.maintenanceCommand = [this](int h, int l, const std::string& command) {
        return link->run_command(static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(l), command);
    };
    ah.writeBin = [this](const std::vector<std::uint8_t>& b) { return comm->write_bin_rs232(b, true); };
    ah.focusResults = [this] {
        results->show();
        results->raise();
        results->activateWindow();
    };
    // No null test here: createForms makes zonar before it calls createAdmin.
    ah.uploadRunning = [this] { return zonar->uploading(); };
    ah.hubTransparent = [this] { return busHooks.tcpGatewayEnabled(); };
    // The configuration form's firmware upload, with the extender's file and size;
    // it sends "eFCLR" itself.
    ah.startExtenderFirmware = [this](const std::filesystem::path& image) {
        // An empty text means the image was loaded; otherwise the upload is not started. The
        // target is the address the form's model holds at this moment, not one passed in by the
        // caller.
        if (const std::string e = zonar->loadFirmwareFile(image, 30208); !e.empty())
            admem("Error loading the extender firmware: " + e, LineColor::Red);
        else
            zonar->startFirmware(zonar->model.wasadrh, zonar->model.wasadrl);
    };
    admin = std::make_unique<TAdmin>(g, loop, *zonar, ah);
    admin2 = std::make_unique<TAdmin2>(loop, ah);
    ethComm = std::make_unique<TEthComm>();
    emulation = std::make_unique<TEmulation>();
}

// Needs createForms first, as it uses form1 and results without a test. It blocks until the event
// loop ends, then cleans up while all the objects still exist, and returns the loop's exit code.
int App::exec() {
    // SIGTERM and SIGINT end the program as "Shut down" does.
    platform::onTerminationSignal(form1.get(), [this] { form1->Shutdown1Click(); });
    results->show();
    const int rc = QCoreApplication::exec();
    finish();
    return rc;
}

void App::finish() {
    // An App whose forms were never created has nothing to clean up, and its destructor still
    // comes through here.
    if (form1) form1->FormDestroy();
}

} // namespace domora
