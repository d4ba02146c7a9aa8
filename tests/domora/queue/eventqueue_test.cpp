// The main loop in virtual time: queue walk, direct events and their
// confirmation, failed requests, throttle, polling, resets, clock setting,
// scheduled requests, the update sequence and the loop timer.
#include "support/namecases.h"
#include "domora/queue/eventqueue.h"

#include "common/diskname.h"
#include "common/names.h"
#include "common/textfile.h"
#include "domora/bus/cmdlink.h"
#include "domora/queue/eventfile.h"
#include "domora/queue/looptimer.h"
#include "domora/queue/staging.h"
#include "domora/net/tcpserver.h"
#include "common/tcplink.h"
#include "common/fdio.h"
#include "domora/bus/bus_fakes.h"
#include "fixtures/installation.h"
#include "platform/system.h"
#include "support/fulldisk.h"
#include "support/forkedrun.h"
#include "support/killpoint.h"
#include "support/qt_core.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <iostream>

#include <QCoreApplication>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/xattr.h>
#include <sys/resource.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <sched.h>
#include <grp.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <set>
#include <ctime>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace domora;
using namespace std::chrono_literals;
using domora::testing::FakeWriter;
using domora::testing::LineCapture;

namespace {

std::string decimal(const bus::Bytes& b, std::size_t from) {
    std::string s;
    for (std::size_t i = from; i < b.size(); ++i) s += (s.empty() ? "" : ",") + std::to_string(b[i]);
    return s;
}

class QueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = temp_.path();
        g.path = fixture::copyInstallation(dir);
        emails = dir / "emails";
        fs::create_directories(emails);
        t = std::chrono::time_point_cast<std::chrono::seconds>(SystemClock::now());
        const auto loadTime = t;
        ASSERT_EQ(fixture::loadRegistry(r, g, [loadTime] { return loadTime; }), "");
        bh.timer = [this](BusTimer which, TimerMode m, int ms) {
            if (which == BusTimer::AutoQuery) loop.set(m, ms);
        };
        bh.setAutoExec = [this](const std::string& file, const std::string& name) { q->setAutoExec(file, name); };
        // The loop timer needs an event dispatcher on this thread. No event
        // loop runs, so the loop ticks only when a test calls it.
        support::qtCore();
        loop.setInterval(100);
        make();
    }

    void make(QueueBounds bounds = {}) {
        LoopHooks lh;
        lh.setUpdateInterval = [this](int ms) { updateInterval = ms; };
        lh.stopUpdate = [this] { updateStopped = true; };
        lh.runBatch = [this](const std::string& m, const fs::path& into) {
            if (batchSteps) batchSteps(m, into);
            batches.push_back(m);
            return m == "Night";
        };
        lh.reached = [this](std::string_view point) {
            if (reachedHook) reachedHook(point);
        };
        lh.support = [this](const std::string& dev, const std::string& command) -> SupportResult {
            if (supportBusy) return SupportResult::wait("another upload is running");
            supports.push_back(dev + "|" + command);
            return {};
        };
        q = std::make_unique<EventQueue>(
            g, r, link, loop, switches, lh, [this] { return t; }, bounds);
    }

    // One tick after the timer's interval has passed.
    void tick() {
        t += std::chrono::milliseconds(loop.interval());
        q->AutoQueryTimer();
    }
    void ticks(int n) {
        for (int i = 0; i < n; ++i) tick();
    }

    // The frames written since the last call, as short texts.
    std::vector<std::string> frames() {
        std::vector<std::string> out;
        for (std::size_t i = seenCalls; i < w.calls.size(); ++i) {
            const bus::Bytes& c = w.calls[i].cmd;
            const std::string who = std::to_string(c[1]) + "," + std::to_string(c[2]);
            const std::string text(c.begin() + 3, c.end());
            if (text.rfind("eEV", 0) == 0)
                out.push_back("eEV " + who + " " + decimal(c, 6));
            else if (c.size() > 3 && c[3] == 'c')
                out.push_back("time " + who);
            else
                out.push_back(text + " " + who);
        }
        seenCalls = w.calls.size();
        return out;
    }

    // The event frames sent over n ticks half a second apart, in the order sent.
    std::vector<std::string> eventsWithin(int n) {
        std::vector<std::string> sent;
        for (int i = 0; i < n; ++i) {
            t += 500ms;
            q->AutoQueryTimer();
            for (const auto& f : frames())
                if (f.rfind("eEV", 0) == 0) sent.push_back(f);
        }
        return sent;
    }

    // The event frames sent over n ticks `step` apart, in the order sent;
    // each device runs what it gets at once ("lEXEC") unless `hold`.
    std::vector<std::string> confirmedWithin(int n, std::chrono::milliseconds step = 500ms, bool hold = false) {
        std::vector<std::string> sent;
        for (int i = 0; i < n; ++i) {
            t += step;
            q->AutoQueryTimer();
            for (const auto& f : frames())
                if (f.rfind("eEV", 0) == 0) {
                    sent.push_back(f);
                    if (!hold)
                        q->executed(std::uint8_t(std::stoi(f.substr(4))),
                                    std::uint8_t(std::stoi(f.substr(f.find(',') + 1))));
                }
        }
        return sent;
    }

    fs::path drop(const std::string& name, const std::string& text, SystemClock::time_point mtime) {
        const fs::path p = emails / name;
        std::ofstream(p, std::ios::binary) << text;
        platform::setLastWriteTime(p, mtime);
        settled();
        return p;
    }
    // Untouched long enough to be taken: the queue's clock is put past the
    // change time the write left, as time passes for a real queue, so a slow
    // machine that took longer than the ticks to get here leaves no file
    // still settling.
    void settled() { t = std::max<SystemClock::time_point>(t, SystemClock::now() + 1s) + 3s; }
    static bool anyEvent(const std::vector<std::string>& f) {
        return std::any_of(f.begin(), f.end(), [](const std::string& x) { return x.rfind("eEV", 0) == 0; });
    }
    static std::string direct(int h, int l, const std::string& five) {
        std::string s = "Test; Direct\r\n\r\n" + std::string(eventfile::kMarker) + "\r\n" + std::to_string(h) + "\r\n" +
                        std::to_string(l) + "\r\n";
        for (char c : five) s += c == ',' ? std::string("\r\n") : std::string(1, c);
        return s + "\r\n";
    }

    support::TempDir temp_{"domora_queue", support::memoryTempRoot()};
    support::TempDir temp2_{"domora_queue_outside", support::memoryTempRoot()};
    fs::path dir, emails;
    Globals g;
    Registry r;
    FakeWriter w;
    BusHooks bh;
    CmdLink link{g, bh, w};
    // Declared before the queue, which leaves the timer when it goes.
    LoopTimer loop;
    UpdateSwitches switches;
    std::unique_ptr<EventQueue> q;
    SystemClock::time_point t;
    int updateInterval = 1000;
    bool updateStopped = false;
    std::vector<std::string> batches;
    // What a batch writes, as the Execute Event form does (none by default).
    std::function<void(const std::string& macro, const fs::path& into)> batchSteps;
    // Told at each step of a request that makes requests.
    std::function<void(std::string_view point)> reachedHook;
    // A copy of this queue started over the folder, stopped for good at the
    // point; true when it got there.
    bool stopAt(const std::string& point) {
        int report[2];
        if (::pipe(report) != 0) return false;
        const pid_t child = ::fork();
        if (child < 0) return false;
        if (child == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            reachedHook = [&](std::string_view p) {
                if (p != point) return;
                [[maybe_unused]] const ssize_t n = ::write(report[1], "!", 1);
                for (;;) ::pause();
            };
            make();
            for (int i = 0; i < 20; ++i) tick();
            ::_exit(3); // never reached the point
        }
        ::close(report[1]);
        char mark = 0;
        const bool reached = ::read(report[0], &mark, 1) == 1;
        ::close(report[0]);
        support::killNow(child);
        ::waitpid(child, nullptr, 0);
        return reached;
    }
    // Sets or clears the immutable flag; false where this file system has none.
    static bool immutable(const fs::path& p, bool on) {
        common::Fd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
        int flags = 0;
        if (fd.get() < 0 || ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0) return false;
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        return ::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags) == 0;
    }
    // A request for every hour of tomorrow at half past.
    std::string everyHourTomorrow() const {
        std::tm tomorrow{};
        const std::time_t next = SystemClock::to_time_t(t + 24h);
        localtime_r(&next, &tomorrow);
        return "Kitchen; Kitchen lights on; -" + std::to_string(tomorrow.tm_year + 1900) + "-" +
               std::to_string(tomorrow.tm_mon + 1) + "-" + std::to_string(tomorrow.tm_mday) + "-0-24-30\r\n";
    }
    // The working folders of made requests left in `folder`.
    static std::vector<std::string> madeLeft(const fs::path& folder) {
        std::vector<std::string> left;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder, ec))
            if (e.path().filename().string().rfind(".~made", 0) == 0) left.push_back(e.path().filename().string());
        return left;
    }
    std::vector<std::string> supports; // device|command of each maintenance request
    bool supportBusy = false;          // the maintenance side asks requests to wait
    std::size_t seenCalls = 0;
};

TEST_F(QueueTest, LastFileOfTheListingFirstAndFutureDatedBeforeAll) {
    drop("a.run", direct(55, 3, "1,1,1,0,0"), t - 10s);
    drop("b.run", direct(55, 4, "1,2,1,0,0"), t - 10s);
    drop("c.run", direct(55, 5, "1,3,1,0,0"), t - 10s);
    ticks(3);
    EXPECT_EQ(frames(), (std::vector<std::string>{"eEV 55,5 1,3,1,0,0", "eEV 55,4 1,2,1,0,0", "eEV 55,3 1,1,1,0,0"}));
    // A file dated after the tick goes first, whatever its name.
    drop("d.run", direct(55, 7, "1,4,1,0,0"), t - 10s);
    drop("0.run", direct(1, 1, "1,5,1,0,0"), t + 1h);
    ticks(2);
    EXPECT_EQ(frames(), (std::vector<std::string>{"eEV 1,1 1,5,1,0,0", "eEV 55,7 1,4,1,0,0"}));
}

TEST_F(QueueTest, DirectEventWaitsForTheAddressedDevicesConfirmation) {
    LineCapture lines;
    const fs::path file = drop("x.run", direct(55, 3, "1,1,1,0,0"), t - 10s);
    tick();
    EXPECT_EQ(frames(), (std::vector<std::string>{"eEV 55,3 1,1,1,0,0"}));
    // Not sent again before the time-out, however many ticks pass.
    for (int i = 0; i < 4; ++i) {
        t += 1s;
        q->AutoQueryTimer();
    }
    EXPECT_FALSE(anyEvent(frames()));
    t += 2s;
    q->AutoQueryTimer();
    EXPECT_EQ(frames(), (std::vector<std::string>{"eEV 55,3 1,1,1,0,0"}));
    // Another device's lEXEC completes nothing; the addressed one's does.
    EXPECT_EQ(q->executed(55, 4), "");
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(q->executed(55, 3), "Test - Direct");
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(q->awaiting(), 0u);
}

// A device's "lEXEC" names no request: a device gets its next request only
// once it has confirmed the last, and each confirmation settles the request
// that went to it last; another device is not held up meanwhile.
TEST_F(QueueTest, ADeviceGetsItsNextRequestOnlyOnceItConfirmedTheLast) {
    const fs::path a = drop("a.run", direct(55, 4, "1,3,1,0,0"), t - 10s);
    const fs::path b = drop("b.run", direct(55, 3, "1,2,1,0,0"), t - 10s);
    const fs::path c = drop("c.run", direct(55, 3, "1,1,1,0,0"), t - 10s);
    auto events = [&](int n) { return eventsWithin(n); };
    EXPECT_EQ(events(6), (std::vector<std::string>{"eEV 55,3 1,1,1,0,0", "eEV 55,4 1,3,1,0,0"}));
    EXPECT_EQ(q->executed(55, 3), "Test - Direct");
    EXPECT_FALSE(fs::exists(c));
    EXPECT_TRUE(fs::exists(b));
    EXPECT_EQ(events(2), (std::vector<std::string>{"eEV 55,3 1,2,1,0,0"}));
    EXPECT_EQ(q->executed(55, 3), "Test - Direct");
    EXPECT_FALSE(fs::exists(b));
    EXPECT_EQ(q->executed(55, 4), "Test - Direct");
    EXPECT_FALSE(fs::exists(a));
    EXPECT_TRUE(events(12).empty());

    // A device silent past the resend time: the request that went to it
    // last is the one its late confirmation settles.
    const fs::path d = drop("d.run", direct(55, 5, "1,4,1,0,0"), t - 10s);
    EXPECT_EQ(events(1), (std::vector<std::string>{"eEV 55,5 1,4,1,0,0"}));
    const fs::path e = drop("e.run", direct(55, 5, "1,5,1,0,0"), t - 10s);
    t += 5s;
    EXPECT_EQ(events(1), (std::vector<std::string>{"eEV 55,5 1,5,1,0,0"}));
    EXPECT_EQ(q->executed(55, 5), "Test - Direct");
    EXPECT_FALSE(fs::exists(e));
    EXPECT_TRUE(fs::exists(d));
    EXPECT_EQ(q->executed(55, 5), "Test - Direct");
    EXPECT_FALSE(fs::exists(d));

    // A named request for a device that has a request out becomes its
    // direct event at once, and goes once the device has confirmed.
    drop("f.run", direct(55, 3, "1,6,1,0,0"), t - 10s);
    EXPECT_EQ(events(1), (std::vector<std::string>{"eEV 55,3 1,6,1,0,0"}));
    drop("k.run", "Kitchen; Kitchen lights on\r\n", t - 10s);
    EXPECT_TRUE(events(1).empty());
    // The request itself became its direct event, under its own name.
    ASSERT_TRUE(fs::exists(emails / "k.run"));
    EXPECT_NE(common::readFile(emails / "k.run")->find(eventfile::kMarker), std::string::npos);
    EXPECT_EQ(q->executed(55, 3), "Test - Direct");
    const auto kitchen = events(2);
    ASSERT_EQ(kitchen.size(), 1u);
    EXPECT_EQ(kitchen[0].rfind("eEV 55,3 ", 0), 0u);
    EXPECT_EQ(q->executed(55, 3), "Kitchen - Kitchen lights on");
}

TEST_F(QueueTest, UnconfirmedDirectEventIsMovedAsideAfterFiveSends) {
    LineCapture lines;
    drop("x.run", direct(55, 3, "1,1,1,0,0"), t - 10s);
    drop("a.run", direct(55, 4, "1,1,1,0,0"), t - 10s);
    int sendsOfX = 0;
    for (int i = 0; i < 12; ++i) {
        t += 5s;
        q->AutoQueryTimer();
        for (const auto& f : frames()) sendsOfX += f == "eEV 55,3 1,1,1,0,0";
    }
    EXPECT_EQ(sendsOfX, 5);
    EXPECT_TRUE(fs::exists(emails / "failed/x.run"));
    EXPECT_TRUE(fs::exists(emails / "failed/a.run")); // the older one was not blocked behind it
    EXPECT_TRUE(lines.has("Request x.run not executed: no lEXEC from device (55,3) after 5 sends"));
}

TEST_F(QueueTest, RequestsThatCannotRunAreMovedAsideWithTheReason) {
    struct Case {
        std::string text, why;
    } cases[] = {
        {"Nowhere; Lights on\r\n", "unknown device \"Nowhere\""},
        {"Kitchen; Dance\r\n", "unknown event \"Dance\" of Kitchen"},
        {"Test; Direct\r\n" + std::string(eventfile::kMarker) + "\r\n55\r\nthree\r\n1\r\n1\r\n1\r\n0\r\n0\r\n",
         "damaged direct event: line 4 is not a number"},
        {"Test; Direct\r\n" + std::string(eventfile::kMarker) + "\r\n55\r\n3\r\n", "damaged direct event: the event"},
        {"PC; Kitchen; ZnSaveCfg\r\n", "a PC request must be a file named \"support...\""},
        {"Batch; Morning\r\n", "no batch macro \"Morning\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        LineCapture lines;
        drop("r.run", c.text, t - 10s);
        tick();
        EXPECT_FALSE(fs::exists(emails / "r.run"));
        EXPECT_TRUE(fs::exists(emails / "failed/r.run"));
        EXPECT_TRUE(lines.has("Request r.run not executed: " + c.why)) << lines.lines().back();
        fs::remove_all(emails / "failed");
    }
    EXPECT_FALSE(anyEvent(frames()));
}

// The disk refuses the files a request needs (here by a file size limit of
// 0, as a full disk would): the request is neither reported as unknown nor
// moved aside nor deleted; it stays, other requests go on past it, the error
// is said once with its own text, and the next try after the disk has room
// again carries it out.
TEST_F(QueueTest, ARequestThatCannotBeWrittenStaysAndRunsWhenTheDiskHasRoom) {
    const std::time_t now = SystemClock::to_time_t(t);
    std::tm tm{};
    localtime_r(&now, &tm);
    const std::string nextYear = std::to_string(tm.tm_year + 1901) + "-1-1-0-7-30\r\n";
    struct Case {
        std::string request;
        fs::path made; // what the request leaves once carried out
        std::string frame;
    } cases[] = {
        // The request itself becomes its direct event.
        {"Kitchen; Kitchen lights on\r\n", "k.run", "eEV 55,3 1,1,1,0,0"},
        {"Kitchen; Kitchen lights on; -" + nextYear, "schedule", ""},
        {"Batch; Night; -" + nextYear, "schedule", ""},
    };
    ::signal(SIGXFSZ, SIG_IGN);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        make(QueueBounds{.retryAfter = 10s});
        LineCapture lines;
        const fs::path request = drop("k.run", c.request, t - 10s);
        struct rlimit was {};
        ::getrlimit(RLIMIT_FSIZE, &was);
        struct rlimit none = was;
        none.rlim_cur = 0;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
        tick();
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &was), 0);
        EXPECT_TRUE(fs::exists(request));
        EXPECT_FALSE(fs::exists(emails / "failed"));
        EXPECT_FALSE(anyEvent(frames()));
        EXPECT_FALSE(lines.has("unknown event"));
        EXPECT_TRUE(lines.has("Request k.run kept in the queue for a later try: Error writing"))
            << lines.lines().back();
        EXPECT_TRUE(lines.has(std::strerror(EFBIG))) << lines.lines().back();
        // Other requests go on meanwhile; the kept one waits for its retry.
        drop("z.run", direct(55, 7, "1,4,1,0,0"), t - 10s);
        tick();
        EXPECT_EQ(frames(), (std::vector<std::string>{"eEV 55,7 1,4,1,0,0"}));
        EXPECT_EQ(q->executed(55, 7), "Test - Direct");
        auto requestLines = [&] {
            return std::ranges::count_if(lines.lines(), [](auto& l) { return l.starts_with("Request"); });
        };
        const auto said = requestLines();
        t += 10s;
        tick();
        if (c.made != request.filename()) {
            EXPECT_FALSE(fs::exists(request));
        }
        EXPECT_TRUE(fs::exists(emails / c.made));
        if (!c.frame.empty()) {
            EXPECT_EQ(frames(), std::vector<std::string>{c.frame});
        }
        if (c.made == "schedule") {
            EXPECT_EQ(support::listedTexts(emails / "schedule", "*.run").size(), 1u);
        }
        EXPECT_EQ(requestLines(), said) << lines.lines().back();
        EXPECT_FALSE(fs::exists(emails / "failed"));
        q->executed(55, 3);
        frames();
        fs::remove_all(emails);
        fs::create_directories(emails);
    }
}

// A request that cannot run and cannot be moved aside either (no room for
// the folder of failed requests) is never deleted: it stays, blocks nothing,
// and goes aside at a later try.
TEST_F(QueueTest, ARequestThatCannotBeMovedAsideStaysUntilItCan) {
    make(QueueBounds{.retryAfter = 10s});
    LineCapture lines;
    common::writeLines(emails / "failed", {"in the way"}, common::Durability::Snapshot);
    const fs::path request = drop("r.run", "Nowhere; Lights on\r\n", t - 10s);
    tick();
    EXPECT_TRUE(fs::exists(request));
    EXPECT_TRUE(lines.has("Request r.run not executed: unknown device \"Nowhere\"; it could not be moved: "))
        << lines.lines().back();
    drop("a.run", direct(55, 3, "1,1,1,0,0"), t - 10s);
    ticks(3);
    EXPECT_TRUE(std::ranges::count(frames(), std::string("eEV 55,3 1,1,1,0,0")) == 1);
    EXPECT_TRUE(fs::exists(request));
    fs::remove(emails / "failed");
    t += 10s;
    tick();
    EXPECT_FALSE(fs::exists(request));
    EXPECT_TRUE(fs::exists(emails / "failed/r.run"));
    EXPECT_TRUE(lines.has("Request r.run not executed: unknown device \"Nowhere\" (moved to failed)"))
        << lines.lines().back();
}

// A scheduled request whose later files do not fit on the disk: the files
// it made already go again (left, they would run a second time with the
// retry), the request stays and says so once however often it is tried,
// and the try after the disk has room makes every file once.
TEST_F(QueueTest, AScheduleWhoseLaterFilesDoNotFitLeavesNoneAndRunsOnceLater) {
    if (::geteuid() != 0) GTEST_SKIP() << "a private mount needs root";
    const std::time_t now = SystemClock::to_time_t(t);
    std::tm tm{};
    localtime_r(&now, &tm);
    const std::string nextYear = std::to_string(tm.tm_year + 1901);
    support::SmallDisk disk(emails / "schedule");
    ASSERT_TRUE(disk.ok()) << disk.error();
    make(QueueBounds{.retryAfter = 10s});
    LineCapture lines;
    ASSERT_TRUE(disk.fill());
    ASSERT_TRUE(disk.giveBack(2 * 4096)); // two files of 31
    const fs::path request = drop("s.run", "Kitchen; Kitchen lights on; -" + nextYear + "-1-0-0-7-30\r\n", t - 10s);
    auto requestLines = [&] {
        return std::ranges::count_if(lines.lines(), [](auto& l) { return l.starts_with("Request s.run"); });
    };
    for (int attempt = 0; attempt < 3; ++attempt) {
        tick();
        t += 10s;
        EXPECT_TRUE(fs::exists(request));
        EXPECT_EQ(support::listedTexts(emails / "schedule", "*.run"), std::vector<std::string>{});
        EXPECT_EQ(madeLeft(emails / "schedule"), std::vector<std::string>{});
    }
    EXPECT_TRUE(lines.has("Request s.run kept in the queue for a later try: Error writing scheduler event"))
        << lines.lines().back();
    EXPECT_TRUE(lines.has(std::strerror(ENOSPC))) << lines.lines().back();
    EXPECT_EQ(requestLines(), 1) << "said once, not at every try";

    disk.free();
    tick();
    EXPECT_FALSE(fs::exists(request));
    std::vector<std::string> want;
    for (int day = 1; day <= 31; ++day)
        want.push_back("Kitchen, Kitchen lights on " + nextYear + "-01-" + (day < 10 ? "0" : "") +
                       std::to_string(day) + " 07_30_00.run");
    EXPECT_EQ(support::listedTexts(emails / "schedule", "*.run"), want);
    EXPECT_FALSE(fs::exists(emails / "failed"));
    EXPECT_EQ(requestLines(), 1);
}

// An external-device event is due while a request to the same device is
// on the wire, and the line fails that once: the device's confirmation
// settles the request that reached it, once; the external event is sent
// when the line takes it and settled by the next confirmation.
TEST_F(QueueTest, AFrameThatDidNotGoOutAwaitsNoConfirmation) {
    const fs::path a = drop("a.run", direct(55, 3, "1,1,1,0,0"), t - 10s);
    tick();
    ASSERT_EQ(frames(), (std::vector<std::string>{"eEV 55,3 1,1,1,0,0"}));
    w.failNext = 1;
    EXPECT_FALSE(link.execeventextern(55, 3, {39, 2, 1, 1, 1}));
    EXPECT_TRUE(frames().empty());
    const auto external = support::listedTexts(emails, "*.run");
    ASSERT_EQ(external.size(), 2u) << "the external event waits in the queue";

    EXPECT_EQ(q->executed(55, 3), "Test - Direct");
    EXPECT_FALSE(fs::exists(a)) << "the request on the wire is settled";
    EXPECT_EQ(support::listedTexts(emails, "*.run").size(), 1u) << "the external event is not";
    std::vector<std::string> sent;
    for (int i = 0; i < 4; ++i) {
        t += 1s;
        q->AutoQueryTimer();
        for (const auto& f : frames())
            if (f.rfind("eEV", 0) == 0) sent.push_back(f);
    }
    EXPECT_EQ(sent, (std::vector<std::string>{"eEV 55,3 39,2,1,1,1"})) << "once, and the request not again";
    EXPECT_NE(q->executed(55, 3), "");
    EXPECT_TRUE(support::listedTexts(emails, "*.run").empty());
    EXPECT_EQ(q->executed(55, 3), "") << "a repeated lEXEC settles nothing more";
}

// Entries under request names that cannot be run (a name not UTF-8 on disk
// is readable, the others not) lie before good requests: each is set aside
// once with its reason, and every good request goes on.
TEST_F(QueueTest, BadRequestsAreSetAsideOnceAndTheQueueGoesOn) {
    make(QueueBounds{.starveAfter = 60s});
    LineCapture lines;
    const std::string cp = "aa\xB3"
                           "1.run";
    {
        std::ofstream(emails / cp, std::ios::binary) << direct(55, 4, "1,9,1,0,0");
        platform::setLastWriteTime(emails / cp, t - 300s);
    }
    {
        std::ofstream big(emails / "big.run", std::ios::binary);
        big.seekp(300 << 20);
        big.put('x');
    }
    platform::setLastWriteTime(emails / "big.run", t - 290s);
    ASSERT_EQ(::mkfifo((emails / "fifo.run").c_str(), 0644), 0);
    fs::create_directories(emails / "folder.run");
    const fs::path outside = temp2_.path() / "outside.run";
    std::ofstream(outside, std::ios::binary) << direct(55, 5, "1,8,1,0,0");
    fs::create_symlink(outside, emails / "link.run");
    drop("good1.run", direct(55, 3, "1,1,1,0,0"), t - 100s);
    drop("good2.run", direct(55, 7, "1,2,1,0,0"), t - 100s);

    // Fewer ticks than a resend waits: each frame here is a first send.
    std::vector<std::string> sent = eventsWithin(8);
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, (std::vector<std::string>{"eEV 55,3 1,1,1,0,0", "eEV 55,4 1,9,1,0,0", "eEV 55,7 1,2,1,0,0"}))
        << "the name not UTF-8 is found again and sent";
    for (const char* bad : {"big.run", "fifo.run", "folder.run", "link.run"}) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(emails / bad))) << bad;
        EXPECT_TRUE(fs::exists(fs::symlink_status(emails / "failed" / bad))) << bad;
        EXPECT_EQ(std::ranges::count_if(lines.lines(),
                                        [&](const std::string& l) { return l.starts_with(std::string("Request ") + bad); }),
                  1)
            << bad << " said once";
    }
    EXPECT_TRUE(lines.has("Request big.run not executed: Error reading")) << "the size named";
    EXPECT_TRUE(lines.has("Request link.run not executed: a link out of the installation"));
    EXPECT_TRUE(lines.has("Request fifo.run not executed: not a request file but a FIFO"));
    EXPECT_TRUE(fs::exists(outside)) << "what a link leads to is left alone";
    // The request under the name not UTF-8 is settled by its device.
    EXPECT_NE(q->executed(55, 4), "");
    EXPECT_FALSE(fs::exists(emails / cp));

    // One that arrives while the queue runs is found by its bytes as well.
    const std::string late = "bb\xB3.run";
    std::ofstream(emails / late, std::ios::binary) << direct(55, 6, "1,7,1,0,0");
    ticks(2);
    const auto lateFrames = frames();
    EXPECT_EQ(std::ranges::count(lateFrames, std::string("eEV 55,6 1,7,1,0,0")), 1);
    EXPECT_NE(q->executed(55, 6), "");
    EXPECT_FALSE(fs::exists(emails / late));
}

// Every name a folder may list reaches the file it names: as the oldest
// request, and written while the queue runs, each is sent once, settled by
// its device and deleted, and the requests after it run once too.
TEST_F(QueueTest, EveryNameRunsOnceAndTheRequestsAfterItFlow) {
    make(QueueBounds{.starveAfter = 60s});
    LineCapture lines;
    auto sentWithin = [&](int n) {
        std::vector<std::string> sent = eventsWithin(n);
        std::sort(sent.begin(), sent.end());
        return sent;
    };
    const std::vector<std::string> all = {"eEV 55,3 1,1,1,0,0", "eEV 55,4 1,9,1,0,0", "eEV 55,7 1,2,1,0,0"};
    for (const auto& c : support::nameCases(".run")) {
        SCOPED_TRACE(c.what);
        // The oldest request, long past the time after which it goes first.
        std::ofstream(emails / c.disk, std::ios::binary) << direct(55, 4, "1,9,1,0,0");
        platform::setLastWriteTime(emails / c.disk, t - 300s);
        drop("good1.run", direct(55, 3, "1,1,1,0,0"), t - 100s);
        drop("good2.run", direct(55, 7, "1,2,1,0,0"), t - 100s);
        EXPECT_EQ(sentWithin(8), all);
        for (int l : {3, 4, 7}) EXPECT_NE(q->executed(55, std::uint8_t(l)), "") << l;
        EXPECT_FALSE(fs::exists(emails / c.disk));
        EXPECT_TRUE(support::listedTexts(emails, "*").empty());

        // Written while the queue runs, among others.
        drop("good1.run", direct(55, 3, "1,1,1,0,0"), t);
        std::ofstream(emails / c.disk, std::ios::binary) << direct(55, 4, "1,9,1,0,0");
        drop("good2.run", direct(55, 7, "1,2,1,0,0"), t);
        EXPECT_EQ(sentWithin(8), all);
        for (int l : {3, 4, 7}) EXPECT_NE(q->executed(55, std::uint8_t(l)), "") << l;
        EXPECT_TRUE(support::listedTexts(emails, "*").empty());
    }
    EXPECT_FALSE(fs::exists(emails / "failed"));
    for (const auto& l : lines.lines()) EXPECT_FALSE(l.starts_with("Request ")) << l;
}

// A named request under a name whose page text reads as UTF-8 is run by
// name, and one that cannot run is set aside once under its own bytes.
TEST_F(QueueTest, APolishNamedRequestRunsByNameOrIsSetAsideUnderItsOwnName) {
    LineCapture lines;
    const std::string roller = "ROLETY D\xC3\x93\xC5\x81.run";
    drop(roller, "Kitchen; kitchen LIGHTS on\r\n", t - 10s);
    tick();
    EXPECT_EQ(frames(), (std::vector<std::string>{"eEV 55,3 1,1,1,0,0"}));
    EXPECT_EQ(q->executed(55, 3), "Kitchen - kitchen LIGHTS on");
    EXPECT_FALSE(fs::exists(emails / roller));
    drop(roller, "Nowhere; Lights on\r\n", t - 10s);
    drop("after.run", direct(55, 3, "1,1,1,0,0"), t - 5s);
    ticks(3);
    EXPECT_EQ(std::ranges::count(frames(), std::string("eEV 55,3 1,1,1,0,0")), 1);
    EXPECT_TRUE(fs::exists(emails / "failed" / roller));
    EXPECT_EQ(std::ranges::count_if(lines.lines(), [](const std::string& l) { return l.starts_with("Request "); }), 1);
    EXPECT_TRUE(lines.has("Request ROLETY D\xD3\xA3.run not executed: unknown device \"Nowhere\" (moved to failed)"));
}

// No part of a results line carries a control byte: the request's name
// and its own text show them escaped.
TEST_F(QueueTest, ResultsLinesShowControlBytesEscaped) {
    LineCapture lines;
    drop("bad\x1B[1m.run", "Nowhere\x1B[2J; Lights\x07 on\r\n", t - 10s);
    tick();
    ASSERT_EQ(lines.lines().size(), 1u);
    EXPECT_EQ(lines.lines().front(),
              "Request bad\\x1B[1m.run not executed: unknown device \"Nowhere\\x1B[2J\" (moved to failed)");
    for (const auto& l : lines.lines())
        for (const char c : l) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7F) << l;
}

// Set aside only into a real folder of the installation: through a link
// nothing moves, and it is said once; of two bad items of one name, both
// are kept.
TEST_F(QueueTest, SetAsideNeverGoesThroughALinkAndKeepsBothOfOneName) {
    make(QueueBounds{.retryAfter = 10s});
    LineCapture lines;
    const fs::path outside = temp2_.path() / "elsewhere";
    fs::create_directories(outside);
    fs::create_symlink(outside, emails / "failed");
    const fs::path request = drop("r.run", "Nowhere; Lights on\r\n", t - 10s);
    ASSERT_EQ(::mkfifo((emails / "fifo.run").c_str(), 0644), 0);
    fs::create_directories(emails / "folder.run");
    drop("a.run", direct(55, 3, "1,1,1,0,0"), t - 5s);
    ticks(4);
    EXPECT_EQ(std::ranges::count(frames(), std::string("eEV 55,3 1,1,1,0,0")), 1) << "the good request flows";
    EXPECT_NE(q->executed(55, 3), "");
    t += 10s;
    ticks(2); // r.run tried again, said no more
    EXPECT_TRUE(fs::is_empty(outside)) << "nothing moved out of the installation";
    for (const char* bad : {"r.run", "fifo.run", "folder.run"}) {
        EXPECT_TRUE(fs::exists(fs::symlink_status(emails / bad))) << bad << " left where it is";
        EXPECT_EQ(std::ranges::count_if(lines.lines(),
                                        [&](const std::string& l) { return l.starts_with(std::string("Request ") + bad); }),
                  1)
            << bad << " said once";
    }
    EXPECT_TRUE(lines.has("is not a real folder but a link"));

    // Into a real folder: a second bad item of a name already there is
    // kept beside the first.
    fs::remove(emails / "failed");
    fs::remove(emails / "fifo.run");
    fs::remove(emails / "folder.run");
    t += 10s;
    ticks(2);
    ASSERT_TRUE(fs::exists(emails / "failed/r.run"));
    drop("r.run", "Elsewhere; Lights on\r\n", t - 5s);
    ticks(2);
    EXPECT_FALSE(fs::exists(request));
    EXPECT_EQ(common::readFile(emails / "failed/r.run"), "Nowhere; Lights on\r\n");
    EXPECT_EQ(common::readFile(emails / "failed/r_.run"), "Elsewhere; Lights on\r\n");
}

TEST_F(QueueTest, NamedRequestsBatchesAndMaintenanceCommands) {
    LineCapture lines;
    drop("k.run", "Kitchen; kitchen LIGHTS on\r\n", t - 10s);
    tick();
    EXPECT_EQ(frames(), (std::vector<std::string>{"eEV 55,3 1,1,1,0,0"}));
    // The request itself became its direct event: one file all along.
    const fs::path written = emails / "k.run";
    EXPECT_EQ(support::listedTexts(emails, "*.run"), (std::vector<std::string>{"k.run"}));
    const auto body = common::readLines(written);
    ASSERT_EQ(body->size(), 17u);
    EXPECT_EQ((*body)[0], "Kitchen; kitchen LIGHTS on");
    EXPECT_EQ((*body)[9], eventfile::kMarker);
    EXPECT_EQ(std::vector<std::string>(body->begin() + 10, body->end()),
              (std::vector<std::string>{"55", "3", "1", "1", "1", "0", "0"}));
    EXPECT_EQ(q->executed(55, 3), "Kitchen - kitchen LIGHTS on");

    drop("b.run", "Batch; Night\r\n", t - 10s);
    drop("support pc.run", "PC; Kitchen; ZnSaveCfg\r\n", t - 10s);
    drop("support pd.run", "PC; WDTKill\r\n", t - 10s);
    ticks(3);
    EXPECT_EQ(batches, std::vector<std::string>{"Night"});
    // Split at the first "; "; without one the whole text is the device.
    std::sort(supports.begin(), supports.end());
    EXPECT_EQ(supports, (std::vector<std::string>{"Kitchen|ZnSaveCfg", "WDTKill|"}));
    EXPECT_TRUE(support::listedTexts(emails, "*.run").empty());
}

// Maintenance requests that cannot run while an upload runs stay queued,
// said once each, are tried again, and run once each when they can; none
// is set aside or lost.
TEST_F(QueueTest, MaintenanceRequestsThatMustWaitStayQueuedAndRunOnceWhenTheyCan) {
    LineCapture lines;
    const auto runFor = [this](std::chrono::seconds d) {
        for (const auto until = t + d; t < until;) {
            t += std::max(100ms, std::chrono::milliseconds(loop.interval()));
            q->AutoQueryTimer();
        }
    };
    const std::vector<std::string> names{"support a.run", "support b.run", "support c.run"};
    drop(names[0], "PC; Kitchen; ZnSaveCfg\r\n", t - 10s);
    drop(names[1], "PC; Bathroom; ZnUpdateIrTimings\r\n", t - 10s);
    drop(names[2], "PC; Kitchen; ZnUpdateIrTimings\r\n", t - 10s);
    supportBusy = true;
    runFor(60s); // several tries each
    EXPECT_TRUE(supports.empty());
    EXPECT_EQ(support::listedTexts(emails, "*.run"), names);
    EXPECT_FALSE(fs::exists(emails / "failed"));
    for (const auto& n : names) {
        EXPECT_EQ(lines.count("Request " + n + " kept in the queue for a later try: another upload is running"), 1u)
            << n;
    }
    supportBusy = false;
    // Tries count among the files taken, so the pause after twenty may come
    // first.
    for (int i = 0; i < 1000 && !support::listedTexts(emails, "*.run").empty(); ++i) runFor(1s);
    runFor(60s);
    std::sort(supports.begin(), supports.end());
    EXPECT_EQ(supports, (std::vector<std::string>{"Bathroom|ZnUpdateIrTimings", "Kitchen|ZnSaveCfg",
                                                  "Kitchen|ZnUpdateIrTimings"}));
    EXPECT_TRUE(support::listedTexts(emails, "*.run").empty());
    EXPECT_EQ(lines.count("not executed"), 0u);
}

// A request kept for a later try is tried again when the retry time has
// come, not a tick later.
TEST_F(QueueTest, AKeptRequestIsTriedAgainWhenItsRetryTimeComes) {
    QueueBounds bounds;
    bounds.retryAfter = 10s;
    make(bounds);
    drop("support a.run", "PC; Kitchen; ZnSaveCfg\r\n", t - 10s);
    supportBusy = true;
    q->AutoQueryTimer();
    ASSERT_TRUE(supports.empty());
    ASSERT_TRUE(fs::exists(emails / "support a.run"));
    const auto kept = t;
    supportBusy = false;
    t = kept + 10s - 1ms;
    q->AutoQueryTimer();
    EXPECT_TRUE(supports.empty()) << "tried before its time";
    t = kept + 10s;
    q->AutoQueryTimer();
    EXPECT_EQ(supports, std::vector<std::string>{"Kitchen|ZnSaveCfg"});
    EXPECT_FALSE(fs::exists(emails / "support a.run"));
}

TEST_F(QueueTest, TwentyFilesThenSixtyTicksPause) {
    QueueBounds bounds;
    bounds.resendAfter = 1h; // every file is sent once
    make(bounds);
    // Each for a device of its own: a device gets its next request only
    // once it has confirmed the last one.
    for (int i = 0; i < 25; ++i)
        drop("f" + std::to_string(100 + i) + ".run", direct(55, 100 + i, "1,1,1,0,0"), t - 10s);
    // One file a tick (the clock setting takes a tick of its own).
    int taken = 0;
    for (int i = 0; i < 30 && taken < 20; ++i) {
        tick();
        taken += anyEvent(frames());
    }
    EXPECT_EQ(taken, 20);
    EXPECT_FALSE(q->chkeventenabled());
    // Sixty ticks without a file (polling goes on; a clock-setting tick
    // does nothing else and does not count), the next one takes again.
    int events = 0;
    for (int walked = 0; walked < 60;) {
        tick();
        const auto f = frames();
        events += anyEvent(f);
        walked += f != std::vector<std::string>{"time 0,0"};
    }
    EXPECT_EQ(events, 0);
    tick();
    EXPECT_TRUE(anyEvent(frames()));
}

TEST_F(QueueTest, SteadyInflowDoesNotStarveAnOldFile) {
    drop("a-old.run", direct(55, 7, "1,9,1,0,0"), t - 10s);
    bool oldSent = false;
    for (int i = 0; i < 120 && !oldSent; ++i) {
        // A newer file with a later name arrives before every tick.
        drop("z" + std::to_string(1000 + i) + ".run", direct(55, 3, "1,1,1,0,0"), t);
        t += 1s;
        q->AutoQueryTimer();
        for (const auto& f : frames()) oldSent |= f == "eEV 55,7 1,9,1,0,0";
        q->rearm();
    }
    EXPECT_TRUE(oldSent);
}

TEST_F(QueueTest, FileStillBeingWrittenIsNotTaken) {
    // Held open for writing under its final name.
    const fs::path p = emails / "slow.run";
    std::ofstream out(p, std::ios::binary);
    out << "Test; Direct\r\n" << eventfile::kMarker << "\r\n55\r\n" << std::flush;
    t += 10s;
    ticks(3);
    EXPECT_FALSE(anyEvent(frames()));
    out << "3\r\n1\r\n1\r\n1\r\n0\r\n0\r\n";
    out.close();
    // Just closed: taken at the very next tick, with no second look.
    q->AutoQueryTimer();
    std::vector<std::string> sent;
    for (const auto& f : frames())
        if (f.rfind("eEV", 0) == 0) sent.push_back(f);
    EXPECT_EQ(sent, (std::vector<std::string>{"eEV 55,3 1,1,1,0,0"}));
    EXPECT_FALSE(fs::exists(emails / "failed"));
}

// A request its writer holds open and has not written for over a minute
// (a hung writer) is the oldest of the queue: it is passed over, the
// requests after it run once each while it is held, polling goes on, it is
// said once, and it runs once as soon as its writer lets it go.
TEST_F(QueueTest, ARequestHeldOpenByItsWriterHoldsNoOtherBack) {
    LineCapture lines;
    const fs::path held = emails / "a-held.run";
    std::ofstream writer(held, std::ios::binary);
    writer << direct(55, 7, "1,9,1,0,0") << std::flush;
    platform::setLastWriteTime(held, t - 300s);
    for (const char* name : {"b.run", "c.run", "d.run"})
        drop(name, direct(55, name[0] - 'b' + 3, "1,1,1,0,0"), t - 100s);
    std::vector<std::string> sent;
    int polls = 0;
    // Each device runs what it gets at once ("lEXEC").
    auto runFor = [&](std::chrono::seconds span) {
        for (const auto until = t + span; t < until;) {
            tick();
            for (const auto& f : frames()) {
                if (f.rfind("eEV", 0) == 0) {
                    sent.push_back(f);
                    const int h = std::stoi(f.substr(4)), l = std::stoi(f.substr(f.find(',') + 1));
                    EXPECT_NE(q->executed(std::uint8_t(h), std::uint8_t(l)), "");
                } else if (f.rfind("q ", 0) == 0) {
                    ++polls;
                }
            }
        }
    };
    runFor(90s);
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, (std::vector<std::string>{"eEV 55,3 1,1,1,0,0", "eEV 55,4 1,1,1,0,0", "eEV 55,5 1,1,1,0,0"}));
    EXPECT_GT(polls, 10) << "polling goes on beside it";
    EXPECT_TRUE(fs::exists(held));
    EXPECT_EQ(std::ranges::count_if(lines.lines(),
                                    [](const std::string& l) { return l.find("is held open by its writer") != std::string::npos; }),
              1);
    EXPECT_TRUE(lines.has("Request a-held.run is held open by its writer")) << "it is named";

    writer.close();
    sent.clear();
    runFor(10s);
    EXPECT_EQ(sent, (std::vector<std::string>{"eEV 55,7 1,9,1,0,0"})) << "it runs once, once let go";
    EXPECT_FALSE(fs::exists(held));
    EXPECT_FALSE(fs::exists(emails / "failed"));
}

// While the queue asks the kernel (a read lease) whether a writer still
// holds a request, another process opens requests for writing over and
// over: the lease break signal this provokes ends nothing, and every
// request still runs once.
TEST_F(QueueTest, AWriterOpeningRequestsWhileTheyAreAskedForEndsNothing) {
    constexpr int kRequests = 150;
    std::set<std::string> expected;
    for (int i = 0; i < kRequests; ++i) {
        const std::string five = "1," + std::to_string(i + 1) + ",1,0,0";
        const fs::path p = emails / ("r" + std::to_string(1000 + i) + ".run");
        std::ofstream(p, std::ios::binary) << direct(55, 3 + i % 3, five);
        platform::setLastWriteTime(p, t - 100s);
        expected.insert("eEV 55," + std::to_string(3 + i % 3) + " " + five);
    }
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        for (;;)
            for (int i = 0; i < kRequests; ++i) {
                const std::string p = (emails / ("r" + std::to_string(1000 + i) + ".run")).string();
                const int fd = ::open(p.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) ::close(fd);
            }
    }
    std::multiset<std::string> sent;
    for (int i = 0; i < 20000 && sent.size() < expected.size(); ++i) {
        t += 500ms;
        q->AutoQueryTimer();
        for (const auto& f : frames())
            if (f.rfind("eEV", 0) == 0) {
                sent.insert(f);
                const int l = std::stoi(f.substr(f.find(',') + 1));
                q->executed(55, std::uint8_t(l));
            }
    }
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    EXPECT_EQ(sent.size(), expected.size());
    EXPECT_EQ(std::set<std::string>(sent.begin(), sent.end()), expected) << "each request once";
    EXPECT_TRUE(support::listedTexts(emails, "*.run").empty());
}

// A request written again while its frame awaits the device's "lEXEC" is a
// new request: the confirmation of the old one leaves it, and it runs once.
TEST_F(QueueTest, ARequestWrittenAgainWhileItsFrameAwaitsLexecRunsOnce) {
    const fs::path file = drop("a.run", direct(55, 3, "1,1,1,0,0"), t - 10s);
    tick();
    EXPECT_EQ(frames(), (std::vector<std::string>{"eEV 55,3 1,1,1,0,0"}));
    std::ofstream(file, std::ios::binary | std::ios::trunc) << direct(55, 3, "1,2,1,0,0");
    EXPECT_EQ(q->executed(55, 3), "Test - Direct");
    EXPECT_TRUE(fs::exists(file)) << "the new request stays";
    EXPECT_EQ(eventsWithin(8), (std::vector<std::string>{"eEV 55,3 1,2,1,0,0"}));
    EXPECT_EQ(q->executed(55, 3), "Test - Direct");
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(eventsWithin(8).empty());
}

// A request is known by its file, size, modification time and bytes. While
// its frame awaits "lEXEC", what changes only its attributes leaves it the
// same request: confirmed, it goes and never runs again. New bytes, a new
// modification time or another file under its name make a new request,
// which stays when the first is confirmed and runs once.
TEST_F(QueueTest, ARequestIsKnownByWhatItIsNotByItsAttributes) {
    struct Case {
        const char* what;
        std::function<int(const fs::path&)> change; // 0, or the errno that says this file system cannot
        bool newRequest;
    };
    auto flagOnOff = [](const fs::path& f) {
        common::Fd fd(::open(f.c_str(), O_RDONLY | O_CLOEXEC));
        int flags = 0;
        if (::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0) return errno;
        const int on = flags | FS_IMMUTABLE_FL;
        if (::ioctl(fd.get(), FS_IOC_SETFLAGS, &on) != 0) return errno;
        return ::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags) == 0 ? 0 : errno;
    };
    auto mtimeOf = [](const fs::path& f) {
        struct stat st {};
        ::stat(f.c_str(), &st);
        return st.st_mtim;
    };
    const Case cases[] = {
        {"chmod", [](const fs::path& f) { return ::chmod(f.c_str(), 0600) == 0 ? 0 : errno; }, false},
        {"chown", [](const fs::path& f) { return ::chown(f.c_str(), 65534, 65534) == 0 ? 0 : errno; }, false},
        {"a user. xattr",
         [](const fs::path& f) { return ::setxattr(f.c_str(), "user.note", "x", 1, 0) == 0 ? 0 : errno; }, false},
        {"an access-time refresh",
         [](const fs::path& f) {
             const timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
             return ::utimensat(AT_FDCWD, f.c_str(), times, 0) == 0 ? 0 : errno;
         },
         false},
        {"a hard link made and removed",
         [](const fs::path& f) {
             const fs::path other = f.parent_path() / "saved.copy";
             if (::link(f.c_str(), other.c_str()) != 0) return errno;
             return ::unlink(other.c_str()) == 0 ? 0 : errno;
         },
         false},
        {"the immutable flag set and taken off", flagOnOff, false},
        {"rewritten with new bytes, its time kept",
         [&](const fs::path& f) {
             const timespec m = mtimeOf(f);
             std::ofstream(f, std::ios::binary | std::ios::trunc) << direct(55, 3, "1,2,1,0,0");
             const timespec times[2] = {{0, UTIME_OMIT}, m};
             return ::utimensat(AT_FDCWD, f.c_str(), times, 0) == 0 ? 0 : errno;
         },
         true},
        {"its bytes with a new modification time",
         [&](const fs::path& f) {
             timespec m = mtimeOf(f);
             m.tv_sec += 1;
             const timespec times[2] = {{0, UTIME_OMIT}, m};
             return ::utimensat(AT_FDCWD, f.c_str(), times, 0) == 0 ? 0 : errno;
         },
         true},
        {"another file under its name, same bytes and time",
         [&](const fs::path& f) {
             const timespec m = mtimeOf(f);
             const fs::path other = f.parent_path() / "new.copy";
             std::ofstream(other, std::ios::binary) << *common::readFile(f);
             const timespec times[2] = {{0, UTIME_OMIT}, m};
             if (::utimensat(AT_FDCWD, other.c_str(), times, 0) != 0) return errno;
             return ::rename(other.c_str(), f.c_str()) == 0 ? 0 : errno;
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = drop("a.run", direct(55, 3, "1,1,1,0,0"), t - 10s);
        tick();
        ASSERT_EQ(frames(), (std::vector<std::string>{"eEV 55,3 1,1,1,0,0"}));
        if (const int err = c.change(file); err != 0) {
            ASSERT_TRUE(err == ENOTSUP || err == EOPNOTSUPP || err == ENOTTY || err == EPERM)
                << std::strerror(err);
            std::cout << "[ SKIPPED  ] " << c.what << ": this file system cannot: " << std::strerror(err) << "\n";
            fs::remove(file);
            ticks(2);
            frames();
            continue;
        }
        settled();
        EXPECT_EQ(q->executed(55, 3), "Test - Direct");
        EXPECT_EQ(fs::exists(file), c.newRequest);
        const auto again = confirmedWithin(20);
        EXPECT_EQ(again.size(), c.newRequest ? 1u : 0u);
        EXPECT_FALSE(fs::exists(file));
        EXPECT_TRUE(confirmedWithin(10).empty());
    }
}

// A request file that ran but cannot be removed (a shared drop folder of
// root's) is known by what was read when it was taken. Written again while
// its frame awaits "lEXEC", or again with its old size and time (cp -p of a
// saved copy, which only the change time tells apart), it is a new request
// and runs once; unchanged, it never runs again.
TEST_F(QueueTest, EachNewRequestUnderAFileThatCannotBeRemovedRunsOnce) {
    if (::geteuid() != 0) GTEST_SKIP() << "the queue runs as another user";
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(g.path.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(emails.c_str(), 01777), 0);
    LineCapture lines;
    const fs::path file = emails / "a.run";
    const auto mtime = t - 100s;
    auto write = [&](const std::string& five) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << direct(55, 3, five);
        platform::setLastWriteTime(file, mtime);
        settled();
    };
    // Ticks as the ordinary user; the device runs what it gets at once
    // unless `hold`.
    auto run = [&](int n, bool hold = false) {
        support::AsNobody nobody;
        EXPECT_TRUE(nobody.ok());
        return confirmedWithin(n, 1s, hold);
    };
    write("1,1,1,0,0");
    EXPECT_EQ(run(3), (std::vector<std::string>{"eEV 55,3 1,1,1,0,0"}));
    EXPECT_TRUE(lines.has("Request a.run ran but its file cannot be removed"));
    EXPECT_TRUE(run(10).empty()) << "unchanged, it never runs again";
    // Made unreadable to domora after it ran: still the request that ran.
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    EXPECT_TRUE(run(10).empty());
    EXPECT_FALSE(lines.has("not executed"));
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);

    // Rewritten while its frame awaits the device's "lEXEC".
    write("1,2,1,0,0");
    EXPECT_EQ(run(1, true), (std::vector<std::string>{"eEV 55,3 1,2,1,0,0"}));
    write("1,3,1,0,0");
    {
        support::AsNobody nobody;
        EXPECT_EQ(q->executed(55, 3), "Test - Direct");
    }
    EXPECT_EQ(run(10), (std::vector<std::string>{"eEV 55,3 1,3,1,0,0"}));
    EXPECT_TRUE(run(10).empty());

    // Its saved copy put back with its old size, time and bytes: the same
    // request, not run again. Other bytes of the same size and time: a new one.
    write("1,3,1,0,0");
    EXPECT_TRUE(run(10).empty());
    write("1,4,1,0,0");
    EXPECT_EQ(run(10), (std::vector<std::string>{"eEV 55,3 1,4,1,0,0"}));
    EXPECT_TRUE(run(10).empty());
}

// A named request whose file the folder will not let domora replace by its
// direct event: another user's request in a sticky "emails/" with domora
// an ordinary user, and an immutable request. It runs once, is said once,
// and a restart does not run it again.
TEST_F(QueueTest, ANamedRequestTheFolderWillNotLetGoRunsOnce) {
    if (::geteuid() != 0) GTEST_SKIP() << "another user's file, and an immutable one, need root";
    enum class Kind { Sticky, Immutable };
    for (Kind kind : {Kind::Sticky, Kind::Immutable}) {
        SCOPED_TRACE(kind == Kind::Sticky ? "sticky folder" : "immutable file");
        LineCapture lines;
        const bool asNobody = kind == Kind::Sticky;
        fs::remove(dir / "emails.ran");
        if (asNobody) {
            ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
            ASSERT_TRUE(support::giveToNobody(g.path));
            ASSERT_EQ(::chown(emails.c_str(), 0, 0), 0); // another user's folder
            ASSERT_EQ(::chmod(emails.c_str(), 01777), 0);
        }
        const fs::path request = drop("mail 1.run", "Kitchen; Kitchen lights on\r\n", t - 10s);
        const std::string before = *common::readFile(request);
        int flags = 0;
        common::Fd fd(::open(request.c_str(), O_RDONLY | O_CLOEXEC));
        if (kind == Kind::Immutable) {
            ASSERT_EQ(::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags), 0);
            const int on = flags | FS_IMMUTABLE_FL;
            if (::ioctl(fd.get(), FS_IOC_SETFLAGS, &on) != 0) GTEST_SKIP() << "no immutable files here";
        }
        auto run = [&](int n) {
            std::optional<support::AsNobody> nobody;
            if (asNobody) nobody.emplace();
            return confirmedWithin(n, 1s);
        };
        make();
        EXPECT_EQ(run(10), (std::vector<std::string>{"eEV 55,3 1,1,1,0,0"}));
        EXPECT_EQ(lines.count("ran but its file cannot be removed"), 1u);
        EXPECT_EQ(lines.count("Request mail 1.run"), 1u) << "said once";
        EXPECT_TRUE(run(10).empty());
        make(); // the next start
        EXPECT_TRUE(run(10).empty()) << "remembered across a restart";
        EXPECT_EQ(*common::readFile(request), before);
        EXPECT_TRUE(support::listedTexts(emails, ".*").empty()) << "no working file left";
        // Never confirmed, it is sent as often as any request, then set aside.
        const fs::path unconfirmed = drop("mail 2.run", "Kitchen; Kitchen lights on\r\n", t - 10s);
        {
            std::optional<support::AsNobody> nobody;
            if (asNobody) nobody.emplace();
            EXPECT_EQ(confirmedWithin(60, 1s, true).size(), 5u);
        }
        EXPECT_TRUE(lines.has("no lEXEC from device (55,3) after 5 sends"));
        fs::remove(unconfirmed);
        if (kind == Kind::Sticky) {
            // Rewritten by its writer while unconfirmed: a new request, with
            // sends of its own.
            const fs::path rewritten = drop("mail 3.run", "Kitchen; Kitchen lights on\r\n", t - 10s);
            std::vector<std::string> sent;
            {
                support::AsNobody nobody;
                for (int i = 0; i < 60 && sent.size() < 2; ++i)
                    for (const auto& f : confirmedWithin(1, 1s, true)) sent.push_back(f);
            }
            ASSERT_EQ(sent.size(), 2u);
            drop("mail 3.run", direct(55, 3, "1,2,1,0,0"), t - 10s);
            {
                support::AsNobody nobody;
                EXPECT_EQ(confirmedWithin(80, 1s, true), std::vector<std::string>(5, "eEV 55,3 1,2,1,0,0"));
            }
            EXPECT_EQ(lines.count("no lEXEC from device (55,3) after 5 sends"), 2u);
            fs::remove(rewritten);
        }
        if (kind == Kind::Immutable) {
            ASSERT_EQ(::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags), 0);
        }
        fs::remove(request);
    }
}

// An immutable request runs once and stays, said once. Once its flag goes,
// the run that ran it removes it, or the next start does; neither runs it
// again.
TEST_F(QueueTest, AnImmutableRequestRunsOnceAndGoesOnceItCan) {
    for (const bool restartFirst : {false, true}) {
        SCOPED_TRACE(restartFirst ? "flags taken off after a restart" : "flags taken off in the same run");
        LineCapture lines;
        fs::remove(fs::path(g.path) / "emails.ran");
        std::vector<fs::path> requests;
        std::deque<common::Fd> fds;
        int flags = 0;
        for (const char* name : {"mail 1.run", "mail 2.run"}) {
            requests.push_back(drop(name, "Kitchen; Kitchen lights on\r\n", t - 10s));
            fds.emplace_back(::open(requests.back().c_str(), O_RDONLY | O_CLOEXEC));
            ASSERT_EQ(::ioctl(fds.back().get(), FS_IOC_GETFLAGS, &flags), 0);
            const int on = flags | FS_IMMUTABLE_FL;
            if (::ioctl(fds.back().get(), FS_IOC_SETFLAGS, &on) != 0)
                GTEST_SKIP() << "this file system (" << emails << ") keeps no immutable flag: " << std::strerror(errno);
        }
        make();
        EXPECT_EQ(confirmedWithin(10), std::vector<std::string>(2, "eEV 55,3 1,1,1,0,0"));
        EXPECT_EQ(lines.count("ran but its file cannot be removed"), 2u);
        EXPECT_TRUE(confirmedWithin(10).empty());
        // One flag goes at a time, with a start between when `restartFirst`.
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (restartFirst) make();
            ASSERT_EQ(::ioctl(fds[i].get(), FS_IOC_SETFLAGS, &flags), 0);
            EXPECT_TRUE(confirmedWithin(10).empty());
            EXPECT_FALSE(fs::exists(requests[i])) << "removed once it can be";
        }
        make(); // the next start
        EXPECT_TRUE(confirmedWithin(10).empty());
        EXPECT_EQ(lines.count("Request mail 1.run"), 1u) << "said once";
    }
}

// A line of the note of requests that ran naming a folder out of the queue
// moves nothing from there.
TEST_F(QueueTest, TheNoteMovesNothingFromOutsideTheQueue) {
    const fs::path outside = dir / ".~made-1-2-3";
    fs::create_directories(outside);
    std::ofstream(outside / "x.run", std::ios::binary) << direct(55, 3, "1,1,1,0,0");
    std::ofstream(fs::path(g.path) / "emails.ran", std::ios::binary) << "made:../../.~made-1-2-3\n";
    make();
    EXPECT_TRUE(confirmedWithin(10).empty());
    EXPECT_TRUE(fs::exists(outside / "x.run"));
    const auto note = common::readFile(fs::path(g.path) / "emails.ran");
    EXPECT_TRUE(!note || note->find("made:") == std::string::npos) << "the line is dropped";
}

// A batch whose steps cannot all be written leaves none of them, nor its
// working folder; the batch stays.
TEST_F(QueueTest, ABatchWhoseWriterFailsLeavesNothingMade) {
    LineCapture lines;
    batchSteps = [&](const std::string&, const fs::path& into) {
        ASSERT_FALSE(eventfile::createUnique(into, common::DiskPart("step 0"), "", {direct(55, 3, "1,1,1,0,0")}).empty());
        throw std::runtime_error("no room for step 1");
    };
    drop("b.run", "Batch; Night\r\n", t - 10s);
    tick();
    EXPECT_TRUE(lines.has("no room for step 1"));
    EXPECT_EQ(support::listedTexts(emails, "*.run"), std::vector<std::string>{"b.run"});
    EXPECT_EQ(madeLeft(emails), std::vector<std::string>{});
}

// A request that got no "lEXEC" after five sends, in a sticky folder that
// will not let domora move another user's file aside, waits there; a new
// request its owner writes under its name (a new file, or new bytes in
// the same one) runs in the same run, once.
TEST_F(QueueTest, AFailedRequestThatCannotBeMovedHidesNoNewRequestOfItsName) {
    if (::geteuid() != 0) GTEST_SKIP() << "the queue runs as another user";
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(g.path.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(emails.c_str(), 01777), 0);
    auto run = [&](int n, bool hold) {
        support::AsNobody nobody;
        EXPECT_TRUE(nobody.ok());
        return confirmedWithin(n, 1s, hold);
    };
    for (const bool newFile : {true, false}) {
        SCOPED_TRACE(newFile ? "a new file under its name" : "new bytes in the same file");
        LineCapture lines;
        const fs::path file = drop("a.run", direct(55, 3, "1,1,1,0,0"), t - 10s);
        EXPECT_EQ(run(60, true), std::vector<std::string>(5, "eEV 55,3 1,1,1,0,0"));
        EXPECT_TRUE(lines.has("no lEXEC from device (55,3) after 5 sends"));
        EXPECT_TRUE(lines.has("it could not be moved"));
        ASSERT_TRUE(fs::exists(file));
        if (newFile) fs::remove(file);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << direct(55, 3, "1,2,1,0,0");
        settled();
        // Taken at once, not when the failed one is next looked at.
        EXPECT_EQ(run(5, false), (std::vector<std::string>{"eEV 55,3 1,2,1,0,0"}));
        EXPECT_TRUE(run(20, false).empty());
        fs::remove(file);
        fs::remove_all(emails / "failed");
    }
}

// A request taken between its writer's link to its name and the unlink of
// the writer's working name: the unlink changes the file's change time, not
// the request. Confirmed, it is sent once and goes.
TEST_F(QueueTest, ARequestTakenBeforeItsWriterLetGoOfItsWorkingNameRunsOnce) {
    const fs::path work = emails / ".~writer-0";
    std::ofstream(work, std::ios::binary) << direct(55, 3, "1,1,1,0,0");
    platform::setLastWriteTime(work, t - 10s);
    ASSERT_EQ(::link(work.c_str(), (emails / "a.run").c_str()), 0);
    settled();
    tick();
    EXPECT_EQ(frames(), (std::vector<std::string>{"eEV 55,3 1,1,1,0,0"}));
    ASSERT_EQ(::unlink(work.c_str()), 0);
    EXPECT_EQ(q->executed(55, 3), "Test - Direct");
    EXPECT_TRUE(eventsWithin(20).empty());
    EXPECT_TRUE(support::listedTexts(emails, "*.run").empty());
}

// A panel upload is queued whole or not at all. Killed after each record's
// name, the next start takes the named ones back and the panel's resend
// runs each record once; a name refused at each record leaves nothing; and
// while the records get their names, the queue takes none of them.
TEST_F(QueueTest, AnUploadIsQueuedWholeAcrossAKillAndARefusedName) {
    const std::vector<std::string> records{direct(55, 3, "1,1,1,0,0"), direct(55, 4, "1,2,1,0,0"),
                                           direct(55, 5, "1,3,1,0,0")};
    const std::vector<std::string> expected{"eEV 55,3 1,1,1,0,0", "eEV 55,4 1,2,1,0,0", "eEV 55,5 1,3,1,0,0"};
    auto names = [](int refuseAt) -> common::NameRule {
        return [refuseAt](int n) -> std::optional<std::string> {
            if (n == refuseAt) return std::string(300, 'x'); // a name the disk refuses
            return "up " + std::to_string(n) + ".run";
        };
    };
    auto sorted = [](std::vector<std::string> v) {
        std::ranges::sort(v);
        return v;
    };
    std::vector<fs::path> placed;
    for (std::size_t at = 0; at < records.size(); ++at) {
        SCOPED_TRACE("record " + std::to_string(at));
        // Killed once the record has its name.
        int report[2];
        ASSERT_EQ(::pipe(report), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            std::vector<fs::path> got;
            staging::placeWhole(emails, records, names(-1), got, [&](std::size_t i) {
                if (i != at) return;
                [[maybe_unused]] const ssize_t n = ::write(report[1], "k", 1);
                for (;;) ::pause();
            });
            ::_exit(3);
        }
        ::close(report[1]);
        char mark = 0;
        const bool reached = ::read(report[0], &mark, 1) == 1;
        ::close(report[0]);
        if (child > 0) support::killNow(child);
        ::waitpid(child, nullptr, 0);
        ASSERT_TRUE(reached) << "the kill point was not reached";
        EXPECT_EQ(support::listedTexts(emails, "*.run").size(), at + 1);
        make(); // the next start
        EXPECT_TRUE(support::listedTexts(emails, "*").empty()) << "the part queued is taken back";
        EXPECT_EQ(staging::placeWhole(emails, records, names(-1), placed), "");
        EXPECT_EQ(sorted(confirmedWithin(20)), expected) << "the resend runs each record once";

        // A name refused at the record: nothing stays.
        const std::string error = staging::placeWhole(emails, records, names(int(at)), placed);
        EXPECT_NE(error.find("link "), std::string::npos) << error;
        EXPECT_NE(error.find(std::strerror(ENAMETOOLONG)), std::string::npos) << error;
        EXPECT_TRUE(placed.empty());
        EXPECT_TRUE(support::listedTexts(emails, "*").empty());
        EXPECT_TRUE(confirmedWithin(10).empty());
    }
    // No name left for a record: said so.
    const common::NameRule two = [](int n) -> std::optional<std::string> {
        return n < 2 ? std::optional<std::string>("up " + std::to_string(n) + ".run") : std::nullopt;
    };
    EXPECT_EQ(staging::placeWhole(emails, records, two, placed), "No free name in " + emails.native());
    EXPECT_TRUE(support::listedTexts(emails, "*").empty());

    // The queue takes nothing of an upload still being named.
    std::vector<std::string> during;
    EXPECT_EQ(staging::placeWhole(emails, records, names(-1), placed,
                                  [&](std::size_t) {
                                      t += 1s;
                                      q->AutoQueryTimer();
                                      for (const auto& f : frames()) during.push_back(f);
                                  }),
              "");
    EXPECT_FALSE(anyEvent(during));
    EXPECT_EQ(sorted(confirmedWithin(20)), expected);

    // No room for the records: nothing of them stays.
    if (::geteuid() == 0) {
        const fs::path full = temp2_.path() / "full";
        support::SmallDisk disk(full, 64);
        ASSERT_TRUE(disk.ok()) << disk.error();
        ASSERT_TRUE(disk.fill());
        EXPECT_NE(staging::placeWhole(full, records, names(-1), placed), "");
        EXPECT_EQ(support::listedTexts(full, "*"), std::vector<std::string>{".filler"});
    }
}

// A start removes the working files domora's own runs left in "emails/"
// (the direct event replacing a request, a due file's copy, an upload's
// records) and only those: another program's, and a live run's, stay.
// Names of the form earlier versions made go by their pid: a live
// process's stay, this process's own pid is an earlier run's. A run's name
// no run holds goes; a name of a form no run makes (a run name or counter
// of another length, other characters, pid 0) stays.
TEST_F(QueueTest, AStartRemovesOnlyTheWorkingFilesDomoraLeft) {
    const pid_t dead = [] {
        const pid_t p = ::fork();
        if (p == 0) ::_exit(0);
        ::waitpid(p, nullptr, 0);
        return p;
    }();
    ASSERT_GT(dead, 0);
    const pid_t parent = ::getpid();
    const pid_t other = ::fork();
    if (other == 0) {
        support::dieWithParent(parent);
        for (;;) ::pause();
    }
    ASSERT_GT(other, 0);
    const std::string d = std::to_string(dead), live = std::to_string(other), own = std::to_string(parent);
    const std::string run = "r0123456789abcdef";
    for (const std::string& name : {".direct.~" + d + "-0", ".due.~" + d + "-3", ".upload.~" + d + "-1",
                                    ".~" + d + "-0", "k.run.~" + d + "-0", ".direct.~" + live + "-0", std::string(".direct.~x-0"),
                                    ".direct.~" + own + "-0", ".direct.~" + run + "-0", ".due.~" + run + "-7",
                                    std::string(".direct.~r0123456789ABCDEF-0"), ".direct.~" + run + "0-0",
                                    ".direct.~" + d + "-1234567890", ".due.~" + run + "-4294967295",
                                    std::string(".direct.~0-0"), ".direct.~" + d + "-12345678901", ".due.~" + d + "-0x",
                                    ".direct.~" + run + "-x1", std::string(".due.~999999999-9")})
        std::ofstream(emails / name) << "x";
    // An upload stopped while its records got their names, and one stopped
    // once all had theirs.
    for (const std::string& group : {".upload.~" + d + "-2", ".upload.~" + d + "-3"}) {
        fs::create_directories(emails / group);
        std::ofstream(emails / group / "r.~1-0") << direct(55, 3, "1,1,1,0,0");
    }
    std::ofstream(emails / ".upload.~2-3" / "open");
    std::ofstream(emails / (".upload.~" + d + "-2") / "open");
    ASSERT_EQ(::link((emails / (".upload.~" + d + "-2") / "r.~1-0").c_str(), (emails / "half.run").c_str()), 0);
    ASSERT_EQ(::link((emails / (".upload.~" + d + "-3") / "r.~1-0").c_str(), (emails / "whole.run").c_str()), 0);
    make();
    support::killNow(other);
    ::waitpid(other, nullptr, 0);
    const std::vector<std::string> kept = support::listedTexts(emails, "*~*");
    EXPECT_EQ(std::set<std::string>(kept.begin(), kept.end()),
              (std::set<std::string>{".direct.~" + live + "-0", ".direct.~" + d + "-12345678901", ".direct.~0-0",
                                     ".due.~" + d + "-0x", ".direct.~" + run + "-x1",
                                        ".direct.~r0123456789ABCDEF-0", ".direct.~" + run + "0-0", ".direct.~x-0",
                                        ".~" + d + "-0", "k.run.~" + d + "-0"}));
    EXPECT_EQ(support::listedTexts(emails, "*.run"), std::vector<std::string>{"whole.run"});
}

const std::vector<std::string> kUploadExpected{"eEV 55,3 1,1,1,0,0", "eEV 55,4 1,2,1,0,0", "eEV 55,5 1,3,1,0,0"};

common::NameRule uploadNames() {
    return [](int n) -> std::optional<std::string> { return "up " + std::to_string(n) + ".run"; };
}

std::vector<std::string> sortedFrames(std::vector<std::string> v) {
    std::ranges::sort(v);
    return v;
}

// Every name in `dir`, folders too.
std::vector<std::string> everything(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::ranges::sort(names);
    return names;
}

// A run stopped while its upload's records get their names, holding a
// working file of its own: a start keeps both, whoever runs it (the run's
// user, root, a third user whose questions the run's files and process
// refuse); once the run is dead, a start removes its files and takes the
// named records back, and the panel's resend runs each record once. An
// old-form name of the run's pid is kept while the process lives.
TEST_F(QueueTest, ARunsWorkingFilesStayWhileItLivesAndGoOnceItEnds) {
    const std::vector<std::string> records{direct(55, 3, "1,1,1,0,0"), direct(55, 4, "1,2,1,0,0"),
                                           direct(55, 5, "1,3,1,0,0")};
    struct Case {
        const char* what;
        uid_t runAs;
        uid_t thirdUser; // 0: no start by a third user
    };
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
        ASSERT_EQ(::chmod(g.path.c_str(), 0755), 0);
        // Anyone may remove anything here: only the judgement keeps a file.
        ASSERT_EQ(::chmod(emails.c_str(), 0777), 0);
    }
    for (const Case c : {Case{"this user", 0, 0}, Case{"another user", 65534, 65533}}) {
        SCOPED_TRACE(c.what);
        if (c.runAs != 0 && !root) continue;
        support::ForkedRun run(
            [&](const std::function<void()>& reached) {
                // Another user's files that a third user cannot even open.
                if (c.runAs != 0) ::umask(077);
                staging::Working work;
                if (staging::writeWorking(::open(emails.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), staging::kDirect,
                                          "x", work) != 0)
                    ::_exit(4);
                std::vector<fs::path> placed;
                staging::placeWhole(emails, records, uploadNames(), placed, [&](std::size_t i) {
                    if (i == 1) reached();
                });
                ::_exit(5);
            },
            c.runAs);
        ASSERT_TRUE(run.reached());
        // What a version that named files by pid left while this run lives.
        const std::string oldForm = ".direct.~" + std::to_string(run.pid()) + "-0";
        std::ofstream(emails / oldForm) << "x";
        const std::vector<std::string> held = everything(emails);
        ASSERT_EQ(held.size(), 5u); // the working file, the group, two names, the old form
        if (c.thirdUser != 0) {
            support::ForkedRun third([&](const std::function<void()>&) { staging::tidy(emails); }, c.thirdUser);
            EXPECT_EQ(third.wait(), 0);
            EXPECT_EQ(everything(emails), held) << "a start by a third user";
        }
        make(); // a start beside the live run
        EXPECT_EQ(everything(emails), held);
        EXPECT_TRUE(confirmedWithin(10).empty());

        run.kill();
        make(); // the start after it
        EXPECT_EQ(everything(emails), std::vector<std::string>{});
        EXPECT_TRUE(confirmedWithin(10).empty()) << "the named part ran";
        std::vector<fs::path> placed;
        EXPECT_EQ(staging::placeWhole(emails, records, uploadNames(), placed), "");
        EXPECT_EQ(sortedFrames(confirmedWithin(20)), kUploadExpected) << "the resend runs each record once";
    }
}

// domora as the first process of a pid namespace has pid 1 at every start.
// A run killed while its upload got its names, and what a version naming
// by pid left at pid 1, are removed by the next start at pid 1: the named
// records run 0 times, then once after the panel's resend. A live run at
// pid 1 of another namespace keeps its files from such a start.
TEST_F(QueueTest, AStartAsPidOneRemovesWhatAnEarlierPidOneLeft) {
    if (::geteuid() != 0) GTEST_SKIP() << "a pid namespace needs root";
    const std::vector<std::string> records{direct(55, 3, "1,1,1,0,0"), direct(55, 4, "1,2,1,0,0"),
                                           direct(55, 5, "1,3,1,0,0")};
    auto start = [&] {
        support::ForkedRun first([&](const std::function<void()>&) { staging::tidy(emails); }, 0, true);
        return first.wait();
    };
    {
        support::ForkedRun killed(
            [&](const std::function<void()>& reached) {
                staging::Working work;
                if (staging::writeWorking(::open(emails.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), staging::kDue,
                                          "x", work) != 0)
                    ::_exit(4);
                std::vector<fs::path> placed;
                staging::placeWhole(emails, records, uploadNames(), placed, [&](std::size_t i) {
                    if (i == 1) reached();
                });
                ::_exit(5);
            },
            0, true);
        ASSERT_TRUE(killed.reached());
        const std::vector<std::string> held = everything(emails);
        ASSERT_EQ(held.size(), 4u) << ::testing::PrintToString(held); // the working file, the group, two names
        EXPECT_EQ(start(), 0);
        EXPECT_EQ(everything(emails), held) << "a live run's files";
        killed.kill();
    }
    // An earlier version at pid 1: a working file, and an upload stopped
    // at its second name.
    std::ofstream(emails / ".direct.~1-0") << "x";
    const fs::path group = emails / ".upload.~1-0";
    fs::create_directories(group);
    std::ofstream(group / "open");
    for (int i = 0; i < 2; ++i) {
        std::ofstream(group / ("r.~1-" + std::to_string(i)), std::ios::binary) << records[std::size_t(i)];
        ASSERT_EQ(::link((group / ("r.~1-" + std::to_string(i))).c_str(),
                         (emails / ("old " + std::to_string(i) + ".run")).c_str()),
                  0);
    }
    EXPECT_EQ(start(), 0);
    EXPECT_EQ(everything(emails), std::vector<std::string>{});
    make();
    EXPECT_TRUE(confirmedWithin(10).empty()) << "a half-named record ran";
    std::vector<fs::path> placed;
    EXPECT_EQ(staging::placeWhole(emails, records, uploadNames(), placed), "");
    EXPECT_EQ(sortedFrames(confirmedWithin(20)), kUploadExpected) << "the resend runs each record once";
}

// An upload is answered as soon as it is queued for good: its records all
// have their names and the group is closed on disk, but its working folder
// is still there. Stopped at that point, the next start clears the folder
// and keeps the names: each record runs once, and nothing is sent again.
// A refused upload is never answered.
TEST_F(QueueTest, AnUploadIsAnsweredOnceQueuedForGoodBeforeItsFolderIsCleared) {
    const std::vector<std::string> records{direct(55, 3, "1,1,1,0,0"), direct(55, 4, "1,2,1,0,0"),
                                           direct(55, 5, "1,3,1,0,0")};
    std::vector<fs::path> placed;
    std::vector<std::vector<std::string>> answered;
    bool openAtAnswer = true;
    EXPECT_EQ(staging::placeWhole(emails, records, uploadNames(), placed, {},
                                  [&] {
                                      answered.push_back(everything(emails));
                                      openAtAnswer = false;
                                      for (const auto& e : fs::directory_iterator(emails))
                                          if (e.is_directory()) openAtAnswer = openAtAnswer || fs::exists(e.path() / "open");
                                  }),
              "");
    ASSERT_EQ(answered.size(), 1u);
    ASSERT_EQ(answered[0].size(), 4u) << ::testing::PrintToString(answered[0]);
    EXPECT_TRUE(answered[0][0].starts_with(".upload.~")) << "cleared before the answer";
    EXPECT_EQ(std::vector<std::string>(answered[0].begin() + 1, answered[0].end()),
              (std::vector<std::string>{"up 0.run", "up 1.run", "up 2.run"}));
    EXPECT_FALSE(openAtAnswer) << "answered while a start would still take it back";
    EXPECT_EQ(everything(emails), (std::vector<std::string>{"up 0.run", "up 1.run", "up 2.run"}));
    EXPECT_EQ(sortedFrames(confirmedWithin(20)), kUploadExpected);

    const common::NameRule refused = [](int n) -> std::optional<std::string> {
        if (n == 0) return "up 0.run";
        return std::string(300, 'x');
    };
    answered.clear();
    EXPECT_NE(staging::placeWhole(emails, records, refused, placed, {}, [&] { answered.push_back({}); }), "");
    EXPECT_TRUE(answered.empty()) << "a refused upload was answered";

    // Killed at the answer.
    support::ForkedRun run([&](const std::function<void()>& reached) {
        std::vector<fs::path> got;
        staging::placeWhole(emails, records, uploadNames(), got, {}, reached);
        ::_exit(5);
    });
    ASSERT_TRUE(run.reached());
    run.kill();
    EXPECT_EQ(everything(emails).size(), 4u);
    make(); // the next start
    EXPECT_EQ(everything(emails), (std::vector<std::string>{"up 0.run", "up 1.run", "up 2.run"}));
    EXPECT_EQ(sortedFrames(confirmedWithin(20)), kUploadExpected) << "each record once";
    EXPECT_EQ(everything(emails), std::vector<std::string>{});
}

// The panel reads the "+" of its upload and domora is killed at once: the
// next start runs each record once.
TEST_F(QueueTest, APanelUploadKilledAfterItsPlusRunsEachRecordOnce) {
    const std::vector<common::tcplink::EventRecord> records{
        {55, 3, 1, 1, 1, 0, 0, 0, 0, 0}, {55, 4, 1, 2, 1, 0, 0, 0, 0, 0}, {55, 5, 1, 3, 1, 0, 0, 0, 0, 0}};
    common::tcplink::LinkKey key;
    key.table = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99};
    key.pairing.pairs = {{{0, 4}, {1, 7}, {2, 5}, {3, 8}, {6, 0}, {7, 3}}};
    int portPipe[2];
    ASSERT_EQ(::pipe2(portPipe, O_CLOEXEC), 0);
    support::ForkedRun server([&](const std::function<void()>& reached) {
        PanelServer panels(r, g, key, [] { return SystemClock::now(); });
        if (!panels.start(0, "127.0.0.1").empty()) ::_exit(6);
        const int port = panels.port();
        if (::write(portPipe[1], &port, sizeof port) != ssize_t(sizeof port)) ::_exit(7);
        reached(); // serves on its threads
    });
    ::close(portPipe[1]);
    int port = 0;
    const bool listening = ::read(portPipe[0], &port, sizeof port) == ssize_t(sizeof port);
    ::close(portPipe[0]);
    ASSERT_TRUE(listening && server.reached());

    common::Fd panel(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const timeval limit{60, 0}; // only a hang ends it
    ::setsockopt(panel.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(std::uint16_t(port));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(panel.get(), reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    auto receive = [&](std::size_t n) {
        std::vector<std::uint8_t> got(n);
        std::size_t have = 0;
        while (have < n) {
            const ssize_t k = ::recv(panel.get(), got.data() + have, n - have, 0);
            if (k <= 0) break;
            have += std::size_t(k);
        }
        got.resize(have);
        return got;
    };
    auto sendAll = [&](const std::vector<std::uint8_t>& b) {
        return ::send(panel.get(), b.data(), b.size(), MSG_NOSIGNAL) == ssize_t(b.size());
    };
    const std::vector<std::uint8_t> challenge = receive(common::tcplink::kChallengeSize);
    ASSERT_EQ(challenge.size(), common::tcplink::kChallengeSize);
    common::tcplink::Challenge c;
    std::copy(challenge.begin(), challenge.end(), c.begin());
    const auto answer = common::tcplink::calculateResponse(c, key);
    ASSERT_TRUE(sendAll({answer.begin(), answer.end()}));
    ASSERT_EQ(receive(1), std::vector<std::uint8_t>{common::tcplink::kPrompt});
    ASSERT_TRUE(sendAll(common::tcplink::eventPacket(records)));
    ASSERT_EQ(receive(1), std::vector<std::uint8_t>{common::tcplink::kAck});
    server.kill();

    make(); // the next start
    EXPECT_EQ(sortedFrames(confirmedWithin(20)), kUploadExpected) << "each record once";
    EXPECT_EQ(everything(emails), std::vector<std::string>{});
}

// domora is killed while it carries out a named request: once the request
// has become its direct event but before its frame goes out, and once the
// frame is out. The next start never makes the request into a direct event
// a second time; killed before the frame, the request runs exactly once.
// (A frame that went out unconfirmed is sent again after a restart, as
// after any lost "lEXEC".)
TEST_F(QueueTest, ANamedRequestAndItsDirectEventNeverBothRunAcrossAKill) {
    enum class Point { BeforeFrame, AfterFrame };
    // Stops the process for good at the point, after telling the test.
    struct StopAt : FakeWriter {
        int fd = -1;
        Point point{};
        bool stop(std::span<const std::uint8_t> c, bool insert) {
            if (point == Point::AfterFrame) FakeWriter::write_bin_rs232(c, insert);
            const char mark = point == Point::BeforeFrame ? 'B' : 'A';
            [[maybe_unused]] const ssize_t n = ::write(fd, &mark, 1);
            for (;;) ::pause();
        }
        bool write_bin_rs232(std::span<const std::uint8_t> c, bool insert) override { return stop(c, insert); }
        bool Write_rs232(std::span<const std::uint8_t> c) override { return stop(c, false); }
    };
    for (Point point : {Point::BeforeFrame, Point::AfterFrame}) {
        SCOPED_TRACE(point == Point::BeforeFrame ? "before the frame" : "after the frame");
        const fs::path request = drop("k.run", "Kitchen; Kitchen lights on\r\n", t - 10s);
        int report[2];
        ASSERT_EQ(::pipe(report), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            q.reset();
            StopAt writer;
            writer.fd = report[1];
            writer.point = point;
            CmdLink link2{g, bh, writer};
            EventQueue q2(g, r, link2, loop, switches, LoopHooks{}, [this] { return t; });
            for (int i = 0; i < 100; ++i) {
                t += 1s;
                q2.AutoQueryTimer();
            }
            ::_exit(3); // never reached the point
        }
        ::close(report[1]);
        char mark = 0;
        const bool reached = ::read(report[0], &mark, 1) == 1;
        ::close(report[0]);
        support::killNow(child);
        ::waitpid(child, nullptr, 0);
        ASSERT_TRUE(reached) << "the kill point was not reached";
        ASSERT_EQ(mark, point == Point::BeforeFrame ? 'B' : 'A');
        // Killed there, the queue holds the request as its direct event only.
        EXPECT_EQ(support::listedTexts(emails, "*.run"), (std::vector<std::string>{"k.run"}));
        EXPECT_NE(common::readFile(request)->find(eventfile::kMarker), std::string::npos);

        make(); // the next start
        std::vector<std::string> sent;
        for (int i = 0; i < 30; ++i) {
            t += 1s;
            q->AutoQueryTimer();
            for (const auto& f : frames())
                if (f.rfind("eEV", 0) == 0) {
                    sent.push_back(f);
                    q->executed(55, 3);
                }
        }
        EXPECT_EQ(sent.size(), 1u) << "one frame after the restart, never a second direct event";
        EXPECT_TRUE(support::listedTexts(emails, "*.run").empty());
    }
}

// The folder behind "emails/" changes under a running queue: its link is
// pointed at another folder, then a file system is mounted on it. The
// requests found there run at the next walk.
TEST_F(QueueTest, TheQueueFollowsTheFolderBehindEmailsWhenItChanges) {
    const fs::path a = dir / "disk-a", b = dir / "disk-b";
    fs::create_directories(a);
    fs::create_directories(b);
    fs::remove_all(emails);
    fs::create_directory_symlink(a, emails);
    make();
    drop("x.run", direct(55, 3, "1,1,1,0,0"), t - 10s);
    tick();
    EXPECT_EQ(frames(), (std::vector<std::string>{"eEV 55,3 1,1,1,0,0"}));
    EXPECT_EQ(q->executed(55, 3), "Test - Direct");

    std::ofstream(b / "y.run", std::ios::binary) << direct(55, 4, "1,2,1,0,0");
    platform::setLastWriteTime(b / "y.run", t - 10s);
    fs::remove(emails);
    fs::create_directory_symlink(b, emails);
    tick();
    EXPECT_EQ(frames(), (std::vector<std::string>{"eEV 55,4 1,2,1,0,0"})) << "the link pointed elsewhere";
    EXPECT_EQ(q->executed(55, 4), "Test - Direct");

    if (::geteuid() != 0) return; // a mount of the test's own needs root
    support::SmallDisk disk(b, 256);
    ASSERT_TRUE(disk.ok()) << disk.error();
    drop("z.run", direct(55, 5, "1,3,1,0,0"), t - 10s);
    tick();
    EXPECT_EQ(frames(), (std::vector<std::string>{"eEV 55,5 1,3,1,0,0"})) << "a file system mounted on it";
    EXPECT_EQ(q->executed(55, 5), "Test - Direct");
}

// A request passed over is said once, with its true reason. Where no lease
// can tell whether a writer holds it (another user's file), one whose change
// time lies ahead of the clock (another host's clock) is taken once this
// clock has seen it unchanged for the settle time; one that cannot even be
// opened for the question, for want of descriptors, is not "held open by
// its writer" and runs once descriptors are free again.
TEST_F(QueueTest, ARequestPassedOverIsSaidOnceWithItsTrueReason) {
    if (::geteuid() != 0) GTEST_SKIP() << "the queue runs as another user";
    auto sentWithin = [&](int n) { return confirmedWithin(n); };
    auto count = [](const LineCapture& lines, const std::string& what) {
        return std::ranges::count_if(lines.lines(), [&](const std::string& l) { return l.find(what) != std::string::npos; });
    };
    {
        SCOPED_TRACE("change time ahead of the clock");
        ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
        ASSERT_EQ(::chmod(g.path.c_str(), 0755), 0);
        ASSERT_EQ(::chmod(emails.c_str(), 01777), 0);
        LineCapture lines;
        t -= 1h; // the file's change time comes from the real clock
        const fs::path p = emails / "ahead.run";
        std::ofstream(p, std::ios::binary) << direct(55, 3, "1,1,1,0,0");
        platform::setLastWriteTime(p, t - 10s);
        std::vector<std::string> sent;
        {
            support::AsNobody nobody;
            ASSERT_TRUE(nobody.ok());
            sent = sentWithin(20);
        }
        EXPECT_EQ(sent, (std::vector<std::string>{"eEV 55,3 1,1,1,0,0"}));
        EXPECT_EQ(count(lines, "ahead of this clock"), 1) << ::testing::PrintToString(lines.lines());
        fs::remove(p);
    }
    {
        SCOPED_TRACE("out of descriptors");
        make();
        LineCapture lines;
        q->AutoQueryTimer(); // the folder listed while descriptors are there
        drop("old.run", direct(55, 4, "1,2,1,0,0"), t - 300s);
        struct rlimit was {};
        ::getrlimit(RLIMIT_NOFILE, &was);
        struct rlimit low = was;
        low.rlim_cur = 256;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
        std::vector<int> taken;
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
        const auto none = sentWithin(200); // past the time a held request is said
        for (int fd : taken) ::close(fd);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &was), 0);
        EXPECT_TRUE(none.empty());
        EXPECT_EQ(count(lines, "held open by its writer"), 0) << ::testing::PrintToString(lines.lines());
        EXPECT_EQ(count(lines, "it cannot be opened to ask whether its writer still holds it: " +
                                   std::string(std::strerror(EMFILE))),
                  1)
            << ::testing::PrintToString(lines.lines());
        EXPECT_EQ(sentWithin(4), (std::vector<std::string>{"eEV 55,4 1,2,1,0,0"}));
    }
}

// A request that ran but stayed, noted by an older run (with its size and
// time, and the change time and link count of some runs), is not run again
// and is removed now that it can be; the note then forgets it. A note line
// of another size is another request, which runs.
TEST_F(QueueTest, TheNoteOfRequestsThatRanKeepsOlderLinesAndForgetsGoneFiles) {
    struct Case {
        const char* what;
        std::string tail; // after "<size> <mtime>"
        std::int64_t sizeDelta;
        bool runs;
    };
    const Case cases[] = {
        {"size and time", "", 0, false},
        {"with change time and link count", " 1234 1", 0, false},
        {"of another size", "", 1, true},
        {"of other bytes", " h1", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = drop("a.run", direct(55, 3, "1,1,1,0,0"), t - 10s);
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        const fs::path note = fs::path(g.path) / "emails.ran";
        const std::string id = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
        std::ofstream(note, std::ios::binary)
            << id + "\t" + std::to_string(st.st_size + c.sizeDelta) + " " +
                   std::to_string(std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec) + c.tail + "\n";
        make();
        EXPECT_EQ(confirmedWithin(10).size(), c.runs ? 1u : 0u);
        EXPECT_FALSE(fs::exists(file));
        ticks(2);
        const auto left = common::readFile(note);
        EXPECT_TRUE(!left || left->find(id) == std::string::npos) << "the note still lists a file that is gone";
    }
}

// Another user's request, where no lease can tell whether its writer still
// holds it: taken only once its change time is the settle time old; with
// a change time ahead of this clock, once this clock has seen it unchanged
// for as long, counted again from each change. Each new reason to pass it
// over is said.
TEST_F(QueueTest, AnotherUsersRequestIsTakenOnceSettled) {
    if (::geteuid() != 0) GTEST_SKIP() << "the queue runs as another user";
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(g.path.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(emails.c_str(), 01777), 0);
    auto changed = [](const fs::path& p) {
        struct stat st {};
        ::stat(p.c_str(), &st);
        return SystemClock::time_point(std::chrono::duration_cast<SystemClock::duration>(
            std::chrono::seconds(st.st_ctim.tv_sec) + std::chrono::nanoseconds(st.st_ctim.tv_nsec)));
    };
    auto tickAt = [&](SystemClock::time_point at) {
        t = at;
        support::AsNobody nobody;
        EXPECT_TRUE(nobody.ok());
        q->AutoQueryTimer();
        std::vector<std::string> sent;
        for (const auto& f : frames())
            if (f.rfind("eEV", 0) == 0) sent.push_back(f);
        if (!sent.empty()) q->executed(55, 3);
        return sent;
    };
    {
        SCOPED_TRACE("settling");
        const fs::path p = emails / "fresh.run";
        std::ofstream(p, std::ios::binary) << direct(55, 3, "1,1,1,0,0");
        const auto c = changed(p);
        EXPECT_TRUE(tickAt(c + 500ms).empty());
        EXPECT_TRUE(tickAt(c + 1500ms).empty());
        EXPECT_EQ(tickAt(c + 2500ms), (std::vector<std::string>{"eEV 55,3 1,1,1,0,0"}));
        fs::remove(p);
    }
    {
        SCOPED_TRACE("ahead of the clock, changed meanwhile");
        LineCapture lines;
        make();
        const fs::path p = emails / "ahead.run";
        std::ofstream(p, std::ios::binary) << direct(55, 3, "1,2,1,0,0");
        const auto t0 = changed(p) - 1h;
        EXPECT_TRUE(tickAt(t0).empty());
        EXPECT_EQ(lines.count("ahead of this clock"), 1u);
        // A new reason: no descriptor to ask with.
        {
            struct rlimit was {};
            ::getrlimit(RLIMIT_NOFILE, &was);
            struct rlimit low = was;
            low.rlim_cur = 256;
            ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
            std::vector<int> taken;
            for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
            const auto none = tickAt(t0 + 100ms);
            for (int fd : taken) ::close(fd);
            ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &was), 0);
            EXPECT_TRUE(none.empty());
            EXPECT_EQ(lines.count(std::strerror(EMFILE)), 1u) << ::testing::PrintToString(lines.lines());
        }
        std::ofstream(p, std::ios::binary | std::ios::trunc) << direct(55, 3, "1,3,1,0,0");
        EXPECT_TRUE(tickAt(t0 + 1500ms).empty());
        EXPECT_TRUE(tickAt(t0 + 3000ms).empty()) << "changed 1.5 s ago by this clock";
        EXPECT_EQ(tickAt(t0 + 4000ms), (std::vector<std::string>{"eEV 55,3 1,3,1,0,0"}));
    }
}

TEST_F(QueueTest, PollingVisitsEveryDeviceInTurn) {
    // Registered: Heating, External, Kitchen, Bathroom, Living Room, Bedroom.
    tick(); // settles into polling
    frames();
    ticks(12);
    const std::vector<std::string> order = {"q 1,1", "q 2,1", "q 55,3", "q 55,4", "q 55,5", "q 55,7", "q 1,1"};
    std::vector<std::string> polled;
    for (const auto& f : frames())
        if (f[0] == 'q') polled.push_back(f);
    ASSERT_GE(polled.size(), order.size());
    EXPECT_EQ(std::vector<std::string>(polled.begin(), polled.begin() + 7), order);

    // With the frequent query of the external controller every other poll
    // goes to it.
    g.disableExtern = false;
    make();
    tick();
    frames();
    ticks(8);
    polled.clear();
    for (const auto& f : frames())
        if (f[0] == 'q') polled.push_back(f);
    EXPECT_EQ(polled,
              (std::vector<std::string>{"q 1,1", "q 2,1", "q 55,3", "q 2,1", "q 55,4", "q 2,1", "q 55,5", "q 2,1"}));
}

TEST_F(QueueTest, SilentDeviceIsResetAndPollingGoesOn) {
    LineCapture lines;
    tick();
    frames();
    // Every device has been silent for five minutes.
    t += 5min;
    tick();
    EXPECT_EQ(frames(), (std::vector<std::string>{"eRESET 1,1"}));
    EXPECT_EQ(q->step(), EventQueue::Step::WaitReset);
    EXPECT_EQ(loop.interval(), g.iv.WAIT_FOR_RESET_DEV);
    EXPECT_TRUE(lines.has("Trying restart device which not responded for 4 minutes (1,1)"));
    tick(); // the wait ends; the device's clock was reset to now
    EXPECT_EQ(q->step(), EventQueue::Step::Query);
    EXPECT_EQ(loop.interval(), g.iv.QUERY_DEV);
    tick();
    EXPECT_EQ(frames(), (std::vector<std::string>{"q 1,1"}));
    tick();
    EXPECT_EQ(frames(), (std::vector<std::string>{"eRESET 2,1"})); // the next one is silent too
}

TEST_F(QueueTest, IntervalsThatCoincideDoNotStopPolling) {
    // QUERY_DEV equal to the alarm pause, and two damaged lines that both
    // became 1200: the loop still polls.
    for (auto [query, run] : {std::pair{3000, 100}, std::pair{1200, 1200}}) {
        g.iv.QUERY_DEV = query;
        g.iv.EMAIL_RUN = run;
        make();
        frames();
        ticks(8);
        int polls = 0;
        for (const auto& f : frames()) polls += f[0] == 'q';
        EXPECT_GE(polls, 6) << query << " " << run;
    }
    // An alarm pauses polling for two ticks, then it resumes.
    make();
    ticks(3);
    frames();
    bh.timer(BusTimer::AutoQuery, TimerMode::Start, g.iv.AFTER_ALARM_RECEPTION);
    tick();
    EXPECT_EQ(loop.interval(), 2500);
    tick();
    EXPECT_TRUE(frames().empty());
    tick();
    EXPECT_EQ(frames().size(), 1u);
}

TEST_F(QueueTest, LoopTimerKeepsTheTimerRulesAndTellsTheQueueOfOutsideChanges) {
    // From a timer at 1000 ms, running or stopped.
    using M = TimerMode;
    struct Case {
        bool running;
        M mode;
        int ms;
        bool runningAfter;
        int intervalAfter;
    };
    for (const Case& c :
         {Case{true, M::Stop, 500, false, 500}, Case{true, M::Stop, 0, false, 1000},
          Case{false, M::Start, 500, true, 500}, Case{true, M::Start, 0, true, 1000},
          Case{false, M::RestartIfRunning, 500, false, 1000}, Case{true, M::RestartIfRunning, 500, true, 500},
          Case{true, M::StartIfStopped, 500, true, 1000}, Case{false, M::StartIfStopped, 500, true, 500}}) {
        loop.setInterval(1000);
        loop.enable(c.running);
        loop.set(c.mode, c.ms);
        EXPECT_EQ(loop.active(), c.runningAfter) << int(c.mode) << " from running " << c.running;
        EXPECT_EQ(loop.interval(), c.intervalAfter) << int(c.mode) << " from running " << c.running;
    }
    // The loop's own moves are no news to the queue; a change from outside is.
    ticks(3);
    ASSERT_EQ(q->step(), EventQueue::Step::Query);
    loop.setInterval(g.iv.AFTER_ALARM_RECEPTION);
    loop.enable(true);
    EXPECT_EQ(q->step(), EventQueue::Step::Query);
    loop.set(TimerMode::Start, g.iv.AFTER_ALARM_RECEPTION);
    EXPECT_EQ(q->step(), EventQueue::Step::AlarmPause);
    // From another thread the call waits for the timer's own thread.
    std::thread([this] { loop.set(TimerMode::Stop, 777); }).join();
    EXPECT_TRUE(loop.active());
    EXPECT_EQ(q->step(), EventQueue::Step::AlarmPause);
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(loop.active());
    EXPECT_EQ(loop.interval(), 777);
    EXPECT_EQ(q->step(), EventQueue::Step::Settle);
}

TEST_F(QueueTest, ClocksAreSetOnTheTwelfthPollingTickThenEverySixtySecond) {
    tick();
    frames();
    std::vector<int> at;
    for (int i = 1; i <= 80; ++i) {
        tick();
        for (const auto& f : frames())
            if (f == "time 0,0") at.push_back(i);
    }
    ASSERT_GE(at.size(), 2u);
    EXPECT_EQ(at[0], 12);
}

TEST_F(QueueTest, UpdateSequenceResetsSetsClocksAndHandsOver) {
    switches.resetDevices = switches.updateTime = true;
    for (int i = 0; i < 14 && !updateStopped; ++i) q->UpdateAfterResetTimer();
    EXPECT_TRUE(updateStopped);
    EXPECT_TRUE(g.notstart);
    EXPECT_EQ(frames(), (std::vector<std::string>{"eRESET 0,0", "time 0,0", "time 0,0", "time 0,0"}));
    EXPECT_EQ(loop.interval(), 15000);
    EXPECT_TRUE(loop.active());
}

// --- scheduled requests -------------------------------------------------------

class ScheduleTest : public QueueTest {
protected:
    void SetUp() override {
        const char* old = std::getenv("TZ");
        oldTz = old ? old : "";
        hadTz = old != nullptr;
        setenv("TZ", "Europe/Warsaw", 1);
        tzset();
        QueueTest::SetUp();
    }
    void TearDown() override {
        QueueTest::TearDown();
        if (hadTz)
            setenv("TZ", oldTz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    static SystemClock::time_point local(int y, int mo, int d, int h, int mi) {
        std::tm tm{};
        tm.tm_year = y - 1900;
        tm.tm_mon = mo - 1;
        tm.tm_mday = d;
        tm.tm_hour = h;
        tm.tm_min = mi;
        tm.tm_isdst = -1;
        return SystemClock::from_time_t(std::mktime(&tm));
    }
    static SystemClock::time_point utc(int y, int mo, int d, int h, int mi) {
        std::tm tm{};
        tm.tm_year = y - 1900;
        tm.tm_mon = mo - 1;
        tm.tm_mday = d;
        tm.tm_hour = h;
        tm.tm_min = mi;
        return SystemClock::from_time_t(timegm(&tm));
    }
    std::vector<SystemClock::time_point> scheduled() {
        std::vector<SystemClock::time_point> dates;
        for (const auto& n : common::listSorted(emails / "schedule", "*.run"))
            dates.push_back(*platform::lastWriteTime(n.in(emails / "schedule")));
        std::sort(dates.begin(), dates.end());
        return dates;
    }
    // The next start places the 24 due files of everyHourTomorrow() left
    // in their working folder, and each runs once when it is due.
    void expectPlacedAtTheNextStartEachRunOnce() {
        make();
        EXPECT_EQ(scheduled().size(), 24u);
        EXPECT_EQ(madeLeft(emails / "schedule"), std::vector<std::string>{});
        t += 72h;
        make();
        EXPECT_EQ(confirmedWithin(120), std::vector<std::string>(24, "eEV 55,3 1,1,1,0,0"));
    }
    std::string oldTz;
    bool hadTz = false;
};

// A scheduled request and a batch end in one step with the requests they
// make. Killed at each point from their first made file to their own end,
// the next start leaves each made request there once, the parent never
// makes them again, and each runs once.
TEST_F(ScheduleTest, ARequestThatMakesRequestsEndsInOneStepWithThemAcrossAKill) {
    const std::vector<std::string> steps{direct(55, 3, "1,1,1,0,0"), direct(55, 4, "1,2,1,0,0"),
                                         direct(55, 5, "1,3,1,0,0")};
    batchSteps = [&](const std::string&, const fs::path& into) {
        for (std::size_t i = 0; i < steps.size(); ++i) {
            ASSERT_FALSE(eventfile::createUnique(into, common::DiskPart("step ") + common::DiskPart::number(i), "", {steps[i]}).empty());
            if (i == 0 && reachedHook) reachedHook("first made");
        }
    };
    enum class Kind { Schedule, Batch };
    for (Kind kind : {Kind::Schedule, Kind::Batch})
        for (const char* point : {"first made", "made", "committed", "placed one", "placed", "parent removed"}) {
            SCOPED_TRACE(std::string(kind == Kind::Schedule ? "schedule, " : "batch, ") + point);
            const std::string request = everyHourTomorrow();
            fs::remove_all(emails);
            fs::create_directories(emails / "schedule");
            fs::remove(fs::path(g.path) / "emails.ran");
            drop("parent.run", kind == Kind::Schedule ? request : "Batch; Night\r\n", t - 10s);
            ASSERT_TRUE(stopAt(point)) << "the kill point was not reached";

            make(); // the next start
            std::vector<std::string> sent = confirmedWithin(30);
            if (kind == Kind::Schedule) {
                EXPECT_TRUE(sent.empty());
                EXPECT_EQ(scheduled().size(), 24u) << "each due file once";
                t += 72h;
                make(); // a start once they are due
                sent = confirmedWithin(120);
                EXPECT_EQ(sent, std::vector<std::string>(24, "eEV 55,3 1,1,1,0,0"));
            } else {
                std::sort(sent.begin(), sent.end());
                EXPECT_EQ(sent, (std::vector<std::string>{"eEV 55,3 1,1,1,0,0", "eEV 55,4 1,2,1,0,0",
                                                          "eEV 55,5 1,3,1,0,0"}));
            }
            EXPECT_TRUE(support::listedTexts(emails, "*.run").empty());
            EXPECT_EQ(madeLeft(emails), std::vector<std::string>{});
            EXPECT_EQ(madeLeft(emails / "schedule"), std::vector<std::string>{});
            const auto note = common::readFile(fs::path(g.path) / "emails.ran");
            EXPECT_TRUE(!note || note->find("made:") == std::string::npos) << *note;
        }
}

// Two scheduled requests for one event and time: the second's due files
// take free names beside the first's, marked before their date.
TEST_F(ScheduleTest, DueFilesOfOneNameTakeFreeNamesMarkedBeforeTheirDate) {
    const std::time_t now = SystemClock::to_time_t(t);
    std::tm tm{};
    localtime_r(&now, &tm);
    const std::string year = std::to_string(tm.tm_year + 1901);
    drop("a.run", "Kitchen; Kitchen lights on; -" + year + "-1-2-0-7-30\r\n", t - 10s);
    drop("b.run", "Kitchen; Kitchen lights on; -" + year + "-1-2-0-7-30\r\n", t - 10s);
    ticks(4);
    EXPECT_TRUE(support::listedTexts(emails, "*.run").empty());
    EXPECT_EQ(support::listedTexts(emails / "schedule", "*.run"),
              (std::vector<std::string>{"Kitchen, Kitchen lights on " + year + "-01-02 07_30_00.run",
                                        "Kitchen, Kitchen lights on_ " + year + "-01-02 07_30_00.run"}));
}

// Due files a stopped run committed but a start cannot place (their folder
// immutable) wait in their working folder, said; the start that can places
// them, and each runs once.
TEST_F(ScheduleTest, CommittedDueFilesThatCannotBePlacedWaitForTheNextStart) {
    LineCapture lines;
    drop("parent.run", everyHourTomorrow(), t - 10s);
    ASSERT_TRUE(stopAt("committed")) << "the kill point was not reached";
    if (!immutable(emails / "schedule", true)) GTEST_SKIP() << "this file system keeps no immutable flag";
    make();
    const bool leftOver = !madeLeft(emails / "schedule").empty();
    EXPECT_TRUE(confirmedWithin(10).empty());
    ASSERT_TRUE(immutable(emails / "schedule", false));
    EXPECT_TRUE(leftOver) << "waiting in their working folder";
    EXPECT_TRUE(lines.has("it is placed at the next start"));
    EXPECT_TRUE(support::listedTexts(emails, "*.run").empty()) << "the parent ran";
    expectPlacedAtTheNextStartEachRunOnce();
}

// Due files that could not be placed in the run that made them (their
// folder turned immutable meanwhile) stay noted while the run forgets
// requests that went, and the next start places them, each once.
TEST_F(ScheduleTest, DueFilesLeftToPlaceStayNotedWhileTheRunForgetsGoneRequests) {
    LineCapture lines;
    const fs::path parent = drop("parent.run", everyHourTomorrow(), t - 10s);
    if (!immutable(parent, true)) GTEST_SKIP() << "this file system keeps no immutable flag";
    bool locked = false;
    reachedHook = [&](std::string_view point) {
        if (point == "committed") locked = immutable(emails / "schedule", true);
    };
    ticks(3);
    reachedHook = nullptr;
    ASSERT_TRUE(locked) << "the folder was not made immutable after the commit";
    EXPECT_TRUE(lines.has("it is placed at the next start"));
    EXPECT_EQ(madeLeft(emails / "schedule").size(), 1u);
    // The parent, which could not be removed, goes by another hand: the run
    // forgets it.
    ASSERT_TRUE(immutable(parent, false));
    fs::remove(parent);
    ticks(3);
    ASSERT_TRUE(immutable(emails / "schedule", false));
    expectPlacedAtTheNextStartEachRunOnce();
}

// A scheduled request that cannot be removed makes its due files once,
// across restarts, and goes once it can.
TEST_F(ScheduleTest, AnImmutableScheduledRequestMakesItsFilesOnce) {
    const fs::path parent = drop("parent.run", everyHourTomorrow(), t - 10s);
    if (!immutable(parent, true)) GTEST_SKIP() << "this file system keeps no immutable flag";
    ticks(3);
    EXPECT_EQ(scheduled().size(), 24u);
    make();
    ticks(3);
    EXPECT_EQ(scheduled().size(), 24u) << "made again after a restart";
    ASSERT_TRUE(immutable(parent, false));
    ticks(3);
    EXPECT_FALSE(fs::exists(parent));
    make();
    ticks(3);
    EXPECT_EQ(scheduled().size(), 24u);
}

TEST_F(ScheduleTest, WildcardsAcrossTheChangeToSummerTime) {
    // Friday 26 March 2027, noon in Warsaw; summer time starts on Sunday 28th.
    t = local(2027, 3, 26, 12, 0);
    drop("s.run", "Kitchen; Kitchen lights on; -2027-3-0-0-7-30\r\n", t - 10s);
    tick();
    EXPECT_FALSE(fs::exists(emails / "s.run"));
    EXPECT_TRUE(frames().empty());
    // 07:30 every day from the 26th (within the last day) to the 31st.
    EXPECT_EQ(scheduled(), (std::vector<SystemClock::time_point>{utc(2027, 3, 26, 6, 30), utc(2027, 3, 27, 6, 30),
                                                                 utc(2027, 3, 28, 5, 30), utc(2027, 3, 29, 5, 30),
                                                                 utc(2027, 3, 30, 5, 30), utc(2027, 3, 31, 5, 30)}));
    const auto names = support::listedTexts(emails / "schedule", "*.run");
    EXPECT_EQ(names.front(), "Kitchen, Kitchen lights on 2027-03-26 07_30_00.run");
    EXPECT_EQ(names.back(), "Kitchen, Kitchen lights on 2027-03-31 07_30_00.run");
    const auto body = common::readLines(emails / "schedule" / names.front());
    EXPECT_EQ(body->size(), 17u);
    EXPECT_EQ(body->at(10), "55");

    // The first tick after a start moves what is due back into the queue.
    t = local(2027, 3, 29, 8, 0);
    make();
    tick();
    EXPECT_EQ(scheduled().size(), 2u);
    std::vector<std::string> sent;
    for (const auto& f : frames())
        if (f.rfind("eEV", 0) == 0) sent.push_back(f);
    EXPECT_EQ(sent.size(), 1u);
}

// A scheduled request names its due files after itself: a name that
// would pass the 255 bytes a name takes on disk (in ASCII, or in letters
// that take two bytes there) is shortened, and the request runs at its time.
TEST_F(ScheduleTest, ARequestWhoseNameWouldBeTooLongRunsAtItsTime) {
    struct Case {
        const char* what;
        std::string stem; // of the request file, as text
        std::string line;
    } cases[] = {
        {"ASCII", "support" + std::string(240, 'x'), "PC; Kitchen; ZnSaveCfg; -2027-3-26-0-13-0"},
        {"two bytes a letter on disk", "support" + std::string(118, '\xB3'), "PC; Kitchen; ZnSaveCfg; -2027-3-26-0-13-0"},
        {"a batch", "night " + std::string(242, 'n'), "Batch; Night; -2027-3-26-0-13-0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(emails);
        fs::create_directories(emails);
        supports.clear();
        batches.clear();
        t = local(2027, 3, 26, 12, 0);
        make();
        LineCapture lines;
        const fs::path file = common::textPath(emails, c.stem + ".run");
        ASSERT_LE(file.filename().native().size(), 255u);
        // As its writer leaves it, under the longest name the disk takes.
        std::ofstream(file, std::ios::binary) << c.line << "\r\n";
        ASSERT_TRUE(fs::exists(file));
        platform::setLastWriteTime(file, t - 10s);
        t += 3s;
        tick();
        EXPECT_FALSE(fs::exists(file));
        ASSERT_EQ(scheduled(), std::vector<SystemClock::time_point>{local(2027, 3, 26, 13, 0)});
        EXPECT_FALSE(fs::exists(emails / "failed"));
        // Due: the next start moves it back and runs it.
        t = local(2027, 3, 26, 13, 5);
        make();
        ticks(3);
        if (c.line.starts_with("PC"))
            EXPECT_EQ(supports, std::vector<std::string>{"Kitchen|ZnSaveCfg"});
        else
            EXPECT_EQ(batches, std::vector<std::string>{"Night"});
        EXPECT_TRUE(support::listedTexts(emails, "*.run").empty());
        EXPECT_FALSE(lines.has("kept in the queue")) << "never a try that cannot succeed";
    }
}

// A scheduled request named in Polish letters whose page text reads as
// UTF-8 ("DÓŁ" fifty times, 254 bytes on disk) is taken, its due file made,
// and it runs once at its time.
TEST_F(ScheduleTest, APolishNamedScheduledRequestRunsOnceAtItsTime) {
    LineCapture lines;
    t = local(2027, 3, 26, 12, 0);
    make();
    std::string stem;
    for (int i = 0; i < 50; ++i) stem += "D\xC3\x93\xC5\x81";
    const std::string name = stem + ".run";
    std::ofstream(emails / name, std::ios::binary) << "Batch; Night; -2027-3-26-0-13-0\r\n";
    platform::setLastWriteTime(emails / name, t - 10s);
    t += 3s;
    tick();
    EXPECT_FALSE(fs::exists(emails / name));
    ASSERT_EQ(scheduled(), std::vector<SystemClock::time_point>{local(2027, 3, 26, 13, 0)});
    const auto due = common::listSorted(emails / "schedule", "*.run");
    ASSERT_EQ(due.size(), 1u);
    EXPECT_TRUE(due.front().disk.starts_with("D\xC3\x93\xC5\x81")) << "named after the request, in UTF-8";
    EXPECT_TRUE(common::isValidUtf8(due.front().disk));
    t = local(2027, 3, 26, 13, 5);
    make();
    ticks(3);
    EXPECT_EQ(batches, std::vector<std::string>{"Night"});
    EXPECT_TRUE(support::listedTexts(emails, "*.run").empty());
    EXPECT_TRUE(support::listedTexts(emails / "schedule", "*.run").empty());
    EXPECT_FALSE(fs::exists(emails / "failed"));
    for (const auto& l : lines.lines()) EXPECT_FALSE(l.starts_with("Request ")) << l;
}

// "emails/schedule" on a file system of its own: a due request is copied
// across, its original removed, and it runs once. Stopped in the middle of
// such a move, a start finishes it once: a copy whose original is still
// there goes (the original moves again), one whose original is gone becomes
// the request. While the disk is missing, the folder in its place cannot
// tell: the copies wait for it. Names like these that the move never makes
// are left alone.
TEST_F(ScheduleTest, ADueRequestMovesOnceFromAScheduleFolderOnAnotherFileSystem) {
    if (::geteuid() != 0) GTEST_SKIP() << "a file system of the test's own needs root";
    LineCapture lines;
    t = local(2027, 3, 26, 13, 5);
    const fs::path sched = emails / "schedule";
    const fs::path holder = temp2_.path() / "disk";
    support::SmallDisk disk(holder, 256);
    ASSERT_TRUE(disk.ok()) << disk.error();
    fs::create_directories(sched);
    auto attach = [&] { return ::mount(holder.c_str(), sched.c_str(), nullptr, MS_BIND, nullptr) == 0; };
    ASSERT_TRUE(attach());
    auto due = [&](const std::string& name, const std::string& macro) {
        std::ofstream(sched / name, std::ios::binary) << "Batch; " + macro + "\r\n";
        platform::setLastWriteTime(sched / name, local(2027, 3, 26, 13, 0));
    };
    struct stat st {};
    ASSERT_EQ(::stat(sched.c_str(), &st), 0);
    const std::string mark = ".~due-" + std::to_string(st.st_dev);
    due("night.run", "Night");
    due("early.run", "Early");
    std::ofstream(emails / ("early.run" + mark), std::ios::binary) << "Batch; Early\r\n"; // before its original went
    std::ofstream(emails / ("late.run" + mark), std::ios::binary) << "Batch; Late\r\n";   // after its original went
    std::ofstream(emails / "odd.run.due", std::ios::binary) << "Batch; Odd\r\n";          // no copy of the move's
    std::ofstream(emails / "odd.run.~due-x", std::ios::binary) << "Batch; Odd\r\n";

    // The next start finds the disk missing: nothing is decided, nothing runs.
    ASSERT_EQ(::umount2(sched.c_str(), 0), 0);
    make();
    ticks(8);
    EXPECT_TRUE(batches.empty());
    EXPECT_TRUE(fs::exists(emails / ("early.run" + mark)));
    EXPECT_TRUE(fs::exists(emails / ("late.run" + mark)));

    // The start after it finds the disk back.
    ASSERT_TRUE(attach());
    make();
    ticks(8);
    std::ranges::sort(batches);
    EXPECT_EQ(batches, (std::vector<std::string>{"Early", "Late", "Night"}));
    EXPECT_TRUE(support::listedTexts(emails, "*.run").empty());
    EXPECT_EQ(support::listedTexts(emails, "*due*"), (std::vector<std::string>{"odd.run.due", "odd.run.~due-x"}));
    EXPECT_TRUE(support::listedTexts(sched, "*.run").empty());
    EXPECT_FALSE(lines.has("Cannot move scheduled request")) << lines.lines().back();
    ::umount2(sched.c_str(), MNT_DETACH);
}

TEST_F(ScheduleTest, ADueFileNeverTakesThePlaceOfAWaitingRequestOfItsName) {
    LineCapture lines;
    t = local(2027, 3, 26, 13, 5);
    make();
    const std::string name = "night 2027-03-26 13_00_00.run";
    fs::create_directories(emails / "schedule");
    std::ofstream(emails / "schedule" / name, std::ios::binary) << "Batch; Night\r\n";
    platform::setLastWriteTime(emails / "schedule" / name, local(2027, 3, 26, 13, 0));
    drop(name, "Batch; Morning\r\n", t - 10s);
    ticks(6);
    std::ranges::sort(batches);
    EXPECT_EQ(batches, (std::vector<std::string>{"Morning", "Night"}));
    EXPECT_TRUE(support::listedTexts(emails, "*.run").empty());
    EXPECT_TRUE(support::listedTexts(emails / "schedule", "*.run").empty());
    EXPECT_FALSE(lines.has("Cannot move scheduled request")) << "a name taken meanwhile is no failure";
}

// Where the due files can never be written (the schedule folder is a file),
// the request is set aside once instead of being kept for tries that
// cannot succeed.
TEST_F(ScheduleTest, ARequestWhoseFilesCanNeverBeWrittenIsSetAsideOnce) {
    LineCapture lines;
    t = local(2027, 3, 26, 12, 0);
    ASSERT_TRUE(common::writeLines(emails / "schedule", {"in the way"}, common::Durability::Snapshot));
    drop("s.run", "Kitchen; Kitchen lights on; -2027-3-26-0-13-0\r\n", t - 10s);
    for (int i = 0; i < 4; ++i) {
        tick();
        t += 10s;
    }
    EXPECT_FALSE(fs::exists(emails / "s.run"));
    EXPECT_TRUE(fs::exists(emails / "failed/s.run"));
    EXPECT_EQ(std::ranges::count_if(lines.lines(), [](auto& l) { return l.starts_with("Request s.run"); }), 1);
    EXPECT_TRUE(lines.has("Request s.run not executed: Error writing scheduler event"));
}

// The event taken out of the device's list (a reload of the catalogue)
// while a scheduled request's files are being made: the request is set
// aside at once with its reason, none of its files left; never dropped
// unsaid to be found again.
TEST_F(ScheduleTest, ARequestWhoseEventLeavesTheListWhileItsFilesAreMadeIsSetAsideAtOnce) {
    LineCapture lines;
    bool reached = false;
    reachedHook = [&](std::string_view point) {
        if (point != "first made" || reached) return;
        reached = true;
        std::lock_guard l(r.mutex);
        for (auto& row : r.events)
            if (row.devname == "Kitchen") row.eventnamelist.clear();
    };
    drop("s.run", everyHourTomorrow(), t - 10s);
    tick();
    reachedHook = nullptr;
    ASSERT_TRUE(reached) << "the first file was not made";
    EXPECT_FALSE(fs::exists(emails / "s.run"));
    EXPECT_TRUE(fs::exists(emails / "failed/s.run"));
    EXPECT_TRUE(lines.has("Request s.run not executed: unknown event \"Kitchen lights on\" of Kitchen"));
    EXPECT_TRUE(scheduled().empty());
    EXPECT_EQ(madeLeft(emails / "schedule"), std::vector<std::string>{});
}

TEST_F(ScheduleTest, RefusedAndBoundedSchedules) {
    LineCapture lines;
    t = local(2027, 1, 10, 12, 0);
    struct Case {
        std::string schedule;
        std::size_t files;
    } cases[] = {
        {"0-2-30-0-12-0", 0},    // 30 February never exists
        {"0-0-0-9-7-30", 0},     // day of week 9
        {"2027-3-28-0-2-30", 1}, // skipped by the clock change: 03:30
        {"0-0-0-2-7-30", 208},   // every Monday for four years
        {"0-0-0-0-24-60", 1000}, // every minute: cut
        {"-0-0-0-24-60", 0},     // an empty year is 2008, long past
        {"x-0-0-0-24-60", 0},    // so is one that is no number
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.schedule);
        fs::remove_all(emails / "schedule");
        drop("s.run", "Kitchen; Kitchen lights on; -" + c.schedule + "\r\n", t - 10s);
        q->rearm();
        tick();
        const auto dates = scheduled();
        EXPECT_EQ(dates.size(), c.files);
        EXPECT_FALSE(fs::exists(emails / "s.run"));
        if (c.files == 0) {
            EXPECT_TRUE(lines.has("Request s.run not executed: no due time in the schedule \"" + c.schedule + "\""));
        }
        if (c.schedule == "2027-3-28-0-2-30") {
            EXPECT_EQ(dates.at(0), utc(2027, 3, 28, 1, 30));
        }
        if (c.schedule == "0-0-0-2-7-30") {
            for (const auto& d : dates) {
                const std::time_t s = SystemClock::to_time_t(d);
                std::tm tm{};
                localtime_r(&s, &tm);
                EXPECT_EQ(tm.tm_wday, 1);
                EXPECT_EQ(tm.tm_hour, 7);
            }
        }
    }
    EXPECT_TRUE(lines.has("Scheduled request Kitchen; Kitchen lights on cut at 1000 files"));
    EXPECT_TRUE(schedule::checkvaliddate(2028, 2, 29));
    EXPECT_FALSE(schedule::checkvaliddate(2027, 2, 29));
}

// What a taken request was read as: a writer's link or unlink of its working
// name changes only the change time and the link count, so a change time
// tells another request only where the link counts agree or one is unknown.
// A wait for the placing lock that a signal breaks goes on waiting: the lock
// is held only once the program that held it has let go; a group placed
// after such a wait gives each record one name.
TEST(PlacingLockTest, ASignalDuringTheWaitIsNoLock) {
    for (const bool group : {false, true}) {
        SCOPED_TRACE(group ? "a group placed" : "the lock alone");
        support::TempDir dir("placing");
        const fs::path emails = dir.path();
        int toHolder[2], fromHolder[2];
        ASSERT_EQ(::pipe(toHolder), 0);
        ASSERT_EQ(::pipe(fromHolder), 0);
        const pid_t holder = ::fork();
        ASSERT_GE(holder, 0);
        if (holder == 0) {
            const int fd = ::open(emails.c_str(), O_RDONLY | O_DIRECTORY);
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
            char c = 'h';
            if (::write(fromHolder[1], &c, 1) != 1 || ::read(toHolder[0], &c, 1) != 1) ::_exit(1);
            ::close(::open((emails / "released").c_str(), O_WRONLY | O_CREAT, 0644));
            ::_exit(0); // the lock goes with the process
        }
        char c = 0;
        ASSERT_EQ(::read(fromHolder[0], &c, 1), 1);
        struct sigaction quiet {}, before {};
        quiet.sa_handler = [](int) {};
        ASSERT_EQ(::sigaction(SIGUSR2, &quiet, &before), 0); // no SA_RESTART: the wait is broken
        const pthread_t waiter = ::pthread_self();
        std::thread breaker([&] {
            for (int i = 0; i < 30; ++i) {
                ::pthread_kill(waiter, SIGUSR2);
                std::this_thread::sleep_for(10ms);
            }
            const char r = 'r';
            EXPECT_EQ(::write(toHolder[1], &r, 1), 1);
        });
        bool releasedFirst = false;
        std::vector<fs::path> placed;
        if (group) {
            const common::NameRule names = [](int n) -> std::optional<std::string> {
                return "up " + std::to_string(n) + ".run";
            };
            EXPECT_EQ(staging::placeWhole(emails, {"00642101010000000000\r\n", "00642102010000000000\r\n"}, names,
                                          placed, [&](std::size_t) { releasedFirst = fs::exists(emails / "released"); }),
                      "");
        } else {
            staging::PlacingLock lock(emails, true, true);
            releasedFirst = fs::exists(emails / "released");
            EXPECT_TRUE(lock.held());
        }
        breaker.join();
        ::sigaction(SIGUSR2, &before, nullptr);
        int status = 0;
        ASSERT_EQ(::waitpid(holder, &status, 0), holder);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_TRUE(releasedFirst) << "held while another program held the lock";
        if (group) {
            EXPECT_EQ(placed.size(), 2u);
            EXPECT_EQ(support::listedTexts(emails, "*.run"), (std::vector<std::string>{"up 0.run", "up 1.run"}));
        }
        for (int fd : {toHolder[0], toHolder[1], fromHolder[0], fromHolder[1]}) ::close(fd);
    }
}

// A working file written whole is no failure, whatever errno held before.
TEST(StagingWorkingFile, AWholeWriteIsNoFailureWhateverErrnoHeld) {
    support::TempDir dir("working");
    const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    staging::Working work;
    errno = EEXIST;
    EXPECT_EQ(staging::writeWorking(fd, staging::kDirect, "00642101010000000000\r\n", work), 0);
    ::close(fd);
    EXPECT_EQ(common::readFile(dir.path() / work.name()).value_or(""), "00642101010000000000\r\n");
}

} // namespace

namespace {

// The run name this process gives its working files ("r" and 16 hex digits).
std::string runNameOf(const std::string& working) {
    const auto tilde = working.find('~'), dash = working.rfind('-');
    return working.substr(tilde + 1, dash - tilde - 1);
}

} // namespace

// Working files and group folders of the same run never share a name: one
// held by a request still being written, or a folder of that name another
// program made, is passed over; and a process whose standard input is
// closed (descriptor 0 free) writes them as any other.
TEST(StagingWorkingFile, ANameAlreadyThereIsPassedOver) {
    support::TempDir dir("working");
    const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    staging::Working first, second;
    ASSERT_EQ(staging::writeWorking(fd, staging::kDirect, "first\r\n", first), 0);
    EXPECT_EQ(staging::writeWorking(fd, staging::kDirect, "second\r\n", second), 0);
    EXPECT_NE(first.name(), second.name());
    EXPECT_EQ(common::readFile(dir.path() / first.name()).value_or(""), "first\r\n");
    EXPECT_EQ(common::readFile(dir.path() / second.name()).value_or(""), "second\r\n");

    {
        // Descriptor 0 is the first the working file can get.
        const int input = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
        ::close(0);
        staging::Working third;
        const int rc = staging::writeWorking(fd, staging::kDue, "third\r\n", third);
        if (input >= 0) {
            ::dup2(input, 0);
            ::close(input);
        }
        ASSERT_EQ(rc, 0) << std::strerror(rc);
        EXPECT_EQ(common::readFile(dir.path() / third.name()).value_or(""), "third\r\n");
    }
    ::close(fd);

    // The next group folders of this run, made by another: the upload takes
    // a free one and leaves theirs.
    const fs::path emails = dir.path() / "emails";
    fs::create_directories(emails);
    std::vector<fs::path> placed;
    std::string group;
    ASSERT_EQ(staging::placeWhole(emails, {"00642101010000000000\r\n"}, uploadNames(), placed,
                                  [&](std::size_t) {
                                      for (const auto& n : everything(emails))
                                          if (n.starts_with(staging::kUpload)) group = n;
                                  }),
              "");
    ASSERT_EQ(group.substr(0, group.find('~') + 1 + 17), std::string(staging::kUpload) + "~" + runNameOf(first.name()));
    const int counter = std::stoi(group.substr(group.rfind('-') + 1));
    std::set<std::string> others;
    for (int n = counter + 1; n <= counter + 3; ++n) {
        others.insert(group.substr(0, group.rfind('-') + 1) + std::to_string(n));
        fs::create_directories(emails / *others.rbegin());
    }
    fs::remove(emails / "up 0.run");
    EXPECT_EQ(staging::placeWhole(emails, {"00642102010000000000\r\n"}, uploadNames(), placed), "");
    EXPECT_EQ(support::listedTexts(emails, "*.run"), std::vector<std::string>{"up 0.run"});
    EXPECT_EQ(common::readFile(emails / "up 0.run").value_or(""), "00642102010000000000\r\n");
    const auto all = everything(emails);
    std::set<std::string> left(all.begin(), all.end());
    left.erase("up 0.run");
    EXPECT_EQ(left, others);
}
