/*
 * Gives the tests of postlink one place to set up, run and inspect a gateway. The constructor lays
 * out the folder and points the process environment at it. A test then starts its servers, passes
 * their ports to writeEmailCfg, runs a program and reads back the log and the event files. The
 * settings come as a separate step because the ports are known only once the test has chosen them.
 */
#pragma once
// A postlink installation in a temporary folder: bin/ with the built
// programs, "mobile.cfg", "email.cfg" with scrambled passwords, the folders
// the gateway uses; and a runner for the programs.
#include "support/namecases.h"
#include "peers/servers.h"
#include "support/installation.h"
#include "support/tempdir.h"

#include "common/keymaterial.h"
#include "common/names.h"
#include "common/scrambler.h"
#include "common/textfile.h"

#include <chrono>
#include <string>
#include <vector>
#include "support/testpaths.h"

namespace postlink_test {

namespace fs = std::filesystem;

inline constexpr const char* kPeer = "phone@remote.test";
inline constexpr const char* kOwn = "gateway@home.test";
inline constexpr const char* kSubject = "Domora Events";
inline constexpr const char* kUser = "events";
inline constexpr const char* kPass = "Ev3ntPass!";
inline constexpr const char* kUser2 = "second";
inline constexpr const char* kPass2 = "Sec0ndPass";

using RunOutcome = platform::RunResult;

// The environment variables set here belong to the whole test process, so with two installations
// alive the one constructed last decides DOMORA_RUNTIME_DIR for both.
class Installation {
public:
    // `under`: the folder the installation's own folder is made in.
    explicit Installation(const fs::path& under = fs::temp_directory_path()) : dir_("postlink", under) {
        base_ = dir_.path();
        support::linkPrograms(base_, {"postlink", "postlinkev"});
        for (const char* sub : {"logs", "emails", "emailsout", "backup-logs", "run"})
            fs::create_directories(base_ / sub);
        common::writeLines(base_ / "mobile.cfg", {"48600111222"}, common::Durability::Snapshot);
        ::setenv("DOMORA_RUNTIME_DIR", (base_ / "run").c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }

    const fs::path& base() const { return base_; }
    const fs::path& tempDir() const { return dir_.path(); }

    common::Scrambler scrambler() const {
        return *common::Scrambler::create(common::loadKeyMaterial(base_, testpaths::buildBin()), base_);
    }

    std::uint8_t dateSeed() const {
        return common::loadKeyMaterial(base_, testpaths::buildBin()).bytes("mail_date_seed")->front();
    }

    void writeEmailCfg(int popPort, int smtpPort, const std::string& debug = "Debug", int iterLimit = 0,
                       const std::string& encryption = "NoEncryption", const std::string& password = kPass) {
        const auto s = scrambler();
        common::writeLines(base_ / "email.cfg",
                           {kPeer,
                            kOwn,
                            "gateway.home.test",
                            "127.0.0.1:" + std::to_string(popPort),
                            kUser2,
                            s.EncodeLineCfg(kPass2),
                            "127.0.0.1:" + std::to_string(smtpPort),
                            kUser,
                            s.EncodeLineCfg(password),
                            kSubject,
                            "10000",
                            "20000",
                            std::to_string(iterLimit),
                            debug,
                            "7",
                            encryption,
                            "NoSSL",
                            "1250",
                            "",
                            ""},
                           common::Durability::Snapshot);
    }

    // The limit only ends a run that hangs: a pass under a sanitizer on a
    // loaded machine takes minutes.
    RunOutcome run(const std::string& program, const std::vector<std::string>& args,
                   std::chrono::seconds limit = support::kHang) const {
        // The runner takes milliseconds as an int: a limit of 120 s is passed as 120000.
        return support::runInstalled(base_, program, args, static_cast<int>(limit.count() * 1000));
    }

    // The suffix goes before the extension, so "2" reads logs/emails2.logs. A log that can't be
    // read gives an empty text, so a check that a message is absent passes then too.
    std::string log(const std::string& suffix = "") const {
        return common::readFile(base_ / "logs" / ("emails" + suffix + ".logs")).value_or("");
    }
    // Lists names ending in ".run" only; other files left in emails/ don't show up here.
    std::vector<std::string> events() const { return support::listedTexts(base_ / "emails", "*.run"); }

private:
    support::TempDir dir_;
    fs::path base_;
};

} // namespace postlink_test
