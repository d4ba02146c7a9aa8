#pragma once
// What every step of webdrop shares: the settings the form or the command
// line gives, and the flags and counters of the run. The GUI thread (timers)
// and the FTP worker both touch the flags, hence atomics.
#include <atomic>
#include <string>

namespace webdrop {

enum class FileEncoding { Cp1250, Utf8, Utf7, Unicode, Ascii };

struct Settings {
    std::string host;
    std::string user;
    std::string password;
    std::string directory; // <dir>, case kept
    std::string retry = "30";
    std::string port = "21";
    std::string timeout = "60000"; // the time-out box, ms
    bool passive = false;
    std::string reportLevel = "0";
    std::string fwUser, fwPassword;
    std::string fwType; // the box text; no item selected from the switches
    int fwTypeIndex = -1;
    bool fwAuthenticate = false;
    std::string proxy;
    std::string proxyPort = "0";
    bool incrementalChecked = false; // "Incremental" (else "Full")
    bool debugChecked = false;
    long fiter = 64999;
};

struct RunState {
    std::atomic<bool> terminating{false};
    std::atomic<bool> debug{false};
    std::atomic<bool> errorLogging{false};
    bool eventsOnly = false;
    bool noEvents = false;
    std::string suffix; // "e" for the events-only run
    std::atomic<bool> incremental{false};
    std::atomic<bool> recreationRequest{false};
    std::atomic<bool> recreated{false};
    std::atomic<bool> recreationIdle{true};
    std::atomic<bool> firstConnect{true};
    std::atomic<bool> cycleIdle{true};
    std::atomic<bool> activity{true};
    std::atomic<bool> ok{false};
    std::atomic<bool> fail{false};
    std::atomic<bool> putting{false};
    std::atomic<bool> getting{false};
    std::atomic<int> uploadAttempts{0};
    std::atomic<int> failures{0};
    int ticks = 0;
    int watchdogStage = 0;
    std::atomic<int> transferTimeoutMs{600000};
    std::atomic<int> retryIntervalMs{30000};
    long logSizeLimit = 100000;
    int protocolCodePage = 0;    // a number given with /CP:, 0 when by name
    std::string protocolCharset; // the converter's name of /CP:'s number or name; empty: protocolEncoding
    FileEncoding protocolEncoding = FileEncoding::Cp1250;
    FileEncoding fileEncoding = FileEncoding::Cp1250;
    bool hadArguments = false;
    bool erase = false;
    int exitCode = 65000;
};

} // namespace webdrop
