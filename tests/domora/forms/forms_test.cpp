/*
 * Runs the results window and the main form inside one real QApplication and checks what a user or
 * the engine would notice: lines, timers, menu entries, hook calls and started programs. A test
 * first fills the globals with switches, then builds the results window, then the main form, which
 * takes references to the globals, hooks, window, loop timer and update switches. Lines sent with
 * admem reach the window through the event loop, so a test lets the loop run before it reads them.
 * Lines given to addMessage, or written while the window is built, can be read at once.
 */
#include "domora/forms/main_form.h"
#include "domora/forms/results_form.h"

#include "common/textfile.h"
#include "domora/core/results.h"
#include "domora/queue/eventqueue.h"
#include "domora/queue/looptimer.h"
#include "domora/startup/startup.h"
#include "platform/tray.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <fstream>
#include <thread>
#include <unistd.h>
#include "support/testpaths.h"

namespace fs = std::filesystem;

namespace {

// Qt allows one application object per process, so every test shares this one; the first call
// creates it. QApplication keeps referring to argc and argv for its whole life, which is why both
// are static here.
QApplication& app() {
    static int argc = 1;
    static char name[] = "test_domora";
    static char* argv[] = {name, nullptr};
    // Never destroyed: Qt's own statics may be gone by the time a static
    // application object would be.
    static QApplication* a = new QApplication(argc, argv);
    return *a;
}

// GoogleTest builds a new fixture for each test, so globals, loop timer and switches never carry
// over from one test to the next. Windows made in a test body are locals and are gone before these
// members, which they refer to.
class FormsTest : public ::testing::Test {
protected:
    // The application must exist before a test creates its first widget, hence app() comes first.
    // Only base/bin and tmp are made here; whatever else turns up under base comes from the code
    // being run. copy_file throws when keymaterial.cfg is not in the build's bin folder, and the
    // test then fails before its body.
    void SetUp() override {
        app();
        root_ = temp_.path();
        fs::create_directories(root_ / "base/bin");
        fs::create_directories(root_ / "tmp");
        fs::copy_file(fs::path(testpaths::buildBin()) / "keymaterial.cfg", root_ / "base/keymaterial.cfg");
        // The path ends in a slash; the test that builds its own base folders writes it in the
        // same form.
        g_.path = (root_ / "base").native() + "/";
        g_.tempDir = root_ / "tmp";
    }
    support::TempDir temp_{"domora-forms"};
    fs::path root_;
    // Switches go into args before a window is constructed, since the constructors act on them:
    // the help text, for one, is there as soon as the window is.
    domora::Globals g_;
    // The engine's: the main loop's timer and the update sequence's switches.
    domora::LoopTimer loop_;
    domora::UpdateSwitches switches_;
};

// The three writers may interleave in any way; what must hold is the order within each one.
// joining them before the event loop runs shows that admem does not wait for the GUI thread, since
// a waiting call would hang here.
TEST_F(FormsTest, LinesFromOtherThreadsArriveInOrderWithoutWaiting) {
    domora::Tresults results(g_);
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) domora::admem("t" + std::to_string(t) + " " + std::to_string(i));
        });
    // The callers finish before the GUI thread looks at a single line.
    for (auto& t : threads) t.join();
    // Sent after the joins, so its text must come last. The line break splits it into two rows,
    // which makes 3 x 200 + 2 = 602.
    domora::admem("two\r\nlines", domora::LineColor::Red);
    QCoreApplication::processEvents();
    const QStringList lines = results.lines();
    ASSERT_EQ(lines.size(), 602);
    // next[t] is the number expected from writer t. For "t1 0", "t0 0", "t1 1" it goes from
    // {0,0,0} to {1,2,0}; a lost, repeated or swapped line breaks the count.
    int next[3] = {0, 0, 0};
    for (int i = 0; i < 600; ++i) {
        const QStringList parts = lines[i].split(' ');
        const int t = parts[0].mid(1).toInt();
        EXPECT_EQ(parts[1].toInt(), next[t]++) << lines[i].toStdString();
    }
    EXPECT_EQ(lines[600], "two");
    EXPECT_EQ(lines[601], "lines");
}

// A line about a file names it as it reads on disk: the window shows the
// page's text, and the path in each message became that text where the
// message was made.
TEST_F(FormsTest, FileNamesInLinesReadAsOnDisk) {
    domora::Tresults results(g_);
    const std::string name = "\xC5\x9A" "wiat\xC5\x82o dzienne.txt"; // UTF-8, as the folder lists it
    const QString shown = QString::fromUtf8(name.c_str());
    // This folder carries the file's name, so reading it as a settings file must fail. The "gone"
    // folder used by the other two cases is never created, so writing into it or copying from it
    // fails too.
    fs::create_directories(root_ / name);
    struct Case {
        const char* what;
        std::function<void()> say;
    } cases[] = {
        {"a file that cannot be written",
         [&] {
             const auto r = common::replaceFileAtomically(root_ / "gone" / name, "1\r\n", common::Durability::Snapshot);
             ASSERT_FALSE(r);
             domora::admem(r.error, domora::LineColor::Red);
         }},
        {"a settings file that is a folder",
         [&] { domora::admem(common::readSettings(root_ / name, {"x"}, true).message, domora::LineColor::Red); }},
        {"a failed step of the file system",
         [&] { domora::guarded("Step: ", [&] { fs::copy_file(root_ / "gone" / name, root_ / "copy"); }); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty window, so the single line found afterwards belongs to
        // the message just provoked.
        results.ClearResults1Click();
        c.say();
        QCoreApplication::processEvents();
        const QStringList lines = results.lines();
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines[0].contains(shown)) << lines[0].toStdString();
        // "wiat" is the plain-letter middle of the name and survives a wrong conversion of the
        // letters around it. Equal counts therefore mean that no mention of the name in the line
        // is garbled, even if the message names the file twice.
        EXPECT_EQ(lines[0].count(shown), lines[0].count(QStringLiteral("wiat"))) << lines[0].toStdString();
    }
}

// Ten lines too many push out the ten oldest, "0" to "9". The first one left is "10" and the last
// is the limit plus 9.
TEST_F(FormsTest, WindowKeepsABoundedNumberOfLines) {
    domora::Tresults results(g_);
    for (int i = 0; i < domora::kResultsMaxLines + 10; ++i) results.addMessage(domora::Line{std::to_string(i)});
    const QStringList lines = results.lines();
    ASSERT_EQ(lines.size(), domora::kResultsMaxLines);
    EXPECT_EQ(lines.front(), "10");
    EXPECT_EQ(lines.back(), QString::number(domora::kResultsMaxLines + 9));
}

TEST_F(FormsTest, ClearAndAddSpaceAndHelpText) {
    g_.args = {"/nd", "/?"};
    domora::Tresults results(g_);
    EXPECT_EQ(results.lines().size(), 15);
    EXPECT_EQ(results.lines().front(), "Params:");
    results.ClearResults1Click();
    EXPECT_TRUE(results.lines().isEmpty());
    // Clearing an already empty window must leave it empty.
    results.ClearResults1Click();
    EXPECT_TRUE(results.lines().isEmpty());
    results.AddSpace1Click();
    // One press adds five empty rows, and they count as lines: the next message makes six.
    EXPECT_EQ(results.lines(), QStringList(5, QString()));
    results.addMessage(domora::Line{"x"});
    EXPECT_EQ(results.lines().size(), 6);

    g_.args = {"/HELP"};
    domora::Tresults quiet(g_);
    EXPECT_TRUE(quiet.lines().isEmpty());
}

TEST_F(FormsTest, MainFormTimersAndCountdownPressingRun) {
    // 70000 is above 65535, the highest TCP port, so the form has to fall back to 9876, the port
    // the hook is expected to receive below.
    ASSERT_TRUE(common::replaceFileAtomically(root_ / "base/tcp.txt", "70000\r\n", common::Durability::Snapshot));
    int activatedPort = 0;
    domora::Hooks hooks;
    // The text returned is the reason for a failed start; the form puts it behind "Error
    // Initializing server socket: " in the results window.
    hooks.activateServer = [&](int port) {
        activatedPort = port;
        return std::string("port in use");
    };
    domora::Tresults results(g_);
    domora::TForm1 form(g_, hooks, results, loop_, switches_);

    struct T {
        QTimer* timer;
        int interval;
        bool active;
    };
    // The state straight after construction, before the event loop has run: only Timer1, oneHour
    // and smstimer are ticking.
    for (const T& t : {T{form.Timer1, 1000, true}, T{form.Timer2, 1000, false}, T{form.UpdateAfterReset, 1000, false},
                       T{form.Cancelbut, 5000, false}, T{form.oneHour, 10000, true}, T{form.smstimer, 60000, true},
                       T{form.Timertcp, 5, false}}) {
        EXPECT_EQ(t.timer->interval(), t.interval) << t.timer->objectName().toStdString();
        EXPECT_EQ(t.timer->isActive(), t.active) << t.timer->objectName().toStdString();
    }
    EXPECT_EQ(loop_.interval(), 30000); // AutoQuery
    EXPECT_FALSE(loop_.active());
    EXPECT_EQ(form.windowTitle(), "Domora Manager");
    EXPECT_FALSE(form.isVisible());
    EXPECT_FALSE(form.Button6->isVisible());
    EXPECT_FALSE(form.Administration1->isVisible());
    EXPECT_FALSE(form.RxTrayIcon1()->menu()->isEnabled());
    // SetUp did not make this folder, so building the windows did.
    EXPECT_TRUE(fs::exists(root_ / "base/Lang"));

    // One tick: "Run" is pressed, the server is asked for the fallback port.
    QTRY_COMPARE_WITH_TIMEOUT(activatedPort, 9876, 10000);
    // The port is set inside the timer's slot, and the wait looks at it again only after that slot
    // has returned. These checks therefore see the finished step: the countdown is over, and
    // Timer2 has gone from idle at 1000 ms to running at 10000 ms.
    EXPECT_FALSE(form.Timer1->isActive());
    EXPECT_TRUE(form.UpdateAfterReset->isActive());
    EXPECT_TRUE(form.Timer2->isActive());
    EXPECT_EQ(form.Timer2->interval(), 10000);
    EXPECT_TRUE(form.RxTrayIcon1()->menu()->isEnabled());
    EXPECT_TRUE(results.isVisible());
    QCoreApplication::processEvents();
    EXPECT_TRUE(results.lines().contains("Error Initializing server socket: port in use"));
}

TEST_F(FormsTest, OfflineStopsEveryTimerButTheDeferredStep) {
    g_.args = {"/offline", "/debug"};
    int deferred = 0;
    domora::Hooks hooks;
    hooks.doinitialstuff = [&] { ++deferred; };
    domora::Tresults results(g_);
    domora::TForm1 form(g_, hooks, results, loop_, switches_);
    // Without /offline this timer runs from the start, as the test above shows.
    EXPECT_FALSE(form.oneHour->isActive());
    QTRY_VERIFY_WITH_TIMEOUT(!form.Timer1->isActive(), 10000);
    // Timer2 is left out on purpose: it carries the deferred step and is checked by itself below.
    for (QTimer* t : {form.Timer1, form.UpdateAfterReset, form.Cancelbut, form.oneHour, form.smstimer, form.Timertcp})
        EXPECT_FALSE(t->isActive()) << t->objectName().toStdString();
    EXPECT_FALSE(loop_.active());
    EXPECT_TRUE(form.Timer2->isActive());
    EXPECT_EQ(form.Timer2->interval(), 10000);
    QCoreApplication::processEvents();
    EXPECT_TRUE(results.lines().contains("tm1"));
    // The deferred step runs once, ten seconds later.
    form.Timer2->setInterval(10);
    // Shortening the interval of a running QTimer restarts it with the new value, so the step
    // comes after about 10 ms and not ten seconds.
    QTRY_COMPARE_WITH_TIMEOUT(deferred, 1, 10000);
    EXPECT_FALSE(form.Timer2->isActive());
}

TEST_F(FormsTest, PanelBoxesWriteTheUpdateSwitches) {
    g_.args = {"/t", "/r"};
    domora::Hooks hooks;
    domora::Tresults results(g_);
    domora::TForm1 form(g_, hooks, results, loop_, switches_);
    // The constructor has already carried /t and /r into the shared switches. These values are
    // checked before the clicks because a click toggles a box: updateTime goes from true to false,
    // updateEvents from false to true.
    EXPECT_TRUE(switches_.updateTime);
    EXPECT_FALSE(switches_.updateEvents);
    EXPECT_TRUE(switches_.resetDevices);
    // The user changes them during the countdown, which stops.
    form.CheckBox2->click();
    form.CheckBox1->click();
    EXPECT_FALSE(switches_.updateTime);
    EXPECT_TRUE(switches_.updateEvents);
    EXPECT_TRUE(switches_.resetDevices);
    EXPECT_FALSE(form.Timer1->isActive());
}

TEST_F(FormsTest, OfflineWithTheCountdownRunOutExportsOnce) {
    // sideset's refresh run: /mobile /offline, and the countdown at its end.
    g_.args = {"/nd", "/nr", "/nt", "/ne", "/mobile", "/offline", "/AutoShutdown"};
    // applySwitches is not called in this test, so the flags are set by hand next to the
    // arguments. A timer_start of 1 keeps the countdown short.
    g_.offline = true;
    g_.mobile = true;
    g_.timer_start = 1;
    int exports = 0;
    domora::Hooks hooks;
    hooks.mobileExport = [&] { ++exports; };
    domora::Tresults results(g_);
    domora::TForm1 form(g_, hooks, results, loop_, switches_);
    QTRY_VERIFY_WITH_TIMEOUT(!form.Timer1->isActive(), 10000);
    QCoreApplication::processEvents();
    // Both the offline run and the end of the countdown could lead to an export, so the count must
    // be exactly one, not merely above zero.
    EXPECT_EQ(exports, 1);
}

TEST_F(FormsTest, MenuItemsFollowSwitches) {
    struct Case {
        std::vector<std::string> args;
        bool admin, superadmin, hubHidden;
    };
    // /Linkora wins over /admin: the second case passes both and still expects the administration
    // entry hidden. /Linkora and /VIAUDP each hide the two hub entries.
    for (const Case& c :
         {Case{{"/admin", "/superadmin"}, true, true, false}, Case{{"/admin", "/Linkora"}, false, false, true},
          Case{{"/VIAUDP"}, false, false, true}, Case{{}, false, false, false}}) {
        // A copy for each case, so one case's arguments do not reach the next; it outlives the
        // window and form that refer to it.
        domora::Globals g = g_;
        g.args = c.args;
        domora::Hooks hooks;
        domora::Tresults results(g);
        domora::TForm1 form(g, hooks, results, loop_, switches_);
        EXPECT_EQ(form.Administration1->isVisible(), c.admin);
        EXPECT_EQ(form.AdministrationCD1->isVisible(), c.superadmin);
        for (QAction* a : {form.EventsManager1, form.ZonarConfiguration1}) {
            EXPECT_EQ(a->isVisible(), !c.hubHidden);
            EXPECT_EQ(a->isEnabled(), !c.hubHidden);
        }
        EXPECT_FALSE(form.DeviceConfiguration1->isVisible());
        EXPECT_FALSE(form.EthernetModuleConfiguration1->isVisible());
        for (QAction* a : {form.ViewForm1, form.RunCommand1, form.Heating1, form.About1, form.Shutdown1})
            EXPECT_TRUE(a->isVisible());
    }
}

TEST_F(FormsTest, ShutDownStopsTimersAndCallsTheHooks) {
    std::vector<std::string> calls;
    domora::Hooks hooks;
    // The hooks log their names into one list, so the test can check their order as well as the
    // fact that they were called.
    hooks.stopConfigTimers = [&] { calls.push_back("timers"); };
    hooks.closeComPort = [&] { calls.push_back("com"); };
    hooks.deactivateServer = [&] {
        calls.push_back("server");
        return std::string("busy");
    };
    hooks.stopThreads = [&] { calls.push_back("threads"); };
    domora::Tresults results(g_);
    domora::TForm1 form(g_, hooks, results, loop_, switches_);
    // Started by hand so that there is something to stop; otherwise the later check on loop_ would
    // pass without proving anything.
    loop_.set(domora::TimerMode::Start, 100);
    // Shutdown is asked for twice, by the menu entry and by the direct call, yet the list below
    // holds each hook once. The server's "busy" is reported as a line and does not keep shutDown
    // from returning true.
    form.Shutdown1->trigger();
    EXPECT_TRUE(form.shutDown());
    EXPECT_TRUE(g_.Terminat);
    // Covers the timers that are children of the form. The loop timer belongs to the fixture, so
    // it is checked separately.
    for (QTimer* t : form.findChildren<QTimer*>()) EXPECT_FALSE(t->isActive()) << t->objectName().toStdString();
    EXPECT_FALSE(loop_.active());
    EXPECT_EQ(calls, (std::vector<std::string>{"timers", "com", "server"}));
    // The threads are stopped only here, after the timers, the port and the server.
    form.FormDestroy();
    EXPECT_EQ(calls.back(), "threads");
    QCoreApplication::processEvents();
    EXPECT_TRUE(results.lines().contains("Error deactivating server socket: busy"));
}

// "Run Command" under /Linkora starts the program that bin/tcpevent.cfg
// names, in bin/, with its parameters; without the switch it opens the
// Execute Event form. The stand-in program writes its folder and its
// arguments next to itself.
TEST_F(FormsTest, RunCommandStartsTheProgramOfTcpeventCfgOnlyUnderLinkora) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> tcpevent; // empty: the start-up writes its own
        std::string program;               // in bin/; empty: nothing is started
        std::vector<std::string> arguments;
        bool executeEventForm;
        std::string line;
    };
    const Case cases[] = {
        {"default", {"/Linkora"}, {}, "sendrail", {"/EventsOnly"}, false, ""},
        {"named", {"/Linkora"}, {"eventer.exe", "/EventsOnly \"two words\""}, "eventer", {"/EventsOnly", "two words"},
         false, ""},
        {"without_linkora", {}, {"eventer.exe", "/EventsOnly"}, "", {}, true, ""},
        {"missing", {"/Linkora"}, {"absent.exe", "/EventsOnly"}, "", {}, false, "Error starting absent: "},
    };
    // $0 is the path the script was started by, so the output lands beside it as, for example,
    // "eventer.started": the working folder first, then one argument per line. "two words" must
    // arrive as a single line, which shows that the quotes were honoured.
    const std::string script = "#!/bin/sh\n{ pwd; for a in \"$@\"; do echo \"$a\"; done; } > \"$0.started\"\n";
    std::vector<fs::path> unstarted;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path base = root_ / c.name;
        fs::create_directories(base / "bin");
        // Both programs are present in every case, so starting the wrong one leaves a trace too.
        for (const char* stand : {"sendrail", "eventer"}) {
            std::ofstream(base / "bin" / stand, std::ios::binary) << script;
            fs::permissions(base / "bin" / stand, fs::perms::owner_all);
        }
        if (!c.tcpevent.empty()) {
            ASSERT_TRUE(common::writeLines(base / "bin/tcpevent.cfg", c.tcpevent, common::Durability::Durable));
        }

        domora::Globals g = g_;
        g.path = base.native() + "/";
        g.args = c.args;
        domora::Hooks hooks;
        // Gives each unset hook an empty body that returns a default value of its own result type.
        // showRunEV is assigned after this and so replaces its filler.
        hooks.forEach([](const char*, auto& hook) {
            using R = typename std::remove_cvref_t<decltype(hook)>::result_type;
            if (!hook) hook = [](auto&&...) { return R(); };
        });
        bool shown = false;
        hooks.showRunEV = [&] { shown = true; };
        domora::StartPanel panel;
        // Switches first, then tcpevent.cfg, then the windows: the form's menu entry relies on
        // what the first two steps leave in g.
        domora::applySwitches(g, panel, hooks);
        domora::readTcpevent(g);
        domora::Tresults results(g);
        domora::TForm1 form(g, hooks, results, loop_, switches_);
        form.RunCommand1->trigger();
        QCoreApplication::processEvents();

        EXPECT_EQ(shown, c.executeEventForm);
        // Only the start of the message is compared, as the reason follows it. The name appears
        // without its extension: absent.exe is reported as "absent".
        if (!c.line.empty()) {
            EXPECT_FALSE(results.lines().filter(QString::fromStdString(c.line)).isEmpty())
                << results.lines().join('\n').toStdString();
        }
        for (const char* stand : {"sendrail", "eventer"}) {
            const fs::path started = base / "bin" / (std::string(stand) + ".started");
            if (c.program != stand) {
                // Checked after the loop: right after the trigger, a missing file could just mean
                // that the program has not got that far yet.
                unstarted.push_back(started);
                continue;
            }
            // Waits up to 2000 x 10 ms, about 20 seconds, since the program runs as a separate
            // process.
            for (int i = 0; i < 2000 && !fs::exists(started); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::vector<std::string> expected{fs::canonical(base / "bin").native()};
            expected.insert(expected.end(), c.arguments.begin(), c.arguments.end());
            std::vector<std::string> seen;
            // The program may still be writing: read until the file is whole.
            for (int i = 0; i < 2000 && seen != expected; ++i) {
                std::ifstream in(started);
                seen.clear();
                for (std::string line; std::getline(in, line);) seen.push_back(line);
                if (seen != expected) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            EXPECT_EQ(seen, expected);
        }
    }
    // By now every program that was meant to start has written its file.
    for (const fs::path& p : unstarted) EXPECT_FALSE(fs::exists(p)) << p;
}

} // namespace
