#pragma once
// webdrop's main form: the settings it carries, its two timers (the cycle
// and the staged watchdog) and the tray. Its handlers hand the Gateway's
// steps to the FTP worker; the App owns both and wires them.
#include "gateways/webdrop/gateway.h"
#include "gateways/webdrop/startup.h"

#include <QMainWindow>

#include <filesystem>
#include <functional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTimer;
class QToolButton;

namespace about {
class TAboutBox;
}
namespace platform {
class Tray;
}

namespace webdrop {

class Worker;

// What the form's handlers drive; owned by the App, they outlive the form.
struct FormParts {
    RunState& state;
    Gateway& gateway;
    Worker& worker;
    LogFn log;
    about::TAboutBox* about = nullptr;
    // Run without arguments: the boxes are kept in "ftpinit.dir".
    bool keepsFtpInit = false;
};

class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    explicit TForm1(FormParts parts, QWidget* parent = nullptr);
    ~TForm1() override;

    Settings settingsFromControls() const;
    void showSettings(const Settings& s);
    // The client's connected event: the settings boxes go.
    void ftpConnected();
    // The Gateway's watchdog requests. Once the staged shutdown runs, they no
    // longer re-arm or stop it.
    void armWatchdog(int ms);
    void startWatchdog();
    void stopWatchdog();
    void setWatchdogInterval(int ms);

    QGroupBox* GroupBox1;
    QLabel *Label1, *Label2, *Label3, *Label4, *Label5, *Label6, *Label7, *Label8, *Label9, *Label10, *Label11,
        *Label12, *Label13, *Label14;
    QLineEdit *Edit1, *Edit2, *Edit3, *Edit4, *retry, *Edit10, *Edit9;
    QCheckBox* CheckBox3;
    QComboBox* ComboBox2;
    QLineEdit *fwu, *fwp;
    QComboBox* ComboBox1;
    QCheckBox* fwa;
    QLineEdit *proxy, *proxport;
    QRadioButton *RadioButton1, *RadioButton2;
    QCheckBox* CheckBox1;
    QPlainTextEdit* Memo1;
    QToolButton *SpeedButton1, *SpeedButton3, *SpeedButton4, *SpeedButton5;
    QPushButton *Button1, *About, *Cancel;
    QLabel* panels[3];
    QTimer* Timer1;
    QTimer* tmout;
    platform::Tray* TrayIcon1;

public slots:
    void Timer1Timer();
    void tmoutTimer();
    void CancelClick();
    void SpeedButton4Click();
    void SpeedButton5Click();
    void AboutClick();

private:
    void log(const std::string& m, bool enabled);
    void writeFtpInit();
    void post(std::function<void()> job);
    void onGui(std::function<void()> fn);

    RunState& st_;
    Gateway& gateway_;
    Worker& worker_;
    LogFn log_;
    about::TAboutBox* about_;
    bool keepsFtpInit_;
    bool staged_ = false; // the staged shutdown has begun
    long fiter_ = 64999;
};

} // namespace webdrop
