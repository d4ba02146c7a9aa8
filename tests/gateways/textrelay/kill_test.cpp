// textrelay killed outright (SIGKILL) at points of a pass that takes six
// messages from the SIM (one of them in two parts): as it stages their
// files, as it notes them taken, as it names them, before and between the
// deletes. After the next pass every message's event file and inbox copy
// exist exactly once, nothing half-made is left and the SIM is empty; the
// pass after that finds nothing to do and the note of taken messages goes.

#include "installation.h"
#include "modem_peer.h"
#include "support/killpoint.h"

#include "gateways/textrelay/messages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <optional>
#include <set>


namespace {

using support::killNow;

// Kills the copy at the n-th file system event of a kind in the folders the
// pass writes: a staged file made, a file given its name, the note of taken
// messages written.
enum class Kind { Staged, Named, Noted };
std::vector<support::FileKill::Watch> watched(const fs::path& base) {
    return {{base, IN_CREATE | IN_MOVED_TO},
            {base / "emails", IN_CREATE | IN_MOVED_TO},
            {base / "smsin", IN_CREATE | IN_MOVED_TO}};
}
support::FileKill::Counts counting(Kind kind) {
    return [kind](std::size_t watch, const inotify_event& e) {
        const std::string name = e.len ? e.name : "";
        switch (kind) {
        case Kind::Staged: return (e.mask & IN_CREATE) && name.rfind(textrelay::kStagedStem, 0) == 0;
        case Kind::Named:
            return watch != 0 && (e.mask & IN_CREATE) && !name.empty() && name[0] != '.' &&
                   name.find('~') == std::string::npos;
        case Kind::Noted: return watch == 0 && (e.mask & IN_MOVED_TO) && name == textrelay::kTakenNote;
        }
        return false;
    };
}

// Every file of a folder, hidden ones included, but the working names
// ("*.~PID-N") of a writer killed before it gave a file its first name: not
// a message's, and the start's clean-up of working files takes them.
std::vector<std::string> everything(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        if (it->is_regular_file() && it->path().filename().string().find(".~") == std::string::npos)
            out.push_back(it->path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

TEST(KilledInAPass, EverySmsBecomesItsEventsOnce) {
    // Six messages of one sender in one second: five single ones and one
    // in two parts; each is one event.
    std::string inbox;
    std::set<std::string> texts, events;
    for (int i = 1; i <= 5; ++i) {
        const std::string text = "Kitchen; S" + std::to_string(i) + "; \t";
        inbox += "pdu " + deliver8("48601234567", text) + "\n";
        texts.insert(text + "\r\n");
        events.insert("Kitchen- S" + std::to_string(i) + ".run");
    }
    inbox += "pdu " + deliver8("48601234567", "Kitchen; ", 7, 2, 1) + "\n";
    inbox += "pdu " + deliver8("48601234567", "S6; \t", 7, 2, 2) + "\n";
    texts.insert("Kitchen; S6; \t\r\n");
    events.insert("Kitchen- S6.run");

    struct Point {
        std::string name;
        Kind kind = Kind::Named;
        int n = 0;         // the n-th file event, or
        int deleteAt = 0;  // the n-th AT+CMGD
        bool lost = false; // that AT+CMGD never reaches the modem
    };
    using K = Kind;
    const std::vector<Point> points = {
        {"first file staged", K::Staged, 1},
        {"third file staged", K::Staged, 3},
        {"first message noted", K::Noted, 1},
        {"third note written", K::Noted, 3},
        {"sixth note written", K::Noted, 6},
        {"last note written", K::Noted, 12},
        {"first file named", K::Named, 1},
        {"fifth file named", K::Named, 5},
        {"eighth file named", K::Named, 8},
        {"last file named", K::Named, 12},
        {"every file named, no delete out", K::Named, 0, 1, true},
        {"first delete done", K::Named, 0, 1},
        {"fourth delete out, not done", K::Named, 0, 4, true},
        {"last delete done", K::Named, 0, 7},
    };
    for (const Point& at : points) {
        SCOPED_TRACE("killed at: " + at.name);
        Installation inst;
        Sim sim(inbox);
        inst.config(sim.server.slavePath(), true, 20000, {kRegistered});
        inst.script(kPduScript);

        std::atomic<bool> killedAtDelete{false};
        int deletes = 0;
        sim.modem.onCommand([&](const std::string& command) {
            if (at.deleteAt == 0 || killedAtDelete || command.rfind("AT+CMGD=", 0) != 0) return true;
            if (++deletes < at.deleteAt) return true;
            // Said before the kill: end() returns as soon as the copy is dead.
            killedAtDelete = true;
            killNow(inst.pid());
            return !at.lost;
        });
        std::optional<support::FileKill> kill;
        if (at.deleteAt == 0) kill.emplace(watched(inst.base), counting(at.kind), at.n, [&] { return inst.pid(); });
        inst.start();
        inst.end();
        if (kill) kill->stop();
        const bool fired = kill ? kill->fired() : killedAtDelete.load();
        EXPECT_TRUE(fired) << "the pass never came to the point: " << inst.log();
        sim.modem.onCommand({});

        // The next pass, then one more that must find nothing to do.
        for (int pass = 2; pass <= 3; ++pass) {
            SCOPED_TRACE("pass " + std::to_string(pass));
            const auto r = inst.run();
            ASSERT_TRUE(r.finished);
            EXPECT_EQ(r.exitCode, 0) << inst.log();
            EXPECT_TRUE(sim.modem.inbox().empty()) << inst.log();
            EXPECT_EQ(everything(inst.base / "emails"), std::vector<std::string>(events.begin(), events.end()))
                << inst.log();
            std::multiset<std::string> stored;
            for (const auto& name : everything(inst.base / "smsin")) stored.insert(inst.read(inst.base / "smsin" / name));
            EXPECT_EQ(stored, std::multiset<std::string>(texts.begin(), texts.end())) << inst.log();
        }
        EXPECT_FALSE(fs::exists(inst.base / textrelay::kTakenNote)) << inst.read(inst.base / textrelay::kTakenNote);
    }
}

// The modem's line hangs up in the middle of a pass (its deletes not yet
// out): the pass says so once and ends at once, not at its run limit; the
// next pass on the line that is back takes nothing twice and empties the
// SIM.
TEST(KilledInAPass, AHungUpLineEndsThePassAndTheNextOneFinishesIt) {
    const std::string inbox = "pdu " + deliver8("48601234567", "Hall; Light on; \t") + "\n" + "pdu " +
                              deliver8("48601234567", "Gate; Open; \t") + "\n";
    Installation inst;
    auto sim = std::make_unique<Sim>(inbox);
    inst.config(sim->server.slavePath(), true, 120000, {kRegistered});
    inst.script(kPduScript);
    std::atomic<bool> deleting{false};
    sim->modem.onCommand([&](const std::string& command) {
        if (command.rfind("AT+CMGD=", 0) != 0) return true;
        deleting = true;
        return false; // lost with the line
    });
    inst.start();
    for (int i = 0; i < 3000 && !deleting; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(deleting) << inst.log();
    sim->server.stop();
    // The run limit is two minutes; end() gives up after one.
    EXPECT_EQ(inst.end(), 2) << inst.log();
    const std::string log = inst.log();
    const std::string said = "The line to the modem hung up on " + sim->server.slavePath();
    ASSERT_NE(log.find(said), std::string::npos) << log;
    EXPECT_EQ(log.find(said), log.rfind(said)) << "said once: " << log;

    // The line is back (a new pty with the same SIM).
    sim = std::make_unique<Sim>(inbox);
    inst.config(sim->server.slavePath(), true, 20000, {kRegistered});
    const auto r = inst.run();
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << inst.log();
    EXPECT_TRUE(sim->modem.inbox().empty());
    EXPECT_EQ(everything(inst.base / "emails"), (std::vector<std::string>{"Gate- Open.run", "Hall- Light on.run"}));
    EXPECT_EQ(everything(inst.base / "smsin").size(), 2u);
}
