// One event's whole road through the real programs, each a process of its
// own in one fresh installation: a mail is delivered over SMTP into the
// POP3 mailbox; postlink takes it into "emails/"; domora runs it on the bus
// simulator, which confirms with "lEXEC"; the next status reaches the status
// files, the SMS outbox (textrelay hands the alarm to the modem simulator)
// and the UDP status, which zonedeck turns into its status report; webdrop
// mirrors the new files to the FTP server.
#include "../gateways/webdrop/ftp_peer.h"
#include "peers/servers.h"

#include "common/keymaterial.h"
#include "common/names.h"
#include "common/scrambler.h"
#include "common/textfile.h"
#include "fixtures/installation.h"
#include "gateways/postlink/codec.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <thread>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr const char* kPeer = "phone@remote.test";
constexpr const char* kSubject = "Domora Events";
constexpr const char* kUser = "events";
constexpr const char* kPass = "Ev3ntPass!";
constexpr const char* kUser2 = "second";
constexpr const char* kPass2 = "Sec0ndPass";
constexpr const char* kFtpPass = "Very5ecret";
const std::vector<std::string> kModemScript = {">ATE0",   "<OK",  ">AT+CMGF=1", "<OK",  ">AT+CMGL=\"ALL\"",
                                               "<%OK",    ">AT+CMGS=", "<OK", ">AT+CBC", "<%OK",
                                               ">AT+CSQ", "<%OK"};

// A program in a process group of its own, its output in a file.
struct Proc {
    std::string name;
    pid_t pid = 0;
    fs::path out;
};

class Road : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = work_.path();
        base_ = fixture::copyInstallation(root_ / "base");
        for (const char* p : {"domora", "postlink", "textrelay", "zonedeck", "webdrop"})
            fs::create_symlink(fs::path(DOMORA_BUILD_BIN) / p, base_ / "bin" / p);
        for (const fs::path& to : {base_ / "bin/keymaterial.cfg", base_ / "keymaterial.cfg"})
            fs::copy_file(fs::path(DOMORA_BUILD_BIN) / "keymaterial.cfg", to);
        for (const char* d : {"runtime", "tmp", "out"}) fs::create_directories(root_ / d);
        fs::create_directories(base_ / "emails");
        // The binary status to zonedeck's port; the text status stays on
        // the fixture's 6788, zonedeck's other port.
        common::writeLines(base_ / "broadcast_binary.cfg", {"1", "127.0.0.1", "6789", "0", "1", "1"});
        common::writeLines(base_ / "mobile.cfg", {"48600111222"});
        // zonedeck's link settings: the panel server of domora on this host.
        common::writeLines(base_ / "windowsmobilewifi-text.cfg",
                           {"", "127.0.0.1:9876", "", "", "", "NoEncryption", "", "", "", ""});
    }

    void TearDown() override {
        for (auto it = procs_.rbegin(); it != procs_.rend(); ++it) stop(*it);
        procs_.clear();
        std::error_code ec;
        fs::remove_all(root_ / "base", ec); // code page 1250 names
    }

    Proc& start(const std::string& name, const std::vector<std::string>& argv, const fs::path& cwd) {
        Proc p{name, 0, root_ / "out" / (name + ".out")};
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, 0);
            if (::chdir(cwd.c_str()) != 0) ::_exit(126);
            const int in = ::open("/dev/null", O_RDONLY);
            const int out = ::open(p.out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(out, 2);
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            ::setenv("DOMORA_RUNTIME_DIR", (root_ / "runtime").c_str(), 1);
            ::setenv("DOMORA_RESULTS_STDOUT", "1", 1);
            ::setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        p.pid = pid;
        ::setpgid(pid, pid);
        procs_.push_back(p);
        return procs_.back();
    }
    Proc& program(const std::string& name, const std::vector<std::string>& args = {}) {
        std::vector<std::string> argv{(base_ / "bin" / name).string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return start(name, argv, base_ / "bin");
    }
    // Ends the whole group: politely, then for good.
    static void stop(Proc& p) {
        if (p.pid <= 0) return;
        ::kill(-p.pid, SIGTERM);
        for (int i = 0; i < 50; ++i) {
            if (::waitpid(p.pid, nullptr, WNOHANG) == p.pid) {
                ::kill(-p.pid, SIGKILL); // anything the program left behind
                p.pid = 0;
                return;
            }
            std::this_thread::sleep_for(100ms);
        }
        ::kill(-p.pid, SIGKILL);
        ::waitpid(p.pid, nullptr, 0);
        p.pid = 0;
    }
    // The exit code, or -1 when it still runs after `limit`.
    static int waitExit(Proc& p, std::chrono::milliseconds limit) {
        const auto until = Clock::now() + limit;
        while (Clock::now() < until) {
            int status = 0;
            if (::waitpid(p.pid, &status, WNOHANG) == p.pid) {
                p.pid = 0;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(50ms);
        }
        return -1;
    }
    static std::string text(const fs::path& p) { return common::readFile(p).value_or(""); }
    static bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
        const auto until = Clock::now() + limit;
        while (Clock::now() < until) {
            if (done()) return true;
            std::this_thread::sleep_for(50ms);
        }
        return done();
    }
    // The first line a simulator prints: the path of its pty.
    std::string ptyOf(const Proc& p) {
        std::string line;
        waitFor([&] {
            const std::string t = text(p.out);
            const auto nl = t.find('\n');
            if (nl == std::string::npos) return false;
            line = t.substr(0, nl);
            return true;
        },
                10s);
        return line;
    }
    // Prints and keeps the time of one step.
    void step(const std::string& what) {
        const auto now = Clock::now();
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_).count();
        std::printf("[ road ] %-58s %6lld ms\n", what.c_str(), static_cast<long long>(ms));
        std::fflush(stdout);
        last_ = now;
    }
    std::string logs() {
        std::string all;
        for (const auto& p : procs_) all += "--- " + p.name + "\n" + text(p.out).substr(0, 6000) + "\n";
        return all;
    }

    peers::TempDir work_;
    fs::path root_, base_;
    std::deque<Proc> procs_; // references stay valid as it grows
    Clock::time_point last_ = Clock::now();
};

TEST_F(Road, AnEventMailTravelsThroughEveryProgram) {
    // --- servers and simulators
    peers::Pop3Server pop(root_, {{kUser, kPass}, {kUser2, kPass2}}, 10000);
    ASSERT_TRUE(pop.start()) << pop.log();
    peers::SmtpServer smtp(root_, pop.maildir(kUser));
    ASSERT_TRUE(smtp.start(0, 10000)) << smtp.output();
    webdrop_test::FtpPeer ftp(webdrop_test::Server::Pyftpdlib, root_, "Admin", kFtpPass);
    ASSERT_TRUE(ftp.running()) << ftp.error();

    common::writeLines(root_ / "bus.cfg", {"heating", "extern 2 1 72", "zonar 55 3", "zonar 55 4", "zonar 55 5",
                                           "zonar 55 7"});
    Proc& bus = start("bussim",
                      {std::string(DOMORA_BUILD_BIN) + "/bussim", "--config", (root_ / "bus.cfg").string(), "--log",
                       (root_ / "bus.log").string()},
                      root_);
    const std::string busPty = ptyOf(bus);
    ASSERT_EQ(busPty.rfind("/dev/", 0), 0u) << logs();
    common::writeLines(base_ / "com.cfg", {busPty, "115200"});

    Proc& modem = start("modemsim",
                        {std::string(DOMORA_BUILD_BIN) + "/modemsim", "--link", (root_ / "modem").string(), "--sent",
                         (root_ / "sent.txt").string()},
                        root_);
    const std::string modemPty = ptyOf(modem);
    ASSERT_EQ(modemPty.rfind("/dev/", 0), 0u) << logs();

    // --- settings of the gateways
    const auto scrambler = common::Scrambler::create(common::loadKeyMaterial(base_), base_);
    ASSERT_TRUE(scrambler);
    common::writeLines(base_ / "email.cfg",
                       {kPeer, "gateway@home.test", "gateway.home.test", "127.0.0.1:" + std::to_string(pop.port()),
                        kUser2, scrambler->EncodeLineCfg(kPass2), "127.0.0.1:" + std::to_string(smtp.port()), kUser,
                        scrambler->EncodeLineCfg(kPass), kSubject, "10000", "20000", "0", "NoDebug", "7",
                        "NoEncryption", "NoSSL", "1250", "", ""});
    common::writeLines(base_ / "sms.cfg", {modemPty, "9600", "TEXT", "", "5", "10", "20", "20", "20000", "60"});
    common::writeLines(base_ / "sms.body", kModemScript);
    common::writeLines(base_ / "webdrop.pwd", {scrambler->EncodeLineCfg(kFtpPass)});
    fs::permissions(base_ / "webdrop.pwd", fs::perms::owner_read | fs::perms::owner_write);
    step("servers, bus and modem simulators up");

    // --- the programs that run throughout
    program("zonedeck");
    Proc& domora = program("domora");
    const fs::path status = base_ / "logs/status";
    ASSERT_TRUE(waitFor([&] { return fs::exists(status / "55-3.sta") && fs::exists(status / "2-1.sta"); }, 60s))
        << logs();
    step("domora started and polled the bus");

    // --- 1. the event mail reaches the mailbox over SMTP
    const std::string mail = std::string("From: Phone <") + kPeer + ">\r\nTo: <gateway@home.test>\r\nSubject: " +
                             kSubject + "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\n" +
                             postlink::eventMailBody("Kitchen; Kitchen lights off; \t");
    common::replaceFileAtomically(root_ / "mail.eml", mail);
    Proc& client = start("smtp-client",
                         {"/usr/bin/python3", "-c",
                          "import smtplib,sys\n"
                          "s=smtplib.SMTP('127.0.0.1',int(sys.argv[1]),timeout=20)\n"
                          "s.sendmail(sys.argv[2],['gateway@home.test'],open(sys.argv[3],'rb').read())\n"
                          "s.quit()\n",
                          std::to_string(smtp.port()), kPeer, (root_ / "mail.eml").string()},
                         root_);
    ASSERT_EQ(waitExit(client, 30s), 0) << logs() << smtp.output();
    ASSERT_TRUE(waitFor([&] { return pop.count(kUser) == 1; }, 10s)) << smtp.output();
    step("1 mail delivered over SMTP into the mailbox");

    // --- 2. postlink takes it into "emails/"
    Proc& postlink = program("postlink");
    ASSERT_EQ(waitExit(postlink, 60s), 0) << logs();
    EXPECT_EQ(pop.count(kUser), 0u);
    EXPECT_NE(text(base_ / "logs/emails.log").find("Add Event: Kitchen; Kitchen lights off"), std::string::npos)
        << text(base_ / "logs/emails.log");
    step("2 postlink took the mail into emails/");

    // --- 3. domora runs it on the bus; the controller confirms
    const auto ran = fs::file_time_type::clock::now();
    ASSERT_TRUE(waitFor([&] { return text(root_ / "bus.log").find("exec 55,3") != std::string::npos; }, 30s))
        << logs();
    ASSERT_TRUE(waitFor([&] { return text(domora.out).find("Kitchen - Kitchen lights off") != std::string::npos; },
                        10s))
        << logs();
    EXPECT_TRUE(waitFor([&] { return common::listSorted(base_ / "emails", "*.run").empty(); }, 10s));
    EXPECT_FALSE(fs::exists(base_ / "emails/failed"));
    step("3 domora executed it; the simulator answered lEXEC");

    // --- 4. the next status reaches the status files
    ASSERT_TRUE(waitFor([&] { return fs::last_write_time(status / "55-3.sta") > ran; }, 30s)) << logs();
    EXPECT_TRUE(fs::exists(base_ / "logs/Kitchen.txt"));
    step("4 the next status of the device is in logs/status");

    // --- 5. the alarm of the external controller goes out as an SMS
    ASSERT_TRUE(waitFor([&] { return !common::listSorted(base_ / "smsout", "*.txt").empty(); }, 30s)) << logs();
    const auto queued = common::listSorted(base_ / "smsout", "*.txt");
    const auto sms = common::readLines(base_ / "smsout" / queued.front()).value_or(std::vector<std::string>{});
    ASSERT_GE(sms.size(), 2u);
    EXPECT_EQ(sms[1].rfind("Alarm: ", 0), 0u) << sms[1];
    Proc& relay = program("textrelay");
    ASSERT_TRUE(waitFor([&] { return text(root_ / "sent.txt").find("\tAlarm: ") != std::string::npos; }, 30s))
        << logs() << text(base_ / "logs/sms.log");
    EXPECT_NE(text(root_ / "sent.txt").find("\"+48600100200\""), std::string::npos) << text(root_ / "sent.txt");
    EXPECT_TRUE(waitFor([&] { return !common::listSorted(base_ / "smsout", "*.snt").empty(); }, 10s));
    stop(relay);
    step("5 the alarm SMS went from smsout/ to the modem simulator");

    // --- 6. the UDP status reaches zonedeck, which writes its report
    const fs::path report = base_ / "logs/Kitchen_test.txt";
    ASSERT_TRUE(waitFor([&] { return fs::exists(report) && fs::last_write_time(report) > ran; }, 30s)) << logs();
    EXPECT_NE(text(report).find("Device Address / Adres urzadzenia: (55,3)"), std::string::npos) << text(report);
    step("6 zonedeck received the UDP status and wrote its report");

    // --- 7. webdrop mirrors the new files to the FTP server
    program("webdrop", {"/U:Admin", "/W:127.0.0.1", "/O:" + std::to_string(ftp.port()), "/D:/base", "/A",
                        "/Interval:1", "/RecreateDirs"});
    const fs::path mirrored = ftp.root() / "base/logs";
    ASSERT_TRUE(waitFor([&] { return fs::exists(mirrored / "status/55-3.sta") && fs::exists(mirrored / "Kitchen_test.txt"); },
                        60s))
        << logs() << text(base_ / "logs/ftp.logs");
    EXPECT_FALSE(text(mirrored / "status/55-3.sta").empty());
    step("7 webdrop mirrored logs/ to the FTP server");

    // Every program is still running: nothing on the road crashed.
    for (const auto& p : procs_) {
        if (p.pid > 0) {
            EXPECT_EQ(::waitpid(p.pid, nullptr, WNOHANG), 0) << p.name << " ended\n" << logs();
        }
    }
}

} // namespace
