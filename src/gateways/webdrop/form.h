#pragma once
// webdrop's main form: the settings it carries, its two timers (the cycle
// and the staged watchdog), the tray, and the FTP worker thread that runs
// every blocking step of the Gateway.
#include "gateways/shared/gwlog.h"
#include "gateways/webdrop/gateway.h"
#include "gateways/webdrop/startup.h"

#include <QMainWindow>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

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

namespace about { class TAboutBox; }
namespace platform { class Tray; }

namespace webdrop {

class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    TForm1(const std::vector<std::string>& args, const std::string& root, about::TAboutBox* aboutBox,
           QWidget* parent = nullptr);
    ~TForm1() override;

    // The application title: "Ftp Gateway for Domora" or, with /EventsOnly,
    // "FTP Event Reception for Domora".
    QString applicationTitle() const { return appTitle_; }
    // Ends the run (FormDestroy) and gives the exit code.
    int finish();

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

public slots:
    void Timer1Timer();
    void tmoutTimer();
    void CancelClick();
    void SpeedButton4Click();
    void SpeedButton5Click();
    void AboutClick();

private:
    void log(const std::string& m, bool enabled);
    Settings settingsFromControls() const;
    void showSettings(const Settings& s);
    void writeFtpInit();
    std::filesystem::path ftpInitPath() const;
    void applyClientSettings();
    void post(std::function<void()> job);
    void workerLoop();
    void onGui(std::function<void()> fn);
    void requestEnd();
    void ftpConnected();

    std::string root_;
    std::vector<std::string> args_;
    QString appTitle_;
    about::TAboutBox* about_;
    platform::Tray* tray_ = nullptr;
    RunState st_;
    gwshared::GatewayLog log_;
    std::unique_ptr<Gateway> gateway_;
    bool finished_ = false;
    bool staged_ = false; // the staged shutdown has begun
    long fiter_ = 64999;

    std::thread worker_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
};

} // namespace webdrop
