// postlink when its mail servers go away and come back: the real program
// against dovecot and aiosmtpd on loopback, each server stopped before a pass
// or at a chosen point of the conversation (a relay holds the line there while
// the test stops the server, breaks the line or lets the server hang) and
// started again on the same port. Nothing may be lost or doubled, nothing
// deleted before it was stored or sent, and every run ends by itself.
#include "cutrelay.h"
#include "install.h"

#include "common/codepage.h"
#include "common/text.h"
#include "gateways/postlink/codec.h"
#include "gateways/postlink/mime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>

using namespace postlink_test;

namespace {

constexpr int kMails = 3;
constexpr int kEventsPerMail = 6;

std::string eventText(int mail, int i) {
    return "Room " + std::to_string(mail) + "; Light " + std::to_string(i) + " on";
}
std::string eventName(int mail, int i) {
    return "Room " + std::to_string(mail) + "- Light " + std::to_string(i) + " on.run";
}

// Event mail `k`: six events; every mail has the same length, so a cut at a
// fixed byte of any of them falls inside its list of events.
std::string eventMail(int k) {
    std::string payload;
    for (int i = 1; i <= kEventsPerMail; ++i) payload += eventText(k, i) + std::string(postlink::kRecordEnd);
    return "From: Phone <" + std::string(kPeer) + ">\r\nTo: <" + kOwn + ">\r\nSubject: " + kSubject +
           "\r\nDate: Sat, 14 Mar 2026 09:30:00 +0000\r\nMessage-ID: <mail" + std::to_string(k) +
           "@remote.test>\r\nContent-Type: text/plain\r\n\r\n" + postlink::eventMailBody(payload);
}

// Which of the mails a maildir still holds.
std::set<int> mailsOnServer(const peers::Pop3Server& pop) {
    std::set<int> out;
    for (const auto& m : peers::maildirMessages(pop.maildir(kUser)))
        for (int k = 1; k <= kMails; ++k)
            if (m.find("<mail" + std::to_string(k) + "@") != std::string::npos) out.insert(k);
    return out;
}

// Runs postlink while `stop` stops the server once the relay holds the line.
// The stop waits for the cut however long the run takes to reach it (a
// sanitizer build on a loaded machine takes minutes), or for the run's end.
RunOutcome runWithCut(const Installation& inst, const std::string& program, const std::vector<std::string>& args,
                      const CutRelay* relay, const std::function<void()>& stop) {
    std::atomic<bool> ran{false};
    std::thread stopper;
    if (relay)
        stopper = std::thread([&] {
            while (!relay->waitCut(std::chrono::seconds(1)))
                if (ran) return;
            stop();
        });
    const RunOutcome r = inst.run(program, args);
    ran = true;
    if (stopper.joinable()) stopper.join();
    return r;
}

struct OutageCase {
    const char* name;
    Cut cut;                 // empty command: the server is down for the whole first pass
    const char* logLine;     // what the first pass says about the server
    bool eventQueue = false; // SMTP: postlinkev's queue instead of a mail file
    // At the cut: the server stops, only the line breaks, or the server
    // answers no more.
    enum Fault { ServerStops, LineBreaks, ServerHangs } fault = ServerStops;
};
using Fault = OutageCase::Fault;
[[maybe_unused]] void PrintTo(const OutageCase& c, std::ostream* os) { *os << c.name; }

} // namespace

class PostlinkPop3Outage : public ::testing::TestWithParam<OutageCase> {};

// Three event mails wait; the POP3 server goes away during the first pass
// and is back for the second (or only the line breaks and the server runs
// on, or the server stops answering). domora takes the event files after each pass. Every event must be
// performed exactly once, and a mail leaves the server only after all its
// events were written.
TEST_P(PostlinkPop3Outage, EveryEventMailIsTakenExactlyOnceWhenTheServerIsBack) {
    const OutageCase& c = GetParam();
    Installation inst;
    peers::Pop3Server pop(inst.tempDir(), {{kUser, kPass}, {kUser2, kPass2}}, 10000);
    ASSERT_TRUE(pop.start()) << pop.log();
    std::unique_ptr<CutRelay> relay;
    if (!c.cut.command.empty()) relay = std::make_unique<CutRelay>(pop.port(), c.cut);
    inst.writeEmailCfg(relay ? relay->port() : pop.port(), peers::freePort(10000));
    for (int k = 1; k <= kMails; ++k) pop.deliver(kUser, eventMail(k));
    if (!relay) pop.stop();

    const RunOutcome first = runWithCut(inst, "postlink", {"/Exceptions"}, relay.get(), [&] {
        if (c.fault == Fault::LineBreaks) relay->drop();
        if (c.fault == Fault::ServerStops) pop.stop();
    });
    ASSERT_TRUE(first.finished) << inst.log();
    EXPECT_EQ(first.exitCode, 0);
    const std::string firstLog = inst.log();
    EXPECT_NE(firstLog.find(c.logLine), std::string::npos) << firstLog;
    if (relay) {
        EXPECT_TRUE(relay->waitCut(std::chrono::seconds(0)));
    }
    // The watchdog that ends a hung POP3 session finds no SMTP connection.
    if (c.fault == Fault::ServerHangs) {
        EXPECT_NE(firstLog.find("__pop connected"), std::string::npos) << firstLog;
        EXPECT_EQ(firstLog.find("__smtp connected"), std::string::npos) << firstLog;
    }

    // A mail whose events were not all written is still on the server.
    auto performed = inst.events();
    const std::set<int> kept = mailsOnServer(pop);
    for (int k = 1; k <= kMails; ++k) {
        int written = 0;
        for (int i = 1; i <= kEventsPerMail; ++i)
            written += std::count(performed.begin(), performed.end(), eventName(k, i));
        EXPECT_TRUE(written == kEventsPerMail || (written == 0 && kept.count(k)))
            << "mail " << k << ": " << written << " events written\n"
            << firstLog;
    }
    // domora performs what is there.
    for (const auto& name : performed) fs::remove(inst.base() / "emails" / name);

    if (c.fault == Fault::ServerStops) {
        ASSERT_TRUE(pop.restart()) << pop.log();
    }
    const RunOutcome second = inst.run("postlink", {"/Exceptions"});
    ASSERT_TRUE(second.finished);
    const auto more = inst.events();
    performed.insert(performed.end(), more.begin(), more.end());
    std::sort(performed.begin(), performed.end());
    std::vector<std::string> want;
    for (int k = 1; k <= kMails; ++k)
        for (int i = 1; i <= kEventsPerMail; ++i) want.push_back(eventName(k, i));
    std::sort(want.begin(), want.end());
    EXPECT_EQ(performed, want) << firstLog << "\n-- second pass --\n" << inst.log();
    EXPECT_EQ(pop.count(kUser), 0u) << pop.log();

    // The note of taken mails does not outlive them.
    for (const auto& name : more) fs::remove(inst.base() / "emails" / name);
    ASSERT_TRUE(inst.run("postlink", {"/Exceptions"}).finished);
    EXPECT_TRUE(inst.events().empty());
    EXPECT_FALSE(fs::exists(inst.base() / "email.taken")) << inst.log();
}

INSTANTIATE_TEST_SUITE_P(
    Points, PostlinkPop3Outage,
    ::testing::Values(
        OutageCase{"down_before_the_pass", {}, "POP3: exception while connecting: "},
        OutageCase{"gone_inside_the_second_message", {"RETR", 2, true, 330, 0}, "error getting message: "},
        OutageCase{"gone_before_the_second_deletion", {"DELE", 2, false, 0, 0}, "error getting message: "},
        OutageCase{"gone_before_quit", {"QUIT", 1, false, 0, 0}, "POP3: exception deleting obsolete events"},
        OutageCase{"line_lost_inside_the_second_message",
                   {"RETR", 2, true, 330, 0},
                   "error getting message: ",
                   false,
                   Fault::LineBreaks},
        OutageCase{"line_lost_before_the_second_deletion",
                   {"DELE", 2, false, 0, 0},
                   "POP3: Connection to the server lost; the other messages wait for the next run",
                   false,
                   Fault::LineBreaks},
        // No answer at all: the run limit ends the pass.
        OutageCase{"hangs_before_the_second_deletion",
                   {"DELE", 2, false, 0, 0},
                   "error getting message: run limit reached",
                   false,
                   Fault::ServerHangs}),
    [](const auto& info) { return std::string(info.param.name); });

class PostlinkSmtpOutage : public ::testing::TestWithParam<OutageCase> {};

// A mail file waits in "emailsout" (or, for postlinkev, event files in
// "emails"); the SMTP server goes away (or stops answering) during the first
// pass and is back for the second. What waits stays, byte for byte, until the server has taken the
// whole message, and the server receives that message exactly once.
TEST_P(PostlinkSmtpOutage, TheWaitingMessageIsDeliveredExactlyOnceWhenTheServerIsBack) {
    const OutageCase& c = GetParam();
    Installation inst;
    peers::Pop3Server pop(inst.tempDir(), {{kUser, kPass}, {kUser2, kPass2}}, 10000);
    ASSERT_TRUE(pop.start()) << pop.log();
    peers::SmtpServer smtp(inst.tempDir(), inst.tempDir() / "outbox", kUser, kPass);
    ASSERT_TRUE(smtp.start(0, 10000)) << smtp.output();
    const int smtpPort = smtp.port();
    std::unique_ptr<CutRelay> relay;
    if (!c.cut.command.empty()) relay = std::make_unique<CutRelay>(smtpPort, c.cut);
    inst.writeEmailCfg(pop.port(), relay ? relay->port() : smtpPort);

    const std::string program = c.eventQueue ? "postlinkev" : "postlink";
    const std::vector<std::string> args =
        c.eventQueue ? std::vector<std::string>{"/event", "/Exceptions"} : std::vector<std::string>{"/Exceptions"};
    const std::string body = common::utf8ToCp1250("Ciśnienie w kotłowni spadło do 0,8 bar");
    const std::vector<std::string> events = {"Garage; Door open", common::utf8ToCp1250("Kuchnia; Światło on")};
    std::vector<fs::path> files;
    if (c.eventQueue) {
        files = {inst.base() / "emails" / "a.run", inst.base() / "emails" / "b.run"};
        for (std::size_t i = 0; i < files.size(); ++i)
            common::writeLines(files[i], {events[i]}, common::Durability::Snapshot);
    } else {
        files = {inst.base() / "emailsout" / "boiler.txt"};
        common::writeLines(files[0],
                           {"Boiler Room", "Pressure low", "owner@home.test", "windows-1250", "text/plain", "8bit",
                            "mime", body, "Second line"},
                           common::Durability::Snapshot);
        fs::last_write_time(files[0], fs::file_time_type::clock::now() - std::chrono::minutes(1));
    }
    std::vector<std::string> bytes;
    for (const auto& f : files) bytes.push_back(common::readFile(f).value());
    if (!relay) smtp.stop();

    const RunOutcome first = runWithCut(inst, program, args, relay.get(), [&] {
        if (c.fault == Fault::ServerStops) smtp.stop();
    });
    const std::string firstLog = inst.log(c.eventQueue ? "e" : "");
    ASSERT_TRUE(first.finished) << firstLog;
    EXPECT_EQ(first.exitCode, 0);
    EXPECT_NE(firstLog.find(c.logLine), std::string::npos) << firstLog;
    if (relay) {
        EXPECT_TRUE(relay->waitCut(std::chrono::seconds(0)));
    }
    // The watchdog that ends a hung SMTP session says the connection is open.
    if (c.fault == Fault::ServerHangs) {
        EXPECT_NE(firstLog.find("__smtp connected"), std::string::npos) << firstLog;
    }
    for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(common::readFile(files[i]), bytes[i]) << firstLog;
    EXPECT_TRUE(smtp.messages().empty());

    if (c.fault == Fault::ServerStops) {
        ASSERT_TRUE(smtp.start(smtpPort)) << smtp.output();
    }
    const RunOutcome second = inst.run(program, args);
    const std::string secondLog = inst.log(c.eventQueue ? "e" : "");
    ASSERT_TRUE(second.finished);
    for (const auto& f : files) EXPECT_FALSE(fs::exists(f)) << secondLog;
    const auto received = smtp.messages();
    ASSERT_EQ(received.size(), 1u) << secondLog;
    const postlink::ReceivedMail m = postlink::parseMail(received[0]);
    if (c.eventQueue) {
        EXPECT_EQ(m.subject, kSubject);
        const auto decoded = postlink::decodePlain(postlink::ExtractLogMessage(common::splitLines(m.body), false).text);
        std::vector<std::string> got;
        for (const auto& e : decoded.events) got.push_back(e.text);
        EXPECT_EQ(got, events) << received[0];
    } else {
        EXPECT_EQ(m.subject, "Pressure low");
        EXPECT_EQ(common::splitLines(m.body), (std::vector<std::string>{body, "Second line"})) << received[0];
        EXPECT_NE(received[0].find("To: owner@home.test"), std::string::npos) << received[0];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Points, PostlinkSmtpOutage,
    ::testing::Values(OutageCase{"down_before_the_pass", {}, "Cant Send Message: "},
                      OutageCase{"gone_before_data", {"DATA", 1, false, 0, 0}, "Cant Send Message: "},
                      OutageCase{"gone_inside_the_message", {"DATA", 1, true, kUnlimited, 200}, "Cant Send Message: "},
                      OutageCase{"queue_gone_inside_the_message",
                                 {"DATA", 1, true, kUnlimited, 200},
                                 "SMTP: Exception sending events: ",
                                 true},
                      OutageCase{"hangs_before_data",
                                 {"DATA", 1, false, 0, 0},
                                 "Cant Send Message: run limit reached",
                                 false,
                                 Fault::ServerHangs}),
    [](const auto& info) { return std::string(info.param.name); });
