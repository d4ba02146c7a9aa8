// postlink killed outright (SIGKILL) at points of a pass that takes three
// event mails from dovecot: as it stages their event files, as it notes them
// taken, as it names the files, at a deletion and before QUIT. After the next
// pass every event of every mail exists exactly once, nothing half-made is
// left and the mailbox is empty; the pass after that changes nothing and the
// note of taken mails goes.
#include "cutrelay.h"
#include "install.h"
#include "support/killpoint.h"

#include "gateways/postlink/codec.h"
#include "gateways/postlink/gateway.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>

using namespace postlink_test;

namespace {

constexpr int kMails = 3;
constexpr int kEventsPerMail = 3;

std::string eventMail(int k) {
    std::string payload;
    for (int i = 1; i <= kEventsPerMail; ++i)
        payload += "Room " + std::to_string(k) + "; Light " + std::to_string(i) + " on" +
                   std::string(postlink::kRecordEnd);
    return "From: Phone <" + std::string(kPeer) + ">\r\nTo: <" + kOwn + ">\r\nSubject: " + kSubject +
           "\r\nDate: Sat, 14 Mar 2026 09:30:00 +0000\r\nMessage-ID: <kill" + std::to_string(k) +
           "@remote.test>\r\nContent-Type: text/plain\r\n\r\n" + postlink::eventMailBody(payload);
}

// Kills the copy at the n-th file system event of a kind: an event file
// staged, an event file given its name, the note of taken mails written.
enum class Kind { Staged, Named, Noted };
std::vector<support::FileKill::Watch> watched(const fs::path& base) {
    return {{base, IN_MOVED_TO}, {base / "emails", IN_CREATE}};
}
support::FileKill::Counts counting(Kind kind) {
    return [kind](std::size_t watch, const inotify_event& e) {
        const std::string name = e.len ? e.name : "";
        switch (kind) {
        case Kind::Staged: return watch == 1 && name.rfind(postlink::kStagedStem, 0) == 0;
        case Kind::Named: return watch == 1 && !name.empty() && name[0] != '.' && name.find('~') == std::string::npos;
        case Kind::Noted: return watch == 0 && name == postlink::kTakenNote;
        }
        return false;
    };
}

// Every file of emails/ with its bytes, hidden ones included: the working
// names ("*.~PID-N") of a writer killed before it gave a file its first name
// go at the next pass too.
std::map<std::string, std::string> folder(const fs::path& dir) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        if (it->is_regular_file())
            out[it->path().filename().string()] = common::readFile(it->path()).value_or("<unreadable>");
    return out;
}

} // namespace

// Where the copy is killed: the n-th file system event of a kind, or the
// line a relay holds. Each point is a case of its own, so the points run side
// by side and each stays far within its time.
struct KillPoint {
    const char* id;
    std::string name;
    Kind kind = Kind::Named;
    int n = 0;    // the n-th file event, or
    Cut cut = {}; // the line held there, postlink killed then
};
const KillPoint kPoints[] = {
    {"FirstEventStaged", "first event staged", Kind::Staged, 1},
    {"SecondMailsFirstEventStaged", "second mail's first event staged", Kind::Staged, 4},
    {"FirstMailNoted", "first mail noted", Kind::Noted, 1},
    {"FirstMailsNamesNotedDone", "first mail's names noted done", Kind::Noted, 2},
    {"SecondMailNoted", "second mail noted", Kind::Noted, 3},
    {"FirstEventNamed", "first event named", Kind::Named, 1},
    {"FirstMailsEventsNamed", "first mail's events named, not yet noted done", Kind::Named, 3},
    {"FifthEventNamed", "fifth event named", Kind::Named, 5},
    {"LastEventNamed", "last event named", Kind::Named, 9},
    {"FirstDeletionOut", "first deletion out", Kind::Named, 0, {"DELE", 1, true, kUnlimited, 0}},
    {"SecondDeletionHeld", "second deletion held", Kind::Named, 0, {"DELE", 2, false, 0, 0}},
    {"EveryDeletionDoneBeforeQuit", "every deletion done, before QUIT", Kind::Named, 0, {"QUIT", 1, false, 0, 0}},
};

class PostlinkKilledAt : public ::testing::TestWithParam<KillPoint> {};

TEST_P(PostlinkKilledAt, EveryEventMailBecomesItsEventsOnce) {
    std::map<std::string, std::string> want;
    for (int k = 1; k <= kMails; ++k)
        for (int i = 1; i <= kEventsPerMail; ++i)
            want["Room " + std::to_string(k) + "- Light " + std::to_string(i) + " on.run"] =
                "Room " + std::to_string(k) + "; Light " + std::to_string(i) + " on\r\n";

    const KillPoint& at = GetParam();
    SCOPED_TRACE("killed at: " + at.name);
    Installation inst;
    peers::Pop3Server pop(inst.tempDir(), {{kUser, kPass}, {kUser2, kPass2}}, 10000);
    ASSERT_TRUE(pop.start()) << pop.log();
    std::optional<CutRelay> relay;
    if (!at.cut.command.empty()) relay.emplace(pop.port(), at.cut);
    inst.writeEmailCfg(relay ? relay->port() : pop.port(), peers::freePort(10000));
    for (int k = 1; k <= kMails; ++k) pop.deliver(kUser, eventMail(k));

    {
        support::Child run;
        // Watching before the start: the first staged file can come at once.
        std::optional<support::FileKill> kill;
        if (!relay) kill.emplace(watched(inst.base()), counting(at.kind), at.n, [&] { return run.pid(); });
        run.start(inst.base() / "bin", (inst.base() / "bin" / "postlink").string(), {"/Exceptions"});
        ASSERT_GT(run.pid(), 0) << "postlink did not start";
        bool fired = false;
        // Bounds of the waits, far above a pass on a loaded machine.
        if (relay) {
            fired = relay->waitCut(support::kHang);
            if (fired) support::killNow(run.pid());
        } else {
            run.end();
            kill->stop();
            fired = kill->fired();
        }
        EXPECT_TRUE(fired) << "the pass never came to the point: " << inst.log();
        run.end();
    }

    // The next pass, then one more that must change nothing.
    std::map<std::string, std::string> after;
    for (int pass = 2; pass <= 3; ++pass) {
        SCOPED_TRACE("pass " + std::to_string(pass));
        const RunOutcome r = inst.run("postlink", {"/Exceptions"});
        ASSERT_TRUE(r.finished) << inst.log();
        EXPECT_EQ(folder(inst.base() / "emails"), want) << inst.log();
        EXPECT_EQ(pop.count(kUser), 0u) << inst.log();
        if (pass == 3) {
            EXPECT_EQ(folder(inst.base() / "emails"), after);
        }
        after = folder(inst.base() / "emails");
    }
    EXPECT_FALSE(fs::exists(inst.base() / postlink::kTakenNote))
        << common::readFile(inst.base() / postlink::kTakenNote).value_or("");
}

INSTANTIATE_TEST_SUITE_P(Points, PostlinkKilledAt, ::testing::ValuesIn(kPoints),
                         [](const ::testing::TestParamInfo<KillPoint>& i) { return std::string(i.param.id); });

// Working files ("*.~PID-N") that killed writers left half-written in the
// folders postlink writes into go at its next pass; a running writer's stay.
TEST(PostlinkKilledInAPass, WorkingFilesOfEndedWritersGoAtTheNextPass) {
    Installation inst;
    peers::Pop3Server pop(inst.tempDir(), {{kUser, kPass}, {kUser2, kPass2}}, 10000);
    ASSERT_TRUE(pop.start()) << pop.log();
    inst.writeEmailCfg(pop.port(), peers::freePort(10000));
    pop.deliver(kUser, eventMail(1));
    const pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ::waitpid(ended, nullptr, 0);
    const std::string dead = std::to_string(ended), live = std::to_string(::getpid());
    const fs::path base = inst.base();
    fs::create_directories(base / "emails/failed");
    const std::vector<fs::path> gone{base / "emails" / (".~" + dead + "-0"), base / "emails" / (".~" + dead + "-4"),
                                     base / "emails/failed" / (".~" + dead + "-0"),
                                     base / ("email.taken.~" + dead + "-0")};
    const std::vector<fs::path> kept{base / "emails" / (".~" + live + "-0")};
    for (const auto& p : gone) common::writeLines(p, {"Room 9; Light on"}, common::Durability::Snapshot);
    for (const auto& p : kept) common::writeLines(p, {"Room 9; Light on"}, common::Durability::Snapshot);

    ASSERT_TRUE(inst.run("postlink", {"/Exceptions"}).finished) << inst.log();
    EXPECT_EQ(inst.events().size(), std::size_t(kEventsPerMail)) << inst.log();
    for (const auto& p : gone) EXPECT_FALSE(fs::exists(p)) << p;
    for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
}
