// textrelay as a process and the note of the messages it took from the SIM
// ("sms.taken"): what makes a message the one noted, and a note that cannot
// be written.

#include "installation.h"
#include "modem_peer.h"

#include "gateways/textrelay/messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>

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
