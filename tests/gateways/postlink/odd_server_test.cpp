// postlink against POP3 servers that keep to RFC 1939 in unusual ways (no
// UIDL, one id for several mails, ids with blanks and TABs, deletions never
// made final), against a log or a note it cannot read back, and where the
// events of a mail cannot be named for a while. The server is the project's
// stand-in (tests/peers/hostile_pop3.py); domora performs, that is takes
// away, the event files after every run. Every mail's events must exist
// exactly once in the end, the mailbox must be empty and nothing half-made
// may be left.
#include "support/namecases.h"
#include "support/files.h"
#include "install.h"
#include "pop3_standin.h"
#include "support/occurrences.h"

#include "gateways/postlink/codec.h"
#include "gateways/postlink/gateway.h"
#include "support/hostilefiles.h"
#include "support/killpoint.h"

#include "common/diskname.h"
#include "common/fsx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <thread>
#include <fstream>
#include <map>
#include <optional>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace postlink_test;

namespace {

// What an event file holds, keyed by its name.
std::string performed(const std::string& name, const std::string& bytes) { return name + " = " + bytes; }
std::string wanted(const std::string& event) {
    std::string name = event;
    std::replace(name.begin(), name.end(), ';', '-');
    // A stem with no room for a number beside it in 255 bytes is cut so in
    // every name of the rule, the first one too.
    if (name.size() > 255 - 10 - 4) name.resize(255 - 10 - 4);
    return performed(name + ".run", event + "\r\n");
}

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// domora's part: every event file with its bytes, taken away.
std::vector<std::string> perform(const fs::path& base) {
    std::vector<std::string> out;
    for (const auto& name : common::listSorted(base / "emails", "*.run")) {
        out.push_back(performed(name.text, common::readFile(name.in(base / "emails")).value_or("<unreadable>")));
        common::fsx::remove(name.in(base / "emails"));
    }
    return sorted(out);
}

// The files of emails/ a reader never takes: staged events, working files.
std::vector<std::string> hidden(const fs::path& base) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(base / "emails"))
        if (e.path().filename().string().front() == '.') out.push_back(e.path().filename().string());
    return out;
}

struct OddCase {
    const char* name;
    // Mailbox files added before each run: "N...", holding event mail N; a
    // name "N@id" gives the mail the id "id"; ".big" pads a mail to 2 MiB;
    // "~N@id" first takes the mails of that id away for good (the server
    // gives their id to the new one).
    std::vector<std::vector<std::string>> arrivals;
    std::vector<std::string> modes; // the server's, for each run
    const char* said;               // shown in the log at least once ("" for none)
};
[[maybe_unused]] void PrintTo(const OddCase& c, std::ostream* os) { *os << c.name; }

class OddPop3 : public ::testing::TestWithParam<OddCase> {};

} // namespace

TEST_P(OddPop3, EveryMailsEventsExistOnceAndTheMailboxIsEmptied) {
    const OddCase& c = GetParam();
    Installation inst;
    Pop3StandIn server(inst.tempDir() / "pop3");
    inst.writeEmailCfg(server.port(), 9);
    std::vector<std::string> want, got;
    std::string logs;
    for (std::size_t run = 0; run < c.modes.size(); ++run) {
        SCOPED_TRACE("run " + std::to_string(run + 1) + ", server " + c.modes[run]);
        if (run < c.arrivals.size())
            for (std::string name : c.arrivals[run]) {
                if (name.front() == '~') {
                    name.erase(0, 1);
                    server.removeId(name.substr(name.find('@') + 1));
                }
                const int k = std::stoi(name);
                server.deliver(name, eventMail(k, name.ends_with(".big") ? std::size_t(2) << 20 : 0));
                want.push_back(wanted(eventText(k, 1)));
                want.push_back(wanted(eventText(k, 2)));
            }
        ASSERT_TRUE(server.start(c.modes[run]));
        const RunOutcome r = inst.run("postlink", {"/Exceptions"});
        ASSERT_TRUE(r.finished) << inst.log();
        // Each run's start moves the last run's log aside.
        logs += "-- run " + std::to_string(run + 1) + " --\n" + inst.log();
        const auto now = perform(inst.base());
        got.insert(got.end(), now.begin(), now.end());
        EXPECT_TRUE(hidden(inst.base()).empty()) << inst.log();
    }
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want) << logs << server.commands();
    EXPECT_TRUE(server.mailbox().empty()) << logs;
    if (*c.said) {
        EXPECT_NE(logs.find(c.said), std::string::npos) << logs;
    }
    // One more run changes nothing, and the note of taken mails goes.
    ASSERT_TRUE(server.start("mailbox"));
    ASSERT_TRUE(inst.run("postlink", {"/Exceptions"}).finished);
    EXPECT_TRUE(perform(inst.base()).empty()) << inst.log();
    EXPECT_FALSE(fs::exists(inst.base() / postlink::kTakenNote))
        << common::readFile(inst.base() / postlink::kTakenNote).value_or("");
}

INSTANTIATE_TEST_SUITE_P(
    Servers, OddPop3,
    ::testing::Values(
        // UIDL is optional: its "-ERR" costs no mail.
        OddCase{"WithoutUidl", {{"1.eml", "2.eml", "3.eml"}}, {"no-uidl", "no-uidl"}, ""},
        OddCase{"OneIdForTwoMailsOfTwoSizes", {{"1@same", "12@same"}}, {"mailbox", "mailbox"}, ""},
        // A server that gives a deleted mail's id to a new one: the note of
        // the old one, kept until the next listing, does not cost the new.
        OddCase{"AnIdGivenAgainToANewMailOfAnotherSize", {{"1@same"}, {"12@same"}}, {"mailbox", "mailbox"}, ""},
        // Deletions not made final: the mails come back, with a new one of
        // the same id and size behind them.
        OddCase{"OneIdAndSizeForThreeMailsWhileDeletionsComeBack",
                {{"1@same", "2@same"}, {"3@same"}},
                {"keep", "mailbox"},
                "POP3: Message #2 was taken in an earlier run, deleted now"},
        OddCase{"IdsWithTabsBlanksAndPercentWhileDeletionsComeBack",
                {{"1@a\tb", "2@a\tb c", "3@a%09b"}},
                {"keep", "mailbox"},
                "POP3: Message #3 was taken in an earlier run, deleted now"},
        // The server gives no ids for one run after a mail was taken whose
        // deletion came back: that mail is known by its bytes and deleted,
        // one of another size is taken.
        OddCase{"UidlGoneForARunAfterADeletionCameBack",
                {{"1.eml"}, {"12.eml"}},
                {"keep", "no-uidl", "mailbox"},
                "POP3: Message #1 was taken in an earlier run, deleted now"},
        // Without ids a deletion came back, and a new mail of the same size
        // came behind it: the one is known by its bytes, the other taken.
        OddCase{"ANewMailOfANotedSizeWithoutIds",
                {{"1.eml"}, {"2.eml"}},
                {"keep,no-uidl", "no-uidl"},
                "POP3: Message #1 was taken in an earlier run, deleted now"},
        // A pass without ids whose deletions were never made final, then the
        // ids come back: the mails are known by their bytes.
        OddCase{"IdsBackAfterAPassWithoutThem",
                {{"1.eml", "2.eml"}},
                {"keep,no-uidl", "mailbox"},
                "POP3: Message #2 was taken in an earlier run, deleted now"},
        // Every session gives new ids, and no deletion is made final in the
        // first: ten events, each once.
        OddCase{"IdsThatChangeEverySession",
                {{"1.eml", "2.eml", "3.eml", "4.eml", "5.eml"}},
                {"keep,new-ids", "new-ids"},
                "POP3: Message #5 was taken in an earlier run, deleted now"},
        // A taken mail whose deletion was never made final goes for good, and
        // a new mail arrives under its id, of its size: the new one is taken.
        OddCase{"ANewMailUnderAnOldIdAndSize", {{"1@same"}, {"~2@same"}}, {"keep", "mailbox"}, ""},
        // A mail taken in one run whose deletion came back is deleted in the
        // next; its note goes with it, so the same bytes mailed later are a
        // mail of their own and taken.
        OddCase{"TheSameBytesMailedAfterAMailTakenEarlierWasDeleted",
                {{"1.eml"}, {}, {"1b.eml"}},
                {"keep", "mailbox", "mailbox"},
                "POP3: Message #1 was taken in an earlier run, deleted now"},
        // Under the bound of a mail, over that of a listing.
        OddCase{"AMailOfTwoMiB", {{"1.big", "2.eml"}}, {"mailbox"}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// postlink's log a link to /dev/zero or a sparse file of 300 MiB, both past
// what can be read back for the twin: the run ends by itself and takes its
// mail, and the log holds its lines.
TEST(PostlinkLog, ALogThatCannotBeReadBackNeitherStopsNorLosesTheMail) {
    for (const bool device : {true, false}) {
        SCOPED_TRACE(device ? "a link to /dev/zero" : "a sparse file of 300 MiB");
        Installation inst;
        Pop3StandIn server(inst.tempDir() / "pop3");
        ASSERT_TRUE(server.start("mailbox"));
        inst.writeEmailCfg(server.port(), 9);
        server.deliver("1.eml", eventMail(1));
        const fs::path logs = inst.base() / "logs" / "emails.logs";
        if (device) {
            fs::create_symlink("/dev/zero", logs);
        } else {
            std::ofstream(logs, std::ios::binary) << "";
            fs::resize_file(logs, std::uintmax_t(300) << 20);
        }
        const RunOutcome r = inst.run("postlink", {"/log:0"});
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(perform(inst.base()), sorted({wanted(eventText(1, 1)), wanted(eventText(1, 2))}));
        EXPECT_TRUE(server.mailbox().empty());
        if (!device) {
            std::ifstream in(logs, std::ios::binary);
            in.seekg(std::streamoff(300) << 20);
            const std::string tail((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_EQ(count(tail, "is not brought up to date"), 1) << tail;
            EXPECT_NE(tail.find("Add Event: " + eventText(1, 2) + "\r\n"), std::string::npos) << tail;
        }
    }
}

// The log, its ".log" twin, the run marker "email.blk" or the note of taken
// mails is a link to a file outside the installation, a pipe or a folder:
// none is the program's own. Said once (the log where the program's output
// goes, the others in the log), nothing is written through the link (the
// outside file keeps its bytes and its time), and each stays what it was:
// the marker is neither replaced nor removed at the end. Without its log,
// twin or marker the pass takes the mail; without its note it takes none (a
// mail noted before would be taken again), and the mail waits in the mailbox.
TEST(PostlinkOddFiles, AFileThatIsNotItsOwnIsSaidOnceAndNothingIsWrittenThrough) {
    using support::OddKind;
    enum class Odd { Log, Twin, Marker, Note };
    for (const Odd which : {Odd::Log, Odd::Twin, Odd::Marker, Odd::Note})
        for (const OddKind kind : {OddKind::LinkOutside, OddKind::Fifo, OddKind::Folder}) {
            const fs::path rel = which == Odd::Log      ? fs::path("logs/emails.logs")
                                 : which == Odd::Twin   ? fs::path("logs/emails.log")
                                 : which == Odd::Marker ? fs::path("email.blk")
                                                        : fs::path(postlink::kTakenNote);
            SCOPED_TRACE(rel.string() + ", " + support::oddKindName(kind));
            Installation inst;
            support::TempDir elsewhere("postlink-outside");
            const fs::path outside = elsewhere.path() / "target";
            Pop3StandIn server(inst.tempDir() / "pop3");
            ASSERT_TRUE(server.start("mailbox"));
            inst.writeEmailCfg(server.port(), 9);
            server.deliver("1.eml", eventMail(1));
            const fs::path odd = inst.base() / rel;
            support::makeOdd(kind, odd, outside);
            std::optional<fs::file_time_type> outsideTime;
            if (kind == OddKind::LinkOutside) {
                fs::last_write_time(outside, fs::file_time_type::clock::now() - std::chrono::hours(48));
                outsideTime = fs::last_write_time(outside);
            }
            const fs::path said = elsewhere.path() / "stderr.txt";
            RunOutcome r;
            {
                support::StderrTo capture(said);
                r = inst.run("postlink", {"/log:0"});
            }
            ASSERT_TRUE(r.finished);
            const std::string err = peers::readAll(said);
            EXPECT_TRUE(support::oddUntouched(kind, odd, outside));
            if (outsideTime) {
                EXPECT_EQ(fs::last_write_time(outside), *outsideTime);
            }
            const std::string log = which == Odd::Log ? std::string() : inst.log();
            if (which == Odd::Note) {
                EXPECT_EQ(count(log, "POP3: Cannot read the note of taken mails: " + odd.string() + ": "), 1) << log;
                EXPECT_TRUE(perform(inst.base()).empty()) << log;
                EXPECT_EQ(server.mailbox(), std::vector<std::string>{"1.eml"});
                continue;
            }
            const std::string& saidWhere = which == Odd::Log ? err : log;
            EXPECT_EQ(count(saidWhere, odd.string() + ": "), 1) << saidWhere;
            EXPECT_EQ(perform(inst.base()), sorted({wanted(eventText(1, 1)), wanted(eventText(1, 2))})) << log;
            EXPECT_TRUE(server.mailbox().empty());
        }
}

// The password "x" and an event named "text": the log shows the event as it
// is and the password nowhere, not even in the protocol trace.
TEST(PostlinkLog, AOneLetterPasswordLeavesEventNamesWhole) {
    Installation inst;
    Pop3StandIn server(inst.tempDir() / "pop3", "x");
    ASSERT_TRUE(server.start("mailbox"));
    inst.writeEmailCfg(server.port(), 9, "Debug", 0, "NoEncryption", "x");
    server.deliver("1.eml", eventMail(1, {"Hall; text", "Box; exit"}));
    ASSERT_TRUE(inst.run("postlink", {"/Exceptions"}).finished);
    EXPECT_EQ(perform(inst.base()), sorted({wanted("Box; exit"), wanted("Hall; text")}));
    const std::string log = inst.log();
    EXPECT_NE(log.find("Add Event: Hall; text\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Add Event: Box; exit\r\n"), std::string::npos) << log;
    // Stars stand only where the logins give their passwords.
    EXPECT_GE(count(log, "trace: > PASS *****\r\n"), 1) << log;
    EXPECT_EQ(count(log, "PASS "), count(log, "trace: > PASS *****\r\n")) << log;
    EXPECT_EQ(count(log, "*****"), count(log, "trace: > PASS *****\r\n")) << log;
}

// A note of taken mails of 200 MB is no note postlink wrote: it is refused
// as a settings file would be, named, and the mail is still taken once,
// in a small memory.
TEST(PostlinkNote, ANoteOfTwoHundredMegabytesIsRefusedAndTheMailTakenOnce) {
    Installation inst;
    Pop3StandIn server(inst.tempDir() / "pop3");
    ASSERT_TRUE(server.start("mailbox"));
    inst.writeEmailCfg(server.port(), 9);
    server.deliver("1.eml", eventMail(1));
    const fs::path note = inst.base() / postlink::kTakenNote;
    std::ofstream(note, std::ios::binary) << "";
    fs::resize_file(note, 200000000);
    const support::MeasuredRun r = support::runMeasured(inst.base() / "bin" / "postlink", 90);
    ASSERT_TRUE(r.finished) << inst.log();
    std::printf("[ memory ] postlink's peak %ld kB\n", r.peakKb);
    if (support::kPeakMemoryIsOurs) {
        EXPECT_LT(r.peakKb, 160 * 1024);
    }
    const std::string log = inst.log();
    EXPECT_EQ(count(log, "email.taken: 200000000 bytes, more than the 1048576 bytes this file may hold"), 1) << log;
    EXPECT_EQ(perform(inst.base()), sorted({wanted(eventText(1, 1)), wanted(eventText(1, 2))}));
    EXPECT_TRUE(server.mailbox().empty());
    ASSERT_TRUE(inst.run("postlink", {}).finished);
    EXPECT_TRUE(perform(inst.base()).empty());
    EXPECT_FALSE(fs::exists(note));
}

// The note cannot be written for the second of three mails (a folder holds
// its name for that moment): that mail stays in the mailbox whole and is
// neither named nor counted as taken; the next pass takes it, once.
TEST(PostlinkNote, AMailThatCannotBeNotedStaysUntakenAndComesNextPass) {
    Installation inst;
    Pop3StandIn server(inst.tempDir() / "pop3");
    ASSERT_TRUE(server.start("mailbox"));
    inst.writeEmailCfg(server.port(), 9);
    for (int k = 1; k <= 3; ++k) server.deliver(std::to_string(k) + ".eml", eventMail(k));
    const fs::path note = inst.base() / postlink::kTakenNote;
    const fs::path aside = inst.tempDir() / "note-aside";
    bool blocking = true;
    postlink::GatewayHooks hooks;
    hooks.status = [&](const std::string& text, const std::string&) {
        if (!blocking) return;
        if (text == "Getting message: #2") {
            if (fs::exists(note)) fs::rename(note, aside);
            fs::create_directory(note);
        } else if (text == "Getting message: #3") {
            fs::remove(note);
            if (fs::exists(aside)) fs::rename(aside, note);
        }
    };
    gwshared::GatewayLog log(inst.base() / "logs" / "emails.logs");
    postlink::Gateway g(inst.base(), postlink::readEmailConfig(inst.base(), inst.scrambler(), log),
                        postlink::Switches{}, postlink::MailKey{kPass, inst.dateSeed()}, log, hooks);
    ASSERT_TRUE(g.ReceiveMail()) << inst.log();
    std::vector<std::string> got = perform(inst.base());
    EXPECT_EQ(got, sorted({wanted(eventText(1, 1)), wanted(eventText(1, 2)), wanted(eventText(3, 1)),
                           wanted(eventText(3, 2))}))
        << inst.log();
    EXPECT_EQ(server.mailbox(), (std::vector<std::string>{"2.eml"}));
    EXPECT_TRUE(hidden(inst.base()).empty());
    EXPECT_NE(inst.log().find("POP3: Message #2 kept in the mailbox: cannot note it as taken: "), std::string::npos)
        << inst.log();

    blocking = false;
    ASSERT_TRUE(g.ReceiveMail()) << inst.log();
    EXPECT_EQ(perform(inst.base()), sorted({wanted(eventText(2, 1)), wanted(eventText(2, 2))})) << inst.log();
    EXPECT_TRUE(server.mailbox().empty());
}

namespace {

// An installation whose real path is so long that an event of a 250
// character name cannot be named in its emails/ (the whole path would pass
// the system's bound) while short names can; reached through a link, so
// "moving" it to a shorter path lets every name be given.
class LongPathInstallation {
public:
    LongPathInstallation() {
        fs::path real = top_.path() / "r";
        first_ = real / std::string(200, 'd');
        real = first_;
        for (int i = 0; i < 18; ++i) real /= std::string(200, 'd');
        fs::create_directories(real);
        fs::create_symlink(real, top_.path() / "l");
        inst_.emplace(top_.path() / "l");
    }
    Installation& inst() { return *inst_; }
    fs::path pop3() const { return top_.path() / "pop3"; }
    // The real path 199 bytes shorter.
    void shorten() {
        fs::rename(first_, first_.parent_path() / "s");
        fs::path real = first_.parent_path() / "s";
        for (int i = 0; i < 18; ++i) real /= std::string(200, 'd');
        fs::remove(top_.path() / "l");
        fs::create_symlink(real, top_.path() / "l");
    }

private:
    support::TempDir top_{"postlink-long"};
    fs::path first_;
    std::optional<Installation> inst_;
};

const std::string kLongEvent = "Room 1; " + std::string(242, 'L');

// A long-path installation and its POP3 stand-in, which serves one mail
// whose second event cannot be named while the path is that long.
class PostlinkNaming : public ::testing::Test {
protected:
    void serve(const std::string& mode) {
        ASSERT_TRUE(server.start(mode));
        inst.writeEmailCfg(server.port(), 9);
        server.deliver("1.eml", eventMail(1, {eventText(1, 1), kLongEvent}));
    }

    LongPathInstallation place;
    Installation& inst = place.inst();
    Pop3StandIn server{place.pop3()};
};

} // namespace

// A mail noted as taken whose second event cannot be named: the first is
// named, the second stays staged under the note. The next run cannot give
// that name yet and keeps the staged file, but holds no other mail back: the
// noted mail is deleted and a new one taken. Once the name can be given, it
// is given at the start of a run even with the server down.
TEST_F(PostlinkNaming, AStagedEventOfANotedMailWaitsForItsNameAndIsNamedOnce) {
    ASSERT_NO_FATAL_FAILURE(serve("mailbox"));

    ASSERT_TRUE(inst.run("postlink", {}).finished) << inst.log();
    std::vector<std::string> got = perform(inst.base());
    EXPECT_EQ(got, (std::vector<std::string>{wanted(eventText(1, 1))})) << inst.log();
    EXPECT_NE(inst.log().find("POP3: Cannot name the events of message #1: "), std::string::npos) << inst.log();
    EXPECT_EQ(hidden(inst.base()).size(), 1u);
    EXPECT_EQ(server.mailbox(), (std::vector<std::string>{"1.eml"}));

    server.deliver("2.eml", eventMail(2));
    ASSERT_TRUE(inst.run("postlink", {}).finished) << inst.log();
    const auto second = perform(inst.base());
    EXPECT_EQ(second, sorted({wanted(eventText(2, 1)), wanted(eventText(2, 2))})) << inst.log();
    got.insert(got.end(), second.begin(), second.end());
    EXPECT_EQ(hidden(inst.base()).size(), 1u) << inst.log();
    EXPECT_TRUE(server.mailbox().empty()) << inst.log();
    EXPECT_NE(inst.log().find("POP3: Cannot name the events of a mail taken before: "), std::string::npos);

    place.shorten();
    server.stop();
    ASSERT_TRUE(inst.run("postlink", {}).finished) << inst.log();
    const auto named = perform(inst.base());
    EXPECT_EQ(named, (std::vector<std::string>{wanted(kLongEvent)})) << inst.log();
    got.insert(got.end(), named.begin(), named.end());

    ASSERT_TRUE(server.start("mailbox"));
    ASSERT_TRUE(inst.run("postlink", {}).finished) << inst.log();
    const auto last = perform(inst.base());
    got.insert(got.end(), last.begin(), last.end());
    std::sort(got.begin(), got.end());
    std::vector<std::string> want = {wanted(eventText(1, 1)), wanted(kLongEvent), wanted(eventText(2, 1)),
                                     wanted(eventText(2, 2))};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << inst.log();
    EXPECT_TRUE(server.mailbox().empty());
    EXPECT_TRUE(hidden(inst.base()).empty());
}

// Without UIDL a mail is noted by its bytes as one with an id is: when its
// second event cannot be named, the first is named and the second waits
// under the note; later it is named, and the mail deleted, once.
TEST_F(PostlinkNaming, AMailWithoutIdIsNotedByItsBytesAndItsLateEventNamedOnce) {
    ASSERT_NO_FATAL_FAILURE(serve("no-uidl"));

    ASSERT_TRUE(inst.run("postlink", {}).finished) << inst.log();
    EXPECT_EQ(perform(inst.base()), (std::vector<std::string>{wanted(eventText(1, 1))})) << inst.log();
    EXPECT_EQ(hidden(inst.base()).size(), 1u);
    EXPECT_EQ(server.mailbox(), (std::vector<std::string>{"1.eml"}));

    place.shorten();
    for (int run = 0; run < 2; ++run) {
        ASSERT_TRUE(inst.run("postlink", {}).finished) << inst.log();
        EXPECT_EQ(perform(inst.base()), run == 0 ? std::vector<std::string>{wanted(kLongEvent)}
                                                 : std::vector<std::string>{})
            << inst.log();
        EXPECT_TRUE(server.mailbox().empty());
        EXPECT_TRUE(hidden(inst.base()).empty());
    }
}

namespace {

// An event mail of the given events, its text in code page 1250.
std::string cp1250Mail(int k, const std::vector<std::string>& events) {
    std::string mail = eventMail(k, events);
    const std::string plain = "Content-Type: text/plain\r\n";
    return mail.replace(mail.find(plain), plain.size(), "Content-Type: text/plain; charset=windows-1250\r\n");
}

// The name an event is first tried under.
std::string fullName(std::string event) {
    std::replace(event.begin(), event.end(), ';', '-');
    return event;
}


} // namespace

// Events named by 126 Polish letters (two bytes each on disk) and by 84 "€"
// (three bytes): names too long for the disk as they stand. Each is
// shortened, between two letters, so it fits; every event is written once
// and the mails after them are taken in the same run.
TEST(PostlinkNames, EventsNamedInLettersOfSeveralBytesFitTheDiskAndHoldNothingBack) {
    Installation inst;
    Pop3StandIn server(inst.tempDir() / "pop3");
    ASSERT_TRUE(server.start("mailbox"));
    inst.writeEmailCfg(server.port(), 9);
    const std::vector<std::string> events = {"Salon; " + support::polishLetters(126), "Kuchnia; " + std::string(84, '\x80'),
                                             "Hall; Light " + support::polishLetters(100) + " on", eventText(4, 1)};
    for (std::size_t k = 0; k < events.size(); ++k)
        server.deliver(std::to_string(k + 1) + ".eml", cp1250Mail(int(k + 1), {events[k]}));
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run + 1));
        ASSERT_TRUE(inst.run("postlink", {}).finished) << inst.log();
        std::map<std::string, int> found;
        for (const auto& entry : fs::directory_iterator(inst.base() / "emails")) {
            // The name as it is on disk, and as the programs hold it.
            const std::string disk = entry.path().filename().string();
            if (disk.front() == '.' || entry.is_directory()) continue;
            const std::string name = common::shownName(disk);
            EXPECT_LE(disk.size(), 255u) << disk;
            EXPECT_TRUE(common::isValidUtf8(disk)) << disk;
            const std::string text = common::readFile(entry.path()).value_or("");
            for (const auto& e : events)
                if (text == e + "\r\n") {
                    ++found[e];
                    EXPECT_EQ(fullName(e).rfind(common::withoutExtension(name), 0), 0u) << disk;
                }
            fs::remove(entry.path());
        }
        if (run == 0) {
            for (const auto& e : events) EXPECT_EQ(found[e], 1) << e << "\n" << inst.log();
            // The first two would not have fitted as they stand.
            EXPECT_GT(common::diskName(fullName(events[0]) + ".run").size(), 255u);
            EXPECT_GT(common::diskName(fullName(events[1]) + ".run").size(), 255u);
        } else {
            EXPECT_TRUE(found.empty()) << inst.log();
        }
        EXPECT_TRUE(server.mailbox().empty()) << inst.log();
        EXPECT_TRUE(hidden(inst.base()).empty());
        EXPECT_EQ(inst.log().find("Cannot name"), std::string::npos) << inst.log();
    }
}

// Without UIDL: a mail whose download goes on past 4 MiB is passed over as
// one with an id is, and the mails after it are taken in the same run.
TEST(PostlinkWithoutIds, AMailPastItsBoundIsPassedOverAndTheOthersAreTaken) {
    Installation inst;
    Pop3StandIn server(inst.tempDir() / "pop3");
    ASSERT_TRUE(server.start("no-uidl"));
    inst.writeEmailCfg(server.port(), 9);
    server.deliver("1.eml", eventMail(1));
    server.deliver("2.endless", eventMail(2));
    server.deliver("3.eml", eventMail(3));
    server.deliver("4.eml", eventMail(4));
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run + 1));
        ASSERT_TRUE(inst.run("postlink", {"/Exceptions"}).finished) << inst.log();
        EXPECT_EQ(perform(inst.base()),
                  run == 0 ? sorted({wanted(eventText(1, 1)), wanted(eventText(1, 2)), wanted(eventText(3, 1)),
                                     wanted(eventText(3, 2)), wanted(eventText(4, 1)), wanted(eventText(4, 2))})
                           : std::vector<std::string>{})
            << inst.log();
        EXPECT_EQ(server.mailbox(), std::vector<std::string>{"2.endless"}) << inst.log();
        EXPECT_EQ(count(inst.log(), " goes on past the 4194304 bytes"), 1) << inst.log();
        EXPECT_TRUE(hidden(inst.base()).empty());
    }
}

// A supervisor's SIGTERM in the middle of a pass against a slow server
// without UIDL: the command then running ends, the session with QUIT, so
// the mails taken are deleted; the next run takes the others. Every mail's
// events exist once.
TEST(PostlinkWithoutIds, ASigtermMidPassEndsTheSessionWithQuit) {
    Installation inst;
    Pop3StandIn server(inst.tempDir() / "pop3");
    ASSERT_TRUE(server.start("no-uidl,slow"));
    inst.writeEmailCfg(server.port(), 9);
    std::vector<std::string> want;
    for (int k = 1; k <= 5; ++k) {
        server.deliver(std::to_string(k) + ".eml", eventMail(k));
        want.push_back(wanted(eventText(k, 1)));
        want.push_back(wanted(eventText(k, 2)));
    }
    {
        support::Child run;
        run.start(inst.base() / "bin", (inst.base() / "bin" / "postlink").string(), {"/Exceptions"});
        bool reached = false;
        for (int i = 0; i < 600 && !reached; ++i) {
            reached = server.commands().find("RETR 3\n") != std::string::npos;
            if (!reached) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(reached) << "the pass never came to its third mail: " << inst.log();
        support::stop(run.pid(), SIGTERM);
        EXPECT_EQ(run.end(), 0) << inst.log();
    }
    const std::string commands = server.commands();
    EXPECT_NE(commands.find("QUIT", commands.find("RETR 3\n")), std::string::npos) << commands;
    EXPECT_EQ(commands.find("RETR 5\n"), std::string::npos) << "the pass was not cut: " << commands;
    std::vector<std::string> got = perform(inst.base());
    const std::size_t left = server.mailbox().size();
    EXPECT_EQ(got.size(), 2 * (5 - left)) << inst.log();
    EXPECT_LT(left, 5u) << "nothing was deleted: " << commands;
    ASSERT_TRUE(server.start("no-uidl"));
    ASSERT_TRUE(inst.run("postlink", {"/Exceptions"}).finished) << inst.log();
    const auto rest = perform(inst.base());
    got.insert(got.end(), rest.begin(), rest.end());
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << inst.log();
    EXPECT_TRUE(server.mailbox().empty());
}

namespace {

// Runs postlink as the user nobody (as it is when root runs the tests): the
// installation becomes nobody's. The exit code, -1 when it had to be killed.
int runAsOrdinaryUser(Installation& inst) {
    const fs::path bin = inst.base() / "bin";
    if (::geteuid() == 0) {
        fs::remove(bin / "keymaterial.cfg");
        fs::copy_file(fs::path(testpaths::buildBin()) / "keymaterial.cfg", bin / "keymaterial.cfg");
    }
    if (!support::giveToNobody(inst.tempDir())) return -2;
    support::Child run;
    run.startAsOrdinaryUser(bin, (bin / "postlink").string());
    return run.end();
}

} // namespace

// A note of taken mails that is there but cannot be read (mode 000, the
// gateway no superuser): nothing is taken, said with a clear line, and the
// note keeps its bytes, mode and time, run after run. Readable again, it
// lets the mail in once.
TEST(PostlinkNote, ANoteThatCannotBeReadStopsTakingAndIsLeftAsItIs) {
    Installation inst;
    Pop3StandIn server(inst.tempDir() / "pop3");
    ASSERT_TRUE(server.start("mailbox"));
    inst.writeEmailCfg(server.port(), 9);
    server.deliver("1.eml", eventMail(1));
    const fs::path note = inst.base() / postlink::kTakenNote;
    const std::string noted = "someone%20else 100\n";
    std::ofstream(note, std::ios::binary) << noted;
    fs::permissions(note, fs::perms::none);
    const auto written = fs::last_write_time(note);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run + 1));
        ASSERT_EQ(runAsOrdinaryUser(inst), 0) << inst.log();
        EXPECT_TRUE(perform(inst.base()).empty()) << inst.log();
        EXPECT_EQ(server.mailbox(), std::vector<std::string>{"1.eml"});
        ASSERT_TRUE(fs::exists(note));
        EXPECT_EQ(fs::status(note).permissions(), fs::perms::none);
        EXPECT_EQ(fs::last_write_time(note), written);
        EXPECT_EQ(common::readFile(note).value_or("<unreadable>"), noted);
        EXPECT_EQ(count(inst.log(), "POP3: Cannot read the note of taken mails: "), 1) << inst.log();
        EXPECT_NE(inst.log().find("Permission denied; no mail is taken until it can be read"), std::string::npos)
            << inst.log();
    }
    fs::permissions(note, fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_EQ(runAsOrdinaryUser(inst), 0) << inst.log();
    EXPECT_EQ(perform(inst.base()), sorted({wanted(eventText(1, 1)), wanted(eventText(1, 2))})) << inst.log();
    EXPECT_TRUE(server.mailbox().empty());
}

// The watchdog ends a pass while the third of five mails is being fetched
// from a server without UIDL (as a slow server makes it do): that mail is
// taken, the session ends with QUIT, so the three are deleted, and the
// next pass takes the other two. Every mail's events exist once.
TEST(PostlinkWithoutIds, TheWatchdogsEndOfAPassEndsTheSessionWithQuit) {
    Installation inst;
    Pop3StandIn server(inst.tempDir() / "pop3");
    ASSERT_TRUE(server.start("no-uidl"));
    inst.writeEmailCfg(server.port(), 9);
    std::vector<std::string> want;
    for (int k = 1; k <= 5; ++k) {
        server.deliver(std::to_string(k) + ".eml", eventMail(k));
        want.push_back(wanted(eventText(k, 1)));
        want.push_back(wanted(eventText(k, 2)));
    }
    bool finishing = false;
    postlink::GatewayHooks hooks;
    hooks.status = [&](const std::string& text, const std::string&) {
        if (text == "Getting message: #3") finishing = true;
    };
    hooks.finishing = [&] { return finishing; };
    gwshared::GatewayLog log(inst.base() / "logs" / "emails.logs");
    postlink::Gateway g(inst.base(), postlink::readEmailConfig(inst.base(), inst.scrambler(), log),
                        postlink::Switches{}, postlink::MailKey{kPass, inst.dateSeed()}, log, hooks);
    ASSERT_TRUE(g.ReceiveMail()) << inst.log();
    ASSERT_TRUE(finishing) << "the pass never came to its third mail: " << inst.log();
    std::vector<std::string> got = perform(inst.base());
    EXPECT_EQ(got, sorted({want.begin(), want.begin() + 6})) << inst.log();
    EXPECT_EQ(server.mailbox(), (std::vector<std::string>{"4.eml", "5.eml"})) << server.commands();
    EXPECT_EQ(server.commands().find("RETR 4\n"), std::string::npos) << server.commands();

    finishing = false;
    hooks.status = {};
    postlink::Gateway next(inst.base(), postlink::readEmailConfig(inst.base(), inst.scrambler(), log),
                           postlink::Switches{}, postlink::MailKey{kPass, inst.dateSeed()}, log, hooks);
    ASSERT_TRUE(next.ReceiveMail()) << inst.log();
    const auto rest = perform(inst.base());
    got.insert(got.end(), rest.begin(), rest.end());
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << inst.log();
    EXPECT_TRUE(server.mailbox().empty());
}

// A line break inside a scrambled password (line 6 or 9 of "email.cfg")
// would send the rest of it to the server as a command of its own ("DELE
// 1"): the settings are refused before any connection, and every mail stays
// where it is, in the mailbox and in emailsout/.
TEST(PostlinkConfig, ALineBreakInAScrambledPasswordReachesNoServer) {
    struct Case {
        std::size_t line;
        const char* password;
        const char* said;
    };
    for (const Case& c : {Case{5, kPass2, "line 6: a control byte (0x0D) in the second mailbox's password"},
                          Case{8, kPass, "line 9: a control byte (0x0D) in the password"}}) {
        SCOPED_TRACE(c.said);
        Installation inst;
        Pop3StandIn server(inst.tempDir() / "pop3");
        ASSERT_TRUE(server.start("mailbox"));
        server.deliver("1.eml", eventMail(1));
        // An SMTP port that only listens: a connection would wait in its queue.
        const int smtp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(smtp, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof at;
        ASSERT_EQ(::bind(smtp, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
        ASSERT_EQ(::listen(smtp, 8), 0);
        ASSERT_EQ(::getsockname(smtp, reinterpret_cast<sockaddr*>(&at), &size), 0);
        inst.writeEmailCfg(server.port(), ntohs(at.sin_port));
        auto lines = common::readLines(inst.base() / "email.cfg").value();
        lines[c.line] = inst.scrambler().EncodeLineCfg(std::string(c.password) + "\r\nDELE 1");
        common::writeLines(inst.base() / "email.cfg", lines, common::Durability::Snapshot);
        const fs::path waiting = inst.base() / "emailsout" / "report.txt";
        std::ofstream(waiting, std::ios::binary) << "Phone\r\nHello\r\n" << kPeer << "\r\n\r\n\r\n\r\n\r\nHello\r\n";
        fs::last_write_time(waiting, fs::last_write_time(waiting) - std::chrono::minutes(5));

        const RunOutcome r = inst.run("postlink", {"/Exceptions"});
        ASSERT_TRUE(r.finished);
        EXPECT_NE(inst.log().find(std::string("\"email.cfg\" ") + c.said + " -> Email Service Not Active"),
                  std::string::npos)
            << inst.log();
        EXPECT_EQ(server.commands(), "");
        EXPECT_EQ(server.mailbox(), std::vector<std::string>{"1.eml"});
        pollfd waitingConnection{smtp, POLLIN, 0};
        EXPECT_EQ(::poll(&waitingConnection, 1, 0), 0) << "a connection reached the SMTP port";
        EXPECT_TRUE(fs::exists(waiting));
        EXPECT_TRUE(perform(inst.base()).empty());
        ::close(smtp);
    }
}

// The login that checks a pass's deletions fails: the mail taken in it
// whose same bytes are mailed again is taken again, not deleted unread.
TEST(PostlinkNote, ASameMailResentAfterAFailedCheckLoginIsTaken) {
    Installation inst;
    Pop3StandIn server(inst.tempDir() / "pop3");
    ASSERT_TRUE(server.start("refuse-after-quit"));
    inst.writeEmailCfg(server.port(), 9);
    const std::string mail = eventMail(1);
    server.deliver("1.eml", mail);
    ASSERT_TRUE(inst.run("postlink", {"/Exceptions"}).finished);
    EXPECT_EQ(perform(inst.base()), sorted({wanted(eventText(1, 1)), wanted(eventText(1, 2))})) << inst.log();
    EXPECT_TRUE(server.mailbox().empty());
    // The check login was made and refused.
    ASSERT_NE(inst.log().find("POP3: Cannot list the mailbox after its deletions: "), std::string::npos) << inst.log();

    server.deliver("2.eml", mail);
    ASSERT_TRUE(server.start("mailbox"));
    ASSERT_TRUE(inst.run("postlink", {"/Exceptions"}).finished);
    EXPECT_EQ(perform(inst.base()), sorted({wanted(eventText(1, 1)), wanted(eventText(1, 2))})) << inst.log();
    EXPECT_TRUE(server.mailbox().empty());
    EXPECT_EQ(inst.log().find("was taken in an earlier run"), std::string::npos) << inst.log();
}

// The moments of a pass against the POP3 stand-in, each in the log at its
// place: a whole pass in order, a refused login, no server, a QUIT the
// server refuses, a line lost after the ids, and a run counter that cannot
// be written.
TEST(PostlinkLog, TheMomentsOfThePop3SessionAreSaidInTheirOrder) {
    struct Case {
        const char* what;
        const char* mode;         // the stand-in's, "" for no server
        std::string password;     // the stand-in's
        bool counterIsAFolder;    // "email.iter" cannot be written
        std::vector<std::string> lines; // in this order
        std::vector<std::string> absent = {};
    };
    const std::vector<Case> cases = {
        {"a whole pass",
         "mailbox",
         kPass,
         false,
         {"POP3: connecting to server", "POP3: Internet Connection available", "POP3: status: Trying 127.0.0.1:",
          "POP3: Server Connected", "POP3: Connected to Server", "recv mail", "Checking for mail messages for ",
          "Received: #1 email messages", "Getting message: #1", "Add Event: ", "Finished Receive Email Messages",
          "POP3: Server Disconnected", "aft receive mail"}},
        {"a refused login", "mailbox", "otherPassword", false, {"POP3: Exception Connecting to Server: "}},
        {"no server",
         "",
         kPass,
         false,
         {"POP3: exception while connecting: "},
         {"POP3: Server Connected", "POP3: Server Disconnected"}},
        {"a refused QUIT",
         "quit-refused",
         kPass,
         false,
         {"Finished Receive Email Messages", "POP3: Can not disconnect server: ", "aft receive mail"}},
        // The line lost between the ids and the list is no refused login.
        {"a line lost after the ids",
         "drop-after-ids",
         kPass,
         false,
         {"Error checking emails: the connection to the server was lost", "aft receive mail"},
         {"POP3: Exception Connecting to Server: ", "Getting message: "}},
        {"a run counter that cannot be written", "mailbox", kPass, true, {"SMTP: Exception Configuring connection: "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Installation inst;
        Pop3StandIn server(inst.tempDir() / "pop3", c.password);
        if (*c.mode) {
            ASSERT_TRUE(server.start(c.mode));
        }
        inst.writeEmailCfg(server.port(), 9);
        if (c.counterIsAFolder) fs::create_directory(inst.base() / "email.iter");
        server.deliver("1.eml", eventMail(1));
        ASSERT_TRUE(inst.run("postlink", {"/Exceptions"}).finished);
        const std::string log = inst.log();
        ASSERT_TRUE(support::inOrder(log, c.lines));
        for (const auto& line : c.absent) EXPECT_EQ(log.find(line), std::string::npos) << line << "\n" << log;
        // Said once each, no line twice.
        if (std::string(c.what) == "a whole pass") {
            EXPECT_EQ(count(log, "POP3: Server Connected"), count(log, "POP3: Server Disconnected")) << log;
            EXPECT_EQ(count(log, "Finished Receive Email Messages"), 1) << log;
        }
    }
}
