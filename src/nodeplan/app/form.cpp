/*
 * Builds and runs the main window for one device: it fills the tabs in code, sets them up for the
 * device's kind and moves settings between the controls, the device's files and the device image.
 * The constructor lays out every page before it reads any file; after that, each window activation
 * rereads the files through activate(). One table, dcfTable(), fixes the order of the lines of the
 * settings file, and saving, loading, the comparison for unsaved edits and the putting back of
 * values all walk it. While State reports a held line, refusedNow() turns changes down and shows
 * the stored values again. The Event Creator, the infrared timings and the scheduler's editor are
 * reached through callbacks that may be unset.
 */
#include "common/fsx.h"
#include "nodeplan/app/form.h"

#include "common/codepage.h"
#include "common/names.h"
#include "lang/comp_rw.h"
#include "nodeplan/app/adcpage.h"
#include "nodeplan/app/inputspage.h"
#include "nodeplan/app/outputspage.h"
#include "nodeplan/app/savetables.h"
#include "nodeplan/image/dcf.h"
#include "nodeplan/pages/scheduler.h"
#include "platform/screenfit.h"
#include "platform/system.h"
#include "common/textfile.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QVBoxLayout>

#include <utility>

namespace nodeplan {

namespace {

// Gives a widget its object name and returns it with its own type, so that creation and assignment
// fit on one line. The names are more than labels for debugging: buildSecurityZones() finds a
// label again by its name.
template <typename T>
T* named(T* w, const char* name) {
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

// Item i holds the text of number i, so in these lists the index equals the number shown: with
// `last` 255 there are 256 items and index 30 reads "30". Code that takes currentIndex() as the
// value relies on this.
QComboBox* numberCombo(QWidget* parent, const char* name, int last) {
    auto* c = named(new QComboBox(parent), name);
    for (int i = 0; i <= last; ++i) c->addItem(QString::number(i));
    return c;
}

// A label and an edit in a form layout of `parent`.
QLineEdit* labelledEdit(QWidget* parent, QFormLayout* form, const char* name, const QString& caption,
                        const QString& text = {}) {
    // The label is named after the edit with "Label" added, so "ip1" gets "ip1Label". Only the
    // edit is returned; whoever needs the label has to look it up by that name.
    auto* label = new QLabel(caption, parent);
    label->setObjectName(QString::fromLatin1(name) + QStringLiteral("Label"));
    auto* edit = named(new QLineEdit(text, parent), name);
    form->addRow(label, edit);
    return edit;
}

// The list counterpart of labelledEdit(), with the same naming of the label. `last` is the highest
// number offered, not the count of items.
QComboBox* labelledCombo(QWidget* parent, QFormLayout* form, const char* name, const QString& caption, int last) {
    auto* label = new QLabel(caption, parent);
    label->setObjectName(QString::fromLatin1(name) + QStringLiteral("Label"));
    auto* c = numberCombo(parent, name, last);
    form->addRow(label, c);
    return c;
}

} // namespace

// The order of the steps matters: widgets first, then the translation, the hash key, the captions
// that depend on the kind, the device's folders and lists, and the name and title last. Later
// steps use the pointers that the build methods set, and they write their errors to Memo1, which
// buildGeneral() creates.
TForm1::TForm1(State& state, MessageLog& log, MessageSink messages, QWidget* parent)
    : QWidget(parent), state_(state), log_(log), messages_(std::move(messages)) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Ethernet Domora Manager"));
    PageControl1 = named(new QTabWidget(this), "PageControl1");
    // The General page's rows of buttons and options are wider than a small
    // screen: the pages scroll instead.
    platform::scrollContents(this, PageControl1);
    // The locked mode's title is long: the window widens to show as much of it as the screen allows.
    platform::keepTitleWhole(this);

    General = addPage("General", QStringLiteral("General"));
    Network = addPage("Network", QStringLiteral("Network"));
    SmsGsm = addPage("SmsGsm", QStringLiteral("SMS / GSM"));
    EmailGprs = addPage("EmailGprs", QStringLiteral("Email / GPRS"));
    SecurityZones = addPage("SecurityZones", QStringLiteral("Security Zones"));
    InputsEvents = addPage("InputsEvents", QStringLiteral("Inputs Events"));
    AdcSettings = addPage("AdcSettings", QStringLiteral("Analog to Digital Converters"));
    AdcSettings2 = addPage("AdcSettings2", QStringLiteral("Analog to Digital Converter Settings 2"));
    RollersPage = addPage("RollersPage", QStringLiteral("Rollers / Gates / Gateways Drives  and Programs"));
    AdditionalOutputs = addPage("AdditionalOutputsPage", QStringLiteral("Additional Outputs"));
    Scheduler = addPage("Scheduler", QStringLiteral("Scheduler"));
    buildGeneral();
    buildNetwork();
    buildSmsGsm();
    buildEmail();
    buildSecurityZones();
    buildRollers();
    // Pages whose contents come with the settings pages: present and empty.
    for (QWidget* page : {InputsEvents, AdcSettings, AdcSettings2, AdditionalOutputs}) {
        auto* l = new QVBoxLayout(page);
        l->addStretch();
    }
    // The code is passed as a function and not as a string, since the window can be switched to
    // another device address while the page lives. `schedulerEdit` is likewise tested when a row
    // is edited and not here, so it may be set after the window has been built.
    scheduler =
        new SchedulerPage(Scheduler, this, state_.base, [this] { return state_.options.code; },
                          {.editschedulerentry =
                               [this](int row) {
                                   if (schedulerEdit)
                                       schedulerEdit(row);
                                   else
                                       message(QStringLiteral("not available in this build: Edit (Event Creator)"));
                               },
                           .encodescheduler = [this] { encodeSchedulerTable(); },
                           .error = [this](const QString& e) { message(e); },
                           .held = [this] { return state_.heldLine(); }});
    // Runs on any change of tab that ends on another page, also when the Scheduler was not the
    // page left. SchedulerExit() therefore has to cope with being called when there is nothing to
    // finish.
    connect(PageControl1, &QTabWidget::currentChanged, this, [this](int) {
        if (PageControl1->currentWidget() != Scheduler) scheduler->SchedulerExit();
    });
    inputs = new InputsPage(*this);
    adc = new AdcPage(*this);
    outputs = new OutputsPage(*this);
    // Connected only once both pages exist. A change of the zone names on the inputs page is
    // handed to the outputs page, so both show the same names without a reread of the files.
    connect(inputs, &InputsPage::zoneNamesChanged, this, [this] { outputs->setZoneNames(inputs->zoneNames()); });

    const StartOptions& o = state_.options;
    // Creation steps, in order.
    for (QWidget* page : {SmsGsm, EmailGprs, Network}) setPageShown(page, false);
    // Comes after the pages are built, so that their widgets are there to be translated. Captions
    // set further down, such as "Programs", are written after this pass. A failed translation is
    // noted in Memo1 and the window is built all the same.
    if (state_.build.translateMainWindows) {
        auto r = lang::translateOnce(this, "lkc", state_.root(), lang::Build::Stamped);
        if (!r.ok) Memo1->appendPlainText(r.message);
    }
    // The hub's kind is the starting choice, and a device that is not a hub changes it to
    // RadioButton1 below. The five buttons share one parent and exclude each other, so checking
    // one clears the one before.
    RadioButton5->setChecked(true);
    state_.loadhashkey();
    if (!state_.keyError.empty()) Memo1->appendPlainText(common::fromCp1250(state_.keyError));
    for (const std::string& m : o.messages) message(common::fromCp1250(m));
    ip1->setText(QStringLiteral("192.168.%1.%2").arg(o.adrh).arg(o.adrl));
    // A controller loses the controls for the count of devices and for the roller drives, and its
    // pages get other captions. The hidden controls still exist and keep their values, so code
    // that reads them needs no test of the kind.
    if (!o.isHub()) {
        RadioButton1->setChecked(true);
        Domora1DevsCount->hide();
        Domora1DevsCountLabel->hide();
        AdditionalRollers->hide();
        for (QWidget* w : {static_cast<QWidget*>(Somfy), static_cast<QWidget*>(DirectMotors),
                           static_cast<QWidget*>(NormalOuts), static_cast<QWidget*>(DelayOnChangeDirection),
                           static_cast<QWidget*>(RollersMovementTime), static_cast<QWidget*>(RollersActivationTime)})
            w->hide();
        PageControl1->setTabText(PageControl1->indexOf(RollersPage), QStringLiteral("Programs"));
        inputs->controllerCaptions();
        outputs->UpdateSecurityProgram->setText(QStringLiteral("Update Program"));
        outputs->RollerNameLabel->setText(QStringLiteral("Change Output Name"));
        outputs->AssignSecurityZone->hide();
    } else {
        Domora1DevsCount->show();
        Domora1DevsCountLabel->show();
        AdditionalRollers->hide();
    }
    if (auto e = createDeviceFolders(state_.base, o.code); !e.empty())
        Memo1->appendPlainText(common::fromCp1250(e));
    setPageShown(AdcSettings2, false);
    adc->loadadcsensortypes();

    // Both calls change the state of the box, so each emits toggled() and runs the handler set in
    // buildGeneral(). The window thus passes once through the advanced state, in which
    // RadioButton5Click() runs, and ends with Advanced Configuration off.
    ModificationEnabled->setChecked(true);
    RadioButton5Click();
    ModificationEnabled->setChecked(false);
    inputs->loadinputevents();
    adc->loadadcevents();

    showDevice();
    // The name is set before textChanged is connected, so showing the stored name does not write
    // the list again. A device without an entry takes its code as its name, and writeDeviceList()
    // then writes its first entry, while deviceListReady_ is still false.
    if (auto entry = readDeviceListFile(state_.base, o.code)) {
        devName->setText(common::fromCp1250(entry->name));
    } else {
        devName->setText(QString::fromStdString(o.code));
        writeDeviceList();
    }
    deviceListReady_ = true;
    connect(devName, &QLineEdit::textChanged, this, [this] { writeDeviceList(); });
    // The kind can't be changed by hand from here on. setChecked() still works on a disabled
    // button, so checkKind() can go on showing the kind that a settings file names.
    for (QRadioButton* r : {RadioButton1, RadioButton2, RadioButton3, RadioButton4, RadioButton5}) r->setEnabled(false);
    // The title has to start with captionPrefix(), because activate() cuts it at the end of that
    // prefix to renew the name and address and keep the rest.
    setWindowTitle(captionPrefix() + QString::fromLatin1(kLockedText));
    resize(platform::fittingSize(this));
    platform::keepOnScreen(this);
}

// The page's object name and its visible caption are separate: the caption can change, as with
// "Programs", while the name stays. Tabs appear in the order of the calls, and other methods find
// a tab by its page, not by a fixed index.
QWidget* TForm1::addPage(const char* name, const QString& caption) {
    auto* page = named(new QWidget(PageControl1), name);
    PageControl1->addTab(page, caption);
    return page;
}

void TForm1::buildGeneral() {
    auto* l = new QVBoxLayout(General);
    auto* head = new QFormLayout;
    l->addLayout(head);
    auto* addrLabel = named(new QLabel(QStringLiteral("Device Address"), General), "Label5");
    DevAddres = named(new QLabel(General), "DevAddres");
    head->addRow(addrLabel, DevAddres);
    devName = labelledEdit(General, head, "devName", QStringLiteral("Device Name"));
    // Typing a name writes the device list on each change of the text, once the constructor has
    // connected it. The field starts disabled.
    devName->setEnabled(false);

    auto* kinds = named(new QGroupBox(QStringLiteral("Device Type"), General), "DeviceType");
    auto* kl = new QHBoxLayout(kinds);
    RadioButton1 = named(new QRadioButton(QStringLiteral("EZN"), kinds), "RadioButton1");
    RadioButton2 = named(new QRadioButton(QStringLiteral("SQ"), kinds), "RadioButton2");
    RadioButton3 = named(new QRadioButton(QStringLiteral("ETQ"), kinds), "RadioButton3");
    RadioButton4 = named(new QRadioButton(QStringLiteral("EHL"), kinds), "RadioButton4");
    RadioButton5 = named(new QRadioButton(QStringLiteral("LK"), kinds), "RadioButton5");
    for (QRadioButton* r : {RadioButton1, RadioButton2, RadioButton3, RadioButton4, RadioButton5}) {
        kl->addWidget(r);
        // clicked() comes from the user's press and not from setChecked(). Code that sets the kind
        // through checkKind() therefore has to bring the pages into line itself, as activate()
        // does with devicekind().
        connect(r, &QRadioButton::clicked, this, [this] { RadioButton5Click(); });
    }
    l->addWidget(kinds);
    ModificationEnabled =
        named(new QCheckBox(QStringLiteral("Advanced Configuration"), General), "ModificationEnabled");
    l->addWidget(ModificationEnabled);
    ModificationEnabled->setToolTip(QStringLiteral("Administrative and more critical settings activation"));
    // toggled() also fires when code changes the box, unlike clicked(), which is what the
    // constructor counts on when it switches the box on and off.
    connect(ModificationEnabled, &QCheckBox::toggled, this, [this] {
        ModificationEnabledClick();
        // The pages it opens are wider: the window grows to show them whole,
        // as far as the screen allows, and stays on it.
        resize(platform::fittingSize(this).expandedTo(size()));
        platform::keepOnScreen(this);
    });

    // Two rows of buttons and of options: in one row each, the page with
    // Advanced Configuration is wider than a 1280 x 800 screen.
    auto* buttonGrid = new QGridLayout;
    l->addLayout(buttonGrid);
    // Fills the grid column by column: the row is n % 2 and the column n / 2. Widgets 0 and 1 go
    // to rows 0 and 1 of column 0, and widget 2 starts column 1 in row 0. The order of the
    // addWidget() calls thus decides which two stand one above the other.
    struct TwoRows {
        QGridLayout* grid;
        int n = 0;
        void addWidget(QWidget* w) {
            grid->addWidget(w, n % 2, n / 2);
            ++n;
        }
    } buttonRows{buttonGrid}, *buttons = &buttonRows;
    SetTime = named(new QPushButton(QStringLiteral("Set Time"), General), "SetTime");
    ResetDevice = named(new QPushButton(QStringLiteral("Reset Device"), General), "ResetDevice");
    DummyEvent = named(new QPushButton(QStringLiteral("Send Empty Test Event"), General), "DummyEvent");
    TransparentEth1 =
        named(new QPushButton(QStringLiteral("Transparent Ethernet <-> UART 1"), General), "TransparentEth1");
    TransparentEthernet2 =
        named(new QPushButton(QStringLiteral("Transparent Ethernet <-> UART 2"), General), "TransparentEthernet2");
    SaveSettings = named(new QPushButton(QStringLiteral("Save and Upload Settings"), General), "SaveSettings");
    Button5 = named(new QPushButton(QStringLiteral("Create Mobile File"), General), "Button5");
    for (QPushButton* b :
         {SetTime, ResetDevice, DummyEvent, TransparentEth1, TransparentEthernet2, SaveSettings, Button5})
        buttons->addWidget(b);
    Button4 = named(new QPushButton(QStringLiteral("Event Creator"), General), "Button4");
    buttons->addWidget(Button4);
    Button6 = named(new QPushButton(QStringLiteral("InfraRed (IR) Settings"), General), "Button6");
    buttons->addWidget(Button6);
    Button2 = named(new QPushButton(QStringLiteral("Logging Device"), General), "Button2");
    buttons->addWidget(Button2);
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    // Button8 is created only in builds with this flag, so code that uses the button has to depend
    // on the same flag.
    if (state_.build.zonedeckButton) {
        Button8 = named(new QPushButton(QStringLiteral("Zone Panel"), General), "Button8");
        buttons->addWidget(Button8);
    }

    auto* options = named(new QGroupBox(QStringLiteral("Options"), General), "Options");
    TwoRows optionRows{new QGridLayout(options)}, *ol = &optionRows;
    // Creates a check box and places it at once, so the order of the calls below is the order in
    // the grid. It captures by reference and is used only inside this method.
    auto box = [&](const char* name, const QString& caption) {
        auto* c = named(new QCheckBox(caption, options), name);
        ol->addWidget(c);
        return c;
    };
    DisableUartLogging = box("DisableUartLogging", QStringLiteral("Disable UART Logging"));
    MinutesTimeOut = box("MinutesTimeOut", QStringLiteral("Minutes Time Out"));
    DirectAdcEvents = box("DirectAdcEvents", QStringLiteral("Direct ADC Events"));
    AdditionalSensors = box("AdditionalSensors", QStringLiteral("Additional Sensors"));
    CheckBox1 = box("CheckBox1", QStringLiteral("Option 1"));
    CheckBox2 = box("CheckBox2", QStringLiteral("Option 2"));
    CheckBox3 = box("CheckBox3", QStringLiteral("Option 3"));
    CheckBox4 = box("CheckBox4", QStringLiteral("Option 4"));
    CheckBox5 = box("CheckBox5", QStringLiteral("Option 5"));
    CheckBox6 = box("CheckBox6", QStringLiteral("Option 6"));
    l->addWidget(options);

    // Read-only, and the place for errors that come up while the window is being built; the
    // constructor appends to it directly where it doesn't go through message(). Memo2 below stays
    // editable.
    Memo1 = named(new QPlainTextEdit(General), "Memo1");
    Memo1->setReadOnly(true);
    l->addWidget(Memo1, 2);
    Memo2 = named(new QPlainTextEdit(General), "Memo2");
    Memo2->setToolTip(QStringLiteral("Terminal"));
    l->addWidget(Memo2, 1);
}

// The texts given here are what the window shows until a settings file is read. When the device
// has none, loaddcf() leaves them in place, and they are what the next save writes.
void TForm1::buildNetwork() {
    auto* f = new QFormLayout(Network);
    ip1 = labelledEdit(Network, f, "ip1", QStringLiteral("IP Address"), QStringLiteral("192.168.0.254"));
    ipmask = labelledEdit(Network, f, "ipmask", QStringLiteral("IP Mask"), QStringLiteral("255.255.255.0"));
    ipgateway = labelledEdit(Network, f, "ipgateway", QStringLiteral("IP Gateway"), QStringLiteral("192.168.0.1"));
    SNTPip =
        labelledEdit(Network, f, "SNTPip", QStringLiteral("SNTP Server IP (Time)"), QStringLiteral("162.159.200.1"));
    timezone = labelledEdit(Network, f, "timezone", QStringLiteral("GMT Shift"), QStringLiteral("1"));
    dns1 = labelledEdit(Network, f, "dns1", QStringLiteral("DNS 1"), QStringLiteral("1.1.1.1"));
    dns2 = labelledEdit(Network, f, "dns2", QStringLiteral("DNS 2"), QStringLiteral("8.8.8.8"));
    macaddr = labelledEdit(Network, f, "macaddr", QStringLiteral("MAC Address"), QStringLiteral("0004A3000000"));
    hostname = labelledEdit(Network, f, "hostname", QStringLiteral("Host Name"), QStringLiteral("DOMORA"));
    UDPPort = labelledEdit(Network, f, "UDPPort", QStringLiteral("UDP Broadcast Port"), QStringLiteral("6789"));
    auto* authLabel = named(new QLabel(QStringLiteral("TCP Authorisation"), Network), "TCPAuthorisationLabel");
    TCPAuthorisation = named(new QComboBox(Network), "TCPAuthorisation");
    // The position in this list is the number stored in the settings file, 0 for the first item to
    // 3 for "None". Reordering the items would change the meaning of files already written.
    TCPAuthorisation->addItems({QStringLiteral("Chalange-Response"), QStringLiteral("XOR'ed Password"),
                                QStringLiteral("Plain Password"), QStringLiteral("None")});
    f->addRow(authLabel, TCPAuthorisation);
    PasswordLabel = named(new QLabel(QStringLiteral("Password"), Network), "PasswordLabel");
    Password = named(new QLineEdit(Network), "Password");
    f->addRow(PasswordLabel, Password);
    // Only the two password methods, items 1 and 2, show the field. Hiding it does not clear it:
    // the password remains a line of dcfTable() and is saved whatever method is chosen.
    auto passwordShown = [this] {
        const int i = TCPAuthorisation->currentIndex();
        PasswordLabel->setVisible(i == 1 || i == 2);
        Password->setVisible(i == 1 || i == 2);
    };
    connect(TCPAuthorisation, &QComboBox::currentIndexChanged, this, passwordShown);
    // Called once by hand, since the connection reacts only to later changes and item 0 is already
    // selected; without it the field would show although item 0 needs no password.
    passwordShown();
    CheckBox7 = named(new QCheckBox(QStringLiteral("Season Daily Savings"), Network), "CheckBox7");
    CheckBox7->setChecked(true);
    IPSNTP = named(new QCheckBox(QStringLiteral("SNTP IP"), Network), "IPSNTP");
    DisableSNTP = named(new QCheckBox(QStringLiteral("Disable SNTP"), Network), "DisableSNTP");
    DisableSNTP->setChecked(state_.build.disableSntpDefault);
    PropagateLocalTime = named(new QCheckBox(QStringLiteral("Propagate Local Time"), Network), "PropagateLocalTime");
    for (QCheckBox* c : {CheckBox7, IPSNTP, DisableSNTP, PropagateLocalTime}) f->addRow(c);
    connect(IPSNTP, &QCheckBox::toggled, this, [this] { IPSNTPClick(); });
}

// Nearly all of these fields are lines of dcfTable(), so their texts go through code page 1250
// when they are saved. The default suffixes and prefixes keep their spaces on purpose of the text
// around them: " - Zmiana zabezpieczen" is stored with its leading space.
void TForm1::buildSmsGsm() {
    auto* f = new QFormLayout(SmsGsm);
    AuthorisedGSM = labelledEdit(SmsGsm, f, "AuthorisedGSM", QStringLiteral("Authorised GSM Numbers"),
                                 QStringLiteral("+48600100200"));
    AuthorisedGSM->setToolTip(QStringLiteral("Authorised Groups for sending SMS events"));
    AdminGroups = labelledEdit(SmsGsm, f, "AdminGroups", QStringLiteral("Zone change - SMS Notification Numbers"),
                               QStringLiteral("+48600100200,+48600100201"));
    ReportGroups =
        labelledEdit(SmsGsm, f, "ReportGroups", QStringLiteral("Sensors activation SMS - Notification Numbers"),
                     QStringLiteral("+48600100200,+48600100201"));
    MonitoringGroups =
        labelledEdit(SmsGsm, f, "MonitoringGroups", QStringLiteral("Deactivation - SMS Notification Numbers"),
                     QStringLiteral("+48600100200,+48600100201"));
    GSMModuleNRTel = labelledEdit(SmsGsm, f, "GSMModuleNRTel", QStringLiteral("GSM Module phone number"),
                                  QStringLiteral("+48600100300"));
    GSMModuleNRTel->setToolTip(QStringLiteral("This Field can be only change in sideset Application"));
    HashingCode = labelledEdit(SmsGsm, f, "HashingCode", QStringLiteral("Hashing Numbers"));
    HashingCode->setToolTip(QStringLiteral("This Field can be only change in sideset Application"));
    GSMPin = labelledEdit(SmsGsm, f, "GSMPin", QStringLiteral("Pin Code"));
    ZoneChange = labelledEdit(SmsGsm, f, "ZoneChange", QStringLiteral("Zone Change Suffix"),
                              QStringLiteral(" - Zmiana zabezpieczen"));
    AlarmSMSTitle = labelledEdit(SmsGsm, f, "AlarmSMSTitle", QStringLiteral("Alarm Prefix"), QStringLiteral("Alarm: "));
    AlarmDeactivation = labelledEdit(SmsGsm, f, "AlarmDeactivation", QStringLiteral("Deactivation Alarm"),
                                     QStringLiteral("Deaktywowano Alarm "));
    DisableSmsSend = named(new QCheckBox(QStringLiteral("Disable SMS Send"), SmsGsm), "DisableSmsSend");
    DisableSmsReceive = named(new QCheckBox(QStringLiteral("Disable SMS Receive"), SmsGsm), "DisableSmsReceive");
    DisableGSM = named(new QCheckBox(QStringLiteral("Disable GSM Module"), SmsGsm), "DisableGSM");
    for (QCheckBox* c : {DisableSmsSend, DisableSmsReceive, DisableGSM}) f->addRow(c);
}

void TForm1::buildEmail() {
    auto* f = new QFormLayout(EmailGprs);
    AcceptedEmailAddress = labelledEdit(EmailGprs, f, "AcceptedEmailAddress", QStringLiteral("Accepted Email Address"),
                                        QStringLiteral("controller@example.com"));
    PopServerIP =
        labelledEdit(EmailGprs, f, "PopServerIP", QStringLiteral("Pop3 Server IP"), QStringLiteral("192.0.2.110"));
    Pop3Port = labelledEdit(EmailGprs, f, "Pop3Port", QStringLiteral("Pop3  Port Nr"), QStringLiteral("110"));
    PopUserName = labelledEdit(EmailGprs, f, "PopUserName", QStringLiteral("Pop3 User Name"), QStringLiteral("test"));
    PopPassword = labelledEdit(EmailGprs, f, "PopPassword", QStringLiteral("Pop3 Password"));
    Subject = labelledEdit(EmailGprs, f, "Subject", QStringLiteral("Message Subject"),
                           QStringLiteral("Subject: Domora Controll"));
    APNString = labelledEdit(EmailGprs, f, "APNString", QStringLiteral("Internet connection Init"),
                             QStringLiteral("AT+CSTT=\"internet\",\"internet\",\"internet\""));
    PopFromString =
        labelledEdit(EmailGprs, f, "PopFromString", QStringLiteral("POP3 Server From String"), QStringLiteral("From:"));
    BeginEmailMessage = labelledEdit(EmailGprs, f, "BeginEmailMessage", QStringLiteral("Message Header"),
                                     QStringLiteral("+-+-BEGIN_LOG_MESSAGE+-+-"));
    EndEmailMessage = labelledEdit(EmailGprs, f, "EndEmailMessage", QStringLiteral("Message Footer"),
                                   QStringLiteral("+-+-END_LOG_MESSAGE+-+-"));
    DisablePop3 = named(new QCheckBox(QStringLiteral("Disable POP3 Server / GPRS"), EmailGprs), "DisablePop3");
    f->addRow(DisablePop3);
}

// All lists run from 0 to 255, so each choice fits in one byte and the index is the number shown.
// deviceConfigInputs() passes some of them on as the index and others as the index plus one.
void TForm1::buildSecurityZones() {
    auto* f = new QFormLayout(SecurityZones);
    ReportLevel = labelledCombo(SecurityZones, f, "ReportLevel", QStringLiteral("Report Level"), 255);
    alarmTime = labelledCombo(SecurityZones, f, "alarmTime", QStringLiteral("Alarm Time"), 255);
    WarningTime = labelledCombo(SecurityZones, f, "WarningTime", QStringLiteral("Warning Time"), 255);
    EarlyWarningTime = labelledCombo(SecurityZones, f, "EarlyWarningTime", QStringLiteral("Early Warning Time"), 255);
    MonitoringTime = labelledCombo(SecurityZones, f, "MonitoringTime", QStringLiteral("Monitoring Time"), 255);
    ZoneChangeDelay = labelledCombo(SecurityZones, f, "ZoneChangeDelay", QStringLiteral("Zone Change Delay"), 255);
    Domora1DevsCount = labelledCombo(SecurityZones, f, "Domora1DevsCount", QStringLiteral("Domora Devices Count"), 255);
    // labelledCombo() returns only the list, so its label is found by the name it was given there.
    // The constructor shows and hides the two together; renaming the list without changing this
    // text would leave the pointer null.
    Domora1DevsCountLabel = SecurityZones->findChild<QLabel*>(QStringLiteral("Domora1DevsCountLabel"));
}

void TForm1::buildRollers() {
    auto* f = new QFormLayout(RollersPage);
    Somfy = named(new QRadioButton(QStringLiteral("Somfy System"), RollersPage), "Somfy");
    DirectMotors = named(new QRadioButton(QStringLiteral("Direct Motors"), RollersPage), "DirectMotors");
    NormalOuts = named(new QRadioButton(QStringLiteral("Normal Outs"), RollersPage), "NormalOuts");
    // The three buttons have the page as their parent and so form a group of their own, apart from
    // the device kinds on the General page. gsmOff() relies on this when it checks NormalOuts to
    // clear the other two.
    for (QRadioButton* r : {Somfy, DirectMotors, NormalOuts}) f->addRow(r);
    DelayOnChangeDirection =
        labelledCombo(RollersPage, f, "DelayOnChangeDirection", QStringLiteral("Delay on Changing Direction"), 9);
    RollersMovementTime =
        labelledCombo(RollersPage, f, "RollersMovementTime", QStringLiteral("Rollers Movement Time"), 255);
    RollersActivationTime =
        labelledCombo(RollersPage, f, "RollersActivationTime", QStringLiteral("Rollers Activation Time"), 255);
    AdditionalRollers = named(new QCheckBox(QStringLiteral("Additional Rollers"), RollersPage), "AdditionalRollers");
    f->addRow(AdditionalRollers);
    UseAdcControl =
        named(new QCheckBox(QStringLiteral("Use ADC Control for upper outputs"), RollersPage), "UseAdcControl");
    f->addRow(UseAdcControl);
}

// At most one button is checked, so the order of the tests doesn't matter. An empty result means
// that no kind is chosen, and devicekind() then leaves the pages as they are.
std::optional<DeviceKind> TForm1::checkedKind() const {
    if (RadioButton1->isChecked()) return DeviceKind::EZN;
    if (RadioButton2->isChecked()) return DeviceKind::ESQ;
    if (RadioButton3->isChecked()) return DeviceKind::ETQ;
    if (RadioButton4->isChecked()) return DeviceKind::EHL;
    if (RadioButton5->isChecked()) return DeviceKind::LK;
    return std::nullopt;
}

// With no kind, or with EZN, RadioButton1 is checked, so a line of the settings file that gives no
// known kind shows as EZN. Only the button changes; the flags and the pages follow when
// devicekind() runs.
void TForm1::checkKind(std::optional<DeviceKind> kind) {
    QRadioButton* r = RadioButton1;
    if (kind == DeviceKind::ESQ)
        r = RadioButton2;
    else if (kind == DeviceKind::ETQ)
        r = RadioButton3;
    else if (kind == DeviceKind::EHL)
        r = RadioButton4;
    else if (kind == DeviceKind::LK)
        r = RadioButton5;
    r->setChecked(true);
}

bool TForm1::advanced() const { return ModificationEnabled->isChecked(); }

bool TForm1::pageShown(QWidget* page) const { return PageControl1->isTabVisible(PageControl1->indexOf(page)); }

// Hides the tab and leaves the page and its controls alive, so hidden pages are still loaded and
// saved. The tab keeps its index, and showing it again needs nothing to be rebuilt.
void TForm1::setPageShown(QWidget* page, bool shown) {
    PageControl1->setTabVisible(PageControl1->indexOf(page), shown);
}

// Checks the four "Disable" boxes for kinds that don't use the GSM and mail pages. The boxes are
// lines of dcfTable(), so the next save stores them as checked. devicekind() doesn't clear them on
// a change to LK: they then keep the state they have.
void TForm1::gsmOff(bool additionalOutputsShown) {
    for (QCheckBox* c : {DisableSmsSend, DisableSmsReceive, DisableGSM, DisablePop3}) c->setChecked(true);
    NormalOuts->setChecked(true);
    setPageShown(AdditionalOutputs, additionalOutputsShown);
}

void TForm1::devicekind() {
    // All four flags are cleared first, so at most one is true afterwards, and none when no kind
    // is checked. ETQ and EHL share heatingController and can be told apart only through
    // checkedKind().
    roomController = levelController = heatingController = hubKind = false;
    const auto kind = checkedKind();
    if (!kind) return;
    // Only the hub drives upper outputs from its analogue inputs.
    UseAdcControl->setVisible(*kind == DeviceKind::LK);
    switch (*kind) {
    case DeviceKind::EZN:
        roomController = true;
        setPageShown(SmsGsm, false);
        setPageShown(EmailGprs, false);
        // For EZN the zones page follows Advanced Configuration, as the SMS page does for LK
        // below. This method has to run again after that box changes for the tabs to match it.
        setPageShown(SecurityZones, advanced());
        ZoneChangeDelay->hide();
        gsmOff(false);
        break;
    case DeviceKind::ESQ:
        levelController = true;
        for (QWidget* p : {SmsGsm, EmailGprs, SecurityZones}) setPageShown(p, false);
        gsmOff(true);
        break;
    case DeviceKind::ETQ:
    case DeviceKind::EHL:
        heatingController = true;
        for (QWidget* p : {SmsGsm, EmailGprs, SecurityZones}) setPageShown(p, false);
        gsmOff(false);
        break;
    case DeviceKind::LK:
        hubKind = true;
        setPageShown(SmsGsm, advanced());
        setPageShown(EmailGprs, false);
        // These pages are shown for the hub whatever the state of Advanced Configuration. The
        // other kinds don't touch RollersPage or InputsEvents here, so those tabs stay as they
        // were.
        for (QWidget* p : {SecurityZones, RollersPage, AdditionalOutputs, InputsEvents}) setPageShown(p, true);
        ZoneChangeDelay->show();
        break;
    }
}

void TForm1::showDevice() { DevAddres->setText(QString::fromStdString(state_.options.code)); }

// The prefix ends in a closing bracket and five spaces, and activate() searches for exactly that
// to find where it stops. A change to the ending here has to be made there too, with the length it
// adds.
QString TForm1::captionPrefix() const {
    return devName->text() + QStringLiteral(" (192.168.") + QString::fromStdString(state_.options.hhh()) +
           QStringLiteral(".") + QString::fromStdString(state_.options.lll()) + QStringLiteral(")     ");
}

void TForm1::writeDeviceList() {
    // Taken by the constructor alone, for a device without an entry. The kind is written as EZN
    // whatever button is checked; later writes take the kind from the buttons.
    if (!deviceListReady_) {
        // The first write at start goes with the code as the name.
        DeviceListEntry e{state_.options.code, state_.options.code, "EZN"};
        if (auto err = writeDeviceListFile(state_.base, e); !err.empty())
            Memo1->appendPlainText(common::fromCp1250(err));
        return;
    }
    // A refused change has already put the stored name back into the field, so nothing may be
    // written after it.
    if (refusedNow("the device's name")) return;
    DeviceListEntry e{state_.options.code, common::toCp1250(devName->text()), kindWord(checkedKind())};
    if (auto err = writeDeviceListFile(state_.base, e); !err.empty())
        Memo1->appendPlainText(common::fromCp1250(err));
}

// The hub has one template. A controller prefers an image of its own, named after its code with
// ".bin" added, and falls back to the common template when there is none.
std::filesystem::path TForm1::templateImagePath() const {
    if (state_.options.isHub()) return state_.file(image::kHubTemplate);
    const auto own = state_.file(state_.options.code + ".bin");
    std::error_code ec;
    return common::fsx::exists(own, ec) ? own : state_.file(image::kControllerTemplate);
}

bool TForm1::loadImageAndLayout() {
    std::string note;
    // Without `images` no image can be read, and keyError holds the reason. Returning false here
    // makes activate() stop before it loads the pages.
    if (!state_.images) {
        message(QStringLiteral("Cannot read device images: ") + QString::fromStdString(state_.keyError));
        return false;
    }
    // The note is shown whether or not the load succeeded, so a failure is explained before the
    // method gives up. Notes from the layout further down are only shown: they don't turn the
    // result into a failure.
    const bool loaded = deviceImage.loaddeviceimage(templateImagePath(), *state_.images, &note);
    if (!note.empty()) message(common::fromCp1250(note));
    if (!loaded) return false;
    // The order is load, clear, then layout. Clearing after loadconfiglayout() would act on an
    // image that already has the layout in it.
    deviceImage.clear();
    std::vector<std::string> notes;
    deviceImage.loadconfiglayout(state_.base, state_.options.code, notes);
    for (const auto& n : notes) message(common::fromCp1250(n));
    return true;
}

// Returns true when the caller has to drop its change; nothing is held when State's line is empty.
// On a refusal the pages show their files again and the stored name returns, so the window doesn't
// go on showing an edit that was never written.
bool TForm1::refusedNow(const std::string& what) {
    const std::string held = state_.heldLine();
    if (held.empty()) return false;
    // Showing the files again can set off the same change handlers, which would come back here.
    // The flag answers those nested calls with true, so they write nothing and the message appears
    // once. It is cleared at the end, after the last control has been set.
    if (std::exchange(refusing_, true)) return true;
    message(common::fromCp1250(held + ": " + what + " is not changed now; change it once it has ended"));
    for (DevicePage* page : std::initializer_list<DevicePage*>{inputs, adc, outputs}) page->showFiles();
    if (auto entry = readDeviceListFile(state_.base, state_.options.code)) {
        // Without the blocker, putting the name back would emit textChanged and call
        // writeDeviceList() from within the refusal.
        const QSignalBlocker quiet(devName);
        devName->setText(common::fromCp1250(entry->name));
    }
    refusing_ = false;
    return true;
}

// Takes a snapshot with one text per line of dcfTable(), in its order. The kind is tested first
// because its control is a radio button, which the last branch would otherwise record as "1" or
// "0" instead of the kind's word. Lists are recorded by index, not by text, so even an empty
// selection survives as -1.
std::vector<QString> TForm1::dcfValues() const {
    std::vector<QString> v;
    for (const DcfLine& l : dcfTable()) {
        if (l.rule == DcfRule::Kind)
            v.push_back(QString::fromStdString(kindWord(checkedKind())));
        else if (auto* e = qobject_cast<QLineEdit*>(l.control))
            v.push_back(e->text());
        else if (auto* c = qobject_cast<QComboBox*>(l.control))
            v.push_back(QString::number(c->currentIndex()));
        else if (auto* b = qobject_cast<QAbstractButton*>(l.control))
            v.push_back(b->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
    }
    return v;
}

// The reverse of dcfValues(): `values` has to come from the same table, since at() throws if it is
// shorter. A list recorded as "-1" returns to having no selection. Signals are not blocked, so
// handlers such as the one that shows the password field follow the values put back.
void TForm1::showDcfValues(const std::vector<QString>& values) {
    // `values` are dcfValues(): one per line of the table.
    for (std::size_t n = 0; const DcfLine& l : dcfTable()) {
        const QString& v = values.at(n++);
        if (l.rule == DcfRule::Kind)
            checkKind(kindOfWord(common::toCp1250(v)));
        else if (auto* e = qobject_cast<QLineEdit*>(l.control))
            e->setText(v);
        else if (auto* c = qobject_cast<QComboBox*>(l.control))
            c->setCurrentIndex(v.toInt());
        else if (auto* b = qobject_cast<QAbstractButton*>(l.control))
            b->setChecked(v == QStringLiteral("1"));
    }
}

// Marks the present values as those of the file. activate() compares against this mark, so it must
// be set only after a load or a successful save; set at another time, it would make unsaved edits
// look saved and the next activation would overwrite them.
void TForm1::noteDcfShown() { dcfShown_ = dcfValues(); }

void TForm1::activate() {
    ++activations_;
    // Lines the window holds that no save has written stay: the pages'
    // reading below resets some of them.
    const std::vector<QString> shown = dcfValues();
    // On the first activation the mark is still empty, so nothing counts as edited and the file is
    // read. Later, one differing line is enough to keep the whole set of shown values instead of
    // the file's.
    const bool dcfEdited = !dcfShown_.empty() && shown != dcfShown_;
    if (auto e = loadgridcaptions(state_.base, platform::windowsLocaleId()); !e.empty())
        message(common::fromCp1250(e));
    // Only the first activation reads the scheduler's rows; later ones leave the rows in the
    // window alone, unlike the names and lists reread below.
    if (activations_ == 1) scheduler->loadschedulerrows();
    // A missing image ends the activation, as a failing file read would.
    if (!loadImageAndLayout()) return;
    // An optional callback, run only once the image and its layout are loaded.
    if (writeInfraredTimings) writeInfraredTimings();
    adc->loadadcsensortypes();
    // A controller without its file of output names gets one written first, so that
    // loadoutputnames() below has a file to read. The hub is left out.
    if (!state_.options.isHub() &&
        [&] {
            std::error_code ec;
            // One that cannot be looked at is not rewritten either.
            return !common::fsx::exists(common::findCaseInsensitive(state_.deviceFolder(), "OutputNames.txt"), ec) && !ec;
        }())
        if (auto e = outputs->saveoutputlists(); !e.empty()) message(common::fromCp1250(e));
    inputs->loadsensornames();
    adc->loadadcnames();
    adc->loadadcconfig();
    outputs->loadoutputnames();
    outputs->loadadditionaloutputs();
    outputs->initoutputlists();
    inputs->loadZones();
    outputs->loadprogramlist();
    // Has to come after the pages' reading, which resets some of these controls. With unsaved
    // edits the snapshot taken at the start returns; otherwise the file is read and becomes the
    // new mark.
    if (dcfEdited)
        showDcfValues(shown);
    else
        loaddcf(state_.options.code);
    outputs->loadadvrollers();
    // Comes after the settings, because it works from the kind button they have just set and then
    // forces the boxes and tabs that this kind requires. Run earlier, its choices would be
    // overwritten by the loaded lines.
    devicekind();
    const QString title = windowTitle();
    // The 6 is the length of the text searched for, one bracket and five spaces. From "Hall (...)
    // abc" this keeps "abc", and the new prefix is put before it, so a changed name or address
    // shows while the rest of the title stays.
    const QString rest = title.mid(title.indexOf(QStringLiteral(")     ")) + 6);
    setWindowTitle(captionPrefix() + rest);
    emit activatedForm();
}

namespace {

// Gives the text of the matching item, or of the first item when nothing matches. In a list from 0
// to 255 the text "30" stays "30", while "300" becomes "0".
QString comboItem(QComboBox* c, const QString& text) {
    const int i = c->findText(text);
    return c->itemText(i < 0 ? 0 : i);
}

} // namespace

std::vector<DcfLine> TForm1::dcfTable() const {
    // The order here is the order of the lines in the file, which carries no names. Inserting or
    // moving a line makes files already written load into the wrong controls. The rule must also
    // fit the widget's class, because savedcf() and loaddcf() cast by rule without a check. For
    // the kind, RadioButton1 only fills the place: the value comes from all five buttons.
    return {{DcfRule::Text, AuthorisedGSM},
            {DcfRule::Secret, GSMPin},
            {DcfRule::Text, AdminGroups},
            {DcfRule::Text, ReportGroups},
            {DcfRule::Text, MonitoringGroups},
            {DcfRule::Text, GSMModuleNRTel},
            {DcfRule::Secret, HashingCode},
            {DcfRule::Text, ZoneChange},
            {DcfRule::Text, AlarmSMSTitle},
            {DcfRule::Text, AlarmDeactivation},
            {DcfRule::Text, AcceptedEmailAddress},
            {DcfRule::Text, PopServerIP},
            {DcfRule::Text, Pop3Port},
            {DcfRule::Text, PopUserName},
            {DcfRule::Secret, PopPassword},
            {DcfRule::Text, Subject},
            {DcfRule::Text, APNString},
            {DcfRule::Text, PopFromString},
            {DcfRule::Text, BeginEmailMessage},
            {DcfRule::Text, EndEmailMessage},
            {DcfRule::Box, ReportLevel},
            {DcfRule::Box, alarmTime},
            {DcfRule::Box, WarningTime},
            {DcfRule::Box, EarlyWarningTime},
            {DcfRule::Box, MonitoringTime},
            {DcfRule::Box, ZoneChangeDelay},
            {DcfRule::Check, DisableSmsSend},
            {DcfRule::Check, DisableSmsReceive},
            {DcfRule::Check, DisablePop3},
            {DcfRule::Check, DirectAdcEvents},
            {DcfRule::Check, AdditionalRollers},
            {DcfRule::Check, AdditionalSensors},
            {DcfRule::Check, DisableGSM},
            {DcfRule::Check, DisableUartLogging},
            {DcfRule::Check, MinutesTimeOut},
            {DcfRule::Check, CheckBox1},
            {DcfRule::Check, CheckBox2},
            {DcfRule::Check, CheckBox3},
            {DcfRule::Check, CheckBox4},
            {DcfRule::Check, CheckBox5},
            {DcfRule::Check, CheckBox6},
            {DcfRule::Count, Domora1DevsCount},
            {DcfRule::Port, UDPPort},
            {DcfRule::Auth, TCPAuthorisation},
            {DcfRule::Secret, Password},
            {DcfRule::Kind, RadioButton1},
            {DcfRule::Text, ip1},
            {DcfRule::Text, ipmask},
            {DcfRule::Text, ipgateway},
            {DcfRule::Text, SNTPip},
            {DcfRule::Text, timezone},
            {DcfRule::Exact, CheckBox7},
            {DcfRule::Exact, IPSNTP},
            {DcfRule::Text, macaddr},
            {DcfRule::Text, hostname},
            {DcfRule::Text, dns1},
            {DcfRule::Text, dns2},
            {DcfRule::Exact, DisableSNTP},
            {DcfRule::Exact, PropagateLocalTime}};
}

// Writes one line per table entry and returns the error text, empty on success. The code is a
// parameter, so the values in the window can be written for an address other than the one in the
// state.
std::string TForm1::savedcf(const std::string& code) {
    const std::vector<DcfLine> table = dcfTable();
    std::vector<std::string> lines;
    for (const DcfLine& l : table) {
        std::string v;
        switch (l.rule) {
        case DcfRule::Text:
        case DcfRule::Port: v = common::toCp1250(static_cast<QLineEdit*>(l.control)->text()); break;
        case DcfRule::Secret:
            v = state_.scrambler ? image::encodeSecret(*state_.scrambler,
                                                       common::toCp1250(static_cast<QLineEdit*>(l.control)->text()))
                                 : std::string();
            break;
        case DcfRule::Box: v = common::toCp1250(static_cast<QComboBox*>(l.control)->currentText()); break;
        case DcfRule::Check:
        case DcfRule::Exact: v = image::dcfFlag(static_cast<QCheckBox*>(l.control)->isChecked()); break;
        case DcfRule::Count: v = std::to_string(static_cast<QComboBox*>(l.control)->currentIndex()); break;
        // No selection is index -1, which is written as 0, the first method in the list.
        case DcfRule::Auth: v = std::to_string(std::max(0, TCPAuthorisation->currentIndex())); break;
        case DcfRule::Kind: v = kindWord(checkedKind()); break;
        }
        lines.push_back(v);
    }
    std::error_code ec;
    common::fsx::create_directories(common::partPath(state_.base, code), ec);
    auto r = common::writeLines(image::dcfPath(state_.base, code), lines, common::Durability::Durable);
    // Only a successful write moves the mark. After a failed one the edits still count as unsaved,
    // so the next activation keeps them.
    if (r.error.empty()) noteDcfShown();
    return r.error;
}

void TForm1::loaddcf(const std::string& code) {
    std::string note;
    auto lines = image::readDcf(image::dcfPath(state_.base, code), &note);
    // With no settings to read, the controls keep what they show, and that becomes the mark, so
    // the defaults don't count as edits.
    if (!lines) return noteDcfShown();
    if (!note.empty()) message(common::fromCp1250(note));
    const std::vector<DcfLine> table = dcfTable();
    // Line n belongs to table entry n, so readDcf() has to return at least as many lines as the
    // table has.
    for (std::size_t n = 0; n < table.size(); ++n) {
        const std::string& line = (*lines)[n];
        const QString text = common::fromCp1250(line);
        QWidget* c = table[n].control;
        switch (table[n].rule) {
        case DcfRule::Text: static_cast<QLineEdit*>(c)->setText(text); break;
        case DcfRule::Secret:
            static_cast<QLineEdit*>(c)->setText(
                common::fromCp1250(state_.scrambler ? image::decodeSecret(*state_.scrambler, line) : line));
            break;
        // An empty line gives the default port, the same number that buildNetwork() puts into the
        // field.
        case DcfRule::Port: static_cast<QLineEdit*>(c)->setText(line.empty() ? QStringLiteral("6789") : text); break;
        case DcfRule::Box:
        case DcfRule::Count: {
            auto* box = static_cast<QComboBox*>(c);
            // comboItem() turns an unknown text into the first item, so a value the list doesn't
            // offer selects index 0 instead of clearing the selection.
            box->setCurrentIndex(box->findText(comboItem(box, text)));
            break;
        }
        case DcfRule::Check: static_cast<QCheckBox*>(c)->setChecked(image::dcfChecked(line)); break;
        case DcfRule::Exact: static_cast<QCheckBox*>(c)->setChecked(image::dcfExactlyOne(line)); break;
        case DcfRule::Auth: {
            // A number past the end of the list leaves no method selected, while authorisationKind
            // keeps the number as read: 2 selects item 2, but 7 gives index -1 and
            // authorisationKind 7. A line that yields no number sets both to -1.
            const auto a = image::dcfAuthorisation(line);
            TCPAuthorisation->setCurrentIndex(a && *a < TCPAuthorisation->count() ? *a : -1);
            authorisationKind = a.value_or(-1);
            break;
        }
        case DcfRule::Kind: checkKind(kindOfWord(line)); break;
        }
    }
    noteDcfShown();
}

// Collects the controls into a plain structure, so the code that uses it doesn't depend on
// widgets. Nothing is checked or changed here: addresses, port and time shift go on as the text
// typed, in code page 1250.
image::DeviceConfigInputs TForm1::deviceConfigInputs() const {
    image::DeviceConfigInputs in;
    // Counts from 1, with 0 for no match. An alarmTime of "30" is item 30 and becomes 31, whereas
    // ReportLevel, taken by its index, stays 30. The two ways of counting must not be swapped
    // between fields.
    auto position = [](QComboBox* c) { return c->findText(c->currentText()) + 1; };
    auto text = [](QLineEdit* e) { return common::toCp1250(e->text()); };
    in.ReportLevel = ReportLevel->currentIndex();
    in.ZoneChangeDelay = ZoneChangeDelay->currentIndex();
    in.alarmTime = position(alarmTime);
    in.WarningTime = position(WarningTime);
    in.MonitoringTime = position(MonitoringTime);
    in.EarlyWarningTime = position(EarlyWarningTime);
    in.DelayOnChangeDirection = DelayOnChangeDirection->currentIndex();
    in.AdditionalRollers = AdditionalRollers->isChecked();
    in.DirectAdcEvents = DirectAdcEvents->isChecked();
    in.DisablePop3 = DisablePop3->isChecked();
    in.DisableSmsReceive = DisableSmsReceive->isChecked();
    in.DisableSmsSend = DisableSmsSend->isChecked();
    in.AdditionalSensors = AdditionalSensors->isChecked();
    in.DisableGSM = DisableGSM->isChecked();
    in.RollersMovementTime = RollersMovementTime->currentIndex();
    in.DisableUartLogging = DisableUartLogging->isChecked();
    in.MinutesTimeOut = MinutesTimeOut->isChecked();
    // The order of this array gives the positions in in.CheckBoxes: CheckBox1 goes to position 0
    // and CheckBox6 to position 5.
    const QCheckBox* boxes[] = {CheckBox1, CheckBox2, CheckBox3, CheckBox4, CheckBox5, CheckBox6};
    for (int i = 0; i < 6; ++i) in.CheckBoxes[i] = boxes[i]->isChecked();
    in.RollersActivationTime = RollersActivationTime->currentIndex();
    in.Domora1DevsCount = Domora1DevsCount->currentIndex();
    in.UDPPort = text(UDPPort);
    in.TCPAuthorisation = TCPAuthorisation->currentIndex();
    in.Password = text(Password);
    in.SNTPip = text(SNTPip);
    in.timezone = text(timezone);
    in.dns1 = text(dns1);
    in.dns2 = text(dns2);
    in.ip1 = text(ip1);
    in.ipmask = text(ipmask);
    in.ipgateway = text(ipgateway);
    in.IPSNTP = IPSNTP->isChecked();
    in.DisableSNTP = DisableSNTP->isChecked();
    in.PropagateLocalTime = PropagateLocalTime->isChecked();
    return in;
}

std::vector<std::string> TForm1::programNames() const { return outputs->programNames(); }

void TForm1::openEventCreatorFor(QLabel* label) {
    // Remembered before the test for the opener, so the label is set even when only the log line
    // follows.
    eventLabel = label;
    if (!eventCreatorOpener) {
        log_.logtcpevent(QStringLiteral("not available in this build: Event Creator"), true);
        return;
    }
    // "Accept" has written the label; the pages save their event lists.
    eventCreatorOpener(label, [this] {
        // Checked on acceptance and not on opening, since a hold can begin while the Event Creator
        // is open. On a refusal the pages show their stored files again, which also takes back the
        // label already written.
        if (refusedNow("the event chosen")) return;
        if (inputs) inputs->saveInputEvents();
        if (adc) adc->saveAdcEvents();
    });
}

// Every message is logged first, whichever way it is then shown. When a sink was given to the
// constructor it takes the place of the box, so no window opens.
void TForm1::message(const QString& text) {
    log_.logtcpevent(text, true);
    if (messages_) {
        messages_(text);
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Ethernet Domora Manager"), text,
                                QMessageBox::Ok, this);
    // show() returns at once, so the caller carries on while the box is open. Nobody keeps the
    // pointer; the box deletes itself when it is closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
}

// Each return to the window, also from one of the program's other windows, reloads it from the
// files. The event then goes on to QWidget for its usual handling.
bool TForm1::event(QEvent* e) {
    if (e->type() == QEvent::WindowActivate) activate();
    return QWidget::event(e);
}

// The same table a save encodes, from the rows just saved.
void TForm1::encodeSchedulerTable() {
    // The list stays empty unless the local time is to be propagated, so no other devices go into
    // the table in that case. The result goes into deviceImage in memory; nothing is written to
    // disk here. Macro references are looked up under the hub's code, while the rows come from
    // this device's.
    std::vector<image::OtherDevice> others;
    if (PropagateLocalTime->isChecked())
        others = image::listotherdevices(state_.base, state_.options.adrh, state_.options.adrl);
    image::encodescheduler(
        deviceImage, schedulerRows(*this, state_.options.code), others,
        [this](const std::string& text) { return image::resolvemacroref(state_.base, state_.hub.code, text); });
}

} // namespace nodeplan
