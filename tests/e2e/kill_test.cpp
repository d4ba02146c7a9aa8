// domora killed outright (SIGKILL) while it writes statuses: a reader that
// polls the status, flag and value files meanwhile never finds one empty or
// cut short, and every request file in "emails/" stays complete.
#include "road.h"

#include <atomic>
#include <vector>
#include <mutex>
#include <set>

namespace {

using e2e::Road;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The snapshots domora replaces with every status: "*.status" files and
// everything in the folders of flag and value files under logs/.
bool isSnapshot(const fs::path& p, const fs::path& logs) {
    const std::string name = p.filename().string();
    if (name.find('~') != std::string::npos || name.front() == '.') return false; // working names
    if (p.extension() == ".status") return true;
    const std::string folder = p.parent_path().lexically_relative(logs).string();
    return p.extension() == ".txt" && folder != "." && folder.rfind("status", 0) != 0 && folder != "udpbuf";
}

TEST_F(Road, KilledWhileWritingStatusesLeavesNoFileEmptyOrCut) {
    ASSERT_FALSE(startBus({"heating", "zonar 55 3", "zonar 55 4", "zonar 55 5", "zonar 55 7"}).empty()) << logs();
    const fs::path logsDir = base_ / "logs";
    // Requests that wait for a device nobody answers stay in the queue.
    for (int i = 0; i < 20; ++i)
        common::writeLines(base_ / "emails" / ("req" + std::to_string(i) + ".run"),
                           {"Nobody; Light " + std::to_string(i)}, common::Durability::Durable);

    std::atomic<bool> polling{true};
    std::atomic<long> reads{0};
    std::mutex m;
    std::set<std::string> bad;
    // The files are listed now and then and read in a tight loop between,
    // so the reader also falls into the short moments of a rewrite.
    std::thread reader([&] {
        std::vector<fs::path> files;
        auto listed = Clock::now() - 1h;
        while (polling) {
            if (Clock::now() - listed > 200ms) {
                files.clear();
                std::error_code ec;
                for (fs::recursive_directory_iterator it(logsDir, ec), end; !ec && it != end; it.increment(ec))
                    if (it->is_regular_file(ec) && isSnapshot(it->path(), logsDir)) files.push_back(it->path());
                listed = Clock::now();
            }
            for (const auto& f : files) {
                const auto bytes = common::readFile(f);
                if (!bytes) continue; // a flag removed meanwhile
                ++reads;
                if (bytes->empty() || bytes->back() != '\n') {
                    std::lock_guard l(m);
                    bad.insert(f.lexically_relative(logsDir).string() + ": \"" + *bytes + "\"");
                }
            }
        }
    });

    const fs::path status = logsDir / "status/55-3.status";
    for (int round = 0; round < 4; ++round) {
        e2e::Proc& domora = program("domora");
        ASSERT_TRUE(waitFor([&] { return fs::exists(status); }, 60s)) << logs();
        std::this_thread::sleep_for(1500ms + std::chrono::milliseconds(round * 400));
        ::kill(-domora.pid, SIGKILL);
        ::waitpid(domora.pid, nullptr, 0);
        domora.pid = 0;
    }
    polling = false;
    reader.join();

    EXPECT_GT(reads.load(), 100) << "the reader must have seen the files being rewritten";
    EXPECT_TRUE(bad.empty()) << [&] {
        std::string all;
        for (const auto& b : bad) all += b + "\n";
        return all;
    }();
    for (const auto& e : fs::directory_iterator(base_ / "emails")) {
        if (!e.is_regular_file() || e.path().extension() != ".run") continue;
        const std::string t = text(e.path());
        EXPECT_TRUE(!t.empty() && t.ends_with("\r\n")) << e.path() << ": \"" << t << "\"";
    }
}

} // namespace
