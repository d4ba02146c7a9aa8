// nodeplan's scheduler page: the rows "Add To Scheduler" builds for each
// schedule choice, the pick lists and language files written when missing,
// and the grid's save with one row left out.
#include "nodeplan/pages/scheduler.h"

#include "support/qt_app.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <QTableWidget>

#include <fstream>

namespace {

namespace fs = std::filesystem;
using namespace nodeplan;
using namespace common;

// Gives each test an empty folder with db/events in it, which stands for the installation
// directory.
class SchedulerTest : public ::testing::Test {
protected:
    // The Qt application comes first because the grid test creates widgets. Only the default
    // locale is fixed here; QLocale::system() still follows the machine.
    void SetUp() override {
        support::qtApp();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        ASSERT_TRUE(dir_.valid());
        fs::create_directories(dir_.path() / "db/events");
    }
    support::TempDir dir_{"nodeplan-scheduler"};
};

// Builds a row for each schedule kind and lets scheduleKindOf recover the kind from the cells
// alone, so both functions must agree on how a kind is stored.
TEST_F(SchedulerTest, ScheduleChoicesBecomeRows) {
    // Positions are pick list indexes. Year 0 and hour 24 are the "any" choices, shown as **** and
    // **, while the cells keep the plain numbers.
    ScheduleChoice repeat;
    repeat.dayPos = 15;
    repeat.dayText = "15";
    repeat.monPos = 3;
    repeat.yearPos = 0;
    repeat.dowPos = 1;
    repeat.hourPos = 24;
    repeat.minPos = 30;
    repeat.minText = "30";
    // The date text uses the system locale's month and day names, so the expected text is built
    // from the same locale instead of fixed English words.
    const QLocale system = QLocale::system();
    CalendarRow r = schedulerRow("Night", "030A020501FF00000000", "003010", "Hall", repeat, 28, 4);
    ASSERT_EQ(r.size(), 28u);
    EXPECT_EQ((std::vector<std::string>{r[cal_Day], r[cal_Month], r[cal_Year], r[cal_DOW], r[cal_Hour], r[cal_Minute]}),
              (std::vector<std::string>{"15", "3", "0", "1", "24", "30"}));
    EXPECT_EQ(QString::fromStdString(r[cal_Date]), "15 " + system.monthName(3, QLocale::ShortFormat) + " **** (" +
                                                       system.dayName(1, QLocale::ShortFormat) + ")");
    EXPECT_EQ(r[cal_Time], "**:30");
    EXPECT_EQ(r[cal_Idx], "4");
    // The event code is split into bytes and written in decimal: 03 and 0A become the address
    // parts 003 and 010, padded to three digits, then 02 is the event, and 05, 01, FF, 00, 00 are
    // the arguments 5, 1, 255, 0, 0.
    EXPECT_EQ((std::vector<std::string>{r[cal_AdrH], r[cal_AdrL], r[cal_Event_ID], r[cal_Arg1], r[cal_Arg2],
                                        r[cal_Arg3], r[cal_Arg4], r[cal_Arg5]}),
              (std::vector<std::string>{"003", "010", "2", "5", "1", "255", "0", "0"}));
    EXPECT_EQ(r[cal_Signal_Name], "Night");
    EXPECT_EQ(r[cal_Device_Type], "");
    EXPECT_EQ(r[26], "Hall");
    EXPECT_EQ(scheduleKindOf(r), ScheduleChoice::Multiple);

    ScheduleChoice na;
    na.kind = ScheduleChoice::NotAvailable;
    r = schedulerRow("Night", "macro:Evening", "003010", "Hall", na, 26, 1);
    EXPECT_EQ(r.size(), 26u) << "the device name needs column 26";
    // 2255 is the last year of the pick list and marks a row that is not available.
    EXPECT_EQ(r[cal_Year], "2255");
    EXPECT_EQ(r[cal_Date], "-- --- ---- (---)");
    EXPECT_EQ(r[cal_Time], "--:--");
    EXPECT_EQ(r[cal_Event_ID], "") << "a macro reference has no event bytes";
    EXPECT_EQ(scheduleKindOf(r), ScheduleChoice::NotAvailable);

    ScheduleChoice once;
    once.kind = ScheduleChoice::Once;
    // The arguments are year, month, day, hour and minute. The cells hold 7 and 5 unpadded, while
    // the time text pads them to 07:05.
    once.once = readcalendar(2013, 5, 31, 7, 5);
    r = schedulerRow("Night", "030A020501FF00000000", "003010", "Hall", once, 28, 1);
    EXPECT_EQ((std::vector<std::string>{r[cal_Day], r[cal_Month], r[cal_Year], r[cal_DOW], r[cal_Hour], r[cal_Minute]}),
              (std::vector<std::string>{"31", "5", "2013", "0", "7", "5"}));
    EXPECT_EQ(r[cal_Time], "07:05");
    EXPECT_EQ(scheduleKindOf(r), ScheduleChoice::Once);
    // Only the year changes here, yet the kind turns from Once to Multiple, so the year cell
    // decides between the two.
    r[cal_Year] = "";
    EXPECT_EQ(scheduleKindOf(r), ScheduleChoice::Multiple) << "an empty year counts as 2000";
}

TEST_F(SchedulerTest, PickListsAndLanguageFilesAreWrittenWhenMissing) {
    std::ofstream(dir_.path() / "Scheduler.cfg"); // no clash with the folder
    fs::create_directories(dir_.path() / "Scheduler");
    // Three entries instead of a full week make it plain whether the file was kept or replaced by
    // the default.
    std::ofstream(dir_.path() / "Scheduler/dow.cfg", std::ios::binary) << "Any\r\nPn\r\nWt\r\n";
    const SchedulePickLists lists = loadschedulepicklists(dir_.path());
    EXPECT_EQ(lists.error, "");
    EXPECT_EQ(lists.dom.size(), 32);
    EXPECT_EQ(lists.dow, (QStringList{"Any", "Pn", "Wt"})) << "an existing list is kept";
    EXPECT_EQ(lists.year.size(), 256);
    EXPECT_EQ(lists.year.last(), "2255");
    EXPECT_EQ(lists.hour.size(), 25);
    // "Any" follows the real values, so hour 24 comes after 0 to 23 and minute 60 after 0 to 59.
    // Rows store these positions, so the order of the lists matters.
    EXPECT_EQ(lists.hour.at(24), "Any");
    EXPECT_EQ(lists.min.at(60), "Any");
    EXPECT_TRUE(fs::exists(dir_.path() / "Scheduler/min.cfg"));

    EXPECT_EQ(loadgridcaptions(dir_.path(), 1033), "");
    std::ifstream evf(dir_.path() / "Lang/1033.evf", std::ios::binary);
    // The first 19 bytes are the first two captions with their line ends: 6 for None and 13 for
    // Device Name.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(evf), {}).substr(0, 19), "None\r\nDevice Name\r\n");
    EXPECT_TRUE(fs::exists(dir_.path() / "Lang/1033.evg"));
}

TEST_F(SchedulerTest, RemovingARowRenumbersTheRest) {
    QWidget page, window;
    SchedulerPage np(&page, &window, dir_.path(), [] { return std::string("003010"); }, {});
    // Loading must come first: it sizes the grid, and item() returns null for a cell that has no
    // item yet.
    np.loadschedulerrows();
    EXPECT_TRUE(fs::exists(dir_.path() / "db/events/column-names.txt"));
    EXPECT_EQ(np.evtab->columnCount(), 28);
    for (int r = 1; r <= 5; ++r) {
        np.evtab->item(r, cal_Idx)->setText(QString::number(r));
        np.evtab->item(r, cal_Event_Name)->setText(QStringLiteral("Event %1").arg(r));
    }
    np.evtab->item(7, cal_Hour)->setText("3"); // no number, no name: not saved
    // Row 3 is left out, so rows 4 and 5 move up to 3 and 4 and take new numbers. Five named rows
    // therefore leave files up to 4.txt, and grid row 5 ends up empty.
    np.saveschedulerrows(3);
    EXPECT_TRUE(fs::exists(dir_.path() / "db/events/003010/4.txt"));
    EXPECT_FALSE(fs::exists(dir_.path() / "db/events/003010/5.txt"));
    EXPECT_EQ(np.cell(3, cal_Event_Name), "Event 4");
    EXPECT_EQ(np.cell(3, cal_Idx), "3");
    EXPECT_EQ(np.cell(5, cal_Event_Name), "");
}

} // namespace
