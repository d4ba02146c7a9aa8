#pragma once
// The Event Creator "Event Creator for Domora" (`TEventCreatorF`): choose a
// device, then one of its events or a command with its arguments; then
// accept it into the label that opened the window, hand it to the scheduler,
// send it at once, or make it part of a macro or a user event.
#include "nodeplan/eventcreator/commandtable.h"
#include "nodeplan/eventcreator/eventlists.h"
#include "nodeplan/eventcreator/macros.h"
#include "nodeplan/eventcreator/schedule.h"
#include "nodeplan/start/state.h"

#include <QWidget>

#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTimer;

namespace nodeplan::link {
class TcpLink;
}
namespace nodeplan::image {
class DeviceImage;
}

namespace nodeplan::eventcreator {

// The event "Add To Scheduler" hands to the scheduler grid.
struct SchedulerEvent {
    QString deviceName;
    std::string deviceCode;
    QString eventName;
    std::string eventText; // as listed: a macro reference stays one
    ScheduleChoice schedule;
};

class TEventCreatorF : public QWidget {
    Q_OBJECT
public:
    struct Context {
        State& state;
        MessageLog& log;
        link::TcpLink& link;
        QTimer* autoquery = nullptr;             // the main window's `Autoquery`
        image::DeviceImage* image = nullptr;     // the main device's image, for the macro table
        std::function<QString()> mainDeviceName; // the main window's `devName`
    };
    explicit TEventCreatorF(Context context, QWidget* parent = nullptr);

    // Filled by the program that has a scheduler grid; unset it says so.
    std::function<void(TEventCreatorF&, const SchedulerEvent&)> addToScheduler;

    // Opens the window for an event label: the label's hint preselects the
    // device and event; "Accept" writes caption and hint back into the label
    // and then calls `accepted` with them (the page saves its event file).
    using Accepted = std::function<void(const QString& caption, const QString& hint)>;
    void openForLabel(QLabel* label, Accepted accepted = {});
    bool openedForLabel() const { return label_ != nullptr; }

    // Handlers, also used by the scheduler's "Edit" and by tests.
    void fillDeviceList();
    void DeviceNameChange();
    void EventToRunChange();
    void cmdnameChange();
    void Arg1Change();
    void RunNowClick();
    void AcceptClick();
    void AddToSchedulerClick();
    // The scheduler grid's "Edit": shows the window for a row, preselecting
    // the main device (`mainCode`), the row's event and its schedule.
    void editSchedulerRow(const common::CalendarRow& row, const std::string& mainCode);
    void FormShow();
    void loadeventsmatrix();
    // The event of the command controls; empty when there is none.
    std::string buildeventhex();
    // Shows the ten bytes of an event in the command controls.
    void showEventBytes(const std::array<std::uint8_t, 10>& bytes);

    // Macros and user events.
    void AddMacroClick();
    void AddToMacroClick();
    void RemoveMacroClick();
    void RemoveMacroLine();
    void MacroNameChange();
    void CreateEventClick();
    void RemoveUserEvent();
    void saveUserEventLists();
    void UserEventClick();

    const NamedEvents& lookup() const { return lookup_; }
    const CommandTable& table() const { return table_; }
    std::string chosenName() const { return chosenName_; }
    std::string chosenCode() const { return chosenCode_; }
    bool eventSelected() const;

    QComboBox* DeviceName;
    QComboBox* DeviceAddress;
    QComboBox* EventToRun;
    QComboBox* DirectEvent;
    QComboBox* cmdname;
    QLabel* cmd;
    std::array<QComboBox*, 7> args{};
    std::array<QLabel*, 7> argCaps{};
    QWidget* StatusBar1;
    std::array<QLabel*, 2> panels{};
    QPushButton* Accept;
    QPushButton* AddToScheduler;
    QPushButton* RunNow;
    ScheduleControls* schedule;

    QLineEdit* NewMacro;
    QPushButton* Button3;
    QComboBox* MacroName;
    QPushButton* Button1;
    QPushButton* RemoveMacro;
    QListWidget* MacroContents;
    QListWidget* MacroListItems;
    QLineEdit* NewEvent;
    QPushButton* CreateEvent;
    QListWidget* UserEvent;
    QListWidget* DirectUserEvent;

protected:
    bool event(QEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    void showcommandargs(int entry);
    void setEvents(const LoadedEvents& loaded);
    void note(const std::string& message);
    // The device's files are held: that `what` is not changed now is said,
    // and true.
    bool heldNow(const char* what);
    std::string resolve(const std::string& text);
    std::filesystem::path mainFolder() const;
    void writeMacroFiles();
    void compile();

    Context c_;
    CommandTable table_;
    NamedEvents lookup_;
    std::string chosenName_, chosenCode_;
    QLabel* label_ = nullptr;
    Accepted accepted_;
    bool userEventShown_ = false;
};

} // namespace nodeplan::eventcreator
