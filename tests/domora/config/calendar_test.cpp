// The configuration form's "Calendar" tab: each time and date field's menu
// with its "*", the event menu, the rows it saves and loads, and the same
// rows seen from nodeplan's scheduler page, both ways.
#include "domora/config/calendar.h"
#include "domora/config/zonar_form.h"

#include "common/calendarrows.h"
#include "domora/core/messages.h"
#include "domora/status/status.h"
#include "fixtures/installation.h"
#include "nodeplan/pages/scheduler.h"
#include "support/qt_app.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDate>
#include <QMenu>
#include <QTabWidget>
#include <QTableWidget>

#include <fstream>

namespace fs = std::filesystem;
using namespace domora;
using namespace common;

namespace {

// Runs the real form on a private copy of an installation, with the kitchen device selected and
// its calendar tab open. Tests drive the tab through its menus and cells, then look at the grid or
// at the files under db/events/055003.
class CalendarTest : public ::testing::Test {
protected:
    void SetUp() override {
        support::qtApp();
        ASSERT_TRUE(dir_.valid());
        g.path = fixture::copyInstallation(dir_.path() / "base");
        fixture::copyKeyMaterial(g.path);
        // loadRegistry answers with an error text, empty on success. The fixed start time keeps
        // the result independent of the day the test runs.
        ASSERT_EQ(fixture::loadRegistry(r, g, [] { return fixture::startTime(); }), "");
        fs::create_directories(fs::path(g.path) / "db/events");
        // The captions file must be there before the device is selected, because the tab reads it
        // and does not create it.
        ASSERT_TRUE(ensureCalendarCaptions(g.path));
        ZonarHooks h;
        // Reports each command as sent, so the form goes on without a bus.
        h.runCommand = [](int, int, const std::string&) { return true; };
        h.loadTemperatures = [this] { decoder.loadTemperatureSources(); };
        h.heati = &decoder.heati;
        h.heatadcnames = &decoder.heatadcnames;
        z = std::make_unique<TZonar>(g, r, std::move(h));
        ASSERT_TRUE(z->selectDevice("kitchen"));
        // Both address parts padded to three digits: 55 and 3 give "055003", which is also the
        // name of the device's calendar folder.
        ASSERT_EQ(z->devadrcombained, "055003");
        cal = z->calendar;
        showCalendar();
        ASSERT_TRUE(cal->calendarvisible);
    }
    // Finds the page by its object name, so the tests keep working if the tabs change places.
    void showCalendar() {
        for (int i = 0; i < z->PageControl1->count(); ++i)
            if (z->PageControl1->widget(i)->objectName() == "TabSheet1") z->PageControl1->setCurrentIndex(i);
    }
    // The captions of the value menu's shown items.
    QStringList shown(QMenu* menu) const {
        QStringList out;
        for (QAction* a : menu->actions())
            if (a->isVisible()) out << a->text();
        return out;
    }
    // Triggers the first visible item with this caption; a menu that lists "*" twice therefore
    // uses the upper one. A missing caption fails the test but does not stop it.
    void pick(QMenu* menu, const QString& caption) {
        for (QAction* a : menu->actions())
            if (a->isVisible() && a->text() == caption) return a->trigger();
        ADD_FAILURE() << "no item " << caption.toStdString();
    }
    // Does what a user does: moves to the cell, opens its menu and picks a value. Mind the order
    // of arguments: update_col takes the column first, while this helper and setCurrentCell take
    // the row first.
    void set(int row, int col, const QString& value) {
        cal->evtab->setCurrentCell(row, col);
        cal->update_col(col, row);
        pick(cal->Calendar, value);
    }
    QString at(int row, int col) const { return cal->cell(row, col); }

    support::TempDir dir_{"domora-calendar"};
    Globals g;
    Registry r;
    // Must stay above z: the form is given pointers to heati and heatadcnames inside this decoder,
    // and members are destroyed in reverse order, so the form goes first.
    StatusDecoder decoder{r, g, [] { return fixture::startTime(); }};
    std::unique_ptr<TZonar> z;
    // Borrowed from the form, and valid as long as z is.
    CalendarTab* cal = nullptr;
};

TEST_F(CalendarTest, EachTimeAndDateFieldOffersItsValuesAndAny) {
    // Years are kept as two digits, 2031 as 31 for example. Taking the current year keeps the
    // expected range of 21 values right whenever the test runs.
    const int y = QDate::currentDate().year() - 2000;
    struct Field {
        int col;
        int from, to;
    };
    for (const Field f : {Field{cal_Hour, 0, 23}, Field{cal_Minute, 0, 59}, Field{cal_Year, y, y + 20},
                          Field{cal_Month, 1, 12}, Field{cal_Day, 1, 31}, Field{cal_DOW, 1, 7}}) {
        SCOPED_TRACE(f.col);
        cal->update_col(f.col, 1);
        // The values stand between two "*" items, so "any" can be reached from either end. For the
        // hour that makes 24 + 2 = 26 visible items.
        QStringList expected{QStringLiteral("*")};
        for (int v = f.from; v <= f.to; ++v) expected << QString::number(v);
        expected << QStringLiteral("*");
        EXPECT_EQ(shown(cal->Calendar), expected);
        EXPECT_FALSE(cal->Calendar->actions()[0]->isVisible()) << "\"Cancel\" is hidden";
        // Closes the popup before the next field opens it with other values.
        cal->Calendar->hide();
    }
    set(1, cal_Hour, "*");
    set(1, cal_Minute, "5");
    // A "*" fills the width of its part: two stars for the hour, and below three for the month and
    // four for the day of the week. Numbers are padded, so 5 shows as "05".
    EXPECT_EQ(at(1, cal_Time), "**:05");
    set(1, cal_Day, "3");
    set(1, cal_Month, "*");
    set(1, cal_Year, QString::number(y));
    set(1, cal_DOW, "*");
    EXPECT_EQ(at(1, cal_Date), QStringLiteral("03-***-%1 (****)").arg(y));
    EXPECT_TRUE(cal->calendarchanged);
    cal->update_col(cal_Day, 1);
    ASSERT_TRUE(cal->Calendar->defaultAction());
    EXPECT_EQ(cal->Calendar->defaultAction()->text(), "3") << "the current value is the default item";
    cal->Calendar->hide();
}

TEST_F(CalendarTest, AnEventFillsItsColumnsAndDashesClearThem) {
    cal->evtab->setCurrentCell(2, cal_Event_Name);
    cal->update_col(cal_Event_Name, 2);
    const auto& names = z->model.box("evntname").items;
    ASSERT_FALSE(names.empty());
    const QList<QAction*> items = cal->evlist->actions();
    // One item more than there are events, because "--" comes first. Item 1 is therefore names[0].
    ASSERT_EQ(items.size(), static_cast<int>(names.size()) + 1);
    EXPECT_EQ(items[0]->text(), "--");
    cal->evlist->hide();
    items[1]->trigger();
    // Choosing an event also numbers the row; the test did not set this cell.
    EXPECT_EQ(at(2, cal_Idx), "2");
    EXPECT_EQ(at(2, cal_Event_Name).toStdString(), names[0]);
    const QString direct = at(2, cal_Direct_Event);
    // Twenty hex digits are ten bytes: two for the address, five for the event and its first four
    // arguments, and three of FF.
    ASSERT_EQ(direct.size(), 20);
    // Rebuilds the hex text from the separate columns, starting with "3703" for the address 55,3,
    // so the two forms of the event cannot drift apart. Qt writes hex digits in lower case here,
    // hence the toUpper below.
    QString fromColumns = QStringLiteral("%1%2").arg(55, 2, 16, QLatin1Char('0')).arg(3, 2, 16, QLatin1Char('0'));
    for (int c = cal_Event_ID; c <= cal_Arg4; ++c)
        fromColumns += QStringLiteral("%1").arg(at(2, c).toInt(), 2, 16, QLatin1Char('0'));
    EXPECT_EQ(direct, fromColumns.toUpper() + "FFFFFF");
    EXPECT_EQ(at(2, cal_AdrH), "55");
    EXPECT_EQ(at(2, cal_AdrL), "3");
    EXPECT_EQ(at(2, cal_Arg5), "255");
    EXPECT_EQ(at(2, cal_Device_Type), "Zonar");
    EXPECT_EQ(at(2, cal_Over), "100");

    set(2, cal_Hour, "7");
    // set() has moved the current cell to the hour column, so it is put back on the event name
    // before the event menu is used again.
    cal->evtab->setCurrentCell(2, cal_Event_Name);
    cal->update_col(cal_Event_Name, 2);
    cal->evlist->hide();
    cal->evlist->actions()[0]->trigger();
    EXPECT_EQ(at(2, cal_Event_Name), "");
    EXPECT_EQ(at(2, cal_Direct_Event), "");
    EXPECT_EQ(at(2, cal_Event_ID), "");
    EXPECT_EQ(at(2, cal_Hour), "7") << "the time stays";
    EXPECT_EQ(at(2, cal_Idx), "2");
}

// domora only reads the captions file (nodeplan writes it): without it the
// tab says so, writes nothing and keeps the grid it showed; with it back,
// the tab loads again.
TEST_F(CalendarTest, WithoutTheCaptionsFileTheTabSaysSoAndWritesNothing) {
    const fs::path file = fs::path(g.path) / "db/events/column-names.txt";
    fs::remove(file);
    const QString before = at(0, cal_Event_Name);
    std::vector<std::string> lines;
    // The sink writes to a local vector, so the previous one is put back straight after the call,
    // before any check can leave the test.
    const LineSink previous = setLineSink([&](const Line& l) { lines.push_back(l.text); });
    ASSERT_TRUE(z->selectDevice("kitchen"));
    setLineSink(previous);
    EXPECT_FALSE(fs::exists(file));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Error loading the calendar: Cannot read " + file.string() +
                            ": the file is missing (nodeplan writes it)");
    // Row 0 of the grid holds the captions, and a failed load must leave them as they were.
    EXPECT_EQ(at(0, cal_Event_Name), before);

    // One caption per line, in column order: the fourth line heads the event name column.
    ASSERT_TRUE(common::writeLines(file, {"Nr", "When", "Date", "Name"}, common::Durability::Durable));
    ASSERT_TRUE(z->selectDevice("kitchen"));
    EXPECT_EQ(at(0, cal_Event_Name), "Name");
    // Still exactly what the test wrote, so loading the tab did not touch the file.
    EXPECT_EQ(readFile(file).value(), "Nr\r\nWhen\r\nDate\r\nName\r\n");
}

TEST_F(CalendarTest, RowsSaveOnLeavingAndLoadBack) {
    set(1, cal_Hour, "6");
    cal->setCell(1, cal_Event_Name, "Morning");
    cal->setCell(3, cal_Idx, "3"); // only a number: kept
    cal->setCell(3, cal_Direct_Event, "3703010101010000FFFFFF");
    cal->setCell(5, cal_Minute, "9"); // neither number nor name: dropped
    // Leaving the tab is what saves the rows; no save button is pressed.
    z->PageControl1->setCurrentIndex(0);
    EXPECT_FALSE(cal->calendarvisible);
    const fs::path dir = fs::path(g.path) / "db/events/055003";
    // Files are numbered without gaps. Rows 1 and 3 were kept, so row 3 is saved as 2.txt and
    // comes back below as row 2 with the number "2".
    EXPECT_TRUE(fs::exists(dir / "1.txt"));
    EXPECT_TRUE(fs::exists(dir / "2.txt"));
    EXPECT_FALSE(fs::exists(dir / "3.txt"));

    showCalendar();
    EXPECT_EQ(at(1, cal_Hour), "6");
    EXPECT_EQ(at(1, cal_Time), "06:**");
    EXPECT_EQ(at(2, cal_Idx), "2");
    EXPECT_EQ(at(2, cal_Direct_Event), "3703010101010000FFFFFF");
    EXPECT_EQ(at(3, cal_Idx), "");

    // Removing works on the current row. The row below moves up, and the folder follows at once:
    // with one row left, 2.txt must be gone.
    cal->evtab->setCurrentCell(1, 0);
    cal->RemoveItem1Click();
    EXPECT_EQ(at(1, cal_Direct_Event), "3703010101010000FFFFFF");
    EXPECT_FALSE(fs::exists(dir / "2.txt"));

    // Each line is a value, a tab and a caption, and a value may be empty, as the date is here.
    // The file is number 40 but lands in row 2, so rows follow the order of the files and not
    // their numbers, and a file with just the first few lines is accepted.
    std::ofstream(dir / "40.txt", std::ios::binary) << "10:15\tTime\r\n\tDate\r\nBy hand\tEvent Name\r\n";
    cal->update_caption();
    EXPECT_EQ(at(2, cal_Event_Name), "By hand");
    EXPECT_EQ(at(2, cal_Time), "10:15");
}

// nodeplan's page shows and keeps domora's rows; domora's tab shows the
// row nodeplan's "Add To Scheduler" writes.
TEST_F(CalendarTest, NodeplanAndDomoraReadEachOthersRows) {
    set(1, cal_Hour, "21");
    set(1, cal_Minute, "30");
    cal->setCell(1, cal_Event_Name, "Kitchen lights on");
    // Saves without leaving the tab, so nodeplan's page finds the row on disk.
    cal->UpdateData1Click();

    // The page and window must outlive np, which is given pointers to them, so they are declared
    // first.
    QWidget page;
    QWidget window;
    nodeplan::SchedulerPage np(&page, &window, g.path, [] { return std::string("055003"); }, {});
    np.loadschedulerrows();
    EXPECT_EQ(np.cell(1, cal_Event_Name), "Kitchen lights on");
    EXPECT_EQ(np.cell(1, cal_Time), "21:30");
    EXPECT_EQ(np.cell(1, cal_Hour), "21");

    nodeplan::ScheduleChoice choice;
    // The hour and the year are left at their defaults on purpose; the checks below show what
    // domora makes of them.
    choice.kind = nodeplan::ScheduleChoice::Multiple;
    choice.dayPos = 15;
    choice.dayText = "15";
    choice.monPos = 3;
    choice.dowPos = 1;
    choice.minPos = 30;
    choice.minText = "30";
    np.evtab->setCurrentCell(2, 0);
    // The event text is hex bytes: 37 03 is the address 55,3, then 02 is the event and the next 02
    // its first argument, which domora's columns must show as 2 and 2.
    np.addToScheduler(nodeplan::schedulerRow("Night", "37030202010000000000", "055003", "Kitchen", choice, 28, 2));
    // An unchanged page means the row is already on disk, where domora's reload can find it.
    EXPECT_FALSE(np.changed);

    cal->update_caption();
    EXPECT_EQ(at(1, cal_Event_Name), "Kitchen lights on");
    EXPECT_EQ(at(2, cal_Event_Name), "Night");
    EXPECT_EQ(at(2, cal_Day), "15");
    EXPECT_EQ(at(2, cal_Month), "3");
    EXPECT_EQ(at(2, cal_Year), "0");
    EXPECT_EQ(at(2, cal_DOW), "1");
    // 24 lies outside the hours 0 to 23 and stands for any hour, which is why the time column
    // shows "**:30".
    EXPECT_EQ(at(2, cal_Hour), "24");
    EXPECT_EQ(at(2, cal_Minute), "30");
    EXPECT_EQ(at(2, cal_Event_ID), "2");
    EXPECT_EQ(at(2, cal_Arg1), "2");
    EXPECT_EQ(at(2, 26), "Kitchen");
    EXPECT_EQ(at(2, cal_Time), "**:30");
}

} // namespace
