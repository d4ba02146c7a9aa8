#pragma once
// THeater, "Heating System": the settings of the heating controller at 1-1
// as pickers, its heating events (the controller's programs), its single
// commands and the upload of its catalogue and EEPROM image. Created at
// start and kept for the whole run.
#include <array>
#include <atomic>
#include <string>
#include <vector>

#include <QGroupBox>
#include <QWidget>

#include "domora/config/model.h"
#include "domora/config/profiles.h"
#include "domora/core/hook.h"
#include "domora/service/heating.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;

namespace domora {

struct Globals;
struct HeatingDisplay;
class LoopTimer;
class TZonar;

struct HeaterHooks {
    // run_command of the command link.
    Hook<bool(int h, int l, const std::string& command)> runCommand{"heating commands"};
    // Restarts the supervisor's tick with the given interval.
    Hook<void(int intervalMs)> restartSupervisor{"supervisor"};
};

// A group box whose title the heating controller's status fills with its
// values and states, often wider than the pickers under it: the title is
// cut to the box's width with "..." and shown whole in the tooltip, and the
// box asks no more room than its name and its contents need.
class HeatingGroupBox : public QGroupBox {
public:
    HeatingGroupBox(const QString& name, QWidget* parent);
    void setFullTitle(const QString& title);
    QString fullTitle() const { return full_; }
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    QString name() const;
    void fitTitle();
    int titleRoom() const;

    QString name_, full_, shown_;
};

class THeater : public QWidget {
    Q_OBJECT
public:
    // `loop` and `zonar` must outlive the form.
    THeater(Globals& g, LoopTimer& loop, TZonar& zonar, HeaterHooks hooks, QWidget* parent = nullptr);
    ~THeater() override;

    // The settings pickers in the line order of a heating event file.
    std::array<QComboBox*, heating::PICKERS> pickers{};
    QComboBox *Level, *T_RECU, *A_M, *S_W;
    QRadioButton *CoolingC, *HeatingC;
    QCheckBox *Uncondition, *DGP, *Wgwc, *gwcon, *Rgwc, *FullAuto;
    HeatingGroupBox *GroupBox1, *GroupBox2, *GroupBox3, *GroupBox4, *GroupBox5;
    QLabel* Label11;
    QLineEdit* Edit1;
    QListWidget* ListBox1;
    QComboBox* ComboBox24; // the commands of "heater.evt"
    QPushButton *Button1, *Button2, *Button3, *Button4, *Button5;
    // The live temperatures, in the order of the status record's sensors.
    std::array<QLabel*, 16> temps{};
    std::string HeaterFormName;

    // Every combo box in component order ("heater.dev").
    std::vector<QComboBox*> comboBoxes() const;
    // Their entries and selection, for the configuration form's save.
    // The object names of heatingBoxes(), in the same order.
    std::vector<std::string> comboNames() const;
    std::vector<Box> heatingBoxes() const;

    heating::VentBytes get_recu_mode() const;
    void set_recu_mode(heating::VentBytes b);
    heating::Event currentEvent() const;

    void Button1Click(); // add event
    void Button2Click(); // remove event
    void Button3Click(); // save changes
    void Button4Click(); // load the event list into the controller
    void Button5Click(); // run the selected command
    void ListBox1Click();
    // Each event of the list selected and shown in turn, as the EEPROM image
    // of the heating controller takes it (at most 40).
    std::vector<HeatingProgram> heatingPrograms();
    void read_heating_event();

    // The status decoder's hook, from any thread: returns whether the form
    // is visible; the form shows the status on the GUI thread.
    bool showStatus(const HeatingDisplay& d);

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    void FormCreate();
    void FormActivate();
    void saveList();
    void writeEvent();
    void applyStatus(const HeatingDisplay& d);

    Globals& g_;
    LoopTimer& loop_;
    TZonar& zonar_;
    HeaterHooks hooks_;
    std::atomic<bool> visible_{false};
};

} // namespace domora
