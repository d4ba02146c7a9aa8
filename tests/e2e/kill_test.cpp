// domora killed outright (SIGKILL) while it writes statuses: a reader that
// polls the status, flag and value files meanwhile never finds one empty or
// cut short, no such file is ever written in place under its own name (the
// file system says so for every write, however short its window), and every
// request file in "emails/" stays complete.
#include "support/stop.h"
#include "road.h"

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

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

// Every write into a file of the watched tree whose name `wanted` takes, by
// inotify: a writer that replaces files by renaming a finished copy over
// them never writes under the final name.
class WriteWatch {
public:
    WriteWatch(fs::path root, std::function<bool(const fs::path&)> wanted)
        : root_(std::move(root)), wanted_(std::move(wanted)), fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        addTree(root_);
        thread_ = std::thread([this] { run(); });
    }
    ~WriteWatch() { stop(); }
    void stop() {
        if (!thread_.joinable()) return;
        done_ = true;
        thread_.join();
        ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    long events() const { return events_; }
    std::set<std::string> writtenInPlace() {
        std::lock_guard l(m_);
        return found_;
    }

private:
    void addTree(const fs::path& dir) {
        add(dir);
        std::error_code ec;
        for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
            if (it->is_directory(ec)) add(it->path());
    }
    void add(const fs::path& dir) {
        const int wd = ::inotify_add_watch(fd_, dir.c_str(), IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_ONLYDIR);
        if (wd >= 0) dirs_[wd] = dir;
    }
    void run() {
        alignas(inotify_event) char buf[64 * 1024];
        while (!done_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            for (ssize_t i = 0; i < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + i);
                i += ssize_t(sizeof(inotify_event) + e->len);
                auto dir = dirs_.find(e->wd);
                if (dir == dirs_.end() || e->len == 0) continue;
                const fs::path path = dir->second / e->name;
                ++events_;
                if ((e->mask & IN_ISDIR) && (e->mask & (IN_CREATE | IN_MOVED_TO)))
                    addTree(path);
                else if ((e->mask & IN_MODIFY) && wanted_(path)) {
                    std::lock_guard l(m_);
                    found_.insert(path.lexically_relative(root_).string());
                }
            }
        }
    }
    fs::path root_;
    std::function<bool(const fs::path&)> wanted_;
    int fd_;
    std::map<int, fs::path> dirs_;
    std::atomic<bool> done_{false};
    std::atomic<long> events_{0};
    std::mutex m_;
    std::set<std::string> found_;
    std::thread thread_;
};

TEST_F(Road, KilledWhileWritingStatusesLeavesNoFileEmptyOrCut) {
    ASSERT_FALSE(startBus({"heating", "zonar 55 3", "zonar 55 4", "zonar 55 5", "zonar 55 7"}).empty()) << logs();
    const fs::path logsDir = base_ / "logs";
    // Requests for a device the installation does not know: domora moves
    // them to failed/ one by one while it is being killed.
    for (int i = 0; i < 20; ++i)
        common::writeLines(base_ / "emails" / ("req" + std::to_string(i) + ".run"),
                           {"Nobody; Light " + std::to_string(i)}, common::Durability::Durable);

    fs::create_directories(logsDir);
    WriteWatch watch(logsDir, [&](const fs::path& p) { return isSnapshot(p, logsDir); });
    ASSERT_TRUE(watch.ok());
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

    // The reader ends with the test, also when an assertion ends it early.
    struct Stop {
        std::atomic<bool>& polling;
        std::thread& reader;
        ~Stop() {
            polling = false;
            if (reader.joinable()) reader.join();
        }
    } stopReader{polling, reader};

    const fs::path status = logsDir / "status/55-3.status";
    for (int round = 0; round < 4; ++round) {
        e2e::Proc& domora = program("domora");
        ASSERT_TRUE(waitFor([&] { return fs::exists(status); }, 60s)) << logs();
        std::this_thread::sleep_for(1500ms + std::chrono::milliseconds(round * 400));
        support::stopGroup(domora.pid, SIGKILL);
        ::waitpid(domora.pid, nullptr, 0);
        domora.pid = 0;
    }
    polling = false;
    reader.join();
    watch.stop();

    EXPECT_GT(reads.load(), 100) << "the reader must have seen the files being rewritten";
    EXPECT_GT(watch.events(), 100) << "the watch must have seen the files being replaced";
    EXPECT_TRUE(watch.writtenInPlace().empty()) << [&] {
        std::string all = "written in place under their own name:\n";
        for (const auto& b : watch.writtenInPlace()) all += b + "\n";
        return all;
    }();
    EXPECT_TRUE(bad.empty()) << [&] {
        std::string all;
        for (const auto& b : bad) all += b + "\n";
        return all;
    }();
    // Wherever a request is, in the queue or moved on, it is whole.
    int requests = 0;
    for (const auto& e : fs::recursive_directory_iterator(base_ / "emails")) {
        if (!e.is_regular_file() || !e.path().filename().string().starts_with("req")) continue;
        ++requests;
        const std::string t = text(e.path());
        EXPECT_TRUE(!t.empty() && t.ends_with("\r\n")) << e.path() << ": \"" << t << "\"";
    }
    EXPECT_EQ(requests, 20) << "no request may be lost";
}

} // namespace
