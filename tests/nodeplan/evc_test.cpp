// The Event Creator offscreen, against simulated controllers on their own
// loopback addresses: Run Now, Accept into a label, the command controls, the
// macros and user events of the main device folder, and the schedule that
// goes into the scheduler grid and comes back through its "Edit".
#include "nodeplan/app/app.h"

#include "common/calendarrows.h"
#include "common/textfile.h"
#include "ethsim.h"
#include "fixture.h"
#include "kitchen_node.h"
#include "nodeplan/app/form.h"
#include "nodeplan/pages/scheduler.h"

#include <QAction>
#include <QCalendarWidget>
#include <QComboBox>
#include <QLocale>
#include <QRadioButton>
#include <QTableWidget>
#include <QTimeEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include "support/testpaths.h"

namespace {

namespace fs = std::filesystem;
using nodeplan::SchedulerPage;
using nodeplan::eventcreator::ScheduleControls;
using nodeplan::eventcreator::TEventCreatorF;
using nodeplantest::readText;
using nodeplantest::writeText;

// An installation with a controller, Kitchen Node at 000201, and a bus device, Hall at 055001.
// SetUp starts the App on it; tests that send events then open simulated controllers, which take
// the App's key.
class EventCreatorTest : public nodeplantest::Installation {
protected:
    void SetUp() override {
        Installation::SetUp();
        // Names and hex events pair up by line. In 00C92100020000000000, 00 C9 is the address 000
        // 201, 21 is command 33, the Set Output of the table below, and 00 and 02 are its two
        // arguments.
        nodeplantest::writeKitchenNode(
            base_, "Lamp ON\r\nLamp OFF\r\n", "00C92100010000000000\r\n00C92100020000000000\r\n",
            "Set Output\t33\tOutput\t\"OutputNames.txt\"\tState\t\"OutputChange.txt\"\r\n"
            "Analogue Level\t12\tInput\t1\t8\tLow High\t0\t0\tLow\t0\t0\tHigh High\t0\t0\tHigh\t0\t0\r\n");
        const fs::path dev = base_ / "000201";
        std::string adc;
        // Line i reads i * 10 mV, so a text gives away its index: item 300 is 3000 mV.
        for (int i = 0; i < 1024; ++i) adc += std::to_string(i * 10) + " mV\r\n";
        writeText(dev / "ADCS/Adc 3.txt", adc);
        // A bus device of domora's mobile lists.
        writeText(base_ / "mobile/Hall.txt", "Light ON\r\nLight OFF\r\n");
        // 37 01 at the start is 55 and 1, the address 055001 of Hall.
        writeText(base_ / "mobile/Hall.dxt", "37012101010000000000\r\n37012101000000000000\r\n");
        // Comes last: the tests read the device and event lists without a reload, so the files
        // must exist when the App starts.
        app_ = nodeplantest::startKitchenNode(base_);
    }

    TEventCreatorF& evc() { return app_->eventCreator(); }
    // The main window's grid, filled as its first activation fills it.
    SchedulerPage& scheduler() {
        SchedulerPage& page = *app_->form().scheduler;
        page.loadschedulerrows();
        return page;
    }
    // Gives the cells that say when a row runs, in the order of the tests' expected values; the
    // display texts in cal_Date and cal_Time are checked apart.
    static std::vector<std::string> schedule(const common::CalendarRow& r) {
        using namespace common;
        return {r[cal_Day], r[cal_Month], r[cal_Year], r[cal_DOW], r[cal_Hour], r[cal_Minute]};
    }
    // Acts as a user's choice: Qt emits activated only for user actions, not for setCurrentIndex,
    // so it is emitted here by hand.
    void choose(QComboBox* box, int index) {
        box->setCurrentIndex(index);
        emit box->activated(index);
    }

    // A controller at the loopback address of (h, l) on the link's port.
    std::unique_ptr<ethsim::Controller> device(int h, int l) {
        ethsim::Config cfg;
        // The simulator takes the key from the App's state, so app_ must exist before a device is
        // made.
        cfg.key = app_->state().key;
        auto c = std::make_unique<ethsim::Controller>(cfg);
        QString error;
        // EXPECT and not ASSERT, because a failing ASSERT returns without a value and does not
        // compile in a function that returns one.
        EXPECT_TRUE(c->listen(QHostAddress(QString("127.168.%1.%2").arg(h).arg(l)), 9876, &error))
            << error.toStdString();
        return c;
    }

    // Declared before app_, so it is set before the App starts and, as members are destroyed in
    // reverse order, outlives it.
    support::EnvGuard loopback_{"DOMORA_LOOPBACK_DEVICES", "1"};
    std::unique_ptr<nodeplan::App> app_;
};

TEST_F(EventCreatorTest, DevicesAndTheirEventLists) {
    EXPECT_EQ(evc().windowTitle(), "Event Creator for Domora");
    ASSERT_EQ(evc().DeviceName->count(), 2);
    EXPECT_EQ(evc().DeviceName->itemText(0), "Kitchen Node");
    EXPECT_EQ(evc().DeviceName->itemText(1), "Hall");
    EXPECT_EQ(evc().DeviceAddress->itemText(1), "055001");
    EXPECT_EQ(evc().EventToRun->count(), 2);
    EXPECT_EQ(evc().EventToRun->currentIndex(), -1);
    // The device folder gets its any-byte list.
    EXPECT_EQ(common::readLines(base_ / "000201/hexdigit.cfg")->at(255), "FF");
    choose(evc().DeviceName, 1);
    EXPECT_EQ(evc().chosenCode(), "055001");
    EXPECT_EQ(evc().EventToRun->itemText(1), "Light OFF");
}

TEST_F(EventCreatorTest, RunNowReachesTheControllerAndTheHub) {
    auto controller = device(0, 201);
    auto hub = device(0, 254);
    // A listed event of the controller.
    choose(evc().EventToRun, 1);
    evc().RunNow->click();
    // The event arrives over a socket, so the test waits for it; ASSERT keeps events()[0] from
    // being read when nothing came.
    ASSERT_TRUE(nodeplantest::waitUntil([&] { return controller->events().size() == 1; }));
    EXPECT_EQ(ethsim::eventText(controller->events()[0]), "00C92100020000000000");
    ASSERT_TRUE(nodeplantest::waitUntil([&] { return evc().panels[0]->text() == "Event Sent OK."; }));
    // A bus device's event goes through the hub.
    choose(evc().DeviceName, 1);
    choose(evc().EventToRun, 0);
    evc().RunNow->click();
    ASSERT_TRUE(nodeplantest::waitUntil([&] { return hub->events().size() == 1; }));
    EXPECT_EQ(ethsim::eventText(hub->events()[0]), "37012101010000000000");
    // No listed event: the command controls' event to the chosen device.
    choose(evc().DeviceName, 0);
    evc().loadeventsmatrix();
    choose(evc().cmdname, 0);
    choose(evc().args[0], 1);
    choose(evc().args[1], 1);
    evc().RunNow->click();
    ASSERT_TRUE(nodeplantest::waitUntil([&] { return controller->events().size() == 2; }));
    // 00 C9 is the device, 21 is command 33, and the two items at index 1 give the argument bytes
    // 01 01.
    EXPECT_EQ(ethsim::eventText(controller->events()[1]), "00C92101010000000000");
    EXPECT_EQ(hub->events().size(), 1u);
}

TEST_F(EventCreatorTest, AcceptWritesTheLabel) {
    QLabel label(QStringLiteral("N/A"));
    // The hint holds device, event name and event hex, parted by semicolons; the label's text is
    // the first two of these.
    label.setToolTip(QStringLiteral("Kitchen Node;Lamp OFF;00C92100020000000000"));
    QStringList accepted;
    evc().openForLabel(&label, [&](const QString& caption, const QString& hint) { accepted << caption << hint; });
    EXPECT_TRUE(evc().isVisible());
    EXPECT_TRUE(evc().AddToScheduler->isHidden());
    // The hint preselected device and event, and the event shows as a command.
    EXPECT_EQ(evc().EventToRun->currentText(), "Lamp OFF");
    EXPECT_EQ(evc().cmd->text(), "Cmd"); // no table before the first activation
    evc().Accept->click();
    EXPECT_FALSE(evc().isVisible());
    EXPECT_EQ(label.text(), "Kitchen Node;Lamp OFF");
    EXPECT_EQ(label.toolTip(), "Kitchen Node;Lamp OFF;00C92100020000000000");
    EXPECT_EQ(accepted, QStringList({"Kitchen Node;Lamp OFF", "Kitchen Node;Lamp OFF;00C92100020000000000"}));
    // Nothing chosen: "N/A" and no hint.
    QLabel other(QStringLiteral("old"));
    other.setToolTip(QStringLiteral("old hint"));
    evc().openForLabel(&other);
    choose(evc().DeviceName, 0);
    evc().AcceptClick();
    EXPECT_EQ(other.text(), "N/A");
    EXPECT_EQ(other.toolTip(), "");
    EXPECT_FALSE(evc().openedForLabel());
    // Accept does nothing unless opened for a label.
    evc().AcceptClick();
    EXPECT_EQ(other.text(), "N/A");
}

// "Add To Scheduler" writes the chosen event with the schedule of the
// controls into the grid's current row, and the page saves the rows where
// domora's calendar reads them too.
TEST_F(EventCreatorTest, AddToSchedulerWritesTheScheduleIntoTheCurrentRow) {
    SchedulerPage& page = scheduler();
    ScheduleControls& sc = *evc().schedule;
    EXPECT_TRUE(sc.multipleevents->isChecked()) << "the choice starts on Multiple Executions";
    EXPECT_EQ(sc.hour->currentText(), "Any");
    EXPECT_EQ(sc.min->currentText(), "Any");
    // The date texts use month and day names of the system locale, so the expected ones are built
    // from it and not fixed in English.
    const QLocale system = QLocale::system();
    const QString mar = system.monthName(3, QLocale::ShortFormat), mon = system.dayName(1, QLocale::ShortFormat);
    struct Case {
        const char* what;
        std::function<void()> set;
        std::vector<std::string> cells; // day, month, year, DOW, hour, minute
        QString date, time;
    };
    // The cases run in order on the same controls. The first relies on the untouched year and hour
    // being any, stored as 0 and 24; the last needs the date and time that the third one left in
    // the calendar. Not available is stored as a moment of its own, 1 January 2255 at 1:01.
    const Case cases[] = {
        {"15 March, any year, Monday, any hour, minute 30",
         [&] {
             // The index is also the stored value here: 15, 3, 1 and 30. For day, month and
             // weekday, item 0 means any.
             sc.dom->setCurrentIndex(15);
             sc.mon->setCurrentIndex(3);
             sc.dow->setCurrentIndex(1);
             sc.min->setCurrentIndex(30);
         },
         {"15", "3", "0", "1", "24", "30"},
         "15 " + mar + " **** (" + mon + ")",
         "**:30"},
        {"any day of 2013 at 7:05",
         [&] {
             sc.dom->setCurrentIndex(0);
             sc.mon->setCurrentIndex(0);
             sc.dow->setCurrentIndex(0);
             // Year items count from 2000, so item 13 is stored as 2013.
             sc.year->setCurrentIndex(13);
             sc.hour->setCurrentIndex(7);
             sc.min->setCurrentIndex(5);
         },
         {"0", "0", "2013", "0", "7", "5"},
         "** *** 2013 (**)",
         "7:5"},
        {"once, 20 June 2014 at 08:45",
         [&] {
             sc.CalendarExecution->click();
             sc.MonthCalendar1->setSelectedDate(QDate(2014, 6, 20));
             sc.DateTimePicker1->setTime(QTime(8, 45));
         },
         {"20", "6", "2014", "0", "8", "45"},
         system.toString(QDate(2014, 6, 20), "dd MMM yyyy"),
         "08:45"},
        {"not available",
         [&] { sc.NonAvailableEvent->click(); },
         {"1", "1", "2255", "0", "1", "1"},
         "-- --- ---- (---)",
         "--:--"},
        {"once after N/A, calendar untouched: the calendar's moment",
         [&] { sc.CalendarExecution->click(); },
         {"20", "6", "2014", "0", "8", "45"},
         system.toString(QDate(2014, 6, 20), "dd MMM yyyy"),
         "08:45"},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Grid rows are filled from 1 and cal_Idx holds the same number, while the rows read back
        // from the files count from 0.
        ++row;
        // The current cell decides which row AddToScheduler writes to, so it is set before the
        // click.
        page.evtab->setCurrentCell(row, common::cal_Event_Name);
        evc().show();
        choose(evc().EventToRun, 1);
        c.set();
        evc().AddToScheduler->click();
        EXPECT_FALSE(evc().isVisible());
        const common::CalendarRow r = page.row(row);
        EXPECT_EQ(schedule(r), c.cells);
        EXPECT_EQ(QString::fromStdString(r[common::cal_Date]), c.date);
        EXPECT_EQ(QString::fromStdString(r[common::cal_Time]), c.time);
        EXPECT_EQ(r[common::cal_Idx], std::to_string(row));
        // The event's hex is also split over cells: 00 C9 gives 000 and 201, 21 gives 33, and the
        // second argument byte 02 gives 2. Column 26 holds the device name.
        EXPECT_EQ(
            (std::vector<std::string>{r[common::cal_Event_Name], r[common::cal_Direct_Event], r[common::cal_AdrH],
                                      r[common::cal_AdrL], r[common::cal_Event_ID], r[common::cal_Arg2], r[26]}),
            (std::vector<std::string>{"Lamp OFF", "00C92100020000000000", "000", "201", "33", "2", "Kitchen Node"}));
        EXPECT_FALSE(page.changed) << "saved at once";
    }
    const auto files = common::readCalendarRows(base_, "000201", common::defaultCalendarCaptions().size(), 256);
    ASSERT_EQ(files.rows.size(), std::size(cases)) << files.error;
    EXPECT_EQ(schedule(files.rows[0]), cases[0].cells);
    EXPECT_EQ(files.rows[3][common::cal_Date], "-- --- ---- (---)");
    EXPECT_EQ(files.rows[4][26], "Kitchen Node");

    // Nothing happens without a chosen event.
    page.evtab->setCurrentCell(7, common::cal_Event_Name);
    evc().EventToRun->setCurrentIndex(-1);
    evc().AddToSchedulerClick();
    EXPECT_EQ(page.cell(7, common::cal_Event_Name), "");
}

// "Edit" shows the window for the current row with its device, event and
// schedule; adding it again gives the same row.
TEST_F(EventCreatorTest, EditShowsTheRowAndAddsItBackUnchanged) {
    SchedulerPage& page = scheduler();
    ScheduleControls& sc = *evc().schedule;
    auto add = [&](int row, const std::function<void()>& set) {
        page.evtab->setCurrentCell(row, 0);
        choose(evc().EventToRun, 1);
        set();
        evc().AddToSchedulerClick();
    };
    add(1, [&] {
        sc.CalendarExecution->click();
        sc.MonthCalendar1->setSelectedDate(QDate(2014, 6, 20));
        sc.DateTimePicker1->setTime(QTime(8, 45));
    });
    add(2, [&] { sc.NonAvailableEvent->click(); });
    add(3, [&] {
        // Needed because row 2 left the choice on NonAvailableEvent.
        sc.multipleevents->click();
        sc.dom->setCurrentIndex(0);
        sc.mon->setCurrentIndex(3);
        sc.year->setCurrentIndex(13);
        sc.dow->setCurrentIndex(1);
        sc.hour->setCurrentIndex(24);
        sc.min->setCurrentIndex(30);
    });
    add(4, [&] {
        sc.CalendarExecution->click();
        sc.MonthCalendar1->setSelectedDate(QDate(2013, 5, 31));
        sc.DateTimePicker1->setTime(QTime(7, 5));
    });

    // Leave the window on other choices, then edit each row.
    auto scramble = [&] {
        // None of these items, dates and times occurs in the rows added above, so a control that
        // Edit failed to set would show up in the checks.
        choose(evc().EventToRun, 0);
        sc.multipleevents->click();
        for (QComboBox* box : {sc.dom, sc.dow, sc.mon, sc.year, sc.hour, sc.min}) box->setCurrentIndex(2);
        sc.MonthCalendar1->setSelectedDate(QDate(2020, 1, 2));
        sc.DateTimePicker1->setTime(QTime(23, 59));
        evc().hide();
    };
    auto edit = [&](int row) {
        // Scrambling also hides the window, so its being visible shows that Edit1 opened it. It
        // opens for the scheduler, with the add button shown and Accept hidden.
        scramble();
        page.evtab->setCurrentCell(row, 0);
        page.Edit1->trigger();
        EXPECT_TRUE(evc().isVisible());
        EXPECT_FALSE(evc().AddToScheduler->isHidden());
        EXPECT_TRUE(evc().Accept->isHidden());
        EXPECT_EQ(evc().EventToRun->currentText(), "Lamp OFF");
    };
    // Row 4 is checked apart below, as its 31st is not shown in the calendar.
    for (int row : {1, 2, 3}) {
        SCOPED_TRACE(row);
        const common::CalendarRow before = page.row(row);
        edit(row);
        evc().AddToScheduler->click();
        EXPECT_EQ(page.row(row), before);
    }
    edit(2);
    EXPECT_TRUE(sc.NonAvailableEvent->isChecked());
    edit(3);
    EXPECT_TRUE(sc.multipleevents->isChecked());
    EXPECT_EQ(sc.year->currentText(), "2013");
    EXPECT_EQ(sc.hour->currentText(), "Any");
    // A 31st is not shown in the calendar; the valid time is, and the row
    // stays a once row.
    edit(4);
    EXPECT_TRUE(sc.CalendarExecution->isChecked());
    // The date is still the one scramble set, while the time below comes from the row.
    EXPECT_EQ(sc.MonthCalendar1->selectedDate(), QDate(2020, 1, 2));
    EXPECT_EQ(sc.DateTimePicker1->time(), QTime(7, 5));
}

// "Update Device" saves the rows and encodes them into the image's
// scheduler table, as the settings save does.
TEST_F(EventCreatorTest, UpdateDeviceEncodesTheSchedulerTable) {
    const fs::path data = fs::path(testpaths::sourceDir()) / "data";
    // The image files must be in place before activate, as the lookup of FlMiN depends on them.
    // copy_file throws on failure, which fails the test.
    for (const char* f : {"comp_ethernet.bin", "Linkora.bin", "comp_eth.cfg"}) fs::copy_file(data / f, base_ / f);
    app_->form().activate();
    auto& img = app_->form().deviceImage;
    ASSERT_GE(img.findconfigparam("FlMiN"), 0);
    // Item 0 of NewValue belongs to the first table entry, which grid row 1 fills. The index found
    // is used unchecked, so the label must exist.
    auto first = [&img](const char* label) { return img.ConfigParams[img.findconfigparam(label)].NewValue.at(0); };
    // Rules out a 30 that was there from the start, which would let the minute's check pass
    // without an update.
    ASSERT_NE(first("FlMiN"), 30);

    SchedulerPage& page = scheduler();
    ScheduleControls& sc = *evc().schedule;
    page.evtab->setCurrentCell(1, 0);
    choose(evc().EventToRun, 1);
    sc.dom->setCurrentIndex(15);
    sc.mon->setCurrentIndex(5);
    sc.dow->setCurrentIndex(3);
    sc.hour->setCurrentIndex(12);
    sc.min->setCurrentIndex(30);
    evc().AddToSchedulerClick();
    page.UpdateDevice1->trigger();
    const char* labels[] = {"FlMiN",     "FlHoUr",    "FlDaYm",  "FlMoNtH", "FlYeAr",
                            "FlDeVaDrH", "FlDeVaDrL", "FlEvEnT", "FlArG1",  "FlArG2"};
    std::vector<int> got;
    for (const char* l : labels) got.push_back(first(l));
    // Minute 30, hour 12 and day 15 go in as they are. 0x35 joins weekday 3 in the high four bits
    // with month 5 in the low four. The year was left at any, which gives 0. The rest is the
    // event: address 0 and 0xC9 (201), command 0x21 (33), arguments 0 and 2.
    EXPECT_EQ(got, (std::vector<int>{30, 12, 15, 0x35, 0, 0, 0xC9, 0x21, 0, 2}));
}

TEST_F(EventCreatorTest, AnalogueLevelCommandLoadsTheValueTable) {
    evc().loadeventsmatrix();
    choose(evc().cmdname, 1);
    EXPECT_EQ(evc().cmd->text(), "12");
    choose(evc().args[0], 2); // analogue input 3
    // One item for each line of Adc 3.txt, the table of the input just chosen; the list of levels
    // in args[1] is equally long.
    ASSERT_EQ(evc().args[2]->count(), 1024);
    ASSERT_EQ(evc().args[1]->count(), 1024);
    // The text of item n is n / 256, the high byte of the level: 255 still gives 0 and 256 gives
    // 1.
    EXPECT_EQ(evc().args[1]->itemText(255), "0");
    EXPECT_EQ(evc().args[1]->itemText(256), "1");
    choose(evc().args[2], 300);
    EXPECT_EQ(evc().args[1]->currentIndex(), 300);
    const std::string text = evc().buildeventhex();
    // 00 C9 is the device, 0C is command 12 and 02 is the index of input 3. Level 300 is 0x012C,
    // written high byte first as 01 2C.
    EXPECT_EQ(text, "00C90C02012C00000000");
    // Shown again, the event selects the same items.
    choose(evc().args[2], 0);
    // The value list was moved to item 0 first, so 300 can only come back from the event bytes: 1
    // * 256 + 44.
    evc().showEventBytes(*nodeplan::eventcreator::eventBytes(text));
    EXPECT_EQ(evc().args[0]->currentIndex(), 2);
    EXPECT_EQ(evc().args[1]->currentIndex(), 300);
    EXPECT_EQ(evc().args[2]->currentIndex(), 300);
    EXPECT_EQ(evc().args[2]->currentText(), "3000 mV");
}

} // namespace
