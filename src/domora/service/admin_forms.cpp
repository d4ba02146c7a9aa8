/*
 * Builds the service forms and turns their button clicks into device commands. TAdmin works on the
 * device chosen in the configuration form: it copies that form's lists and address whenever it is
 * shown, and its handlers send through the hooks. TAdmin2 reads its few fields, has the admin
 * functions build a frame and hands it to writeBin. The bus is shared with the polling loop, so
 * most handlers stop loop_ before they send. A two-minute timer marks a transparent session,
 * during which a second session and an address change are refused.
 */
#include "common/fsx.h"
#include "common/shownpath.h"
#include "domora/service/admin_forms.h"

#include "common/numbers.h"
#include "domora/config/zonar_form.h"
#include "domora/core/globals.h"
#include "domora/core/messages.h"
#include "domora/core/widgets.h"
#include "domora/queue/looptimer.h"
#include "domora/service/admin.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

namespace fs = common::fsx;

namespace domora {
namespace {

using widgets::captioned;
using widgets::fill;
using widgets::group;
using widgets::label;
using widgets::make;
using widgets::q;
using widgets::s;

} // namespace

// Returns at once, with the box still open, so a caller must not count on the user having read it.
// The box deletes itself when closed; otherwise each message would stay in memory until the parent
// goes.
void adminMessage(QWidget* parent, const QString& text) {
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Domora Manager"), text, QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}

// --- Admin ---------------------------------------------------------------------

TAdmin::TAdmin(Globals& g, LoopTimer& loop, TZonar& zonar, AdminHooks hooks, QWidget* parent)
    : QWidget(parent), g_(g), loop_(loop), zonar_(zonar), hooks_(std::move(hooks)) {
    setObjectName(QStringLiteral("Admin"));
    setWindowTitle(QStringLiteral("Admin"));
    resize(520, 500);

    GroupBox4 = group(this, "GroupBox4", "ZN, OX, TQ Maintenance", 8, 8, 504, 140);
    label(GroupBox4, "Label7", "Current Device", 8, 22, 120);
    ComboBox6 = make<QComboBox>(GroupBox4, "ComboBox6", 130, 18, 250, 22);
    Button1 =
        captioned<QPushButton>(GroupBox4, "Button1", "Upgrade Firmware to current device (ZN, OX, TQ)", 8, 46, 488, 25);
    Button2 = captioned<QPushButton>(GroupBox4, "Button2", "Manufacture Test (Without any connections except RS485)", 8,
                                     76, 488, 25);
    Button3 = captioned<QPushButton>(GroupBox4, "Button3", "Hardware test with Loop (available on evaluation module)",
                                     8, 106, 488, 25);

    GroupBox2 = group(this, "GroupBox2", "Transparent UART RS485 <-> UART 2", 8, 152, 504, 80);
    label(GroupBox2, "Label4", "Speed", 8, 22, 60);
    // Editable, so the text may be a speed that is not in the list; Button4Click checks for that.
    // The start choice is 19200, with parity "None".
    ComboBox1 = make<QComboBox>(GroupBox2, "ComboBox1", 70, 18, 100, 22);
    ComboBox1->setEditable(true);
    fill(ComboBox1, admin::speeds());
    ComboBox1->setCurrentIndex(1);
    label(GroupBox2, "Label5", "Parity", 190, 22, 60);
    ComboBox4 = make<QComboBox>(GroupBox2, "ComboBox4", 250, 18, 100, 22);
    fill(ComboBox4, admin::parities());
    ComboBox4->setCurrentIndex(0);
    Button4 = captioned<QPushButton>(GroupBox2, "Button4", "Transparent RS485-UART 2", 8, 46, 488, 25);

    GroupBox1 = group(this, "GroupBox1", "Direct Address Change", 8, 236, 504, 120);
    // The two radio buttons do not take part in the sending: a click on one copies the address to
    // targetaddressh and targetaddressl, and Button5Click reads only those.
    RadioButton2 = captioned<QRadioButton>(GroupBox1, "RadioButton2", "Any Connected", 8, 20, 140);
    RadioButton1 = captioned<QRadioButton>(GroupBox1, "RadioButton1", "Current Device", 160, 20, 140);
    Label3 = label(GroupBox1, "Label3", "", 320, 24, 120);
    Label3->setStyleSheet(QStringLiteral("color: #FF00FF"));
    label(GroupBox1, "Label1", "Address High", 8, 52, 100);
    ComboBox2 = make<QComboBox>(GroupBox1, "ComboBox2", 110, 48, 80, 22);
    label(GroupBox1, "Label2", "Address Low", 210, 52, 100);
    ComboBox3 = make<QComboBox>(GroupBox1, "ComboBox3", 310, 48, 80, 22);
    Button5 = captioned<QPushButton>(GroupBox1, "Button5", "Execute Address Change", 8, 84, 488, 25);

    GroupBox3 = group(this, "GroupBox3", "Input Extenders Management", 8, 360, 504, 120);
    RadioButton3 = captioned<QRadioButton>(GroupBox3, "RadioButton3", "SX", 8, 20, 60);
    RadioButton4 = captioned<QRadioButton>(GroupBox3, "RadioButton4", "SX2", 80, 20, 60);
    label(GroupBox3, "Label6", "SX Address", 160, 24, 80);
    // The entry's place, counted from 0, selects the extender in the clear command; the same place
    // plus 1 is its number in the upgrade.
    ComboBox5 = make<QComboBox>(GroupBox3, "ComboBox5", 250, 20, 60, 22);
    ComboBox5->setEditable(true);
    fill(ComboBox5, {"1", "2", "3", "4", "5"});
    ComboBox5->setCurrentIndex(0);
    Button8 = captioned<QPushButton>(GroupBox3, "Button8", "Clear SX Firmware", 8, 50, 488, 25);
    Button6 = captioned<QPushButton>(GroupBox3, "Button6", "Upgrade FW to SX", 8, 80, 488, 25);
    Button6->setToolTip(QStringLiteral("Upgrade firmware to Sensix"));

    // Only set up here; Button4Click starts it. It fires once, after 120000 ms, and then gives the
    // port back to polling. While it is active, refuseWhileBusy turns requests down.
    transparentSession = new QTimer(this);
    transparentSession->setObjectName(QStringLiteral("transparentSession"));
    transparentSession->setSingleShot(true);
    transparentSession->setInterval(120000);
    connect(transparentSession, &QTimer::timeout, this, [this] {
        admem("Transparent Usart Mode ended");
        loop_.set(TimerMode::Start, 0);
    });

    // Each click runs its handler inside guarded, with words that say which action failed. The
    // handlers can therefore throw without an exception leaving a Qt slot.
    auto on = [this](QPushButton* b, void (TAdmin::*fn)(), const char* words) {
        connect(b, &QPushButton::clicked, this, [this, fn, words] { guarded(words, [&] { (this->*fn)(); }); });
    };
    on(Button1, &TAdmin::Button1Click, "Error upgrading the firmware: ");
    on(Button2, &TAdmin::Button2Click, "Error in the manufacture test: ");
    on(Button3, &TAdmin::Button3Click, "Error in the loop test: ");
    on(Button4, &TAdmin::Button4Click, "Error starting the transparent mode: ");
    on(Button5, &TAdmin::Button5Click, "Error changing the address: ");
    on(Button6, &TAdmin::Button6Click, "Error upgrading the extender: ");
    on(Button8, &TAdmin::Button8Click, "Error clearing the extender: ");
    // The activated signal comes only from a choice by the user, not from setCurrentIndex, so
    // filling the box in FormActivate does not select a device again.
    connect(ComboBox6, &QComboBox::activated, this,
            [this] { guarded("Error choosing the device: ", [this] { ComboBox6Change(); }); });
    // The clicked signal is not sent by setChecked either, which is why FormActivate calls
    // RadioButton1Click itself.
    connect(RadioButton1, &QRadioButton::clicked, this, &TAdmin::RadioButton1Click);
    connect(RadioButton2, &QRadioButton::clicked, this, &TAdmin::RadioButton2Click);
}

TAdmin::~TAdmin() = default;

// Keeps the text in lastMessage as well, since the box is gone once it is closed.
void TAdmin::message(const QString& text) {
    lastMessage = text;
    adminMessage(this, text);
}

// Every show loads the form afresh, so choices made before it was hidden, such as the new address
// or "Any Connected", do not survive.
void TAdmin::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    guarded("Error showing the administration form: ", [this] { FormActivate(); });
}

// Button6Click overwrites the model's wasadrh and wasadrl with an extender's address, so the
// configuration form selects its device again when this form closes.
void TAdmin::closeEvent(QCloseEvent* e) {
    QWidget::closeEvent(e);
    guarded("Error re-selecting the device: ", [this] { zonar_.DNameChange(); });
}

// Copies the device list and both address lists from the configuration form's model. The target is
// set back to the current device, the cautious choice beside "Any Connected".
void TAdmin::FormActivate() {
    const Box& dn = zonar_.model.box("DName");
    fill(ComboBox6, dn.items);
    ComboBox6->setCurrentIndex(dn.index);
    const Box& h = zonar_.model.box("DAddrH");
    const Box& l = zonar_.model.box("DAddrL");
    fill(ComboBox2, h.items);
    fill(ComboBox3, l.items);
    // The address is looked up by its text. A text that is not in the list gives -1, nothing is
    // selected, and Button5Click then refuses with "wrong address".
    ComboBox2->setCurrentIndex(ComboBox2->findText(q(h.text)));
    ComboBox3->setCurrentIndex(ComboBox3->findText(q(l.text)));
    RadioButton1->setChecked(true);
    RadioButton1Click();
    RadioButton3->setChecked(true);
}

// The index must be in the model before DNameChange runs, because that call gets no argument and
// has only the model to tell it which device was chosen.
void TAdmin::ComboBox6Change() {
    zonar_.model.box("DName").setIndex(ComboBox6->currentIndex());
    zonar_.DNameChange();
}

void TAdmin::RadioButton1Click() {
    targetaddressh = zonar_.model.wasadrh;
    targetaddressl = zonar_.model.wasadrl;
    Label3->setText(q("(" + zonar_.model.box("DAddrH").text + "," + zonar_.model.box("DAddrL").text + ")"));
}

// "Any Connected" is sent as the target (0,0); Label3 shows the same pair, so the user sees where
// the change will go.
void TAdmin::RadioButton2Click() {
    targetaddressh = targetaddressl = 0;
    Label3->setText(QStringLiteral("(0,0)"));
}

// Returns true when the action must not go on, after saying why in red. A running upload is asked
// about first, so it is the reason given when both apply. Button4Click and Button5Click call this
// before they touch loop_ or the bus.
bool TAdmin::refuseWhileBusy(const char* what) {
    const char* why = hooks_.uploadRunning()                                      ? "an upload is running"
                      : transparentSession->isActive() || hooks_.hubTransparent() ? "a transparent session is running"
                                                                                  : nullptr;
    if (!why) return false;
    admem(std::string(what) + " refused: " + why, LineColor::Red);
    return true;
}

// The upgrade itself belongs to the configuration form; this only brings the results forward and
// stops polling before handing over.
void TAdmin::Button1Click() {
    hooks_.focusResults();
    loop_.set(TimerMode::Stop, 120000);
    zonar_.Button22Click();
}

// Shared by both hardware tests. The instructions are written before the command is sent, so they
// stand above the test's own results.
void TAdmin::test(const char* command, std::initializer_list<const char*> lines) {
    for (const char* l : lines) admem(l);
    hooks_.focusResults();
    loop_.set(TimerMode::Stop, 120000);
    hooks_.maintenanceCommand(zonar_.model.wasadrh, zonar_.model.wasadrl, command);
}

void TAdmin::Button2Click() {
    test("eMTEST", {"Manufacture test of hardware", "Please disconnect all conections, sensors from module,",
                    "except RS-485 data bus an power supply"});
}

void TAdmin::Button3Click() {
    test("eTEST", {"Loop-back test of hardware", "Please Connect loop connections to the controller,",
                   "Available on Evaluation Module (at the bottom)"});
}

void TAdmin::Button4Click() {
    if (refuseWhileBusy("Transparent Usart Mode")) return;
    // Polling is stopped before the speed is checked, so the way out for a wrong speed has to
    // start it again.
    loop_.set(TimerMode::Stop, 0);
    const auto command = admin::transparentCommand(s(ComboBox1->currentText()), s(ComboBox4->currentText()));
    // Both tests are needed to name a speed valid: it must be one that admin::speeds() knows and
    // also an entry of the box. Text typed into the box that is no known speed gets no command.
    if (!command || ComboBox1->findText(ComboBox1->currentText()) < 0) {
        // Polling gets the port back at once.
        loop_.set(TimerMode::Start, 0);
        message(QStringLiteral("Wrong rs speed"));
        return;
    }
    admem("Transparent Usart Mode");
    admem("Please restart device manually after completion");
    hooks_.focusResults();
    loop_.set(TimerMode::Stop, 120000);
    // Selects the device again before its address is read below, so that an address left by
    // Button6Click is not used for this command.
    zonar_.DNameChange();
    // The session counts as running before the command goes out, so a second click is already
    // refused. Its 120000 ms match the stop given to loop_ above.
    transparentSession->start();
    hooks_.runCommand(zonar_.model.wasadrh, zonar_.model.wasadrl, *command);
}

void TAdmin::Button5Click() {
    if (refuseWhileBusy("Address change")) return;
    zonar_.DNameChange();
    // Places 0 to 249 stand for addresses 1 to 250, hence the + 1 in the frame: places 4 and 11
    // give the new address (5,12). A box with nothing selected has -1 and is refused.
    const int h = ComboBox2->currentIndex(), l = ComboBox3->currentIndex();
    if (h < 0 || h > 249 || l < 0 || l > 249) {
        message(QStringLiteral("wrong address"));
        return;
    }
    hooks_.writeBin(admin::addressChangeFrame(static_cast<std::uint8_t>(targetaddressh),
                                              static_cast<std::uint8_t>(targetaddressl),
                                              static_cast<std::uint8_t>(h + 1), static_cast<std::uint8_t>(l + 1)));
}

// Text that is not in the list falls back to the first extender, and the box is changed to show
// it. Choosing "3" gives position 2, which is sent as the letter "c".
void TAdmin::Button8Click() {
    int position = ComboBox5->findText(ComboBox5->currentText());
    if (position < 0) {
        position = 0;
        ComboBox5->setCurrentIndex(0);
    }
    hooks_.runCommand(2, 1, admin::clearExtenderCommand(position));
}

void TAdmin::Button6Click() {
    admem("Check if transparent UART mode is activated, reset Outrix on completion.");
    loop_.set(TimerMode::Stop, 0);
    // With no entry selected the place is -1, which the max turns into 0, so extender 1 is meant.
    const int n = std::max(ComboBox5->currentIndex(), 0) + 1;
    std::string variant;
    if (RadioButton4->isChecked()) {
        admem("Upgrade firmware for SensixBis: " + std::to_string(n));
        variant = "io";
    } else {
        admem("Upgrade firmware for Sensix: " + std::to_string(n));
    }
    // From here on the model points at address (85,n) instead of the chosen device. It must be set
    // before the upload starts, and it stays so until a device is selected again.
    zonar_.model.wasadrh = 85;
    zonar_.model.wasadrl = n;
    // For SX2 number 3 with processor type "18F4523" this is "snxio_18F4523.bin" in the base
    // directory; for SX the "io" is left out.
    const fs::path image = admin::extenderImage(g_.path, variant, admin::processorType(g_.path, n));
    std::error_code ec;
    if (!fs::exists(image, ec)) {
        if (ec) admem("Cannot read " + common::shownPath(image) + ": " + ec.message(), LineColor::Red);
        return;
    }
    admem("Loading file: " + common::shownPath(image));
    loop_.set(TimerMode::Stop, 0);
    hooks_.startExtenderFirmware(image); // clears the flash with "eFCLR" first
}

// --- Admin2 --------------------------------------------------------------------

TAdmin2::TAdmin2(LoopTimer& loop, AdminHooks hooks, QWidget* parent)
    : QWidget(parent), loop_(loop), hooks_(std::move(hooks)) {
    setObjectName(QStringLiteral("Admin2"));
    setWindowTitle(QStringLiteral("Advanced Administration"));
    resize(420, 230);
    label(this, "Label1", "KeeloQ Manufacture Key for OX", 8, 12, 200);
    Edit1 = make<QLineEdit>(this, "Edit1", 210, 8, 200, 22);
    label(this, "Label2", "Initial Serial NR", 8, 42, 200);
    Edit2 = make<QLineEdit>(this, "Edit2", 210, 38, 200, 22);
    Edit2->setText(QStringLiteral("0"));
    RadioButton1 = captioned<QRadioButton>(this, "RadioButton1", "Rollers Motor Control via Somfy drivers", 8, 70, 400);
    RadioButton2 = captioned<QRadioButton>(this, "RadioButton2", "Direct Rollers Motor Control", 8, 94, 400);
    HCSMODE = make<QComboBox>(this, "HCSMODE", 8, 122, 200, 22);
    fill(HCSMODE, {"Domora", "HCS200", "HCS360"});
    // Starts with no kind chosen; encoderKind picks the first entry when a frame is built.
    HCSMODE->setCurrentIndex(-1);
    Button1 = captioned<QPushButton>(this, "Button1", "Write Config to OX", 8, 156, 400, 25);
    Button2 = captioned<QPushButton>(this, "Button2", "Start Programming HCS", 8, 188, 400, 25);
    Button2->setToolTip(QStringLiteral("Sequential Programming of HCS360 Devs"));
    connect(Button1, &QPushButton::clicked, this,
            [this] { guarded("Error writing the external controller's settings: ", [this] { Button1Click(); }); });
    connect(Button2, &QPushButton::clicked, this,
            [this] { guarded("Error programming the encoders: ", [this] { Button2Click(); }); });
}

TAdmin2::~TAdmin2() = default;

// Changes the box as well as reading it: with nothing chosen it selects the first entry, so the
// form shows the kind that is sent. The value is the place in the list, 0 to 2.
int TAdmin2::encoderKind() {
    if (HCSMODE->currentIndex() < 0) HCSMODE->setCurrentIndex(0);
    return HCSMODE->currentIndex();
}

// The padded key goes back into the box before it is sent, so the user sees the key in use: "ABC"
// becomes "ABC00000". With neither radio button chosen, the mode byte is the one for RadioButton1.
// Polling starts again as soon as the frame has been handed over.
void TAdmin2::Button1Click() {
    loop_.set(TimerMode::Stop, 10000);
    const std::string key = admin::paddedKey(s(Edit1->text()));
    Edit1->setText(q(key));
    hooks_.writeBin(admin::externalSettingsFrame(key, admin::modeByte(RadioButton2->isChecked(), encoderKind())));
    loop_.set(TimerMode::Start, 0);
}

// The serial number comes from the box at each click, and encoderFrame keeps its low 16 bits.
void TAdmin2::Button2Click() {
    const int serial = common::check_int(s(Edit2->text()), 0);
    loop_.set(TimerMode::Stop, 10000);
    hooks_.writeBin(admin::encoderFrame(serial, encoderKind()));
}

// --- forms without behaviour --------------------------------------------------

TEthComm::TEthComm(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("EthComm"));
    setWindowTitle(QStringLiteral("Ethernet Module Configuration"));
}

TEmulation::TEmulation(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("Emulation"));
    setWindowTitle(QStringLiteral("Emulator"));
}

} // namespace domora
