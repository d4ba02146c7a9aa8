#pragma once
// A postlink installation in a temporary folder: bin/ with the built
// programs, "mobile.cfg", "email.cfg" with scrambled passwords, the folders
// the gateway uses; and a runner for the programs.
#include "peers/servers.h"

#include "common/keymaterial.h"
#include "common/names.h"
#include "common/scrambler.h"
#include "common/textfile.h"

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace postlink_test {

namespace fs = std::filesystem;

inline constexpr const char* kPeer = "phone@remote.test";
inline constexpr const char* kOwn = "gateway@home.test";
inline constexpr const char* kSubject = "Domora Events";
inline constexpr const char* kUser = "events";
inline constexpr const char* kPass = "Ev3ntPass!";
inline constexpr const char* kUser2 = "second";
inline constexpr const char* kPass2 = "Sec0ndPass";

struct RunOutcome {
    bool finished = false;
    int exitCode = -1;
};

class Installation {
public:
    Installation()
    {
        base_ = dir_.path();
        for (const char* sub : {"bin", "logs", "emails", "emailsout", "backup-logs", "run"})
            fs::create_directories(base_ / sub);
        for (const char* prog : {"postlink", "postlinkev"})
            fs::create_symlink(fs::path(DOMORA_BUILD_BIN) / prog, base_ / "bin" / prog);
        fs::create_symlink(fs::path(DOMORA_BUILD_BIN) / "keymaterial.cfg", base_ / "bin" / "keymaterial.cfg");
        common::writeLines(base_ / "mobile.cfg", {"48600111222"});
        ::setenv("DOMORA_RUNTIME_DIR", (base_ / "run").c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }

    const fs::path& base() const { return base_; }
    const fs::path& tempDir() const { return dir_.path(); }

    common::Scrambler scrambler() const
    {
        return *common::Scrambler::create(common::loadKeyMaterial(base_, DOMORA_BUILD_BIN), base_);
    }

    std::uint8_t dateSeed() const
    {
        return common::loadKeyMaterial(base_, DOMORA_BUILD_BIN).bytes("mail_date_seed")->front();
    }

    void writeEmailCfg(int popPort, int smtpPort, const std::string& debug = "Debug", int iterLimit = 0,
                       const std::string& encryption = "NoEncryption")
    {
        const auto s = scrambler();
        common::writeLines(base_ / "email.cfg",
                           {kPeer, kOwn, "gateway.home.test", "127.0.0.1:" + std::to_string(popPort), kUser2,
                            s.EncodeLineCfg(kPass2), "127.0.0.1:" + std::to_string(smtpPort), kUser,
                            s.EncodeLineCfg(kPass), kSubject, "10000", "20000", std::to_string(iterLimit), debug,
                            "7", encryption, "NoSSL", "1250", "", ""});
    }

    RunOutcome run(const std::string& program, const std::vector<std::string>& args,
                   std::chrono::seconds limit = std::chrono::seconds(90)) const
    {
        std::vector<std::string> argv{(base_ / "bin" / program).string()};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cargs;
        for (auto& a : argv)
            cargs.push_back(a.data());
        cargs.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, (base_ / "bin").c_str());
        const std::string out = (base_ / (program + ".out")).string();
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, cargs[0], &actions, nullptr, cargs.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        RunOutcome r;
        if (rc != 0)
            return r;
        const auto end = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (std::chrono::steady_clock::now() < end) {
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                r.finished = true;
                r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                return r;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return r;
    }

    std::string log(const std::string& suffix = "") const
    {
        return common::readFile(base_ / "logs" / ("emails" + suffix + ".logs")).value_or("");
    }
    std::vector<std::string> events() const { return common::listSorted(base_ / "emails", "*.run"); }

private:
    peers::TempDir dir_;
    fs::path base_;
};

} // namespace postlink_test
