// textrelay as a process in a temporary installation, the modem simulator
// on a pty at the other end.

#include "installation.h"
#include "modem_peer.h"

#include "gateways/textrelay/pdu.h"

#include <gtest/gtest.h>

#include <set>

#include <algorithm>
#include <memory>

TEST(Gateway, SendsEveryQueuedSmsAndRenamesIt) {
    for (bool pdu : {true, false}) {
        SCOPED_TRACE(pdu ? "PDU mode" : "text mode");
        Installation inst;
        Sim sim(pdu ? "" : "");
        inst.config(sim.server.slavePath(), pdu, 20000);
        inst.script(pdu ? kPduScript : kTextScript);
        inst.queue("48601111111-Alarm Door.txt", "+48601111111", "Alarm: Door,");
        inst.queue("48602222222-b.txt", "48602222222",
                   std::string("Ctrl\x1AZ and \x1B"
                               "ESC"));
        inst.queue("bad-number.txt", "123\"; AT+CMGD=1", "never sent");

        auto r = inst.run();
        ASSERT_TRUE(r.finished) << r.error.toStdString();
        EXPECT_EQ(r.exitCode, 0) << inst.log();
        EXPECT_EQ(inst.files("smsout"),
                  (std::vector<std::string>{"48601111111-Alarm Door.snt", "48602222222-b.snt", "bad-number.bad"}));
        EXPECT_NE(inst.log().find("Moved aside bad-number.txt"), std::string::npos);

        auto sent = sim.modem.sent();
        ASSERT_EQ(sent.size(), 2u);
        if (pdu) {
            auto first = textrelay::pdu::EncodePdu("48601111111", "Alarm: Door,");
            EXPECT_EQ(sent[0].argument, std::to_string(first.length));
            EXPECT_EQ(sent[0].body, first.pdu);
            EXPECT_EQ(sent[1].body, textrelay::pdu::EncodePdu("48602222222", "CtrlZ and ESC").pdu);
        } else {
            EXPECT_EQ(sent[0].argument, "\"+48601111111\"");
            EXPECT_EQ(sent[0].body, "Alarm: Door,");
            EXPECT_EQ(sent[1].argument, "\"+48602222222\"");
            EXPECT_EQ(sent[1].body, "CtrlZ and ESC");
        }
        // No command but the script's and the deletes reached the modem.
        for (const auto& c : sim.modem.commands()) EXPECT_EQ(c.find("CMGD"), std::string::npos) << c;
        EXPECT_FALSE(fs::exists(inst.base / "sms.blk"));
    }
}

TEST(Gateway, RegisteredSenderBecomesAnEventAndLeavesTheModem) {
    struct Case {
        const char* name;
        std::string faults;
        int answerMs = 20;
    };
    for (const Case& c : {Case{"plain", ""}, Case{"partial writes", "partial\n", kTrickleAnswerMs},
                          Case{"indices above 255", "first-index 300\n"}}) {
        SCOPED_TRACE(c.name);
        Installation inst;
        fs::create_directories(inst.base / "smsin" / "unregistered" / "other");
        std::string script = c.faults;
        script += "pdu " + deliver8("48601234567", "Hall; Light on; \t") + "\n";  // registered
        script += "pdu " + deliver8("48999888777", "Hall; Alarm off; \t") + "\n"; // stranger
        script += "pdu " + deliver8("601234567", "0102030405060708090A") + "\n";  // national form: registered
        Sim sim(script);
        inst.config(sim.server.slavePath(), true, 20000, {kRegistered}, c.answerMs);
        inst.script(kPduScript);

        auto r = inst.run();
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 0) << inst.log();
        EXPECT_EQ(inst.files("emails"), (std::vector<std::string>{"direct_event.run", "Hall- Light on.run"}));
        EXPECT_EQ(inst.read(inst.base / "emails" / "Hall- Light on.run"), "Hall; Light on\r\n");
        std::string direct = inst.read(inst.base / "emails" / "direct_event.run");
        EXPECT_EQ(direct.substr(0, 25), "SMS Event; Direct Event\r\n");
        EXPECT_NE(direct.find("Direct Event Dont change this file\r\n1\r\n2\r\n3\r\n"), std::string::npos);
        EXPECT_EQ(inst.files("smsin", "*.txt").size(), 2u);
        EXPECT_EQ(inst.files("smsin/unregistered/other").size(), 1u);
        EXPECT_TRUE(sim.modem.inbox().empty());
        int first = c.faults.find("300") != std::string::npos ? 300 : 1;
        auto deleted = sim.modem.deleted();
        std::sort(deleted.begin(), deleted.end());
        EXPECT_EQ(deleted, (std::vector<int>{first, first + 1, first + 2}));
    }
}

// Two installations on one machine, their textrelays running at the same
// time for the same user (one runtime folder): each talks to its own modem
// only, sends its own queue and stores its own received message.
TEST(Gateway, TwoInstallationsRunSideBySide) {
    struct Side {
        std::string faults, received, event, number, text;
        int answerMs;
    };
    const Side sides[] = {
        {"", "Hall; Light on; \t", "Hall- Light on.run", "+48601111111", "Alarm: Door", 20},
        {"partial\n", "Gate; Open; \t", "Gate- Open.run", "+48602222222", "Alarm: Window", kTrickleAnswerMs}};
    std::vector<std::unique_ptr<Installation>> insts;
    std::vector<std::unique_ptr<Sim>> sims;
    for (const Side& s : sides) {
        insts.push_back(std::make_unique<Installation>());
        sims.push_back(std::make_unique<Sim>(s.faults + "pdu " + deliver8("48601234567", s.received) + "\n"));
        Installation& inst = *insts.back();
        inst.config(sims.back()->server.slavePath(), true, 20000, {kRegistered}, s.answerMs);
        inst.script(kPduScript);
        inst.queue("a.txt", s.number, s.text);
    }
    support::TempDir runtime{"textrelay-rt"};
    setenv("DOMORA_RUNTIME_DIR", runtime.path().c_str(), 1);

    for (auto& inst : insts) inst->start();
    for (std::size_t i = 0; i < insts.size(); ++i) {
        SCOPED_TRACE("installation " + std::to_string(i));
        Installation& inst = *insts[i];
        const Side& s = sides[i];
        ASSERT_EQ(inst.end(), 0) << inst.log();
        const auto sent = sims[i]->modem.sent();
        ASSERT_EQ(sent.size(), 1u) << inst.log();
        EXPECT_EQ(sent[0].body, textrelay::pdu::EncodePdu(s.number.substr(1), s.text).pdu);
        EXPECT_EQ(inst.files("smsout"), std::vector<std::string>{"a.snt"});
        EXPECT_NE(inst.log().find("To: " + s.number.substr(1) + ": <" + s.text + ">"), std::string::npos) << inst.log();
        EXPECT_EQ(inst.files("emails"), std::vector<std::string>{s.event});
        EXPECT_EQ(inst.files("smsin", "*.txt").size(), 1u);
        EXPECT_EQ(sims[i]->modem.deleted(), std::vector<int>{1});
    }
}

// A message queued behind a listing that deleted messages is written to the
// modem once, also when the answer interval is longer than the pause after
// the deletes and the network takes its time to confirm the message.
TEST(Gateway, AMessageAfterAListingGoesOnce) {
    for (int answerMs : {20, 250}) {
        SCOPED_TRACE("answer interval " + std::to_string(answerMs));
        Installation inst;
        Sim sim("send-delay 600\npdu " + deliver8("48601234567", "Hall; Light on; \t") + "\n");
        inst.config(sim.server.slavePath(), true, 20000, {kRegistered}, answerMs, 1);
        inst.script(kPduScript);
        inst.queue("a.txt", "+48601111111", "Alarm: Door");
        auto r = inst.run();
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 0) << inst.log();
        EXPECT_EQ(sim.modem.deleted(), std::vector<int>{1});
        ASSERT_EQ(sim.modem.sent().size(), 1u) << inst.log();
        const auto commands = sim.modem.commands();
        EXPECT_EQ(std::count_if(commands.begin(), commands.end(),
                                [](const std::string& c) { return c.rfind("AT+CMGS=", 0) == 0; }),
                  1);
        EXPECT_EQ(inst.files("smsout"), std::vector<std::string>{"a.snt"});
    }
}

TEST(Gateway, JoinsInterleavedConcatenatedParts) {
    Installation inst;
    std::string script;
    script += "pdu " + deliver8("48601234567", "Hall; Li", 7, 2, 1) + "\n";
    script += "pdu " + deliver8("48601234567", "Gate; O", 0x1234, 2, 1, true) + "\n";
    script += "pdu " + deliver8("48601234567", "ght on; \t", 7, 2, 2) + "\n";
    script += "pdu " + deliver8("48601234567", "pen; \t", 0x1234, 2, 2, true) + "\n";
    script += "pdu " + deliver8("48601234567", "never comp", 9, 2, 1) + "\n"; // its other part is missing
    Sim sim(script);
    inst.config(sim.server.slavePath(), true, 20000, {kRegistered});
    inst.script(kPduScript);
    auto r = inst.run();
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << inst.log();
    EXPECT_EQ(inst.files("emails"), (std::vector<std::string>{"Gate- Open.run", "Hall- Light on.run"}));
    // The incomplete message stays on the SIM for a later run.
    ASSERT_EQ(sim.modem.inbox().size(), 1u);
    EXPECT_EQ(sim.modem.inbox()[0].index, 5);
}

TEST(Gateway, TextModeListingWaitsForItsFinalOk) {
    Installation inst;
    Sim sim(
        "partial\n"
        "text +48601234567|24/05/06,07:08:09+08|OK\n"
        "text +48601234567|24/05/06,07:08:10+08|second\n"
        "text +48999888777|24/05/06,07:08:11+08|stranger\n");
    inst.config(sim.server.slavePath(), false, 20000, {kRegistered}, kTrickleAnswerMs);
    inst.script(kTextScript);
    auto r = inst.run();
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << inst.log();
    auto stored = inst.files("smsin", "*.txt");
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(inst.read(inst.base / "smsin" / stored[0]), "OK\r\n");
    EXPECT_TRUE(inst.files("emails").empty());
    EXPECT_TRUE(sim.modem.inbox().empty());
}

TEST(Gateway, RefusedMessageIsMovedAsideAfterItsBound) {
    Installation inst;
    Sim sim("refuse-send\n");
    inst.config(sim.server.slavePath(), true, 20000);
    inst.script(kPduScript);
    inst.queue("a.txt", "+48601111111", "one");
    inst.queue("b.txt", "+48602222222", "two");
    auto r = inst.run();
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << inst.log();
    EXPECT_EQ(inst.files("smsout"), (std::vector<std::string>{"a.bad", "b.bad"}));
    EXPECT_NE(inst.log().find("Moved aside a.txt: refused by the modem: +CMS ERROR: 500"), std::string::npos);
}

TEST(Gateway, ModemThatNeverAcceptsEndsWithTheRunLimit) {
    for (const char* fault : {"silence\n", "error\n"}) {
        SCOPED_TRACE(fault);
        Installation inst;
        Sim sim(fault);
        inst.config(sim.server.slavePath(), true, 1500);
        inst.script(kPduScript);
        inst.queue("a.txt", "+48601111111", "one");
        auto r = inst.run();
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(inst.files("smsout"), (std::vector<std::string>{"a.txt"}));
        EXPECT_TRUE(fs::exists(inst.base / "sms.blk"));
    }
}

// A modem that lists its messages but never ends the listing, with a run
// limit longer than the minute after which the list command is written
// again: that second list command does not give the run a new limit, so
// the run ends at its limit with code 1, the messages on the SIM and the
// queued one where they were.
TEST(Gateway, AListingThatNeverEndsEndsTheRunAtItsLimit) {
    Installation inst;
    Sim sim("unfinished-listing\npdu " + deliver8("48601234567", "Hall; Light on; \t") + "\n");
    inst.config(sim.server.slavePath(), true, 90000, {kRegistered});
    inst.script(kPduScript);
    inst.queue("a.txt", "+48601111111", "Alarm: Door");
    inst.start();
    // Far past the limit, within the test's own time-out.
    EXPECT_EQ(inst.end(), 1) << inst.log();
    const auto commands = sim.modem.commands();
    EXPECT_EQ(std::count_if(commands.begin(), commands.end(),
                            [](const std::string& c) { return c.rfind("AT+CMGL", 0) == 0; }),
              2)
        << "written at the start and once more a minute later";
    EXPECT_EQ(sim.modem.inbox().size(), 1u);
    EXPECT_TRUE(inst.files("emails").empty());
    EXPECT_EQ(inst.files("smsout"), std::vector<std::string>{"a.txt"});
}

// Each message the modem confirms gives the next its own run limit: four
// messages, each confirmed a second after its body, go out within a limit
// of three seconds.
TEST(Gateway, EachConfirmedMessageGivesTheNextItsOwnRunLimit) {
    Installation inst;
    Sim sim("send-delay 1000\n");
    inst.config(sim.server.slavePath(), true, 3000);
    inst.script(kPduScript);
    for (char c : std::string("abcd")) inst.queue(std::string(1, c) + ".txt", "+4860111111" + std::string(1, c - 'a' + '1'), "Alarm");
    const auto r = inst.run();
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << inst.log();
    EXPECT_EQ(sim.modem.sent().size(), 4u);
    EXPECT_EQ(inst.files("smsout"), (std::vector<std::string>{"a.snt", "b.snt", "c.snt", "d.snt"}));
}

TEST(Gateway, PortThatCannotBeOpenedEndsWithCode2) {
    Installation inst;
    inst.config((inst.base / "no-such-tty").string(), true, 20000);
    inst.script(kPduScript);
    auto r = inst.run();
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(inst.log().find("Can not Connect to: " + (inst.base / "no-such-tty").string()), std::string::npos);
}

// Two outbox files of one name as text, one written in code page bytes (as
// a program of the Windows world names it), the other in UTF-8: each is a
// file of its own, kept under the bytes it was listed by. Both are sent,
// once each, in one run, and each is marked sent under its own bytes;
// nothing clashes and nothing is said against either.
TEST(Gateway, AnOutboxFileNamedInCodePageBytesIsSentUnderItsOwnBytes) {
    Installation inst;
    Sim sim("");
    inst.config(sim.server.slavePath(), true, 20000);
    inst.script(kPduScript);
    fs::create_directories(inst.base / "smsout");
    const std::string page = "48601111111-\xAF\xF3\xB3w";                 // "Żółw" in code page 1250
    const std::string utf8 = "48601111111-\xC5\xBB\xC3\xB3\xC5\x82w"; // the same in UTF-8
    for (const auto& [stem, text] : {std::pair{page, std::string("Alarm: Door")}, std::pair{utf8, std::string("Alarm: Gate")}}) {
        const fs::path file = inst.base / "smsout" / (stem + ".txt");
        std::ofstream(file, std::ios::binary) << "+48601111111\r\n" << text << "\r\n";
        fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::seconds(10));
    }
    const auto r = inst.run();
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << inst.log();
    std::multiset<std::string> sent;
    for (const auto& m : sim.modem.sent()) sent.insert(m.body);
    EXPECT_EQ(sent, (std::multiset<std::string>{textrelay::pdu::EncodePdu("48601111111", "Alarm: Door").pdu,
                                                textrelay::pdu::EncodePdu("48601111111", "Alarm: Gate").pdu}))
        << inst.log();
    std::set<std::string> onDisk;
    for (const auto& e : fs::directory_iterator(inst.base / "smsout")) onDisk.insert(e.path().filename());
    EXPECT_EQ(onDisk, (std::set<std::string>{page + ".snt", utf8 + ".snt"}));
    EXPECT_EQ(inst.log().find("Can not"), std::string::npos) << inst.log();
}

// emails/, logs/ and temp/ made links to another disk by an administrator
// are the installation's folders: the event of a registered sender is named
// in emails/ behind its link, once, and the log is written behind logs/.
TEST(Gateway, FoldersThatAreLinksToAnotherDiskAreTheInstallationsFolders) {
    Installation inst;
    support::TempDir other{"textrelay-disk"};
    for (const char* folder : {"emails", "logs", "temp"}) {
        fs::remove_all(inst.base / folder);
        fs::create_directories(other.path() / folder);
        fs::create_directory_symlink(other.path() / folder, inst.base / folder);
    }
    Sim sim("pdu " + deliver8("48601234567", "Hall; Light on; \t") + "\n");
    inst.config(sim.server.slavePath(), true, 20000, {kRegistered});
    inst.script(kPduScript);
    auto r = inst.run();
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << inst.log();
    EXPECT_EQ(support::listedTexts(other.path() / "emails"), std::vector<std::string>{"Hall- Light on.run"})
        << inst.log();
    EXPECT_NE(inst.read(other.path() / "logs" / "sms.log").find("Hall; Light on"), std::string::npos) << inst.log();
    EXPECT_TRUE(sim.modem.inbox().empty());
    for (const char* folder : {"emails", "logs", "temp"}) EXPECT_TRUE(fs::is_symlink(inst.base / folder));
}
