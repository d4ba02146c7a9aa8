#pragma once
// nodeplan's "Scheduler" page: the scheduled events of the main device as
// grid rows, kept in domora's row files (common/calendarrows.h) under
// "db/events/<device code>/", so both programs read each other's rows; the
// schedule pick lists and the schedule choice that the Event Creator's "Add
// To Scheduler" turns into a row.
#include "common/calendarrows.h"

#include <QObject>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <functional>
#include <string>

class QAction;
class QMenu;
class QTableWidget;
class QWidget;

namespace nodeplan {

// The six repeat lists of "Scheduler/*.cfg", written with their defaults
// when missing; `error` names a file that could not be written.
struct SchedulePickLists {
    QStringList dom, dow, mon, year, hour, min;
    std::string error;
};
SchedulePickLists loadschedulepicklists(const std::filesystem::path& root);

// Writes "lang/<lcid>.evg" and "lang/<lcid>.evf" when missing.
std::string loadgridcaptions(const std::filesystem::path& root, int lcid);

// The once-execution moment.
struct RunEvent {
    QString dateText, timeText;
    int year = 0, month = 0, dow = 0, day = 0, minute = 0, second = 0, hour = 0;
};
// From a calendar date and a time ("dd mmm yyyy", "hh:nn"; day of week 0).
RunEvent readcalendar(int year, int month, int day, int hour, int minute, int second = 0);
// The moment of a row that is not active.
RunEvent notAvailableEvent();

// A schedule chosen in the Event Creator.
struct ScheduleChoice {
    enum Kind { Multiple, Once, NotAvailable } kind = Multiple;
    // Multiple: each repeat list's position and text (-1: nothing chosen).
    int dayPos = -1, dowPos = -1, monPos = -1, yearPos = -1, hourPos = -1, minPos = -1;
    QString dayText, yearText, hourText, minText;
    // Once: the moment of the calendar and the time picker.
    RunEvent once;
};

// The row "Add To Scheduler" writes: event and device columns from the
// chosen event (its 20-digit text, unresolved) and device, and the time and
// date columns from the schedule. `index` is the grid row's number.
common::CalendarRow schedulerRow(const std::string& eventName, const std::string& eventText,
                                 const std::string& deviceCode, const std::string& deviceName,
                                 const ScheduleChoice& choice, std::size_t columns, int index);

// The schedule choice of an existing row ("Edit"), by its year column.
ScheduleChoice::Kind scheduleKindOf(const common::CalendarRow& row);

// The grid of the "Scheduler" page.
class SchedulerPage : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        // "Edit": the Event Creator for the current row.
        std::function<void(int row)> editschedulerentry;
        // "Update Device": the scheduler table of the device image.
        std::function<void()> encodescheduler;
        // A file error, shown as the program's error box would.
        std::function<void(const QString&)> error;
        // Why the rows cannot be written now (an address change waits for
        // its upload), empty when they can.
        std::function<std::string()> held;
    };

    // `deviceCode` names the device whose rows the grid shows, asked at
    // each load and save.
    SchedulerPage(QWidget* page, QWidget* mainWindow, std::filesystem::path root,
                  std::function<std::string()> deviceCode, Hooks hooks);

    QTableWidget* evtab;
    QMenu* calendaractions;
    QAction *Edit1, *RemoveItem1, *UpdateData1, *UpdateDevice1;
    bool changed = false;
    int currentRow = 1, currentCol = 0;

    void loadschedulerrows();
    // Writes the rows but row `skipped` (266: none), then reloads.
    void saveschedulerrows(int skipped);
    // Leaving the page: saves when changed.
    void SchedulerExit();
    // "Add To Scheduler": the row goes into the current grid row and all
    // rows are saved.
    void addToScheduler(const common::CalendarRow& row);

    // The device whose rows the page keeps (a save that changes the address).
    std::string deviceCode() const { return code_(); }

    QString cell(int row, int col) const;
    common::CalendarRow row(int r) const;

private:
    void setCell(int row, int col, const QString& text);

    QWidget* mainWindow_;
    std::filesystem::path root_;
    std::function<std::string()> code_;
    Hooks hooks_;
    QPoint mouse_;
};

} // namespace nodeplan
