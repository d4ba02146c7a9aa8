#pragma once
// The main form: a start panel that is created hidden and never shown, the
// program's timers, its tray icon and menu. Its creation runs the start-up.
// The main loop's timer is the engine's (LoopTimer); the form drives it and
// writes the panel's boxes into the update sequence's switches.
#include "domora/core/globals.h"
#include "domora/startup/hooks.h"
#include "domora/startup/startup.h"

#include <QWidget>

#include <memory>

class QAction;
class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace platform {
class Tray;
}

namespace domora {

class LoopTimer;
class Tresults;
struct UpdateSwitches;

class TForm1 : public QWidget {
    Q_OBJECT
public:
    // `loop` and `switches` must outlive the form.
    TForm1(Globals& g, Hooks& hooks, Tresults& results, LoopTimer& loop, UpdateSwitches& switches,
           QWidget* parent = nullptr);
    ~TForm1() override;

    QCheckBox* CheckBox1; // "Update Time": the update sequence sets every device's clock
    QCheckBox* CheckBox2; // "Update Events": hurries the update sequence's event step (which sends nothing yet)
    QCheckBox* CheckBox4; // "Reset Devices": the update sequence resets every device
    QCheckBox* CheckBox3; // "Update Configuration": never shown, read by nothing
    QPushButton* Button2;
    QPushButton* Button1;
    QLabel* Label1;
    QProgressBar* ProgressBar1;
    QPushButton* Button6;

    QTimer* Timer1;
    QTimer* Timer2;
    QTimer* UpdateAfterReset;
    QTimer* Cancelbut;
    QTimer* oneHour;
    QTimer* smstimer;
    QTimer* Timertcp;

    // Tray menu PopupMenu1, in its order.
    QAction* EventsManager1;
    QAction* ViewForm1;
    QAction* DeviceConfiguration1;
    QAction* ZonarConfiguration1;
    QAction* RunCommand1;
    QAction* Heating1;
    QAction* About1;
    QAction* Shutdown1;
    QAction* Administration1;
    QAction* AdministrationCD1;
    QAction* EthernetModuleConfiguration1;

    platform::Tray* RxTrayIcon1() const { return tray_.get(); }
    // The about box, created after this form by the program block.
    QWidget* AboutBox = nullptr;

    // True once "Shut down" has run.
    bool shutDown() const { return shutDown_; }

public slots:
    void Timer1Timer();
    void Button2Click();
    void Button1Click();
    void CancelbutTimer();
    void Timer2Timer();
    void oneHourTimer();
    void smstimerTimer();
    void RunCommand1Click();
    void Shutdown1Click();
    // Final clean-up once the event loop has ended; runs once.
    void FormDestroy();

private:
    void FormCreate();
    void formStep(FormStep step);
    void applyPanel(const StartPanel& panel);
    void enableTray();
    void stopFormTimers();
    void writeSwitches();
    void openForm(QAction* entry, const Hook<void()>& hook);
    QAction* menuItem(const char* name, const char* caption, const char* hint);

    Globals& g_;
    Hooks& hooks_;
    Tresults& results_;
    LoopTimer& loop_;
    UpdateSwitches& switches_;
    std::unique_ptr<platform::Tray> tray_;
    bool shutDown_ = false;
    bool destroyed_ = false;
};

// VCL timer rules: enabling a running timer does nothing.
void enableTimer(QTimer* timer, bool on);

} // namespace domora
