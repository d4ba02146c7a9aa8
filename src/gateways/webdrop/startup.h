#pragma once
// webdrop's start: the command line, "ftpinit.dir", "generals.cfg" and the
// password file.
#include "gateways/webdrop/run_state.h"

#include <filesystem>
#include <string>
#include <vector>

namespace webdrop {

inline constexpr const char* kTitle = "Ftp Gateway for Domora";
inline constexpr const char* kEventsTitle = "FTP Event Reception for Domora";
inline constexpr const char* kUsage =
    "Usage: webdrop /U:Username /P:password /W:homepage /D:Directory /Load /FU:fwusername "
    "/FP:fwpassword /FWAuth /FWuser | FWsite | FWopen /O:port /T:timeout [/A] /X:proxyaddr /Y:proxyport /Mpassive "
    "/RecreateDirs /Incremental /Interval:RetryInSec /Debug /log:size  /EventsOnly /NoEvents /Exceptions";

struct CommandLine {
    bool showUsage = false;
    bool erase = false;
    bool passwordGiven = false;
    std::string title = kTitle;
    std::vector<std::string> debugLines; // logged at debug level once the log exists
};

// Applies the switches (two or more arguments) and the steps after them.
CommandLine parseCommandLine(const std::vector<std::string>& args, const std::string& root, Settings& settings,
                             RunState& state);

// The 12 lines of "ftpinit.dir"; host, user and password are never in it.
void readFtpInit(const std::filesystem::path& file, Settings& settings);
std::vector<std::string> ftpInitLines(const Settings& settings);
// "ftpinit.dir" in the folder above the working directory: the base
// directory when run in bin/.
std::filesystem::path ftpInitPath();
// Line 3 of "generals.cfg", empty when there is none.
std::string generalsHost(const std::filesystem::path& root);
// The password of "webdrop.pwd" in the base directory (written by sideset):
// one scrambled line, used only when only its owner may read it (mode 0600).
// Sets *error when refused.
std::string passwordFile(const std::filesystem::path& root, std::string* error);

} // namespace webdrop
