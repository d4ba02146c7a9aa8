// The program under its second names, as separate processes: firerail
// performs the queued event files over the link (an Ethernet controller at
// its own address, bus devices through the hub), and sendrail ends when its
// Event Creator is closed.
#include "support/stop.h"
#include "support/namecases.h"
#include "fixture.h"
#include "common/names.h"
#include "common/tcplink.h"
#include "platform/window_registry.h"
#include "support/installation.h"
#include "support/killpoint.h"

#include <QProcess>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include <gtest/gtest.h>
#include "support/testpaths.h"

namespace {

namespace fs = std::filesystem;
using nodeplantest::readText;
using nodeplantest::waitUntil;
using nodeplantest::writeText;

// A fake controller at 127.168.0.<low> that sends bytes with neither a
// prompt nor an acknowledgement in them, as fast as the link takes them,
// on every connection it gets.
class Flooder {
public:
    explicit Flooder(int low) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        const int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(common::tcplink::kPort);
        ::inet_pton(AF_INET, ("127.168.0." + std::to_string(low)).c_str(), &a.sin_addr);
        listening_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 4) == 0;
        thread_ = std::thread([this] { run(); });
    }
    ~Flooder() {
        done_ = true;
        thread_.join();
        ::close(fd_);
    }
    bool listening() const { return listening_; }
    long long sent() const { return sent_; }

private:
    void run() {
        const std::string chunk(65536, 'x');
        int peer = -1;
        while (!done_) {
            pollfd p{peer >= 0 ? peer : fd_, short(peer >= 0 ? POLLOUT : POLLIN), 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            if (peer < 0) {
                peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                continue;
            }
            const ssize_t n = ::send(peer, chunk.data(), chunk.size(), MSG_NOSIGNAL);
            if (n > 0) sent_ += n;
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                ::close(peer); // the session ended: wait for the next one
                peer = -1;
            }
        }
        if (peer >= 0) ::close(peer);
    }
    int fd_;
    bool listening_ = false;
    std::atomic<bool> done_{false};
    std::atomic<long long> sent_{0};
    std::thread thread_;
};

class ModesTest : public ::testing::Test {
protected:
    void SetUp() override {
        support::qtApp();
        ASSERT_TRUE(dir_.valid());
        base_ = dir_.path();
        support::linkPrograms(base_, {"nodeplan", "ethsim"});
        for (const char* second : {"firerail", "sendrail"})
            fs::create_symlink(fs::path(testpaths::buildBin()) / "nodeplan", base_ / "bin" / second);
        fs::create_directories(base_ / "logs");
        fs::create_directories(base_ / "emails");
        writeText(base_ / "Linkora.cfg", "127.168.0.254\r\n");
        // Named events resolve through the device lists.
        writeText(base_ / "devs/000100.cfg", "000100\r\nGarage\r\nEZN\r\n");
        writeText(base_ / "000100/Outputs.evt", "Door Open\r\n");
        writeText(base_ / "000100/Outputs.dxt", "00642105010000000000\r\n");
    }
    void TearDown() override {
        for (auto& p : sims_) {
            p->kill();
            p->waitForFinished(10000);
        }
        stop(firerail_);
    }

    // A simulated device at 127.168.0.<low>, its events appended to a file.
    QProcess& simulator(int low, bool silent = false) {
        auto p = std::make_unique<QProcess>();
        p->setProcessChannelMode(QProcess::MergedChannels);
        QStringList args = {"--device", QString("0.%1").arg(low),
                            "--base",   QString::fromStdString(base_.string()),
                            "--events", QString::fromStdString(eventsOf(low).string())};
        if (silent) args << "--silence";
        support::diesWithTest(*p);
        p->start(QString::fromStdString((base_ / "bin/ethsim").string()), args);
        QByteArray out;
        EXPECT_TRUE(waitUntil([&] {
            p->waitForReadyRead(100);
            out += p->readAll();
            return out.contains("listening") || p->state() == QProcess::NotRunning;
        }));
        EXPECT_TRUE(out.contains("listening")) << out.toStdString();
        sims_.push_back(std::move(p));
        return *sims_.back();
    }
    void stopSimulators() {
        for (auto& p : sims_) {
            p->kill();
            p->waitForFinished(10000);
        }
        sims_.clear();
    }
    fs::path eventsOf(int low) const { return base_ / ("events-" + std::to_string(low) + ".txt"); }

    void startFirerail() {
        firerail_ = std::make_unique<QProcess>();
        firerail_->setWorkingDirectory(QString::fromStdString((base_ / "bin").string()));
        support::diesWithTest(*firerail_);
        firerail_->start(QString::fromStdString((base_ / "bin/firerail").string()), {"/PerformEvents"});
        ASSERT_TRUE(firerail_->waitForStarted(10000));
    }
    static void stop(std::unique_ptr<QProcess>& p) {
        if (!p) return;
        p->kill();
        p->waitForFinished(10000);
        p.reset();
    }
    bool queueEmpty() const { return support::listedTexts(base_ / "emails", "*.run").empty(); }
    std::string log() const { return readText(base_ / "logs/tcpeventsp.logs"); }

    support::TempDir dir_{"nodeplan-modes"};
    support::EnvGuard loopback_{"DOMORA_LOOPBACK_DEVICES", "1"};
    support::EnvGuard runtime_{"DOMORA_RUNTIME_DIR"};
    fs::path base_;
    std::vector<std::unique_ptr<QProcess>> sims_;
    std::unique_ptr<QProcess> firerail_;
};

TEST_F(ModesTest, FirerailPerformsTheQueue) {
    simulator(100);
    simulator(254);
    writeText(base_ / "emails/a.run", "00642101010000000000\r\n");
    // 45 digits: two events, the last five digits dropped.
    writeText(base_ / "emails/b.run", "0064210201000000000000642103010000000000ABCDE\r\n");
    writeText(base_ / "emails/c.run", "37012101010000000000\r\n");
    writeText(base_ / "emails/d.run", "garage; door open\r\n");
    writeText(base_ / "emails/e.run", "No such device; no event\r\n");
    startFirerail();
    ASSERT_TRUE(waitUntil([&] { return queueEmpty(); })) << log();
    ASSERT_TRUE(waitUntil([&] { return fs::exists(base_ / "firerails.stp"); }));
    EXPECT_EQ(readText(eventsOf(100)),
              "00642101010000000000\r\n00642102010000000000\r\n00642103010000000000\r\n"
              "00642105010000000000\r\n");
    EXPECT_EQ(readText(eventsOf(254)), "37012101010000000000\r\n");
    EXPECT_TRUE(fs::exists(base_ / "emails/failed/e.run"));
    EXPECT_NE(log().find("Adding: garage; door open00642105010000000000"), std::string::npos) << log();
    // An empty queue is noted again at each check.
    fs::remove(base_ / "firerails.stp");
    ASSERT_TRUE(waitUntil([&] { return fs::exists(base_ / "firerails.stp"); }));
    EXPECT_EQ(readText(base_ / "firerails.stp"), "1\r\n");
}

TEST_F(ModesTest, ASilentDeviceKeepsItsFilesForALaterRun) {
    simulator(100, true);
    writeText(base_ / "emails/a.run", "00642101010000000000\r\n");
    startFirerail();
    // The session ends by its time-out; the file stays and is tried again.
    ASSERT_TRUE(waitUntil([&] { return log().find("Session time-out") != std::string::npos; }, 120000)) << log();
    EXPECT_TRUE(fs::exists(base_ / "emails/a.run"));
    stop(firerail_);
    stopSimulators();
    simulator(100);
    startFirerail();
    ASSERT_TRUE(waitUntil([&] { return queueEmpty(); })) << log();
    EXPECT_EQ(readText(eventsOf(100)), "00642101010000000000\r\n");
}

// A controller that floods the link holds its session no longer than the
// time-out, and the queued events of another device go out meanwhile; its
// own request stays for a later run.
TEST_F(ModesTest, AFloodingControllerHoldsNobodysEvents) {
    Flooder flood(100);
    ASSERT_TRUE(flood.listening());
    simulator(101);
    writeText(base_ / "emails/a.run", "00642101010000000000\r\n");
    writeText(base_ / "emails/b.run", "00652101010000000000\r\n");
    startFirerail();
    ASSERT_TRUE(waitUntil([&] { return !readText(eventsOf(101)).empty(); }, 120000)) << log();
    EXPECT_EQ(readText(eventsOf(101)), "00652101010000000000\r\n");
    EXPECT_NE(log().find("Session time-out"), std::string::npos) << log();
    EXPECT_GT(flood.sent(), 0);
    EXPECT_TRUE(waitUntil([&] { return !fs::exists(base_ / "emails/b.run"); })) << log();
    EXPECT_TRUE(fs::exists(base_ / "emails/a.run"));
    stop(firerail_);
}

TEST_F(ModesTest, SendrailEndsWhenItsWindowCloses) {
    // A window registry of its own: a window of that title left by another
    // program on this machine must not take the close meant for this one.
    fs::create_directories(base_ / "run");
    ::setenv("DOMORA_RUNTIME_DIR", (base_ / "run").c_str(), 1);
    QProcess sendrail;
    sendrail.setWorkingDirectory(QString::fromStdString((base_ / "bin").string()));
    support::diesWithTest(sendrail);
    sendrail.start(QString::fromStdString((base_ / "bin/sendrail").string()), {"/EventsOnly", "/a:000100"});
    ASSERT_TRUE(sendrail.waitForStarted(10000));
    ASSERT_TRUE(waitUntil([] { return platform::windowExists(QStringLiteral("Event Creator for Domora")); }));
    EXPECT_EQ(sendrail.state(), QProcess::Running);
    EXPECT_TRUE(platform::closeWindow(QStringLiteral("Event Creator for Domora"), 10000));
    ASSERT_TRUE(sendrail.waitForFinished(30000));
    EXPECT_EQ(sendrail.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(sendrail.exitCode(), 0);
}

// A request that cannot be performed is set aside by the queue's one naming
// rule, even when its name leaves no room for a mark; one that cannot be
// set aside at all is said once and not read again, and the queue goes on.
TEST_F(ModesTest, FirerailSetsAsideByTheNamingRuleAndSaysAStuckRequestOnce) {
    simulator(100);
    const std::string longName = std::string(251, 'a') + ".run";
    writeText(base_ / "emails/failed" / longName, "set aside before\r\n");
    writeText(base_ / "emails" / longName, "No such device; no event\r\n");
    startFirerail();
    ASSERT_TRUE(waitUntil([&] { return !fs::exists(base_ / "emails" / longName); })) << log();
    const auto failed = support::listedTexts(base_ / "emails/failed");
    ASSERT_EQ(failed.size(), 2u);
    EXPECT_EQ(readText(base_ / "emails/failed" / longName), "set aside before\r\n");
    const std::string moved = failed[0] == longName ? failed[1] : failed[0];
    EXPECT_LE(moved.size(), 255u);
    EXPECT_EQ(readText(base_ / "emails/failed" / moved), "No such device; no event\r\n");
    // The line follows the move: the request may be gone before it is said.
    EXPECT_TRUE(waitUntil([&] { return log().find("moved to failed as " + moved) != std::string::npos; })) << log();

    // No folder to set requests aside in.
    fs::remove_all(base_ / "emails/failed");
    writeText(base_ / "emails/failed", "a file\r\n");
    writeText(base_ / "emails/stuck.run", "No such device; no event\r\n");
    // Two requests performed after it: the queue went on, tick after tick.
    for (const char* name : {"x1.run", "x2.run"}) {
        writeText(base_ / "emails" / name, "00642101010000000000\r\n");
        ASSERT_TRUE(waitUntil([&] { return !fs::exists(base_ / "emails" / name); })) << log();
    }
    EXPECT_TRUE(fs::exists(base_ / "emails/stuck.run"));
    const std::string text = log();
    std::size_t said = 0;
    for (auto at = text.find("Request stuck.run not performed"); at != std::string::npos;
         at = text.find("Request stuck.run not performed", at + 1))
        ++said;
    EXPECT_EQ(said, 1u) << text;
    EXPECT_NE(text.find("not read again"), std::string::npos) << text;
}

} // namespace

namespace {

// The 20 hex digits of a distinct event for request `i` to 0,100.
std::string eventOf(std::size_t i) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", unsigned(i));
    return std::string("006421") + hex + "010000000000";
}

std::size_t countOf(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

} // namespace

// Every name a folder may list is performed once; what is no request file
// (a folder, a FIFO) and what it may not read is said once and set aside,
// and a request's own text shows its control bytes escaped in the log.
// As the user nobody, so that a refused read happens.
TEST_F(ModesTest, FirerailTakesEveryNameOnceAndSetsAsideWhatItCannotRead) {
    simulator(100);
    const auto cases = support::nameCases(".run");
    for (std::size_t i = 0; i < cases.size(); ++i) writeText(base_ / "emails" / cases[i].disk, eventOf(i) + "\r\n");
    ASSERT_EQ(::mkfifo((base_ / "emails/fifo.run").c_str(), 0644), 0);
    fs::create_directories(base_ / "emails/folder.run");
    writeText(base_ / "emails/secret.run", eventOf(200) + "\r\n");
    writeText(base_ / "emails/esc.run", "Nowhere\x1B[2J; no event\r\n");
    ASSERT_TRUE(support::giveToNobody(base_));
    fs::permissions(base_ / "emails/secret.run", fs::perms::none);
    support::Child firerail;
    const std::string program = (base_ / "bin/firerail").string();
    if (::geteuid() == 0)
        firerail.start(base_ / "bin", "/usr/bin/setpriv",
                       {"--reuid=65534", "--regid=65534", "--clear-groups", "--pdeathsig=KILL", program, "/PerformEvents"});
    else
        firerail.start(base_ / "bin", program, {"/PerformEvents"});
    ASSERT_TRUE(waitUntil([&] { return queueEmpty() && !fs::exists(base_ / "emails/folder.run"); }, 120000)) << log();
    firerail.end(std::chrono::seconds(0));

    const std::string events = readText(eventsOf(100));
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(countOf(events, eventOf(i)), 1u) << cases[i].what << "\n" << log();
    EXPECT_EQ(countOf(events, eventOf(200)), 0u);
    const std::string text = log();
    for (const char* bad : {"fifo.run", "folder.run", "secret.run", "esc.run"}) {
        EXPECT_TRUE(fs::exists(fs::symlink_status(base_ / "emails/failed" / bad))) << bad << "\n" << text;
        EXPECT_EQ(countOf(text, std::string("Request ") + bad + " not performed"), 1u) << bad << "\n" << text;
    }
    EXPECT_NE(text.find("Request fifo.run not performed: not a request file but a FIFO"), std::string::npos) << text;
    EXPECT_NE(text.find("Request folder.run not performed: not a request file but a folder"), std::string::npos);
    EXPECT_NE(text.find("Request secret.run not performed: it cannot be read"), std::string::npos) << text;
    EXPECT_NE(text.find("Nowhere\\x1B[2J"), std::string::npos) << text;
    EXPECT_EQ(text.find('\x1B'), std::string::npos) << "no control byte reaches the log";
}

// Another user's request, of which the user nobody may not ask whether a
// writer holds it: it waits while it keeps changing, the others go on, and
// once it rests it is performed.
TEST_F(ModesTest, ARequestWhoseWriterCannotBeAskedWaitsWhileItChanges) {
    if (::geteuid() != 0) GTEST_SKIP() << "another user's request needs root";
    simulator(100);
    const fs::path other = base_ / "emails/a.run", own = base_ / "emails/b.run";
    writeText(other, "00642101010000000000\r\n");
    writeText(own, "00642102010000000000\r\n");
    ASSERT_TRUE(support::giveToNobody(base_));
    ASSERT_EQ(::chown(other.c_str(), 0, 0), 0);
    // Each change of mode is a change of the file; nobody may read it throughout.
    std::atomic<bool> changing{true};
    std::thread writer([&] {
        for (int k = 0; changing; ++k) {
            ::chmod(other.c_str(), k % 2 ? 0644 : 0664);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    support::Child firerail;
    firerail.start(base_ / "bin", "/usr/bin/setpriv",
                   {"--reuid=65534", "--regid=65534", "--clear-groups", "--pdeathsig=KILL",
                    (base_ / "bin/firerail").string(), "/PerformEvents"});
    const bool ownPerformed = waitUntil([&] { return !fs::exists(own); });
    changing = false;
    writer.join();
    ASSERT_TRUE(ownPerformed) << log();
    EXPECT_EQ(readText(eventsOf(100)), "00642102010000000000\r\n") << "the changing one waited";
    ASSERT_TRUE(waitUntil([&] { return !fs::exists(other); })) << log();
    EXPECT_EQ(readText(eventsOf(100)), "00642102010000000000\r\n00642101010000000000\r\n");
    firerail.end(std::chrono::seconds(0));
}

// Set aside only into a real folder: a failed/ that is a link is said once,
// nothing moves through it, and the queue goes on.
TEST_F(ModesTest, FirerailSetsNothingAsideThroughALink) {
    simulator(100);
    support::TempDir outside{"nodeplan-outside"};
    fs::create_symlink(outside.path(), base_ / "emails/failed");
    writeText(base_ / "emails/bad.run", "No such device; no event\r\n");
    fs::create_directories(base_ / "emails/folder.run");
    startFirerail();
    writeText(base_ / "emails/good.run", "00642101010000000000\r\n");
    ASSERT_TRUE(waitUntil([&] { return !fs::exists(base_ / "emails/good.run"); })) << log();
    EXPECT_TRUE(fs::is_empty(outside.path()));
    EXPECT_TRUE(fs::exists(base_ / "emails/bad.run"));
    EXPECT_TRUE(fs::is_directory(base_ / "emails/folder.run"));
    const std::string text = log();
    EXPECT_EQ(countOf(text, "Request bad.run not performed"), 1u) << text;
    EXPECT_EQ(countOf(text, "Request folder.run not performed"), 1u) << text;
    EXPECT_NE(text.find("is not a real folder but a link"), std::string::npos) << text;
}
