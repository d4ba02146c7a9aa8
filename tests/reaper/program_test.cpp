// The reaper program itself in a temporary installation, with ticks of 100 ms.
#include "support/stop.h"
#include "fixture.h"

#include "common/instancelock.h"
#include "gateways/webdrop/ftp_peer.h"
#include "common/textfile.h"
#include "platform/process.h"
#include "support/fulldisk.h"

#include <QProcess>

#include <map>
#include <QProcessEnvironment>
#include "support/testpaths.h"

namespace {

namespace fs = std::filesystem;
using reapertest::readText;
using reapertest::waitFor;

class ReaperProgramTest : public reapertest::Installation {
protected:
    void TearDown() override {
        if (reaper_.state() != QProcess::NotRunning) {
            reaper_.kill();
            reaper_.waitForFinished(5000);
        }
        Installation::TearDown();
    }
    // In bin/ unless told otherwise.
    void startReaper(const fs::path& workdir = {}) {
        if (!fs::exists(base_ / "bin" / "reaper"))
            fs::create_symlink(testpaths::program("reaper"), base_ / "bin" / "reaper");
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DOMORA_REAPER_TICK_MS"), QStringLiteral("100"));
        reaper_.setProcessEnvironment(env);
        reaper_.setWorkingDirectory(QString::fromStdString((workdir.empty() ? base_ / "bin" : workdir).string()));
        reaper_.setProcessChannelMode(QProcess::ForwardedChannels);
        support::diesWithTest(reaper_);
        reaper_.start(QString::fromStdString((base_ / "bin" / "reaper").string()), {});
        ASSERT_TRUE(reaper_.waitForStarted(10000));
    }
    // Lets `n` ticks of reaper pass: each one rewrites "wdt.blk".
    bool ticks(int n) {
        for (int i = 0; i < n; ++i) {
            std::error_code ec;
            fs::remove(base_ / "wdt.blk", ec);
            if (!waitFor([&] { return fs::exists(base_ / "wdt.blk"); })) return false;
        }
        return true;
    }
    // Ticks of reaper until `done` holds, at most `limit` of them: reaper
    // counts in ticks, and a loaded machine only makes each one longer.
    bool withinTicks(const std::function<bool()>& done, int limit) {
        for (int i = 0; i < limit; ++i) {
            if (done()) return true;
            if (!ticks(1)) return false;
        }
        return done();
    }
    std::string log() const { return readText(base_ / "logs" / "wdt.log"); }
    std::size_t count(const std::string& text) const {
        const std::string l = log();
        std::size_t n = 0;
        for (auto at = l.find(text); at != std::string::npos; at = l.find(text, at + 1)) ++n;
        return n;
    }
    void startUnseen(const std::string& mode, const std::string& title) {
        ASSERT_TRUE(platform::startProgram(QString::fromStdString(testpaths::testProgram("reaperhelper")),
                                           {QString::fromStdString(mode), QString::fromStdString(title),
                                            QString::fromStdString(record().string())})
                        .ok());
        ASSERT_TRUE(waitFor([&] { return starts() >= 1; }));
    }
    // A program in bin/ that is a shell script: it notes "<name> <pid>" in
    // the record, then runs `body`.
    void script(const std::string& name, const std::string& body) {
        writeFile("bin/" + name, "#!/bin/sh\necho \"" + name + " $$\" >> '" + record().string() + "'\n" + body);
        fs::permissions(base_ / "bin" / name, fs::perms::owner_all);
    }
    std::vector<pid_t> pidsOf(const std::string& name) const {
        std::vector<pid_t> out;
        std::istringstream in(readText(record()));
        std::string word;
        pid_t pid = 0;
        while (in >> word >> pid)
            if (word == name) out.push_back(pid);
        return out;
    }
    // bin/`program` as another than reaper starts it: a helper in `mode`
    // under the title "Locked Helper".
    platform::StartResult startHelper(const std::string& program, const QString& mode) const {
        return platform::startProgram(
            QString::fromStdString((base_ / "bin" / program).string()),
            {mode, QStringLiteral("Locked Helper"), QString::fromStdString(record().string())},
            QString::fromStdString((base_ / "bin").string()));
    }
    // The pid holding the running lock of `program` in the installation, 0: none.
    pid_t holder(const std::string& program) const {
        const std::string text = readText(common::instanceLockPath((base_ / "").string(), program));
        const pid_t pid = static_cast<pid_t>(std::atol(text.c_str()));
        return pid > 0 && platform::processIdentity(pid) ? pid : 0;
    }
    // The holder of `program`'s lock once it is another than `old`, 0 until
    // then: read once, as the lock file changes between two readings.
    pid_t holderOtherThan(const std::string& program, pid_t old) const {
        const pid_t pid = holder(program);
        return pid != old ? pid : 0;
    }
    // The copies of a program that run in this installation's bin/.
    std::vector<pid_t> copies(const std::string& program) const {
        std::vector<pid_t> out;
        for (pid_t p : platform::findProgramByExe(program)) {
            std::error_code ec;
            if (fs::read_symlink("/proc/" + std::to_string(p) + "/cwd", ec) == base_ / "bin") out.push_back(p);
        }
        return out;
    }
    // webdrop and webdropev against `peer`, started by the test as someone
    // else would before reaper, with descriptors of these keep-alive limits.
    std::map<std::string, pid_t> startWebdrops(const webdrop_test::FtpPeer& peer, int webdropLimit,
                                               int webdropevLimit) {
        fs::create_directories(peer.root() / "d" / "emails");
        std::map<std::string, std::string> params;
        const std::string ftp =
            "/U:u /P:p /W:127.0.0.1 /O:" + std::to_string(peer.port()) + " /D:/d /Interval:1 /CP:UTF8 /CPF:UTF8";
        params["webdrop"] = ftp + " /NoEvents";
        params["webdropev"] = ftp + " /EventsOnly";
        writeFile("killexec/ftp.runs", "Ftp Gateway for Domora\r\nwebdrop.exe\r\n" + params["webdrop"] +
                                           "\r\n100000\r\n" + std::to_string(webdropLimit) + "\r\n" +
                                           (base_ / "webdrop.stp").string() + "\r\n");
        writeFile("killexec/FtpEvents.runs",
                  "Ftp Event Reception for Domora\r\nwebdropev.exe\r\n" + params["webdropev"] + "\r\n100000\r\n" +
                      std::to_string(webdropevLimit) + "\r\n" + (base_ / "webdrope.stp").string() + "\r\n");
        std::map<std::string, pid_t> pid;
        for (const std::string program : {"webdrop", "webdropev"}) {
            fs::create_symlink(testpaths::program(program.c_str()), base_ / "bin" / program);
            const auto r = platform::startProgram(QString::fromStdString((base_ / "bin" / program).string()),
                                                  platform::splitParameters(QString::fromStdString(params[program])),
                                                  QString::fromStdString((base_ / "bin").string()));
            if (!r.ok() || r.pid <= 0) {
                [&] { FAIL() << program << " did not start: " << r.error.toStdString(); }();
                return {};
            }
            pid[program] = static_cast<pid_t>(r.pid);
            EXPECT_TRUE(waitFor([&] { return holder(program) == pid[program]; })) << program;
        }
        EXPECT_TRUE(waitFor([&] {
            return platform::windowExists(QStringLiteral("FTP Event Reception for Domora")) &&
                   fs::exists(base_ / "webdrope.stp") && fs::exists(base_ / "webdrop.stp");
        }));
        return pid;
    }
    QProcess reaper_;
};

TEST_F(ReaperProgramTest, PausesWhileDisabledWatchesAfterwardsAndEndsOnKillMarker) {
    writeFile("killexec/helper.runs",
              "Program Test\r\nhelper.exe\r\n" + params("normal", "Program Test") + "\r\n100000\r\n1\r\n\r\n");
    writeFile("wdtdisable.cfg", "1\r\n");
    startReaper();
    if (HasFatalFailure()) return;

    ASSERT_TRUE(waitFor([&] { return platform::windowExists(QStringLiteral("System Monitor for Domora")); }));
    EXPECT_TRUE(waitFor([&] { return platform::windowExists(QStringLiteral("WDT for Domora")); }));
    ASSERT_TRUE(waitFor([&] { return fs::exists(base_ / "wdt.blk"); }));
    EXPECT_EQ(readText(base_ / "wdt.blk"), "1\r\n");
    fs::remove(base_ / "wdt.blk");
    ASSERT_TRUE(waitFor([&] { return fs::exists(base_ / "wdt.blk"); })) << "ticks go on while disabled";
    EXPECT_EQ(starts(), 0u) << "nothing is started while disabled";

    fs::remove(base_ / "wdtdisable.cfg");
    ASSERT_TRUE(waitFor([&] { return starts() == 1; })) << "the absent program is started";
    EXPECT_NE(readText(base_ / "logs" / "wdt.log").find("Executing: " + (base_ / "bin" / "helper").string()),
              std::string::npos);

    writeFile("wdtkill.cfg", "1\r\n");
    ASSERT_TRUE(reaper_.waitForFinished(60000)) << "the kill marker ends reaper";
    EXPECT_EQ(reaper_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(reaper_.exitCode(), 0);
}

// A program without a window and limits 1/1: started once, not again at
// every tick while that copy runs, and again once it has gone.
TEST_F(ReaperProgramTest, AWindowlessProgramIsStartedOnceWhileItRuns) {
    writeFile("killexec/quiet.runs",
              "Quiet Helper\r\nhelper.exe\r\n" + params("windowless", "Quiet Helper") + "\r\n1\r\n1\r\n\r\n");
    startReaper();
    ASSERT_TRUE(waitFor([&] { return starts() == 1; }));
    ASSERT_TRUE(ticks(15));
    EXPECT_EQ(starts(), 1u) << "one copy while it runs";
    const pid_t first = startedPids().at(0);
    ASSERT_TRUE(support::stop(first, SIGKILL));
    EXPECT_TRUE(waitFor([&] { return starts() == 2; })) << "started again once it has gone";
    ASSERT_TRUE(ticks(15));
    EXPECT_EQ(starts(), 2u);
    EXPECT_EQ(count("Executing: "), 2u);
}

// Two programs without a window in keep-alive mode: one hangs (it only
// sleeps), the other renews its keep-alive. The hung one is ended by its
// process id and started again after its limit, time after time; the
// working one, watched past its own limit, is never touched (its limit is
// far above a pause a loaded machine gives it).
TEST_F(ReaperProgramTest, AHungProgramWithoutAWindowIsEndedAndStartedAgainAWorkingOneIsNot) {
    script("hung", "exec sleep 600\n");
    script("working", "while :; do touch '" + (base_ / "working.stp").string() + "'; sleep 0.05; done\n");
    writeFile("killexec/hung.runs",
              "Hung Helper\r\nhung.exe\r\n\r\n100000\r\n10\r\n" + (base_ / "hung.stp").string() + "\r\n");
    writeFile("killexec/working.runs",
              "Working Helper\r\nworking.exe\r\n\r\n100000\r\n30\r\n" + (base_ / "working.stp").string() + "\r\n");
    startReaper();
    ASSERT_TRUE(waitFor([&] { return pidsOf("hung").size() >= 3; })) << log();
    // Past the working one's limit in ticks, and so in time.
    ASSERT_TRUE(ticks(30));
    const auto hung = pidsOf("hung");
    for (std::size_t i = 0; i + 1 < hung.size(); ++i) {
        EXPECT_FALSE(platform::processIdentity(hung[i])) << "ended: " << hung[i];
        EXPECT_EQ(count("Ending process " + std::to_string(hung[i]) + " of \"Hung Helper\""), 1u) << log();
    }
    EXPECT_EQ(pidsOf("working").size(), 1u) << "a working program is never closed";
    EXPECT_TRUE(platform::processIdentity(pidsOf("working").at(0)));
    EXPECT_EQ(count("\"Working Helper\""), 0u) << log();
}

// A stale program that ignores the request to end, and a child it started
// that ignores it too: after the grace both are killed, the child with its
// parent, and the program is started again. Its limit leaves it far more
// time than it needs to start its child and stop hearing.
TEST_F(ReaperProgramTest, AStaleProgramDeafToTheEndRequestIsKilledWithWhatItStarted) {
    script("deaf", "trap '' TERM\nsleep 600 &\necho \"child $!\" >> '" + record().string() + "'\nwait\n");
    writeFile("killexec/deaf.runs",
              "Deaf Helper\r\ndeaf.exe\r\n\r\n100000\r\n30\r\n" + (base_ / "deaf.stp").string() + "\r\n");
    startReaper();
    ASSERT_TRUE(waitFor([&] { return pidsOf("deaf").size() == 1 && pidsOf("child").size() == 1; })) << log();
    const pid_t deaf = pidsOf("deaf").at(0);
    const pid_t child = pidsOf("child").at(0);
    ASSERT_TRUE(withinTicks([&] { return count("Ending process " + std::to_string(deaf) + " of ") == 1; }, 100))
        << log();
    EXPECT_TRUE(waitFor([&] { return !platform::processIdentity(deaf); })) << "killed after the grace";
    EXPECT_TRUE(waitFor([&] { return !platform::processIdentity(child); })) << "its child with it";
    EXPECT_TRUE(waitFor([&] { return pidsOf("deaf").size() >= 2; })) << "started again";
}

// A program that holds its running lock but shows no window, started by
// someone else without its keep-alive: reaper starts no second copy of it,
// and once its keep-alive file is stale it ends that copy and starts a new
// one, which renews it and stays.
TEST_F(ReaperProgramTest, AProgramAnotherStartedIsWatchedAndNotStartedTwice) {
    const std::string alive = (base_ / "locked.stp").string();
    writeFile("killexec/locked.runs", "Locked Helper\r\nhelper.exe\r\n" + params("locked", "Locked Helper", alive) +
                                          "\r\n100000\r\n30\r\n" + alive + "\r\n");
    ASSERT_TRUE(startHelper("helper", QStringLiteral("locked")).ok());
    ASSERT_TRUE(waitFor([&] { return starts() == 1; }));
    const pid_t first = startedPids().at(0);
    const std::string lock = common::instanceLockPath((base_ / "").string(), "helper");
    ASSERT_TRUE(waitFor([&] { return readText(lock) == std::to_string(first) + "\n"; }));
    startReaper();
    const std::string ending = "Ending process " + std::to_string(first) + " of \"Locked Helper\"";
    ASSERT_TRUE(withinTicks([&] { return count(ending) == 1; }, 100)) << log();
    // The new copy may have been started already by now: only before the end.
    const std::string l = log();
    EXPECT_EQ(l.substr(0, l.find(ending)).find("Executing: "), std::string::npos) << "no second copy while it ran";
    EXPECT_TRUE(waitFor([&] { return !platform::processIdentity(first); }));
    ASSERT_TRUE(waitFor([&] { return starts() == 2; })) << log();
    EXPECT_EQ(count("Executing: "), 1u);
    const pid_t second = startedPids().at(1);
    EXPECT_TRUE(waitFor([&] { return readText(lock) == std::to_string(second) + "\n"; })) << "the new copy runs";
    ASSERT_TRUE(ticks(40));
    EXPECT_EQ(count("Ending process "), 1u) << log();
    EXPECT_EQ(starts(), 2u);
}

// webdrop and webdropev, started by someone else before reaper, are seen by
// their windows, though the descriptor spells "Ftp" where webdropev says
// "FTP": no second copy of either. A webdropev that hangs (stopped) is ended
// and started again once its keep-alive file is stale; webdrop goes on.
TEST_F(ReaperProgramTest, BesideAWebdropAndAWebdropevItDidNotStartAHungOneIsStartedAgain) {
    webdrop_test::FtpPeer peer(webdrop_test::Server::Pyftpdlib, fs::path(dir_.path().toStdString()), "u", "p");
    ASSERT_TRUE(peer.running()) << peer.error();
    // A keep-alive limit of 200 s, 20 s at these ticks: a working copy renews
    // it at every pass, each second.
    auto pid = startWebdrops(peer, 100000, 200);
    if (HasFatalFailure()) return;
    startReaper();
    ASSERT_TRUE(ticks(30));
    EXPECT_EQ(count("Executing: "), 0u) << log();
    for (const auto& [program, p] : pid) {
        EXPECT_TRUE(platform::processIdentity(p)) << program;
        EXPECT_EQ(copies(program), std::vector<pid_t>{p}) << "one copy of " << program;
    }

    ASSERT_TRUE(support::stop(pid["webdropev"], SIGSTOP));
    // Stale after 200 ticks' worth of time; the close sequence and the next
    // start take a few ticks more.
    ASSERT_TRUE(withinTicks([&] { return !platform::processIdentity(pid["webdropev"]); }, 400)) << log();
    ASSERT_TRUE(withinTicks([&] { return count("Executing: ") == 1; }, 50)) << log();
    pid_t again = 0;
    ASSERT_TRUE(waitFor([&] { return (again = holderOtherThan("webdropev", pid["webdropev"])) > 0; })) << log();
    EXPECT_EQ(count("Executing: " + (base_ / "bin" / "webdropev").string() + "\r\n"), 1u) << log();
    EXPECT_EQ(count("Executing: "), 1u) << log();
    EXPECT_EQ(copies("webdropev"), std::vector<pid_t>{again});
    EXPECT_EQ(copies("webdrop"), std::vector<pid_t>{pid["webdrop"]}) << "webdrop goes on";
    EXPECT_EQ(count("\"Ftp Gateway for Domora\""), 0u) << log();
    for (pid_t p : {pid["webdrop"], again}) support::stop(p, SIGKILL);
}

// webdrop killed beside a working webdropev: its free lock says it has
// stopped, so it is started again within a few ticks, and webdropev, none of
// whose windows carries webdrop's title, goes on.
TEST_F(ReaperProgramTest, AKilledWebdropBesideAWorkingWebdropevIsStartedAgainAndWebdropevIsLeftAlone) {
    webdrop_test::FtpPeer peer(webdrop_test::Server::Pyftpdlib, fs::path(dir_.path().toStdString()), "u", "p");
    ASSERT_TRUE(peer.running()) << peer.error();
    auto pid = startWebdrops(peer, 100000, 100000);
    if (HasFatalFailure()) return;
    for (const auto& w : platform::listWindows()) {
        if (w.handle.pid != pid["webdropev"]) continue;
        EXPECT_NE(w.title.compare(QStringLiteral("Ftp Gateway for Domora"), Qt::CaseInsensitive), 0)
            << "webdropev's window " << w.title.toStdString();
    }
    startReaper();
    ASSERT_TRUE(ticks(5));
    EXPECT_EQ(count("Executing: "), 0u) << log();

    ASSERT_TRUE(support::stop(pid["webdrop"], SIGKILL));
    ASSERT_TRUE(withinTicks([&] { return count("Executing: ") == 1; }, 10)) << log();
    pid_t again = 0;
    ASSERT_TRUE(waitFor([&] { return (again = holderOtherThan("webdrop", pid["webdrop"])) > 0; })) << log();
    ASSERT_TRUE(ticks(20));
    EXPECT_EQ(count("Executing: " + (base_ / "bin" / "webdrop").string() + "\r\n"), 1u) << log();
    EXPECT_EQ(count("Executing: "), 1u) << log();
    EXPECT_EQ(count("Trying to Close application: "), 0u) << log();
    EXPECT_EQ(copies("webdrop"), std::vector<pid_t>{again});
    EXPECT_EQ(copies("webdropev"), std::vector<pid_t>{pid["webdropev"]}) << "webdropev goes on";
    for (pid_t p : {pid["webdropev"], again}) support::stop(p, SIGKILL);
}

// A program with its running lock, killed while another program shows a
// window with its title: the free lock says it has stopped, and it is
// started again at once. When the new copy's keep-alive goes stale, that
// copy is ended by its process id, and the neighbour's window, not its own,
// is never closed.
TEST_F(ReaperProgramTest, AStoppedProgramIsStartedBesideANeighbourWithItsTitleAndTheNeighbourIsLeftAlone) {
    writeFile("killexec/locked.runs", "Locked Helper\r\nhelper.exe\r\n" + params("locked", "Locked Helper") +
                                          "\r\n100000\r\n30\r\n" + (base_ / "locked.stp").string() + "\r\n");
    const auto r = startHelper("helper", QStringLiteral("locked"));
    ASSERT_TRUE(r.ok()) << r.error.toStdString();
    const pid_t first = static_cast<pid_t>(r.pid);
    ASSERT_TRUE(waitFor([&] { return holder("helper") == first; }));
    fs::create_symlink(testpaths::testProgram("reaperhelper"), base_ / "bin" / "other");
    const auto n = startHelper("other", QStringLiteral("normal"));
    ASSERT_TRUE(n.ok()) << n.error.toStdString();
    const pid_t neighbour = static_cast<pid_t>(n.pid);
    ASSERT_TRUE(waitFor([&] { return platform::windowExists(QStringLiteral("Locked Helper"), neighbour); }));
    startReaper();
    ASSERT_TRUE(ticks(3));
    EXPECT_EQ(count("Executing: "), 0u) << log();

    ASSERT_TRUE(support::stop(first, SIGKILL));
    ASSERT_TRUE(withinTicks([&] { return count("Executing: ") == 1; }, 10)) << log();
    pid_t again = 0;
    ASSERT_TRUE(waitFor([&] { return (again = holderOtherThan("helper", first)) > 0; })) << log();
    ASSERT_TRUE(withinTicks(
        [&] { return count("Ending process " + std::to_string(again) + " of \"Locked Helper\"") == 1; }, 100))
        << log();
    EXPECT_EQ(count("Trying to Close application: "), 0u) << log();
    EXPECT_TRUE(platform::processIdentity(neighbour));
    EXPECT_TRUE(platform::windowExists(QStringLiteral("Locked Helper"), neighbour));
}

// A program on its way out: its main thread has ended, so it shows as
// ended, while its last thread still holds its files and its running lock.
// A copy started then would only end at once: it is started once the lock
// is free, and once.
TEST_F(ReaperProgramTest, AProgramStillEndingIsStartedOnceItsLockIsFree) {
    writeFile("killexec/locked.runs", "Locked Helper\r\nhelper.exe\r\n" + params("locked", "Locked Helper") +
                                          "\r\n100000\r\n100000\r\n" + (base_ / "locked.stp").string() + "\r\n");
    const auto r = startHelper("helper", QStringLiteral("ending"));
    ASSERT_TRUE(r.ok()) << r.error.toStdString();
    const pid_t first = static_cast<pid_t>(r.pid);
    const fs::path lock = common::instanceLockPath((base_ / "").string(), "helper");
    // Its lock taken, then its main thread gone.
    ASSERT_TRUE(waitFor([&] {
        return std::atol(readText(lock).c_str()) == first && !platform::processIdentity(first) && ::kill(first, 0) == 0;
    }));
    startReaper();
    ASSERT_TRUE(ticks(10));
    EXPECT_EQ(count("Executing: "), 0u) << log();
    EXPECT_EQ(starts(), 1u) << "a copy was started beside the ending one";

    std::ofstream(record().string() + ".release");
    ASSERT_TRUE(withinTicks([&] { return count("Executing: ") == 1; }, 50)) << log();
    pid_t again = 0;
    ASSERT_TRUE(waitFor([&] { return (again = holderOtherThan("helper", first)) > 0; })) << log();
    ASSERT_TRUE(ticks(10));
    EXPECT_EQ(count("Executing: "), 1u) << log();
    EXPECT_EQ(starts(), 2u);
}

// A program file that is there but cannot be executed (its interpreter is
// missing): the start fails after the fork, and that is said as a failed
// start, once. A program that does start runs in its own folder, bin/.
TEST_F(ReaperProgramTest, AStartWhoseExecFailsIsSaidAsFailedAndAStartedProgramRunsInBin) {
    writeFile("bin/broken", "#!/nonexistent/interpreter\n");
    fs::permissions(base_ / "bin" / "broken", fs::perms::owner_all);
    script("where", "pwd > '" + (base_ / "where.txt").string() + "'\nexec sleep 600\n");
    writeFile("killexec/broken.runs", "Broken\r\nbroken.exe\r\n\r\n1\r\n1\r\n\r\n");
    writeFile("killexec/where.runs",
              "Where\r\nwhere.exe\r\n\r\n100000\r\n100000\r\n" + (base_ / "where.stp").string() + "\r\n");
    // reaper's own working folder is elsewhere: the start must choose bin/.
    startReaper(base_);
    const std::string broken = (base_ / "bin" / "broken").string();
    ASSERT_TRUE(waitFor([&] { return count("Start failed: ") == 1; })) << log();
    EXPECT_NE(log().find("Executing: " + broken + "\r\n"), std::string::npos) << log();
    EXPECT_NE(
        log().find("Start failed: cannot start " + broken + ": No such file or directory; trying again less often\r\n"),
        std::string::npos)
        << log();
    ASSERT_TRUE(waitFor([&] { return readText(base_ / "where.txt") == (base_ / "bin").string() + "\n"; }))
        << readText(base_ / "where.txt");
    ASSERT_TRUE(ticks(10));
    EXPECT_EQ(count("Start failed: "), 1u) << "said once";
    EXPECT_EQ(pidsOf("where").size(), 1u);
    for (pid_t p : pidsOf("where")) support::stop(p, SIGKILL);
}

// A descriptor naming a program the installation does not hold: the failed
// start is said once, later attempts are quiet and rarer, and once the
// program is there it is started and that is said.
TEST_F(ReaperProgramTest, AMissingProgramIsReportedOnceAndStartedOnceItIsThere) {
    writeFile("killexec/player.runs",
              "Player\r\nplayer.exe\r\n" + params("windowless", "Player") + "\r\n1\r\n1\r\n\r\n");
    startReaper();
    const std::string executing = "Executing: " + (base_ / "bin" / "player").string();
    ASSERT_TRUE(waitFor([&] { return count("Start failed: ") == 1; }));
    EXPECT_NE(log().find("Start failed: program not found: " + (base_ / "bin" / "player").string() +
                         "; trying again less often\r\n"),
              std::string::npos);
    ASSERT_TRUE(ticks(20));
    EXPECT_EQ(count(executing), 1u);
    EXPECT_EQ(count("Start failed: "), 1u) << "said once";

    fs::create_symlink(testpaths::testProgram("reaperhelper"), base_ / "bin" / "player");
    // At most 32 attempts passed over, two ticks each in window mode.
    ASSERT_TRUE(withinTicks([&] { return starts() == 1; }, 200)) << "tried again, less often but not never";
    EXPECT_TRUE(waitFor([&] { return count(executing) == 2; }));
    ASSERT_TRUE(ticks(5));
    EXPECT_EQ(starts(), 1u);
}

// The window registry and the log on a full disk. A program started then
// runs unseen: reaper cannot tell whether it runs, starts no second copy and
// says so once; its own windows and the program's register by themselves
// when space returns, the log lines of the outage reach the log whole, and
// no empty or working file is left behind.
class ReaperFullDiskTest : public ReaperProgramTest {
protected:
    void SetUp() override {
        // Before the first thread, so every thread of the test sees the disk.
        const fs::path root = fs::path(runtime_.path().toStdString()) / "disk";
        disk_ = std::make_unique<support::SmallDisk>(root);
        if (!disk_->ok()) GTEST_SKIP() << "no private tmpfs: " << disk_->error();
        ReaperProgramTest::SetUp();
        run_ = root / "run";
        fs::create_directories(run_);
        fs::permissions(run_, fs::perms::owner_all);
        fs::create_directories(root / "logs");
        fs::create_directory_symlink(root / "logs", base_ / "logs");
        runtimeEnv_.set(run_.c_str());
    }
    void TearDown() override {
        ReaperProgramTest::TearDown();
        disk_.reset();
    }
    std::vector<std::string> leftovers(const fs::path& dir) const {
        std::vector<std::string> out;
        // A file may go while it is looked at: it was not left, then.
        std::error_code ec;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            const auto ext = it->path().extension();
            std::error_code fec;
            const bool empty = it->is_regular_file(fec) && it->file_size(fec) == 0 && !fec;
            if (ext == ".tmp" || ext == ".probe" || empty) out.push_back(it->path().filename().string());
        }
        return out;
    }
    // Nothing left behind in `dir`. reaper writes a probe there at a check
    // and removes it in the same step, and a window entry is empty for a
    // moment as it is written: a look between two such steps finds only
    // what was left.
    bool nothingLeftIn(const fs::path& dir) const {
        if (waitFor([&] { return leftovers(dir).empty(); })) return true;
        ADD_FAILURE() << "left in " << dir << ": " << ::testing::PrintToString(leftovers(dir));
        return false;
    }
    std::unique_ptr<support::SmallDisk> disk_;
    fs::path run_;
};

TEST_F(ReaperFullDiskTest, StartsNoSecondCopyAndLosesNoLogLine) {
    writeFile("killexec/helper.runs",
              "Unseen Helper\r\nhelper.exe\r\n" + params("normal", "Unseen Helper") + "\r\n100000\r\n1\r\n\r\n");
    ASSERT_TRUE(disk_->fill());
    startUnseen("normal", "Unseen Helper");
    startReaper();
    ASSERT_TRUE(ticks(20));
    EXPECT_EQ(starts(), 1u) << "no second copy while it cannot tell";
    EXPECT_FALSE(platform::windowExists(QStringLiteral("Unseen Helper")));
    EXPECT_FALSE(platform::windowExists(QStringLiteral("System Monitor for Domora")));
    EXPECT_TRUE(nothingLeftIn(run_)) << "a failed write leaves nothing behind";
    EXPECT_EQ(log(), "") << "the log is on the full disk";

    disk_->free();
    EXPECT_TRUE(waitFor([&] { return platform::windowExists(QStringLiteral("Unseen Helper")); }));
    EXPECT_TRUE(waitFor([&] { return platform::windowExists(QStringLiteral("System Monitor for Domora")); }));
    ASSERT_TRUE(waitFor([&] { return count("Not starting \"Unseen Helper\": cannot tell whether it runs (") == 1; }))
        << log();
    ASSERT_TRUE(ticks(10));
    EXPECT_EQ(starts(), 1u);
    EXPECT_EQ(count("Not starting "), 1u) << "said once, written once";
    const std::string l = log();
    ASSERT_GE(l.size(), 2u);
    EXPECT_EQ(l.substr(l.size() - 2), "\r\n") << "whole lines";
    EXPECT_TRUE(nothingLeftIn(run_));
    EXPECT_TRUE(nothingLeftIn(base_ / "logs"));
}

// The log on a disk that takes only a part of a batch of waiting lines:
// the part goes again, and once there is room every line is there once.
TEST_F(ReaperFullDiskTest, ALogBatchTheDiskTakesInPartIsWrittenOnceWhole) {
    // The window registry off the small disk: reaper starts and ends a hung
    // program, a few log lines each time.
    runtimeEnv_.set(runtime_.path().toLocal8Bit().constData());
    script("hung", "exec sleep 600\n");
    writeFile("killexec/hung.runs",
              "Hung Helper\r\nhung.exe\r\n\r\n100000\r\n10\r\n" + (base_ / "hung.stp").string() + "\r\n");
    // The log ends 296 bytes short of a page: the first lines fill that
    // page, and the batch that crosses its end is taken only in part.
    std::string old;
    while (old.size() < 3800) old += "old line\r\n";
    writeFile("logs/wdt.log", old);
    ASSERT_TRUE(disk_->fill());
    startReaper();
    ASSERT_TRUE(withinTicks([&] { return pidsOf("hung").size() >= 5; }, 200)) << log();
    EXPECT_LT(count("Executing: "), 5u) << "the disk is full";
    disk_->free();
    ASSERT_TRUE(ticks(5));
    // Ended at the end of a tick, so every start it logged was made.
    writeFile("wdtkill.cfg", "1\r\n");
    ASSERT_TRUE(reaper_.waitForFinished(60000));
    // A copy just started notes itself a moment later.
    const std::string executingHung = "Executing: " + (base_ / "bin" / "hung").string() + "\r\n";
    EXPECT_TRUE(waitFor([&] { return pidsOf("hung").size() >= count(executingHung); })) << log();

    const std::string l = log();
    EXPECT_EQ(l.substr(0, old.size()), old);
    const auto hung = pidsOf("hung");
    EXPECT_EQ(hung.size(), count(executingHung)) << l;
    for (std::size_t i = 0; i + 1 < hung.size(); ++i)
        EXPECT_EQ(count("Ending process " + std::to_string(hung[i]) +
                        " of \"Hung Helper\": its keep-alive file is stale\r\n"),
                  1u)
            << l;
    std::size_t lines = 0;
    for (const auto& line : common::splitLines(l.substr(old.size()))) {
        ++lines;
        EXPECT_TRUE(line.find("Executing: ") != std::string::npos || line.find("Ending process ") != std::string::npos)
            << "a whole line: " << line;
    }
    EXPECT_EQ(lines, count("Executing: ") + count("Ending process "));
    EXPECT_EQ(l.substr(l.size() - 2), "\r\n");
}

} // namespace
