/*
 * Turns a chosen event and time into a calendar row and runs the grid page on which such rows are
 * edited, saved and removed. schedulerRow builds the row, addToScheduler puts it into the grid,
 * and saveschedulerrows writes the grid's rows to the device's files and loads them again, so the
 * grid follows what is on disk. The free functions at the top supply the pick lists and caption
 * files, creating those that do not exist. The page shares currentRow and changed between its
 * slots and the calls from outside.
 */
#include "common/fsx.h"
#include "nodeplan/pages/scheduler.h"

#include "common/calendargrid.h"
#include "common/codepage.h"
#include "common/hex.h"
#include "common/names.h"
#include "common/numbers.h"
#include "common/textfile.h"

#include <QAction>
#include <QDate>
#include <QHeaderView>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QTableWidget>
#include <QVBoxLayout>

namespace nodeplan {

namespace fs = common::fsx;
using namespace common;

namespace {

constexpr int kLastRowFile = 255;

// Rows and files hold code page 1250 bytes while the widgets hold QString; text crosses between
// them through qs and ss.
QString qs(const std::string& cp1250) { return fromCp1250(cp1250); }
std::string ss(const QString& text) { return toCp1250(text); }

std::vector<std::string> numbers(int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i <= to; ++i) out.push_back(std::to_string(i));
    return out;
}

// Columns of width 0 stay in the grid and keep their cells; they just take no room on screen.
int widthOf(int col) {
    switch (col) {
    case cal_Idx: return 30;
    case cal_Date: return 103;
    case cal_Event_Name: return 400;
    case cal_Direct_Event: return 200;
    case cal_Signal_State:
    case cal_Signal_ID:
    case cal_Signal_Name:
    case cal_Device_Type:
    case cal_Options:
    case cal_Under:
    case cal_Over: return 0;
    default: return 35;
    }
}

} // namespace

// An existing file wins over the built-in list, which otherwise is written out and used. A failed
// write still leaves the list usable; error then holds the last failure.
SchedulePickLists loadschedulepicklists(const fs::path& root) {
    SchedulePickLists lists;
    const fs::path dir = common::findOrMakeFolder(root, "Scheduler");
    std::error_code ec;
    // The place of "Any" matters because schedulerRow works with list positions. In front, it
    // makes day 1 and month 1 stand at position 1 and leaves 0 for "Any". Hours and minutes start
    // at 0, so there "Any" goes last, at positions 24 and 60.
    auto with = [](std::string first, std::vector<std::string> rest) {
        rest.insert(rest.begin(), std::move(first));
        return rest;
    };
    auto any = [](std::vector<std::string> v) {
        v.push_back("Any");
        return v;
    };
    const std::pair<const char*, std::vector<std::string>> files[] = {
        {"dom.cfg", with("Any", numbers(1, 31))},
        {"dow.cfg", {"Any", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"}},
        {"month.cfg", with("Any", numbers(1, 12))},
        {"year.cfg", with("Any", numbers(2001, 2255))},
        {"hour.cfg", any(numbers(0, 23))},
        {"min.cfg", any(numbers(0, 59))},
    };
    // Paired with files by index, so both arrays must keep the same order.
    QStringList* targets[] = {&lists.dom, &lists.dow, &lists.mon, &lists.year, &lists.hour, &lists.min};
    for (std::size_t i = 0; i < std::size(files); ++i) {
        const fs::path file = findCaseInsensitive(dir, files[i].first);
        std::vector<std::string> lines = files[i].second;
        if (fs::exists(file, ec)) {
            if (auto read = readLines(file)) lines = *read;
        } else if (IoResult w = writeLines(file, lines, Durability::Durable); !w) {
            lists.error = w.error;
        }
        for (const std::string& l : lines) targets[i]->append(qs(l));
    }
    return lists;
}

// Only creates the files and reads nothing back: lcid 1045 gives "1045.evg" and "1045.evf".
// Existing files stay as they are, and the first failed write ends the loop.
std::string loadgridcaptions(const fs::path& root, int lcid) {
    const fs::path dir = common::findOrMakeFolder(root, "Lang");
    std::error_code ec;
    const std::pair<std::string, std::vector<std::string>> files[] = {
        {".evg", {"Date", "100", "Time", "50", "Device Name", "200", "Event Name", "450", "Direct Event", "200"}},
        {".evf", {"None", "Device Name", "Event Name", "Date", "Time", "Year", "Month"}},
    };
    for (const auto& [ext, lines] : files) {
        const fs::path file = findCaseInsensitive(dir, std::to_string(lcid) + ext);
        if (fs::exists(file, ec)) continue;
        if (IoResult w = writeLines(file, lines, Durability::Snapshot); !w) return w.error;
    }
    return {};
}

RunEvent readcalendar(int year, int month, int day, int hour, int minute, int second) {
    RunEvent r;
    const QDate date(year, month, day);
    r.dateText = QLocale::system().toString(date, QStringLiteral("dd MMM yyyy"));
    r.timeText = QStringLiteral("%1:%2").arg(hour, 2, 10, QLatin1Char('0')).arg(minute, 2, 10, QLatin1Char('0'));
    r.year = year;
    r.month = month;
    r.day = day;
    r.hour = hour;
    r.minute = minute;
    r.second = second;
    // The weekday is not worked out from the date; 0 is also what schedulerRow stores for a
    // repeating entry without a weekday.
    r.dow = 0;
    return r;
}

RunEvent notAvailableEvent() {
    RunEvent r;
    // The year is the mark of this state: scheduleKindOf takes 2255 and above as NotAvailable. The
    // dashes are only what the grid shows.
    r.year = 2255;
    r.month = 1;
    r.day = 1;
    r.hour = 1;
    r.minute = 1;
    r.second = 0;
    r.dateText = QStringLiteral("-- --- ---- (---)");
    r.timeText = QStringLiteral("--:--");
    return r;
}

// Builds one row for the grid. The device code is split into two groups of three characters, so
// "001250" gives "001" and "250". The event fills the fixed cells first, then the choice fills the
// date and time cells, both as numbers and as display text.
CalendarRow schedulerRow(const std::string& eventName, const std::string& eventText, const std::string& deviceCode,
                         const std::string& deviceName, const ScheduleChoice& choice, std::size_t columns, int index) {
    // At least 27 cells, so that cell 26 can be set however few columns the grid has; the resize
    // at the end brings the row to the grid's width.
    CalendarRow row(std::max<std::size_t>(columns, 27));
    auto set = [&row](int col, std::string text) { row[static_cast<std::size_t>(col)] = std::move(text); };
    set(cal_Idx, std::to_string(index));
    set(cal_Event_Name, eventName);
    set(cal_Direct_Event, eventText);
    set(cal_Signal_Name, eventName);
    set(cal_AdrH, deviceCode.substr(0, 3));
    set(cal_AdrL, deviceCode.size() > 3 ? deviceCode.substr(3, 3) : std::string());
    // Code and arguments from the event's hexadecimal text; a macro
    // reference is no such text and leaves them empty.
    const bool direct = eventText.size() >= 16 && std::all_of(eventText.begin(), eventText.begin() + 16, isHexDigit);
    // The first four digits are skipped and the next six pairs become decimal cells:
    // "0102030A0B0C0D0E" gives 3, 10, 11, 12, 13 and 14.
    for (int k = 0; k < 6 && direct; ++k) {
        const std::size_t at = 4 + 2 * static_cast<std::size_t>(k);
        set(cal_Event_ID + k, std::to_string(hexDigitValue(eventText[at]) * 16 + hexDigitValue(eventText[at + 1])));
    }
    set(cal_Options, "0");
    set(cal_Under, "0");
    set(cal_Over, "100");
    set(26, deviceName);

    const QLocale locale = QLocale::system();
    // Once and NotAvailable both fill their cells here, so they differ only in the RunEvent passed
    // in.
    auto moment = [&](const RunEvent& r) {
        set(cal_Month, std::to_string(r.month));
        set(cal_Year, std::to_string(r.year));
        set(cal_DOW, std::to_string(r.dow));
        set(cal_Day, std::to_string(r.day));
        set(cal_Hour, std::to_string(r.hour));
        set(cal_Minute, std::to_string(r.minute));
        set(cal_Date, ss(r.dateText));
        set(cal_Time, ss(r.timeText));
    };
    switch (choice.kind) {
    // A part left open gets stars in the text and a number outside its real values: 0 for day,
    // month, year and weekday, but 24 for the hour and 60 for the minute, where 0 is a real value.
    // Day "5", hour "7" and all else open show as "5 *** **** (**)" and "7:**".
    case ScheduleChoice::Multiple: {
        QString date, time;
        if (choice.dayPos >= 1) {
            set(cal_Day, std::to_string(choice.dayPos));
            date = choice.dayText + QLatin1Char(' ');
        } else {
            set(cal_Day, "0");
            date = QStringLiteral("** ");
        }
        if (choice.monPos >= 1 && choice.monPos <= 12) {
            set(cal_Month, std::to_string(choice.monPos));
            date += locale.monthName(choice.monPos, QLocale::ShortFormat) + QLatin1Char(' ');
        } else {
            set(cal_Month, "0");
            date += QStringLiteral("*** ");
        }
        // The year is stored from its text, since its position is not its value: in the built-in
        // list 2001 stands at position 1.
        if (choice.yearPos >= 1) {
            set(cal_Year, ss(choice.yearText));
            date += choice.yearText + QStringLiteral(" (");
        } else {
            set(cal_Year, "0");
            date += QStringLiteral("**** (");
        }
        // Qt counts weekdays from 1 for Monday to 7 for Sunday, the order of the built-in weekday
        // list.
        if (choice.dowPos >= 1 && choice.dowPos <= 7) {
            set(cal_DOW, std::to_string(choice.dowPos));
            date += locale.dayName(choice.dowPos, QLocale::ShortFormat) + QLatin1Char(')');
        } else {
            set(cal_DOW, "0");
            date += QStringLiteral("**)");
        }
        if (choice.hourPos >= 0 && choice.hourPos <= 23) {
            set(cal_Hour, std::to_string(choice.hourPos));
            time = choice.hourText + QLatin1Char(':');
        } else {
            set(cal_Hour, "24");
            time = QStringLiteral("**:");
        }
        if (choice.minPos >= 0 && choice.minPos <= 59) {
            set(cal_Minute, std::to_string(choice.minPos));
            time += choice.minText;
        } else {
            set(cal_Minute, "60");
            time += QStringLiteral("**");
        }
        set(cal_Date, ss(date));
        set(cal_Time, ss(time));
        break;
    }
    case ScheduleChoice::Once: moment(choice.once); break;
    case ScheduleChoice::NotAvailable: moment(notAvailableEvent()); break;
    }
    row.resize(columns);
    return row;
}

// The year cell alone decides. A row too short to have one, an empty cell, 0 and 2000 all mean
// Multiple; 2255 and above mean NotAvailable; the other years mean Once.
ScheduleChoice::Kind scheduleKindOf(const CalendarRow& row) {
    const std::string year = row.size() > cal_Year ? row[cal_Year] : std::string();
    const int y = year.empty() ? 2000 : chkint(year, 0, 65535, 2000);
    if (y == 2000 || y == 0) return ScheduleChoice::Multiple;
    if (y >= 2255) return ScheduleChoice::NotAvailable;
    return ScheduleChoice::Once;
}

// The page widget is the parent of this object, so Qt deletes the two together. The device code is
// kept as a function and asked for at each load and save, so that they follow the device current
// at that moment. Hooks may be left empty; they are tested before use.
SchedulerPage::SchedulerPage(QWidget* page, QWidget* mainWindow, fs::path root,
                             std::function<std::string()> deviceCode, Hooks hooks)
    : QObject(page), mainWindow_(mainWindow), root_(std::move(root)), code_(std::move(deviceCode)),
      hooks_(std::move(hooks)) {
    evtab = newCalendarGrid(page);
    evtab->horizontalHeader()->setDefaultSectionSize(35);
    if (!page->layout()) new QVBoxLayout(page);
    page->layout()->addWidget(evtab);

    calendaractions = new QMenu(evtab);
    calendaractions->setObjectName(QStringLiteral("calendaractions"));
    auto action = [this](const char* name, const char* caption, std::function<void()> fn) {
        QAction* a = calendaractions->addAction(QString::fromLatin1(caption));
        a->setObjectName(QString::fromLatin1(name));
        connect(a, &QAction::triggered, this, std::move(fn));
        return a;
    };
    // The actions capture this lambda by value because they run long after the constructor's
    // locals are gone.
    auto later = [this](const char* what) {
        if (hooks_.error) hooks_.error(QStringLiteral("not available in this build: ") + QString::fromLatin1(what));
    };
    Edit1 = action("Edit1", "Edit", [this, later] {
        if (hooks_.editschedulerentry)
            hooks_.editschedulerentry(currentRow);
        else
            later("Edit (Event Creator)");
    });
    // The argument is the row to leave out, so saving without the current row removes it. The
    // other callers pass 266, above kLastRowFile, as they have no row to drop.
    RemoveItem1 = action("RemoveItem1", "Remove Item", [this] { saveschedulerrows(currentRow); });
    UpdateData1 = action("UpdateData1", "Update Data", [this] { saveschedulerrows(266); });
    // Saves before calling the hook, so that the grid's edits are handed to the files first.
    UpdateDevice1 = action("UpdateDevice1", "Update Device", [this, later] {
        saveschedulerrows(266);
        if (hooks_.encodescheduler)
            hooks_.encodescheduler();
        else
            later("Update Device (scheduler table of the image)");
    });
    UpdateDevice1->setVisible(false);

    // Qt reports row -1 when no cell is current, so currentRow can be negative; addToScheduler
    // allows for that.
    connect(evtab, &QTableWidget::currentCellChanged, this, [this](int row, int col) {
        currentRow = row;
        currentCol = col;
    });
    // Remembers the middle of the last cell the mouse entered, as an offset for the popup menu. Qt
    // sends this signal only while mouse tracking is on or a button is held down.
    connect(evtab, &QTableWidget::cellEntered, this,
            [this](int row, int col) { mouse_ = evtab->visualItemRect(evtab->item(row, col)).center(); });
    connect(evtab, &QTableWidget::cellDoubleClicked, this,
            [this] { calendaractions->popup(mainWindow_->geometry().topLeft() + mouse_); });
    addCalendarGridItems(evtab);
}

QString SchedulerPage::cell(int row, int col) const { return calendarGridCell(evtab, row, col); }

void SchedulerPage::setCell(int row, int col, const QString& text) { setCalendarGridCell(evtab, row, col, text); }

CalendarRow SchedulerPage::row(int r) const { return calendarGridRow(evtab, r); }

// The captions come first because their number sets how many columns each row is read with. Any
// failure is reported and ends the load, so rows are shown only after both reads succeeded.
void SchedulerPage::loadschedulerrows() {
    auto fail = [this](const std::string& e) {
        if (hooks_.error) hooks_.error(qs(e));
    };
    if (IoResult w = ensureCalendarCaptions(root_); !w) return fail(w.error);
    const auto captions = readCalendarCaptions(root_);
    if (!captions) return fail("Cannot read " + calendarCaptionsFile(root_).string());
    showCalendarCaptions(evtab, *captions, widthOf);
    const CalendarRows loaded = readCalendarRows(root_, code_(), captions->size(), kLastRowFile);
    if (!loaded.error.empty()) return fail(loaded.error);
    showCalendarRows(evtab, loaded.rows);
}

void SchedulerPage::saveschedulerrows(int skipped) {
    // Written at the new address, the rows would go with a taken-back change.
    if (const std::string held = hooks_.held ? hooks_.held() : std::string(); !held.empty()) {
        if (hooks_.error) hooks_.error(qs(held + ": the scheduler's rows are not changed now; change them once it has ended"));
        // Reloading drops the grid's edits, and clearing changed keeps SchedulerExit from trying
        // to save them again.
        loadschedulerrows();
        changed = false;
        return;
    }
    const std::vector<std::string> captions = calendarGridCaptions(evtab);
    // The rows have to be taken from the grid here, before the reload below fills it anew.
    const std::vector<CalendarRow> rows = calendarGridRows(evtab, skipped);
    if (IoResult w = writeCalendarRows(root_, code_(), rows, captions); !w && hooks_.error) hooks_.error(qs(w.error));
    loadschedulerrows();
    changed = false;
}

// Each save clears changed, so leaving the page writes only when something is still pending.
void SchedulerPage::SchedulerExit() {
    if (changed) saveschedulerrows(266);
}

void SchedulerPage::addToScheduler(const CalendarRow& row) {
    // Row 0 is never a target: with no current cell, or with row 0 current, the entry goes to row
    // 1.
    const int r = currentRow < 1 ? 1 : currentRow;
    for (int c = 0; c < evtab->columnCount() && c < static_cast<int>(row.size()); ++c) {
        // A row that already has an index keeps it; the one from schedulerRow only fills an empty
        // cell.
        if (c == cal_Idx && !cell(r, c).isEmpty()) continue;
        if (c == cal_Device_Type || c == 27) continue; // not written
        setCell(r, c, qs(row[static_cast<std::size_t>(c)]));
    }
    changed = true;
    saveschedulerrows(266);
}

} // namespace nodeplan
