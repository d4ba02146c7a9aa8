// The helper-program supervisor with small real programs (the watchdog's
// test helper), the descriptors it reads, and its close sequence running
// beside a GUI thread that keeps answering.
#include "support/stop.h"
#include "domora/config/supervisor.h"

#include "platform/process.h"
#include "reaper/fixture.h"
#include "support/fulldisk.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include "support/testpaths.h"

namespace {

namespace fs = std::filesystem;
using domora::Supervisor;
using reapertest::waitFor;

class SupervisorTest : public reapertest::Installation {
protected:
    void make(double scale = 0.2, QString self = QStringLiteral("domora-self-check")) {
        sup_ = std::make_unique<Supervisor>(
            base_, self,
            Supervisor::Hooks{.admem = [this](const std::string& l) { lines_.push_back(l); },
                              .shutdown = [this] { ++shutdowns_; }},
            platform::SoftkillTiming{}.scaled(scale));
    }
    void TearDown() override {
        sup_.reset();
        Installation::TearDown();
    }
    domora::execs entry(const std::string& mode, const std::string& title, int A, int B) {
        domora::execs e;
        e.appname = title;
        e.appexe = "helper.exe";
        e.params = params(mode, title);
        e.activetm = A;
        e.inactivetm = B;
        return e;
    }
    // One tick, then the event loop until its close sequences have ended.
    void tick() {
        sup_->tick();
        ASSERT_TRUE(settle());
    }
    bool settle() {
        for (int i = 0; i < 2000 && sup_->closing(); ++i) QTest::qWait(10);
        QTest::qWait(20); // the queued lines of the sequence
        return !sup_->closing();
    }
    bool has(const std::string& line) const { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); }
    bool window(const std::string& title) const { return platform::windowExists(QString::fromStdString(title)); }
    void startHelper(const char* mode, const std::string& title) {
        ASSERT_TRUE(platform::startProgram(QString::fromStdString(testpaths::testProgram("reaperhelper")),
                                           {QString::fromLatin1(mode), QString::fromStdString(title),
                                            QString::fromStdString(record().string())})
                        .ok());
        ASSERT_TRUE(waitFor([&] { return window(title); }));
    }

    std::unique_ptr<Supervisor> sup_;
    std::vector<std::string> lines_;
    int shutdowns_ = 0;
};

// An absent program starts at the tick after its absence limit; one present
// longer than its limit is closed, quit or killed as it deserves.
TEST_F(SupervisorTest, StartsAtTheRightTickAndClosesQuitsOrKills) {
    struct Case {
        const char* mode;
        bool quitSent;
        bool killTried;
    };
    make();
    for (const Case c :
         {Case{"normal", false, false}, Case{"ignoreclose", true, false}, Case{"ignorequit", true, true}}) {
        SCOPED_TRACE(c.mode);
        const std::string title = std::string("Supervised ") + c.mode;
        const std::string quoted = "\"" + title + " \"";
        const std::size_t before = starts();
        lines_.clear();
        sup_->exe = {entry(c.mode, title, 2, 2)};
        tick();
        tick();
        EXPECT_EQ(starts(), before) << "absent for two ticks: the limit, not more";
        tick();
        ASSERT_TRUE(waitFor([&] { return starts() == before + 1; })) << "started at the third absent tick";
        ASSERT_TRUE(waitFor([&] { return window(title); }));
        tick();
        tick();
        EXPECT_TRUE(window(title)) << "present for two ticks: the limit";
        tick();
        EXPECT_TRUE(has("Trying to Close application: " + quoted));
        EXPECT_FALSE(window(title));
        EXPECT_EQ(has("Application: " + quoted + " not closed So Far, Sending Quit Command"), c.quitSent);
        EXPECT_EQ(has("Application: " + quoted + " not Quit So Far, Trying Kill Application."), c.killTried);
        EXPECT_FALSE(has("Application: " + quoted + " Can not be Killed. Please do it Manually"));
    }
}

// Limits "1" and "1" give no tick at all: closed at every tick it is found,
// started at every tick it is missing. The priming closes what runs and
// starts what is absent at the first tick.
TEST_F(SupervisorTest, PrimingAndZeroLimits) {
    make();
    startHelper("normal", "Primed Running");
    sup_->exe = {entry("normal", "Primed Running", 12, 12), entry("normal", "Primed Absent", 12, 12)};
    sup_->prime();
    tick();
    EXPECT_FALSE(window("Primed Running"));
    EXPECT_TRUE(waitFor([&] { return window("Primed Absent"); }));
    EXPECT_EQ(sup_->exe[0].counter, 0);

    for (const auto& w : platform::listWindows()) support::stop(w.handle.pid, SIGKILL);
    ASSERT_TRUE(waitFor([&] { return !window("Primed Absent"); }));
    sup_->exe = {entry("normal", "Zero Limits", 0, 0)};
    tick();
    ASSERT_TRUE(waitFor([&] { return window("Zero Limits"); })) << "started at the first missing tick";
    tick();
    EXPECT_FALSE(window("Zero Limits")) << "closed at the first tick it is found";
    tick();
    EXPECT_TRUE(waitFor([&] { return window("Zero Limits"); }));
}

// A window titled with the program's own file name closes both windows; the
// program starts at the next tick. domora's own file name shuts it down.
TEST_F(SupervisorTest, OwnFileNameWindowsRestartTheProgramOrShutDomoraDown) {
    make();
    startHelper("normal", "helper.exe");
    startHelper("normal", "Crashed");
    sup_->exe = {entry("normal", "Crashed", 100, 50)};
    const std::size_t before = starts();
    tick();
    EXPECT_FALSE(window("helper.exe"));
    EXPECT_FALSE(window("Crashed"));
    EXPECT_EQ(sup_->exe[0].inactivecounter, 51);
    tick();
    EXPECT_TRUE(waitFor([&] { return starts() == before + 1 && window("Crashed"); }));

    make(0.2, QStringLiteral("domora-under-test"));
    sup_->exe = {entry("normal", "Not Watched Today", 0, 0)};
    startHelper("normal", "domora-under-test");
    EXPECT_FALSE(sup_->tick());
    EXPECT_EQ(shutdowns_, 1);
    EXPECT_EQ(sup_->exe[0].inactivecounter, 0) << "the tick ends at the self check";
}

// The close sequence of a stubborn program (close and quit ignored, about
// five seconds at full length) runs beside the GUI thread: a 10 ms timer
// keeps firing meanwhile, and the ticks leave that program alone.
TEST_F(SupervisorTest, TheGuiThreadAnswersDuringACloseSequence) {
    make(1.0);
    startHelper("ignorequit", "Stubborn");
    sup_->exe = {entry("ignorequit", "Stubborn", 0, 0)};
    sup_->exe[0].counter = 1;
    int fired = 0;
    qint64 longestGap = 0;
    QElapsedTimer gap;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, gap.restart());
        ++fired;
    });
    gap.start();
    probe.start(10);
    sup_->tick();
    ASSERT_TRUE(sup_->closing(0));
    sup_->tick();
    EXPECT_EQ(sup_->exe[0].counter, 0) << "a tick during the sequence leaves its counters";
    while (sup_->closing()) QTest::qWait(10);
    probe.stop();
    std::cout << "longest gap of the GUI thread during the sequence: " << longestGap << " ms\n";
    EXPECT_GT(fired, 100) << "the timer fired all along the sequence";
    EXPECT_FALSE(window("Stubborn"));
    QTest::qWait(20);
    EXPECT_TRUE(has("Application: \"Stubborn \" not Quit So Far, Trying Kill Application."));
}

// A program without a window is never found by title. With limits "1" and
// "1" it is started once and not again while that copy runs; once it has
// gone it is started again.
TEST_F(SupervisorTest, AWindowlessProgramItStartedIsNotStartedAgainWhileItRuns) {
    writeFile("exec/quiet.runs",
              "Quiet Helper\r\nhelper.exe\r\n" + params("windowless", "Quiet Helper") + "\r\n1\r\n1\r\n");
    make();
    sup_->loadexeapps();
    ASSERT_EQ(sup_->exe.size(), 1u);
    tick();
    ASSERT_TRUE(waitFor([&] { return starts() == 1; }));
    for (int i = 0; i < 10; ++i) tick();
    QTest::qWait(200);
    EXPECT_EQ(starts(), 1u) << "one copy while it runs";

    const pid_t first = startedPids().at(0);
    support::stop(first, SIGKILL);
    ASSERT_TRUE(waitFor([&] { return !platform::processIdentity(first); }));
    tick();
    EXPECT_TRUE(waitFor([&] { return starts() == 2; })) << "started again once it has gone";
    for (int i = 0; i < 5; ++i) tick();
    QTest::qWait(200);
    EXPECT_EQ(starts(), 2u);
}

// An installation folder named in code page bytes: the program of a
// descriptor starts from its own folder there.
class CodePageSupervisorTest : public SupervisorTest {
protected:
    void SetUp() override {
        baseName_ = fs::path(support::kCodePageFolder) / "inst";
        SupervisorTest::SetUp();
        // Its parameters are text: the record stays outside the folder.
        recordFile_ = fs::path(dir_.path().toStdString()) / "starts.txt";
    }
    void TearDown() override {
        SupervisorTest::TearDown();
        // QTemporaryDir cannot name it.
        fs::remove_all(fs::path(dir_.path().toStdString()) / support::kCodePageFolder);
    }
};

TEST_F(CodePageSupervisorTest, StartsADescriptorsProgram) {
    writeFile("exec/quiet.runs",
              "Quiet Helper\r\nhelper.exe\r\n" + params("windowless", "Quiet Helper") + "\r\n1\r\n1\r\n");
    make();
    sup_->loadexeapps();
    ASSERT_EQ(sup_->exe.size(), 1u);
    tick();
    ASSERT_TRUE(waitFor([&] { return starts() == 1; })) << ::testing::PrintToString(lines_);
    const pid_t pid = startedPids().at(0);
    EXPECT_EQ(fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "cwd"), base_ / "bin");
    EXPECT_EQ(fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "exe"),
              fs::canonical(base_ / "bin" / "helper"));
}

// The window registry on a full disk: a program started then runs unseen.
// Its supervisor cannot tell whether it runs, so it starts nothing and says
// so once; the registration goes on by itself, leaving no empty files, and
// once space returns the running copy is seen and no second one started.
class SupervisorFullDiskTest : public SupervisorTest {
protected:
    void SetUp() override {
        // Before the first thread, so every thread of the test sees the disk.
        disk_ = std::make_unique<support::SmallDisk>(runtime_.path().toStdString());
        if (!disk_->ok()) GTEST_SKIP() << "no private tmpfs: " << disk_->error();
        SupervisorTest::SetUp();
    }
    void TearDown() override {
        SupervisorTest::TearDown();
        disk_.reset();
    }
    std::vector<std::string> leftovers() const {
        std::vector<std::string> out;
        for (const auto& de : fs::directory_iterator(runtime_.path().toStdString())) {
            const auto ext = de.path().extension();
            if (ext == ".tmp" || ext == ".probe" || (de.is_regular_file() && de.file_size() == 0))
                out.push_back(de.path().filename().string());
        }
        return out;
    }
    std::unique_ptr<support::SmallDisk> disk_;
};

TEST_F(SupervisorFullDiskTest, StartsNothingItCannotSeeAndSeesTheCopyOnceSpaceReturns) {
    ASSERT_TRUE(disk_->fill());
    ASSERT_TRUE(platform::startProgram(QString::fromStdString(testpaths::testProgram("reaperhelper")),
                                       {QStringLiteral("normal"), QStringLiteral("Unseen Helper"),
                                        QString::fromStdString(record().string())})
                    .ok());
    ASSERT_TRUE(waitFor([&] { return starts() == 1; }));
    make();
    sup_->exe = {entry("normal", "Unseen Helper", 100, 0)};
    for (int i = 0; i < 6; ++i) tick();
    QTest::qWait(200);
    EXPECT_EQ(starts(), 1u) << "no second copy while it cannot tell";
    EXPECT_FALSE(window("Unseen Helper"));
    EXPECT_EQ(std::count_if(lines_.begin(), lines_.end(),
                            [](const std::string& l) {
                                return l.rfind("Not starting \"Unseen Helper\": cannot tell whether it runs (", 0) == 0;
                            }),
              1)
        << "said once";
    EXPECT_EQ(leftovers(), std::vector<std::string>{}) << "a failed write leaves nothing behind";

    disk_->free();
    // The registry can be written again, but the copy that ran unseen
    // registers only at its next try: no start until it has had the time.
    for (int i = 0; i < 3; ++i) tick();
    QTest::qWait(200);
    EXPECT_EQ(starts(), 1u) << "the supervisor waits for the programs that ran unseen";
    ASSERT_TRUE(waitFor([&] { return window("Unseen Helper"); })) << "it registered by itself once space returned";
    for (int i = 0; i < 3; ++i) tick();
    QTest::qWait(200);
    EXPECT_EQ(starts(), 1u);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(SupervisorTest, RefusesProgramNamesLeadingOutOfBin) {
    make();
    for (const char* name : {"../helper.exe", "sub/helper.exe", "sub\\helper.exe", "..", ".helper", "a\x01.exe"}) {
        SCOPED_TRACE(name);
        auto e = entry("normal", "Refused", 100, 0);
        e.appexe = name;
        sup_->exe = {e};
        tick();
        EXPECT_TRUE(has(std::string("Refused to start program with unsafe name: \"") + name + "\""));
    }
    EXPECT_EQ(starts(), 0u);
}

// Descriptors of "exec": at most ten in name order, limits in seconds
// turned into ticks, damaged limits falling back to 60 s.
TEST(ExecDescriptorsTest, EdgeCases) {
    QTemporaryDir dir;
    const fs::path base = dir.path().toStdString() + "/";
    EXPECT_TRUE(domora::loadexeapps(base).empty()) << "no descriptor";
    EXPECT_TRUE(fs::is_directory(base / "exec"));
    auto write = [&](const std::string& name, const std::string& text) {
        std::ofstream(base / "exec" / name, std::ios::binary) << text;
    };
    struct Case {
        const char* file;
        const char* text;
        int active;
        int inactive;
    };
    const Case cases[] = {
        {"a01.runs", "One\r\none.exe\r\n/p x\r\n1\r\n1\r\n", 0, 0},
        {"a02.RUNS", "Two\r\ntwo.exe\r\n\r\nsixty\r\n-5\r\n", 6, 6},
        {"a03.runs", "Three\r\nthree.exe\r\n\r\n120\r\n90\r\n", 12, 9},
        {"a04.runs", "Four\r\n", 6, 6},
        {"a05.runs", "Five\nfive.exe\n\n100000000\n100000001\n", 10000000, 6},
    };
    for (const Case& c : cases) write(c.file, c.text);
    for (int n = 6; n <= 11; ++n) write("a" + std::string(n < 10 ? "0" : "") + std::to_string(n) + ".runs", "More\r\n");
    write("a00.runs_", "Disabled\r\n");
    const auto exe = domora::loadexeapps(base);
    ASSERT_EQ(exe.size(), 10u) << "the eleventh is ignored";
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].file);
        EXPECT_EQ(exe[i].activetm, cases[i].active);
        EXPECT_EQ(exe[i].inactivetm, cases[i].inactive);
    }
    EXPECT_EQ(exe[0].appname, "One");
    EXPECT_EQ(exe[0].appexe, "one.exe");
    EXPECT_EQ(exe[0].params, "/p x");
    EXPECT_EQ(exe[3].appexe, "");
}

} // namespace
