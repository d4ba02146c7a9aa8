// The panel server on loopback: logins, the status stream to 40 panels,
// uploads into event files, the per-device second, limits and bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <random>
#include <set>
#include <sys/inotify.h>
#include <unistd.h>

#include "support/fulldisk.h"
#include "support/namecases.h"
#include "common/names.h"
#include "common/textfile.h"
#include "domora/net/tcpserver.h"
#include "domora/status/frames.h"
#include "net_env.h"

namespace {

using namespace nettest;
using common::tcplink::EventRecord;

domora::PanelTiming fastTiming() {
    domora::PanelTiming t;
    t.responseMs = 20000; // a loaded machine may answer late; only a test of silence waits it out
    t.uploadMs = 300;
    return t;
}

struct Server {
    Env env;
    domora::PanelServer* server = nullptr;
    std::unique_ptr<domora::StatusDecoder> decoder; // notifies the panels
    std::unique_ptr<domora::PanelServer> owned;
    std::atomic<int> accepted{0};

    explicit Server(const std::string& name, domora::PanelTiming t = fastTiming()) : env(name) {
        domora::PanelServer::Hooks h;
        h.eventsAccepted = [this] { ++accepted; };
        owned = std::make_unique<domora::PanelServer>(env.reg, env.g, testKey(), env.now, h, t);
        server = owned.get();
        domora::StatusHooks sh;
        sh.notifyPanels = [this] { server->notifyPanels(); };
        decoder = std::make_unique<domora::StatusDecoder>(env.reg, env.g, env.now, nullptr, sh);
        const std::string error = server->start(0, "127.0.0.1");
        if (!error.empty()) throw std::runtime_error(error);
    }
};

// A panel: logged in, query mode, stream started.
std::unique_ptr<LinkClient> panel(int port) {
    auto c = std::make_unique<LinkClient>(port);
    if (!c->login(testKey())) return nullptr;
    c->send({1, 'x'});
    return c;
}

template <class F>
bool waitFor(F done, int ms = kEventMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(PanelServer, FortyPanelsGetEveryAcceptedStatusTheFortyFirstNothing) {
    Server s("forty");
    Lines lines;
    std::vector<std::unique_ptr<LinkClient>> panels;
    for (int i = 0; i < 41; ++i) {
        panels.push_back(panel(s.server->port()));
        ASSERT_TRUE(panels.back()) << "panel " << i;
        if (i < 40) {
            ASSERT_TRUE(waitFor([&] { return s.server->panelsConnected() == i + 1; })) << i;
        }
    }
    ASSERT_TRUE(waitFor([&] { return lines.count("Connecting Visualisation Panel: ") == 41; }));
    EXPECT_EQ(s.server->panelsConnected(), 40);

    const frames::Frame sent[] = {frames::kitchen(), frames::living(), frames::bedroom(), frames::bathroom(),
                                  frames::outrix(false)};
    for (const auto& f : sent) {
        ASSERT_TRUE(s.decoder->set_zn(f.buffer, f.offset, false).accepted);
        const Bytes want = s.env.reg.tcpQueryCopy();
        ASSERT_GE(want.size(), want[0] + 1u);
        const Bytes frame(want.begin(), want.begin() + want[0] + 1);
        for (int i = 0; i < 40; ++i)
            EXPECT_EQ(panels[std::size_t(i)]->read(frame.size(), kEventMs), frame) << "panel " << i;
    }
    EXPECT_TRUE(panels[40]->read(1, 300).empty());

    // A wrong answer: the line naming the peer, and the connection closes.
    LinkClient wrong(s.server->port());
    ASSERT_EQ(wrong.read(6, kEventMs).size(), 6u);
    wrong.send(Bytes(13, 0x5A));
    EXPECT_TRUE(wrong.closedByPeer(kEventMs));
    ASSERT_TRUE(waitFor([&] { return lines.count("Rejected") == 1; }));
    const auto all = lines.all();
    EXPECT_NE(std::find(all.begin(), all.end(), "localhost (127.0.0.1) Rejected"), all.end());

    // A panel that ends its stream frees its slot; the others stay.
    panels[0]->send({0});
    EXPECT_TRUE(panels[0]->closedByPeer(kEventMs));
    ASSERT_TRUE(waitFor([&] { return s.server->panelsConnected() == 39; }));
    ASSERT_TRUE(s.decoder->set_zn(frames::kitchen().buffer, 0, false).accepted);
    EXPECT_EQ(panels[1]->read(53, kEventMs).size(), 53u);
}

EventRecord record(int i) { return {55, 3, std::uint8_t(i + 1), std::uint8_t(i), 1, 2, 3, 4, 5, 6}; }

TEST(PanelServer, UploadOfTwentyFiveRecordsGivesTwentyFiveEventFiles) {
    Server s("upload");
    Lines lines;
    std::vector<EventRecord> records;
    for (int i = 0; i < 25; ++i) records.push_back(record(i));
    LinkClient c(s.server->port());
    ASSERT_TRUE(c.login(testKey()));
    c.send(common::tcplink::eventPacket(records));
    EXPECT_EQ(c.read(1, kEventMs), Bytes{'+'});
    c.send({0});
    EXPECT_TRUE(c.closedByPeer(kEventMs));
    EXPECT_EQ(s.accepted.load(), 1);
    EXPECT_EQ(lines.count("Events accepted from:localhost (127.0.0.1)"), 1);

    // All in one second: one "_" more each, so the names keep the order.
    auto names = support::listedTexts(s.env.dir / "Emails", "*.run");
    ASSERT_EQ(names.size(), 25u);
    EXPECT_EQ(names.front(), "2026-03-01 12_00_00.run");
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string text = readText(s.env.dir / "Emails" / names[i]);
        std::string want =
            "TCP Event; Direct Event\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\nDirect Event Dont change this file\r\n";
        for (auto b : records[i]) want += std::to_string(b) + "\r\n";
        EXPECT_EQ(text, want) << names[i];
    }
    // Nothing else in the folder: the working files are gone.
    EXPECT_EQ(std::distance(fs::directory_iterator(s.env.dir / "Emails"), fs::directory_iterator()), 25);
}

TEST(PanelServer, UploadEdgeCases) {
    Server s("edges");
    struct Row {
        const char* what;
        Bytes packet; // after the prompt
        int files;    // event files expected
        bool ack;
    };
    const auto bytes = [](std::initializer_list<EventRecord> rs) {
        Bytes b;
        for (const auto& r : rs) b.insert(b.end(), r.begin(), r.end());
        return b;
    };
    EventRecord zero = record(1);
    zero[2] = 0;
    const Bytes two = bytes({record(1), zero});
    Bytes fragment = bytes({record(1), record(2)});
    fragment.resize(15); // one record and half of the next, then silence
    const std::vector<Row> rows = {
        {"code 0 skipped",
         [&] {
             Bytes b{20};
             b.insert(b.end(), two.begin(), two.end());
             return b;
         }(),
         1, true},
        {"silence acknowledged",
         [&] {
             Bytes b{30};
             auto r = record(3);
             b.insert(b.end(), r.begin(), r.end());
             return b;
         }(),
         1, true},
        {"fragment dropped",
         [&] {
             Bytes b{20};
             b.insert(b.end(), fragment.begin(), fragment.end());
             return b;
         }(),
         1, true},
        {"time mode closes", {5, 1, 2, 3, 4, 5, 6}, 0, false},
        {"mode 2 closes", {2}, 0, false},
    };
    int total = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        LinkClient c(s.server->port());
        ASSERT_TRUE(c.login(testKey()));
        c.send(r.packet);
        const Bytes got = c.read(1, kEventMs);
        EXPECT_EQ(got, r.ack ? Bytes{'+'} : Bytes{});
        c.send({0});
        EXPECT_TRUE(c.closedByPeer(kEventMs));
        total += r.files;
        EXPECT_EQ(int(support::listedTexts(s.env.dir / "Emails", "*.run").size()), total);
    }
    // An answer cut short gets nothing and no line once the time for it is up.
    domora::PanelTiming quick = fastTiming();
    quick.responseMs = 300;
    Server q("edges_short", quick);
    Lines lines;
    LinkClient shortAnswer(q.server->port());
    ASSERT_EQ(shortAnswer.read(6, kEventMs).size(), 6u);
    shortAnswer.send(Bytes(12, 1));
    EXPECT_TRUE(shortAnswer.closedByPeer(kEventMs));
    EXPECT_TRUE(lines.all().empty());
}

TEST(PanelServer, TwoEventFilesOfOneSecondBothSurvive) {
    Env env("names");
    std::string e1, e2;
    const auto a = domora::writeTcpEventFile(env.g.path, record(0), env.clock, &e1);
    const auto b = domora::writeTcpEventFile(env.g.path, record(1), env.clock, &e2);
    EXPECT_EQ(fs::path(a).filename(), "2026-03-01 12_00_00.run");
    EXPECT_EQ(fs::path(b).filename(), "2026-03-01 12_00_00_.run");
    EXPECT_NE(readText(a), readText(b));
}

TEST(PanelServer, UploadsOfOneSecondPastTheNameBoundAreAllWrittenInOrder) {
    // 20 uploads of 25 records in one second: past 233 names of the date
    // stem the old rule had no name left, dropped records and still said "+".
    Server s("many");
    constexpr int kUploads = 20, kEach = 25;
    for (int u = 0; u < kUploads; ++u) {
        std::vector<EventRecord> records;
        for (int i = 0; i < kEach; ++i) {
            EventRecord r = record(i);
            r[0] = std::uint8_t(u); // which upload, in the file's line 11
            records.push_back(r);
        }
        LinkClient c(s.server->port());
        ASSERT_TRUE(c.login(testKey()));
        c.send(common::tcplink::eventPacket(records));
        ASSERT_EQ(c.read(1, kEventMs), Bytes{'+'}) << "upload " << u;
        c.send({0});
        EXPECT_TRUE(c.closedByPeer(kEventMs));
    }
    const auto names = support::listedTexts(s.env.dir / "Emails", "*.run");
    ASSERT_EQ(names.size(), std::size_t(kUploads * kEach));
    // Listed by name, the files come in the order they were uploaded.
    for (std::size_t k = 0; k < names.size(); ++k) {
        const auto lines = common::splitLines(readText(s.env.dir / "Emails" / names[k]));
        ASSERT_GE(lines.size(), 13u);
        EXPECT_EQ(lines[10], std::to_string(k / kEach)) << names[k];
        EXPECT_EQ(lines[12], std::to_string(k % kEach + 1)) << names[k];
    }
}

TEST(PanelServer, AnUploadThatCannotBeWrittenWholeGetsNoPlus) {
    Server s("unwritable");
    Lines lines;
    // "Emails" is a file: no event file can be made.
    fs::remove_all(s.env.dir / "Emails");
    { std::ofstream(s.env.dir / "Emails") << "x"; }
    LinkClient c(s.server->port());
    ASSERT_TRUE(c.login(testKey()));
    const std::vector<EventRecord> both = {record(0), record(1)};
    c.send(common::tcplink::eventPacket(both));
    EXPECT_EQ(c.read(1, kEventMs), Bytes{});
    EXPECT_TRUE(c.closedByPeer(kEventMs));
    EXPECT_EQ(s.accepted.load(), 0);
    EXPECT_EQ(lines.count("Error writing event: "), 1);
    EXPECT_EQ(lines.count("Events not accepted from:localhost (127.0.0.1): 2 of 2 could not be written"), 1);
    EXPECT_EQ(lines.count("Events accepted from:"), 0);
}

// The disk is full at the third record of an upload: the queue never sees
// a record of it (it could run the first while the third fails), the panel
// gets no "+", and its resend puts all three in, each once.
TEST(PanelServer, AnUploadMeetingAFullDiskAtItsThirdRecordGoesInOnlyWholeWhenSentAgain) {
    if (::geteuid() != 0) GTEST_SKIP() << "a small disk of the test's own needs root";
    // Mounted before any thread of the server starts: a mount namespace of
    // this thread's own is not theirs.
    Env env("fulldisk");
    const fs::path emails = env.dir / "Emails";
    support::SmallDisk disk(emails, 64);
    ASSERT_TRUE(disk.ok()) << disk.error();
    std::atomic<int> accepted{0};
    domora::PanelServer::Hooks h;
    h.eventsAccepted = [&] { ++accepted; };
    domora::PanelServer server(env.reg, env.g, testKey(), env.now, h, fastTiming());
    ASSERT_EQ(server.start(0, "127.0.0.1"), "");
    // Room for exactly two records' files once the disk is full.
    for (const char* n : {"room1", "room2"}) std::ofstream(emails / n) << "x";
    ASSERT_TRUE(disk.fill());
    for (const char* n : {"room1", "room2"}) fs::remove(emails / n);
    Lines lines;
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, emails.c_str(), IN_CREATE | IN_MOVED_TO), 0);
    auto requestsSeen = [&] {
        int n = 0;
        alignas(inotify_event) char buf[8192];
        for (ssize_t got; (got = ::read(watch, buf, sizeof buf)) > 0;)
            for (ssize_t i = 0; i < got;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + i);
                i += ssize_t(sizeof(inotify_event) + e->len);
                if (e->len && std::string_view(e->name).ends_with(".run")) ++n;
            }
        return n;
    };
    const std::vector<EventRecord> three = {record(0), record(1), record(2)};
    {
        LinkClient c(server.port());
        ASSERT_TRUE(c.login(testKey()));
        c.send(common::tcplink::eventPacket(three));
        EXPECT_EQ(c.read(1, kEventMs), Bytes{}) << "no \"+\"";
    }
    ASSERT_TRUE(waitFor([&] { return lines.count("Events not accepted from:") == 1; }));
    EXPECT_EQ(requestsSeen(), 0) << "no record was ever in the queue";
    EXPECT_TRUE(support::listedTexts(emails, "*.run").empty());
    EXPECT_EQ(accepted.load(), 0);

    disk.free();
    LinkClient again(server.port());
    ASSERT_TRUE(again.login(testKey()));
    again.send(common::tcplink::eventPacket(three));
    EXPECT_EQ(again.read(1, kEventMs), Bytes{'+'}) << ::testing::PrintToString(lines.all());
    EXPECT_EQ(support::listedTexts(emails, "*.run").size(), 3u);
    EXPECT_EQ(requestsSeen(), 3);
    ::close(watch);
}

// The clock of the per-device second, standing still until the test moves
// it; `reads` counts the looks the server took at it.
struct StillClock {
    const std::chrono::steady_clock::time_point base = std::chrono::steady_clock::now();
    std::atomic<long long> ms{0};
    std::atomic<int> reads{0};
    domora::PanelTiming timing() {
        domora::PanelTiming t = fastTiming();
        t.clock = [this] {
            ++reads;
            return base + std::chrono::milliseconds(ms.load());
        };
        return t;
    }
};

// The frames a panel gets up to and with `last` (fewer on a hang).
std::vector<Bytes> framesUntil(LinkClient& p, const Bytes& last) {
    std::vector<Bytes> out;
    while (out.empty() || out.back() != last) {
        Bytes f = p.read(1, kEventMs);
        if (f.empty()) break;
        const Bytes rest = p.read(f[0], kEventMs);
        f.insert(f.end(), rest.begin(), rest.end());
        out.push_back(f);
        if (rest.size() != f[0]) break;
    }
    return out;
}

// A panel of the server, its stream started.
std::unique_ptr<LinkClient> streamingPanel(Server& s) {
    auto p = panel(s.server->port());
    if (p && !waitFor([&] { return s.server->panelsConnected() == 1; })) p.reset();
    return p;
}

TEST(PanelServer, LatestFrameOfADeviceWaitsForItsSecond) {
    StillClock clock;
    Server s("second", clock.timing());
    auto p = streamingPanel(s);
    ASSERT_TRUE(p);
    const auto push = [&](std::uint8_t h, std::uint8_t l, std::uint8_t v) {
        s.env.reg.storeTcpQuery(Bytes{3, h, l, v});
        s.server->notifyPanels();
    };
    push(55, 3, 1);
    EXPECT_EQ(p->read(4, kEventMs), (Bytes{3, 55, 3, 1}));
    push(55, 4, 1); // another device goes at once
    EXPECT_EQ(p->read(4, kEventMs), (Bytes{3, 55, 4, 1}));
    push(55, 3, 2); // within the second: held, then replaced by the newer one
    push(55, 3, 3);
    EXPECT_TRUE(p->read(4, 300).empty());
    clock.ms += 1000;
    EXPECT_EQ(p->read(4, kEventMs), (Bytes{3, 55, 3, 3}));
    EXPECT_TRUE(p->read(4, 300).empty());
}

// A new frame that goes at once because the device's second is over takes
// the place of the one held for it: the held one, older, never follows.
TEST(PanelServer, AHeldFrameNeverFollowsANewerFrameOfItsDevice) {
    StillClock clock;
    Server s("stale", clock.timing());
    auto p = streamingPanel(s);
    ASSERT_TRUE(p);
    const auto push = [&](const Bytes& frame) {
        s.env.reg.storeTcpQuery(frame);
        s.server->notifyPanels();
    };
    const Bytes first{3, 55, 3, 1}, held{3, 55, 3, 2}, newer{3, 55, 3, 3}, other{3, 55, 9, 1}, end{3, 55, 10, 1};
    push(first);
    ASSERT_EQ(p->read(4, kEventMs), first);
    push(held);
    // The stream has looked at its clock again and again since: it holds the frame.
    const int reads = clock.reads;
    ASSERT_TRUE(waitFor([&] { return clock.reads >= reads + 8; }));
    clock.ms += 1000;
    push(newer);
    clock.ms += 10000;
    std::vector<Bytes> got = framesUntil(*p, newer);
    ASSERT_EQ(got.back(), newer) << ::testing::PrintToString(got);
    // Past any second: whatever is still held goes out before these two.
    clock.ms += 10000;
    push(other);
    got = framesUntil(*p, other);
    ASSERT_EQ(got.back(), other);
    push(end);
    const auto rest = framesUntil(*p, end);
    got.insert(got.end(), rest.begin(), rest.end());
    ASSERT_EQ(got.back(), end);
    EXPECT_EQ(std::count(got.begin(), got.end(), held), 0) << ::testing::PrintToString(got);
}

TEST(PanelServer, APanelThatStopsReadingHoldsUpNoOne) {
    Server s("stuck");
    Lines lines;
    // This panel never reads; the server's writes to it stall once a few
    // kilobytes wait, however slowly a loaded machine produces them.
    auto stuck = std::make_unique<LinkClient>(s.server->port(), nullptr, true);
    ASSERT_TRUE(stuck->login(testKey()));
    stuck->send({1, 'x'});
    auto reader = panel(s.server->port());
    ASSERT_TRUE(reader);
    ASSERT_TRUE(waitFor([&] { return s.server->panelsConnected() == 2; }));
    const Bytes last = {3, 0xAB, 0xCD, 0x5A}; // no frame of the flood is this short
    std::atomic<bool> running{true}, sawLast{false};
    std::atomic<std::size_t> frames{0};
    std::thread drain([&] {
        Bytes in;
        std::size_t at = 0;
        while (running && !sawLast) {
            const Bytes got = reader->read(1 << 16, 50);
            in.insert(in.end(), got.begin(), got.end());
            while (at < in.size() && in.size() - at >= in[at] + 1u) {
                const Bytes frame(in.begin() + long(at), in.begin() + long(at + in[at] + 1));
                at += frame.size();
                ++frames;
                if (frame == last) sawLast = true;
            }
        }
    });
    Bytes big(301, 7);
    big[0] = 255;
    int device = 0;
    const bool dropped = waitFor(
        [&] {
            for (int i = 0; i < 200; ++i, ++device) {
                big[1] = std::uint8_t(device >> 8);
                big[2] = std::uint8_t(device);
                s.env.reg.storeTcpQuery(big);
                s.server->notifyPanels();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return lines.count("Dropping Visualisation Panel") > 0;
        },
        kEventMs);
    EXPECT_TRUE(dropped);
    EXPECT_GT(frames.load(), 0u);
    // The reader is still served after the drop.
    s.env.reg.storeTcpQuery(last);
    s.server->notifyPanels();
    EXPECT_TRUE(waitFor([&] { return sawLast.load(); }));
    running = false;
    drain.join();
    EXPECT_EQ(s.server->panelsConnected(), 1);
}

TEST(PanelServer, ConnectionsPastTheCapAreClosedAtOnce) {
    domora::PanelTiming t = fastTiming();
    t.responseMs = 20000;
    Server s("cap", t);
    // From as many addresses as it takes to reach the cap.
    std::vector<std::unique_ptr<LinkClient>> held;
    std::vector<std::string> from;
    for (int i = 0; i < domora::PanelServer::kMaxConnections; ++i) {
        from.push_back("127.0.0." + std::to_string(10 + i / domora::PanelServer::kMaxUnauthenticatedPerAddress));
        held.push_back(std::make_unique<LinkClient>(s.server->port(), from.back().c_str()));
        ASSERT_EQ(held.back()->read(6, kEventMs).size(), 6u) << i;
    }
    LinkClient extra(s.server->port(), "127.0.0.200");
    EXPECT_TRUE(extra.read(6, kEventMs).empty());
    EXPECT_TRUE(extra.closedByPeer(kEventMs));
    held.clear();
    ASSERT_TRUE(waitFor([&] { return s.server->connections() == 0; }));
    LinkClient later(s.server->port());
    EXPECT_TRUE(later.login(testKey()));
}

TEST(PanelServer, OneAddressOpeningSilentSocketsKeepsNoOneElseOut) {
    domora::PanelTiming t = fastTiming();
    t.responseMs = 20000; // silent sockets stay as long as they may
    Server s("stranger", t);
    // A logged-in panel of the same address keeps its place.
    auto p = panel(s.server->port());
    ASSERT_TRUE(p);
    ASSERT_TRUE(waitFor([&] { return s.server->panelsConnected() == 1; }));
    std::vector<std::unique_ptr<LinkClient>> silent;
    for (int i = 0; i < domora::PanelServer::kMaxConnections; ++i)
        silent.push_back(std::make_unique<LinkClient>(s.server->port(), "127.0.0.1"));
    int challenged = 0;
    for (auto& c : silent) challenged += c->read(6, kEventMs).size() == 6u;
    EXPECT_EQ(challenged, domora::PanelServer::kMaxUnauthenticatedPerAddress);
    // Uploads from another address all get through.
    for (int i = 0; i < 20; ++i) {
        LinkClient c(s.server->port(), "127.0.0.2");
        ASSERT_TRUE(c.login(testKey())) << i;
        const std::vector<EventRecord> one = {record(i)};
        c.send(common::tcplink::eventPacket(one));
        EXPECT_EQ(c.read(1, kEventMs), Bytes{'+'}) << i;
        c.send({0});
    }
    EXPECT_EQ(s.server->panelsConnected(), 1);
}

TEST(RandomInput, ServerTakesAnyBytesAndServesOnAfterwards) {
    Server s("rnd");
    Lines lines;
    std::mt19937 rng(11);
    for (int i = 0; i < 40; ++i) {
        LinkClient c(s.server->port());
        Bytes head = c.read(6, kEventMs);
        ASSERT_EQ(head.size(), 6u);
        Bytes b;
        if (rng() % 2) {
            common::tcplink::Challenge ch;
            std::copy(head.begin(), head.end(), ch.begin());
            const auto r = common::tcplink::calculateResponse(ch, testKey());
            b.assign(r.begin(), r.end());
        }
        for (std::size_t n = rng() % 80; n > 0; --n) b.push_back(std::uint8_t(rng() % 4 == 0 ? rng() % 12 : rng()));
        c.send(b);
        c.read(1 << 16, 20);
    }
    auto p = panel(s.server->port());
    ASSERT_TRUE(p);
    ASSERT_TRUE(waitFor([&] { return s.server->panelsConnected() >= 1; }));
}

TEST(RandomInput, ClientSessionAndChallengeCollector) {
    std::mt19937 rng(3);
    for (int i = 0; i < 2000; ++i) {
        common::tcplink::ClientSession cs(Bytes{1}, rng() % 2 == 0, [](const common::tcplink::Challenge& c) {
            return common::tcplink::calculateResponse(c, testKey());
        });
        common::tcplink::ChallengeCollector cc;
        for (int k = 0; k < 5; ++k) {
            Bytes b(rng() % 16);
            for (auto& x : b) x = std::uint8_t(rng());
            cs.feed(b);
            if (auto c = cc.feed(b)) {
                EXPECT_LE(cc.rest().size(), b.size());
            }
        }
        common::tcplink::ServerSession ss(
            common::tcplink::makeChallengeNow(),
            [](std::span<const std::uint8_t>, const common::tcplink::Challenge&) { return true; });
        Bytes b(rng() % 300);
        for (auto& x : b) x = std::uint8_t(rng());
        const auto out = ss.feed(b);
        for (const auto& e : out.events) EXPECT_NE(e[2], 0);
        ss.timeout();
    }
}

} // namespace
