#include "nodeplan/app/app.h"

#include "about/about.h"
#include "common/codepage.h"
#include "common/keymaterial.h"
#include "common/numbers.h"
#include "common/tcplink.h"
#include "common/uploadmarker.h"
#include "nodeplan/app/adcpage.h"
#include "nodeplan/app/inputspage.h"
#include "nodeplan/app/outputspage.h"
#include "nodeplan/app/savetables.h"
#include "nodeplan/eventcreator/mobileexport.h"
#include "nodeplan/image/devconfig.h"
#include "nodeplan/pages/folderfiles.h"
#include "nodeplan/pages/scheduler.h"
#include "platform/process.h"
#include "platform/termsignal.h"
#include "platform/tray.h"

#include <QApplication>
#include <QEvent>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QNetworkDatagram>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>
#include <QTimer>
#include <QUdpSocket>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <utility>

namespace nodeplan {

namespace {

std::string shownAddress(const std::string& code) {
    if (code.size() != 6) return code;
    return "192.168." + std::to_string(common::chk_int(code.substr(0, 3))) + "." +
           std::to_string(common::chk_int(code.substr(3)));
}

} // namespace

App::App(std::filesystem::path base, const QStringList& arguments, BuildTraits build, TForm1::MessageSink messages)
    : state_(std::move(base), parseCommandLine(arguments), build), log_(state_.base, state_.options.logSuffix()) {
    QApplication::setApplicationName(QStringLiteral("Linkora Configuration"));
    if (state_.options.showUsage) {
        if (messages)
            messages(usageText());
        else {
            auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Usage"), usageText());
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->show();
        }
    }
    const auto installErrors = image::installTemplates(state_.base, common::runningProgramFolder());
    // An address change that a kill interrupted is finished or undone before
    // any device is read. Only the configuration program moves devices:
    // its copies sendrail and firerail may run beside it.
    std::vector<std::string> recovered;
    if (!state_.options.eventsOnly && !state_.options.performEvents)
        waiting_ = AddressChange::recover(state_.base, recovered, [this](const std::string& from, const std::string& to) {
            return settleCutTransfer(from, to);
        });
    form_ = std::make_unique<TForm1>(state_, log_, messages);
    for (const auto& e : installErrors) form_->Memo1->appendPlainText(common::fromCp1250(e));
    log_.setMemo([this](const QString& line) { form_->Memo1->appendPlainText(line); });

    if (auto e = log_.rotate(); !e.empty()) form_->Memo1->appendPlainText(common::fromCp1250(e));
    for (const auto& r : recovered) log_.logtcpevent(common::fromCp1250(r), true);
    settleCutUpload();
    if (auto e = eventcreator::installMatrix(state_.deviceFolder(), common::runningProgramFolder(),
                                             kindWord(form_->checkedKind()));
        !e.empty())
        form_->Memo1->appendPlainText(common::fromCp1250(e));
    link_ = std::make_unique<link::TcpLink>(state_.key, log_, state_.options.debug);
    Autoquery_ = new QTimer(this);
    Autoquery_->setObjectName(QStringLiteral("Autoquery"));
    Autoquery_->setInterval(100);
    eventCreator_ = std::make_unique<eventcreator::TEventCreatorF>(eventcreator::TEventCreatorF::Context{
        state_, log_, *link_, Autoquery_, &form_->deviceImage, [this] { return form_->devName->text(); }});

    form_->eventCreatorOpener = [this](QLabel* label, std::function<void()> saved) {
        eventCreator_->openForLabel(label, [saved = std::move(saved)](const QString&, const QString&) { saved(); });
    };
    // "Add To Scheduler" writes into the scheduler grid's current row, and the
    // page saves the rows, which domora's calendar reads as well.
    eventCreator_->addToScheduler = [this](eventcreator::TEventCreatorF&, const eventcreator::SchedulerEvent& e) {
        SchedulerPage& page = *form_->scheduler;
        const int row = page.currentRow < 1 ? 1 : page.currentRow;
        page.addToScheduler(schedulerRow(common::toCp1250(e.eventName), e.eventText, e.deviceCode,
                                         common::toCp1250(e.deviceName), e.schedule,
                                         static_cast<std::size_t>(page.evtab->columnCount()), row));
    };
    form_->schedulerEdit = [this](int row) {
        eventCreator_->editSchedulerRow(form_->scheduler->row(row), state_.options.code);
    };

    about_ = std::make_unique<about::TAboutBox>(about::Program::Nodeplan);
    QApplication::setApplicationName(state_.options.applicationTitle());

    tray_ = std::make_unique<platform::Tray>(QApplication::style()->standardIcon(QStyle::SP_DriveNetIcon),
                                             QStringLiteral("TCP Control for Domora"));
    QAction* configuration = tray_->menu()->addAction(QStringLiteral("Configuration"), form_.get(), [this] {
        form_->show();
        form_->activateWindow();
    });
    configuration->setObjectName(QStringLiteral("Configuration1"));
    configuration->setVisible(!state_.options.eventsOnly);
    tray_->menu()
        ->addAction(QStringLiteral("Run Events"), eventCreator_.get(), [this] { eventCreator_->show(); })
        ->setObjectName(QStringLiteral("RunEvents1"));
    tray_->menu()
        ->addAction(QStringLiteral("About"), about_.get(), [this] { about_->show(); })
        ->setObjectName(QStringLiteral("About1"));
    tray_->menu()
        ->addAction(QStringLiteral("Exit"), this, [] { QCoreApplication::quit(); })
        ->setObjectName(QStringLiteral("Exit1"));

    connect(link_.get(), &link::TcpLink::memoLine, form_->Memo1, &QPlainTextEdit::appendPlainText);
    connect(form_->SetTime, &QPushButton::clicked, this, [this] { startSession(link::SendTime); });
    connect(form_->ResetDevice, &QPushButton::clicked, this, [this] {
        startSession(link::SendEvents, std::pair{254, std::array<int, 7>{}});
    });
    connect(form_->DummyEvent, &QPushButton::clicked, this, [this] {
        startSession(link::SendEvents, std::pair{state_.build.emptyTestEventCommand, std::array<int, 7>{1, 2}});
    });
    connect(form_->TransparentEth1, &QPushButton::clicked, this, [this] { startSession(link::TransparentUart1); });
    connect(form_->TransparentEthernet2, &QPushButton::clicked, this, [this] { startSession(link::TransparentUart2); });
    form_->Memo2->installEventFilter(this);
    uploader_ = std::make_unique<link::Uploader>(state_, *link_, log_);
    // The save's upload owns the link from its upload-mode session to the
    // end of its transfer (and of its address change): another session
    // would replace its own and take the confirmation for its.
    // While an address change waits, for its upload or to be settled, the
    // device's files stand at two addresses: an edit is refused as it is
    // made, so none is kept to be lost or written where the device is not.
    state_.filesHeld = [this] {
        if (move_ && (uploader_->sessionRunning() || uploader_->transferRunning()))
            return "The address change from " + move_->from() + " to " + move_->to() + " waits for its upload";
        if (const AddressChange* w = waitingFor(state_.options.code))
            return "The address change from " + w->from() + " to " + w->to() +
                   " waits to be settled by \"Save and Upload Settings\" with the address unchanged, at the "
                   "address where the device answers";
        return std::string();
    };
    link_->holder = [this] {
        if (const std::string running = runningUpload(); !running.empty())
            return running + ": the controller is not reached until it has ended";
        return unsettled();
    };
    // The journal of an address change notes each moment after which the
    // controller may have changed.
    uploader_->beforeStage = [this](link::Uploader::Stage stage) -> std::string {
        // Asked to end before the controller was told anything: the save
        // stops here, so no start after has a cut upload to guess about.
        if (stage == link::Uploader::Stage::ModeEvent && platform::terminationAsked())
            return "nodeplan is ending: the upload was not begun, and nothing went to the controller";
        if (!move_) return {};
        return move_->mark(stage == link::Uploader::Stage::ModeEvent ? AddressChange::Phase::Uploading
                                                                     : AddressChange::Phase::Transferring);
    };
    connect(form_->SaveSettings, &QPushButton::clicked, this, [this] { SaveSettingsClick(); });
    connect(uploader_.get(), &link::Uploader::uploadFinished, this, [this](const QString&, bool delivered) {
        if (delivered) settleWaiting(uploadAt_);
        endMove(uploader_->outcome());
        // Asked for while a change waited, the export is of the device where it is.
        if (!move_ && !waitingFor(state_.options.code) && std::exchange(exportAsked_, false)) Button5Click();
    });
    connect(form_->Button5, &QPushButton::clicked, this, [this] { Button5Click(); });

    if (form_->Button8) connect(form_->Button8, &QPushButton::clicked, this, [this] { startZonedeck(); });

    // The infrared window, created last; the timing table is built for the
    // device now and written into the image at each activation.
    irUnit_ = std::make_unique<ir::InfraredUnit>(state_.base, state_.build.sharedIrTimings,
                                                 [this] { return state_.options.code; });
    infraRed_ =
        std::make_unique<TInfraRed>(state_, *irUnit_, form_->deviceImage, [this] { return form_->devName->text(); });
    for (const auto& m :
         irUnit_->createirtable(common::toCp1250(form_->devName->text()), form_->deviceImage))
        form_->Memo1->appendPlainText(common::fromCp1250(m));
    form_->writeInfraredTimings = [this] {
        for (const auto& m : irUnit_->updateirtimeings(common::toCp1250(form_->devName->text()), form_->deviceImage))
            form_->message(common::fromCp1250(m));
    };
    infraRed_->startCapture = [this] { startSession(link::IrCaptureMode); };
    // The infrared form keeps the accepted event in its label until "Add".
    infraRed_->openEventCreator = [this](QLabel* label) { eventCreator_->openForLabel(label); };
    connect(link_.get(), &link::TcpLink::irCaptured, infraRed_.get(), &TInfraRed::ired);
    connect(form_->Button4, &QPushButton::clicked, this, [this] {
        eventCreator_->show();
        eventCreator_->activateWindow();
    });
    connect(form_->Button6, &QPushButton::clicked, this, [this] {
        infraRed_->show();
        infraRed_->activateWindow();
    });

    if (state_.options.performEvents)
        performer_ =
            std::make_unique<eventcreator::Performer>(state_, log_, *link_, *Autoquery_, eventCreator_->lookup());
    connect(Autoquery_, &QTimer::timeout, this, [this] {
        if (performer_)
            performer_->tick();
        else
            Autoquery_->stop();
    });
    settimer_ = new QTimer(this);
    settimer_->setObjectName(QStringLiteral("settimer"));
    settimer_->setInterval(5000);
    settimer_->setSingleShot(true);
    connect(settimer_, &QTimer::timeout, this, [] { QCoreApplication::quit(); });
    connect(form_.get(), &TForm1::activatedForm, this, [this] {
        if (firstActivationDone_) return;
        firstActivationDone_ = true;
        onFirstActivation();
    });

    if (state_.build.idleUdpComponent) {
        // The older build's UDP component: bound to no fixed port, it reads
        // each datagram and drops it.
        NMUDP1_ = new QUdpSocket(this);
        NMUDP1_->setObjectName(QStringLiteral("NMUDP1"));
        NMUDP1_->bind(QHostAddress::LocalHost, 0);
        connect(NMUDP1_, &QUdpSocket::readyRead, NMUDP1_, [s = NMUDP1_] {
            while (s->hasPendingDatagrams()) s->receiveDatagram();
        });
    }
    if (state_.options.eventsOnly && !state_.options.performEvents) eventCreator_->installEventFilter(this);
}

App::~App() {
    quitting_ = true;
    // A transfer under way is waited for, or ended, and its trace decides as
    // for any other end (endMove). Only a client that would not end leaves
    // its change to the next start: the controller may have taken the new
    // address or not.
    if (uploader_ && uploader_->transferRunning()) {
        uploader_->endForQuit();
        if (move_) {
            log_.logtcpevent(QString::fromStdString("The address change from " + move_->from() + " to " +
                                                    move_->to() +
                                                    " was cut during its transfer: both addresses keep the device"),
                             true);
            move_.reset();
        }
    }
    // Ended before its transfer began, an address change is taken back: the
    // device is still reached at its old address, whose marker tells of a
    // cut upload.
    for (const auto& e : undoMove()) log_.logtcpevent(common::fromCp1250(e), true);
    // The filters go before the windows do, so none of them reaches a
    // half-destroyed form.
    if (form_) form_->Memo2->removeEventFilter(this);
    if (eventCreator_) eventCreator_->removeEventFilter(this);
}

void App::start() {
    tray_->show();
    Autoquery_->start();
    if (state_.options.showMainWindow()) form_->show();
    if (state_.options.eventsOnly && !state_.options.performEvents) eventCreator_->show();
}

void App::quitOnTerminationSignal() {
    platform::onTerminationSignal(this, [] { QCoreApplication::quit(); });
}

void App::onFirstActivation() {
    if (!state_.options.setTime) return;
    form_->SetTime->click();
    settimer_->start();
}

void App::switchTo(const link::DeviceAddress& a) {
    state_.setDevice(a.code, a.adrh, a.adrl);
    form_->showDevice();
}

std::vector<std::string> App::undoMove() {
    if (!move_) return {};
    const std::string from = move_->from();
    if (!quitting_) switchTo(link::addressOf(common::chk_int(from.substr(0, 3)), common::chk_int(from.substr(3))));
    auto errors = move_->rollback();
    move_.reset();
    return errors;
}

const AddressChange* App::waitingFor(const std::string& code) const {
    for (const auto& w : waiting_)
        if (w.from() == code || w.to() == code) return &w;
    return nullptr;
}

void App::settleWaiting(const std::string& code) {
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        if (it->from() != code && it->to() != code) {
            ++it;
            continue;
        }
        const bool moved = it->to() == code;
        const auto errors = moved ? it->commit() : it->rollback();
        log_.logtcpevent(QString::fromStdString("The address change from " + it->from() + " to " + it->to() +
                                                " is settled by the upload delivered at " + code + ": " +
                                                (moved ? "the device moved" : "the device stayed")),
                         true);
        if (moved && it->replaced())
            log_.logtcpevent(common::fromCp1250("Address " + it->to() + " held the device \"" + *it->replaced() +
                                                "\": it is replaced by the device of " + it->from()),
                             true);
        for (const auto& e : errors) log_.logtcpevent(common::fromCp1250(e), true);
        it = waiting_.erase(it);
    }
}

std::string App::unsettled() const {
    const AddressChange* w = waitingFor(state_.options.code);
    if (!w) return {};
    return "The address change from " + w->from() + " to " + w->to() +
           " waits to be settled: the device may answer at either address, so it is not reached until "
           "\"Save and Upload Settings\" with the address unchanged settles it";
}

std::string App::runningUpload() const {
    if (!move_ && !uploader_->sessionRunning() && !uploader_->transferRunning()) return {};
    return "An upload to the controller at " + shownAddress(uploadAt_) + " is running" +
           (move_ ? " (the address change from " + move_->from() + " to " + move_->to() + ")" : std::string());
}

void App::SaveSettingsClick() {
    auto& f = *form_;
    // One upload at a time: a second would replace the client under way and
    // take its end for its own, and until an address change's upload ends
    // the device has files at both addresses.
    if (const std::string running = runningUpload(); !running.empty()) {
        editsRefused_ = true;
        f.message(QString::fromStdString(
            running + ": \"Save and Upload Settings\" can be used again once it has ended; the window keeps "
                      "what was not saved"));
        return;
    }
    editsRefused_ = false;
    const link::DeviceAddress old = link::addressOf(state_.options.adrh, state_.options.adrl);
    f.ModificationEnabled->setChecked(true);
    std::vector<image::OtherDevice> others;
    if (f.PropagateLocalTime->isChecked())
        others = image::listotherdevices(state_.base, state_.options.adrh, state_.options.adrl);
    const auto octets = image::ipOctets(common::toCp1250(f.ip1->text()), {192, 168, 0, 201});
    const link::DeviceAddress now = link::addressOf(octets[2], octets[3]);
    // A change cut during its transfer keeps the device at two addresses:
    // only a delivered upload without a new address says where it is.
    if (now.code != old.code)
        for (const std::string& code : {old.code, now.code})
            if (const AddressChange* w = waitingFor(code)) {
                f.message(QString::fromStdString(
                    "The address change from " + w->from() + " to " + w->to() +
                    " was cut during its transfer and waits to be settled: first \"Save and Upload Settings\" "
                    "with the address unchanged, at the address where the device answers"));
                return;
            }
    // A save that stops early leaves the device where it was, with every
    // file of both addresses as it was.
    auto fail = [&](const std::string& e) {
        for (const auto& u : undoMove()) f.message(common::fromCp1250(u));
        f.message(common::fromCp1250(e));
    };
    if (now.code != old.code) {
        // Every file this command writes or reads back belongs to the new
        // address: the device is copied there and the state switched.
        std::string e;
        move_ = AddressChange::begin(state_.base, old.code, now.code, &e);
        if (!move_) return fail(e);
        switchTo(now);
    }
    if (auto e = createDeviceFolders(state_.base, now.code); !e.empty()) return fail(e);
    if (auto e = eventcreator::installMatrix(common::partPath(state_.base, now.code), common::runningProgramFolder(),
                                             kindWord(f.checkedKind()));
        !e.empty())
        return fail(e);
    DeviceListEntry entry{now.code, common::toCp1250(f.devName->text()), kindWord(f.checkedKind())};
    if (auto e = writeDeviceListFile(state_.base, entry); !e.empty()) return fail(e);
    // The pages' files, in the order the save writes them.
    // Each file is written before the next is tried, and the first error
    // ends the save before anything goes to the device.
    for (const auto& save : std::initializer_list<std::function<std::string()>>{
             [&] { return f.adc->saveadcnames(); }, [&] { return f.inputs->savesensornames(); },
             [&] { return f.outputs->saverolleroutputs(); }, [&] { return f.outputs->saveoutputlists(); },
             [&] { return f.inputs->saveinputevents(); }, [&] { return f.outputs->saveadditionaloutputs(); }})
        if (auto e = save(); !e.empty()) return fail(e);
    f.inputs->showzonegrid();
    if (auto e = f.savedcf(now.code); !e.empty()) return fail(e);
    f.deviceImage.syncconfigeditors([&f](const std::string& name) -> std::optional<std::string> {
        auto* edit = f.findChild<QLineEdit*>(QString::fromStdString(name));
        if (!edit) return std::nullopt;
        return common::toCp1250(edit->text());
    });
    if (auto e = encodeImageTables(f, {common::partPath(state_.base, now.code), now.adrh, now.adrl}, others); !e.empty()) return fail(e);
    image::DeviceConfigInputs in = f.deviceConfigInputs();
    // Read as zonedeck reads it: one character or no save at all.
    std::string fillerError;
    const auto filler = common::tcplink::loadPasswordFiller(state_.material, &fillerError);
    if (!filler) return fail("Key material: " + fillerError);
    image::builddeviceconfig(f.deviceImage, in, *filler);
    f.UDPPort->setText(QString::fromStdString(in.UDPPort));
    if (f.TCPAuthorisation->currentIndex() < 0) f.TCPAuthorisation->setCurrentIndex(0);
    f.noteDcfShown();
    eventCreator_->FormShow();
    // The main device chosen before the save is the device at its new address.
    std::string chosen = eventCreator_->chosenCode();
    if (chosen.empty() || chosen == old.code) chosen = now.code;
    for (const auto& e : eventcreator::compilemacros(state_.base, now.code, chosen, state_.hub, &f.deviceImage))
        return fail(e);
    infraRed_->irtoimage();
    uploadAt_ = old.code;
    if (auto e = uploader_->buildandupload(f.deviceImage, now, old, common::toCp1250(f.devName->text())); !e.empty())
        return fail(e);
    // A new address holds only once the device has taken it: the upload's
    // end decides (endMove).
    if (!move_) finishSave();
}

void App::finishSave() {
    // The window shows the files again, unless it holds edits a save refused
    // meanwhile: those stay for the next save.
    if (!editsRefused_ && !quitting_) form_->activate();
    exportAsked_ = true;
    if (!waitingFor(state_.options.code)) {
        exportAsked_ = false;
        Button5Click();
    }
    form_->ModificationEnabled->setChecked(false);
}

void App::endMove(link::Outcome outcome) {
    if (!move_) return;
    const std::string from = move_->from(), to = move_->to();
    const auto address = shownAddress;
    if (outcome == link::Outcome::Delivered) {
        const auto former = move_->replaced();
        const auto errors = move_->commit();
        move_.reset();
        if (former)
            log_.logtcpevent(common::fromCp1250("Address " + to + " held the device \"" + *former +
                                                "\": it is replaced by the device of " + from),
                             true);
        log_.logtcpevent(QString::fromStdString("The device moved from " + address(from) + " to " + address(to)), true);
        for (const auto& e : errors) form_->message(common::fromCp1250(e));
        finishSave();
        return;
    }
    if (outcome == link::Outcome::Unknown) {
        // The journal says "transferring", as for a transfer cut by a kill:
        // both addresses keep the device until a delivered upload tells.
        waiting_.push_back(*move_);
        move_.reset();
        form_->message(QString::fromStdString(
            "The end of the upload was not confirmed: the device may answer at " + address(from) + " or at " +
            address(to) + ", so both keep it; \"Save and Upload Settings\" at the address where it answers, with "
            "its address unchanged, settles it"));
        if (!quitting_) finishSave();
        return;
    }
    for (const auto& e : undoMove()) form_->message(common::fromCp1250(e));
    form_->message(QString::fromStdString("The device did not take its new address " + address(to) +
                                          " (the upload did not end well): it stays at " + address(from) +
                                          ", and nothing changed at either address"));
    if (quitting_) return;
    // The window shows the device where it is, and ends the save as the
    // other ends do: its phone export made, the lock back on.
    form_->ip1->setText(QString::fromStdString(address(from)));
    finishSave();
}

std::optional<bool> App::settleCutTransfer(const std::string& from, const std::string& to) {
    // The transfer ran in the old address's folder; its trace is of the new
    // address's HEX file.
    const auto outcome = link::outcomeOfCutTransfer(common::partPath(state_.base, from) / "upload.txt", to + ".hex");
    if (!outcome) return std::nullopt;
    const bool delivered = *outcome == link::Outcome::Delivered;
    // The address that does not hold goes with its marker; the one that
    // holds keeps a marker only for an earlier cut upload.
    const auto kept = link::uploadMarkerFile(state_.base, delivered ? to : from);
    if (const auto cut = common::cutUpload(kept); cut && (delivered || !cut->earlier))
        common::clearUploadMarker(kept);
    return delivered;
}

void App::settleCutUpload() {
    const std::string& code = state_.options.code;
    const auto marker = link::uploadMarkerFile(state_.base, code);
    const auto cut = common::cutUpload(marker);
    if (!cut) return;
    const std::string what = "The upload of " + cut->what + " to " + cut->device + " at " + cut->address;
    // A client killed with the program left its trace: where it tells, the
    // upload is settled as if it had ended then. Only the configuration
    // program settles; its copies, which may run beside an upload under
    // way, only say.
    const bool settles = !state_.options.eventsOnly && !state_.options.performEvents;
    const auto outcome = settles ? link::outcomeOfCutTransfer(state_.deviceFolder() / "upload.txt", code + ".hex")
                                 : std::nullopt;
    if (outcome == link::Outcome::Delivered) {
        common::clearUploadMarker(marker);
        log_.logtcpevent(common::fromCp1250(what + " was cut when nodeplan stopped, after the controller had "
                                                   "acknowledged its last block: it was delivered"),
                         true);
        settleWaiting(code);
        return;
    }
    if (outcome == link::Outcome::NotDelivered && !cut->earlier) {
        common::clearUploadMarker(marker);
        log_.logtcpevent(common::fromCp1250(what + " was cut when nodeplan stopped, before its last block went "
                                                   "out: the controller did not take it; repeat it with \"Save and "
                                                   "Upload Settings\""),
                         true);
        return;
    }
    // The controller may hold a part of the settings; the next upload that
    // ends clears the marker.
    log_.logtcpevent(common::fromCp1250(what +
                                        " was cut when nodeplan stopped: the controller may hold them only in "
                                        "part; repeat it with \"Save and Upload Settings\""),
                     true);
}

void App::Button5Click() {
    // While a change waits the device has files at two addresses: its export
    // is made once the change is settled, for the address that holds.
    if (move_) {
        exportAsked_ = true;
        form_->message(QStringLiteral("The mobile file is made once the upload of the address change has ended"));
        return;
    }
    if (const AddressChange* w = waitingFor(state_.options.code)) {
        exportAsked_ = true;
        form_->message(QString::fromStdString("The mobile file is made once the address change from " + w->from() +
                                              " to " + w->to() + " is settled by a delivered upload"));
        return;
    }
    const auto errors = eventcreator::exportMobile(
        {state_.base, state_.options.code, common::toCp1250(form_->devName->text()),
         form_->checkedKind().value_or(DeviceKind::EZN), state_.build.older});
    for (const auto& e : errors) form_->message(common::fromCp1250(e));
}

void App::startSession(int mode, std::optional<std::pair<int, std::array<int, 7>>> event) {
    if (const std::string held = link_->heldBy(); !held.empty()) return form_->message(QString::fromStdString(held));
    link_->cleareventbuffer();
    if (event) link_->addevent(state_.options.adrh, state_.options.adrl, event->first, event->second);
    link_->setDevice(state_.options.adrh, state_.options.adrl);
    link_->sendsoc(mode);
}

bool App::eventFilter(QObject* watched, QEvent* event) {
    // Enter in the terminal memo sends its text as one line.
    if (watched == form_->Memo2 && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            if (const std::string held = link_->heldBy(); !held.empty()) {
                form_->message(QString::fromStdString(held));
                return true;
            }
            link_->typeLine(form_->Memo2->toPlainText());
            form_->Memo2->clear();
            return true;
        }
    }
    // In the events-only mode closing the Event Creator ends the program.
    if (watched == eventCreator_.get() && event->type() == QEvent::Close) QCoreApplication::quit();
    return QObject::eventFilter(watched, event);
}

bool App::startZonedeck() {
    return platform::view_html(state_.base / "bin" / "zonedeck", QStringLiteral("/a:") + QString::fromStdString(state_.options.hhh()) +
                                             QStringLiteral("-") + QString::fromStdString(state_.options.lll()));
}

} // namespace nodeplan
