/*
 * Runs the window registry's find, close, quit and terminate calls, mostly against a separate
 * winhelper process whose mode decides which requests it ignores. The fixture points
 * DOMORA_RUNTIME_DIR at a temporary folder before a helper starts, so test and helper share one
 * registry. findWindow then turns a title into the handle that the later calls use. Registered
 * windows show up as ".win" files in that folder, and counting them tells whether entries were
 * cleaned up. The last test needs no registry: it finds a plain process by the name of its
 * executable.
 */
#include "support/stop.h"
#include "platform/window_registry.h"

#include "support/env.h"
#include "support/qt_app.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include "support/testpaths.h"

namespace fs = std::filesystem;

namespace {

// Each test gets its own runtime folder, so tests running side by side never
// see one another's windows.
class WindowRegistryTest : public ::testing::Test {
protected:
    // The variable has to be set before startHelper runs, since a child process takes its
    // environment at the start.
    void SetUp() override {
        ASSERT_TRUE(runtime_.isValid());
        runtimeEnv_.set(runtime_.path().toLocal8Bit().constData());
    }
    // A failed ASSERT leaves a test early, so a helper may still be running here. It is killed and
    // waited for before the fixture's members, the runtime folder among them, are destroyed.
    void TearDown() override {
        for (auto* p : helpers_) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
            delete p;
        }
    }

    // Starts winhelper and waits until its window is registered.
    QProcess* startHelper(const char* mode, const QString& title) {
        auto* p = new QProcess;
        // Stored before the start, so that TearDown also frees a helper that failed to start. The
        // caller must not delete the returned pointer.
        helpers_.push_back(p);
        p->setProgram(QString::fromStdString(testpaths::testProgram("winhelper")));
        p->setArguments({QString::fromLatin1(mode), title});
        // Forwards stderr only: stdout has to stay readable here for the "ready" line.
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        support::diesWithTest(*p);
        p->start();
        if (!p->waitForStarted(10000)) return nullptr;
        // Output is collected because "ready" may arrive in pieces. The 20 s limit holds for each
        // wait, not for the sum, and a helper that exits early ends the loop and gives nullptr.
        QByteArray out;
        while (!out.contains("ready\n") && p->waitForReadyRead(20000)) out += p->readAllStandardOutput();
        return out.contains("ready\n") ? p : nullptr;
    }

    // Counts on disk rather than through the registry, because a lookup may itself remove a stale
    // entry and so change the number.
    int entryFiles() const {
        int n = 0;
        for (const auto& e : fs::directory_iterator(runtime_.path().toStdString()))
            if (e.path().extension() == ".win") ++n;
        return n;
    }

    QTemporaryDir runtime_;
    support::EnvGuard runtimeEnv_{"DOMORA_RUNTIME_DIR"};
    std::vector<QProcess*> helpers_;
};

} // namespace

// Found by its title in any case, as a descriptor may spell it ("Ftp" for
// "FTP"), and by nothing else.
TEST_F(WindowRegistryTest, NormalWindowIsFoundByItsTitleInAnyCaseAndCloses) {
    const QString title = QStringLiteral("Monitor für Domora");
    QProcess* p = startHelper("normal", title);
    ASSERT_NE(p, nullptr);

    const auto w = platform::findWindow(title);
    ASSERT_TRUE(w.has_value());
    EXPECT_EQ(w->handle.pid, p->processId());
    EXPECT_EQ(w->title, title);
    EXPECT_TRUE(platform::windowExists(w->handle));
    EXPECT_TRUE(platform::windowExists(title));
    // The Ü makes this more than an ASCII comparison: "FÜR" has to match "für".
    for (const char* other : {"monitor für domora", "MONITOR FÜR DOMORA", "mONITOR fÜR dOMORA"}) {
        const auto found = platform::findWindow(QString::fromUtf8(other));
        ASSERT_TRUE(found.has_value()) << other;
        EXPECT_EQ(found->handle, w->handle) << other;
    }
    // The whole title must match and only case is forgiven: u for ü, a mere beginning or a
    // trailing blank each miss.
    for (const char* near : {"Monitor fur Domora", "Monitor für", "Monitor für Domora ", ""})
        EXPECT_FALSE(platform::findWindow(QString::fromUtf8(near)).has_value()) << near;

    // In this mode the helper registered the widget itself, so the request closes its last window,
    // app.exec() returns and the exit code is 0. Its one-minute timer would give 4 instead.
    EXPECT_TRUE(platform::closeWindow(*w, 1500));
    ASSERT_TRUE(p->waitForFinished(10000));
    EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p->exitCode(), 0);
    EXPECT_FALSE(platform::windowExists(w->handle));
    EXPECT_FALSE(platform::findWindow(title).has_value());
    EXPECT_EQ(entryFiles(), 0);
}

TEST_F(WindowRegistryTest, WindowIgnoringCloseEndsOnQuit) {
    const QString title = QStringLiteral("postlink");
    QProcess* p = startHelper("ignoreclose", title);
    ASSERT_NE(p, nullptr);
    const auto w = platform::findWindow(title);
    ASSERT_TRUE(w.has_value());

    EXPECT_TRUE(platform::closeWindow(title)); // answered, but the window stays
    EXPECT_TRUE(platform::windowExists(w->handle));
    EXPECT_EQ(p->state(), QProcess::Running);

    // The helper set no quit handler in this mode, so the registry's own handling of quit ends the
    // program.
    EXPECT_TRUE(platform::quitWindow(*w));
    ASSERT_TRUE(p->waitForFinished(10000));
    EXPECT_EQ(p->exitCode(), 0);
    EXPECT_FALSE(platform::windowExists(w->handle));
    EXPECT_EQ(entryFiles(), 0);
}

TEST_F(WindowRegistryTest, WindowIgnoringQuitIsTerminatedAndItsEntryCleaned) {
    const QString title = QStringLiteral("System Monitor for Domora");
    QProcess* p = startHelper("ignorequit", title);
    ASSERT_NE(p, nullptr);
    const auto w = platform::findWindow(title);
    ASSERT_TRUE(w.has_value());

    // True from these two calls means that the program answered, not that it obeyed: its close and
    // quit handlers are empty lambdas.
    EXPECT_TRUE(platform::closeWindow(*w));
    EXPECT_TRUE(platform::quitWindow(*w));
    EXPECT_FALSE(p->waitForFinished(300)); // a bound on waiting, not a timing check
    EXPECT_TRUE(platform::windowExists(w->handle));

    EXPECT_TRUE(platform::terminateWindowOwner(w->handle));
    ASSERT_TRUE(p->waitForFinished(10000));
    // CrashExit is how QProcess reports an end by a signal, so the helper did not leave through
    // its own exit path.
    EXPECT_EQ(p->exitStatus(), QProcess::CrashExit);
    // The killed program could not remove its entry: it is ignored and cleaned.
    EXPECT_EQ(entryFiles(), 1);
    // The lookups do the cleaning: one entry file is counted before them and none after. Counting
    // later would miss the leftover entry.
    EXPECT_FALSE(platform::findWindow(title).has_value());
    EXPECT_FALSE(platform::windowExists(w->handle));
    EXPECT_EQ(entryFiles(), 0);
    EXPECT_FALSE(platform::terminateWindowOwner(w->handle));
}

TEST_F(WindowRegistryTest, HungProgramAnswersNothingWithinTimeOut) {
    const QString title = QStringLiteral("webdrop");
    QProcess* p = startHelper("hang", title);
    ASSERT_NE(p, nullptr);
    const auto w = platform::findWindow(title);
    ASSERT_TRUE(w.has_value());
    // The helper sleeps without reaching app.exec(), so the full 300 ms pass and the result is
    // false.
    EXPECT_FALSE(platform::closeWindow(*w, 300));
    EXPECT_FALSE(platform::quitWindow(*w, 300));
    // Existence does not depend on an answer: a hung program's window still counts while its
    // process lives.
    EXPECT_TRUE(platform::windowExists(title));
    EXPECT_TRUE(platform::terminateProcess(w->handle.pid));
    ASSERT_TRUE(p->waitForFinished(10000));
    EXPECT_FALSE(platform::windowExists(title));
}

TEST_F(WindowRegistryTest, MissingWindowIsNeitherClosedNorQuit) {
    EXPECT_FALSE(platform::findWindow(QStringLiteral("nothing here")).has_value());
    EXPECT_FALSE(platform::closeWindow(QStringLiteral("nothing here")));
    EXPECT_FALSE(platform::quitWindow(QStringLiteral("nothing here")));
    // For kill() a pid of 0 means the caller's whole process group, so 0 has to be refused.
    EXPECT_FALSE(platform::terminateProcess(0));
}

TEST_F(WindowRegistryTest, EntryOfReusedPidIsIgnored) {
    // An entry naming this very process but another start time: a program that
    // died and whose pid was given again. It must not be found, nor killed.
    const fs::path entry = fs::path(runtime_.path().toStdString()) / (std::to_string(getpid()) + "-99.win");
    // The stream is a temporary, closed at the end of this statement, so the entry is complete on
    // disk before the lookup reads it.
    std::ofstream(entry) << "domora-window 1\npid " << getpid() << "\nstart 1\nid 99\nsocket "
                         << runtime_.path().toStdString() << "/x.sock\ntitle Old\n";
    EXPECT_FALSE(platform::findWindow(QStringLiteral("Old")).has_value());
    EXPECT_FALSE(fs::exists(entry));
    // The handle repeats the entry's pid, start and id. Were the start time not compared, this
    // call would end the test process itself.
    EXPECT_FALSE(platform::terminateWindowOwner({getpid(), 1, 99}));
}

TEST_F(WindowRegistryTest, InProcessRegistrationFollowsTitlesAndLifetime) {
    support::qtApp();
    // Declared outside the block so that the handle outlives the registry and can be checked after
    // its destruction.
    std::optional<platform::WindowHandle> callbackHandle;
    {
        platform::WindowRegistry reg;
        ASSERT_TRUE(reg.isListening()) << reg.errorString().toStdString();
        const auto h = reg.registerWindow(QStringLiteral("Domora"), [] {});
        ASSERT_TRUE(h.valid());
        callbackHandle = h;
        const auto w = platform::findWindow(QStringLiteral("Domora"));
        ASSERT_TRUE(w.has_value());
        EXPECT_EQ(w->handle, h);

        // Renaming changes what the lookup finds but not the handle: h still names the window
        // further down.
        reg.setTitle(h, QStringLiteral("Domora - offline"));
        EXPECT_FALSE(platform::findWindow(QStringLiteral("Domora")).has_value());
        EXPECT_TRUE(platform::findWindow(QStringLiteral("Domora - offline")).has_value());

        auto* widget = new QWidget;
        widget->setWindowTitle(QStringLiteral("About"));
        const auto wh = reg.registerWidget(widget);
        ASSERT_TRUE(wh.valid());
        // No setTitle call here: a registered widget's entry follows its window title by itself.
        widget->setWindowTitle(QStringLiteral("About domora"));
        EXPECT_FALSE(platform::findWindow(QStringLiteral("About")).has_value());
        EXPECT_TRUE(platform::findWindow(QStringLiteral("About domora")).has_value());
        // Deleting the widget drops its entry alone; the window registered under h stays.
        delete widget;
        EXPECT_FALSE(platform::windowExists(wh));
        EXPECT_TRUE(platform::windowExists(h));
    }
    EXPECT_FALSE(platform::windowExists(*callbackHandle));
    EXPECT_EQ(entryFiles(), 0);
}

TEST_F(WindowRegistryTest, RuntimeFolderMustBePrivate) {
    const fs::path root = runtime_.path().toStdString();
    const fs::path open = root / "open";
    fs::create_directory(open);
    fs::permissions(open, fs::perms::all);
    setenv("DOMORA_RUNTIME_DIR", open.c_str(), 1);
    ASSERT_TRUE(platform::runtimeDir().has_value());
    // A folder of one's own that is too open is narrowed, not refused: 0777 becomes 0700.
    EXPECT_EQ(fs::status(open).permissions() & fs::perms::all, fs::perms::owner_all);

    const fs::path link = root / "link";
    // The link leads to the folder just accepted, so being a link is the only ground for refusal.
    fs::create_directory_symlink(open, link);
    setenv("DOMORA_RUNTIME_DIR", link.c_str(), 1);
    std::string error;
    EXPECT_FALSE(platform::runtimeDir(&error).has_value());
    EXPECT_FALSE(error.empty());

    // Only root can give a folder to another user, so other accounts pass over this part.
    if (getuid() == 0) {
        const fs::path foreign = root / "foreign";
        fs::create_directory(foreign);
        ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
        setenv("DOMORA_RUNTIME_DIR", foreign.c_str(), 1);
        EXPECT_FALSE(platform::runtimeDir().has_value());
    }
}

TEST(ForeignPrograms, FoundByExecutableName) {
    support::qtApp();
    QProcess sleeper;
    support::diesWithTest(sleeper);
    sleeper.start(QStringLiteral("/bin/sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(sleeper.waitForStarted(10000));
    const pid_t pid = static_cast<pid_t>(sleeper.processId());
    // exec may not have happened yet right after the start
    std::vector<pid_t> found;
    // At most 200 rounds of 10 ms, about 2 s in all.
    for (int i = 0; i < 200; ++i) {
        found = platform::findProgramByExe("sleep");
        if (std::count(found.begin(), found.end(), pid)) break;
        usleep(10000);
    }
    // Counts this pid rather than the size of the list, as other sleep programs may be running on
    // the machine.
    EXPECT_EQ(std::count(found.begin(), found.end(), pid), 1);
    EXPECT_TRUE(platform::findProgramByExe("no-such-program-here").empty());
    EXPECT_TRUE(platform::findProgramByExe("").empty());

    EXPECT_TRUE(platform::terminateProcess(pid));
    // Waiting also reaps the child, so no zombie keeps the pid in the process table for the last
    // lookup.
    ASSERT_TRUE(sleeper.waitForFinished(10000));
    found = platform::findProgramByExe("sleep");
    EXPECT_EQ(std::count(found.begin(), found.end(), pid), 0);
}
