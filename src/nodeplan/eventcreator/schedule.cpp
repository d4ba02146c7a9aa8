/*
 * Lets the user pick when an event runs: once at a calendar date and time, repeatedly by six pick
 * lists, or not at all. The radio buttons hold the mode and decide which group is visible. In the
 * once mode the calendar and time are converted to a run event and mirrored into the pick lists;
 * choice() then collects mode, run event and list positions, and showRow() goes the other way from
 * a stored calendar row. The lists are empty until loadschedulepicklists() has filled them, and
 * selections made before that come to nothing.
 */
#include "nodeplan/eventcreator/schedule.h"

#include "common/codepage.h"
#include "common/numbers.h"

#include <QCalendarWidget>
#include <QComboBox>
#include <QDateTime>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QTimeEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace nodeplan::eventcreator {

namespace {

template <typename W>
W* named(W* w, const char* name) {
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

// Out-of-range positions leave the list without a selection.
void selectAt(QComboBox* box, int index) {
    // Signals are held back so that a selection made by code is not reported to listeners as a
    // change.
    const QSignalBlocker block(box);
    box->setCurrentIndex(index >= 0 && index < box->count() ? index : -1);
}

// findText gives -1 for a text the list lacks, so the box ends up with no selection rather than
// keeping its old one.
void selectText(QComboBox* box, const QString& text) { selectAt(box, box->findText(text)); }

// The default covers a row too short to have the column as well as an empty cell, and is also
// handed to check_int for the text it parses.
int cellInt(const common::CalendarRow& row, int col, int def) {
    const std::string text = static_cast<std::size_t>(col) < row.size() ? row[static_cast<std::size_t>(col)] : "";
    return text.empty() ? def : common::check_int(text, def);
}

} // namespace

ScheduleControls::ScheduleControls(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ScheduleControls"));
    auto* top = new QVBoxLayout(this);
    top->setContentsMargins(0, 0, 0, 0);
    auto* radios = new QHBoxLayout;
    top->addLayout(radios);
    CalendarExecution = named(new QRadioButton(QStringLiteral("Execute Once"), this), "CalendarExecution");
    multipleevents = named(new QRadioButton(QStringLiteral("Multiple Executions"), this), "multipleevents");
    NonAvailableEvent = named(new QRadioButton(QStringLiteral("N/A"), this), "NonAvailableEvent");
    for (QRadioButton* r : {CalendarExecution, multipleevents, NonAvailableEvent}) {
        radios->addWidget(r);
        // A switch fires toggled both for the button going off and for the one going on.
        // showGroups works from the current state, so the repeated call does no harm.
        connect(r, &QRadioButton::toggled, this, [this] { showGroups(); });
    }

    GroupBox1 = named(new QGroupBox(QStringLiteral("Once Execution"), this), "GroupBox1");
    auto* once = new QGridLayout(GroupBox1);
    MonthCalendar1 = named(new QCalendarWidget(GroupBox1), "MonthCalendar1");
    DateTimePicker1 = named(new QTimeEdit(GroupBox1), "DateTimePicker1");
    DateTimePicker1->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    RxClock1 = named(new QLabel(GroupBox1), "RxClock1");
    once->addWidget(MonthCalendar1, 0, 0, 1, 2);
    once->addWidget(named(new QLabel(QStringLiteral("Execution Time"), GroupBox1), "Label8"), 1, 0);
    once->addWidget(DateTimePicker1, 1, 1);
    once->addWidget(named(new QLabel(QStringLiteral("Current Time"), GroupBox1), "Label9"), 2, 0);
    once->addWidget(RxClock1, 2, 1);
    top->addWidget(GroupBox1);

    multiexecution = named(new QGroupBox(QStringLiteral("Multi Execution"), this), "multiexecution");
    auto* multi = new QGridLayout(multiexecution);
    const std::pair<const char*, const char*> lists[] = {{"dom", "Day Of Month"}, {"dow", "Day Of Week"},
                                                         {"mon", "Month"},        {"year", "Year"},
                                                         {"hour", "Hour"},        {"min", "Minutes"}};
    // Runs parallel to the names and titles above: the order must match, or a box gets another
    // one's name and heading.
    QComboBox** boxes[] = {&dom, &dow, &mon, &year, &hour, &min};
    for (int i = 0; i < 6; ++i) {
        *boxes[i] = named(new QComboBox(multiexecution), lists[i].first);
        multi->addWidget(new QLabel(QString::fromLatin1(lists[i].second), multiexecution), 0, i);
        multi->addWidget(*boxes[i], 1, i);
    }
    top->addWidget(multiexecution);

    connect(MonthCalendar1, &QCalendarWidget::clicked, this, [this] { readcalendar(); });
    // Unlike the calendar's clicked, which comes from the user's mouse, timeChanged also fires
    // when code sets the time. Code that sets the time must block it, or readcalendar overwrites
    // the pick lists.
    connect(DateTimePicker1, &QTimeEdit::timeChanged, this, [this] { readcalendar(); });
    auto* clock = new QTimer(this);
    connect(clock, &QTimer::timeout, this,
            [this] { RxClock1->setText(QTime::currentTime().toString(QStringLiteral("HH:mm:ss"))); });
    clock->start(1000);
    multipleevents->setChecked(true);
    showGroups();
}

void ScheduleControls::showGroups() {
    GroupBox1->setVisible(CalendarExecution->isChecked());
    multiexecution->setVisible(multipleevents->isChecked());
}

std::string ScheduleControls::loadschedulepicklists(const std::filesystem::path& root) {
    const SchedulePickLists lists = nodeplan::loadschedulepicklists(root);
    const std::pair<QComboBox*, const QStringList*> fill[] = {{dom, &lists.dom},   {dow, &lists.dow},
                                                              {mon, &lists.mon},   {year, &lists.year},
                                                              {hour, &lists.hour}, {min, &lists.min}};
    for (const auto& [box, items] : fill) {
        const QSignalBlocker block(box);
        box->clear();
        box->addItems(*items);
    }
    // Positions 60 and 24 lie just past the minutes 0..59 and hours 0..23 that showRow takes as a
    // clock time. dow and mon need no call, since addItems on an emptied box makes its first item
    // current.
    selectAt(min, 60);
    selectAt(hour, 24);
    selectAt(dom, 0);
    selectAt(year, 0);
    choose(ScheduleChoice::Multiple);
    {
        // Without the block, setTime would run readcalendar and replace the selections made just
        // above.
        const QSignalBlocker block(DateTimePicker1);
        DateTimePicker1->setTime(QTime::currentTime());
    }
    MonthCalendar1->setSelectedDate(QDate::currentDate());
    return lists.error;
}

ScheduleChoice::Kind ScheduleControls::kind() const {
    if (CalendarExecution->isChecked()) return ScheduleChoice::Once;
    if (NonAvailableEvent->isChecked()) return ScheduleChoice::NotAvailable;
    return ScheduleChoice::Multiple;
}

void ScheduleControls::choose(ScheduleChoice::Kind kind) {
    switch (kind) {
    case ScheduleChoice::Once: CalendarExecution->setChecked(true); break;
    case ScheduleChoice::Multiple: multipleevents->setChecked(true); break;
    case ScheduleChoice::NotAvailable: NonAvailableEvent->setChecked(true); break;
    }
    showGroups();
}

// The lists are set from the converted result, not from the widgets' raw values. The weekday
// becomes "Any" because the date already fixes the day.
void ScheduleControls::readcalendar() {
    const QDate d = MonthCalendar1->selectedDate();
    const QTime t = DateTimePicker1->time();
    runEvent_ = nodeplan::readcalendar(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second());
    selectText(year, QString::number(runEvent_.year));
    selectText(mon, QString::number(runEvent_.month));
    selectText(dom, QString::number(runEvent_.day));
    selectText(dow, QStringLiteral("Any"));
    selectText(hour, QString::number(runEvent_.hour));
    selectText(min, QString::number(runEvent_.minute));
}

ScheduleChoice ScheduleControls::choice() {
    ScheduleChoice c;
    c.kind = kind();
    // Reads the calendar again, so the run event and the positions below agree with what is
    // displayed even if the user clicked nothing. In the other modes once carries the last value
    // read. A box without a selection gives position -1.
    if (c.kind == ScheduleChoice::Once) readcalendar();
    c.once = runEvent_;
    c.dayPos = dom->currentIndex();
    c.dowPos = dow->currentIndex();
    c.monPos = mon->currentIndex();
    c.yearPos = year->currentIndex();
    c.hourPos = hour->currentIndex();
    c.minPos = min->currentIndex();
    c.dayText = dom->currentText();
    c.yearText = year->currentText();
    c.hourText = hour->currentText();
    c.minText = min->currentText();
    return c;
}

void ScheduleControls::showRow(const common::CalendarRow& row) {
    const int y = cellInt(row, common::cal_Year, 2000);
    const int m = cellInt(row, common::cal_Month, 0);
    const int d = cellInt(row, common::cal_Day, 0);
    const int h = cellInt(row, common::cal_Hour, 0);
    const int n = cellInt(row, common::cal_Minute, 0);
    const ScheduleChoice::Kind k = scheduleKindOf(row);
    choose(k);
    if (k == ScheduleChoice::NotAvailable) return;
    // The calendar has no 31st for every month, so a 31st is not shown.
    const bool dateValid = y >= 2001 && y <= 2254 && m >= 1 && m <= 12 && d >= 1 && d <= 30;
    const bool timeValid = h < 24 && n < 60;
    if (k == ScheduleChoice::Once) {
        if (dateValid) MonthCalendar1->setSelectedDate(QDate(y, m, d));
        if (timeValid) {
            const QSignalBlocker block(DateTimePicker1);
            DateTimePicker1->setTime(QTime(h, n));
        }
        // One usable half is enough to stay in the once mode. With neither, the row falls through
        // and is shown in the pick lists as a multiple execution.
        if (dateValid || timeValid) return;
    }
    if (dateValid && timeValid) return;
    choose(ScheduleChoice::Multiple);
    selectAt(dom, d);
    const int w = cellInt(row, common::cal_DOW, 0);
    selectAt(dow, w >= 0 && w < dow->count() ? w : 0);
    // Position 0 stands for a year outside 2001..2255, including the default 2000 of an empty
    // cell; 2026 gives position 26. A position beyond the loaded list also falls back to 0.
    const int yp = y >= 2001 && y <= 2255 ? y - 2000 : 0;
    selectAt(year, yp < year->count() ? yp : 0);
    // The cell values serve directly as positions, so hour 24 and minute 60 select the same
    // entries as loadschedulepicklists does. A value beyond the list clears the selection.
    selectAt(hour, h);
    selectAt(min, n);
    selectAt(mon, m);
}

} // namespace nodeplan::eventcreator
