// postlink killed outright (SIGKILL) at points of a pass that takes three
// event mails from dovecot: as it stages their event files, as it notes them
// taken, as it names the files, at a deletion and before QUIT. After the next
// pass every event of every mail exists exactly once, nothing half-made is
// left and the mailbox is empty; the pass after that changes nothing and the
// note of taken mails goes.
#include "cutrelay.h"
#include "install.h"

#include "gateways/postlink/codec.h"
#include "gateways/postlink/gateway.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <optional>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/wait.h>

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

// postlink run from the installation's bin/ without waiting for it.
class Running {
public:
    explicit Running(const fs::path& base) {
        const fs::path bin = base / "bin";
        const std::string program = (bin / "postlink").string();
        pid_ = ::fork();
        if (pid_ == 0) {
            if (::chdir(bin.c_str()) != 0) ::_exit(126);
            ::execl(program.c_str(), program.c_str(), "/Exceptions", static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~Running() { end(std::chrono::seconds(0)); }
    pid_t pid() const { return pid_; }
    // SIGKILL; returns once it is dead (not yet reaped).
    void kill() const {
        ::kill(pid_, SIGKILL);
        siginfo_t info{};
        ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
    }
    void end(std::chrono::seconds limit) {
        if (pid_ <= 0) return;
        const auto until = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        pid_ = 0;
    }

private:
    pid_t pid_ = 0;
};

// Kills the copy at the n-th file system event of a kind: an event file
// staged, an event file given its name, the note of taken mails written.
class FileKill {
public:
    enum class Kind { Staged, Named, Noted };
    FileKill(const fs::path& base, Kind kind, int n, const Running& run)
        : kind_(kind), n_(n), run_(run), fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        baseWd_ = ::inotify_add_watch(fd_, base.c_str(), IN_MOVED_TO);
        ::inotify_add_watch(fd_, (base / "emails").c_str(), IN_CREATE);
        thread_ = std::thread([this] { loop(); });
    }
    ~FileKill() {
        stop();
        ::close(fd_);
    }
    void stop() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
    }
    bool fired() const { return fired_; }

private:
    bool counts(const inotify_event& e) const {
        const std::string name = e.len ? e.name : "";
        switch (kind_) {
        case Kind::Staged: return e.wd != baseWd_ && name.rfind(postlink::kStagedStem, 0) == 0;
        case Kind::Named: return e.wd != baseWd_ && !name.empty() && name[0] != '.' && name.find('~') == std::string::npos;
        case Kind::Noted: return e.wd == baseWd_ && name == postlink::kTakenNote;
        }
        return false;
    }
    void loop() {
        alignas(inotify_event) char buf[16384];
        int seen = 0;
        while (!done_ && !fired_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const ssize_t got = ::read(fd_, buf, sizeof buf);
            for (ssize_t i = 0; i < got && !fired_;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + i);
                i += ssize_t(sizeof(inotify_event) + e->len);
                if (counts(*e) && ++seen == n_) {
                    run_.kill();
                    fired_ = true;
                }
            }
        }
    }
    Kind kind_;
    int n_;
    const Running& run_;
    int fd_;
    int baseWd_ = -1;
    std::atomic<bool> done_{false}, fired_{false};
    std::thread thread_;
};

// Every file of emails/ with its bytes, hidden ones included, but the
// working names ("*.~PID-N") of a writer killed before it gave a file its
// first name: no event's, never taken by the queue.
std::map<std::string, std::string> folder(const fs::path& dir) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        if (it->is_regular_file() && it->path().filename().string().find(".~") == std::string::npos)
            out[it->path().filename().string()] = common::readFile(it->path()).value_or("<unreadable>");
    return out;
}

} // namespace

TEST(PostlinkKilledInAPass, EveryEventMailBecomesItsEventsOnce) {
    std::map<std::string, std::string> want;
    for (int k = 1; k <= kMails; ++k)
        for (int i = 1; i <= kEventsPerMail; ++i)
            want["Room " + std::to_string(k) + "- Light " + std::to_string(i) + " on.run"] =
                "Room " + std::to_string(k) + "; Light " + std::to_string(i) + " on\r\n";

    using K = FileKill::Kind;
    struct Point {
        std::string name;
        K kind = K::Named;
        int n = 0;     // the n-th file event, or
        Cut cut = {};  // the line held there, postlink killed then
    };
    const std::vector<Point> points = {
        {"first event staged", K::Staged, 1},
        {"second mail's first event staged", K::Staged, 4},
        {"first mail noted", K::Noted, 1},
        {"first mail's names noted done", K::Noted, 2},
        {"second mail noted", K::Noted, 3},
        {"first event named", K::Named, 1},
        {"first mail's events named, not yet noted done", K::Named, 3},
        {"fifth event named", K::Named, 5},
        {"last event named", K::Named, 9},
        {"first deletion out", K::Named, 0, {"DELE", 1, true, kUnlimited, 0}},
        {"second deletion held", K::Named, 0, {"DELE", 2, false, 0, 0}},
        {"every deletion done, before QUIT", K::Named, 0, {"QUIT", 1, false, 0, 0}},
    };
    for (const Point& at : points) {
        SCOPED_TRACE("killed at: " + at.name);
        Installation inst;
        peers::Pop3Server pop(inst.tempDir(), {{kUser, kPass}, {kUser2, kPass2}}, 10000);
        ASSERT_TRUE(pop.start()) << pop.log();
        std::optional<CutRelay> relay;
        if (!at.cut.command.empty()) relay.emplace(pop.port(), at.cut);
        inst.writeEmailCfg(relay ? relay->port() : pop.port(), peers::freePort(10000));
        for (int k = 1; k <= kMails; ++k) pop.deliver(kUser, eventMail(k));

        {
            Running run(inst.base());
            bool fired = false;
            if (relay) {
                fired = relay->waitCut(std::chrono::seconds(60));
                if (fired) run.kill();
            } else {
                FileKill kill(inst.base(), at.kind, at.n, run);
                run.end(std::chrono::seconds(60));
                kill.stop();
                fired = kill.fired();
            }
            EXPECT_TRUE(fired) << "the pass never came to the point: " << inst.log();
            run.end(std::chrono::seconds(60));
        }

        // The next pass, then one more that must change nothing.
        std::map<std::string, std::string> after;
        for (int pass = 2; pass <= 3; ++pass) {
            SCOPED_TRACE("pass " + std::to_string(pass));
            const RunOutcome r = inst.run("postlink", {"/Exceptions"});
            ASSERT_TRUE(r.finished) << inst.log();
            EXPECT_EQ(folder(inst.base() / "emails"), want) << inst.log();
            EXPECT_EQ(pop.count(kUser), 0u) << inst.log();
            if (pass == 3) EXPECT_EQ(folder(inst.base() / "emails"), after);
            after = folder(inst.base() / "emails");
        }
        EXPECT_FALSE(fs::exists(inst.base() / postlink::kTakenNote))
            << common::readFile(inst.base() / postlink::kTakenNote).value_or("");
    }
}
