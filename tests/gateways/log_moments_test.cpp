// The lines postlink and webdrop say at the moments of their sessions, in one
// table. Each row runs the built program against a real server (dovecot,
// aiosmtpd, vsftpd) or a stand-in that gives the reply the row needs, and
// reads the program's own log afterwards: the row's lines stand there in
// their order, and the lines it names as absent stand nowhere.
#include "postlink/cutrelay.h"
#include "postlink/install.h"
#include "postlink/pop3_standin.h"
#include "webdrop/ftp_peer.h"

#include "common/textfile.h"
#include "support/installation.h"
#include "support/killpoint.h"
#include "support/occurrences.h"
#include "support/stop.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace postlink_test;
using webdrop_test::FtpPeer;
using webdrop_test::Server;

namespace {

enum class Program { Postlink, Webdrop };

// Who answers the program.
enum class Peer {
    Dovecot,              // POP3; no SMTP server listens
    DovecotAndAiosmtpd,   // POP3 and SMTP
    AiosmtpdSilentAtData, // dovecot, and aiosmtpd behind a relay that holds DATA: no reply comes
    Pop3QuitRefused,      // the POP3 stand-in, answering QUIT "-ERR"
    // The same, behind a relay that holds RETR until the watchdog has fired:
    // a pass the watchdog ends while the mailbox is open.
    Pop3QuitRefusedSlowPass,
    Vsftpd,
    FtpAccountNeeded, // the FTP stand-in, answering PASS 332
    FtpLostBelowLogs, // the FTP stand-in, closing the connection at the LIST of logs/sub
    Nobody,           // nothing listens on the port
};

// What waits for the program, or stands in its way.
enum class Scenario {
    MailInTheMailbox,  // an event mail in the mailbox
    WrongPassword,     // "email.cfg" holds a password the server refuses
    MailFileWaiting,   // a mail file waits in "emailsout"
    EventQueued,       // an event waits in the queue: postlinkev submits it
    CounterUnwritable, // the run counter "email.iter" is a folder
    EventOnTheServer,  // an event file waits in the server's "emails" folder
    NothingWaits,      // nothing waits; the row is about the server alone
};

struct Row {
    const char* name;
    Program program;
    Peer peer;
    Scenario scenario;
    std::vector<std::string> lines; // in this order
    std::vector<std::string> absent = {};
    bool endsByItself = false; // webdrop: the run ends without the supervisor's SIGTERM
};
[[maybe_unused]] void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

class LogMoments : public ::testing::TestWithParam<Row> {
protected:
    // One pass of postlink, which ends by itself (the watchdog's end too).
    void runPostlink(const Row& row) {
        Installation inst;
        peers::Pop3Server dovecot(inst.tempDir(), {{kUser, kPass}, {kUser2, kPass2}}, 10000);
        std::optional<Pop3StandIn> standIn;
        std::optional<peers::SmtpServer> aiosmtpd;
        std::unique_ptr<CutRelay> relay;
        int pop3Port = peers::freePort(10000), smtpPort = peers::freePort(10000);
        if (row.peer == Peer::Pop3QuitRefused || row.peer == Peer::Pop3QuitRefusedSlowPass) {
            standIn.emplace(inst.tempDir() / "standin");
            ASSERT_TRUE(standIn->start("quit-refused"));
            pop3Port = standIn->port();
        } else if (row.peer != Peer::Nobody) {
            ASSERT_TRUE(dovecot.start()) << dovecot.log();
            pop3Port = dovecot.port();
        }
        if (row.peer == Peer::DovecotAndAiosmtpd || row.peer == Peer::AiosmtpdSilentAtData) {
            aiosmtpd.emplace(inst.tempDir(), inst.tempDir() / "outbox", kUser, kPass);
            ASSERT_TRUE(aiosmtpd->start(0, 10000)) << aiosmtpd->output();
            smtpPort = aiosmtpd->port();
        }
        if (row.peer == Peer::AiosmtpdSilentAtData) {
            relay = std::make_unique<CutRelay>(smtpPort, Cut{"DATA", 1, false, 0, 0});
            smtpPort = relay->port();
        }
        if (row.peer == Peer::Pop3QuitRefusedSlowPass) {
            relay = std::make_unique<CutRelay>(pop3Port, Cut{"RETR", 1, false, 0, 0});
            pop3Port = relay->port();
        }
        inst.writeEmailCfg(pop3Port, smtpPort, "Debug", 0, "NoEncryption",
                           row.scenario == Scenario::WrongPassword ? "NotThePassword" : kPass);
        switch (row.scenario) {
        case Scenario::MailInTheMailbox:
            if (standIn)
                standIn->deliver("1.eml", eventMail(1));
            else
                dovecot.deliver(kUser, eventMail(1));
            break;
        case Scenario::MailFileWaiting: {
            const fs::path file = inst.base() / "emailsout" / "alarm.txt";
            common::writeLines(file, {"Domora", "Alarm", "owner@home.test"}, common::Durability::Snapshot);
            // Older than the second a mail file is left to be written whole.
            fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::minutes(1));
            break;
        }
        case Scenario::CounterUnwritable: fs::create_directory(inst.base() / "email.iter"); break;
        case Scenario::EventQueued:
            common::writeLines(inst.base() / "emails" / "a.run", {"Garage; Door open"}, common::Durability::Snapshot);
            break;
        case Scenario::WrongPassword:
        case Scenario::EventOnTheServer:
        case Scenario::NothingWaits: break;
        }
        // The held RETR goes on once the watchdog has fired (its first line).
        std::thread releaser;
        std::atomic<bool> released = false, done = false;
        if (row.peer == Peer::Pop3QuitRefusedSlowPass)
            releaser = std::thread([&] {
                if (!relay->waitCut(std::chrono::seconds(120))) return;
                while (!done && inst.log().find("kill: ") == std::string::npos)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                if (done) return;
                released = true;
                relay->release();
            });
        // Room for the watchdog's end of a pass whose server answers no more.
        const bool event = row.scenario == Scenario::EventQueued;
        const RunOutcome r = event ? inst.run("postlinkev", {"/event", "/Exceptions"}, std::chrono::seconds(180))
                                   : inst.run("postlink", {"/Exceptions"}, std::chrono::seconds(180));
        done = true;
        if (releaser.joinable()) releaser.join();
        log_ = inst.log(event ? "e" : "");
        // The row's moment was reached: the watchdog fired while RETR was held.
        if (row.peer == Peer::Pop3QuitRefusedSlowPass) {
            EXPECT_TRUE(released) << log_;
        }
        ASSERT_TRUE(r.finished) << r.error.toStdString() << "\n" << log_;
        // The row's moment was reached: the relay held the line at DATA.
        if (relay) {
            EXPECT_TRUE(relay->waitCut(std::chrono::seconds(0))) << log_;
        }
    }

    // webdrop runs until it is stopped: once its log holds the row's last
    // line, or the program ended by itself, a supervisor's SIGTERM ends it.
    void runWebdrop(const Row& row) {
        support::TempDir tmp("webdrop-moments");
        const fs::path work = tmp.path();
        // vsftpd runs as nobody and must reach its folders below this one.
        fs::permissions(work, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        std::optional<FtpPeer> peer;
        int port = webdrop_test::freePort();
        std::string user = "u", password = "p", folder = "/base";
        if (row.peer != Peer::Nobody) {
            peer.emplace(row.peer == Peer::Vsftpd ? Server::Vsftpd : Server::Files, work);
            ASSERT_TRUE(peer->running()) << peer->error();
            port = peer->port();
            user = peer->user();
            password = peer->password();
            folder = peer->remoteDir("base");
            const fs::path events = peer->root() / "base/emails";
            fs::create_directories(events);
            // vsftpd, as nobody, takes the event away.
            fs::permissions(events, fs::perms::all);
            if (row.scenario == Scenario::EventOnTheServer)
                common::writeLines(events / "cmd.run", {"Dev; Light on"}, common::Durability::Snapshot);
            if (row.peer == Peer::FtpAccountNeeded)
                common::writeLines(work / "need-account", {}, common::Durability::Snapshot);
            if (row.peer == Peer::FtpLostBelowLogs) {
                fs::create_directories(peer->root() / "base/logs/sub");
                common::writeLines(work / "drop-LIST", {"sub"}, common::Durability::Snapshot);
            }
        }
        const fs::path inst = work / "inst";
        support::linkPrograms(inst, {"webdrop"});
        fs::create_directories(inst / "logs/sub");
        fs::create_directories(work / "run");
        ::setenv("DOMORA_RUNTIME_DIR", (work / "run").c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        const auto logText = [&] { return common::readFile(inst / "logs/ftp.logs").value_or(""); };

        std::vector<std::string> args{"/U:" + user, "/P:" + password, "/W:127.0.0.1", "/O:" + std::to_string(port),
                                      "/D:" + folder, "/A", "/Interval:1", "/debug"};
        if (row.peer == Peer::FtpLostBelowLogs) args.push_back("/RecreateDirs");
        support::Child program;
        program.start(inst / "bin", (inst / "bin" / "webdrop").string(), args);
        ASSERT_GT(program.pid(), 0);
        const auto ended = [&] {
            siginfo_t info{};
            return ::waitid(P_PID, static_cast<id_t>(program.pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                   info.si_pid == program.pid();
        };
        const auto until = std::chrono::steady_clock::now() + support::kHang;
        while ((row.endsByItself || logText().find(row.lines.back()) == std::string::npos) && !ended() &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(!row.endsByItself || ended()) << "still running\n" << logText();
        support::stop(program.pid(), SIGTERM);
        const int code = program.end();
        log_ = logText();
        EXPECT_NE(code, -1) << "did not end after SIGTERM\n" << log_;
    }

    std::string log_;
};

} // namespace

TEST_P(LogMoments, TheLinesStandInTheProgramsLogInTheirOrder) {
    const Row& row = GetParam();
    if (row.program == Program::Postlink) {
        ASSERT_NO_FATAL_FAILURE(runPostlink(row));
    } else {
        ASSERT_NO_FATAL_FAILURE(runWebdrop(row));
    }
    EXPECT_TRUE(support::inOrder(log_, row.lines));
    for (const auto& line : row.absent) EXPECT_EQ(log_.find(line), std::string::npos) << line << "\n" << log_;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LogMoments,
    ::testing::Values(
        // The session that takes the mail, then the one that checks its
        // deletion was final; the second mailbox's comes after.
        Row{"postlink_dovecot_a_whole_pass",
            Program::Postlink,
            Peer::Dovecot,
            Scenario::MailInTheMailbox,
            {"POP3: status: Trying 127.0.0.1:", "POP3: status: Connected to 127.0.0.1", "POP3: Server Connected",
             "POP3 status: ", "recv mail", "Checking for mail messages for events",
             "Add Event: ", "Finished Receive Email Messages", "POP3: Server Disconnected", "POP3: Server Connected",
             "POP3: Server Disconnected", "aft receive mail"}},
        Row{"postlink_dovecot_a_refused_login",
            Program::Postlink,
            Peer::Dovecot,
            Scenario::WrongPassword,
            {"POP3: status: Trying 127.0.0.1:", "POP3: Server Connected", "POP3: status: Closing connection",
             "POP3: Server Disconnected", "POP3: Exception Connecting to Server: ", "aft receive mail"},
            {"recv mail", "POP3: exception while connecting: "}},
        Row{"postlink_no_server",
            Program::Postlink,
            Peer::Nobody,
            Scenario::NothingWaits,
            {"POP3: status: Trying 127.0.0.1:", "POP3: exception while connecting: ", "aft receive mail"},
            {"POP3: Server Connected", "POP3: Server Disconnected", "recv mail"}},
        Row{"postlink_pop3_standin_a_refused_quit",
            Program::Postlink,
            Peer::Pop3QuitRefused,
            Scenario::MailInTheMailbox,
            {"POP3: Server Connected", "recv mail", "Finished Receive Email Messages", "POP3: Server Disconnected",
             "POP3: Can not disconnect server: -ERR not now", "aft receive mail"}},
        // The watchdog ends a pass while the mailbox is open: the running
        // command ends, and the server refuses the QUIT that follows.
        Row{"postlink_pop3_standin_a_refused_quit_at_the_watchdogs_end",
            Program::Postlink,
            Peer::Pop3QuitRefusedSlowPass,
            Scenario::MailInTheMailbox,
            {"POP3: Server Connected", "recv mail", "kill: ", "__pop connected",
             "POP3: Error closing connection: -ERR not now"},
            {"POP3: Can not disconnect server", "__smtp connected"}},
        Row{"postlink_dovecot_a_run_counter_that_cannot_be_written",
            Program::Postlink,
            Peer::Dovecot,
            Scenario::CounterUnwritable,
            {"Finished Receive Email Messages", "aft receive mail", "SMTP: Exception Configuring connection: "}},
        // Connected before the transfer and before the server took the
        // message ("Send eMail OK"), disconnected at the end.
        Row{"postlink_aiosmtpd_a_mail_file_sent",
            Program::Postlink,
            Peer::DovecotAndAiosmtpd,
            Scenario::MailFileWaiting,
            {"aft receive mail", "SMTP: Trying to Connect Server", "SMTP stat: Trying 127.0.0.1:",
             "SMTP stat: Connected to 127.0.0.1", "SMTP: Connected to server", "SMTP: Work Begin", "SMTP: Work End",
             "Send eMail OK: <owner@home.test> Alarm (File: alarm.txt)", "SMTP: Disconnect from server"}},
        // The server never answers DATA: the watchdog fires while the SMTP
        // connection is open, and the run limit ends the transfer.
        Row{"postlink_aiosmtpd_silent_at_data",
            Program::Postlink,
            Peer::AiosmtpdSilentAtData,
            Scenario::MailFileWaiting,
            {"SMTP: Connected to server", "SMTP: Work Begin", "__smtp connected", "SMTP: Disconnect from server",
             "SMTP: Work End", "Cant Send Message: run limit reached"},
            {"Send eMail OK", "__pop connected"}},
        // Event mode opens no POP3 connection.
        Row{"postlinkev_aiosmtpd_silent_at_data",
            Program::Postlink,
            Peer::AiosmtpdSilentAtData,
            Scenario::EventQueued,
            {"SMTP: Connected to server", "SMTP: Work Begin", "__smtp connected", "SMTP: Disconnect from server"},
            {"__pop connected", "POP3: Server Connected"}},
        Row{"webdrop_vsftpd_a_pass",
            Program::Webdrop,
            Peer::Vsftpd,
            Scenario::EventOnTheServer,
            {"ftp stat: Trying 127.0.0.1:", "ftp stat: Connected to 127.0.0.1", "FTP: 220 ", "FTP: Logged in",
             "ftp stat: ", "FTP: Connected"}},
        Row{"webdrop_ftp_standin_an_account_asked_for",
            Program::Webdrop,
            Peer::FtpAccountNeeded,
            Scenario::EventOnTheServer,
            {"ftp stat: Trying 127.0.0.1:", "ftp stat: Connected to 127.0.0.1", "FTP: 220 ", "ftp srv on need account",
             "ftp stat: Closing connection", "Can not connect to host: "},
            {"FTP: Logged in"}},
        // The recreation walks logs/: the connection is lost at a
        // subfolder's listing, and the walk asks the end as it leaves it,
        // before the timer's next tick ("tm 1") would end the run.
        Row{"webdrop_ftp_standin_the_connection_lost_below_logs",
            Program::Webdrop,
            Peer::FtpLostBelowLogs,
            Scenario::NothingWaits,
            {"Recreating directoty structure", "Creating Directory:        /base/logs/sub", "listing bef delete",
             "Ftp Disconnected", "listing aft delete", "Before  terminate 13"},
            {"FTP Terminated - Timeout", "bef terminate", "tm 1"},
            true},
        Row{"webdrop_no_server",
            Program::Webdrop,
            Peer::Nobody,
            Scenario::NothingWaits,
            {"ftp stat: Trying 127.0.0.1:", "ftp stat: Closing connection", "Can not connect to host: "},
            {"ftp stat: Connected to"}}),
    [](const auto& info) { return std::string(info.param.name); });
