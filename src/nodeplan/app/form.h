#pragma once
// nodeplan's main window "Ethernet Domora Manager" (`TForm1`): the settings
// pages, the device kind, the message memo and the buttons that talk to the
// device. Logic lives in the libraries; the form holds controls and calls it.
#include "nodeplan/image/devconfig.h"
#include "nodeplan/image/image.h"
#include "nodeplan/start/state.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;

namespace nodeplan {

class SchedulerPage;
class AdcPage;
class OutputsPage;
class InputsPage;

// One line of the device settings file: how its text maps onto a control.
enum class DcfRule { Text, Secret, Box, Check, Exact, Count, Port, Auth, Kind };
struct DcfLine {
    DcfRule rule;
    QWidget* control;
};

inline constexpr const char* kLockedText =
    "Domora for Ethernet: Advanced configuration is DISABLED. Critical settings and name changes are locked. "
    "They can be enabled at \"General\" tab";

class TForm1 : public QWidget {
    Q_OBJECT
public:
    using MessageSink = std::function<void(const QString&)>;

    // Runs the creation steps for the state's command line. `messages`
    // shows a message to the user (a box by default).
    TForm1(State& state, MessageLog& log, MessageSink messages = {}, QWidget* parent = nullptr);

    // Pages, in tab order.
    QTabWidget* PageControl1;
    QWidget* General;
    QWidget* Network;
    QWidget* SmsGsm;
    QWidget* EmailGprs;
    QWidget* SecurityZones;
    QWidget* InputsEvents;
    QWidget* AdcSettings;
    QWidget* AdcSettings2;
    QWidget* RollersPage;
    QWidget* AdditionalOutputs;
    QWidget* Scheduler;
    SchedulerPage* scheduler = nullptr; // the grid of the "Scheduler" page

    // General page.
    QLabel* DevAddres;
    QLineEdit* devName;
    QRadioButton* RadioButton1;
    QRadioButton* RadioButton2;
    QRadioButton* RadioButton3;
    QRadioButton* RadioButton4;
    QRadioButton* RadioButton5;
    QCheckBox* ModificationEnabled;
    QPushButton* SetTime;
    QPushButton* ResetDevice;
    QPushButton* DummyEvent;
    QPushButton* TransparentEth1;
    QPushButton* TransparentEthernet2;
    QPushButton* SaveSettings;
    QPushButton* Button5;           // "Create Mobile File"
    QPushButton* Button8 = nullptr; // zonedeck; not in the older build
    QPushButton* Button4;           // "Event Creator"
    QPushButton* Button6;           // "InfraRed (IR) Settings"
    QPlainTextEdit* Memo1;
    QPlainTextEdit* Memo2;
    QCheckBox* DisableUartLogging;
    QCheckBox* MinutesTimeOut;
    QCheckBox* DirectAdcEvents;
    QCheckBox* AdditionalSensors;
    QCheckBox* CheckBox1;
    QCheckBox* CheckBox2;
    QCheckBox* CheckBox3;
    QCheckBox* CheckBox4;
    QCheckBox* CheckBox5;
    QCheckBox* CheckBox6;

    // Network page.
    QLineEdit* ip1;
    QLineEdit* ipmask;
    QLineEdit* ipgateway;
    QLineEdit* SNTPip;
    QLineEdit* timezone;
    QLineEdit* dns1;
    QLineEdit* dns2;
    QLineEdit* macaddr;
    QLineEdit* hostname;
    QLineEdit* UDPPort;
    QComboBox* TCPAuthorisation;
    QLabel* PasswordLabel;
    QLineEdit* Password;
    QCheckBox* CheckBox7;
    QCheckBox* IPSNTP;
    QCheckBox* DisableSNTP;
    QCheckBox* PropagateLocalTime;

    // "SMS / GSM" page.
    QLineEdit* AuthorisedGSM;
    QLineEdit* AdminGroups;
    QLineEdit* ReportGroups;
    QLineEdit* MonitoringGroups;
    QLineEdit* GSMModuleNRTel;
    QLineEdit* HashingCode;
    QLineEdit* GSMPin;
    QLineEdit* ZoneChange;
    QLineEdit* AlarmSMSTitle;
    QLineEdit* AlarmDeactivation;
    QCheckBox* DisableSmsSend;
    QCheckBox* DisableSmsReceive;
    QCheckBox* DisableGSM;

    // "Email / GPRS" page.
    QLineEdit* AcceptedEmailAddress;
    QLineEdit* PopServerIP;
    QLineEdit* Pop3Port;
    QLineEdit* PopUserName;
    QLineEdit* PopPassword;
    QLineEdit* Subject;
    QLineEdit* APNString;
    QLineEdit* PopFromString;
    QLineEdit* BeginEmailMessage;
    QLineEdit* EndEmailMessage;
    QCheckBox* DisablePop3;

    // "Security Zones" page: the timings of the zones.
    QComboBox* ReportLevel;
    QComboBox* alarmTime;
    QComboBox* WarningTime;
    QComboBox* EarlyWarningTime;
    QComboBox* MonitoringTime;
    QComboBox* ZoneChangeDelay;
    QLabel* Domora1DevsCountLabel;
    QComboBox* Domora1DevsCount;

    // Rollers page: drive kind and timings.
    QRadioButton* Somfy;
    QRadioButton* DirectMotors;
    QRadioButton* NormalOuts;
    QComboBox* DelayOnChangeDirection;
    QComboBox* RollersMovementTime;
    QComboBox* RollersActivationTime;
    QCheckBox* AdditionalRollers;
    QCheckBox* UseAdcControl; // "Use ADC Control for upper outputs": shown for the hub only

    // The device image and its layout table, reloaded at each activation.
    image::DeviceImage deviceImage;

    // Kind flags of the device kind operation.
    bool roomController = false, levelController = false, heatingController = false, hubKind = false;

    // The checked kind radio button; nothing when none is.
    std::optional<DeviceKind> checkedKind() const;
    void checkKind(std::optional<DeviceKind> kind);
    bool advanced() const;
    // The kind flags and the pages of the checked kind.
    void devicekind();
    // The address label shows the state's device (after an address change too).
    void showDevice();
    // "<name> (192.168.<HHH>.<LLL>)     "
    QString captionPrefix() const;
    // Runs each time the window becomes active (and at the end of a save).
    void activate();
    bool activatedOnce() const { return activations_ > 0; }
    int activations() const { return activations_; }
    bool pageShown(QWidget* page) const;
    void setPageShown(QWidget* page, bool shown);

    // The device settings file of a device code: written from the form, read
    // into it (nothing changes when it is missing).
    std::string savedcf(const std::string& code);
    void loaddcf(const std::string& code);
    // The authorisation kind the settings file gave (line 44).
    int authorisationKind = 0;

    // The settings of the device configuration block as the controls hold them.
    image::DeviceConfigInputs deviceConfigInputs() const;

    void message(const QString& text);
    State& state() { return state_; }
    // The advanced-configuration lock applied to the form.
    void ModificationEnabledClick();
    // The kind buttons: with the lock open, the kind step and the capacity.
    void RadioButton5Click();
    // Shows as many inputs, outputs and analogue inputs as the kind has;
    // the others are hidden with "@" before their names.
    void applydevicecapacity();
    int inputCount = 48, outputCount = 80, adcCount = 16;
    // "Logging Device": bin/wiretrace with the device's IP address.
    QPushButton* Button2 = nullptr;
    bool Button2Click();
    // "SNTP IP": the server edit is writable only while it is checked.
    void IPSNTPClick();
    // The settings pages of the inputs, zones and their events.
    InputsPage* inputs = nullptr;
    AdcPage* adc = nullptr;
    OutputsPage* outputs = nullptr;
    // The program list's names ("Program 1".. by default).
    std::vector<std::string> programNames() const;
    // Where an event label's click shows the Event Creator for that label.
    void openEventCreatorFor(QLabel* label);
    QLabel* eventLabel = nullptr;
    // Opens the Event Creator for a label; the callback runs after "Accept".
    std::function<void(QLabel*, std::function<void()>)> eventCreatorOpener;
    // The scheduler grid's "Edit" for a row: shows the Event Creator.
    std::function<void(int row)> schedulerEdit;
    // The scheduler grid's "Update Device": the image's scheduler table.
    void encodeSchedulerTable();
    // The template image of this device: its own, the controllers' or the hub's.
    std::filesystem::path templateImagePath() const;
    // Steps 2 and 5 of the activation; false when the image is missing.
    bool loadImageAndLayout();
    // Step 5's second half: the infrared unit writes its timing tables.
    std::function<void()> writeInfraredTimings;
    // While the device's files are held (State::filesHeld): says that
    // `what` is not changed now, shows every page as the files have it, and
    // true. Said once for the edit that asked, not for the handlers its
    // undoing wakes.
    bool refusedNow(const std::string& what);
    // The dcf's lines the window shows are the ones the files hold (after
    // a save's own adjustments).
    void noteDcfShown();

signals:
    void activatedForm();

protected:
    bool event(QEvent* e) override;

private:
    void buildGeneral();
    void buildNetwork();
    void buildSmsGsm();
    void buildEmail();
    void buildSecurityZones();
    void buildRollers();
    QWidget* addPage(const char* name, const QString& caption);
    void gsmOff(bool additionalOutputsShown);
    std::vector<DcfLine> dcfTable() const;
    void writeDeviceList();

    State& state_;
    MessageLog& log_;
    MessageSink messages_;
    int activations_ = 0;
    // The dcf's lines as last read or written: lines differing from them are
    // edits a save has not written yet, which no activation reads over.
    std::vector<QString> dcfShown_;
    std::vector<QString> dcfValues() const;
    void showDcfValues(const std::vector<QString>& values);
    bool refusing_ = false;
    bool deviceListReady_ = false;
};

} // namespace nodeplan
