#include "domora/app/app.h"

#include "about/about.h"
#include "common/keymaterial.h"
#include "common/names.h"
#include "common/scrambler.h"
#include "domora/bus/cmdlink.h"
#include "domora/bus/comm.h"
#include "domora/bus/dispatcher.h"
#include "domora/queue/eventqueue.h"
#include "domora/core/messages.h"
#include "domora/net/network.h"
#include "domora/startup/startup.h"
#include "domora/forms/main_form.h"
#include "domora/forms/results_form.h"
#include "domora/forms/runev_form.h"
#include "domora/status/ethstatus.h"
#include "domora/status/exports.h"
#include "domora/status/views.h"
#include "platform/window_registry.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <mutex>

namespace domora {
namespace {

LineColor lineColor(std::uint32_t c) { return lineColorOf(c); }

} // namespace

// The text status socket, opened after the start-up; until then nothing is
// sent. Any thread may send.
class LateTextSender : public TextSender {
public:
    void open(const std::string& base) {
        const BroadcastTextConfig text = readBroadcastTextConfig(base);
        if (!text.enabled) return;
        std::string error;
        auto sender = std::make_unique<UdpTextSender>(text.host, text.remotePort, text.localPort, &error);
        if (!error.empty()) {
            admem("Error opening the text status socket: " + error, LineColor::Red);
            return;
        }
        std::lock_guard lock(mx_);
        inner_ = std::move(sender);
    }
    std::string send(std::string_view bytes) override {
        std::lock_guard lock(mx_);
        return inner_ ? inner_->send(bytes) : std::string();
    }

private:
    std::mutex mx_;
    std::unique_ptr<UdpTextSender> inner_;
};

void applyTimer(QTimer* t, TimerMode mode, int ms) {
    // A new interval restarts a running timer; the same one changes nothing.
    auto setInterval = [t](int v) {
        if (v > 0 && t->interval() != v) t->setInterval(v);
    };
    switch (mode) {
    case TimerMode::Stop:
        t->stop();
        setInterval(ms);
        break;
    case TimerMode::Start:
        setInterval(ms);
        if (!t->isActive()) t->start();
        break;
    case TimerMode::RestartIfRunning:
        if (t->isActive()) setInterval(ms);
        break;
    case TimerMode::StartIfStopped:
        if (!t->isActive()) {
            setInterval(ms);
            t->start();
        }
        break;
    }
}

App::App(std::vector<std::string> args, std::string basePath, NowFn now)
    : now_(now ? std::move(now) : NowFn([] { return SystemClock::now(); })), gui_(std::make_unique<QObject>()) {
    g.args = std::move(args);
    g.path = std::move(basePath);
    comm = std::make_unique<Comm>(g, busHooks);
    link = std::make_unique<CmdLink>(g, busHooks, *comm);
    dispatcher = std::make_unique<Dispatcher>(g, busHooks, *link, *comm);
    // The decoder copies its hooks, so those that feed it come first.
    wireViews();
    wireNetwork();
    wireStatus();
    wireQueue();
    wireBus();
    wireStartup();
}

App::~App() {
    finish();
    // Nothing may call into the forms or the decoder once they are gone.
    if (network) network->stop();
    if (comm) comm->stop();
}

void App::onGui(std::function<void()> fn) {
    if (QThread::currentThread() == gui_->thread()) fn();
    else QMetaObject::invokeMethod(gui_.get(), std::move(fn), Qt::QueuedConnection);
}

// --- start-up and shut-down -------------------------------------------------

void App::wireStartup() {
    // The link key comes from "hsh.cfg", so the network side is born here.
    hooks.DecodeHashValue = [this](Globals&) { createNetwork(); };
    // The comm thread exists from the start; it runs once resumed.
    hooks.createCommThread = [this](Globals&) { comm->setFrameHandler([this](const RxFrame& f) { dispatcher->decode(f); }); };
    hooks.resumeCommThread = [this](Globals&) {
        commStarted_ = true;
        comm->startFromComCfg();
    };
    hooks.load_mem_secu = [this](Globals& gl) { load_mem_secu(registry, gl, "Sec", "2", "1"); };
    hooks.load_input_extender = [this](Globals& gl, int n) { load_input_extender(registry, gl, n); };
    hooks.load_zonenames = [this](Globals& gl) { load_zonenames(registry, gl); };
    hooks.scandevs = [this](Globals& gl) {
        const std::string error = scandevs(registry, gl, now_, exports->mobileHooks());
        if (!error.empty()) throw std::runtime_error(error);
        // What the configuration form loads at its creation, before the
        // comm thread decodes anything.
        if (!registryLoaded_) {
            registryLoaded_ = true;
            std::string e = loadnames_zn(registry, gl);
            if (e.empty()) e = readethernetdevs(registry, gl);
            if (!e.empty()) throw std::runtime_error(e);
        }
    };
    hooks.read_aliases = [this](Globals& gl) { read_aliases(registry, gl); };
    hooks.openEventSearch = [](Globals&) {}; // the queue lists "emails" on every tick
    hooks.closeComPort = [this] { comm->stop(); };
    hooks.stopThreads = [this] {
        if (network) network->stop();
        comm->stop();
    };
    hooks.AutoQueryTimer = [this] { queue->AutoQueryTimer(); };
    hooks.UpdateAfterResetTimer = [this] { queue->UpdateAfterResetTimer(); };
    hooks.showRunEV = [this] {
        if (!runEV) return;
        runEV->show();
        runEV->raise();
    };
}

// --- serial bus ---------------------------------------------------------------

void App::busTimer(BusTimer timer, TimerMode mode, int ms) {
    switch (timer) {
    case BusTimer::AutoQuery:
        onGui([this, mode, ms] {
            if (!form1) return;
            applyTimer(form1->AutoQuery, mode, ms);
            queue->timerSetOutside(mode, ms);
        });
        break;
    case BusTimer::AfterRestart:
        onGui([this, mode, ms] {
            if (afterRestart_) applyTimer(afterRestart_, mode, ms);
        });
        break;
    case BusTimer::SendCfg:
    case BusTimer::TimeOut:
    case BusTimer::SmsTimer:
    case BusTimer::EepromRead:
        break; // timers of the configuration form, which plugs in here
    }
}

// The clock-setting sequence after a device's restart notice (a timer of the
// configuration form, kept here until that form exists): the clocks of all
// devices are set three times, then polling resumes.
void App::afterRestartTick() {
    if (g.debugtimer) admem("aft");
    link->set_time_all_devs();
    auto resume = [this] {
        afterRestart_->stop();
        resetitem_ = -1;
        applyTimer(form1->AutoQuery, TimerMode::Start, 7600);
        queue->timerSetOutside(TimerMode::Start, 7600);
    };
    if (resetitem_ == 0) afterRestart_->setInterval(1000);
    else if (resetitem_ >= 2) resume();
    if (++resetitem_ > 4) resume();
}

void App::wireBus() {
    busHooks.timer = [this](BusTimer t, TimerMode m, int ms) { busTimer(t, m, ms); };
    busHooks.deviceName = [this](std::uint8_t h, std::uint8_t l) -> std::optional<DeviceName> {
        std::lock_guard lock(registry.mutex);
        for (int i = 0; i < registry.zonar_max; ++i)
            if (registry.zns[i].adrh == h && registry.zns[i].adrl == l) return DeviceName{registry.zns[i].name, "Zonar"};
        for (int i = 0; i <= registry.alarm_max && i <= ALARM_COUNT; ++i)
            if (registry.alrm[i].adrh == h && registry.alrm[i].adrl == l && (h || l))
                return DeviceName{registry.alrm[i].name, "Alarm"};
        return std::nullopt;
    };
    busHooks.alias = [this](const std::string& type, const std::string& command) -> std::optional<AliasText> {
        std::lock_guard lock(registry.mutex);
        for (int i = 0; i < registry.alias_max; ++i) {
            const als& a = registry.aliasesus[static_cast<std::size_t>(i)];
            if (common::caseInsensitiveEquals(a.devtype, type) && common::caseInsensitiveEquals(a.command, command))
                return AliasText{a.shortcommand, a.longcommand, lineColor(a.color)};
        }
        return std::nullopt;
    };
    busHooks.statusFrame = [this](std::span<const std::uint8_t> b, int offset, bool dontCheck) {
        decoder->set_zn(b, offset, dontCheck);
    };
    busHooks.createsms = [this](const std::string& number, const std::string& text) { decoder->createsms(number, text); };
    busHooks.revokeAlarm = [this] {
        std::lock_guard lock(decoder->lock());
        if (!decoder->wasalarm || decoder->alarmextender != 0) return false;
        decoder->wasalarm = false;
        return true;
    };
    busHooks.zoneName = [this](int zone) {
        std::lock_guard lock(registry.mutex);
        return zone >= 0 && zone < static_cast<int>(registry.zonenames.size())
                   ? registry.zonenames[static_cast<std::size_t>(zone)]
                   : std::string();
    };
    busHooks.takeExecutedEvent = [this](std::uint8_t h, std::uint8_t l) { return queue->executed(h, l); };
    busHooks.pollDeviceNext = [this](std::uint8_t h, std::uint8_t l) { queue->pollDeviceNext(h, l); };
    busHooks.setAutoExec = [this](const std::string& file, const std::string& name) { queue->setAutoExec(file, name); };
}

// --- status decoder -----------------------------------------------------------

void App::wireStatus() {
    // A device command like any other: hub form under the hub framing.
    statusHooks.writeBinRs232 = [this](const std::vector<std::uint8_t>& cmd) { comm->write_bin_rs232(cmd, true); };
    statusHooks.stopAutoQuery = [this] { busTimer(BusTimer::AutoQuery, TimerMode::Stop, 0); };
    statusHooks.restartAutoQuery = [this](int ms) { busTimer(BusTimer::AutoQuery, TimerMode::Start, ms); };
    statusHooks.runCommand = [this](int h, int l, const std::vector<std::uint8_t>& payload) {
        link->run_command(static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(l),
                          std::string(payload.begin(), payload.end()));
    };
    // The socket opens once the start-up has written "broadcast_text.cfg".
    textSender = std::make_unique<LateTextSender>();
    decoder = std::make_unique<StatusDecoder>(registry, g, now_, textSender.get(), statusHooks);
    decoder->widoki = views->widoki;
    ethDecoder = std::make_unique<EthStatusDecoder>(registry, g, *decoder, now_);
}

// --- event queue --------------------------------------------------------------

void App::wireQueue() {
    LoopHooks lh;
    lh.setInterval = [this](int ms) {
        if (form1 && ms > 0 && form1->AutoQuery->interval() != ms) form1->AutoQuery->setInterval(ms);
    };
    lh.enable = [this](bool on) {
        if (form1) enableTimer(form1->AutoQuery, on);
    };
    lh.setUpdateInterval = [this](int ms) {
        if (form1 && form1->UpdateAfterReset->interval() != ms) form1->UpdateAfterReset->setInterval(ms);
    };
    lh.stopUpdate = [this] {
        if (form1) form1->UpdateAfterReset->stop();
    };
    lh.updateEvents = [this] { return form1 && form1->CheckBox2->isChecked(); };
    lh.resetDevices = [this] { return form1 && form1->CheckBox4->isChecked(); };
    lh.updateTime = [this] { return form1 && form1->CheckBox1->isChecked(); };
    lh.runBatch = [this](const std::string& macro) { return runEV && runEV->runMacro(macro); };
    lh.queryFlag = [this] {
        std::lock_guard lock(decoder->lock());
        decoder->queryflag = true;
    };
    queue = std::make_unique<EventQueue>(g, registry, *link, std::move(lh), now_);
}

// --- network side -------------------------------------------------------------

void App::createNetwork() {
    if (network) return;
    std::string error;
    const auto key = DecodeHashValue(g.path, &error);
    if (!key) throw std::runtime_error(error);
    Network::Hooks nh;
    nh.eventsAccepted = [this] { onGui([this] { queue->rearm(); }); };
    nh.readFromEthernet = [this](std::span<const std::uint8_t> b) { comm->ReadFromEthernet(b); };
    nh.startAutoQuery = [this] { busTimer(BusTimer::AutoQuery, TimerMode::Start, 0); };
    network = std::make_unique<Network>(registry, g, *decoder, *ethDecoder, *key, now_, std::move(nh));
}

void App::wireNetwork() {
    // Each hook does nothing until the key step has created the network.
    statusHooks.notifyPanels = [this] {
        if (network) network->notifyPanels();
    };
    busHooks.broadcastStatus = [this](std::span<const std::uint8_t> b) {
        if (network) network->broadcastudp(b);
    };
    busHooks.tcpGatewayEnabled = [this] { return network && network->tcpGatewayEnabled(); };
    busHooks.sendViaTcp = [this](std::span<const std::uint8_t> b) { return network && network->SendViaTcp(b); };
    hooks.activateServer = [this](int port) {
        return network ? network->activateServer(port) : std::string("no link key");
    };
    hooks.deactivateServer = [this] { return network ? network->deactivateServer() : std::string(); };
    hooks.doinitialstuff = [this] {
        if (int m = hubMode(g); m && network) {
            admem("Connect Via Linkora");
            network->sendsoc(m);
        }
        try {
            views->visualisationtherm("ogrzewanie.asc", "ogrzewanie.asc", true);
        } catch (const std::exception& e) {
            admem(e.what(), LineColor::Red);
        }
    };
}

// --- view composer and exports ----------------------------------------------

void App::wireViews() {
    views = std::make_unique<ViewComposer>(registry, g);
    views->widoki = viewNames(g.path);
    views->recordOf = [this](int slot) { return decoder->currentRecord(slot); };
    views->heatingSource = [this] { return heatingValues(*decoder); };
    views->attach(statusHooks);
    exports = std::make_unique<MobileExports>(registry, g);
    hooks.mobileExport = [this] {
        try {
            exports->formActivate();
        } catch (const std::exception& e) {
            admem(std::string("Error writing mobile files: ") + e.what(), LineColor::Red);
        }
        if (g.autoshutdown && form1) form1->Shutdown1Click();
    };
}

// --- forms --------------------------------------------------------------------

void App::createForms() {
    results = std::make_unique<Tresults>(g);
    form1 = std::make_unique<TForm1>(g, hooks, *results);
    textSender->open(g.path);
    // The start-up has read the UDP settings by now.
    if (network) network->startUdp();
    aboutBox = std::make_unique<about::TAboutBox>(about::Program::Domora);
    form1->AboutBox = aboutBox.get();

    afterRestart_ = new QTimer(gui_.get());
    afterRestart_->setObjectName(QStringLiteral("AfterRestart"));
    afterRestart_->setInterval(2000);
    QObject::connect(afterRestart_, &QTimer::timeout, gui_.get(), [this] {
        try {
            afterRestartTick();
        } catch (const std::exception& e) {
            admem(std::string("Error setting clocks after a restart: ") + e.what(), LineColor::Red);
        }
    });

    RunEVHooks rh;
    rh.restartLoop = [this](int ms) {
        form1->AutoQuery->setInterval(ms);
        form1->AutoQuery->start();
        queue->timerSetOutside(TimerMode::Start, ms);
    };
    rh.enableLoop = [this] { enableTimer(form1->AutoQuery, true); };
    rh.execevent = [this](std::uint8_t h, std::uint8_t l, const bus::Event5& e) { return link->execevent(h, l, e); };
    rh.sent = [this](const std::filesystem::path& file, std::uint8_t h, std::uint8_t l, const std::string& name) {
        queue->sentByForm(file, h, l, name);
    };
    rh.tcpGatewayEnabled = [this] { return busHooks.tcpGatewayEnabled(); };
    rh.eventName = [this](const std::string& name) { queue->setEventName(name); };
    rh.now = now_;
    runEV = std::make_unique<TRunEV>(g, registry, std::move(rh));
    runEV->loaddev();

    QObject::connect(results.get(), &Tresults::closed, form1.get(), &TForm1::Shutdown1Click);
    windows = std::make_unique<platform::WindowRegistry>();
    windows->registerWindow(QStringLiteral("Domora Manager"), [this] { form1->Shutdown1Click(); });
    windows->setQuitHandler([this] { form1->Shutdown1Click(); });
}

void App::finish() {
    if (form1) form1->FormDestroy();
}

} // namespace domora
