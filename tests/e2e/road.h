#pragma once
// The installation of the end-to-end tests: a fresh copy of the fixture with
// the real programs linked into bin/, and the helpers that start, watch and
// stop them as processes of their own.
#include "support/execready.h"
#include "support/stop.h"
#include "peers/servers.h"

#include "common/textfile.h"
#include "fixtures/installation.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>
#include "support/testpaths.h"

namespace e2e {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long a wait for a step goes on before the step counts as never coming.
inline constexpr std::chrono::seconds kHang{240};

// A program in a process group of its own, its output in a file.
struct Proc {
    std::string name;
    pid_t pid = 0;
    fs::path out;
};

class Road : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = work_.path();
        base_ = fixture::copyInstallation(installRoot() / "base");
        for (const char* p : {"domora", "postlink", "textrelay", "zonedeck", "webdrop"})
            fs::create_symlink(fs::path(testpaths::buildBin()) / p, base_ / "bin" / p);
        for (const fs::path& to : {base_ / "bin/keymaterial.cfg", base_ / "keymaterial.cfg"})
            fs::copy_file(fs::path(testpaths::buildBin()) / "keymaterial.cfg", to);
        for (const char* d : {"runtime", "tmp", "out"}) fs::create_directories(root_ / d);
        fs::create_directories(base_ / "emails");
        // The binary status to zonedeck's port; the text status stays on
        // the fixture's 6788, zonedeck's other port.
        common::writeLines(base_ / "broadcast_binary.cfg", {"1", "127.0.0.1", "6789", "0", "1", "1"},
                           common::Durability::Snapshot);
        common::writeLines(base_ / "mobile.cfg", {"48600111222"}, common::Durability::Snapshot);
        // zonedeck's link settings: the panel server of domora on this host.
        common::writeLines(base_ / "windowsmobilewifi-text.cfg",
                           {"", "127.0.0.1:9876", "", "", "", "NoEncryption", "", "", "", ""},
                           common::Durability::Snapshot);
    }

    void TearDown() override {
        for (auto it = procs_.rbegin(); it != procs_.rend(); ++it) stop(*it);
        procs_.clear();
        std::error_code ec;
        fs::remove_all(installRoot() / "base", ec); // code page 1250 names
    }

    // The folder that holds the installation ("base").
    virtual fs::path installRoot() const { return root_; }

    Proc& start(const std::string& name, const std::vector<std::string>& argv, const fs::path& cwd) {
        Proc p{name, 0, root_ / "out" / (name + ".out")};
        const support::ExecReady ready(argv, {"QT_QPA_PLATFORM=offscreen", "DOMORA_RUNTIME_DIR=" + (root_ / "runtime").string(),
                                              "DOMORA_RESULTS_STDOUT=1", "TMPDIR=" + (root_ / "tmp").string()});
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, 0);
            support::dieWithParent(parent);
            if (::chdir(cwd.c_str()) != 0) ::_exit(126);
            const int in = ::open("/dev/null", O_RDONLY);
            const int out = ::open(p.out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(out, 2);
            ready.exec();
        }
        p.pid = pid;
        ::setpgid(pid, pid);
        procs_.push_back(p);
        return procs_.back();
    }
    Proc& program(const std::string& name, const std::vector<std::string>& args = {}) {
        std::vector<std::string> argv{(base_ / "bin" / name).string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return start(name, argv, base_ / "bin");
    }
    // Ends the whole group: politely, then for good.
    static void stop(Proc& p) {
        if (p.pid <= 0) return;
        support::stopGroup(p.pid, SIGTERM);
        for (int i = 0; i < 50; ++i) {
            if (::waitpid(p.pid, nullptr, WNOHANG) == p.pid) {
                support::stopGroup(p.pid, SIGKILL); // anything the program left behind
                p.pid = 0;
                return;
            }
            std::this_thread::sleep_for(100ms);
        }
        support::stopGroup(p.pid, SIGKILL);
        ::waitpid(p.pid, nullptr, 0);
        p.pid = 0;
    }
    // The exit code, or -1 when it still runs after `limit`; a limit of 0
    // asks whether it still runs, any other waits as waitFor does.
    static int waitExit(Proc& p, std::chrono::milliseconds limit) {
        const auto until = Clock::now() + (limit > 0ms ? std::max<std::chrono::milliseconds>(limit, kHang) : limit);
        while (Clock::now() < until) {
            int status = 0;
            if (::waitpid(p.pid, &status, WNOHANG) == p.pid) {
                p.pid = 0;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(50ms);
        }
        return -1;
    }
    static std::string text(const fs::path& p) { return common::readFile(p).value_or(""); }
    // Waits for `done`. `limit` is what the step takes at most on a quiet
    // machine; a loaded one (a sanitizer build beside others) takes many
    // times that, so the wait only ends at the bound that catches a hang.
    static bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
        const auto until = Clock::now() + std::max<std::chrono::seconds>(limit, kHang);
        while (Clock::now() < until) {
            if (done()) return true;
            std::this_thread::sleep_for(50ms);
        }
        return done();
    }
    // The first line a simulator prints: the path of its pty.
    std::string ptyOf(const Proc& p) {
        std::string line;
        waitFor(
            [&] {
                const std::string t = text(p.out);
                const auto nl = t.find('\n');
                if (nl == std::string::npos) return false;
                line = t.substr(0, nl);
                return true;
            },
            10s);
        return line;
    }
    // Prints and keeps the time of one step.
    void step(const std::string& what) {
        const auto now = Clock::now();
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_).count();
        std::printf("[ road ] %-58s %6lld ms\n", what.c_str(), static_cast<long long>(ms));
        std::fflush(stdout);
        last_ = now;
    }
    // bussim playing `config` on a pty, logging to root_/bus.log; domora's
    // "com.cfg" names the pty. "" when it did not start.
    std::string startBus(const std::vector<std::string>& config) {
        common::writeLines(root_ / "bus.cfg", config, common::Durability::Snapshot);
        Proc& bus = start("bussim",
                          {std::string(testpaths::buildBin()) + "/bussim", "--config", (root_ / "bus.cfg").string(),
                           "--log", (root_ / "bus.log").string()},
                          root_);
        const std::string pty = ptyOf(bus);
        if (pty.rfind("/dev/", 0) != 0) return {};
        common::writeLines(base_ / "com.cfg", {pty, "115200"}, common::Durability::Snapshot);
        return pty;
    }
    std::string logs() {
        std::string all;
        for (const auto& p : procs_) all += "--- " + p.name + "\n" + text(p.out).substr(0, 6000) + "\n";
        return all;
    }

    peers::TempDir work_;
    fs::path root_, base_;
    std::deque<Proc> procs_; // references stay valid as it grows
    Clock::time_point last_ = Clock::now();
};

} // namespace e2e
