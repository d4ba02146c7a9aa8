// The pass's steps without the program: switches, settings, the run
// counter, the outgoing mail files (against aiosmtpd) and the status report.
#include "install.h"

#include "common/names.h"
#include "gateways/postlink/config.h"
#include "gateways/postlink/gateway.h"
#include "gateways/postlink/mime.h"

#include <gtest/gtest.h>

using namespace postlink;
using namespace postlink_test;

TEST(PostlinkSwitches, CommandLineTable)
{
    struct Case {
        std::vector<std::string> args;
        std::function<bool(const Switches&)> holds;
        const char* what;
    };
    const Case cases[] = {
        {{"/log:0"}, [](const Switches& s) { return s.logLimit == 0; }, "/log:0 never rotates"},
        {{"/log:abc"}, [](const Switches& s) { return s.logLimit == 1000; }, "bad /log: gives 1000"},
        {{"/cp:"}, [](const Switches& s) { return s.charset == "utf-8" && s.contentType == "plain/text"; }, "/cp: alone"},
        {{"/cp:windows-1250"}, [](const Switches& s) { return s.charset == "windows-1250"; }, "/cp: value"},
        {{"/ct:x"}, [](const Switches& s) { return s.contentType == "plain/text"; }, "short /ct: ignored"},
        {{"/ct:text/html"}, [](const Switches& s) { return s.contentType == "text/html"; }, "/ct: value"},
        {{"/ce:"}, [](const Switches& s) { return s.transferEncoding.empty(); }, "/ce: empty"},
        {{"/EN:Plain"}, [](const Switches& s) { return s.encodingWord == "plain"; }, "/en: lower-cased"},
        {{"/eventsXYZ"}, [](const Switches& s) { return s.eventMode && s.suffix == "e"; }, "/event prefix"},
        {{"/NC"}, [](const Switches& s) { return s.stayOpen; }, "/nc any case"},
        {{"/nc2"}, [](const Switches& s) { return !s.stayOpen; }, "/nc with more"},
        {{"/Debug", "/Exceptions", "/encrypt", "/ontop"},
         [](const Switches& s) { return s.debug && s.exceptions && s.encipher && s.showForm && !s.eventMode; },
         "flags"},
        {{"/?"}, [](const Switches& s) { return s.usage; }, "usage"},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(c.holds(parseCommandLine(c.args))) << c.what;
    EXPECT_EQ(splitHost("mail.example:2525", 25).port, 2525);
    EXPECT_EQ(splitHost("mail.example:20000", 25).port, 25);
    EXPECT_EQ(splitHost("mail.example", 110).host, "mail.example");
}

TEST(PostlinkConfig, EmailCfgAndTheMailKeySetting)
{
    Installation inst;
    gwshared::GatewayLog log(inst.base() / "logs" / "emails.logs");
    const auto scrambler = inst.scrambler();

    EmailConfig missing = readEmailConfig(inst.base(), scrambler, log);
    EXPECT_FALSE(missing.present);
    EXPECT_NE(inst.log().find("Can Not find \"email.cfg\" -> Email Service Not Active"), std::string::npos);

    inst.writeEmailCfg(1110, 2525, "DEBUG", 3);
    EmailConfig cfg = readEmailConfig(inst.base(), scrambler, log);
    EXPECT_TRUE(cfg.present);
    EXPECT_EQ(cfg.pass, kPass);
    EXPECT_EQ(cfg.pass2, kPass2);
    EXPECT_EQ(cfg.pop3.port, 1110);
    EXPECT_EQ(cfg.smtp.port, 2525);
    EXPECT_EQ(cfg.iterLimit, 3);
    EXPECT_TRUE(cfg.debug);
    EXPECT_EQ(cfg.reportDays, 7);
    // The mail key defaults to the SMTP password ...
    EXPECT_EQ(cfg.mailKey, kPass);
    // ... and is a setting of its own, scrambled like the passwords.
    common::writeLines(inst.base() / kMailKeyFile, {scrambler.EncodeLineCfg("OwnMailKey")}, common::Durability::Snapshot);
    EXPECT_EQ(readEmailConfig(inst.base(), scrambler, log).mailKey, "OwnMailKey");
    // A secret that slips into a message is masked.
    log.add(std::string("oops ") + kPass + " OwnMailKey", gwshared::Level::Always);
    EXPECT_EQ(inst.log().find(kPass), std::string::npos);
    EXPECT_EQ(inst.log().find("OwnMailKey"), std::string::npos);
}

namespace {
Gateway makeGateway(const Installation& inst, gwshared::GatewayLog& log, EmailConfig cfg)
{
    GatewayHooks hooks;
    return Gateway(inst.base(), std::move(cfg), Switches{}, MailKey{kPass, 0}, log, hooks);
}
} // namespace

TEST(PostlinkGateway, WithEncryptionSetOnlyEncipheredEventMailsCount)
{
    Installation inst;
    inst.writeEmailCfg(110, 25, "NoDebug", 0, "Encryption");
    gwshared::GatewayLog log(inst.base() / "logs" / "emails.logs");
    EmailConfig cfg = readEmailConfig(inst.base(), inst.scrambler(), log);
    ASSERT_TRUE(cfg.encipheredOnly);
    Gateway g(inst.base(), cfg, Switches{}, MailKey{kPass, inst.dateSeed()}, log, GatewayHooks{});
    const std::string head = std::string("From: <") + kPeer + ">\r\nSubject: " + kSubject;
    g.takeMessage(head + "\r\n\r\n" + eventMailBody("Safe; Unlock; \t"));
    g.takeMessage(head + " Encrypted\r\n\r\n" +
                  eventMailBody(EncipherEvents("Garage; Door open; \t", "20260314093015",
                                               MailKey{kPass, inst.dateSeed()})));
    EXPECT_EQ(inst.events(), (std::vector<std::string>{"Garage- Door open.run"}));
    EXPECT_NE(inst.log().find("Plain event mail refused"), std::string::npos);
}

TEST(PostlinkGateway, RunCounterCyclesThroughItsLimit)
{
    Installation inst;
    gwshared::GatewayLog log;
    EmailConfig cfg;
    cfg.iterLimit = 2;
    Gateway g = makeGateway(inst, log, cfg);
    std::vector<int> counts;
    for (int i = 0; i < 5; ++i)
        counts.push_back(g.CountEmailIteration());
    EXPECT_EQ(counts, (std::vector<int>{0, 1, 2, 3, 1}));
    common::writeLines(inst.base() / "email.iter", {"99"}, common::Durability::Snapshot);
    EXPECT_EQ(g.CountEmailIteration(), 1);
}

TEST(PostlinkGateway, MailFilesAreSentAndARefusedOneMovesAsideAfterItsBound)
{
    Installation inst;
    peers::SmtpServer smtp(inst.tempDir(), inst.tempDir() / "received", kUser, kPass, {"nobody@home.test"});
    ASSERT_TRUE(smtp.start(0, 10000)) << smtp.output();
    inst.writeEmailCfg(110, smtp.port());
    gwshared::GatewayLog log(inst.base() / "logs" / "emails.logs");
    log.setDebug(true);
    EmailConfig cfg = readEmailConfig(inst.base(), inst.scrambler(), log);
    Gateway g = makeGateway(inst, log, cfg);

    const fs::path out = inst.base() / "emailsout";
    auto mailFile = [&](const std::string& name, std::vector<std::string> lines, bool old = true) {
        common::writeLines(out / name, lines, common::Durability::Snapshot);
        // A fresh file is dated ahead, so a slow machine cannot age it past the wait.
        fs::last_write_time(out / name, fs::file_time_type::clock::now() + std::chrono::seconds(old ? -10 : 60));
    };
    mailFile("a-refused.txt", {"Alarm", "Refused", "nobody@home.test", "windows-1250", "text/plain", "8bit", "mime"});
    mailFile("b-two.txt", {"Domora House", "Zamek otwarty", "one@home.test, Two <two@home.test>", "utf-8",
                           "text/plain", "quoted-printable", "M", "line 1", "line 2"});
    mailFile("c-six-lines.txt", {"Domora", "Short", "one@home.test", "", "", ""});
    mailFile("d-fresh.txt", {"Domora", "Fresh", "one@home.test"}, false);

    EXPECT_EQ(g.sendMailFiles(), 3);
    // The refused file did not stop the two after it; the fresh one waits.
    EXPECT_EQ(common::listSorted(out, "*.txt"), (std::vector<std::string>{"a-refused.txt", "d-fresh.txt"}))
        << inst.log();
    const auto received = smtp.messages();
    ASSERT_EQ(received.size(), 2u);
    std::vector<std::string> subjects;
    for (const auto& raw : received) {
        const ReceivedMail m = parseMail(raw);
        subjects.push_back(m.subject);
        EXPECT_EQ(m.fromAddress, kOwn);
        if (m.subject == "Zamek otwarty") {
            EXPECT_EQ(common::splitLines(m.body), (std::vector<std::string>{"line 1", "line 2"}));
        }
    }
    std::sort(subjects.begin(), subjects.end());
    EXPECT_EQ(subjects, (std::vector<std::string>{"Short", "Zamek otwarty"}));
    const std::string text = inst.log();
    EXPECT_NE(text.find("Send eMail OK: <one@home.test, two@home.test> Zamek otwarty (File: b-two.txt)"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Cant Send Message: "), std::string::npos);

    fs::last_write_time(out / "d-fresh.txt", fs::file_time_type::clock::now() - std::chrono::seconds(10));
    for (int i = 1; i < kMaxRefusals; ++i)
        g.sendMailFiles();
    EXPECT_TRUE(fs::exists(out / "refused" / "a-refused.txt"));
    EXPECT_FALSE(fs::exists(out / "a-refused.txt"));
    EXPECT_NE(inst.log().find("moved to emailsout/refused/: a-refused.txt"), std::string::npos);
    EXPECT_EQ(smtp.messages().size(), 3u); // the fresh one went out on a later pass
}

TEST(PostlinkGateway, StatusReportOfTheRecentLogLines)
{
    Installation inst;
    gwshared::GatewayLog log;
    EmailConfig cfg;
    cfg.reportDays = 5;
    const fs::path logs = inst.base() / "logs";
    common::writeLines(logs / "domora.log", {"2020-01-01 00:00:00 :    old", "2026-12-13 10:00:00 :    kept 1",
                                             "2026-12-13 11:00:00 :    password hint", "short",
                                             "2026-12-14 08:00:00 :    kept 2"}, common::Durability::Snapshot);
    common::writeLines(logs / "all.log", {"2026-12-14 08:00:00 :    all"}, common::Durability::Snapshot);
    common::replaceFileAtomically(logs / "tiny.txt", "ab", common::Durability::Snapshot);
    common::writeLines(logs / "emails.log", {"2026-12-14 08:00:00 :    own log"}, common::Durability::Snapshot);
    common::writeLines(logs / "ftp.logs", {"2026-12-14 08:00:00 :    four-letter extension"}, common::Durability::Snapshot);
    common::writeLines(inst.base() / "emailblacklist.cfg", {"password", "", "kept"}, common::Durability::Snapshot);
    GatewayHooks hooks;
    std::tm tm{};
    tm.tm_year = 126;
    tm.tm_mon = 11;
    tm.tm_mday = 14;
    tm.tm_hour = 9;
    tm.tm_isdst = -1;
    const auto now = std::chrono::system_clock::from_time_t(std::mktime(&tm));
    hooks.clock = [now] { return now; };
    Gateway g(inst.base(), cfg, Switches{}, MailKey{}, log, hooks);
    const std::string body = g.PrepareStatusMail();
    const std::string want = "+-+-BEGIN_LOG_MESSAGE+-+-\r\n"
                             "#@!logs/domora-log.txt\r\nDate: 2026-12-14 09:00:00\r\n"
                             "2026-12-14 08:00:00 :    kept 2\r\nshort\r\n2026-12-13 10:00:00 :    kept 1\r\n\r\n"
                             "\r\n\r\n!@#\r\n\r\n"
                             "#@!logs/tiny.txt\r\n1\r\n\r\n\r\n!@#\r\n\r\n"
                             "#@!logs/all-log.txt\r\nDate: 2026-12-14 09:00:00\r\n"
                             "2026-12-14 08:00:00 :    all\r\n\r\n\r\n\r\n!@#\r\n\r\n"
                             "\r\n\r\n\r\n"
                             "+-+-END_LOG_MESSAGE+-+-\r\n\r\n.\r\n";
    EXPECT_EQ(body, want);
    // The staging folders are left empty.
    EXPECT_TRUE(common::listSorted(inst.base() / "templogs").empty());
    EXPECT_TRUE(common::listSorted(inst.base() / "templogs" / "later").empty());
}
