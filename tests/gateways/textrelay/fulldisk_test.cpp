// textrelay with its installation on a small disk that is full: a received
// SMS stays on the modem until every file it makes is written whole, a
// queued SMS is still sent, the log says why, and the next run after the
// disk has room again does the rest without a person.

#include "installation.h"
#include "modem_peer.h"

#include "gateways/textrelay/settings.h"
#include "support/fulldisk.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <unistd.h>

namespace {

// Every entry of a folder, hidden ones included: nothing half-made may stay.
std::vector<std::string> everything(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        out.push_back(it->path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

TEST(FullDisk, AReceivedSmsStaysOnTheModemUntilItsFilesAreWrittenWhole) {
    if (::geteuid() != 0) GTEST_SKIP() << "a private mount needs root";
    struct Case {
        const char* name;
        std::size_t room; // bytes left on the disk
    };
    // One page takes the inbox copy but not the event file as well.
    for (const Case& c : {Case{"no room at all", 0}, Case{"room for one file of two", 4096}}) {
        SCOPED_TRACE(c.name);
        Installation inst;
        support::TempDir runtime{"textrelay-rt"};
        setenv("DOMORA_RUNTIME_DIR", runtime.path().c_str(), 1);
        support::SmallDisk disk(inst.base, 512);
        ASSERT_TRUE(disk.ok()) << disk.error();
        inst.layOut();
        // A run before (its modem away) leaves what every run keeps: the
        // lock, the form texts and a log whose last block has room for a
        // few lines.
        inst.config((inst.base / "no-modem").string(), true, 20000);
        ASSERT_EQ(inst.run().exitCode, 2) << inst.log();

        Sim sim("pdu " + deliver8("48601234567", "Hall; Light on; \t") + "\n");
        inst.config(sim.server.slavePath(), true, 20000, {kRegistered});
        inst.script(kPduScript);
        inst.queue("48601111111-a.txt", "+48601111111", "Alarm: Door");
        fs::create_directories(inst.base / "emails");
        ASSERT_TRUE(disk.fill());
        ASSERT_TRUE(disk.giveBack(c.room));

        auto r = inst.run();
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 0) << inst.log();
        // On the modem still, and never asked to delete it.
        EXPECT_EQ(sim.modem.inbox().size(), 1u);
        EXPECT_TRUE(sim.modem.deleted().empty());
        EXPECT_EQ(everything(inst.base / "smsin"), std::vector<std::string>{});
        EXPECT_EQ(everything(inst.base / "emails"), std::vector<std::string>{});
        const std::string log = inst.log();
        EXPECT_NE(log.find("it stays on the SIM"), std::string::npos) << log;
        // The line names the folder that had no room.
        EXPECT_NE(log.find(c.room == 0 ? "Can not store the message in smsin: "
                                       : "Can not store the events of the message in emails: "),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find(std::strerror(ENOSPC)), std::string::npos) << log;
        ASSERT_GE(log.size(), 2u);
        EXPECT_EQ(log.substr(log.size() - 2), "\r\n") << "a line cut in the log";
        // The queued message needs no room to go: it went, once.
        ASSERT_EQ(sim.modem.sent().size(), 1u);
        EXPECT_EQ(inst.files("smsout"), std::vector<std::string>{"48601111111-a.snt"});

        disk.free();
        // What a run killed between writing and naming would leave: gone
        // with the next start.
        for (const char* folder : {"emails", "smsin"})
            ASSERT_TRUE(common::writeLines(inst.base / folder / ".textrelay-staged_", {"Hall; Light on"},
                                           common::Durability::Snapshot));
        r = inst.run();
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 0) << inst.log();
        EXPECT_TRUE(sim.modem.inbox().empty());
        EXPECT_EQ(sim.modem.deleted(), std::vector<int>{1});
        const auto stored = inst.files("smsin", "*.txt");
        ASSERT_EQ(everything(inst.base / "smsin"), stored);
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(inst.read(inst.base / "smsin" / stored[0]), "Hall; Light on; \t\r\n");
        EXPECT_EQ(everything(inst.base / "emails"), std::vector<std::string>{"Hall- Light on.run"});
        EXPECT_EQ(inst.read(inst.base / "emails/Hall- Light on.run"), "Hall; Light on\r\n");
        EXPECT_EQ(sim.modem.sent().size(), 1u);
    }
}

// The message log on a full disk: a line that does not fit whole is not
// written at all, and the next one after the disk has room follows the
// earlier lines.
TEST(FullDisk, TheMessageLogKeepsWholeLines) {
    if (::geteuid() != 0) GTEST_SKIP() << "a private mount needs root";
    support::TempDir base{"textrelay-log"};
    support::SmallDisk disk(base.path(), 256);
    ASSERT_TRUE(disk.ok()) << disk.error();
    textrelay::SmsLog log(base.path());
    const std::string first = log.write("before") + "\r\n";
    ASSERT_TRUE(disk.fill());
    // More than is left of the block the first line began.
    try {
        log.write(std::string(4090, 'x'));
        ADD_FAILURE() << "a line the disk cannot take was reported written";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(std::strerror(ENOSPC)), std::string::npos) << e.what();
    }
    EXPECT_EQ(common::readFile(log.path()).value_or(""), first);
    disk.free();
    const std::string after = log.write("after") + "\r\n";
    EXPECT_EQ(common::readFile(log.path()).value_or(""), first + after);
}
