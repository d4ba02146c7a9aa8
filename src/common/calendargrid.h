#pragma once
// The grid that shows a device's scheduler rows (common/calendarrows.h) in
// domora's calendar tab and nodeplan's scheduler page: row 0 holds the
// column captions, rows 1 .. kCalendarRows the rows, and every cell has its
// item, so a cell reads as its text or as empty. Menus, column widths and
// when rows are read or saved stay with each program.
#include "common/calendarrows.h"

#include <QString>

#include <string>
#include <vector>

class QTableWidget;
class QWidget;

namespace common {

// The grid named "evtab" on `page`: no headers, cells changed only through
// the program's menus, cell entries reported. Its cells get their items
// through addCalendarGridItems.
QTableWidget* newCalendarGrid(QWidget* page);
// Items for the cells of columns `fromColumn` on.
void addCalendarGridItems(QTableWidget* grid, int fromColumn = 0);

QString calendarGridCell(const QTableWidget* grid, int row, int col);
// Outside the grid: nothing.
void setCalendarGridCell(QTableWidget* grid, int row, int col, const QString& text);

// One column a caption, the captions in row 0; `widthOf` gives each
// column's width, 0 hides it.
void showCalendarCaptions(QTableWidget* grid, const std::vector<std::string>& captions, int (*widthOf)(int col));
// The rows from grid row 1 on; the rows below them are emptied.
void showCalendarRows(QTableWidget* grid, const std::vector<CalendarRow>& rows);

// The captions of row 0.
std::vector<std::string> calendarGridCaptions(const QTableWidget* grid);
// Grid row `r` whole.
CalendarRow calendarGridRow(const QTableWidget* grid, int r);
// The rows to keep: every row but `skipped` with a number or an event name.
std::vector<CalendarRow> calendarGridRows(const QTableWidget* grid, int skipped);

} // namespace common
