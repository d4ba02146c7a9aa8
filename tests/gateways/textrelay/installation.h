#pragma once
// A temporary installation with textrelay in bin/, run as a process against
// the modem simulator on a pty.

#include "support/namecases.h"
#include "common/names.h"
#include "common/textfile.h"
#include "support/installation.h"
#include "support/killpoint.h"
#include "support/tempdir.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

inline const std::vector<std::string> kPduScript = {">ATE0",     "<OK", ">AT+CMGF=0", "<OK",  ">AT+CMGL=4", "<%OK",
                                                    ">AT+CMGS=", "<OK", ">AT+CBC",    "<%OK", ">AT+CSQ",    "<%OK"};
inline const std::vector<std::string> kTextScript = {
    ">ATE0",     "<OK", ">AT+CMGF=1", "<OK",  ">AT+CMGL=\"ALL\"", "<%OK",
    ">AT+CMGS=", "<OK", ">AT+CBC",    "<%OK", ">AT+CSQ",          "<%OK"};

class Installation {
public:
    Installation() : base(dir.path()) {
        layOut();
        fs::create_directories(base / "runtime");
        setenv("DOMORA_RUNTIME_DIR", (base / "runtime").c_str(), 1);
    }
    // The program and the logs folder; again after a file system was
    // mounted over the base.
    void layOut() {
        support::linkPrograms(base, {"textrelay"});
        fs::create_directories(base / "logs");
    }

    // sms.cfg: port, speed, mode, debug, signal and battery thresholds, answer
    // interval, command gap, run limit, repeat limit, registered numbers.
    void config(const std::string& port, bool pdu, int runLimit, std::vector<std::string> registered = {},
                int answerMs = 20, int gapMs = 20) {
        std::vector<std::string> lines = {port,
                                          "9600",
                                          pdu ? "PDU" : "TEXT",
                                          "",
                                          "5",
                                          "10",
                                          std::to_string(answerMs),
                                          std::to_string(gapMs),
                                          std::to_string(runLimit),
                                          "60"};
        lines.insert(lines.end(), registered.begin(), registered.end());
        common::writeLines(base / "sms.cfg", lines, common::Durability::Snapshot);
    }
    void script(const std::vector<std::string>& lines) {
        common::writeLines(base / "sms.body", lines, common::Durability::Snapshot);
    }

    // An outbox file old enough to be taken.
    fs::path queue(const std::string& name, const std::string& number, const std::string& text) {
        fs::create_directories(base / "smsout");
        fs::path p = base / "smsout" / name;
        common::writeLines(p, {number, text}, common::Durability::Snapshot);
        fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(10));
        return p;
    }

    platform::RunResult run(int timeoutMs = support::kHangMs) { return support::runInstalled(base, "textrelay", {}, timeoutMs); }

    // Starts textrelay without waiting, so several installations' copies
    // run at once; end() waits for it (the exit code, -1 when it had to be
    // killed after `limit`).
    void start() { child_.start(base / "bin", (base / "bin" / "textrelay").string()); }
    int end(std::chrono::seconds limit = support::kHang) { return child_.end(limit); }
    // The running copy's process id, 0 when none runs.
    pid_t pid() const { return child_.pid(); }

    std::vector<std::string> files(const std::string& sub, const std::string& pattern = "*") const {
        return support::listedTexts(base / sub, pattern);
    }
    std::string read(const fs::path& p) const { return common::readFile(p).value_or("<missing>"); }
    std::string log() const { return read(base / "logs" / "sms.log"); }

    support::TempDir dir{"textrelay"};
    fs::path base;

private:
    support::Child child_;
};
