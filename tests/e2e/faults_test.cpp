// Faults an unattended installation meets, with the real programs: a second
// copy of domora on the same installation, and a full disk under the event
// queue. Nothing is lost and nothing needs a person.
#include "support/stop.h"
#include "support/namecases.h"
#include "support/occurrences.h"
#include "road.h"

#include "common/instancelock.h"
#include "common/names.h"
#include "support/env.h"
#include "support/fulldisk.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

using e2e::Proc;
using e2e::Road;
using support::occurrences;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The process that holds the record lock of `path`, 0 when none does.
pid_t lockHolder(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    struct flock holder {};
    holder.l_type = F_WRLCK;
    holder.l_whence = SEEK_SET;
    const bool held = ::fcntl(fd, F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK;
    ::close(fd);
    return held ? holder.l_pid : 0;
}

// A second domora on the same installation would poll the same bus and take
// the same requests: it says which process runs there and ends, and the
// first goes on. A killed domora leaves nothing that stops the next start.
TEST_F(Road, ASecondDomoraOnTheSameInstallationSaysSoAndEnds) {
    ASSERT_FALSE(startBus({"zonar 55 3"}).empty()) << logs();
    Proc& first = program("domora");
    const fs::path status = base_ / "logs/status/55-3.sta";
    ASSERT_TRUE(waitFor([&] { return fs::exists(status); }, 60s)) << logs();

    const std::vector<std::string> domora{(base_ / "bin/domora").string()};
    Proc& second = start("domora-second", domora, base_ / "bin");
    EXPECT_EQ(waitExit(second, 20s), common::kAlreadyRunningExit) << logs();
    const std::string said = text(second.out);
    // The running copy by its program name only: its arguments may carry secrets.
    EXPECT_NE(said.find("domora is already running in " + (base_ / "").string() + " (process " +
                        std::to_string(first.pid) + ": domora); this copy ends"),
              std::string::npos)
        << said;

    // The first still takes requests, and takes each once.
    common::writeLines(base_ / "emails/q1.run", {"Kitchen; Kitchen lights on"}, common::Durability::Durable);
    ASSERT_TRUE(waitFor([&] { return occurrences(text(root_ / "bus.log"), "exec 55,3") == 1; }, 30s)) << logs();
    EXPECT_TRUE(waitFor([&] { return support::listedTexts(base_ / "emails", "*.run").empty(); }, 10s)) << logs();

    support::stopGroup(first.pid, SIGKILL);
    ::waitpid(first.pid, nullptr, 0);
    first.pid = 0;
    // The lock is the first thing a start looks at: once the new copy holds
    // it, nothing of the killed one stood in its way.
    Proc& third = start("domora-after-kill", domora, base_ / "bin");
    const std::string lock = common::instanceLockPath((base_ / "").string(), "domora");
    EXPECT_TRUE(waitFor([&] { return lockHolder(lock) == third.pid; }, 20s)) << text(third.out);
    EXPECT_EQ(::waitpid(third.pid, nullptr, WNOHANG), 0) << "it ended: " << text(third.out);
    EXPECT_EQ(text(third.out).find("already running"), std::string::npos) << text(third.out);
}

// The queue folder on a small file system that fills up: the requests that
// need a new file stay queued, the results window says the disk's own
// error, nothing goes to the failed requests or away, and once there is room
// again every request runs on the bus, each once.
TEST_F(Road, AFullDiskKeepsEventRequestsUntilThereIsRoomAgain) {
    if (::geteuid() != 0) GTEST_SKIP() << "a private mount needs root";
    const fs::path emails = base_ / "emails";
    // Only this test process and the programs it starts see the mount.
    support::SmallDisk disk(emails);
    ASSERT_TRUE(disk.ok()) << disk.error();

    ASSERT_FALSE(startBus({"zonar 55 3"}).empty()) << logs();
    Proc& domora = program("domora");
    ASSERT_TRUE(waitFor([&] { return fs::exists(base_ / "logs/status/55-3.sta"); }, 60s)) << logs();

    // The requests are written while there is room, under names the queue
    // does not list, then the disk is filled and they are given their names.
    const int requests = 3;
    for (int i = 1; i <= requests; ++i)
        ASSERT_TRUE(common::writeLines(emails / (".q" + std::to_string(i)), {"Kitchen; Kitchen lights on"},
                                       common::Durability::Durable));
    ASSERT_TRUE(disk.fill());
    for (int i = 1; i <= requests; ++i)
        fs::rename(emails / (".q" + std::to_string(i)), emails / ("q" + std::to_string(i) + ".run"));
    const auto filled = Clock::now();

    ASSERT_TRUE(waitFor(
        [&] {
            const std::string out = text(domora.out);
            return occurrences(out, "kept in the queue for a later try") >= requests;
        },
        30s))
        << logs();
    std::this_thread::sleep_for(3s); // a few more ticks on the full disk
    const std::string out = text(domora.out);
    EXPECT_NE(out.find(std::strerror(ENOSPC)), std::string::npos) << out;
    EXPECT_EQ(out.find("unknown event"), std::string::npos) << out;
    EXPECT_EQ(occurrences(text(root_ / "bus.log"), "exec 55,3"), 0);
    EXPECT_EQ(support::listedTexts(emails, "*.run").size(), std::size_t(requests));
    EXPECT_FALSE(fs::exists(emails / "failed"));
    // Said once for each request, not at every try.
    EXPECT_EQ(occurrences(out, "kept in the queue for a later try"), requests) << out;

    disk.free();
    const auto freed = Clock::now();
    EXPECT_TRUE(waitFor([&] { return occurrences(text(root_ / "bus.log"), "exec 55,3") >= requests; }, 90s)) << logs();
    EXPECT_TRUE(waitFor([&] { return support::listedTexts(emails, "*.run").empty(); }, 30s)) << logs();
    EXPECT_EQ(occurrences(text(root_ / "bus.log"), "exec 55,3"), requests);
    EXPECT_FALSE(fs::exists(emails / "failed"));
    std::printf(
        "[ faults ] full for %lld ms; every request ran %lld ms after the disk had room\n",
        static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(freed - filled).count()),
        static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - freed).count()));
}

// The whole installation on a small disk of its own, filled for longer than
// the keep-alive limit by which reaper judges domora. Renewing a keep-alive
// needs no space, so neither program is closed or ended; a request written
// meanwhile runs once there is room, and reaper says its fault once.
class SmallDiskRoad : public Road {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "a private mount needs root";
        // Before the first thread, so every program the test starts sees it.
        disk_ = std::make_unique<support::SmallDisk>(work_.path() / "disk", 16384);
        if (!disk_->ok()) GTEST_SKIP() << "no private tmpfs: " << disk_->error();
        Road::SetUp();
    }
    void TearDown() override {
        Road::TearDown();
        disk_.reset();
    }
    fs::path installRoot() const override { return work_.path() / "disk"; }
    std::unique_ptr<support::SmallDisk> disk_;
};

TEST_F(SmallDiskRoad, AFullDiskLongerThanTheKeepAliveLimitClosesNoProgram) {
    // reaper's ticks last 100 ms: its limit for domora's keep-alive is 20 s
    // (the external controller's status comes every few seconds, slower
    // under load).
    constexpr int kLimitTicks = 200;
    const std::chrono::seconds outage(25);
    fs::create_symlink(fs::path(testpaths::buildBin()) / "reaper", base_ / "bin/reaper");
    ASSERT_FALSE(startBus({"extern 2 1 72", "zonar 55 3"}).empty()) << logs();
    // Every poll asks the external controller too: its status renews the keep-alive.
    ASSERT_TRUE(common::writeLines(base_ / "Enable_Frequent_External_query.txt", {"1"}, common::Durability::Snapshot));
    Proc& domora = program("domora");
    const fs::path keepAlive = base_ / "external.stp";
    ASSERT_TRUE(waitFor([&] { return fs::exists(keepAlive); }, 90s)) << logs();
    // reaper watches the running domora by its keep-alive.
    fs::create_directories(base_ / "killexec");
    ASSERT_TRUE(common::writeLines(base_ / "killexec/domora.runs",
                                   {"Domora Manager", "domora.exe", "/ne /nd /nr /nt", "100000",
                                    std::to_string(kLimitTicks), keepAlive.string()},
                                   common::Durability::Snapshot));
    support::EnvGuard tick("DOMORA_REAPER_TICK_MS", "100");
    Proc& reaper = program("reaper");
    // Twice the limit with room: the keep-alive is renewed in time.
    std::this_thread::sleep_for(12s);
    ASSERT_EQ(::waitpid(domora.pid, nullptr, WNOHANG), 0) << text(base_ / "logs/wdt.log");

    const fs::path emails = base_ / "emails";
    ASSERT_TRUE(common::writeLines(emails / ".q1", {"Kitchen; Kitchen lights on"}, common::Durability::Durable));
    ASSERT_TRUE(disk_->fill());
    fs::rename(emails / ".q1", emails / "q1.run");
    const auto before = fs::last_write_time(keepAlive);
    std::this_thread::sleep_for(outage);
    EXPECT_GT(fs::last_write_time(keepAlive), before) << "the keep-alive moves on without space";
    EXPECT_EQ(::waitpid(domora.pid, nullptr, WNOHANG), 0) << "domora runs";
    EXPECT_EQ(::waitpid(reaper.pid, nullptr, WNOHANG), 0) << "reaper runs";
    EXPECT_EQ(occurrences(text(root_ / "bus.log"), "exec 55,3"), 0);

    disk_->free();
    EXPECT_TRUE(waitFor([&] { return occurrences(text(root_ / "bus.log"), "exec 55,3") == 1; }, 60s)) << logs();
    EXPECT_TRUE(waitFor([&] { return support::listedTexts(emails, "*.run").empty(); }, 30s)) << logs();
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(occurrences(text(root_ / "bus.log"), "exec 55,3"), 1) << "the request ran once";
    EXPECT_EQ(::waitpid(domora.pid, nullptr, WNOHANG), 0) << "domora was neither closed nor ended";
    const std::string wdt = text(base_ / "logs/wdt.log");
    EXPECT_EQ(occurrences(wdt, "Executing: " + (base_ / "bin/domora").string()), 0) << wdt;
    EXPECT_EQ(occurrences(wdt, "Trying to Close"), 0) << wdt;
    EXPECT_EQ(occurrences(wdt, "Ending process"), 0) << wdt;
    EXPECT_FALSE(fs::exists(emails / "failed"));
    const std::string said = text(reaper.out);
    EXPECT_LE(occurrences(said, "Cannot write "), 1) << said;
    EXPECT_EQ(occurrences(said, "wdt.blk"), 0) << "its keep-alive is renewed without space: " << said;
}

} // namespace
