// textrelay as a process with files where it expects other things: a port
// name that is no serial line, and a log that is a pipe.

#include "installation.h"
#include "modem_peer.h"

#include "gateways/textrelay/messages.h"
#include "gateways/textrelay/pdu.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

// A port name that is no serial line: a regular file (its bytes would pass
// for the modem's answers, and the commands would land in it) or a device
// without line settings (/dev/zero, endless NULs). Neither is a modem: the
// run ends with code 2, nothing is written to it and the queued message
// waits for a run on a modem.
TEST(OddFiles, APortThatIsNoSerialLineIsNeverTakenForAModem) {
    const std::string answers = "\r\nOK\r\n\r\nOK\r\n> \r\n+CMGS: 1\r\n\r\nOK\r\n";
    struct Case {
        const char* name;
        bool regular;
    };
    for (const Case& c : {Case{"a regular file", true}, Case{"/dev/zero", false}}) {
        SCOPED_TRACE(c.name);
        Installation inst;
        const fs::path port = c.regular ? inst.base / "modem" : fs::path("/dev/zero");
        if (c.regular) common::replaceFileAtomically(port, answers, common::Durability::Snapshot);
        inst.config(port.string(), true, 20000);
        inst.script(kPduScript);
        inst.queue("a.txt", "+48601111111", "Alarm: Door");
        const auto r = inst.run();
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 2) << inst.log();
        EXPECT_NE(inst.log().find("Can not Connect to: " + port.string()), std::string::npos) << inst.log();
        if (c.regular) {
            EXPECT_EQ(inst.read(port), answers) << "nothing written to it";
        }
        EXPECT_EQ(inst.files("smsout"), std::vector<std::string>{"a.txt"});
    }
}

// The log "logs/sms.log" is a pipe no one reads: opening it to write would
// wait for ever. The run goes on without it and does its work: the received
// message becomes its event and leaves the SIM, the queued one is sent, and
// the script completes.
TEST(OddFiles, ALogThatIsAPipeIsLeftAsideAndTheRunDoesItsWork) {
    Installation inst;
    const fs::path pipe = inst.base / "logs/sms.log";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    Sim sim("pdu " + deliver8("48601234567", "Hall; Light on; \t") + "\n");
    inst.config(sim.server.slavePath(), true, 20000, {kRegistered});
    inst.script(kPduScript);
    inst.queue("a.txt", "+48601111111", "Alarm: Door");
    inst.start();
    // Completed (0), not ended by the run limit (1) nor hung (-1).
    EXPECT_EQ(inst.end(), 0);
    EXPECT_EQ(inst.files("emails"), std::vector<std::string>{"Hall- Light on.run"});
    EXPECT_EQ(sim.modem.deleted(), std::vector<int>{1});
    EXPECT_EQ(sim.modem.sent().size(), 1u);
    EXPECT_EQ(inst.files("smsout"), std::vector<std::string>{"a.snt"});
    EXPECT_TRUE(fs::is_fifo(pipe)) << "the log stays the pipe it was";
}

// The log "logs/sms.log", the note of taken messages "sms.taken" or the
// run's marker "sms.blk" is a link to a file outside the installation, a
// pipe or a folder: none is the program's own. Said once (the log where the
// program's output goes, the note and the marker in the log), nothing is
// written through the link (its file keeps its bytes and its time), and each
// stays what it was, also after the run. The queued message is sent either
// way; without its log the received one becomes its event, without its note
// it stays on the SIM (a message noted before would be taken again).
TEST(OddFiles, ALogNoteOrMarkerThatIsNotItsOwnFileIsSaidOnceAndNothingIsWrittenThrough) {
    using support::OddKind;
    enum class Which { Log, Note, Marker };
    for (const Which which : {Which::Log, Which::Note, Which::Marker})
        for (const OddKind kind : {OddKind::LinkOutside, OddKind::Fifo, OddKind::Folder}) {
            SCOPED_TRACE(std::string(which == Which::Log    ? "the log, "
                                     : which == Which::Note ? "the note, "
                                                            : "the marker, ") +
                         support::oddKindName(kind));
            Installation inst;
            support::TempDir elsewhere("textrelay-outside");
            const fs::path outside = elsewhere.path() / "target";
            const fs::path odd = which == Which::Log    ? inst.base / "logs" / "sms.log"
                                 : which == Which::Note ? inst.base / textrelay::kTakenNote
                                                        : inst.base / "sms.blk";
            support::makeOdd(kind, odd, outside);
            const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
            if (kind == OddKind::LinkOutside) fs::last_write_time(outside, old);
            Sim sim("pdu " + deliver8("48601234567", "Hall; Light on; \t") + "\n");
            inst.config(sim.server.slavePath(), true, 20000, {kRegistered});
            inst.script(kPduScript);
            inst.queue("a.txt", "+48601111111", "Alarm: Door");
            const fs::path said = elsewhere.path() / "stderr.txt";
            {
                support::StderrTo capture(said);
                inst.start();
                EXPECT_EQ(inst.end(), 0);
            }
            const std::string err = support::readText(said);
            EXPECT_TRUE(support::oddUntouched(kind, odd, outside));
            if (kind == OddKind::LinkOutside) {
                EXPECT_EQ(fs::last_write_time(outside), old);
            }
            EXPECT_EQ(sim.modem.sent().size(), 1u);
            EXPECT_EQ(inst.files("smsout"), std::vector<std::string>{"a.snt"});
            if (which == Which::Log) {
                std::size_t n = 0;
                for (auto at = err.find(odd.string() + ": "); at != std::string::npos;
                     at = err.find(odd.string() + ": ", at + 1))
                    ++n;
                EXPECT_EQ(n, 1u) << err;
            } else {
                const std::string log = inst.log();
                const std::string line = which == Which::Note ? "Can not read sms.taken: " + odd.string() + ": "
                                                              : odd.string() + ": ";
                EXPECT_NE(log.find(line), std::string::npos) << log;
                EXPECT_EQ(log.find(line), log.rfind(line)) << log;
            }
            if (which == Which::Note) {
                EXPECT_TRUE(inst.files("emails").empty());
                EXPECT_TRUE(sim.modem.deleted().empty());
            } else {
                EXPECT_EQ(inst.files("emails"), std::vector<std::string>{"Hall- Light on.run"});
                EXPECT_EQ(sim.modem.deleted(), std::vector<int>{1});
            }
        }
}

// Outbox items named like messages that are none: a pipe, a link to a file
// outside, a folder. Each is said once and set aside into smsout/failed/ as
// what it is (the link itself, nothing read through it); the message beside
// them is sent. Where smsout/failed is a link to a folder outside, the items
// stay where they are, said once, and nothing lands outside.
TEST(OddFiles, OutboxItemsThatAreNoFilesAreSaidOnceAndSetAside) {
    using support::OddKind;
    for (const bool failedIsALink : {false, true}) {
        SCOPED_TRACE(failedIsALink ? "smsout/failed a link outside" : "smsout/failed a folder");
        Installation inst;
        support::TempDir elsewhere("textrelay-outside");
        Sim sim("");
        inst.config(sim.server.slavePath(), true, 20000);
        inst.script(kPduScript);
        inst.queue("b.txt", "+48601111111", "Alarm: Door");
        const std::vector<std::pair<std::string, OddKind>> odd = {
            {"a.txt", OddKind::Fifo}, {"c.txt", OddKind::LinkOutside}, {"d.txt", OddKind::Folder}};
        const fs::path outside = elsewhere.path() / "target";
        for (const auto& [name, kind] : odd) support::makeOdd(kind, inst.base / "smsout" / name, outside);
        if (failedIsALink) {
            fs::create_directory(elsewhere.path() / "failed");
            fs::create_directory_symlink(elsewhere.path() / "failed", inst.base / "smsout" / "failed");
        }
        inst.start();
        EXPECT_EQ(inst.end(), 0);
        ASSERT_EQ(sim.modem.sent().size(), 1u) << inst.log();
        EXPECT_EQ(sim.modem.sent()[0].body, textrelay::pdu::EncodePdu("48601111111", "Alarm: Door").pdu);
        const std::string log = inst.log();
        for (const auto& [name, kind] : odd) {
            SCOPED_TRACE(name);
            const std::string said = "Can not send smsout/" + name + ": ";
            EXPECT_NE(log.find(said), std::string::npos) << log;
            EXPECT_EQ(log.find(said), log.rfind(said)) << log;
            const fs::path where = failedIsALink ? inst.base / "smsout" / name : inst.base / "smsout" / "failed" / name;
            EXPECT_TRUE(support::oddUntouched(kind, where, outside));
            if (failedIsALink) {
                EXPECT_NE(log.find("smsout/failed is not a folder, so it stays where it is"), std::string::npos) << log;
            } else {
                EXPECT_FALSE(fs::exists(fs::symlink_status(inst.base / "smsout" / name)));
            }
        }
        if (failedIsALink) {
            EXPECT_TRUE(fs::is_empty(elsewhere.path() / "failed"));
        }
        EXPECT_EQ(support::readText(outside), "outside\n");
    }
}
