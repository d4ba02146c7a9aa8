#pragma once
// The Execute Event form: sends one event of one bus device by hand and
// keeps the batch macros ("batch/<name>.mac" and ".mca"). Sending goes
// through the event queue: the form writes direct-event files into
// "emails/" and, for a single event, also sends it at once.
#include "domora/bus/busframe.h"
#include "domora/core/globals.h"
#include "domora/core/registry.h"

#include <QWidget>

#include <filesystem>
#include <functional>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class QStatusBar;
class QTimer;

namespace domora {

class LoopTimer;

struct RunEVHooks {
    // execevent on the bus; the file then awaits the device's "lEXEC".
    std::function<bool(std::uint8_t h, std::uint8_t l, const bus::Event5& event)> execevent;
    std::function<void(const std::filesystem::path& file, std::uint8_t h, std::uint8_t l, const std::string& name)>
        sent;
    std::function<bool()> tcpGatewayEnabled = [] { return false; };
    // evntname of the event loop: set for an event written but not sent
    // (offline without the hub link), as `sent` sets it for one sent.
    std::function<void(const std::string& name)> eventName = [](const std::string&) {};
    NowFn now;
};

class TRunEV : public QWidget {
    Q_OBJECT
public:
    // `loop` (the main loop's timer, which "Run" restarts) must outlive the form.
    TRunEV(const Globals& g, Registry& registry, LoopTimer& loop, RunEVHooks hooks, QWidget* parent = nullptr);
    ~TRunEV() override;

    QLabel* Label1;
    QComboBox* DevName;
    QLabel* Label2;
    QComboBox* evntn; // the selected device's event names
    QLabel* Label3;
    QStatusBar* StatusBar1;
    QLabel* StatusPanel1;
    QLabel* StatusPanel2;
    QPushButton* Button1;
    QCheckBox* CheckBox2; // "Execute Bath": "Run" sends the selected batch macro
    QCheckBox* CheckBox1; // "Edit Macro File": shows the macro editor
    QLabel* Label4;
    QComboBox* ComboBox1; // the batch macros of "batch/"
    QLabel* Label5;
    QListWidget* ListBox1; // the macro's steps ("device; event")
    QListWidget* ListBox2; // their event bytes, line for line
    QPushButton* Button2;
    QPushButton* Button3;
    QPushButton* Button4;
    QPushButton* Button5;
    QComboBox* fname;   // hidden, beside DevName: each device's name in plain letters
    QComboBox* devtype; // hidden, beside DevName: each device's kind
    QTimer* Timer1;     // 700 ms after "Run", the button answers again

    int deviceeventindex = 0;
    int eventtorunindex = -1;

    // The event queue's "Batch" request: runs the macro when the form lists
    // it, without showing the form, its steps written into `into`. False
    // when it is not listed.
    bool runMacro(const std::string& name, const std::filesystem::path& into = {});

public slots:
    void loaddev();
    void DevNameChange();
    void loadevents();
    void evntnChange();
    void Button1Click();
    void CheckBox1Click();
    void CheckBox2Click();
    void ComboBox1Change();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void Button5Click();
    void Timer1Timer();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void fillMacros();
    void runBatch();
    void runSingle();
    EventRow row(int index) const;

    const Globals& g_;
    Registry& reg_;
    LoopTimer& loop_;
    RunEVHooks hooks_;
    bool devicesLoaded_ = false;
    std::filesystem::path stepsInto_; // set while the queue runs a macro
};

} // namespace domora
