// The pass's steps without the program: switches, settings, the run
// counter, the outgoing mail files (against aiosmtpd) and the status report.
#include "support/namecases.h"
#include "install.h"
#include "support/occurrences.h"

#include "common/names.h"
#include "gateways/postlink/config.h"
#include "gateways/postlink/gateway.h"
#include "gateways/postlink/mime.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace postlink;
using namespace postlink_test;

TEST(PostlinkSwitches, CommandLineTable) {
    struct Case {
        std::vector<std::string> args;
        std::function<bool(const Switches&)> holds;
        const char* what;
    };
    const Case cases[] = {
        {{"/log:0"}, [](const Switches& s) { return s.logLimit == 0; }, "/log:0 never rotates"},
        {{"/log:abc"}, [](const Switches& s) { return s.logLimit == 1000; }, "bad /log: gives 1000"},
        {{"/cp:"},
         [](const Switches& s) { return s.charset == "utf-8" && s.contentType == "plain/text"; },
         "/cp: alone"},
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
    for (const auto& c : cases) EXPECT_TRUE(c.holds(parseCommandLine(c.args))) << c.what;
    EXPECT_EQ(splitHost("mail.example:2525", 25).port, 2525);
    EXPECT_EQ(splitHost("mail.example:20000", 25).port, 25);
    EXPECT_EQ(splitHost("mail.example", 110).host, "mail.example");
}

TEST(PostlinkConfig, EmailCfgAndTheMailKeySetting) {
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
    common::writeLines(inst.base() / kMailKeyFile, {scrambler.EncodeLineCfg("OwnMailKey")},
                       common::Durability::Snapshot);
    EXPECT_EQ(readEmailConfig(inst.base(), scrambler, log).mailKey, "OwnMailKey");
    // A password a line gives is masked whole.
    log.add(std::string("trace: > PASS ") + kPass, gwshared::Level::Always);
    EXPECT_EQ(inst.log().find(kPass), std::string::npos);
    EXPECT_NE(inst.log().find("trace: > PASS *****\r\n"), std::string::npos);
}

namespace {
Gateway makeGateway(const Installation& inst, gwshared::GatewayLog& log, EmailConfig cfg) {
    GatewayHooks hooks;
    return Gateway(inst.base(), std::move(cfg), Switches{}, MailKey{kPass, 0}, log, hooks);
}
} // namespace

// Line 16 is not the receiver's: with "Encryption" there, plain and
// enciphered event mails alike give their events.
TEST(PostlinkGateway, LineSixteenDoesNotStopPlainEventMails) {
    Installation inst;
    inst.writeEmailCfg(110, 25, "NoDebug", 0, "Encryption");
    gwshared::GatewayLog log(inst.base() / "logs" / "emails.logs");
    Gateway g(inst.base(), readEmailConfig(inst.base(), inst.scrambler(), log), Switches{},
              MailKey{kPass, inst.dateSeed()}, log, GatewayHooks{});
    const std::string head = std::string("From: <") + kPeer + ">\r\nSubject: " + kSubject;
    EXPECT_TRUE(g.takeMessage(head + "\r\n\r\n" + eventMailBody("Safe; Unlock; \t")));
    EXPECT_TRUE(g.takeMessage(
        head + " Encrypted\r\n\r\n" +
        eventMailBody(EncipherEvents("Garage; Door open; \t", "20260314093015", MailKey{kPass, inst.dateSeed()}))));
    EXPECT_EQ(inst.events(), (std::vector<std::string>{"Garage- Door open.run", "Safe- Unlock.run"})) << inst.log();
}

TEST(PostlinkGateway, RunCounterCyclesThroughItsLimit) {
    Installation inst;
    gwshared::GatewayLog log;
    EmailConfig cfg;
    cfg.iterLimit = 2;
    Gateway g = makeGateway(inst, log, cfg);
    std::vector<int> counts;
    for (int i = 0; i < 5; ++i) counts.push_back(g.CountEmailIteration());
    EXPECT_EQ(counts, (std::vector<int>{0, 1, 2, 3, 1}));
    common::writeLines(inst.base() / "email.iter", {"99"}, common::Durability::Snapshot);
    EXPECT_EQ(g.CountEmailIteration(), 1);
}

TEST(PostlinkGateway, MailFilesAreSentAndARefusedOneMovesAsideAfterItsBound) {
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
    mailFile("b-two.txt", {"Domora House", "Zamek otwarty", "one@home.test, Two <two@home.test>", "utf-8", "text/plain",
                           "quoted-printable", "M", "line 1", "line 2"});
    mailFile("c-six-lines.txt", {"Domora", "Short", "one@home.test", "", "", ""});
    mailFile("d-fresh.txt", {"Domora", "Fresh", "one@home.test"}, false);

    EXPECT_EQ(g.sendMailFiles(), 3);
    // The refused file did not stop the two after it; the fresh one waits.
    EXPECT_EQ(support::listedTexts(out, "*.txt"), (std::vector<std::string>{"a-refused.txt", "d-fresh.txt"}))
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
    for (int i = 1; i < kMaxRefusals; ++i) g.sendMailFiles();
    EXPECT_TRUE(fs::exists(out / "refused" / "a-refused.txt"));
    EXPECT_FALSE(fs::exists(out / "a-refused.txt"));
    EXPECT_NE(inst.log().find("moved to emailsout/refused/: a-refused.txt"), std::string::npos);
    EXPECT_EQ(smtp.messages().size(), 3u); // the fresh one went out on a later pass
}

// A clock standing at 2026-12-14 09:00 local time, for the status report.
static GatewayHooks reportHooks() {
    GatewayHooks hooks;
    std::tm tm{};
    tm.tm_year = 126;
    tm.tm_mon = 11;
    tm.tm_mday = 14;
    tm.tm_hour = 9;
    tm.tm_isdst = -1;
    const auto now = std::chrono::system_clock::from_time_t(std::mktime(&tm));
    hooks.clock = [now] { return now; };
    return hooks;
}

TEST(PostlinkGateway, StatusReportOfTheRecentLogLines) {
    Installation inst;
    gwshared::GatewayLog log;
    EmailConfig cfg;
    cfg.reportDays = 5;
    const fs::path logs = inst.base() / "logs";
    common::writeLines(logs / "domora.log",
                       {"2020-01-01 00:00:00 :    old", "2026-12-13 10:00:00 :    kept 1",
                        "2026-12-13 11:00:00 :    password hint", "short", "2026-12-14 08:00:00 :    kept 2"},
                       common::Durability::Snapshot);
    common::writeLines(logs / "all.log", {"2026-12-14 08:00:00 :    all"}, common::Durability::Snapshot);
    common::replaceFileAtomically(logs / "tiny.txt", "ab", common::Durability::Snapshot);
    common::writeLines(logs / "emails.log", {"2026-12-14 08:00:00 :    own log"}, common::Durability::Snapshot);
    common::writeLines(logs / "ftp.logs", {"2026-12-14 08:00:00 :    four-letter extension"},
                       common::Durability::Snapshot);
    common::writeLines(inst.base() / "emailblacklist.cfg", {"password", "", "kept"}, common::Durability::Snapshot);
    const GatewayHooks hooks = reportHooks();
    Gateway g(inst.base(), cfg, Switches{}, MailKey{}, log, hooks);
    const std::string body = g.PrepareStatusMail();
    const std::string want =
        "+-+-BEGIN_LOG_MESSAGE+-+-\r\n"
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
    EXPECT_TRUE(support::listedTexts(inst.base() / "templogs").empty());
    EXPECT_TRUE(support::listedTexts(inst.base() / "templogs" / "later").empty());
}

// Logs under every name of the table, UTF-8 or not: each is in the report
// once, every staged copy goes, and a log removed since is in no later
// report.
TEST(PostlinkGateway, StatusReportOverLogsOfEveryName) {
    Installation inst;
    gwshared::GatewayLog log;
    EmailConfig cfg;
    cfg.reportDays = 5;
    const fs::path logs = inst.base() / "logs";
    std::vector<std::string> marks;
    for (const auto& c : support::nameCases(".log")) {
        if (c.disk.size() > 255) continue;
        marks.push_back("<" + c.what + ">");
        std::ofstream(std::filesystem::path(logs) / c.disk, std::ios::binary)
            << "2026-12-14 08:00:00 :    " << marks.back() << "\r\n";
    }
    const GatewayHooks hooks = reportHooks();
    Gateway g(inst.base(), cfg, Switches{}, MailKey{}, log, hooks);
    const std::string body = g.PrepareStatusMail();
    for (const auto& m : marks) {
        std::size_t count = 0;
        for (auto at = body.find(m); at != std::string::npos; at = body.find(m, at + 1)) ++count;
        EXPECT_EQ(count, 1u) << m;
    }
    for (const char* dir : {"templogs", "templogs/later"})
        EXPECT_EQ(support::listedTexts(inst.base() / dir, "*"), std::vector<std::string>{}) << dir;
    for (const auto& e : std::filesystem::directory_iterator(logs)) std::filesystem::remove(e.path());
    const std::string later = g.PrepareStatusMail();
    for (const auto& m : marks) EXPECT_EQ(later.find(m), std::string::npos) << m;
}

// postlinkev's queue sent enciphered through aiosmtpd and taken by the
// receiving gateway: every event arrives, and a file that cannot travel by
// mail is set aside on the sending side, never deleted unsent.
TEST(PostlinkGateway, EncipheredQueueArrivesWholeAndWhatCannotTravelIsSetAside) {
    Installation sender;
    peers::SmtpServer smtp(sender.tempDir(), sender.tempDir() / "received", kUser, kPass);
    ASSERT_TRUE(smtp.start(0, 10000)) << smtp.output();
    sender.writeEmailCfg(110, smtp.port());
    gwshared::GatewayLog sendLog(sender.base() / "logs" / "emails.logs");
    const MailKey key{kPass, sender.dateSeed()};
    Switches sw;
    sw.encipher = true;
    Gateway out(sender.base(), readEmailConfig(sender.base(), sender.scrambler(), sendLog), sw, key, sendLog,
                GatewayHooks{});

    const fs::path emails = sender.base() / "emails";
    common::writeLines(emails / "a.run", {"Kitchen; Light on"}, common::Durability::Snapshot);
    // A direct event as domora's panel server writes it.
    std::vector<std::string> direct = {"TCP Event; Direct Event",           "", "", "", "", "", "", "", "",
                                       "Direct Event Dont change this file"};
    for (int b : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}) direct.push_back(std::to_string(b));
    common::writeLines(emails / "b.run", direct, common::Durability::Snapshot);
    common::writeLines(emails / "c.run", {"Hall; Blinds down", "Garage; Door open"}, common::Durability::Snapshot);

    EXPECT_EQ(out.SubmitEventQueue(), Gateway::Submission::Sent) << sender.log();
    EXPECT_TRUE(sender.events().empty());
    EXPECT_EQ(support::listedTexts(emails / "failed"), (std::vector<std::string>{"b.run"}));
    EXPECT_EQ(common::readLines(emails / "failed" / "b.run"), direct);
    EXPECT_NE(sender.log().find("moved to emails/failed/b.run: not an event: Direct Event Dont change this file"),
              std::string::npos)
        << sender.log();

    Installation receiver;
    gwshared::GatewayLog receiveLog(receiver.base() / "logs" / "emails.logs");
    Gateway in(receiver.base(), readEmailConfig(sender.base(), sender.scrambler(), receiveLog), Switches{}, key,
               receiveLog, GatewayHooks{});
    const auto mails = smtp.messages();
    ASSERT_EQ(mails.size(), 1u);
    in.takeMessage(mails[0]);
    EXPECT_EQ(receiver.events(),
              (std::vector<std::string>{"Garage- Door open.run", "Hall- Blinds down.run", "Kitchen- Light on.run"}))
        << receiver.log();

    // Nothing left that can travel: nothing is sent.
    EXPECT_EQ(out.SubmitEventQueue(), Gateway::Submission::Nothing);
    EXPECT_EQ(smtp.messages().size(), 1u);
}

// An enciphered mail damaged after its third record: the three records are
// written, what follows them is not, and the log says the mail was damaged.
TEST(PostlinkGateway, ADamagedMailGivesTheRecordsBeforeItsDamage) {
    Installation inst;
    inst.writeEmailCfg(110, 25);
    gwshared::GatewayLog log(inst.base() / "logs" / "emails.logs");
    const MailKey key{kPass, inst.dateSeed()};
    Gateway g(inst.base(), readEmailConfig(inst.base(), inst.scrambler(), log), Switches{}, key, log, GatewayHooks{});
    const std::string head = std::string("From: <") + kPeer + ">\r\nSubject: " + kSubject + " Encrypted\r\n\r\n";
    std::string body = eventMailBody(EncipherEvents(
        "Garage; Door open; \tHall; Blinds down; \tPorch; Lamp on; \tSafe; Unlock; \t", "20260314093015", key));
    // A digit of the fourth record's TAB (the last byte before the sum).
    const auto end = body.find("\r\n" + std::string(kEndMarker));
    body[end - 4] = body[end - 4] == '0' ? '1' : '0';
    ASSERT_TRUE(g.takeMessage(head + body));
    EXPECT_EQ(inst.events(),
              (std::vector<std::string>{"Garage- Door open.run", "Hall- Blinds down.run", "Porch- Lamp on.run"}))
        << inst.log();
    EXPECT_NE(inst.log().find("POP3: Damaged event mail, only its whole records written: running sum does not match"),
              std::string::npos)
        << inst.log();
}

// A mail leaves the mailbox only when every event it carries was written:
// 300 repeats of one event are all written; a mail whose events find no
// file stays whole for the next run and leaves no part of itself behind.
TEST(PostlinkGateway, AMailIsDeletedOnlyWhenEveryEventWasWritten) {
    Installation inst;
    peers::Pop3Server pop(inst.tempDir(), {{kUser, kPass}}, 10000);
    ASSERT_TRUE(pop.start()) << pop.log();
    inst.writeEmailCfg(pop.port(), 9);
    gwshared::GatewayLog log(inst.base() / "logs" / "emails.logs");
    Gateway g(inst.base(), readEmailConfig(inst.base(), inst.scrambler(), log), Switches{},
              MailKey{kPass, inst.dateSeed()}, log, GatewayHooks{});
    const std::string head = std::string("From: <") + kPeer + ">\r\nSubject: " + kSubject +
                             "\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n";
    std::string repeats;
    for (int i = 0; i < 300; ++i) repeats += "Hall; Bell; =\r\n\t";
    pop.deliver(kUser, head + eventMailBody(repeats));
    ASSERT_TRUE(g.ReceiveMail()) << inst.log();
    EXPECT_EQ(inst.events().size(), 300u) << inst.log();
    EXPECT_EQ(pop.count(kUser), 0u);

    const fs::path emails = inst.base() / "emails";
    fs::rename(emails, inst.base() / "taken");
    common::writeLines(emails, {"not a folder"}, common::Durability::Snapshot);
    pop.deliver(kUser, head + eventMailBody("Kitchen; Light on; =\r\n\tHall; Blinds down; =\r\n\t"));
    ASSERT_TRUE(g.ReceiveMail());
    EXPECT_EQ(pop.count(kUser), 1u);
    EXPECT_NE(inst.log().find("kept in the mailbox: not every event was written"), std::string::npos) << inst.log();

    fs::remove(emails);
    fs::create_directory(emails);
    ASSERT_TRUE(g.ReceiveMail());
    EXPECT_EQ(inst.events(), (std::vector<std::string>{"Hall- Blinds down.run", "Kitchen- Light on.run"}));
    EXPECT_EQ(pop.count(kUser), 0u);
}

// 200 events make a payload line of thousands of characters, more than a
// mail line may hold: the mail goes out with short lines, plain and
// enciphered alike, and the receiver gets every event back.
TEST(PostlinkGateway, ALongPayloadTravelsInShortLines) {
    for (const bool encipher : {true, false}) {
        SCOPED_TRACE(encipher ? "enciphered" : "plain");
        Installation sender;
        peers::SmtpServer smtp(sender.tempDir(), sender.tempDir() / "received", kUser, kPass);
        ASSERT_TRUE(smtp.start(0, 10000)) << smtp.output();
        sender.writeEmailCfg(110, smtp.port());
        gwshared::GatewayLog log(sender.base() / "logs" / "emails.logs");
        const EmailConfig cfg = readEmailConfig(sender.base(), sender.scrambler(), log);
        const MailKey key{kPass, sender.dateSeed()};
        Switches sw;
        sw.encipher = encipher;
        sw.transferEncoding = "8bit";
        Gateway out(sender.base(), cfg, sw, key, log, GatewayHooks{});
        std::vector<std::string> want;
        for (int i = 0; i < 200; ++i) {
            const std::string name = "Room " + std::to_string(1000 + i) + "; Light on";
            common::writeLines(sender.base() / "emails" / ("e" + std::to_string(1000 + i) + ".run"), {name},
                               common::Durability::Snapshot);
            want.push_back("Room " + std::to_string(1000 + i) + "- Light on.run");
        }
        ASSERT_EQ(out.SubmitEventQueue(), Gateway::Submission::Sent) << sender.log();
        const auto mails = smtp.messages();
        ASSERT_EQ(mails.size(), 1u);
        for (const auto& line : common::splitLines(mails[0])) ASSERT_LE(line.size(), 998u);

        Installation receiver;
        Gateway in(receiver.base(), cfg, Switches{}, key, log, GatewayHooks{});
        in.takeMessage(mails[0]);
        EXPECT_EQ(receiver.events(), want);
    }
}

// A recipient is one address with a local part and a domain around its "@";
// the first item that is not refuses the list, named as written.
TEST(PostlinkMail, EachRecipientIsOneAddressWithALocalPartAndADomain) {
    struct Case {
        std::string text;
        std::vector<std::string> addresses;
        std::string refused;
    };
    const std::vector<Case> cases = {
        {"a@x.test", {"a@x.test"}, ""},
        {"Ann <a@x.test>, \"b, c\" <b@y.test>,", {"a@x.test", "b@y.test"}, ""},
        {"a@x.test, <nobody@>", {}, " <nobody@>"},
        {"\"nobody@\"@", {}, "\"nobody@\"@"},
        {"<@x.test>", {}, "<@x.test>"},
        // A quoted local part is no domain, whatever it holds.
        {"\"nobody@\"", {}, "\"nobody@\""},
        {"\"a@b\"@x.test", {"\"a@b\"@x.test"}, ""},
        // A control byte the quotes let through.
        {"a@x.test, \"a\x01\"@x.test", {}, " \"a\x01\"@x.test"},
        {"a@x.test, team: a@x.test, b@y.test;", {}, " team: a@x.test"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string refused;
        EXPECT_EQ(parseRecipients(c.text, refused), c.addresses);
        EXPECT_EQ(refused, c.refused);
    }
}

// The encoding word: MIME headers with "mime", none with plain text, and
// with default only when the body needs them; for event mails (/en:) and
// mail files (line 7) alike.
TEST(PostlinkMail, TheEncodingWordDecidesTheMimeHeaders) {
    EXPECT_EQ(mailFileEncoding(""), MailEncoding::PlainText);
    EXPECT_EQ(mailFileEncoding("M"), MailEncoding::Mime);
    EXPECT_EQ(mailFileEncoding("MIME"), MailEncoding::Mime);
    EXPECT_EQ(mailFileEncoding("def"), MailEncoding::Default);
    EXPECT_EQ(mailFileEncoding("plain"), MailEncoding::PlainText);
    EXPECT_EQ(mailFileEncoding("mimes"), MailEncoding::PlainText);
    EXPECT_EQ(submissionEncoding("mime"), MailEncoding::Mime);
    EXPECT_EQ(submissionEncoding("plaintext"), MailEncoding::PlainText);
    EXPECT_EQ(submissionEncoding("default"), MailEncoding::Default);
    EXPECT_EQ(submissionEncoding("plain-default"), MailEncoding::Default);

    struct Case {
        MailEncoding encoding;
        std::string body;
        bool mimeHeaders;
    };
    const Case cases[] = {
        {MailEncoding::Mime, "Kitchen; Light on\r\n", true},
        {MailEncoding::PlainText, "Kitchen; Light on\r\n", false},
        {MailEncoding::Default, "Kitchen; Light on\r\n", false},
        {MailEncoding::Default,
         "Kuchnia; \xA3\xB9"
         "cznik\r\n",
         true},
        {MailEncoding::PlainText, std::string(2500, 'h') + "\r\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.encoding));
        OutgoingMail m;
        m.fromAddress = kOwn;
        m.to = {kPeer};
        m.subject = "s";
        m.encoding = c.encoding;
        m.body = c.body;
        const std::string raw = buildMail(m);
        const auto head = raw.substr(0, raw.find("\r\n\r\n"));
        EXPECT_EQ(head.find("MIME-Version:") != std::string::npos, c.mimeHeaders) << raw;
        EXPECT_EQ(head.find("Content-Transfer-Encoding:") != std::string::npos, c.mimeHeaders) << raw;
        for (const auto& line : common::splitLines(raw)) EXPECT_LE(line.size(), 998u);
        // The reader gets the text back whatever the form (long lines joined
        // only where an event payload is read).
        if (c.body.size() < 100) {
            EXPECT_EQ(parseMail(raw).body, c.body);
        }
    }
}

// A reply to the end of the message that shows the server took it (any 2xx,
// or words that begin with "Accepted") counts as sent: one delivery, the
// file gone. Any other is a refusal, said in the server's own words.
TEST(PostlinkGateway, AReplyThatShowsTheServerTookTheMailCountsAsSent) {
    struct Case {
        const char* reply;
        bool sent;
    };
    for (const Case& c : {Case{"251 Accepted for delivery", true}, Case{"554 Accepted, but held for review", true},
                          Case{"252 Queued", true}, Case{"200 Taken", true}, Case{"299 Taken in", true},
                          Case{"554 Transaction failed", false}}) {
        SCOPED_TRACE(c.reply);
        Installation inst;
        peers::SmtpServer smtp(inst.tempDir(), inst.tempDir() / "received", kUser, kPass, {}, c.reply);
        ASSERT_TRUE(smtp.start(0, 10000)) << smtp.output();
        inst.writeEmailCfg(110, smtp.port());
        gwshared::GatewayLog log(inst.base() / "logs" / "emails.logs");
        Gateway g = makeGateway(inst, log, readEmailConfig(inst.base(), inst.scrambler(), log));
        const fs::path file = inst.base() / "emailsout" / "alarm.txt";
        common::writeLines(file, {"Domora", "Alarm", "one@home.test", "", "", "", ""}, common::Durability::Snapshot);
        fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::seconds(10));
        g.sendMailFiles();
        g.sendMailFiles();
        EXPECT_EQ(fs::exists(file), !c.sent) << inst.log();
        EXPECT_EQ(smtp.messages().size(), c.sent ? 1u : 2u);
        const std::string text = inst.log();
        if (c.sent) {
            EXPECT_NE(text.find("Send eMail OK: <one@home.test> Alarm (File: alarm.txt)"), std::string::npos) << text;
        } else {
            EXPECT_NE(text.find(std::string("Cant Send Message: ") + c.reply), std::string::npos) << text;
        }
    }
}

// What a program makes for itself is never reached through a link: a mail
// file refused to its bound stays when "emailsout/refused" leads elsewhere,
// and the report neither mails nor removes what it finds behind a link at
// "templogs" or "templogs/later"; only the copies it staged go.
TEST(PostlinkGateway, FoldersOfItsOwnThatAreLinksAreLeftAlone) {
    Installation inst;
    const fs::path outside = inst.tempDir() / "outside";
    fs::create_directories(outside / "refused");
    fs::create_symlink(outside / "refused", inst.base() / "emailsout" / "refused");
    peers::SmtpServer smtp(inst.tempDir(), inst.tempDir() / "received", kUser, kPass, {"nobody@home.test"});
    ASSERT_TRUE(smtp.start(0, 10000)) << smtp.output();
    inst.writeEmailCfg(110, smtp.port());
    gwshared::GatewayLog log(inst.base() / "logs" / "emails.logs");
    {
        Gateway g = makeGateway(inst, log, readEmailConfig(inst.base(), inst.scrambler(), log));
        const fs::path file = inst.base() / "emailsout" / "refused.txt";
        common::writeLines(file, {"Domora", "Refused", "nobody@home.test"}, common::Durability::Snapshot);
        fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::seconds(10));
        for (int i = 0; i < kMaxRefusals; ++i) g.sendMailFiles();
        EXPECT_TRUE(fs::exists(file));
        EXPECT_TRUE(fs::is_empty(outside / "refused"));
        EXPECT_NE(inst.log().find("cannot move it aside: "), std::string::npos) << inst.log();
    }

    // Each staging folder in turn a link to a folder holding a file of its own.
    common::writeLines(inst.base() / "logs" / "domora.log", {"2026-12-14 08:00:00 :    a line"},
                       common::Durability::Snapshot);
    common::writeLines(inst.base() / "logs" / "all.log", {"2026-12-14 08:00:00 :    all"},
                       common::Durability::Snapshot);
    for (const char* folder : {"templogs", "templogs/later"}) {
        SCOPED_TRACE(folder);
        fs::remove_all(inst.base() / "templogs");
        fs::create_directories((inst.base() / folder).parent_path());
        const fs::path elsewhere = outside / fs::path(folder).filename();
        fs::create_directories(elsewhere);
        common::writeLines(elsewhere / "secret.txt", {"not for mail"}, common::Durability::Snapshot);
        fs::create_directory_symlink(elsewhere, inst.base() / folder);
        EmailConfig cfg;
        cfg.reportDays = 100;
        Gateway g = makeGateway(inst, log, cfg);
        const std::string body = g.PrepareStatusMail();
        EXPECT_EQ(body.find("secret"), std::string::npos) << body;
        EXPECT_EQ(support::listedTexts(elsewhere), std::vector<std::string>{"secret.txt"});
        // The log staged in the folder of its own is reported all the same.
        const bool laterLinked = std::string(folder) == "templogs/later";
        EXPECT_EQ(body.find("#@!logs/domora-log.txt") != std::string::npos, laterLinked) << body;
        EXPECT_EQ(body.find("#@!logs/all-log.txt"), std::string::npos) << body;
        EXPECT_TRUE(fs::is_symlink(inst.base() / folder));
    }
}

// A control byte in a line of "email.cfg" that reaches a command or a
// header refuses the settings with the reason; nothing is configured.
TEST(PostlinkConfig, AControlByteInACarriedLineRefusesTheSettings) {
    struct Case {
        std::size_t line;
        std::string value;
        const char* said;
    };
    for (const Case& c : {Case{0, "phone@remote.test\rRCPT TO:<x@evil.test>", "line 1: a control byte (0x0D) in the peer address"},
                          Case{2, "gateway\thome.test", "line 3: a control byte (0x09) in the HELO name"},
                          Case{9, "Domora Events\rBcc: x@evil.test", "line 10: a control byte (0x0D) in the subject"}}) {
        SCOPED_TRACE(c.said);
        Installation inst;
        inst.writeEmailCfg(110, 25);
        auto lines = common::readLines(inst.base() / "email.cfg").value();
        lines[c.line] = c.value;
        common::writeLines(inst.base() / "email.cfg", lines, common::Durability::Snapshot);
        gwshared::GatewayLog log(inst.base() / "logs" / "emails.logs");
        const EmailConfig cfg = readEmailConfig(inst.base(), inst.scrambler(), log);
        EXPECT_TRUE(cfg.peer.empty());
        EXPECT_TRUE(cfg.own.empty());
        EXPECT_TRUE(cfg.smtp.host.empty());
        EXPECT_NE(inst.log().find(std::string("\"email.cfg\" ") + c.said + " -> Email Service Not Active"),
                  std::string::npos)
            << inst.log();
    }
}

// The moments of the SMTP connection are said as the mail files go out: the
// connection tried, made, each transfer, a refused recipient in the server's
// words, the end; and a server that is not there.
TEST(PostlinkGateway, TheMomentsOfTheSmtpConnectionAreSaid) {
    Installation inst;
    peers::SmtpServer smtp(inst.tempDir(), inst.tempDir() / "received", kUser, kPass,
                           {"nobody@home.test", "busy@home.test"});
    ASSERT_TRUE(smtp.start(0, 10000)) << smtp.output();
    const auto pass = [&](int port) {
        inst.writeEmailCfg(110, port);
        gwshared::GatewayLog log(inst.base() / "logs" / "emails.logs");
        log.setDebug(true);
        Gateway g = makeGateway(inst, log, readEmailConfig(inst.base(), inst.scrambler(), log));
        const fs::path out = inst.base() / "emailsout";
        common::writeLines(out / "a.txt", {"Domora", "One", "one@home.test"}, common::Durability::Snapshot);
        common::writeLines(out / "b.txt", {"Domora", "Two", "one@home.test, nobody@home.test"},
                           common::Durability::Snapshot);
        common::writeLines(out / "c.txt", {"Domora", "Three", "busy@home.test"}, common::Durability::Snapshot);
        for (const char* name : {"a.txt", "b.txt", "c.txt"})
            fs::last_write_time(out / name, fs::file_time_type::clock::now() - std::chrono::seconds(10));
        g.sendMailFiles();
        fs::remove(out / "b.txt");
        fs::remove(out / "c.txt");
    };
    // Each line, in this order.
    const auto said = [&](const std::vector<std::string>& lines) { return support::inOrder(inst.log(), lines); };
    pass(smtp.port());
    EXPECT_TRUE(said({"SMTP: Trying to Connect Server", "SMTP stat: Trying 127.0.0.1:", "SMTP: Connected to server",
                      "SMTP: Work Begin", "SMTP: Work End", "Send eMail OK: <one@home.test>",
                      "SMTP: Recipient not found: nobody@home.test => 550 mailbox unavailable",
                      "SMTP: Disconnect from server", "Cant Send Message: ",
                      "SMTP: Recipient not found: busy@home.test => 450 mailbox busy"}));
    const std::size_t first = inst.log().size();
    pass(peers::freePort(10000));
    EXPECT_TRUE(said({"SMTP: Trying to Connect Server", "SMTP: Cant Connect to Server: "}));
    // No data was begun: there is no end of it to say.
    EXPECT_EQ(inst.log().find("SMTP: Work End", first), std::string::npos) << inst.log();
}

// A header line may hold 998 bytes: an address that cannot be folded goes
// on a line of its own after a blank, so one of 997 characters still goes
// to the server, one of 998 is set aside before it.
TEST(PostlinkGateway, AHeaderLineOfTheMostBytesAMailHoldsGoesOut) {
    Installation inst;
    peers::SmtpServer smtp(inst.tempDir(), inst.tempDir() / "received", kUser, kPass);
    ASSERT_TRUE(smtp.start(0, 10000)) << smtp.output();
    inst.writeEmailCfg(110, smtp.port());
    gwshared::GatewayLog log(inst.base() / "logs" / "emails.logs");
    Gateway g = makeGateway(inst, log, readEmailConfig(inst.base(), inst.scrambler(), log));
    const fs::path out = inst.base() / "emailsout";
    for (const auto& [address, setAside] : {std::pair{std::string(990, 'l') + "@x.test", false},
                                            std::pair{std::string(991, 'l') + "@x.test", true}}) {
        SCOPED_TRACE(address.size());
        common::writeLines(out / "a.txt", {"Domora", "Long", address}, common::Durability::Snapshot);
        fs::last_write_time(out / "a.txt", fs::file_time_type::clock::now() - std::chrono::seconds(10));
        g.sendMailFiles();
        EXPECT_EQ(fs::exists(out / "failed" / "a.txt"), setAside) << inst.log();
        EXPECT_EQ(inst.log().find("a header line longer than 998 bytes") != std::string::npos, setAside)
            << inst.log();
        fs::remove(out / "a.txt");
    }
}

// Every hook of a session may be left out: one given no status hook still
// logs in, sends and says its connection made and closed, against dovecot
// and aiosmtpd.
TEST(PostlinkSessions, HooksWithoutAStatusStillSayTheConnection) {
    Installation inst;
    peers::Pop3Server pop(inst.tempDir(), {{kUser, kPass}}, 10000);
    ASSERT_TRUE(pop.start()) << pop.log();
    pop.deliver(kUser, std::string("From: <") + kPeer + ">\r\nSubject: waiting\r\n\r\nbody\r\n");
    peers::SmtpServer smtp(inst.tempDir(), inst.tempDir() / "received", kUser, kPass);
    ASSERT_TRUE(smtp.start(0, 10000)) << smtp.output();
    struct Seen {
        int connected = 0, closed = 0;
        std::vector<std::string> trace;
    };
    for (const bool traced : {false, true}) {
        SCOPED_TRACE(traced ? "with a trace" : "connected and closed only");
        const auto hooksFor = [traced](Seen& seen) {
            NetHooks h;
            h.connected = [&seen] { ++seen.connected; };
            h.closed = [&seen] { ++seen.closed; };
            if (traced) h.trace = [&seen](const std::string& line) { seen.trace.push_back(line); };
            return h;
        };
        const auto saidConnected = [](const Seen& seen) {
            return std::count_if(seen.trace.begin(), seen.trace.end(), [](const std::string& line) {
                return line.starts_with("* Connected to 127.0.0.1");
            });
        };

        Seen popSeen;
        {
            Pop3Session session(Account{"127.0.0.1", pop.port(), kUser, kPass}, hooksFor(popSeen));
            std::vector<Listed> listed;
            const NetError e = session.list(listed);
            ASSERT_FALSE(e) << e.text;
            EXPECT_EQ(listed.size(), 1u);
            EXPECT_EQ(popSeen.connected, 1);
            EXPECT_EQ(popSeen.closed, 0);
            EXPECT_FALSE(session.quit());
        }
        EXPECT_EQ(popSeen.connected, 1);
        EXPECT_EQ(popSeen.closed, 1);
        EXPECT_EQ(saidConnected(popSeen), traced ? 1 : 0);

        Seen smtpSeen;
        {
            SmtpSession session(Account{"127.0.0.1", smtp.port(), kUser, kPass}, "gateway.home.test",
                                hooksFor(smtpSeen));
            const NetError e = session.send(SmtpEnvelope{kOwn, {"one@home.test"}, "Subject: Sent\r\n\r\nbody\r\n"});
            ASSERT_FALSE(e) << e.text;
            EXPECT_EQ(smtpSeen.connected, 1);
            EXPECT_EQ(smtpSeen.closed, 0);
        }
        EXPECT_EQ(smtpSeen.connected, 1);
        EXPECT_EQ(smtpSeen.closed, 1);
        EXPECT_EQ(saidConnected(smtpSeen), traced ? 1 : 0);
    }
    EXPECT_EQ(smtp.messages().size(), 2u);
}
