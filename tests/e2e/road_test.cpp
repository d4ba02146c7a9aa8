// One event's whole road through the real programs, each a process of its
// own in one fresh installation: a mail is delivered over SMTP into the
// POP3 mailbox; postlink takes it into "emails/"; domora runs it on the bus
// simulator, which confirms with "lEXEC"; the next status reaches the status
// files, the SMS outbox (textrelay hands the alarm to the modem simulator)
// and the UDP status, which zonedeck turns into its status report; webdrop
// mirrors the new files to the FTP server.
#include "support/namecases.h"
#include "road.h"

#include "../gateways/webdrop/ftp_peer.h"

#include "common/keymaterial.h"
#include "common/names.h"
#include "common/scrambler.h"
#include "gateways/postlink/codec.h"
#include "support/testpaths.h"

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
const std::vector<std::string> kModemScript = {">ATE0",     "<OK", ">AT+CMGF=1", "<OK",  ">AT+CMGL=\"ALL\"", "<%OK",
                                               ">AT+CMGS=", "<OK", ">AT+CBC",    "<%OK", ">AT+CSQ",          "<%OK"};

using e2e::Proc;
using e2e::Road;

TEST_F(Road, AnEventMailTravelsThroughEveryProgram) {
    // --- servers and simulators
    peers::Pop3Server pop(root_, {{kUser, kPass}, {kUser2, kPass2}}, 10000);
    ASSERT_TRUE(pop.start()) << pop.log();
    peers::SmtpServer smtp(root_, pop.maildir(kUser));
    ASSERT_TRUE(smtp.start(0, 10000)) << smtp.output();
    webdrop_test::FtpPeer ftp(webdrop_test::Server::Pyftpdlib, root_, "Admin", kFtpPass);
    ASSERT_TRUE(ftp.running()) << ftp.error();

    common::writeLines(root_ / "bus.cfg",
                       {"heating", "extern 2 1 72", "zonar 55 3", "zonar 55 4", "zonar 55 5", "zonar 55 7"},
                       common::Durability::Snapshot);
    Proc& bus = start("bussim",
                      {std::string(testpaths::buildBin()) + "/bussim", "--config", (root_ / "bus.cfg").string(),
                       "--log", (root_ / "bus.log").string()},
                      root_);
    const std::string busPty = ptyOf(bus);
    ASSERT_EQ(busPty.rfind("/dev/", 0), 0u) << logs();
    common::writeLines(base_ / "com.cfg", {busPty, "115200"}, common::Durability::Snapshot);

    Proc& modem = start("modemsim",
                        {std::string(testpaths::buildBin()) + "/modemsim", "--link", (root_ / "modem").string(),
                         "--sent", (root_ / "sent.txt").string()},
                        root_);
    const std::string modemPty = ptyOf(modem);
    ASSERT_EQ(modemPty.rfind("/dev/", 0), 0u) << logs();

    // --- settings of the gateways
    const auto scrambler = common::Scrambler::create(common::loadKeyMaterial(base_), base_);
    ASSERT_TRUE(scrambler);
    common::writeLines(base_ / "email.cfg",
                       {kPeer,
                        "gateway@home.test",
                        "gateway.home.test",
                        "127.0.0.1:" + std::to_string(pop.port()),
                        kUser2,
                        scrambler->EncodeLineCfg(kPass2),
                        "127.0.0.1:" + std::to_string(smtp.port()),
                        kUser,
                        scrambler->EncodeLineCfg(kPass),
                        kSubject,
                        "10000",
                        "20000",
                        "0",
                        "NoDebug",
                        "7",
                        "NoEncryption",
                        "NoSSL",
                        "1250",
                        "",
                        ""},
                       common::Durability::Snapshot);
    common::writeLines(base_ / "sms.cfg", {modemPty, "9600", "TEXT", "", "5", "10", "20", "20", "20000", "60"},
                       common::Durability::Snapshot);
    common::writeLines(base_ / "sms.body", kModemScript, common::Durability::Snapshot);
    common::writeLines(base_ / "webdrop.pwd", {scrambler->EncodeLineCfg(kFtpPass)}, common::Durability::Snapshot);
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
    const std::string mail = std::string("From: Phone <") + kPeer +
                             ">\r\nTo: <gateway@home.test>\r\nSubject: " + kSubject +
                             "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\n" +
                             postlink::eventMailBody("Kitchen; Kitchen lights off; \t");
    common::replaceFileAtomically(root_ / "mail.eml", mail, common::Durability::Snapshot);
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
    ASSERT_TRUE(waitFor([&] { return text(root_ / "bus.log").find("exec 55,3") != std::string::npos; }, 30s)) << logs();
    ASSERT_TRUE(
        waitFor([&] { return text(domora.out).find("Kitchen - Kitchen lights off") != std::string::npos; }, 10s))
        << logs();
    EXPECT_TRUE(waitFor([&] { return support::listedTexts(base_ / "emails", "*.run").empty(); }, 10s));
    EXPECT_FALSE(fs::exists(base_ / "emails/failed"));
    step("3 domora executed it; the simulator answered lEXEC");

    // --- 4. the next status reaches the status files
    ASSERT_TRUE(waitFor([&] { return fs::last_write_time(status / "55-3.sta") > ran; }, 30s)) << logs();
    EXPECT_TRUE(fs::exists(base_ / "logs/Kitchen.txt"));
    step("4 the next status of the device is in logs/status");

    // --- 5. the alarm of the external controller goes out as an SMS
    ASSERT_TRUE(waitFor([&] { return !support::listedTexts(base_ / "smsout", "*.txt").empty(); }, 30s)) << logs();
    const auto queued = support::listedTexts(base_ / "smsout", "*.txt");
    const auto sms = common::readLines(base_ / "smsout" / queued.front()).value_or(std::vector<std::string>{});
    ASSERT_GE(sms.size(), 2u);
    EXPECT_EQ(sms[1].rfind("Alarm: ", 0), 0u) << sms[1];
    Proc& relay = program("textrelay");
    ASSERT_TRUE(waitFor([&] { return text(root_ / "sent.txt").find("\tAlarm: ") != std::string::npos; }, 30s))
        << logs() << text(base_ / "logs/sms.log");
    EXPECT_NE(text(root_ / "sent.txt").find("\"+48600100200\""), std::string::npos) << text(root_ / "sent.txt");
    EXPECT_TRUE(waitFor([&] { return !support::listedTexts(base_ / "smsout", "*.snt").empty(); }, 10s));
    stop(relay);
    step("5 the alarm SMS went from smsout/ to the modem simulator");

    // --- 6. the UDP status reaches zonedeck, which writes its report
    const fs::path report = base_ / "logs/Kitchen_test.txt";
    ASSERT_TRUE(waitFor([&] { return fs::exists(report) && fs::last_write_time(report) > ran; }, 30s)) << logs();
    EXPECT_NE(text(report).find("Device Address / Adres urzadzenia: (55,3)"), std::string::npos) << text(report);
    step("6 zonedeck received the UDP status and wrote its report");

    // --- 7. webdrop mirrors the new files to the FTP server
    program("webdrop", {"/U:Admin", "/W:127.0.0.1", "/O:" + std::to_string(ftp.port()), "/D:/base", "/A", "/Interval:1",
                        "/RecreateDirs"});
    const fs::path mirrored = ftp.root() / "base/logs";
    // The server shows a name as soon as its upload begins: the bytes say it arrived.
    ASSERT_TRUE(waitFor(
        [&] { return !text(mirrored / "status/55-3.sta").empty() && fs::exists(mirrored / "Kitchen_test.txt"); }, 60s))
        << logs() << text(base_ / "logs/ftp.logs");
    step("7 webdrop mirrored logs/ to the FTP server");

    // Every program is still running: nothing on the road crashed.
    for (const auto& p : procs_) {
        if (p.pid > 0) {
            EXPECT_EQ(::waitpid(p.pid, nullptr, WNOHANG), 0) << p.name << " ended\n" << logs();
        }
    }
}

} // namespace
