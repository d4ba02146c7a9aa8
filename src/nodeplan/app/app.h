#pragma once
// One nodeplan run: the state of the command line, the main window, the
// Event Creator window, the about box, the tray icon and the timers of the
// modes. main() only builds this object.
#include "nodeplan/app/form.h"
#include "nodeplan/app/irform.h"
#include "nodeplan/ir/unit.h"
#include "nodeplan/eventcreator/form.h"
#include "nodeplan/eventcreator/perform.h"
#include "nodeplan/link/client.h"
#include "nodeplan/link/upload.h"
#include "nodeplan/start/devicemove.h"
#include "nodeplan/start/state.h"

#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QTimer;
class QUdpSocket;

namespace about {
class TAboutBox;
}
namespace platform {
class Tray;
}

namespace nodeplan {

class App : public QObject {
    Q_OBJECT
public:
    // `arguments` without the program name.
    App(std::filesystem::path base, const QStringList& arguments, BuildTraits build, TForm1::MessageSink messages = {});
    ~App() override;

    State& state() { return state_; }
    MessageLog& log() { return log_; }
    TForm1& form() { return *form_; }
    TInfraRed& infraRed() { return *infraRed_; }
    ir::InfraredUnit& irUnit() { return *irUnit_; }
    eventcreator::TEventCreatorF& eventCreator() { return *eventCreator_; }
    platform::Tray& tray() { return *tray_; }
    QTimer& autoquery() { return *Autoquery_; }
    QTimer& settimer() { return *settimer_; }
    link::TcpLink& link() { return *link_; }
    link::Uploader& uploader() { return *uploader_; }
    // "Save and Upload Settings".
    void SaveSettingsClick();
    // "Create Mobile File".
    void Button5Click();
    // The General page's link buttons: the device, an event, a mode.
    void startSession(int mode, std::optional<std::pair<int, std::array<int, 7>>> event = {});

    // The message loop has started: show what the mode shows.
    void start();
    // SIGTERM and SIGINT end the program as "Exit" does: an upload under way
    // is waited for, an address change settled or left to the next start.
    void quitOnTerminationSignal();
    // "Zone panel": zonedeck for this device.
    bool startZonedeck();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onFirstActivation();
    // Step 13 of a save: the window reloaded, the phone export, the lock.
    void finishSave();
    // The state's device and what shows it.
    void switchTo(const link::DeviceAddress& a);
    // The upload of an address change ended: the change holds, is taken
    // back, or (its end unknown) waits with both addresses kept.
    void endMove(link::Outcome outcome);
    // A pending address change taken back; what could not be restored.
    std::vector<std::string> undoMove();
    // A delivered upload at `code`: the changes cut during their transfer
    // that involve it are settled, the device being there.
    void settleWaiting(const std::string& code);
    // A change whose transfer a kill cut, settled by the TFTP client's trace
    // where it tells: true delivered, false not, nullopt unknown.
    std::optional<bool> settleCutTransfer(const std::string& from, const std::string& to);
    // The marker of an upload to this device that a stop cut: settled by
    // the client's trace where it tells, else said.
    void settleCutUpload();
    // The upload under way, said, with the address change it makes; empty
    // when none runs.
    std::string runningUpload() const;
    // Why the device is not reached nor its files written while a change
    // that keeps it at two addresses waits to be settled; empty when none does.
    std::string unsettled() const;
    // The change that keeps `code` at two addresses, if any.
    const AddressChange* waitingFor(const std::string& code) const;

    State state_;
    MessageLog log_;
    std::unique_ptr<TForm1> form_;
    std::unique_ptr<link::TcpLink> link_;
    std::unique_ptr<link::Uploader> uploader_;
    std::unique_ptr<eventcreator::TEventCreatorF> eventCreator_;
    std::unique_ptr<eventcreator::Performer> performer_;
    std::unique_ptr<about::TAboutBox> about_;
    std::unique_ptr<ir::InfraredUnit> irUnit_;
    std::unique_ptr<TInfraRed> infraRed_;
    std::unique_ptr<platform::Tray> tray_;
    QTimer* Autoquery_;
    QTimer* settimer_;
    QUdpSocket* NMUDP1_ = nullptr;
    bool firstActivationDone_ = false;
    // The address change whose upload is under way.
    std::optional<AddressChange> move_;
    // Changes whose transfer was cut: both addresses keep the device until
    // a delivered upload at one of them.
    std::vector<AddressChange> waiting_;
    // The address of the upload under way.
    std::string uploadAt_;
    // "Create Mobile File" pressed while a change waited for its upload.
    bool exportAsked_ = false;
    // A save refused while an upload ran: its edits are only in the window.
    bool editsRefused_ = false;
    bool quitting_ = false;
};

} // namespace nodeplan
