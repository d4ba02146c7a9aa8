// postlink as a program against a POP3 server that never stops sending (a
// listing without end, a message without end, a message listed as 100 MB):
// the run ends by itself within a bounded memory, the good event mails of
// the mailbox are taken in the same pass, and the oversized one stays in
// the mailbox, said once in the log.
#include "install.h"

#include "gateways/postlink/codec.h"
#include "gateways/postlink/mime.h"
#include "support/hostilefiles.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>

using namespace postlink_test;

namespace {

// The program's peak resident memory; the whole run of postlink needs far
// less, and an unbounded read of these servers takes gigabytes.
constexpr long kMostMemoryKb = 160 * 1024;

std::string eventMail(int k) {
    const std::string payload = "Room " + std::to_string(k) + "; Light on" + std::string(postlink::kRecordEnd);
    return "From: Phone <" + std::string(kPeer) + ">\r\nTo: <" + kOwn + ">\r\nSubject: " + kSubject +
           "\r\nDate: Sat, 14 Mar 2026 09:30:00 +0000\r\nMessage-ID: <mail" + std::to_string(k) +
           "@remote.test>\r\nContent-Type: text/plain\r\n\r\n" + postlink::eventMailBody(payload);
}

int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

struct HostileCase {
    const char* name;
    const char* mode;                   // the server's
    std::vector<std::string> mailbox;   // file names; "N.*" holds event mail N
    std::vector<std::string> events;    // written in the pass
    std::vector<std::string> remaining; // in the mailbox after the pass
    const char* said;                   // once in the log
    const char* command;                // a command the server gets
    int times;                          // this often
};
[[maybe_unused]] void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class HostilePop3 : public ::testing::TestWithParam<HostileCase> {};

} // namespace

TEST_P(HostilePop3, TheRunEndsInBoundedMemoryAndTakesTheGoodMails) {
    const HostileCase& c = GetParam();
    Installation inst;
    const fs::path box = inst.tempDir() / "pop3" / "box";
    fs::create_directories(box);
    for (const auto& name : c.mailbox) std::ofstream(box / name, std::ios::binary) << eventMail(std::stoi(name));
    const int port = peers::freePort(10000);
    peers::Child server;
    ASSERT_TRUE(server.start({"/usr/bin/python3", std::string(testpaths::sourceDir()) + "/tests/peers/hostile_pop3.py",
                              std::to_string(port), box.string(), kUser, kPass, c.mode},
                             inst.tempDir() / "pop3" / "server.out"));
    ASSERT_TRUE(server.waitForWord("ready"));
    inst.writeEmailCfg(port, 9, "NoDebug");

    const support::MeasuredRun r = support::runMeasured(inst.base() / "bin" / "postlink", 120);
    ASSERT_TRUE(r.finished) << inst.log();
    std::printf("[ memory ] %s: postlink's peak %ld kB\n", c.name, r.peakKb);
    if (support::kPeakMemoryIsOurs) {
        EXPECT_LT(r.peakKb, kMostMemoryKb);
    }
    EXPECT_EQ(inst.events(), c.events) << inst.log();
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(box)) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, c.remaining);
    const std::string log = inst.log();
    EXPECT_EQ(count(log, c.said), 1) << log;
    const std::string commands = peers::readAll(inst.tempDir() / "pop3" / "commands.log");
    EXPECT_EQ(count(commands, c.command), c.times) << commands;
}

INSTANTIATE_TEST_SUITE_P(Servers, HostilePop3,
                         ::testing::Values(
                             // Listed small, sent without end; a new login takes the others.
                             HostileCase{"EndlessRetrBeforeTwoGoodMails",
                                         "mailbox",
                                         {"1.endless", "2.eml", "3.eml"},
                                         {"Room 2- Light on.run", "Room 3- Light on.run"},
                                         {"1.endless"},
                                         "POP3: Message #1 (1.endless) goes on past the 4194304 bytes",
                                         "RETR 1\n",
                                         1},
                             // Listed as it is: never fetched.
                             HostileCase{"HugeMailBeforeTwoGoodMails",
                                         "mailbox",
                                         {"1.huge", "2.eml", "3.eml"},
                                         {"Room 2- Light on.run", "Room 3- Light on.run"},
                                         {"1.huge"},
                                         "POP3: Message #1 (1.huge) is 100000000 bytes, more than the 4194304 bytes",
                                         "RETR 1\n",
                                         0},
                             HostileCase{"EndlessList",
                                         "endless-list",
                                         {"1.eml"},
                                         {},
                                         {"1.eml"},
                                         "POP3: The server's list of messages is longer than 1048576 bytes",
                                         "RETR",
                                         0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A settings file too large to be one is named with the reader's reason.
TEST(PostlinkSettings, ARefusedEmailCfgIsNamedWithItsReason) {
    Installation inst;
    inst.writeEmailCfg(110, 25);
    const fs::path cfg = inst.base() / "email.cfg";
    std::ofstream(cfg, std::ios::app | std::ios::binary) << std::string(2 << 20, 'x');
    const auto size = fs::file_size(cfg);
    const RunOutcome r = inst.run("postlink", {});
    ASSERT_TRUE(r.finished);
    const std::string log = inst.log();
    EXPECT_NE(log.find("Error reading " + cfg.string() + ": " + std::to_string(size) +
                       " bytes, more than the 1048576 bytes this file may hold -> Email Service Not Active"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Can Not find"), std::string::npos) << log;
}

// An id listing without end ends the pass before anything is taken, and the
// pass still says it finished receiving.
TEST(PostlinkHostile, AnIdListingWithoutEndLeavesTheMailboxAndFinishesThePass) {
    Installation inst;
    const fs::path box = inst.tempDir() / "pop3" / "box";
    fs::create_directories(box);
    std::ofstream(box / "1.eml", std::ios::binary) << eventMail(1);
    const int port = peers::freePort(10000);
    peers::Child server;
    ASSERT_TRUE(server.start({"/usr/bin/python3", std::string(testpaths::sourceDir()) + "/tests/peers/hostile_pop3.py",
                              std::to_string(port), box.string(), kUser, kPass, "endless-uidl"},
                             inst.tempDir() / "pop3" / "server.out"));
    ASSERT_TRUE(server.waitForWord("ready"));
    inst.writeEmailCfg(port, 9);
    const RunOutcome r = inst.run("postlink", {});
    ASSERT_TRUE(r.finished) << inst.log();
    const std::string log = inst.log();
    EXPECT_EQ(count(log, "POP3: The server's list of message ids is longer than 1048576 bytes"), 1) << log;
    EXPECT_EQ(count(log, "Finished Receive Email Messages"), 1) << log;
    EXPECT_TRUE(inst.events().empty());
    EXPECT_TRUE(fs::exists(box / "1.eml"));
    EXPECT_EQ(count(peers::readAll(inst.tempDir() / "pop3" / "commands.log"), "RETR"), 0);
}
