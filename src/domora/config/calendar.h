#pragma once
// The "Calendar" tab of the configuration form: a grid of the selected
// device's scheduled events, filled through pop-up menus (the event from the
// device's catalogue, each time and date field, "*" for any) and kept as
// row files in "db/events/<device code>/" (common/calendarrows.h), which
// nodeplan reads and writes too. domora only keeps these rows.
#include <QObject>
#include <QString>

#include <filesystem>
#include <string>

class QAction;
class QMenu;
class QTableWidget;
class QWidget;

namespace domora {

class TZonar;

class CalendarTab : public QObject {
    Q_OBJECT
public:
    // Builds the grid and its menus on `page` (the tab "TabSheet1").
    CalendarTab(TZonar& form, QWidget* page, std::filesystem::path base);

    QTableWidget* evtab;
    QMenu* Calendar;        // value choices: 64 items, the first "Cancel"
    QMenu* evlist;          // the device's events
    QMenu* calendaractions; // "Remove Item", "Update Data"

    bool calendarvisible = false;
    bool calendarchanged = false;
    bool disableeventtab = true;
    int rownr = 1, colnr = 0;
    int posx = 0, posy = 0;

    // Loads the captions and the selected device's rows; the error or "".
    std::string update_caption();
    // Saves every filled row but row `ind` (266: all rows), then reloads.
    std::string update_except(int ind);
    void update_col(int acol, int arow);
    void minpop(const QString& any, int from, int too);
    void updatetime();
    void updatedate();
    void eventlist();
    void calendaritemClick(QAction* item);
    // The event item: its line index in the catalogue, -1 for "--".
    void eventClick(QAction* item);
    void RemoveItem1Click();
    void UpdateData1Click();
    void TabSheet1Show();
    void TabSheet1Hide(const char* words = "tabsheet hide");

    QString cell(int row, int col) const;
    void setCell(int row, int col, const QString& text);

private:
    void popup(QMenu* menu, QPoint at);

    TZonar& form_;
    std::filesystem::path base_;
};

} // namespace domora
