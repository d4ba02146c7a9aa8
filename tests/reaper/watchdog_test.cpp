#include "support/stop.h"
#include "reaper/watchdog.h"

#include "fixture.h"
#include "common/logrotate.h"

#include "platform/process.h"

#include <QStringList>
#include "support/testpaths.h"

namespace {

namespace fs = std::filesystem;
using reapertest::readText;
using reapertest::waitFor;

// Ticks are driven by the test; the close sequence and the keep-alive ages
// keep their own lengths, far above the time a helper on a loaded machine
// takes to answer a close request or to renew its keep-alive.
constexpr double kScale = 1.0;

class WatchdogTest : public reapertest::Installation {
protected:
    void SetUp() override {
        Installation::SetUp();
        dog_ =
            std::make_unique<reaper::Watchdog>(base_, reaper::Timing{kScale}, [this](const QString& l) { memo_ << l; });
        dog_->load();
    }

    reaper::execs entry(const std::string& mode, const std::string& title, int A, int B,
                        const std::string& alive = {}) {
        reaper::execs e;
        e.appname = title;
        e.appexe = "helper.exe";
        e.params = params(mode, title, alive);
        e.activetm = A;
        e.inactivetm = B;
        e.alivefile = alive;
        return e;
    }

    bool logged(const QString& text) const {
        return memo_.filter(text).size() > 0 &&
               QString::fromLocal8Bit(readText(base_ / "logs" / "wdt.log").c_str()).contains(text);
    }
    // Ticks until `done` holds, at most `limit` ticks, waiting `pauseMs` between.
    bool tickUntil(const std::function<bool()>& done, int limit, int pauseMs = 0) {
        for (int i = 0; i < limit && !done(); ++i) {
            dog_->tick();
            if (pauseMs) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        }
        return done();
    }
    int executed() const { return memo_.filter(QStringLiteral("Executing: ")).size(); }
    bool window(const std::string& title) const { return platform::windowExists(QString::fromStdString(title)); }

    std::unique_ptr<reaper::Watchdog> dog_;
    QStringList memo_;
};

// Window mode: an absent program is started; once present for too long it
// is closed, quit or killed as it deserves, and then started again.
TEST_F(WatchdogTest, WindowModeStartsClosesEscalatesAndRestarts) {
    struct Case {
        const char* mode;
        bool quitSent;
        bool killTried;
    };
    for (const Case c :
         {Case{"normal", false, false}, Case{"ignoreclose", true, false}, Case{"ignorequit", true, true}}) {
        SCOPED_TRACE(c.mode);
        const std::string title = std::string("Watched ") + c.mode;
        const QString quoted = "\"" + QString::fromStdString(title) + "\"";
        const std::size_t before = starts();
        memo_.clear();
        dog_->setEntries({entry(c.mode, title, 2, 1)});

        ASSERT_TRUE(tickUntil([&] { return executed() == 1; }, 4)) << "an absent program is started";
        ASSERT_TRUE(waitFor([&] { return starts() == before + 1; }));
        EXPECT_TRUE(
            logged(QStringLiteral("Executing: ") + QString::fromStdString((base_ / "bin" / "helper").string())));
        ASSERT_TRUE(waitFor([&] { return window(title); }));

        ASSERT_TRUE(tickUntil([&] { return logged("Trying to Close application: " + quoted); }, 5));
        EXPECT_FALSE(window(title));
        EXPECT_EQ(logged("Application: " + quoted + " not closed So Far, Sending Quit Command"), c.quitSent);
        EXPECT_EQ(logged("Application: " + quoted + " not Quit So Far, Trying Kill Application."), c.killTried);
        EXPECT_FALSE(logged("Can not be Killed"));

        ASSERT_TRUE(tickUntil([&] { return executed() == 2; }, 4)) << "started again";
        ASSERT_TRUE(waitFor([&] { return starts() == before + 2; }));
        ASSERT_TRUE(waitFor([&] { return window(title); }));
        support::stop(startedPids().back(), SIGKILL);
        ASSERT_TRUE(waitFor([&] { return !window(title); }));
    }
}

// Keep-alive mode: a program whose keep-alive file goes stale is closed and
// started again; one that keeps touching it is left alone.
TEST_F(WatchdogTest, StaleKeepAliveFileRestartsItsProgram) {
    const std::string alive = (base_ / "helper.stp").string();
    dog_->setEntries({entry("stale", "Stale Helper", 100000, 3, alive)});
    dog_->tick();
    EXPECT_EQ(executed(), 1) << "a missing window is started at once";
    ASSERT_TRUE(waitFor([&] { return starts() == 1; }));
    ASSERT_TRUE(waitFor([&] { return window("Stale Helper"); }));
    ASSERT_TRUE(tickUntil([&] { return logged("Trying to Close application: \"Stale Helper\""); }, 100, 200));
    EXPECT_FALSE(window("Stale Helper"));
    dog_->tick();
    EXPECT_EQ(executed(), 2);
    ASSERT_TRUE(waitFor([&] { return starts() == 2 && window("Stale Helper"); }));
    support::stop(startedPids().back(), SIGKILL);

    fs::remove(alive);
    memo_.clear();
    const std::string fresh = (base_ / "fresh.stp").string();
    dog_->setEntries({entry("alive", "Fresh Helper", 100000, 3, fresh)});
    dog_->tick();
    ASSERT_TRUE(waitFor([&] { return starts() == 3; }));
    ASSERT_TRUE(waitFor([&] { return window("Fresh Helper") && fs::exists(fresh); }));
    // Past its limit of 3 s, in ticks and in time.
    tickUntil([] { return false; }, 25, 200);
    EXPECT_TRUE(window("Fresh Helper"));
    EXPECT_EQ(starts(), 3u);
    EXPECT_TRUE(memo_.filter(QStringLiteral("Trying to Close")).isEmpty());
}

// A window titled with the program's file name (a crash report) is closed,
// then the program's own window, and the program starts at the next tick.
TEST_F(WatchdogTest, CrashWindowClosesBothAndRestarts) {
    for (const char* title : {"helper.exe", "Crashed Helper"})
        ASSERT_TRUE(platform::startProgram(QString::fromStdString(testpaths::testProgram("reaperhelper")),
                                           {QStringLiteral("normal"), QString::fromLatin1(title),
                                            QString::fromStdString(record().string())})
                        .ok());
    ASSERT_TRUE(waitFor([&] { return window("helper.exe") && window("Crashed Helper"); }));
    dog_->setEntries({entry("normal", "Crashed Helper", 100000, 50)});
    const auto r = dog_->tick();
    EXPECT_EQ(r.nextIntervalMs, 5000);
    EXPECT_FALSE(window("helper.exe"));
    EXPECT_FALSE(window("Crashed Helper"));
    EXPECT_EQ(dog_->entries()[0].inactivecounter, 51);
    dog_->tick();
    EXPECT_EQ(executed(), 1);
    EXPECT_TRUE(waitFor([&] { return starts() == 3; }));
}

TEST_F(WatchdogTest, ProgramNamesLeadingOutOfBinAreRefused) {
    for (const char* name : {"../helper.exe", "sub/helper.exe", "sub\\helper.exe", "..", ".helper"}) {
        SCOPED_TRACE(name);
        memo_.clear();
        auto e = entry("normal", "Refused", 100, 1);
        e.appexe = name;
        dog_->setEntries({e});
        dog_->tick();
        dog_->tick();
        EXPECT_TRUE(
            logged(QStringLiteral("Refused to start program with unsafe name: \"%1\"").arg(QLatin1String(name))));
        EXPECT_EQ(executed(), 0);
    }
    EXPECT_EQ(starts(), 0u);
}

TEST_F(WatchdogTest, MarkersAndWriteErrors) {
    auto e = entry("normal", "Marker Test", 100, 1000);
    dog_->setEntries({e});

    writeFile("wdtdisable.cfg", "1\r\n");
    auto r = dog_->tick();
    EXPECT_EQ(readText(base_ / "wdt.blk"), "1\r\n") << "the keep-alive file is written while disabled";
    EXPECT_EQ(dog_->entries()[0].inactivecounter, 0) << "nothing is watched while disabled";
    EXPECT_FALSE(r.quit);
    EXPECT_EQ(r.nextIntervalMs, 1000);

    fs::remove(base_ / "wdtdisable.cfg");
    dog_->tick();
    EXPECT_EQ(dog_->entries()[0].inactivecounter, 1);

    // "wdt.blk" cannot be written: logged, and the tick goes on.
    fs::remove(base_ / "wdt.blk");
    fs::create_directories(base_ / "wdt.blk" / "x");
    writeFile("WDTKILL.CFG", "1\r\n");
    r = dog_->tick();
    EXPECT_TRUE(r.quit) << "the kill marker is found in any case";
    EXPECT_EQ(dog_->entries()[0].inactivecounter, 2) << "the steps of the last tick still run";
    EXPECT_EQ(memo_.size(), 1);
    EXPECT_TRUE(memo_.value(0).contains(QStringLiteral("wdt.blk")));
    for (int i = 0; i < 5; ++i) dog_->tick();
    EXPECT_EQ(memo_.size(), 1) << "said once, not at every tick";

    // Writable again: renewed, and the next failure is said again.
    fs::remove_all(base_ / "wdt.blk");
    dog_->tick();
    EXPECT_EQ(readText(base_ / "wdt.blk"), "1\r\n");
    fs::remove(base_ / "wdt.blk");
    fs::create_directories(base_ / "wdt.blk" / "x");
    dog_->tick();
    dog_->tick();
    EXPECT_EQ(memo_.size(), 2);
}

// A link, a pipe or a folder at "wdt.blk" is not reaper's keep-alive: it is
// said once and left as it is (a link's file keeps its bytes and its time),
// and the watch goes on. Once the name is free, the keep-alive is made again.
TEST_F(WatchdogTest, AKeepAliveNameThatIsNotItsOwnIsLeftAsItIs) {
    dog_->setEntries({entry("normal", "Odd Keep-Alive", 100, 1000)});
    const fs::path keepAlive = base_ / "wdt.blk";
    const fs::path outside = base_.parent_path() / "outside.txt";
    for (const auto kind : {support::OddKind::LinkOutside, support::OddKind::Fifo, support::OddKind::Folder}) {
        SCOPED_TRACE(support::oddKindName(kind));
        memo_.clear();
        fs::remove(keepAlive);
        support::makeOdd(kind, keepAlive, outside);
        const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
        if (kind == support::OddKind::LinkOutside) fs::last_write_time(outside, old);
        const int before = dog_->entries()[0].inactivecounter;
        for (int i = 0; i < 3; ++i) dog_->tick();
        EXPECT_TRUE(support::oddUntouched(kind, keepAlive, outside));
        if (kind == support::OddKind::LinkOutside) {
            EXPECT_EQ(fs::last_write_time(outside), old);
        }
        ASSERT_EQ(memo_.size(), 1) << "said once";
        EXPECT_TRUE(memo_.value(0).contains(QStringLiteral("wdt.blk")) && memo_.value(0).contains("left as it is"))
            << memo_.value(0).toStdString();
        EXPECT_EQ(dog_->entries()[0].inactivecounter, before + 3) << "the watch goes on";
        fs::remove(keepAlive);
        dog_->tick();
        EXPECT_EQ(readText(keepAlive), "1\r\n") << "made again once the name is free";
    }
}

// A start that fails is tried again less and less often: the tick after a
// failure never starts the program, even once it is there; a later one does.
TEST_F(WatchdogTest, AFailedStartIsTriedAgainLessOften) {
    auto e = entry("windowless", "Player", 100000, 1000, (base_ / "player.stp").string());
    e.appexe = "player.exe";
    dog_->setEntries({e});
    // Keep-alive mode: every tick without the window is an attempt, unless
    // it waits its turn.
    for (int i = 0; i < 20; ++i) dog_->tick();
    EXPECT_EQ(memo_.filter(QStringLiteral("Start failed: ")).size(), 1);
    fs::create_symlink(testpaths::testProgram("reaperhelper"), base_ / "bin" / "player");
    dog_->tick();
    EXPECT_EQ(executed(), 1) << "the tick after the 20th failed attempt waits its turn";
    EXPECT_TRUE(tickUntil([&] { return executed() == 2; }, 40)) << "and a later one starts it";
    EXPECT_TRUE(waitFor([&] { return starts() == 1; }));
}

// An installation folder named in code page bytes: a watched program that
// has gone is started again from there, in its own folder.
class CodePageWatchdogTest : public WatchdogTest {
protected:
    void SetUp() override {
        baseName_ = fs::path(support::kCodePageFolder) / "inst";
        WatchdogTest::SetUp();
        // Its parameters are text: the record stays outside the folder.
        recordFile_ = fs::path(dir_.path().toStdString()) / "starts.txt";
    }
    void TearDown() override {
        WatchdogTest::TearDown();
        // QTemporaryDir cannot name it.
        fs::remove_all(fs::path(dir_.path().toStdString()) / support::kCodePageFolder);
    }
};

TEST_F(CodePageWatchdogTest, AProgramThatHasGoneIsStartedAgain) {
    dog_->setEntries({entry("normal", "Watched Helper", 100000, 1)});
    ASSERT_TRUE(tickUntil([&] { return executed() == 1; }, 4));
    ASSERT_TRUE(waitFor([&] { return starts() == 1 && window("Watched Helper"); }))
        << memo_.join('\n').toStdString();
    const pid_t first = startedPids().at(0);
    EXPECT_EQ(fs::read_symlink(fs::path("/proc") / std::to_string(first) / "cwd"), base_ / "bin");

    support::stop(first, SIGKILL);
    ASSERT_TRUE(waitFor([&] { return !window("Watched Helper"); }));
    ASSERT_TRUE(tickUntil([&] { return executed() == 2; }, 10)) << memo_.join('\n').toStdString();
    ASSERT_TRUE(waitFor([&] { return starts() == 2 && window("Watched Helper"); }));
    const pid_t second = startedPids().at(1);
    EXPECT_NE(second, first);
    EXPECT_EQ(fs::read_symlink(fs::path("/proc") / std::to_string(second) / "cwd"), base_ / "bin");
    EXPECT_TRUE(memo_.filter(QStringLiteral("Start failed")).isEmpty());
}

// Line 6 is text: the base directory's bytes as the installation wrote them
// (code page bytes too), then a name, which takes the naming rule as the
// program renewing the file named it; a path elsewhere takes it whole.
TEST(WatchListTest, TheKeepAliveFileIsNamedByTheRule) {
    const fs::path base = "/inst/Pi\xEAtro/";
    const struct {
        std::string line;
        fs::path file;
    } cases[] = {
        {"/inst/Pi\xEAtro/webdrop.stp", "/inst/Pi\xEAtro/webdrop.stp"},
        {"/inst/Pi\xEAtro/Kot\xB3\x61.stp", "/inst/Pi\xEAtro/Kot\xC5\x82\x61.stp"},
        {"/inne/Kot\xB3\x61.stp", "/inne/Kot\xC5\x82\x61.stp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(reaper::alivePath(base, c.line), c.file);
    }
}

TEST(WatchListTest, FirstTenDescriptorsInNameOrder) {
    QTemporaryDir dir;
    const fs::path base = dir.path().toStdString() + "/";
    fs::create_directories(base / "killexec");
    auto write = [&](const std::string& name, const std::string& text) {
        std::ofstream(base / "killexec" / name, std::ios::binary) << text;
    };
    for (int n = 12; n >= 1; --n) {
        char name[16];
        std::snprintf(name, sizeof name, n == 5 ? "D%02d.RUNS" : "d%02d.runs", n);
        write(name, "Title " + std::to_string(n) + "\r\nx.exe\r\n/a /b\r\n7\r\n8\r\n/k/alive.stp\r\n");
    }
    write("a.runs_", "Disabled\r\n");
    write("c.runs", "Five\nfive.exe\n\nabc\n0\n");
    write("b.txt", "Other\r\n");

    const auto list = reaper::loadWatchList(base);
    ASSERT_EQ(list.entries.size(), 10u);
    EXPECT_TRUE(list.errors.empty());
    const auto& c = list.entries[0];
    EXPECT_EQ(c.appname, "Five");
    EXPECT_EQ(c.appexe, "five.exe");
    EXPECT_EQ(c.params, "");
    EXPECT_EQ(c.activetm, 60) << "a damaged limit falls back";
    EXPECT_EQ(c.inactivetm, 60) << "below the bounds falls back";
    EXPECT_EQ(c.alivefile, "") << "five lines: window mode";
    for (int i = 1; i < 10; ++i) EXPECT_EQ(list.entries[i].appname, "Title " + std::to_string(i)) << i;
    EXPECT_EQ(list.entries[1].params, "/a /b");
    EXPECT_EQ(list.entries[1].activetm, 7);
    EXPECT_EQ(list.entries[1].inactivetm, 8);
    EXPECT_EQ(list.entries[1].alivefile, "/k/alive.stp");
    EXPECT_EQ(list.entries[1].counter, 0);

    EXPECT_TRUE(reaper::loadWatchList(base / "nothing" / "").entries.empty());
    EXPECT_TRUE(fs::is_directory(base / "nothing" / "killexec"));
}

TEST(RotateLogTest, LongLogMovesIntoBackupFolder) {
    QTemporaryDir dir;
    // A folder called like the log folder further up must not matter.
    const fs::path logs = fs::path(dir.path().toStdString()) / "mylogs" / "logs";
    fs::create_directories(logs);
    const fs::path log = logs / "wdt.log";
    std::ofstream(log, std::ios::binary) << std::string(reaper::kLogLimit, 'x');
    EXPECT_EQ(common::rotatelog(log, reaper::kLogLimit), "");
    EXPECT_TRUE(fs::exists(log)) << "a log at the limit stays";

    std::ofstream(log, std::ios::binary | std::ios::app) << "y";
    EXPECT_EQ(common::rotatelog(log, reaper::kLogLimit), "");
    EXPECT_FALSE(fs::exists(log));
    std::vector<fs::path> moved;
    for (const auto& f : fs::directory_iterator(logs.parent_path() / "backup-logs")) moved.push_back(f.path());
    ASSERT_EQ(moved.size(), 1u);
    const std::string name = moved[0].filename().string();
    EXPECT_EQ(name.size(), std::string("2026-01-01 00_00_00-wdt.log").size());
    EXPECT_EQ(name.substr(name.size() - 8), "-wdt.log");
    EXPECT_EQ(fs::file_size(moved[0]), reaper::kLogLimit + 1);
}

TEST(TimingTest, RebootInTheFirstArgumentDelaysTheFirstTick) {
    const reaper::Timing t{1.0};
    struct Case {
        QStringList args;
        int ms;
    };
    for (const auto& c : {Case{{"reaper"}, 10000}, Case{{"reaper", "/Reboot"}, 60000},
                          Case{{"reaper", "reboot=1"}, 60000}, Case{{"reaper", "/x", "reboot"}, 10000}})
        EXPECT_EQ(reaper::firstTickMs(c.args, t), c.ms) << c.args.join(' ').toStdString();
    EXPECT_EQ(reaper::firstTickMs({"reaper"}, reaper::Timing{0.1}), 1000);
}

} // namespace
