// postlink and postlinkev as programs, against real servers on loopback:
// dovecot as the event mailbox, aiosmtpd as the SMTP server. Each test has
// its own folder and free ports, so they may run in parallel.
#include "support/namecases.h"
#include "install.h"

#include "common/diskname.h"
#include "common/codepage.h"
#include "common/text.h"
#include "gateways/postlink/codec.h"
#include "gateways/postlink/mime.h"

#include <gtest/gtest.h>

#include <ctime>

using namespace postlink_test;

constexpr const char* kTitle = "Email Gateway for Domora";
using postlink::EncipherEvents;
using postlink::eventMailBody;

namespace {

std::string mail(const std::string& from, const std::string& subject, const std::string& headers,
                 const std::string& body) {
    return "From: " + from + "\r\nTo: <gateway@home.test>\r\nSubject: " + subject +
           "\r\nDate: Sat, 14 Mar 2026 09:30:00 +0000\r\nMessage-ID: <" + std::to_string(std::rand()) +
           "@remote.test>\r\nMIME-Version: 1.0\r\n" + headers + "\r\n" + body;
}

std::string enciphered(const std::string& records, const std::string& key, std::uint8_t seed) {
    return eventMailBody(EncipherEvents(records, "20260314093015", postlink::MailKey{key, seed}));
}

// Base64 of a text, for an encoded-word subject.
std::string base64(const std::string& in) {
    static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        const unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
        out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], t[v & 63]};
    }
    if (i + 1 == in.size()) {
        const unsigned v = (unsigned char)in[i] << 16;
        out += {t[v >> 18], t[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == in.size()) {
        const unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
        out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], '='};
    }
    return out;
}

void expectNoPasswords(const Installation& inst) {
    for (const auto& name : support::listedTexts(inst.base() / "logs")) {
        const std::string text = common::readFile(inst.base() / "logs" / name).value_or("");
        EXPECT_EQ(text.find(kPass), std::string::npos) << name;
        EXPECT_EQ(text.find(kPass2), std::string::npos) << name;
        // Nor as the base64 of an AUTH PLAIN answer.
        EXPECT_EQ(text.find(base64(std::string("\0events\0", 8) + kPass)), std::string::npos) << name;
        EXPECT_EQ(text.find(base64(kPass)), std::string::npos) << name;
    }
}

} // namespace

TEST(PostlinkRun, OnePassTurnsEventMailsIntoEventFilesAndEmptiesTheMailbox) {
    Installation inst;
    peers::Pop3Server pop(inst.tempDir(), {{kUser, kPass}, {kUser2, kPass2}}, 10000);
    ASSERT_TRUE(pop.start()) << pop.log();
    inst.writeEmailCfg(pop.port(), 9);
    const std::uint8_t seed = inst.dateSeed();
    const std::string peer = "Phone <phone@remote.test>";
    const std::string textUtf8 = "text/plain; charset=utf-8";

    // Plain events, quoted-printable UTF-8 with a Polish name and a lone "." line.
    pop.deliver(
        kUser, mail(peer, kSubject, "Content-Type: " + textUtf8 + "\r\nContent-Transfer-Encoding: quoted-printable\r\n",
                    "\r\n+-+-BEGIN_LOG_MESSAGE+-+-\r\nKitchen; Light on; \tKuchnia; =C5=9Awiat=C5=82o on; =\r\n\t\r\n"
                    "+-+-END_LOG_MESSAGE+-+-\r\n.\r\n"));
    // Enciphered records, base64; and enciphered direct events.
    const std::string recs = enciphered("Garage; Door open; \tHall; Blinds down; \t", kPass, seed);
    pop.deliver(kUser, mail(peer, std::string(kSubject) + " Encrypted",
                            "Content-Type: text/plain; charset=windows-1250\r\nContent-Transfer-Encoding: base64\r\n",
                            base64(recs) + "\r\n"));
    pop.deliver(kUser, mail(peer, std::string(kSubject) + " Encrypted", "Content-Type: text/plain\r\n",
                            enciphered("0102030405060708090AFF00000000000000FFFF", kPass, seed)));
    // An encoded-word subject.
    pop.deliver(kUser, mail(peer, "=?UTF-8?B?" + base64(kSubject) + "?=", "Content-Type: text/plain\r\n",
                            eventMailBody("Porch; Lamp on; \t")));
    // Nothing from these: another sender, another subject, another key.
    pop.deliver(kUser, mail("Intruder <intruder@evil.test>", kSubject, "Content-Type: text/plain\r\n",
                            eventMailBody("Safe; Unlock; \t")));
    pop.deliver(kUser, mail(peer, "Re: " + std::string(kSubject), "Content-Type: text/plain\r\n",
                            eventMailBody("Safe; Unlock; \t")));
    pop.deliver(kUser, mail(peer, std::string(kSubject) + " Encrypted", "Content-Type: text/plain\r\n",
                            enciphered("Safe; Unlock; \t", "guessedPassword", seed)));
    // The second mailbox is only counted.
    pop.deliver(kUser2, mail(peer, "other", "Content-Type: text/plain\r\n", "hello\r\n"));

    const RunOutcome r = inst.run("postlink", {"/Exceptions"});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0);

    const std::vector<std::string> want = {"direct_event.run",
                                           "Garage- Door open.run",
                                           "Hall- Blinds down.run",
                                           "Kitchen- Light on.run",
                                           common::utf8ToCp1250("Kuchnia- Światło on.run"),
                                           "Porch- Lamp on.run",
                                           "_direct_event.run"};
    EXPECT_EQ(inst.events(), want) << inst.log() << pop.log();
    EXPECT_EQ(common::readFile(common::textPath(inst.base() / "emails", want[4])),
              common::utf8ToCp1250("Kuchnia; Światło on\r\n"));
    const auto direct = common::readLines(inst.base() / "emails" / "direct_event.run").value();
    ASSERT_EQ(direct.size(), 20u);
    EXPECT_EQ(direct[9], "Direct Event Dont change this file");
    EXPECT_EQ(std::vector<std::string>(direct.begin() + 10, direct.end()),
              (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}));

    EXPECT_EQ(pop.count(kUser), 0u);
    EXPECT_EQ(pop.count(kUser2), 1u);
    EXPECT_FALSE(fs::exists(inst.base() / "email.blk"));
    // The form "plk" wrote its language file: caption and the tray menu.
    const auto lang = support::listedTexts(inst.base() / "Lang", "*.plk");
    ASSERT_EQ(lang.size(), 1u);
    EXPECT_EQ(common::readLines(inst.base() / "Lang" / lang[0]).value_or(std::vector<std::string>{}),
              (std::vector<std::string>{kTitle, "", "", "Results", "", "About", "", "Shut Down", ""}));
    const std::string log = inst.log();
    // The mail of another key is intact but none of its records is an event.
    EXPECT_NE(log.find("Not an event, not written: "), std::string::npos) << log;
    EXPECT_NE(log.find("Add Event: Porch; Lamp on"), std::string::npos);
    // The twin other programs read follows the log.
    EXPECT_EQ(common::readFile(inst.base() / "logs" / "emails.log"), log);
    // With the debug line of email.cfg the protocol trace is logged, masked.
    EXPECT_NE(log.find("trace: > "), std::string::npos);
    EXPECT_NE(log.find("*****"), std::string::npos);
    expectNoPasswords(inst);
}

// The pass's own watchdog gives the whole receive a minute; a sanitizer
// build on a loaded machine may take longer for 199 messages. Such a pass
// ends before its second mailbox, which it visits only after a receive that
// ran to its end: it may take fewer, never more, and the mailbox is filled
// again for another pass, until one receives to its end.
TEST(PostlinkRun, ManyMessagesAreTakenUpToTheCapPerPass) {
    Installation inst;
    peers::Pop3Server pop(inst.tempDir(), {{kUser, kPass}, {kUser2, kPass2}}, 10000);
    ASSERT_TRUE(pop.start()) << pop.log();
    inst.writeEmailCfg(pop.port(), 9, "NoDebug");
    const auto secondLogins = [&] {
        std::size_t n = 0;
        const std::string log = pop.log();
        for (std::size_t at = 0; (at = log.find("Login: user=<" + std::string(kUser2) + ">", at)) != std::string::npos;
             ++at)
            ++n;
        return n;
    };
    for (int pass = 1;; ++pass) {
        while (pop.count(kUser) < 205)
            pop.deliver(kUser, mail("<phone@remote.test>", "noise", "Content-Type: text/plain\r\n", "x\r\n"));
        const std::size_t before = secondLogins();
        const RunOutcome r = inst.run("postlink", {});
        ASSERT_TRUE(r.finished);
        ASSERT_GE(pop.count(kUser), 6u) << "no pass takes more than 199";
        EXPECT_TRUE(inst.events().empty());
        if (secondLogins() > before) {
            EXPECT_EQ(pop.count(kUser), 6u);
            break;
        }
        ASSERT_LT(pass, 10) << "the watchdog cut every receive short\n" << pop.log();
    }
}

namespace {
struct SubmitCase {
    const char* name;
    std::vector<std::string> args;
    bool enciphered;
};
[[maybe_unused]] void PrintTo(const SubmitCase& c, std::ostream* os) { *os << c.name; }
} // namespace

class PostlinkSubmit : public ::testing::TestWithParam<SubmitCase> {};

// Three queued event files go out as one mail; the mail, delivered into the
// event mailbox, comes back as the same events through a postlink pass.
TEST_P(PostlinkSubmit, QueueGoesOutAsOneMailAndComesBackAsTheSameEvents) {
    const SubmitCase& c = GetParam();
    Installation inst;
    peers::Pop3Server pop(inst.tempDir(), {{kUser, kPass}, {kUser2, kPass2}}, 10000);
    ASSERT_TRUE(pop.start()) << pop.log();
    peers::SmtpServer smtp(inst.tempDir(), pop.maildir(kUser), kUser, kPass);
    ASSERT_TRUE(smtp.start(0, 10000)) << smtp.output();
    inst.writeEmailCfg(pop.port(), smtp.port());
    const std::vector<std::string> events = {"Garage; Door open", "Hall; Blinds down",
                                             common::utf8ToCp1250("Kuchnia; Światło on")};
    common::writeLines(inst.base() / "emails" / "a.run", {events[0]}, common::Durability::Snapshot);
    common::writeLines(inst.base() / "emails" / "b.run", {events[1]}, common::Durability::Snapshot);
    common::replaceFileAtomically(inst.base() / "emails" / "c.run", events[2],
                                  common::Durability::Snapshot); // no line end

    const RunOutcome r = inst.run("postlinkev", c.args);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(inst.events().empty()) << inst.log("e");

    const auto received = smtp.messages();
    ASSERT_EQ(received.size(), 1u) << inst.log("e");
    const postlink::ReceivedMail m = postlink::parseMail(received[0]);
    EXPECT_EQ(m.fromAddress, kPeer);
    EXPECT_EQ(m.subject, c.enciphered ? std::string(kSubject) + " Encrypted" : std::string(kSubject));
    const auto payload = postlink::ExtractLogMessage(common::splitLines(m.body), c.enciphered);
    const auto decoded = c.enciphered ? postlink::decodeEnciphered(payload.text, payload.dateLine,
                                                                   postlink::MailKey{kPass, inst.dateSeed()})
                                      : postlink::decodePlain(payload.text);
    ASSERT_FALSE(decoded.damaged) << decoded.why;
    std::vector<std::string> got;
    for (const auto& e : decoded.events) got.push_back(e.text);
    EXPECT_EQ(got, events);
    expectNoPasswords(inst);

    // The mail went into the event mailbox: a pass makes the events again.
    ASSERT_TRUE(inst.run("postlink", {}).finished);
    EXPECT_EQ(inst.events(), (std::vector<std::string>{"Garage- Door open.run", "Hall- Blinds down.run",
                                                       common::utf8ToCp1250("Kuchnia- Światło on.run")}))
        << inst.log();
    EXPECT_EQ(pop.count(kUser), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, PostlinkSubmit,
    ::testing::Values(SubmitCase{"enciphered",
                                 {"/cp:windows-1250", "/ct:text/plain", "/en:mime", "/ce:8bit", "/nc_", "/event",
                                  "/encrypt", "/Exceptions"},
                                 true},
                      SubmitCase{"plain", {"/event", "/ce:quoted-printable", "/cp:utf-8", "/ct:text/plain"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PostlinkRun, SubmissionWithTheServerDownKeepsTheQueue) {
    Installation inst;
    inst.writeEmailCfg(110, peers::freePort(10000)); // nothing listens there
    common::writeLines(inst.base() / "emails" / "a.run", {"Garage; Door open"}, common::Durability::Snapshot);
    common::writeLines(inst.base() / "emails" / "empty.run", {""}, common::Durability::Snapshot);
    // A log over the limit of /log: moves into backup-logs at start.
    common::replaceFileAtomically(inst.base() / "logs" / "emailse.logs", std::string(3001, 'x'),
                                  common::Durability::Snapshot);
    const RunOutcome r = inst.run("postlinkev", {"/event", "/encrypt", "/Exceptions", "/log:3000"});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(inst.events(), (std::vector<std::string>{"a.run", "empty.run"}));
    const std::string log = inst.log("e");
    EXPECT_NE(log.find("SMTP: Exception connecting to server: "), std::string::npos) << log;
    EXPECT_NE(log.find("Error sending events"), std::string::npos) << log;
    EXPECT_EQ(log.find("xxx"), std::string::npos);
    const auto backups = support::listedTexts(inst.base() / "backup-logs");
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(backups[0].substr(19), "-emailse.logs");
    EXPECT_FALSE(fs::exists(inst.base() / "email.blk"));

    // Only empty lines queued: nothing is sent, nothing deleted, no traffic.
    fs::remove(inst.base() / "emails" / "a.run");
    const RunOutcome idle = inst.run("postlinkev", {"/event"});
    ASSERT_TRUE(idle.finished);
    EXPECT_EQ(inst.events(), (std::vector<std::string>{"empty.run"}));
}

TEST(PostlinkRun, AMissingLogsFolderIsCreated) {
    Installation inst;
    inst.writeEmailCfg(110, peers::freePort(10000));
    common::writeLines(inst.base() / "emails" / "a.run", {"Garage; Door open"}, common::Durability::Snapshot);
    fs::remove_all(inst.base() / "logs");
    const RunOutcome r = inst.run("postlinkev", {"/event", "/Exceptions"});
    ASSERT_TRUE(r.finished);
    const std::string log = inst.log("e");
    EXPECT_NE(log.find("SMTP: Exception connecting to server: "), std::string::npos) << log;
}

// A sender that sets no Date or Message-ID mails the same bytes twice; the
// first was taken and its deletion confirmed before the second arrived: two
// mails, two events.
TEST(PostlinkRun, TheSameBytesMailedAgainAfterTheFirstWasDeletedAreASecondEvent) {
    Installation inst;
    peers::Pop3Server pop(inst.tempDir(), {{kUser, kPass}, {kUser2, kPass2}}, 10000);
    ASSERT_TRUE(pop.start()) << pop.log();
    inst.writeEmailCfg(pop.port(), 9);
    const std::string raw = "From: <phone@remote.test>\r\nTo: <gateway@home.test>\r\nSubject: " +
                            std::string(kSubject) + "\r\nContent-Type: text/plain\r\n\r\n" +
                            eventMailBody("Porch; Lamp on; \t");
    pop.deliver(kUser, raw);
    ASSERT_TRUE(inst.run("postlink", {"/Exceptions"}).finished);
    EXPECT_EQ(inst.events(), std::vector<std::string>{"Porch- Lamp on.run"}) << inst.log();
    EXPECT_EQ(pop.count(kUser), 0u);
    pop.deliver(kUser, raw);
    ASSERT_TRUE(inst.run("postlink", {"/Exceptions"}).finished);
    EXPECT_EQ(inst.events(), (std::vector<std::string>{"Porch- Lamp on.run", "Porch- Lamp on_.run"})) << inst.log();
    EXPECT_EQ(pop.count(kUser), 0u);
    EXPECT_EQ(inst.log().find("taken in an earlier run"), std::string::npos) << inst.log();
    // The debug line of email.cfg: the moments of the POP3 login are said.
    for (const char* line : {"recv mail", "POP3: Connected to Server", "POP3: work begin", "POP3: work End",
                             "aft receive mail"})
        EXPECT_NE(inst.log().find(line), std::string::npos) << line;
}

// emails/, logs/, emailsout/ and temp/ made links to another disk by an
// administrator are the installation's folders: postlinkev submits the
// queue through the link, postlink takes the mail back into it, each event
// once, sends the mail file waiting behind emailsout/, and logs through logs/.
TEST(PostlinkRun, FoldersThatAreLinksToAnotherDiskAreTheInstallationsFolders) {
    Installation inst;
    const fs::path disk = inst.tempDir() / "otherdisk";
    for (const char* folder : {"emails", "logs", "emailsout", "temp"}) {
        fs::remove_all(inst.base() / folder);
        fs::create_directories(disk / folder);
        fs::create_directory_symlink(disk / folder, inst.base() / folder);
    }
    peers::Pop3Server pop(inst.tempDir(), {{kUser, kPass}, {kUser2, kPass2}}, 10000);
    ASSERT_TRUE(pop.start()) << pop.log();
    peers::SmtpServer smtp(inst.tempDir(), pop.maildir(kUser), kUser, kPass);
    ASSERT_TRUE(smtp.start(0, 10000)) << smtp.output();
    inst.writeEmailCfg(pop.port(), smtp.port());
    common::writeLines(disk / "emails" / "a.run", {"Garage; Door open"}, common::Durability::Snapshot);
    ASSERT_TRUE(inst.run("postlinkev", {"/event"}).finished);
    EXPECT_TRUE(support::listedTexts(disk / "emails").empty()) << inst.log("e");
    ASSERT_EQ(pop.count(kUser), 1u) << inst.log("e");

    common::writeLines(disk / "emailsout" / "note.txt", {"Domora", "Note", kPeer}, common::Durability::Snapshot);
    fs::last_write_time(disk / "emailsout" / "note.txt", fs::file_time_type::clock::now() - std::chrono::seconds(10));
    ASSERT_TRUE(inst.run("postlink", {"/Exceptions"}).finished);
    EXPECT_TRUE(support::listedTexts(disk / "emailsout", "*.txt").empty()) << inst.log();
    EXPECT_NE(common::readFile(disk / "logs" / "emails.logs").value_or("").find("Send eMail OK: <"),
              std::string::npos)
        << inst.log();
    ASSERT_TRUE(inst.run("postlink", {"/Exceptions"}).finished);
    EXPECT_EQ(support::listedTexts(disk / "emails"), std::vector<std::string>{"Garage- Door open.run"})
        << inst.log();
    for (const char* folder : {"emails", "logs", "emailsout", "temp"}) EXPECT_TRUE(fs::is_symlink(inst.base() / folder));
}
