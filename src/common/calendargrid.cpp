/*
 * Puts scheduler captions and rows into a table widget and reads them back, turning code page 1250
 * bytes into QString and back at the cells. All state lives in the widget: grid row 0 carries the
 * captions and row r of the scheduler sits in grid row r. showCalendarCaptions sets the column
 * count that the row functions then go by, so it has to run before showCalendarRows whenever the
 * captions change.
 */
#include "common/calendargrid.h"

#include "common/codepage.h"

#include <QHeaderView>
#include <QStyle>
#include <QTableWidget>

#include <algorithm>

namespace common {

namespace {

// One more than the rows kept, for the captions: 249 rows make 250 grid rows, so valid row numbers
// run from 1 to kGridRows - 1.
constexpr int kGridRows = kCalendarRows + 1;

// A column at least as wide as its caption in row 0, which heads it: the
// text and the cell's margins on both sides.
int captionWidth(const QTableWidget* grid, const QString& caption) {
    // The style's focus margin plus one pixel on each side, and two pixels to spare: a style
    // margin of 2 gives 2 * (2 + 1) + 2 = 8.
    const int margin = 2 * (grid->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, grid) + 1) + 2;
    return grid->fontMetrics().horizontalAdvance(caption) + margin;
}

} // namespace

QTableWidget* newCalendarGrid(QWidget* page) {
    auto* grid = new QTableWidget(kGridRows, static_cast<int>(defaultCalendarCaptions().size()), page);
    grid->setObjectName(QStringLiteral("evtab"));
    grid->horizontalHeader()->hide();
    grid->verticalHeader()->hide();
    // Cells change only through the menus.
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Without tracking, Qt reports an entered cell only while a mouse button is held.
    grid->setMouseTracking(true);
    return grid;
}

void addCalendarGridItems(QTableWidget* grid, int fromColumn) {
    // setItem deletes the item a cell had, so a start column that is already filled loses its
    // text. The table owns the new items.
    for (int r = 0; r < grid->rowCount(); ++r)
        for (int c = fromColumn; c < grid->columnCount(); ++c) grid->setItem(r, c, new QTableWidgetItem);
}

QString calendarGridCell(const QTableWidget* grid, int row, int col) {
    const QTableWidgetItem* it = grid->item(row, col);
    return it ? it->text() : QString();
}

void setCalendarGridCell(QTableWidget* grid, int row, int col, const QString& text) {
    if (row < 0 || col < 0 || row >= grid->rowCount() || col >= grid->columnCount()) return;
    QTableWidgetItem* it = grid->item(row, col);
    // A cell without an item gets one here, so writing works also before addCalendarGridItems has
    // run.
    if (!it) grid->setItem(row, col, it = new QTableWidgetItem);
    it->setText(text);
}

void showCalendarCaptions(QTableWidget* grid, const std::vector<std::string>& captions, int (*widthOf)(int col)) {
    const int columns = static_cast<int>(captions.size());
    const int before = grid->columnCount();
    grid->setColumnCount(columns);
    // Only columns past the former count get new items, which keeps the text of the others. When
    // the grid shrinks, the start lies past the end and nothing is added.
    addCalendarGridItems(grid, before);
    for (int c = 0; c < columns; ++c) {
        const QString caption = fromCp1250(captions[static_cast<std::size_t>(c)]);
        setCalendarGridCell(grid, 0, c, caption);
        grid->setColumnWidth(c, std::max(widthOf(c), captionWidth(grid, caption)));
        // Set in both directions, so a column hidden under earlier captions shows again once its
        // width is no longer 0.
        grid->setColumnHidden(c, widthOf(c) == 0);
    }
}

// Each row needs at least as many cells as the grid has columns, because the cells are indexed
// without a check. Three rows fill grid rows 1 to 3 and empty 4 to 249; rows past 249 are not
// shown.
void showCalendarRows(QTableWidget* grid, const std::vector<CalendarRow>& rows) {
    const int columns = grid->columnCount();
    int r = 1;
    for (const CalendarRow& row : rows) {
        if (r >= kGridRows) break;
        for (int c = 0; c < columns; ++c) setCalendarGridCell(grid, r, c, fromCp1250(row[static_cast<std::size_t>(c)]));
        ++r;
    }
    for (; r < kGridRows; ++r)
        for (int c = 0; c < columns; ++c) setCalendarGridCell(grid, r, c, {});
}

std::vector<std::string> calendarGridCaptions(const QTableWidget* grid) {
    std::vector<std::string> captions;
    for (int c = 0; c < grid->columnCount(); ++c) captions.push_back(toCp1250(calendarGridCell(grid, 0, c)));
    return captions;
}

CalendarRow calendarGridRow(const QTableWidget* grid, int r) {
    CalendarRow out;
    for (int c = 0; c < grid->columnCount(); ++c) out.push_back(toCp1250(calendarGridCell(grid, r, c)));
    return out;
}

// `skipped` is a grid row number, so 0 skips none. With rows 1 to 3 filled and 2 skipped, the
// result holds rows 1 and 3 with their old numbers in column 0; writeCalendarRows numbers its
// files by position and does not store that column.
std::vector<CalendarRow> calendarGridRows(const QTableWidget* grid, int skipped) {
    std::vector<CalendarRow> rows;
    for (int r = 1; r < kGridRows; ++r) {
        if (r == skipped ||
            (calendarGridCell(grid, r, cal_Idx).isEmpty() && calendarGridCell(grid, r, cal_Event_Name).isEmpty()))
            continue;
        rows.push_back(calendarGridRow(grid, r));
    }
    return rows;
}

} // namespace common
