#pragma once
// The Event Creator's schedule controls: "Execute Once" with a calendar and
// a time, "Multiple Executions" with the six repeat lists, and "N/A". They
// give the schedule "Add To Scheduler" writes and show the schedule of a
// grid row that "Edit" opens.
#include "nodeplan/pages/scheduler.h"

#include <QWidget>

#include <filesystem>
#include <string>

class QCalendarWidget;
class QComboBox;
class QGroupBox;
class QLabel;
class QRadioButton;
class QTimeEdit;

namespace nodeplan::eventcreator {

class ScheduleControls : public QWidget {
public:
    explicit ScheduleControls(QWidget* parent = nullptr);

    // Fills the repeat lists from "Scheduler/*.cfg" (written when missing)
    // and starts on "Multiple Executions" at today's date and the current
    // time. Returns a file error, empty when all went well.
    std::string loadschedulepicklists(const std::filesystem::path& root);

    ScheduleChoice::Kind kind() const;
    void choose(ScheduleChoice::Kind kind);
    // The schedule as the controls show it; "Execute Once" reads the
    // calendar and the time picker afresh.
    ScheduleChoice choice();
    // A calendar date or a time was chosen: the moment and the repeat lists
    // follow it.
    void readcalendar();
    // "Edit": the schedule of a grid row.
    void showRow(const common::CalendarRow& row);

    QRadioButton* CalendarExecution;
    QRadioButton* multipleevents;
    QRadioButton* NonAvailableEvent;
    QGroupBox* GroupBox1;
    QCalendarWidget* MonthCalendar1;
    QTimeEdit* DateTimePicker1;
    QLabel* RxClock1;
    QGroupBox* multiexecution;
    QComboBox *dom, *dow, *mon, *year, *hour, *min;

private:
    void showGroups();
    RunEvent runEvent_;
};

} // namespace nodeplan::eventcreator
