#pragma once
// The installer's service forms: Admin ("/admin": maintenance commands,
// address change, transparent serial mode, input extender firmware) and
// Admin2 ("/superadmin": the external controller's radio settings and the
// encoder programming), both on the configuration form's current device;
// and the two forms created at start without behaviour, EthComm and
// Emulation.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <QWidget>

#include "domora/core/hook.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTimer;

namespace domora {

struct Globals;
class LoopTimer;
class TZonar;

struct AdminHooks {
    // run_command of the command link.
    Hook<bool(int h, int l, const std::string& command)> runCommand{"device commands"};
    // The manufacture and loop tests of the current device.
    Hook<bool(int h, int l, const std::string& command)> maintenanceCommand{"maintenance commands"};
    // write_bin_rs232 with address insertion.
    Hook<bool(const std::vector<std::uint8_t>& buffer)> writeBin{"bus frames"};
    Hook<void()> focusResults{"results window"};
    // A configuration or firmware upload is running.
    Hook<bool()> uploadRunning{"upload state"};
    // The hub link is in a transparent mode.
    Hook<bool()> hubTransparent{"hub link"};
    // Loads the extender image into the block programming buffer and starts
    // its upload as a firmware upgrade (the configuration form's uploader).
    Hook<void(const std::filesystem::path& image)> startExtenderFirmware{"extender firmware upload"};
};

// Message boxes of these forms are not modal: the GUI thread never waits.
void adminMessage(QWidget* parent, const QString& text);

class TAdmin : public QWidget {
    Q_OBJECT
public:
    TAdmin(Globals& g, LoopTimer& loop, TZonar& zonar, AdminHooks hooks, QWidget* parent = nullptr);
    ~TAdmin() override;

    QGroupBox *GroupBox1, *GroupBox2, *GroupBox3, *GroupBox4;
    QComboBox *ComboBox1, *ComboBox2, *ComboBox3, *ComboBox4, *ComboBox5, *ComboBox6;
    QLabel* Label3;
    QRadioButton *RadioButton1, *RadioButton2, *RadioButton3, *RadioButton4;
    QPushButton *Button1, *Button2, *Button3, *Button4, *Button5, *Button6, *Button8;
    // The transparent session: while it runs, neither another one nor an
    // address change starts; when it ends, polling resumes.
    QTimer* transparentSession;
    int targetaddressh = 0, targetaddressl = 0;
    QString lastMessage;

    void FormActivate();
    void ComboBox6Change();
    void RadioButton1Click();
    void RadioButton2Click();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void Button5Click();
    void Button6Click();
    void Button8Click();

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void message(const QString& text);
    bool refuseWhileBusy(const char* what);
    void test(const char* command, std::initializer_list<const char*> lines);

    Globals& g_;
    LoopTimer& loop_;
    TZonar& zonar_;
    AdminHooks hooks_;
};

class TAdmin2 : public QWidget {
    Q_OBJECT
public:
    TAdmin2(LoopTimer& loop, AdminHooks hooks, QWidget* parent = nullptr);
    ~TAdmin2() override;

    QLineEdit *Edit1, *Edit2;
    QRadioButton *RadioButton1, *RadioButton2;
    QComboBox* HCSMODE;
    QPushButton *Button1, *Button2;

    void Button1Click(); // Write Config to OX
    void Button2Click(); // Start Programming HCS

private:
    int encoderKind();

    LoopTimer& loop_;
    AdminHooks hooks_;
};

// Created at start; no behaviour.
class TEthComm : public QWidget {
    Q_OBJECT
public:
    explicit TEthComm(QWidget* parent = nullptr);
};

class TEmulation : public QWidget {
    Q_OBJECT
public:
    explicit TEmulation(QWidget* parent = nullptr);
};

} // namespace domora
