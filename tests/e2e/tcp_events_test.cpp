// Events uploaded over the panel link reach the bus: domora serves the port
// of "tcp.txt"; a client with the installation's key uploads 25 direct
// events in one packet; they become files in "emails/", and the queue runs
// each one on the bus simulator exactly once, also where domora starts as
// pid 1 of a pid namespace over an upload a killed run left half named.
#include "support/forkedrun.h"
#include "support/namecases.h"
#include "road.h"

#include "domora/queue/staging.h"

#include "common/keymaterial.h"
#include "common/names.h"
#include "common/scrambler.h"
#include "common/tcplink.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/syscall.h>

#include <algorithm>
#include <set>

namespace {

using e2e::Proc;
using e2e::Road;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace tl = common::tcplink;

// The key domora itself uses: pairing from the key material, table from
// "hsh.cfg", the shipped default table when that is missing.
std::optional<tl::LinkKey> installationKey(const fs::path& base, std::string* error) {
    const auto material = common::loadKeyMaterial(base.string() + "/");
    const auto scrambler = common::Scrambler::create(material, base.string() + "/", error);
    if (!scrambler) return std::nullopt;
    tl::KeyTable initial{};
    if (const auto bytes = material.bytes("link_default_table"))
        std::copy_n(bytes->begin(), std::min(bytes->size(), initial.size()), initial.begin());
    return tl::loadLinkKey(material, *scrambler, initial, error);
}

// One exchange of a ClientSession over a blocking loopback socket; the
// session's state at the end (Done: the server answered "+").
tl::ClientSession::State exchange(int port, tl::ClientSession& session) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return tl::ClientSession::State::Failed;
    }
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (session.state() != tl::ClientSession::State::Done && session.state() != tl::ClientSession::State::Failed &&
           std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        std::uint8_t buf[512];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            session.closed();
            break;
        }
        const auto out = session.feed({buf, static_cast<std::size_t>(n)});
        if (!out.send.empty() && ::send(fd, out.send.data(), out.send.size(), MSG_NOSIGNAL) < 0) break;
    }
    ::close(fd);
    return session.state();
}

std::string hexOf(const std::vector<std::uint8_t>& b) {
    std::string s;
    char t[4];
    for (std::size_t i = 0; i < b.size(); ++i) {
        std::snprintf(t, sizeof t, i ? " %02X" : "%02X", b[i]);
        s += t;
    }
    return s;
}

// How often the bus simulator's log says it ran the event frame `frame`
// (hex), and how often the frame came to it again after its last run. It may
// come again before it ran: another device's answer between a frame and its
// echo ends domora's wait for that echo, the device gets no "OK", and the
// queue sends the event once more.
std::pair<int, int> runsAndLater(const std::string& log, const std::string& frame) {
    int runs = 0, later = 0;
    for (const auto& line : common::splitLines(log)) {
        if (line.find(frame) == std::string::npos) continue;
        if (line.rfind("exec ", 0) == 0) {
            ++runs;
            later = 0;
        } else if (runs > 0 && line.rfind("rx ", 0) == 0) {
            ++later;
        }
    }
    return {runs, later};
}

TEST_F(Road, TwentyFiveEventsUploadedOverTcpRunOnTheBus) {
    const std::vector<std::pair<std::uint8_t, std::uint8_t>> devices = {{55, 3}, {55, 4}, {55, 5}, {55, 7}};
    ASSERT_FALSE(startBus({"heating", "zonar 55 3", "zonar 55 4", "zonar 55 5", "zonar 55 7"}).empty()) << logs();
    int port = 0;
    do port = peers::freePort(10000);
    while (port == 9876 || port == 6789 || port == 6788);
    ASSERT_GT(port, 0);
    common::writeLines(base_ / "tcp.txt", {std::to_string(port)}, common::Durability::Snapshot);

    Proc& domora = program("domora");
    ASSERT_TRUE(waitFor([&] { return fs::exists(base_ / "logs/status/55-3.sta"); }, 60s)) << logs();
    ASSERT_TRUE(waitFor([&] { return peers::portOpen(port); }, 10s)) << logs();
    std::string error;
    const auto key = installationKey(base_, &error);
    ASSERT_TRUE(key) << error;

    // 25 records, each with event bytes of its own so every frame on the
    // bus can be told apart.
    std::vector<tl::EventRecord> records;
    std::vector<std::string> frames;
    for (int i = 0; i < 25; ++i) {
        const auto [h, l] = devices[std::size_t(i) % devices.size()];
        const std::uint8_t five[5] = {1, std::uint8_t(i + 1), std::uint8_t(i % 2), 255, 255};
        records.push_back({h, l, five[0], five[1], five[2], five[3], five[4], 0, 0, 0});
        frames.push_back(hexOf({h, l, 'e', 'E', 'V', five[0], five[1], five[2], five[3], five[4]}));
    }

    // Every file the upload creates is seen, even those the queue takes at once.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, (base_ / "emails").c_str(), IN_CREATE | IN_MOVED_TO), 0);

    tl::ClientSession session(tl::eventPacket(records), true,
                              [&](const tl::Challenge& c) { return tl::calculateResponse(c, *key); });
    ASSERT_EQ(exchange(port, session), tl::ClientSession::State::Done) << "failure " << int(session.failure()) << "\n"
                                                                       << logs();

    std::set<std::string> created;
    waitFor(
        [&] {
            alignas(inotify_event) char buf[8192];
            for (ssize_t n; (n = ::read(watch, buf, sizeof buf)) > 0;) {
                for (char* p = buf; p < buf + n;) {
                    const auto* ev = reinterpret_cast<const inotify_event*>(p);
                    if (ev->len > 0 && common::matchesPattern(ev->name, "*.run")) created.insert(ev->name);
                    p += sizeof(inotify_event) + ev->len;
                }
            }
            return created.size() >= 25;
        },
        10s);
    ::close(watch);
    EXPECT_EQ(created.size(), 25u) << logs();
    // The results line reaches domora's output through its GUI thread, a moment later.
    EXPECT_TRUE(waitFor([&] { return text(domora.out).find("Events accepted from:") != std::string::npos; }, 10s))
        << logs();

    // The queue runs every one on the bus and removes its file.
    const auto sent = [&](const std::string& frame) {
        int n = 0;
        for (const auto& line : common::splitLines(text(root_ / "bus.log")))
            if (line.rfind("rx ", 0) == 0 && line.find(frame) != std::string::npos) ++n;
        return n;
    };
    ASSERT_TRUE(
        waitFor([&] { return std::all_of(frames.begin(), frames.end(), [&](auto& f) { return sent(f) > 0; }); }, 180s))
        << logs() << text(root_ / "bus.log");
    EXPECT_TRUE(waitFor([&] { return support::listedTexts(base_ / "emails", "*.run").empty(); }, 90s)) << logs();
    EXPECT_FALSE(fs::exists(base_ / "emails/failed"));
    // Each ran once and never went again after it ran.
    const std::string log = text(root_ / "bus.log");
    int execs = 0;
    for (const auto& line : common::splitLines(log))
        if (line.rfind("exec 55,", 0) == 0) ++execs;
    EXPECT_EQ(execs, 25) << log;
    for (const auto& f : frames) EXPECT_EQ(runsAndLater(log, f), std::make_pair(1, 0)) << f << " (runs, sent after)\n" << log;
}

// domora as the first process of a pid namespace, as in a container, has
// pid 1 at every start. A run at pid 1 killed while an upload got its names
// leaves a working file and two named records; domora started at pid 1
// removes the file and takes the two back (they never run), and the panel's
// resend runs each record once. Killed once they ran and started at pid 1
// again, it runs none of them again and leaves no working file.
TEST_F(Road, AStartAtPidOneTakesBackAHalfNamedUploadAndEachRecordRunsOnce) {
    if (::geteuid() != 0) GTEST_SKIP() << "a pid namespace needs root";
    ASSERT_FALSE(startBus({"heating", "zonar 55 3", "zonar 55 4", "zonar 55 5"}).empty()) << logs();
    int port = 0;
    do port = peers::freePort(10000);
    while (port == 9876 || port == 6789 || port == 6788);
    ASSERT_GT(port, 0);
    common::writeLines(base_ / "tcp.txt", {std::to_string(port)}, common::Durability::Snapshot);
    const fs::path emails = base_ / "emails";

    std::vector<tl::EventRecord> records;
    std::vector<std::string> texts, frames;
    for (std::uint8_t i = 0; i < 4; ++i) {
        const std::uint8_t l = std::uint8_t(3 + i % 3);
        records.push_back({55, l, 1, std::uint8_t(i + 1), 1, 255, 255, 0, 0, 0});
        frames.push_back(hexOf({55, l, 'e', 'E', 'V', 1, std::uint8_t(i + 1), 1, 255, 255}));
        std::string text = "TCP Event; Direct Event\r\n";
        for (int k = 0; k < 8; ++k) text += "\r\n";
        text += "Direct Event Dont change this file\r\n";
        for (const auto b : records.back()) text += std::to_string(b) + "\r\n";
        texts.push_back(text);
    }
    const std::vector<tl::EventRecord> upload(records.begin(), records.begin() + 3);
    {
        support::ForkedRun killed(
            [&](const std::function<void()>& reached) {
                domora::staging::Working work;
                const int dir = ::open(emails.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                if (domora::staging::writeWorking(dir, domora::staging::kDirect, texts[0], work) != 0) ::_exit(4);
                std::vector<fs::path> placed;
                domora::staging::placeWhole(
                    emails, {texts.begin(), texts.begin() + 3},
                    [](int n) -> std::optional<std::string> { return "upload " + std::to_string(n) + ".run"; }, placed,
                    [&](std::size_t i) {
                        if (i == 1) reached();
                    });
                ::_exit(5);
            },
            0, true);
        ASSERT_TRUE(killed.reached());
        killed.kill();
    }
    ASSERT_EQ(support::listedTexts(emails, "*.run").size(), 2u);
    auto leftovers = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(emails))
            if (e.path().filename().string().find('~') != std::string::npos) names.push_back(e.path().filename());
        return names;
    };
    ASSERT_EQ(leftovers().size(), 2u); // the working file and the upload's folder

    auto startAtPidOne = [&]() -> Proc& {
        return start("domora",
                     {"/usr/bin/unshare", "-p", "-f", "--mount-proc", "--kill-child=SIGKILL", (base_ / "bin/domora").string()},
                     base_ / "bin");
    };
    std::string error;
    const auto key = installationKey(base_, &error);
    ASSERT_TRUE(key) << error;
    auto send = [&](const std::vector<tl::EventRecord>& r) {
        tl::ClientSession session(tl::eventPacket(r), true,
                                  [&](const tl::Challenge& c) { return tl::calculateResponse(c, *key); });
        return exchange(port, session);
    };
    const auto sent = [&](const std::string& frame) {
        int n = 0;
        for (const auto& line : common::splitLines(text(root_ / "bus.log")))
            if (line.rfind("rx ", 0) == 0 && line.find(frame) != std::string::npos) ++n;
        return n;
    };
    auto ranOnce = [&](std::size_t count) {
        const auto some = [&] {
            for (std::size_t i = 0; i < count; ++i)
                if (sent(frames[i]) == 0) return false;
            return support::listedTexts(emails, "*.run").empty();
        };
        EXPECT_TRUE(waitFor(some, 180s)) << logs() << text(root_ / "bus.log");
        const std::string log = text(root_ / "bus.log");
        for (std::size_t i = 0; i < count; ++i)
            EXPECT_EQ(runsAndLater(log, frames[i]), std::make_pair(1, 0)) << frames[i] << " (runs, sent after)\n" << log;
    };

    Proc& first = startAtPidOne();
    ASSERT_TRUE(waitFor([&] { return peers::portOpen(port); }, 120s)) << logs();
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    EXPECT_EQ(support::listedTexts(emails, "*.run"), std::vector<std::string>{}) << "the half-named records stay";
    ASSERT_EQ(send(upload), tl::ClientSession::State::Done) << logs();
    ranOnce(3);

    // domora is unshare's child, not the test's: its end is waited for on a
    // descriptor of its process, so the next start never meets it.
    const std::string children = text("/proc/" + std::to_string(first.pid) + "/task/" + std::to_string(first.pid) + "/children");
    const pid_t inner = pid_t(std::atoi(children.c_str()));
    ASSERT_GT(inner, 0) << children;
    const int ended = int(::syscall(SYS_pidfd_open, inner, 0));
    ASSERT_GE(ended, 0);
    ASSERT_TRUE(support::stopGroup(first.pid, SIGKILL));
    ::waitpid(first.pid, nullptr, 0);
    first.pid = 0;
    pollfd gone{ended, POLLIN, 0};
    EXPECT_EQ(::poll(&gone, 1, 60000), 1) << "domora outlived the kill";
    ::close(ended);
    startAtPidOne();
    ASSERT_TRUE(waitFor([&] { return peers::portOpen(port); }, 120s)) << logs();
    ASSERT_EQ(send({records[3]}), tl::ClientSession::State::Done) << logs();
    ranOnce(4);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

} // namespace
