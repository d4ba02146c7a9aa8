// Events uploaded over the panel link reach the bus: domora serves the port
// of "tcp.txt"; a client with the installation's key uploads 25 direct
// events in one packet; they become files in "emails/", and the queue runs
// each one on the bus simulator exactly once.
#include "support/namecases.h"
#include "road.h"

#include "common/keymaterial.h"
#include "common/names.h"
#include "common/scrambler.h"
#include "common/tcplink.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>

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
    for (const auto& f : frames) EXPECT_EQ(sent(f), 1) << f << " resent\n" << text(root_ / "bus.log");
    int execs = 0;
    for (const auto& line : common::splitLines(text(root_ / "bus.log")))
        if (line.rfind("exec 55,", 0) == 0) ++execs;
    EXPECT_EQ(execs, 25) << text(root_ / "bus.log");
}

} // namespace
