#pragma once
// postlink's switches and the settings it reads from "email.cfg".
#include "gateways/shared/gwlog.h"

#include <filesystem>
#include <string>
#include <vector>

namespace common {
class Scrambler;
}

namespace postlink {

struct Switches {
    bool usage = false;      // "?": show the usage text
    bool eventMode = false;  // /event
    bool encipher = false;   // /encrypt
    bool stayOpen = false;   // /nc
    bool showForm = false;   // /ontop
    bool exceptions = false; // /exceptions
    bool debug = false;      // /debug
    int logLimit = 1000;     // /log:
    std::string charset = "utf-8";
    std::string contentType = "plain/text";
    std::string transferEncoding = "8bit";
    std::string encodingWord = "mime";
    std::string suffix; // "e" in event mode
};

Switches parseCommandLine(const std::vector<std::string>& args);
std::string usageText();

struct HostPort {
    std::string host;
    int port = 0;
};
// "host" or "host:port"; the port read with chkint 1..10000, else def.
HostPort splitHost(const std::string& line, int def);

struct EmailConfig {
    bool present = false;
    std::string peer;    // line 1
    std::string own;     // line 2
    std::string helo;    // line 3
    HostPort pop3;       // line 4
    std::string user2;   // line 5
    std::string pass2;   // line 6, unscrambled
    HostPort smtp;       // line 7
    std::string user;    // line 8: SMTP and event mailbox
    std::string pass;    // line 9, unscrambled
    std::string subject; // line 10
    int iterLimit = 0;   // line 13
    bool debug = false;  // line 14
    int reportDays = 7;  // line 15
    // The event mail key: line 1 of "emailkey.cfg" (scrambled like the
    // passwords), the SMTP password when that file is missing or empty.
    std::string mailKey;
};

inline constexpr const char* kMailKeyFile = "emailkey.cfg";

// Reads "email.cfg" (and the key file) from base. The messages of a missing
// "mobile.cfg" or "email.cfg" go to the log; the passwords become secrets of
// the log, masked whole where a line gives one.
EmailConfig readEmailConfig(const std::filesystem::path& base, const common::Scrambler& scrambler,
                            gwshared::GatewayLog& log);

} // namespace postlink
