// textrelay as a process and the note of the messages it took from the SIM
// ("sms.taken"): what makes a message the one noted, and a note that cannot
// be written.

#include "support/files.h"
#include "installation.h"
#include "modem_peer.h"

#include "gateways/textrelay/messages.h"

#include <gtest/gtest.h>

#include "common/diskname.h"

#include <algorithm>
#include <map>
#include <atomic>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The named files of a folder (no hidden staged ones).
std::vector<std::string> named(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        if (it->is_regular_file() && it->path().filename().string()[0] != '.')
            out.push_back(it->path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

// Two messages from one sender in one second, alike but for their text: the
// first was taken and deleted, and the second came to the same place on the
// SIM before the next run. The second is a message of its own and runs.
TEST(TakenSms, TwoSmsAlikeButForTheirTextBothRun) {
    struct Case {
        const char* name;
        bool pdu;
        std::string first, second;
    };
    const std::string header = "text +48601234567|24/05/06,07:08:09+08|";
    for (const Case& c : {Case{"PDU mode", true, "pdu " + deliver8("48601234567", "Hall; Light on; \t"),
                               "pdu " + deliver8("48601234567", "Gate; Open; \t")},
                          Case{"text mode", false, header + "Hall; Light on", header + "Gate; Open"}}) {
        SCOPED_TRACE(c.name);
        Installation inst;
        inst.script(c.pdu ? kPduScript : kTextScript);
        for (const std::string& inbox : {c.first, c.second}) {
            Sim sim(inbox + "\n");
            inst.config(sim.server.slavePath(), c.pdu, 20000, {kRegistered});
            const auto r = inst.run();
            ASSERT_TRUE(r.finished);
            EXPECT_EQ(r.exitCode, 0) << inst.log();
            EXPECT_EQ(sim.modem.deleted(), std::vector<int>{1}) << inst.log();
        }
        std::multiset<std::string> stored;
        for (const auto& name : named(inst.base / "smsin")) stored.insert(inst.read(inst.base / "smsin" / name));
        EXPECT_EQ(stored, (c.pdu ? std::multiset<std::string>{"Hall; Light on; \t\r\n", "Gate; Open; \t\r\n"}
                                 : std::multiset<std::string>{"Hall; Light on\r\n", "Gate; Open\r\n"}))
            << inst.log();
        if (c.pdu) {
            EXPECT_EQ(named(inst.base / "emails"), (std::vector<std::string>{"Gate- Open.run", "Hall- Light on.run"}));
        }
    }
}

// The note cannot be written when a message comes (a folder stands at its
// name): the message is not taken. None of its files gets a name and it
// stays on the SIM; once the note can be written, the next listing of the
// same run takes it, once.
TEST(TakenSms, AMessageWhoseNoteFailsIsTakenOnceTheNoteCanBeWritten) {
    Installation inst;
    Sim sim("pdu " + deliver8("48601234567", "Hall; Light on; \t") + "\n");
    inst.config(sim.server.slavePath(), true, 20000, {kRegistered});
    std::vector<std::string> script = kPduScript;
    const std::vector<std::string> listAgain = {">AT+CMGL=4", "<%OK"};
    script.insert(script.begin() + 6, listAgain.begin(), listAgain.end());
    inst.script(script);
    const fs::path note = inst.base / textrelay::kTakenNote;

    int listings = 0, deletes = 0, deletesBefore = -1;
    std::vector<std::string> emailsBefore, smsinBefore;
    sim.modem.onCommand([&](const std::string& command) {
        if (command.rfind("AT+CMGD=", 0) == 0) ++deletes;
        if (command.rfind("AT+CMGL", 0) != 0) return true;
        if (++listings == 1) {
            fs::create_directories(note / "in the way");
        } else if (listings == 2) {
            // What the first listing left: the program waits for this answer.
            emailsBefore = named(inst.base / "emails");
            smsinBefore = named(inst.base / "smsin");
            deletesBefore = deletes;
            fs::remove_all(note);
        }
        return true;
    });
    const auto r = inst.run();
    sim.modem.onCommand({});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << inst.log();
    ASSERT_EQ(listings, 2) << inst.log();
    EXPECT_TRUE(emailsBefore.empty()) << "named while unnoted";
    EXPECT_TRUE(smsinBefore.empty()) << "named while unnoted";
    EXPECT_EQ(deletesBefore, 0) << "deleted while unnoted";
    EXPECT_NE(inst.log().find("Can not note the message as taken: "), std::string::npos) << inst.log();
    EXPECT_EQ(named(inst.base / "emails"), std::vector<std::string>{"Hall- Light on.run"}) << inst.log();
    EXPECT_EQ(named(inst.base / "smsin").size(), 1u);
    EXPECT_EQ(sim.modem.deleted(), std::vector<int>{1});
    EXPECT_TRUE(sim.modem.inbox().empty());
}

// A message in two parts whose event is named by 125 Polish letters (two
// bytes each on disk), one whose event holds 80 "€" (three bytes), then an
// ordinary one: each name is shortened between two letters to fit the disk,
// every event and inbox copy is written once, and the SIM is emptied.
TEST(TakenSms, EventsNamedInLettersOfSeveralBytesFitTheDiskAndTheSimEmpties) {
    Installation inst;
    const std::string longEvent = "Salon; " + support::polishLetters(125) + "; \t";
    const std::string euroEvent = "Hall; " + std::string(80, '\x80') + "; \t";
    std::string script;
    script += "pdu " + deliver8("48601234567", longEvent.substr(0, 70), 7, 2, 1) + "\n";
    script += "pdu " + deliver8("48601234567", longEvent.substr(70), 7, 2, 2) + "\n";
    script += "pdu " + deliver8("48601234567", euroEvent) + "\n";
    script += "pdu " + deliver8("48601234567", "Gate; Open; \t") + "\n";
    Sim sim(script);
    inst.config(sim.server.slavePath(), true, 20000, {kRegistered});
    inst.script(kPduScript);
    const auto r = inst.run();
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << inst.log();
    EXPECT_TRUE(sim.modem.inbox().empty()) << inst.log();
    EXPECT_EQ(sim.modem.deleted().size(), 4u) << inst.log();
    std::map<std::string, int> events;
    for (const auto& name : named(inst.base / "emails")) {
        EXPECT_LE(name.size(), 255u) << name;
        ++events[inst.read(common::listedPath(inst.base / "emails", name))];
    }
    EXPECT_EQ(events, (std::map<std::string, int>{{"Salon; " + support::polishLetters(125) + "\r\n", 1},
                                                   {"Hall; " + std::string(80, '\x80') + "\r\n", 1},
                                                   {"Gate; Open\r\n", 1}}))
        << inst.log();
    EXPECT_EQ(named(inst.base / "smsin").size(), 3u) << inst.log();
    EXPECT_EQ(inst.log().find("Can not"), std::string::npos) << inst.log();
    // The next run finds nothing to do, and the note of taken messages goes.
    ASSERT_EQ(inst.run().exitCode, 0) << inst.log();
    EXPECT_EQ(named(inst.base / "emails").size(), 3u);
    EXPECT_FALSE(fs::exists(inst.base / textrelay::kTakenNote));
}

// A note of taken messages that is there but cannot be read (mode 000, the
// gateway no superuser): no message is taken or deleted, said once, and the
// note keeps its bytes, mode and time; readable again, the message runs once.
TEST(TakenSms, ANoteThatCannotBeReadStopsTakingAndIsLeftAsItIs) {
    Installation inst;
    Sim sim("pdu " + deliver8("48601234567", "Hall; Light on; \t") + "\n");
    inst.config(sim.server.slavePath(), true, 20000, {kRegistered});
    inst.script(kPduScript);
    const fs::path note = inst.base / textrelay::kTakenNote;
    const std::string noted = "1 48600000000 26_01_01 00_00_00_00 0123456789abcdef\n";
    std::ofstream(note, std::ios::binary) << noted;
    fs::permissions(note, fs::perms::none);
    const auto written = fs::last_write_time(note);
    const fs::path bin = inst.base / "bin";
    // As the user nobody when root: the installation and the line become nobody's.
    if (::geteuid() == 0) ::chmod(sim.server.slavePath().c_str(), 0666);
    ASSERT_TRUE(support::giveToNobody(inst.dir.path()));
    auto runOnce = [&] {
        support::Child run;
        run.startAsOrdinaryUser(bin, (bin / "textrelay").string());
        return run.end();
    };
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE("run " + std::to_string(pass + 1));
        EXPECT_EQ(runOnce(), 0) << inst.log();
        EXPECT_TRUE(sim.modem.deleted().empty()) << inst.log();
        EXPECT_EQ(sim.modem.inbox().size(), 1u);
        EXPECT_TRUE(named(inst.base / "emails").empty());
        EXPECT_TRUE(named(inst.base / "smsin").empty());
        ASSERT_TRUE(fs::exists(note));
        EXPECT_EQ(fs::status(note).permissions(), fs::perms::none);
        EXPECT_EQ(fs::last_write_time(note), written);
        EXPECT_EQ(inst.read(note), noted);
    }
    const std::string log = inst.log();
    EXPECT_NE(log.find("Can not read sms.taken: "), std::string::npos) << log;
    EXPECT_NE(log.find("Permission denied; no message is taken until it can be read"), std::string::npos) << log;
    fs::permissions(note, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(runOnce(), 0) << inst.log();
    EXPECT_EQ(sim.modem.deleted(), std::vector<int>{1}) << inst.log();
    EXPECT_EQ(named(inst.base / "emails"), std::vector<std::string>{"Hall- Light on.run"});
}
