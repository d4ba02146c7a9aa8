// webdrop run as a real process in a test installation.
#include "support/namecases.h"
#include "ftp_peer.h"

#include "common/diskname.h"
#include "common/keymaterial.h"
#include "common/names.h"
#include "common/scrambler.h"
#include "common/textfile.h"
#include "platform/window_registry.h"
#include "support/execready.h"
#include "support/files.h"
#include "support/fulldisk.h"
#include "support/hang.h"
#include "support/hostilefiles.h"
#include "support/installation.h"
#include "support/killpoint.h"
#include "support/standin.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include "support/testpaths.h"

namespace fs = std::filesystem;
using webdrop_test::FtpPeer;
using webdrop_test::Server;

namespace {

class Program : public ::testing::Test {
protected:
    void SetUp() override {
        fs::permissions(work, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        inst = work / "inst";
        support::linkPrograms(inst, {"webdrop", "webdropev"});
        fs::create_directories(inst / "logs/sub");
        fs::create_directories(work / "rt");
        ::setenv("DOMORA_RUNTIME_DIR", (work / "rt").c_str(), 1);
    }
    void TearDown() override {
        if (pid > 0) {
            support::stop(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    void start(const std::string& program, const std::vector<std::string>& args) {
        std::vector<std::string> all{(inst / "bin" / program).string()};
        all.insert(all.end(), args.begin(), args.end());
        const support::ExecReady ready(all, {"QT_QPA_PLATFORM=offscreen"});
        const std::string bin = (inst / "bin").string(), errors = (work / "stderr.txt").string();
        const pid_t parent = ::getpid();
        pid = ::fork();
        if (pid == 0) {
            support::dieWithParent(parent);
            if (::chdir(bin.c_str()) != 0) ::_exit(126);
            support::ExecReady::outputTo(errors.c_str(), 2);
            ready.exec();
        }
    }
    // The raw exit status, or -1 when the program still runs after the wait.
    int waitExit(int seconds) {
        seconds = std::max(seconds, int(support::kHang.count()));
        for (int i = 0; i < seconds * 10; ++i) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                pid = 0;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return -1;
    }
    std::string logText() { return common::readFile(inst / "logs/ftp.logs").value_or(""); }
    // Any bound is only a guard against a hang: a sanitizer run on a busy
    // machine takes minutes where a run alone takes seconds.
    bool waitFor(const std::function<bool()>& done, int seconds) {
        seconds = std::max(seconds, int(support::kHang.count()));
        for (int i = 0; i < seconds * 10; ++i) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    support::TempDir tmp_{"webdrop_prog"};
    fs::path work = tmp_.path(), inst;
    pid_t pid = 0;
};

} // namespace

TEST_F(Program, MirrorsFetchesEventsAndKeepsThePasswordOutOfItsLogs) {
    FtpPeer peer(Server::Pyftpdlib, work, "Admin", "Very5ecret");
    ASSERT_TRUE(peer.running()) << peer.error();
    std::ofstream(inst / "logs/a.txt") << "one line of text\r\n";
    std::ofstream(inst / "logs/sub/b.txt") << "another line\r\n";
    // The password comes from the owner-only file when /P: is absent.
    fs::copy_file(fs::path(testpaths::buildBin()) / "keymaterial.cfg", inst / "keymaterial.cfg");
    std::string error;
    auto scrambler = common::Scrambler::create(common::loadKeyMaterial(inst), inst, &error);
    ASSERT_TRUE(scrambler) << error;
    std::ofstream(inst / "webdrop.pwd") << scrambler->EncodeLineCfg("Very5ecret") << "\r\n";
    fs::permissions(inst / "webdrop.pwd", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directories(peer.root() / "base/emails");
    std::ofstream(peer.root() / "base/emails/cmd.run") << "Dev; Light on\r\n";

    start("webdrop", {"/U:Admin", "/W:127.0.0.1", "/O:" + std::to_string(peer.port()), "/D:/base", "/A", "/Interval:1",
                      "/RecreateDirs", "/debug", "/CP:UTF8", "/CPF:UTF8"});
    const fs::path served = peer.root() / "base/logs";
    // The event is queued before its server copy goes.
    EXPECT_TRUE(waitFor(
        [&] {
            return fs::exists(served / "sub/b.txt") && fs::exists(inst / "emails/cmd.run") &&
                   !fs::exists(peer.root() / "base/emails/cmd.run");
        },
        60))
        << logText();
    EXPECT_TRUE(fs::exists(inst / "webdrop.stp"));
    // Other programs read the ".log" twin: it catches up with the pass's lines.
    const auto twin = [&] { return common::readFile(inst / "logs/ftp.log").value_or(""); };
    EXPECT_TRUE(waitFor([&] { return twin().find("Create: sub/b.txt") != std::string::npos; }, 30)) << twin();
    // Asked to quit by its window title, as the watchdog program would.
    EXPECT_TRUE(platform::quitWindow(QString("Ftp Gateway for Domora"), 3000));
    const int code = waitExit(30);
    const std::string log = logText();
    // Before the program ended, the twin got every line of the log.
    EXPECT_EQ(twin(), log);
    // The exit code is the number of uploads attempted in the last mirror
    // pass (each logged as "Create: " or "Update: " after the pass's "Read
    // File Matrix"), 65000 (seen as 232) when there was none.
    const auto pass = log.rfind("Read File Matrix");
    ASSERT_NE(pass, std::string::npos) << log;
    int attempts = 0;
    for (const auto& line : common::splitLines(log.substr(pass)))
        attempts += line.find(":    Create: ") != std::string::npos || line.find(":    Update: ") != std::string::npos;
    EXPECT_EQ(code, attempts > 0 ? attempts & 0xFF : 65000 & 0xFF) << log.substr(pass);
    EXPECT_NE(log.find("Create: sub/b.txt"), std::string::npos) << log;
    EXPECT_NE(log.find("Adding event: "), std::string::npos);
    EXPECT_EQ(log.find("Very5ecret"), std::string::npos);
    const std::string trace = common::readFile(work / "stderr.txt").value_or("");
    EXPECT_NE(trace.find("USER Admin"), std::string::npos) << trace.substr(0, 2000);
    EXPECT_EQ(trace.find("Very5ecret"), std::string::npos);
}

TEST_F(Program, EraseEndsRightAfterTheStartWithTheNoUploadCode) {
    start("webdropev", {"/W:127.0.0.1", "/Erase", "/EventsOnly"});
    // 65000 does not fit in an exit status: the parent sees its low 8 bits.
    EXPECT_EQ(waitExit(30), 65000 & 0xFF);
}

TEST_F(Program, StalledTransferTripsTheWatchdogAndTheStagedShutdown) {
    FtpPeer peer(Server::Stalling, work, "u", "Stall9pw");
    ASSERT_TRUE(peer.running()) << peer.error();
    // /T:1 makes the transfer time-out one minute, the shortest the switch gives.
    start("webdropev", {"/U:u", "/P:Stall9pw", "/W:127.0.0.1", "/O:" + std::to_string(peer.port()), "/D:/base", "/A",
                        "/T:1", "/Interval:1", "/EventsOnly", "/debug"});
    const int code = waitExit(150);
    ASSERT_NE(code, -1) << "still running\n" << logText();
    EXPECT_EQ(code, 65000 & 0xFF);
    const std::string log = logText();
    const auto stage0 = log.find("FTP Terminated - Timeout");
    const auto stage1 = log.find("Disconnect Ftp");
    const auto stage2 = log.find("Application Termination");
    ASSERT_NE(stage0, std::string::npos) << log;
    ASSERT_NE(stage1, std::string::npos) << log;
    ASSERT_NE(stage2, std::string::npos) << log;
    EXPECT_LT(stage0, stage1);
    EXPECT_LT(stage1, stage2);
    EXPECT_NE(log.find("cant delete: "), std::string::npos);
    EXPECT_FALSE(fs::exists(inst / "emails/stall.run"));
}

// Other programs read the log's twin: during a pass that stalls it still
// catches up every second, and a supervisor's SIGTERM ends the program as
// "Shut down" does, with the twin up to date.
TEST_F(Program, TheLogTwinFollowsAStalledPassAndASigtermBringsItUpToDate) {
    FtpPeer peer(Server::Stalling, work, "u", "Stall9pw");
    ASSERT_TRUE(peer.running()) << peer.error();
    start("webdropev", {"/U:u", "/P:Stall9pw", "/W:127.0.0.1", "/O:" + std::to_string(peer.port()), "/D:/base", "/A",
                        "/T:1", "/Interval:1", "/EventsOnly", "/debug"});
    const auto twin = [&] { return common::readFile(inst / "logs/ftp.log").value_or(""); };
    ASSERT_TRUE(waitFor([&] { return logText().find("Changed dir: ") != std::string::npos; }, 60)) << logText();
    // The transfer now holds for a minute: the pass goes on, the twin follows.
    EXPECT_TRUE(waitFor([&] { return twin().find("Changed dir: ") != std::string::npos; }, 20)) << twin();
    EXPECT_EQ(logText().find("FTP Terminated - Timeout"), std::string::npos) << "still within the stalled pass";

    support::stop(pid, SIGTERM);
    EXPECT_EQ(waitExit(30), 65000 & 0xFF) << "ended by itself, not by the signal";
    EXPECT_EQ(twin(), logText());
}

// The FTP server goes away in the middle of a pass and comes back on the
// same port. The run does not sit idle: it ends, and the next run (started
// here as the watchdog program would) finishes the mirror and fetches the
// waiting event file.
TEST_F(Program, AServerThatGoesAwayMidPassEndsTheRunAndTheNextOneFinishes) {
    FtpPeer peer(Server::Pyftpdlib, work, "Admin", "Very5ecret");
    ASSERT_TRUE(peer.running()) << peer.error();
    constexpr int kFiles = 400;
    fs::create_directories(inst / "logs/many");
    for (int i = 0; i < kFiles; ++i)
        std::ofstream(inst / "logs/many" / ("f" + std::to_string(1000 + i) + ".txt")) << "line " << i << "\r\n";
    fs::create_directories(peer.root() / "base/emails");
    std::ofstream(peer.root() / "base/emails/cmd.run") << "Dev; Light on\r\n";
    const std::vector<std::string> args{"/U:Admin", "/P:Very5ecret", "/W:127.0.0.1", "/O:" + std::to_string(peer.port()),
                                        "/D:/base", "/A", "/Interval:1", "/debug"};
    const fs::path served = peer.root() / "base/logs/many";
    auto mirrored = [&] {
        std::error_code ec;
        std::size_t n = 0;
        for (auto it = fs::directory_iterator(served, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) ++n;
        return n;
    };

    start("webdrop", args);
    ASSERT_TRUE(waitFor([&] { return mirrored() >= 20; }, 60)) << logText();
    peer.stop();
    const int code = waitExit(120);
    ASSERT_NE(code, -1) << "the run sits idle after the server went away\n" << logText();
    EXPECT_LT(mirrored(), std::size_t(kFiles)) << "stopped mid-pass";
    // The log may have been rotated at a cycle's start: its backups count too.
    std::string whole;
    std::error_code ec;
    for (fs::directory_iterator it(inst / "backup-logs", ec), end; !ec && it != end; it.increment(ec))
        whole += common::readFile(it->path()).value_or("");
    whole += logText();
    // Which it meets first depends on when the server went: the closed
    // connection in the pass, or the refused one of the next cycle.
    EXPECT_TRUE(whole.find("Connection closed by the server: ending") != std::string::npos ||
                whole.find("Can not connect to host: ") != std::string::npos)
        << whole;

    ASSERT_TRUE(peer.restart());
    start("webdrop", args);
    // A file is listed on the server as soon as its upload begins: only equal
    // bytes say it arrived.
    auto firstDifferent = [&]() -> std::string {
        for (int i = 0; i < kFiles; ++i) {
            const std::string name = "f" + std::to_string(1000 + i) + ".txt";
            if (common::readFile(served / name).value_or("<missing>") !=
                common::readFile(inst / "ble/many" / name).value_or("?"))
                return name;
        }
        return "";
    };
    EXPECT_TRUE(waitFor(
        [&] {
            return mirrored() == kFiles && firstDifferent().empty() && fs::exists(inst / "emails/cmd.run") &&
                   !fs::exists(peer.root() / "base/emails/cmd.run");
        },
        120))
        << mirrored() << " of " << kFiles << ", first different: " << firstDifferent() << "\n"
        << logText();
}

// The installation's disk fills up while webdrop fetches event files. A file
// it cannot queue whole stays on the server, nothing cut is left in the
// queue, the log says the disk is full, and the same run fetches the file
// once there is room again.
TEST_F(Program, AFullDiskKeepsAnEventFileOnTheServerUntilThereIsRoom) {
    if (::geteuid() != 0) GTEST_SKIP() << "a private mount needs root";
    support::SmallDisk disk(inst, 1024);
    ASSERT_TRUE(disk.ok()) << disk.error();
    support::linkPrograms(inst, {"webdrop", "webdropev"});
    fs::create_directories(inst / "logs");
    FtpPeer peer(Server::Pyftpdlib, work, "Admin", "Very5ecret");
    ASSERT_TRUE(peer.running()) << peer.error();
    const fs::path served = peer.root() / "base/emails";
    fs::create_directories(served);
    // Larger than the room the disk keeps for the log's lines.
    const auto eventFile = [](const std::string& event) {
        std::string bytes = "Dev; " + event + "\r\n";
        while (bytes.size() < 40 * 1024) bytes += "; padding\r\n";
        return bytes;
    };
    // Whole under its name: a pass that lists the folder meanwhile must not
    // fetch a file still being written.
    const auto put = [&](const std::string& name, const std::string& bytes) {
        const fs::path part = peer.root() / ("." + name + ".part");
        std::ofstream(part, std::ios::binary) << bytes;
        fs::rename(part, served / name);
    };
    const auto queue = [&] {
        std::vector<std::string> names; // hidden ones too: nothing half-made may stay
        std::error_code ec;
        for (auto it = fs::directory_iterator(inst / "emails", ec); !ec && it != fs::directory_iterator();
             it.increment(ec))
            names.push_back(it->path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const auto count = [](const std::string& text, const std::string& what) {
        int n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };

    // The held copy of a run that ended before it noted it (its file is
    // still on the server): gone with the next run's first pass.
    fs::create_directories(inst / "emails");
    std::ofstream(inst / "emails" / ".webdrope-incoming-") << "Dev; Light on\r\n";

    put("first.run", eventFile("Light on"));
    start("webdropev", {"/U:Admin", "/P:Very5ecret", "/W:127.0.0.1", "/O:" + std::to_string(peer.port()), "/D:/base",
                        "/A", "/Interval:1", "/EventsOnly"});
    ASSERT_TRUE(waitFor([&] { return common::readFile(inst / "emails/first.run") == eventFile("Light on"); }, 60))
        << logText();

    struct Phase {
        const char* name;
        bool staged;      // the last download's file is still there to be overwritten
        std::string said; // the log line's start
    };
    std::vector<std::string> queued{"first.run"};
    for (const Phase& p : {Phase{"no room in the queue", true, "cant queue event "},
                           Phase{"no room for the download", false, "cant fetch event "}}) {
        SCOPED_TRACE(p.name);
        const std::string name = std::string(p.staged ? "second" : "third") + ".run";
        if (!p.staged) fs::remove_all(inst / "temp");
        const int before = count(logText(), p.said);
        ASSERT_TRUE(disk.fill());
        ASSERT_TRUE(disk.giveBack(2 * 4096));
        put(name, eventFile(name));
        // Tried and refused on two passes at least, and said why each time.
        ASSERT_TRUE(waitFor([&] { return count(logText(), p.said) >= before + 2; }, 60)) << logText();
        const std::string full = logText();
        const std::string which = p.staged ? (inst / "emails" / name).string() : "/base/emails/" + name;
        EXPECT_NE(full.find(p.said + which + ": "), std::string::npos) << full;
        EXPECT_GE(count(full, std::strerror(ENOSPC)), count(full, p.said)) << full;
        ASSERT_GE(full.size(), 2u);
        EXPECT_EQ(full.substr(full.size() - 2), "\r\n") << "a line cut in the log";
        EXPECT_TRUE(fs::exists(served / name));
        EXPECT_EQ(queue(), queued);

        disk.free();
        const auto freed = std::chrono::steady_clock::now();
        EXPECT_TRUE(waitFor(
            [&] { return common::readFile(inst / "emails" / name) == eventFile(name) && !fs::exists(served / name); },
            60))
            << logText();
        const auto took = std::chrono::steady_clock::now() - freed;
        std::printf("[ full disk ] %s: queued %lld ms after the disk had room\n", p.name,
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
        queued.push_back(name);
        EXPECT_EQ(queue(), queued);
    }
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "the run ended\n" << logText();
}

namespace {

int occurrences(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// webdrop's whole run needs far less; an unbounded read of these servers
// takes gigabytes (or fills the disk).
constexpr long kMostMemoryKb = 160 * 1024;
constexpr std::uintmax_t kEventFileBound = 1 << 20;

} // namespace

// Servers that never stop sending: webdrop lives on in bounded memory, takes
// the good event in the same pass, says each refusal once over many passes
// and never deletes a refused event on the server. An event file whose name
// is too long for the disk is taken under its name shortened to fit.
TEST_F(Program, EndlessServersAndImpossibleNamesAreRefusedOnceAndTheGoodEventArrives) {
    struct Case {
        const char* name;
        Server server;
        std::vector<std::string> said; // once each in the log
        bool goodEvent;
    };
    const std::string longName = std::string(296, 'n') + ".run", shortened = std::string(241, 'n') + ".run";
    for (const Case& c : {Case{"endless download and a 300-character name",
                               Server::Flood,
                               {"cant fetch event /base/emails/endless.run: RETR /base/emails/endless.run: longer "
                                "than 1048576 bytes; it stays on the server"},
                               true},
                          Case{"endless listing",
                               Server::EndlessList,
                               {"List Files Exception: LIST /base/emails: longer than 1048576 bytes"},
                               false}}) {
        SCOPED_TRACE(c.name);
        FtpPeer peer(c.server, work, "u", "Fl00dpw");
        ASSERT_TRUE(peer.running()) << peer.error();
        const fs::path commands = peer.root().parent_path() / "ftp-commands.log";
        const auto sent = [&] { return common::readFile(commands).value_or(""); };
        fs::remove_all(inst / "emails");
        fs::remove(inst / "logs/ftp.logs");
        fs::remove(commands);
        start("webdropev", {"/U:u", "/P:Fl00dpw", "/W:127.0.0.1", "/O:" + std::to_string(peer.port()), "/D:/base", "/A",
                            "/Interval:1", "/EventsOnly"});
        // Three listings after the first: every refusal had its chance to be said again.
        ASSERT_TRUE(waitFor([&] { return occurrences(sent(), "LIST") >= 4; }, 120)) << logText();
        ASSERT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "webdrop ended\n" << logText();
        const long peak = support::peakMemoryKbOf(pid);
        std::printf("[ memory ] %s: webdrop's peak %ld kB\n", c.name, peak);
        if (support::kPeakMemoryIsOurs) {
            EXPECT_LT(peak, kMostMemoryKb);
        }
        const std::string log = logText();
        for (const auto& line : c.said) EXPECT_EQ(occurrences(log, line), 1) << line << "\n" << log;
        if (c.goodEvent) {
            EXPECT_EQ(common::readFile(inst / "emails/good.run"), "Dev; Event\r\n") << log;
            // Asked for once each: the refused one is not fetched again.
            EXPECT_EQ(occurrences(sent(), "RETR endless.run"), 1) << sent();
            EXPECT_EQ(occurrences(sent(), "RETR " + longName), 1);
            EXPECT_EQ(occurrences(sent(), "DELE /base/emails/" + longName), 1);
        }
        // Nothing refused is deleted on the server; nothing of it is queued.
        EXPECT_EQ(occurrences(sent(), "DELE /base/emails/endless.run"), 0);
        EXPECT_EQ(support::listedTexts(inst / "emails"),
                  (c.goodEvent ? std::vector<std::string>{"good.run", shortened} : std::vector<std::string>{}));
        // No download on disk went past the bound an event file has.
        std::error_code ec;
        for (fs::directory_iterator it(inst / "temp", ec), end; !ec && it != end; it.increment(ec))
            EXPECT_LE(it->file_size(), kEventFileBound) << it->path();

        if (c.server == Server::Flood) {
            // A second copy says the first runs, without its password.
            const support::ExecReady ready(
                {(inst / "bin/webdropev").string(), "/U:u", "/P:Fl00dpw", "/W:127.0.0.1", "/EventsOnly"});
            const std::string bin = (inst / "bin").string(), errors = (work / "second.txt").string();
            const pid_t parent = ::getpid();
            const pid_t second = ::fork();
            if (second == 0) {
                support::dieWithParent(parent);
                if (::chdir(bin.c_str()) != 0) ::_exit(126);
                support::ExecReady::outputTo(errors.c_str(), 2);
                ready.exec();
            }
            int status = 0;
            ::waitpid(second, &status, 0);
            const std::string message = common::readFile(work / "second.txt").value_or("");
            EXPECT_NE(message.find("webdropev is already running"), std::string::npos) << message;
            EXPECT_NE(message.find("(process " + std::to_string(pid) + ": webdropev)"), std::string::npos) << message;
            EXPECT_EQ(message.find("Fl00dpw"), std::string::npos) << message;
        }
        support::stop(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = 0;
    }
}

namespace {

// Takes the event files out of emails/ as the manager does, each arrival
// kept with its bytes, so an event queued twice shows twice.
class Consumer {
public:
    Consumer(fs::path queue, fs::path into) : queue_(std::move(queue)), into_(std::move(into)) {
        fs::create_directories(into_);
        thread_ = std::thread([this] {
            while (!stop_) {
                sweep();
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            sweep();
        });
    }
    ~Consumer() { stop(); }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // Name and bytes of each arrival, in order.
    std::vector<std::pair<std::string, std::string>> arrivals() {
        std::lock_guard<std::mutex> l(mutex_);
        return arrivals_;
    }
    int count(const std::string& name) {
        int n = 0;
        for (const auto& a : arrivals()) n += a.first == name;
        return n;
    }

private:
    void sweep() {
        std::error_code ec;
        for (auto it = fs::directory_iterator(queue_, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
            const std::string name = it->path().filename().string();
            std::error_code tec;
            if (name[0] == '.' || !it->is_regular_file(tec)) continue;
            // Moved first: what the move takes is one whole file.
            // Numbered only: a name near the longest a disk takes leaves no room for more.
            const fs::path taken = into_ / std::to_string(++n_);
            std::error_code mec;
            fs::rename(it->path(), taken, mec);
            if (mec) continue;
            std::lock_guard<std::mutex> l(mutex_);
            arrivals_.emplace_back(name, common::readFile(taken).value_or("<unreadable>"));
        }
    }
    fs::path queue_, into_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> arrivals_;
    int n_ = 0;
    std::thread thread_;
};

// Every name in `dir`, hidden ones and folders too.
std::vector<std::string> everything(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Where a peer logs the commands it is sent.
fs::path commandLog(const FtpPeer& peer) { return peer.root().parent_path() / "ftp-commands.log"; }

// The commands a peer has been sent so far.
std::string commandsSent(const FtpPeer& peer) { return common::readFile(commandLog(peer)).value_or(""); }

// Whether the peer holds its answer to `command` for `name`, the command's
// effect done.
bool holding(const FtpPeer& peer, const std::string& command, const std::string& name) {
    const auto held = common::readFile(peer.root().parent_path() / ("held-" + command)).value_or("");
    const auto lines = common::splitLines(held);
    return std::find(lines.begin(), lines.end(), name) != lines.end();
}

// The lines of a command log naming `command` and ending in `name`.
int commandsFor(const std::string& log, const std::string& command, const std::string& name) {
    int n = 0;
    for (const auto& line : common::splitLines(log))
        n += line.rfind(command + " ", 0) == 0 && line.size() >= name.size() &&
             line.compare(line.size() - name.size(), name.size(), name) == 0;
    return n;
}

// The entry of the events' note for a file of the events folder /base/emails
// taken with `bytes`, its copy held under `held` until it gets `name`.
std::string takenEntry(const std::string& file, const std::string& bytes, const std::string& held,
                       const std::string& name) {
    const QByteArray sum = QCryptographicHash::hash(QByteArrayView(bytes.data(), qsizetype(bytes.size())),
                                                    QCryptographicHash::Sha256);
    return "/base/emails/" + file + "\t" + sum.toHex().toStdString() + ":" + std::to_string(bytes.size()) + "\t" +
           held + "\t" + name;
}

} // namespace

// The kill tables of the event fetch: three event files on the server, a
// webdropev ended at a point of its pass, then a run that must settle what
// the ended one left. Every event reaches the queue exactly once, and
// nothing held or half-written stays.
class KillTable : public Program {
protected:
    const std::map<std::string, std::string> events{
        {"a.run", "Hall; Light on\r\n"}, {"b.run", "Hall; Light off\r\n"}, {"c.run", "Gate; Open\r\n"}};

    void SetUp() override {
        Program::SetUp();
        peer.emplace(Server::Files, work, "u", "K1llpw");
        ASSERT_TRUE(peer->running()) << peer->error();
        served = peer->root() / "base/emails";
        commands = commandLog(*peer);
        args = {"/U:u", "/P:K1llpw", "/W:127.0.0.1", "/O:" + std::to_string(peer->port()), "/D:/base", "/A",
                "/Interval:1", "/EventsOnly"};
    }
    std::string sent() { return common::readFile(commands).value_or(""); }
    // The events on the server, nothing in the queue folder.
    void lay() {
        fs::remove_all(inst / "emails");
        fs::remove(inst / "logs/ftp.logs");
        fs::remove(commands);
        for (const char* command : {"DELE", "RETR"})
            fs::remove(peer->root().parent_path() / (std::string("held-") + command));
        fs::create_directories(served);
        for (const auto& [name, bytes] : events) std::ofstream(served / name, std::ios::binary) << bytes;
    }
    // The ended run's pid is reaped; the next run settles and is checked.
    void settleAndCheck(Consumer& consumer) {
        ASSERT_NE(waitExit(60), -1) << "still running\n" << logText();
        start("webdropev", args);
        checkSettled(consumer);
    }
    // The running webdropev takes every event once and is ended.
    void checkSettled(Consumer& consumer) {
        const auto settled = [&] { return everything(served).empty() && consumer.arrivals().size() >= events.size(); };
        ASSERT_TRUE(waitFor(settled, 240)) << logText();
        // One more pass: an event queued again would show by now.
        const int lists = occurrences(sent(), "LIST");
        ASSERT_TRUE(waitFor([&] { return occurrences(sent(), "LIST") >= lists + 1; }, 240)) << logText();
        support::stop(pid, SIGTERM);
        ASSERT_NE(waitExit(60), -1) << "still running\n" << logText();
        consumer.stop();

        std::map<std::string, std::string> queued;
        for (const auto& [name, bytes] : consumer.arrivals())
            EXPECT_TRUE(queued.emplace(name, bytes).second) << name << " queued twice\n" << logText();
        EXPECT_EQ(queued, events) << logText();
        EXPECT_EQ(everything(inst / "emails"), std::vector<std::string>{}) << "left in the queue folder";
    }

    std::optional<FtpPeer> peer;
    fs::path served, commands;
    std::vector<std::string> args;
};

// Ended (SIGKILL, or the SIGTERM a supervisor sends) while the server holds
// its answer to a command: the DELE of the first or the last event (the
// server has deleted the file already) or the end of a RETR (the file is
// whole on this side).
TEST_F(KillTable, EndedWhileTheServerHoldsAnAnswer) {
    struct Row {
        int signal;
        const char* command; // its answer held
        const char* name;
    };
    // No SIGTERM while the end of a RETR is held: libcurl waits for that
    // answer without a way to be interrupted, up to the server time-out.
    for (const Row& row : {Row{SIGKILL, "DELE", "a.run"}, Row{SIGTERM, "DELE", "a.run"}, Row{SIGKILL, "RETR", "b.run"},
                           Row{SIGTERM, "DELE", "c.run"}}) {
        SCOPED_TRACE(std::string(row.signal == SIGKILL ? "SIGKILL" : "SIGTERM") + " while the answer to " +
                     row.command + " " + row.name + " is held");
        lay();
        const fs::path hold = peer->root().parent_path() / (std::string("hold-") + row.command);
        std::ofstream(hold) << row.name;
        Consumer consumer(inst / "emails", work / "consumed");
        start("webdropev", args);
        ASSERT_TRUE(waitFor([&] { return holding(*peer, row.command, row.name); }, 240)) << logText();
        support::stop(pid, row.signal);
        fs::remove(hold);
        settleAndCheck(consumer);
    }
}

// Killed (SIGKILL) as the note of taken events is written or as an event
// gets its name: between noting an event and deleting it on the server.
TEST_F(KillTable, KilledBetweenNotingAnEventAndDeletingIt) {
    struct Row {
        const char* point;
        bool note; // the note written, else an event named
        int n;     // the n-th time
    };
    for (const Row& row : {Row{"the first event noted", true, 1}, Row{"the first event named", false, 1},
                           Row{"the second event noted", true, 3}}) {
        SCOPED_TRACE(std::string("killed at ") + row.point);
        lay();
        Consumer consumer(inst / "emails", work / "consumed");
        support::FileKill kill(
            {{inst, IN_MOVED_TO}, {inst / "emails", IN_MOVED_TO}},
            [&](std::size_t watch, const inotify_event& e) {
                const std::string name = e.len ? e.name : "";
                return row.note ? watch == 0 && name == "ftp.taken" : watch == 1 && name == "a.run";
            },
            row.n, [&] { return pid; });
        start("webdropev", args);
        ASSERT_TRUE(waitFor([&] { return kill.fired(); }, 240)) << logText();
        kill.stop();
        settleAndCheck(consumer);
    }
}

// webdrop killed (SIGKILL) between noting an event taken and naming it, and
// then fetching no events: started again with /NoEvents, or not at all.
// webdropev beside it takes every event once, the held one included. The
// kill lands a moment after the note's rename; a run that named its copy
// first is laid again until the kill finds the copy held.
TEST_F(KillTable, AHeldEventOfAProgramThatNoLongerFetchesEventsRunsOnce) {
    const std::vector<std::string> mirror(args.begin(), args.end() - 1); // without /EventsOnly
    for (const bool restarted : {true, false}) {
        SCOPED_TRACE(restarted ? "webdrop started again with /NoEvents" : "webdrop not started again");
        bool held = false;
        for (int attempt = 0; attempt < 20 && !held; ++attempt) {
            lay();
            fs::remove(inst / "ftp.taken");
            support::FileKill kill(
                {{inst, IN_MOVED_TO}},
                [&](std::size_t, const inotify_event& e) { return e.len && std::string(e.name) == "ftp.taken"; }, 1,
                [&] { return pid; });
            start("webdrop", mirror);
            ASSERT_TRUE(waitFor([&] { return kill.fired(); }, 240)) << logText();
            kill.stop();
            ASSERT_NE(waitExit(60), -1);
            const std::string note = common::readFile(inst / "ftp.taken").value_or("");
            for (const auto& name : everything(inst / "emails"))
                held = held ||
                       (name.rfind(".webdrop-incoming-", 0) == 0 && note.find("\t" + name + "\t") != std::string::npos);
        }
        ASSERT_TRUE(held) << "the kill never found a noted copy unnamed\n" << logText();

        Consumer consumer(inst / "emails", work / "consumed");
        struct Ender {
            pid_t pid = 0;
            ~Ender() {
                if (pid > 0) {
                    support::stop(pid, SIGKILL);
                    ::waitpid(pid, nullptr, 0);
                }
            }
        } noEventsRun;
        if (restarted) {
            std::vector<std::string> noEvents = mirror;
            noEvents.push_back("/NoEvents");
            start("webdrop", noEvents);
            noEventsRun.pid = pid;
            pid = 0;
        }
        start("webdropev", args);
        checkSettled(consumer);
    }
}

// What a run killed between noting an event and naming it leaves: the note
// (the listed name, the digest of the bytes taken, hidden copy, name) and
// the hidden copy. The next run names it once: at once when the server no
// longer lists the file; when it still does, fetched again, found the same
// bytes and deleted there, not queued again; under the next free name when a
// folder holds its name.
TEST_F(Program, AnEventNotedButNotNamedIsNamedOnceByTheNextRun) {
    struct Row {
        const char* name;
        bool listed;   // still on the server
        bool inTheWay; // a folder of its name in emails/
    };
    for (const Row& row : {Row{"gone from the server", false, false}, Row{"still on the server", true, false},
                           Row{"a folder in the way", false, true}}) {
        SCOPED_TRACE(row.name);
        const fs::path sub = work / (std::string("s") + char('0' + row.listed + 2 * row.inTheWay));
        FtpPeer peer(Server::Files, sub, "u", "N0tedpw");
        ASSERT_TRUE(peer.running()) << peer.error();
        const fs::path served = peer.root() / "base/emails";
        const auto sent = [&] { return commandsSent(peer); };
        fs::create_directories(served);
        fs::remove_all(inst / "emails");
        fs::remove(inst / "logs/ftp.logs");
        fs::create_directories(inst / "emails");
        const std::string bytes = "Hall; Light on\r\n";
        if (row.listed) std::ofstream(served / "light.run", std::ios::binary) << bytes;
        std::ofstream(inst / "emails/.webdrope-incoming-", std::ios::binary) << bytes;
        common::writeLines(inst / "ftp.taken", {takenEntry("light.run", bytes, ".webdrope-incoming-", "light.run")},
                           common::Durability::Snapshot);
        if (row.inTheWay) fs::create_directories(inst / "emails/light.run");
        const std::string named = row.inTheWay ? "light_.run" : "light.run";
        std::optional<Consumer> consumer;
        consumer.emplace(inst / "emails", work / "consumed");

        start("webdropev", {"/U:u", "/P:N0tedpw", "/W:127.0.0.1", "/O:" + std::to_string(peer.port()), "/D:/base",
                            "/A", "/Interval:1", "/EventsOnly"});
        ASSERT_TRUE(waitFor([&] { return consumer->count(named) == 1 && everything(served).empty(); }, 60))
            << logText();
        const int lists = occurrences(sent(), "LIST");
        ASSERT_TRUE(waitFor([&] { return occurrences(sent(), "LIST") >= lists + 1; }, 60)) << logText();
        // The note goes once a listing without the file has been read.
        EXPECT_TRUE(waitFor([&] { return !fs::exists(inst / "ftp.taken"); }, 60)) << logText();
        support::stop(pid, SIGTERM);
        ASSERT_NE(waitExit(60), -1) << logText();
        consumer->stop();
        EXPECT_EQ(consumer->count(named), 1) << logText();
        EXPECT_EQ(consumer->arrivals().size(), 1u) << logText();
        EXPECT_EQ(consumer->arrivals().front().second, bytes);
        EXPECT_EQ(commandsFor(sent(), "RETR", "light.run"), row.listed ? 1 : 0) << sent();
        EXPECT_EQ(commandsFor(sent(), "DELE", "light.run"), row.listed ? 1 : 0) << sent();
        EXPECT_EQ(everything(inst / "emails"),
                  row.inTheWay ? std::vector<std::string>{"light.run"} : std::vector<std::string>{});
    }
}

// webdropev ended between its note and its name, and fetches no events
// any more: webdrop names the copy it holds and, finding the same bytes on
// the server, deletes the file there in the same pass, before it lists the
// events' folder again.
TEST_F(Program, TheOtherProgramsHeldCopyIsNamedAndItsServerFileDeletedInOnePass) {
    FtpPeer peer(Server::Files, work, "u", "H3ldpw");
    ASSERT_TRUE(peer.running()) << peer.error();
    const fs::path served = peer.root() / "base/emails";
    fs::create_directories(served);
    const std::string bytes = "Hall; Light on\r\n";
    std::ofstream(served / "light.run", std::ios::binary) << bytes;
    fs::create_directories(inst / "emails");
    std::ofstream(inst / "emails/.webdrope-incoming-", std::ios::binary) << bytes;
    common::writeLines(inst / "ftp.taken", {takenEntry("light.run", bytes, ".webdrope-incoming-", "light.run")},
                       common::Durability::Snapshot);
    Consumer consumer(inst / "emails", work / "consumed");

    start("webdrop", {"/U:u", "/P:H3ldpw", "/W:127.0.0.1", "/O:" + std::to_string(peer.port()), "/D:/base", "/A",
                      "/Interval:1"});
    ASSERT_TRUE(waitFor([&] { return consumer.count("light.run") == 1 && everything(served).empty(); }, 60))
        << logText() << commandsSent(peer);
    support::stop(pid, SIGTERM);
    ASSERT_NE(waitExit(60), -1) << logText();
    consumer.stop();
    EXPECT_EQ(consumer.arrivals().size(), 1u) << logText();
    const std::string sent = commandsSent(peer);
    EXPECT_EQ(commandsFor(sent, "RETR", "light.run"), 1) << sent;
    // The listings of the events' folder up to the deletion.
    int lists = 0;
    bool deleted = false;
    std::string folder;
    for (const auto& command : common::splitLines(sent)) {
        if (command.rfind("CWD ", 0) == 0) folder = command.substr(4);
        if (command.rfind("LIST", 0) == 0 && folder.ends_with("/emails")) ++lists;
        if (command.rfind("DELE ", 0) == 0 && command.ends_with("light.run")) {
            deleted = true;
            break;
        }
    }
    EXPECT_TRUE(deleted) << sent;
    EXPECT_EQ(lists, 1) << sent;
}

// Events the server refuses: a file whose deletion the server refuses runs
// once, and not again while the server keeps its bytes, in this run or the
// next; a new file under its name is a new event. A folder on the server
// named like an event is never fetched; a folder in emails/ with an event's
// name leaves the event the next free name. Each refusal is said once.
TEST_F(Program, EventsTheServerOrTheQueueRefusesAreQueuedOnceOrNeverAndSaidOnce) {
    FtpPeer peer(Server::Files, work, "u", "Refu5pw");
    ASSERT_TRUE(peer.running()) << peer.error();
    const fs::path served = peer.root() / "base/emails";
    const auto sent = [&] { return commandsSent(peer); };
    fs::create_directories(served / "dir.run");
    std::ofstream(served / "keep.run", std::ios::binary) << "Hall; Light on\r\n";
    std::ofstream(served / "local.run", std::ios::binary) << "Hall; Light off\r\n";
    std::ofstream(served / "ok.run", std::ios::binary) << "Gate; Open\r\n";
    std::ofstream(peer.root().parent_path() / "refuse-dele") << "keep.run\n";
    fs::create_directories(inst / "emails/local.run");
    const std::vector<std::string> args{"/U:u", "/P:Refu5pw", "/W:127.0.0.1", "/O:" + std::to_string(peer.port()),
                                        "/D:/base", "/A", "/Interval:1", "/EventsOnly"};
    Consumer consumer(inst / "emails", work / "consumed");
    const auto passes = [&](int more) {
        const int lists = occurrences(sent(), "LIST");
        return waitFor([&] { return occurrences(sent(), "LIST") >= lists + more; }, 60);
    };

    start("webdropev", args);
    ASSERT_TRUE(waitFor(
        [&] {
            return consumer.count("ok.run") == 1 && consumer.count("keep.run") == 1 && consumer.count("local_.run") == 1;
        },
        60))
        << logText();
    ASSERT_TRUE(passes(3)) << logText();
    support::stop(pid, SIGTERM);
    ASSERT_NE(waitExit(60), -1) << logText();
    start("webdropev", args);
    ASSERT_TRUE(passes(3)) << logText();

    std::string log = logText();
    EXPECT_EQ(consumer.count("keep.run"), 1) << log;
    EXPECT_EQ(consumer.count("ok.run"), 1) << log;
    EXPECT_EQ(consumer.count("local_.run"), 1) << log;
    // Fetched again each pass, as only its bytes tell it from a new put.
    EXPECT_GE(commandsFor(sent(), "RETR", "keep.run"), 2) << sent();
    EXPECT_EQ(commandsFor(sent(), "RETR", "local.run"), 1) << sent();
    EXPECT_EQ(commandsFor(sent(), "DELE", "local.run"), 1) << sent();
    EXPECT_EQ(commandsFor(sent(), "RETR", "dir.run"), 0) << sent();
    EXPECT_EQ(everything(served), (std::vector<std::string>{"dir.run", "keep.run"}));
    EXPECT_TRUE(fs::is_directory(inst / "emails/local.run"));
    // Once in each run: a run's log says what it found.
    EXPECT_EQ(occurrences(log, "Can not delete Message"), 2) << log;
    EXPECT_EQ(occurrences(log, "dir.run"), 0) << log;

    // Written anew on the server: another event of the same name.
    std::ofstream(served / "keep.run", std::ios::binary) << "Hall; Light on at last\r\n";
    ASSERT_TRUE(waitFor([&] { return consumer.count("keep.run") == 2; }, 60)) << logText();
    ASSERT_TRUE(passes(2)) << logText();
    EXPECT_EQ(consumer.count("keep.run"), 2) << logText();
    EXPECT_EQ(consumer.arrivals().back(), (std::pair<std::string, std::string>{"keep.run", "Hall; Light on at last\r\n"}));
}

// An event file whose name takes 262 bytes on disk: a server holding its
// names in the code page lists "Hall- ", 126 letters "ł" and ".run" in 136
// bytes, each "ł" two bytes here. Fetched once, queued once under its name
// shortened to fit in 255 bytes at a letter's boundary, deleted on the
// server once, and taken by the manager once. The stem is cut where the
// rule's numbered names fit too, so every name of the rule keeps its order.
TEST_F(Program, AnEventNameTooLongForTheDiskIsShortenedToFitAndTakenOnce) {
    FtpPeer peer(Server::Files, work, "u", "L0ngpw");
    ASSERT_TRUE(peer.running()) << peer.error();
    const fs::path served = peer.root() / "base/emails";
    const auto sent = [&] { return commandsSent(peer); };
    // The log and the commands as escaped bytes: the server's names are not UTF-8.
    const auto shown = [&] { return ::testing::PrintToString(logText() + sent()); };
    const std::string listed = "Hall- " + std::string(126, '\xB3') + ".run";
    std::string fitted = "Hall- ";
    for (int i = 0; i < 117; ++i) fitted += "ł";
    fitted += ".run";
    fs::create_directories(served);
    std::ofstream(served / listed, std::ios::binary) << "Hall; Light on\r\n";
    Consumer consumer(inst / "emails", work / "consumed");
    start("webdropev", {"/U:u", "/P:L0ngpw", "/W:127.0.0.1", "/O:" + std::to_string(peer.port()), "/D:/base", "/A",
                        "/Interval:1", "/EventsOnly"});
    ASSERT_TRUE(waitFor([&] { return consumer.count(fitted) == 1 && everything(served).empty(); }, 60))
        << shown();
    // More passes: nothing is fetched or queued again.
    const int lists = occurrences(sent(), "LIST");
    ASSERT_TRUE(waitFor([&] { return occurrences(sent(), "LIST") >= lists + 2; }, 60)) << shown();
    support::stop(pid, SIGTERM);
    ASSERT_NE(waitExit(60), -1) << shown();
    consumer.stop();
    EXPECT_EQ(fitted.size(), 244u);
    EXPECT_EQ(consumer.arrivals(), (std::vector<std::pair<std::string, std::string>>{{fitted, "Hall; Light on\r\n"}}))
        << shown();
    EXPECT_EQ(commandsFor(sent(), "RETR", listed), 1) << shown();
    EXPECT_EQ(commandsFor(sent(), "DELE", listed), 1) << shown();
    EXPECT_EQ(everything(inst / "emails"), std::vector<std::string>{});
}

// Run as an ordinary user, as the root of the tests may read anything: a
// file below logs/ the mirror may not read is said once and never sent,
// however many passes run; the readable one goes up.
TEST_F(Program, AFileTheMirrorMayNotReadIsSaidOnceAndNeverSent) {
    FtpPeer peer(Server::Pyftpdlib, work, "Admin", "Very5ecret");
    ASSERT_TRUE(peer.running()) << peer.error();
    std::ofstream(inst / "logs/a.txt") << "one line of text\r\n";
    std::ofstream(inst / "logs/locked.txt") << "not for the server\r\n";
    fs::create_directories(peer.root() / "base/emails");
    ASSERT_TRUE(support::giveToNobody(inst));
    ASSERT_TRUE(support::giveToNobody(work / "rt"));
    fs::permissions(inst / "logs/locked.txt", fs::perms::none);
    const std::string program = (inst / "bin/webdrop").string();
    const std::vector<std::string> args{"/U:Admin", "/P:Very5ecret", "/W:127.0.0.1", "/O:" + std::to_string(peer.port()),
                                        "/D:/base", "/A", "/Interval:1", "/debug"};
    support::Child run;
    if (::geteuid() == 0) {
        std::vector<std::string> asNobody{"--reuid=65534", "--regid=65534", "--clear-groups", "--pdeathsig=KILL", program};
        asNobody.insert(asNobody.end(), args.begin(), args.end());
        run.start(inst / "bin", "/usr/bin/setpriv", asNobody);
    } else {
        run.start(inst / "bin", program, args);
    }
    ASSERT_TRUE(waitFor([&] { return occurrences(logText(), "Read File Matrix") >= 4; }, 120)) << logText();
    support::stop(run.pid(), SIGTERM);
    run.end();
    const std::string log = logText();
    EXPECT_EQ(occurrences(log, "Not mirrored: logs/locked.txt: it cannot be read: Permission denied"), 1) << log;
    EXPECT_EQ(occurrences(log, "Create: /locked.txt"), 0) << log;
    EXPECT_EQ(occurrences(log, "Error converting"), 0) << log;
    EXPECT_TRUE(fs::exists(peer.root() / "base/logs/a.txt"));
    EXPECT_FALSE(fs::exists(peer.root() / "base/logs/locked.txt"));
}

// The keep-alive file "webdrop.stp" or the log's twin "logs/ftp.log" is a
// link to a file outside the installation or a pipe: not webdrop's own.
// Over passes that renew the keep-alive and copy the log many times, each is
// said once in the log and stays what it was, the outside file keeps its
// bytes and its time, and the mirror goes on.
TEST_F(Program, AKeepAliveOrLogTwinThatIsNotItsOwnIsSaidOnceAndNothingIsWrittenThrough) {
    using support::OddKind;
    FtpPeer peer(Server::Pyftpdlib, work, "Admin", "Very5ecret");
    ASSERT_TRUE(peer.running()) << peer.error();
    fs::create_directories(peer.root() / "base/emails");
    std::ofstream(inst / "logs/a.txt") << "one line of text\r\n";
    for (const char* at : {"webdrop.stp", "logs/ftp.log"})
        for (const OddKind kind : {OddKind::LinkOutside, OddKind::Fifo}) {
            SCOPED_TRACE(std::string(at) + ", " + support::oddKindName(kind));
            const fs::path odd = inst / at, outside = work / "outside" / "target";
            // Each run's own log; what an earlier run made at that name goes first.
            for (const fs::path& p : {odd, inst / "logs/ftp.logs", inst / "logs/ftp.log"}) fs::remove(p);
            support::makeOdd(kind, odd, outside);
            const auto old = fs::file_time_type::clock::now() - std::chrono::hours(48);
            if (kind == OddKind::LinkOutside) fs::last_write_time(outside, old);
            start("webdrop", {"/U:Admin", "/P:Very5ecret", "/W:127.0.0.1", "/O:" + std::to_string(peer.port()),
                              "/D:/base", "/A", "/Interval:1", "/debug"});
            EXPECT_TRUE(waitFor([&] { return occurrences(logText(), "Read File Matrix") >= 4; }, 120)) << logText();
            support::stop(pid, SIGTERM);
            EXPECT_NE(waitExit(60), -1);
            const std::string log = logText();
            EXPECT_EQ(occurrences(log, odd.string() + ": "), 1) << log;
            EXPECT_TRUE(support::oddUntouched(kind, odd, outside));
            if (kind == OddKind::LinkOutside) {
                EXPECT_EQ(fs::last_write_time(outside), old);
            }
            EXPECT_TRUE(fs::exists(peer.root() / "base/logs/a.txt")) << log;
            fs::remove(odd);
            fs::remove_all(work / "outside");
        }
}

// A client puts the same file (name, bytes and time) again just after its
// deletion: another event, queued again, however alike the listing is.
TEST_F(Program, AnEventPutAgainAfterItsDeletionIsQueuedAgain) {
    FtpPeer peer(Server::Files, work, "u", "Ag41npw");
    ASSERT_TRUE(peer.running()) << peer.error();
    const fs::path served = peer.root() / "base/emails";
    const auto sent = [&] { return commandsSent(peer); };
    fs::create_directories(served);
    std::ofstream(served / "light.run", std::ios::binary) << "Hall; Light on\r\n";
    const auto stamp = fs::last_write_time(served / "light.run");
    const fs::path hold = peer.root().parent_path() / "hold-DELE";
    std::ofstream(hold) << "light.run";
    Consumer consumer(inst / "emails", work / "consumed");
    start("webdropev", {"/U:u", "/P:Ag41npw", "/W:127.0.0.1", "/O:" + std::to_string(peer.port()), "/D:/base", "/A",
                        "/Interval:1", "/EventsOnly"});
    ASSERT_TRUE(waitFor([&] { return holding(peer, "DELE", "light.run"); }, 60)) << logText();
    ASSERT_EQ(commandsFor(sent(), "DELE", "light.run"), 1) << sent();
    // Deleted there, its answer not yet given: the file comes again.
    std::ofstream(served / "light.run", std::ios::binary) << "Hall; Light on\r\n";
    fs::last_write_time(served / "light.run", stamp);
    fs::remove(hold);
    ASSERT_TRUE(waitFor([&] { return everything(served).empty() && consumer.count("light.run") >= 2; }, 60))
        << logText();
    EXPECT_EQ(commandsFor(sent(), "RETR", "light.run"), 2) << sent();
}

// Names a server lists that cannot be file names here, with control bytes
// among them: each said once over many passes, its bytes shown escaped, no
// raw control byte in the log.
TEST_F(Program, UnsafeNamesAreSaidOnceWithTheirBytesEscaped) {
    FtpPeer peer(Server::Hostile, work, "u", "Ho5tpw");
    ASSERT_TRUE(peer.running()) << peer.error();
    const auto sent = [&] { return commandsSent(peer); };
    start("webdropev", {"/U:u", "/P:Ho5tpw", "/W:127.0.0.1", "/O:" + std::to_string(peer.port()), "/D:/base", "/A",
                        "/Interval:1", "/EventsOnly"});
    ASSERT_TRUE(waitFor([&] { return occurrences(sent(), "LIST") >= 4; }, 60)) << logText();
    const std::string log = logText();
    for (const char* shown : {"../escape.run", "..\\\\escape2.run", "sub/inner.run", ".hidden.run",
                              "nul\\x00byte.run", "del\\x7Fbyte.run", "tab\\x09byte.run", "esc\\x1Bbyte.run"})
        EXPECT_EQ(occurrences(log, std::string("Skipped unsafe name: ") + shown + "\r\n"), 1) << shown << "\n" << log;
    for (const char raw : {'\0', '\x7f', '\t', '\x1b'}) EXPECT_EQ(log.find(raw), std::string::npos) << int(raw);
}

// Working files ("*.~PID-N") a killed program left half-written in the
// queue folder and the base folder go at the start; a running program's stay.
TEST_F(Program, WorkingFilesOfEndedProgramsGoAtTheStart) {
    FtpPeer peer(Server::Files, work, "u", "W0rkpw");
    ASSERT_TRUE(peer.running()) << peer.error();
    fs::create_directories(peer.root() / "base/emails");
    const fs::path commands = commandLog(peer);
    const pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ::waitpid(ended, nullptr, 0);
    const std::string dead = std::to_string(ended), live = std::to_string(::getpid());
    fs::create_directories(inst / "emails");
    const std::vector<fs::path> gone{inst / "emails" / (".~" + dead + "-0"), inst / "emails" / (".~" + dead + "-7"),
                                     inst / ("ftp_current.bin.~" + dead + "-0")};
    const std::vector<fs::path> kept{inst / "emails" / (".~" + live + "-0")};
    for (const auto& p : gone) std::ofstream(p) << "Hall; Light on\r\n";
    for (const auto& p : kept) std::ofstream(p) << "Hall; Light on\r\n";
    start("webdropev", {"/U:u", "/P:W0rkpw", "/W:127.0.0.1", "/O:" + std::to_string(peer.port()), "/D:/base", "/A",
                        "/Interval:1", "/EventsOnly"});
    ASSERT_TRUE(waitFor([&] { return occurrences(common::readFile(commands).value_or(""), "LIST") >= 1; }, 60))
        << logText();
    for (const auto& p : gone) EXPECT_FALSE(fs::exists(p)) << p;
    for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
}

// A folder and a file of the mirrored tree whose names carry a line break
// and an FTP command (the folder "sub" CR LF "DELE " holding "victim.txt"
// makes the path "sub" CR LF "DELE /victim.txt"): neither name reaches the
// server, so the server never receives that command; each is said once
// however many passes run, escaped, and the plain file beside them is mirrored.
TEST_F(Program, ANameThatCarriesACommandNeverReachesTheServer) {
    FtpPeer peer(Server::Pyftpdlib, work, "Admin", "Very5ecret");
    ASSERT_TRUE(peer.running()) << peer.error();
    std::ofstream(peer.root() / "victim.txt") << "keep me\r\n";
    fs::create_directories(inst / "logs" / "sub\r\nDELE " / "victim.txt");
    std::ofstream(inst / "logs" / "sub\r\nDELE " / "victim.txt" / "a.txt") << "a line in the odd folder\r\n";
    std::ofstream(inst / "logs" / "b\r\nDELE victim.txt") << "an odd file\r\n";
    ASSERT_TRUE(fs::exists(inst / "logs" / "b\r\nDELE victim.txt"));
    std::ofstream(inst / "logs/sub/c.txt") << "a plain file\r\n";
    start("webdrop", {"/U:Admin", "/P:Very5ecret", "/W:127.0.0.1", "/O:" + std::to_string(peer.port()), "/D:/base",
                      "/A", "/Interval:1", "/RecreateDirs", "/debug", "/CP:UTF8", "/CPF:UTF8", "/NoEvents"});
    const auto count = [&](const std::string& text) {
        const std::string log = logText();
        std::size_t n = 0;
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    };
    ASSERT_TRUE(waitFor([&] { return fs::exists(peer.root() / "base/logs/sub/c.txt"); }, 60)) << logText();
    // More passes, each of which walks both names again.
    ASSERT_TRUE(waitFor([&] { return count("Read File Matrix") >= 3; }, 60)) << logText();
    EXPECT_TRUE(fs::exists(peer.root() / "victim.txt")) << logText();
    const std::string served = common::readFile(work / "server.log").value_or("");
    // pyftpdlib logs each DELE it carries out (there is none to make here)
    // and each MKD, with its own paths.
    EXPECT_EQ(served.find("] DELE "), std::string::npos) << served;
    EXPECT_NE(served.find("] MKD " + (peer.root() / "base/logs/sub").string()), std::string::npos) << served;
    for (const std::string name : {"sub\\x0D\\x0ADELE ", "b\\x0D\\x0ADELE victim.txt"})
        EXPECT_EQ(count("Not mirrored: logs/" + name + ": its name holds a control character"), 1u)
            << name << "\n" << logText();
    // The command shows only inside the escaped names, never as a line.
    for (const auto& line : common::splitLines(logText())) {
        if (line.find("DELE") == std::string::npos) continue;
        EXPECT_NE(line.find("Not mirrored: logs/"), std::string::npos) << line;
    }
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(peer.root() / "base", ec))
        EXPECT_EQ(e.path().string().find('\n'), std::string::npos) << e.path();
}

// A server that answers 421 (too many connections): webdropev's log names
// the server's answer, not a text libcurl kept from an earlier step.
TEST_F(Program, TheLogNamesTheServersOwnRefusal) {
    const int port = webdrop_test::freePort();
    support::StandIn server;
    ASSERT_TRUE(server.start({"/usr/bin/python3",
                              std::string(testpaths::sourceDir()) + "/tests/gateways/webdrop/ftp_firewall.py",
                              "--answer=GREETING=421 Too many connections (4) from this IP", std::to_string(port),
                              (work / "busy.log").string()},
                             work / "busy.out", port));
    start("webdropev", {"/U:u", "/P:p", "/W:127.0.0.1", "/O:" + std::to_string(port), "/D:/base", "/A", "/Interval:1",
                        "/EventsOnly", "/Exceptions"});
    ASSERT_NE(waitExit(60), -1) << "a first connection refused ends the run\n" << logText();
    const std::string log = logText();
    EXPECT_NE(log.find("Can not connect to host: connect to 127.0.0.1: 421 Too many connections (4) from this IP\r\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("errno"), std::string::npos) << log;
}

namespace {

// A name no FTP listing can carry as one line, or that a log line shows
// escaped: the table's names with control bytes are tried elsewhere.
bool plainBytes(const std::string& name) {
    return std::none_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// Every name of the shared table whose bytes are not UTF-8, and the one
// whose code page bytes read as UTF-8, with `ext`.
std::vector<std::string> codePageNames(std::string_view ext) {
    std::vector<std::string> names;
    for (const auto& c : support::nameCases(ext))
        if (plainBytes(c.disk) && c.disk.size() < 100 &&
            (!common::isValidUtf8(c.disk) || c.what.find("code page bytes") != std::string::npos))
            names.push_back(c.disk);
    return names;
}

} // namespace

// The state file names logs that have gone since, in code page bytes: the
// next run deletes their server copies, mirrors what is new and fetches the
// event, and goes on running.
TEST_F(Program, GoneLogsOfCodePageNamesGoFromTheServerAndThePassesGoOn) {
    FtpPeer peer(Server::Pyftpdlib, work, "u", "G0nepw");
    ASSERT_TRUE(peer.running()) << peer.error();
    const fs::path served = peer.root() / "base/logs";
    fs::create_directories(served);
    fs::create_directories(peer.root() / "base/emails");
    const std::vector<std::string> gone = codePageNames(".txt");
    ASSERT_GE(gone.size(), 10u);
    for (const auto& name : gone) std::ofstream(inst / "logs" / name, std::ios::binary) << "a line\r\n";
    std::ofstream(inst / "logs/keep.txt") << "a line\r\n";
    const std::vector<std::string> args{"/U:u", "/P:G0nepw", "/W:127.0.0.1", "/O:" + std::to_string(peer.port()),
                                        "/D:/base", "/A", "/Interval:1", "/CP:UTF8", "/CPF:UTF8"};
    const auto shown = [&] { return ::testing::PrintToString(logText()); };
    start("webdrop", args);
    const auto recorded = [&] {
        const std::string state = common::readFile(inst / "ftp_current.bin").value_or("");
        return std::all_of(gone.begin(), gone.end(), [&](const std::string& n) { return state.find(n) != std::string::npos; });
    };
    // The log's twin goes up too.
    ASSERT_TRUE(waitFor([&] { return recorded() && everything(served).size() == gone.size() + 2; }, 120))
        << ::testing::PrintToString(everything(served)) << shown();
    support::stop(pid, SIGTERM);
    ASSERT_NE(waitExit(60), -1) << shown();

    for (const auto& name : gone) fs::remove(inst / "logs" / name);
    std::ofstream(inst / "logs/new.txt") << "a line\r\n";
    std::ofstream(peer.root() / "base/emails/cmd.run") << "Dev; Light on\r\n";
    start("webdrop", args);
    EXPECT_TRUE(waitFor(
        [&] {
            return everything(served) == std::vector<std::string>{"ftp.log", "keep.txt", "new.txt"} &&
                   fs::exists(inst / "emails/cmd.run") && !fs::exists(peer.root() / "base/emails/cmd.run");
        },
        120))
        << ::testing::PrintToString(everything(served)) << shown();
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "webdrop ended\n" << shown();
    EXPECT_FALSE(recorded());
}

// Event names of the shared table on the server, under each protocol
// encoding, and bytes that are not UTF-8 under /CP:utf8: both programs
// queue every event once, by its bytes, and delete its server copy, and
// go on running.
TEST_F(Program, EveryEventNameOfTheTableIsQueuedOnceUnderEachEncoding) {
    struct Case {
        const char* program;
        const char* encoding;
    };
    std::vector<std::string> names;
    for (const auto& c : support::nameCases(".run"))
        if (plainBytes(c.disk)) names.push_back(c.disk);
    int run = 0;
    for (const Case& c : {Case{"webdropev", "/CP:utf8"}, Case{"webdrop", "/CP:UTF8"}, Case{"webdropev", "/CP:1250"},
                          Case{"webdrop", "/CP:1250"}, Case{"webdropev", "/CP:ISO-8859-2"},
                          Case{"webdrop", "/CP:ISO-8859-2"}, Case{"webdropev", "/CP:ASCII"}, Case{"webdrop", "/CP:ASCII"}}) {
        SCOPED_TRACE(std::string(c.program) + " " + c.encoding);
        const fs::path sub = work / std::to_string(++run);
        FtpPeer peer(Server::Files, sub, "u", "Ev3ntpw");
        ASSERT_TRUE(peer.running()) << peer.error();
        const fs::path served = peer.root() / "base/emails";
        fs::create_directories(served);
        std::set<std::string> events;
        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::string bytes = "Dev; Event " + std::to_string(i) + "\r\n";
            std::ofstream(served / names[i], std::ios::binary) << bytes;
            events.insert(bytes);
        }
        fs::remove_all(inst / "emails");
        fs::remove(inst / "logs/ftp.logs");
        const auto shown = [&] { return ::testing::PrintToString(logText() + commandsSent(peer)); };
        std::vector<std::string> args{"/U:u", "/P:Ev3ntpw", "/W:127.0.0.1", "/O:" + std::to_string(peer.port()),
                                      "/D:/base", "/A", "/Interval:1", c.encoding, "/CPF:UTF8"};
        if (std::string(c.program) == "webdropev") args.push_back("/EventsOnly");
        start(c.program, args);
        const auto queued = [&] { return support::listedTexts(inst / "emails", "*.run").size(); };
        const bool settled = waitFor([&] { return everything(served).empty() && queued() >= names.size(); }, 120);
        EXPECT_TRUE(settled) << ::testing::PrintToString(everything(served)) << shown();
        // More passes: nothing is queued again.
        const int lists = occurrences(commandsSent(peer), "LIST");
        EXPECT_TRUE(settled && waitFor([&] { return occurrences(commandsSent(peer), "LIST") >= lists + 2; }, 60));
        EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "ended\n" << shown();
        support::stop(pid, SIGTERM);
        EXPECT_NE(waitExit(60), -1) << shown();
        pid = 0;
        std::multiset<std::string> got;
        std::error_code ec;
        for (fs::directory_iterator it(inst / "emails", ec), end; !ec && it != end; it.increment(ec))
            if (it->path().extension() == ".run") got.insert(common::readFile(it->path()).value_or("<unreadable>"));
        EXPECT_EQ(got, std::multiset<std::string>(events.begin(), events.end())) << shown();
    }
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}

namespace {

// The first DELE of an event file in a peer's sessions() that does not come
// right after a RETR of its name in the same connection (no listing, no
// other RETR or DELE between them), else empty.
std::string aDeleteWithoutItsRetr(const std::string& sessions) {
    std::map<std::string, std::string> last; // connection -> its last RETR, DELE or LIST
    for (const auto& line : common::splitLines(sessions)) {
        const auto first = line.find(' ');
        if (first == std::string::npos) continue;
        const std::string session = line.substr(0, first), rest = line.substr(first + 1);
        const std::string command = rest.substr(0, rest.find(' '));
        const std::string name = rest.substr(rest.find_last_of(" /") + 1);
        if (command == "LIST") last[session] = command;
        if ((command != "RETR" && command != "DELE") || !name.ends_with(".run")) continue; // the mirror's files
        if (command == "DELE" && last[session] != "RETR " + name) return line;
        last[session] = command + " " + name;
    }
    return {};
}

} // namespace

// A file that shares the listing line (name as read, size, minute) of a
// file taken just before: two names a code page reads alike ("ev?.run" and
// one whose byte it cannot read), or the same name put again with other
// bytes of the same size in the same minute. webdrop is killed at a point
// between the first file's note and its removal: its note written, its copy
// named, its DELE done by the server and the answer held (the stand-in
// only). Then webdrop and webdropev run side by side: each put runs once,
// and no DELE goes out for a name but right after its RETR.
namespace {

enum class Point { Noted, Named, DeleteAnswerHeld };
struct SharedLineRow {
    const char* name;
    Server server;
    const char* codePage;
    Point point;
    bool putAgain; // else a look-alike beside it
};
[[maybe_unused]] void PrintTo(const SharedLineRow& r, std::ostream* os) { *os << r.name; }

class SharedListingLine : public Program, public ::testing::WithParamInterface<SharedLineRow> {};

} // namespace

TEST_P(SharedListingLine, AFileSharingATakenFilesListingLineRunsOnceAfterAKillAtEachPoint) {
    const SharedLineRow& row = GetParam();
    const std::string first = row.putAgain ? "cmd.run" : "ev?.run";
    const std::string second = row.putAgain ? "cmd.run" : "ev\x81.run";
    // Taken byte for byte, an escape among them.
    const std::string firstBytes = "Dev; First\r\n", secondBytes = "Dev; \x1Bther\r\n";
    std::optional<FtpPeer> server;
    std::optional<Consumer> taker;
    fs::path sub, served;
    // One minute for both: the server lists them with one line.
    const auto minute = fs::file_time_type::clock::now() - std::chrono::hours(1);
    const auto put = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(served / name, std::ios::binary) << bytes;
        fs::last_write_time(served / name, minute);
    };
    // Where the run stands, when a point is not reached.
    const auto where = [&] {
        std::string s = logText() + "\nqueue: " + ::testing::PrintToString(everything(inst / "emails")) +
                        "\nserved: " + ::testing::PrintToString(everything(served)) +
                        "\narrivals: " + ::testing::PrintToString(taker->arrivals()) + "\nnote: " +
                        common::readFile(inst / "ftp.taken").value_or("<none>") + "\nsessions:\n" +
                        server->sessions();
        if (pid > 0)
            s += "\nwebdrop " + std::string(::waitpid(pid, nullptr, WNOHANG) == 0 ? "runs" : "ended") + ", in " +
                 common::readFile("/proc/" + std::to_string(pid) + "/wchan").value_or("?");
        return s;
    };
    std::vector<std::string> mirror;
    // The kill follows the point's file event from another thread: on a busy
    // machine it can land after the note is gone, which kills at no point of
    // the table. Such a run is started over, a bounded number of times.
    for (int attempt = 1;; ++attempt) {
        sub = work / (std::string(row.name) + "-" + std::to_string(attempt));
        taker.reset();
        server.reset();
        server.emplace(row.server, sub, "u", "Tw1npw");
        FtpPeer& peer = *server;
        ASSERT_TRUE(peer.running()) << peer.error();
        served = peer.root() / "base/emails";
        fs::create_directories(served);
        // vsftpd, as nobody, takes the events away.
        fs::permissions(served, fs::perms::all);
        fs::remove_all(inst / "emails");
        fs::remove(inst / "logs/ftp.logs");
        fs::remove(inst / "ftp.taken");
        fs::create_directories(inst / "emails");
        put(first, firstBytes);
        if (!row.putAgain) put(second, secondBytes);
        if (row.point == Point::DeleteAnswerHeld) std::ofstream(peer.root().parent_path() / "hold-DELE") << first;
        taker.emplace(inst / "emails", sub / "consumed");
        mirror = {"/U:" + peer.user(), "/P:" + peer.password(), "/W:127.0.0.1", "/O:" + std::to_string(peer.port()),
                  "/D:" + peer.remoteDir("base"), "/A", "/Interval:1", row.codePage};
        {
            support::FileKill kill(
                {{inst, IN_MOVED_TO}, {inst / "emails", IN_MOVED_TO}},
                [&](std::size_t watch, const inotify_event& e) {
                    const std::string name = e.len ? e.name : "";
                    return row.point == Point::Noted   ? watch == 0 && name == "ftp.taken"
                           : row.point == Point::Named ? watch == 1 && name == first
                                                       : false;
                },
                1, [&] { return pid; });
            start("webdrop", mirror);
            if (row.point == Point::DeleteAnswerHeld) {
                ASSERT_TRUE(waitFor([&] { return holding(peer, "DELE", first); }, 240)) << where();
                support::stop(pid, SIGKILL);
            } else {
                ASSERT_TRUE(waitFor([&] { return kill.fired(); }, 240)) << where();
            }
        }
        ASSERT_NE(waitExit(60), -1) << logText();
        // The point lies between the first file's note and its removal.
        if (fs::exists(inst / "ftp.taken")) break;
        ASSERT_LT(attempt, 10) << "no kill landed between the first file's note and its removal\n" << where();
    }
    FtpPeer& peer = *server;
    Consumer& consumer = *taker;
    fs::remove(peer.root().parent_path() / "hold-DELE");
    if (row.putAgain) put(second, secondBytes);

    struct Ender {
        pid_t pid = 0;
        ~Ender() {
            if (pid > 0) {
                support::stop(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        }
    } webdropRun;
    start("webdrop", mirror);
    webdropRun.pid = pid;
    pid = 0;
    std::vector<std::string> eventsOnly = mirror;
    eventsOnly.push_back("/EventsOnly");
    start("webdropev", eventsOnly);
    const auto sent = [&] { return peer.sessions(); };
    ASSERT_TRUE(waitFor([&] { return everything(served).empty(); }, 240)) << logText() << sent();
    // Two more listings: an event queued again, or named late, would show by then.
    const int lists = occurrences(sent(), "LIST");
    ASSERT_TRUE(waitFor([&] { return occurrences(sent(), "LIST") >= lists + 2; }, 240)) << logText();
    support::stop(pid, SIGTERM);
    ASSERT_NE(waitExit(60), -1) << logText();
    support::stop(webdropRun.pid, SIGTERM);
    ::waitpid(webdropRun.pid, nullptr, 0);
    webdropRun.pid = 0;
    consumer.stop();

    std::multiset<std::string> queued;
    for (const auto& [name, bytes] : consumer.arrivals()) queued.insert(bytes);
    EXPECT_EQ(queued, (std::multiset<std::string>{firstBytes, secondBytes})) << logText() << sent();
    const std::string sessions = peer.sessions();
    ASSERT_NE(occurrences(sessions, "RETR "), 0) << sessions;
    EXPECT_EQ(aDeleteWithoutItsRetr(sessions), "") << sessions;
    EXPECT_FALSE(fs::exists(inst / "ftp.taken")) << common::readFile(inst / "ftp.taken").value_or("");
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SharedListingLine,
    ::testing::Values(SharedLineRow{"vsftpd_lookalike_1250_noted", Server::Vsftpd, "/CP:1250", Point::Noted, false},
                      SharedLineRow{"vsftpd_lookalike_1250_named", Server::Vsftpd, "/CP:1250", Point::Named, false},
                      SharedLineRow{"vsftpd_lookalike_65001_noted", Server::Vsftpd, "/CP:65001", Point::Noted, false},
                      SharedLineRow{"vsftpd_lookalike_65001_named", Server::Vsftpd, "/CP:65001", Point::Named, false},
                      SharedLineRow{"lookalike_1250_noted", Server::Files, "/CP:1250", Point::Noted, false},
                      SharedLineRow{"lookalike_1250_named", Server::Files, "/CP:1250", Point::Named, false},
                      SharedLineRow{"lookalike_1250_dele_held", Server::Files, "/CP:1250", Point::DeleteAnswerHeld,
                                    false},
                      SharedLineRow{"lookalike_65001_noted", Server::Files, "/CP:65001", Point::Noted, false},
                      SharedLineRow{"lookalike_65001_named", Server::Files, "/CP:65001", Point::Named, false},
                      SharedLineRow{"lookalike_65001_dele_held", Server::Files, "/CP:65001", Point::DeleteAnswerHeld,
                                    false},
                      SharedLineRow{"put_again_noted", Server::Files, "/CP:1250", Point::Noted, true},
                      SharedLineRow{"put_again_named", Server::Files, "/CP:1250", Point::Named, true},
                      SharedLineRow{"put_again_dele_held", Server::Files, "/CP:1250", Point::DeleteAnswerHeld, true}),
    [](const auto& info) { return std::string(info.param.name); });
