/*
 * Builds the settings and flags a run starts with, from the command line and from a few small
 * files. Switches are written straight into the caller's Settings and RunState, while messages are
 * handed back in the CommandLine, as the parser is given no log to write to. The saved settings
 * travel as twelve lines known by position alone, so reader and writer must keep the same order.
 * Host and password are not among those lines: they come from a switch or from a file of their
 * own.
 */
#include "common/fsx.h"
#include "gateways/webdrop/startup.h"

#include "gateways/webdrop/charset.h"

#include "common/keymaterial.h"
#include "common/names.h"
#include "common/scrambler.h"
#include "common/numbers.h"
#include "common/textfile.h"
#include "gateways/shared/textint.h"

#include <sys/stat.h>

#include <algorithm>

namespace webdrop {
namespace {

std::string lower(std::string s) {
    // The cast to unsigned char matters: std::tolower is undefined for the negative values a plain
    // char can hold for bytes above 127.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

bool begins(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// Gives an empty string when the text is too short, where substr alone would throw for an index
// past the end. A bare "/o" therefore yields an empty value.
std::string from(const std::string& s, std::size_t index) { return s.size() > index ? s.substr(index) : std::string(); }

// Looks for the word anywhere from minPos on, which skips the switch itself, and expects text
// already in upper case. "UTF-8" with a hyphen matches none of the words and falls through to
// Cp1250.
FileEncoding byName(const std::string& up, std::size_t minPos) {
    auto at = [&](const char* word) {
        const auto p = up.find(word, minPos);
        return p != std::string::npos;
    };
    if (at("UTF8")) return FileEncoding::Utf8;
    if (at("UTF7")) return FileEncoding::Utf7;
    if (at("UNICODE")) return FileEncoding::Unicode;
    if (at("ASCII")) return FileEncoding::Ascii;
    return FileEncoding::Cp1250;
}

} // namespace

// Arguments are taken in order, so a later switch overrides an earlier one for the same setting;
// the checks after the loop override both. The root is joined to a file name as plain text and
// must end with a separator.
CommandLine parseCommandLine(const std::vector<std::string>& args, const std::string& root, Settings& settings,
                             RunState& state) {
    CommandLine out;
    state.hadArguments = !args.empty();
    if (!args.empty() && (args[0] == "/?" || args[0] == "-?")) out.showUsage = true;
    // A lone argument is not read as a switch: it can only ask for the usage text, though it still
    // counts for hadArguments.
    if (args.size() >= 2) {
        for (const std::string& arg : args) {
            const std::string low = lower(arg);
            const std::string up = upper(arg);
            // These switches are known by their second character alone, and the continue below
            // keeps them from the word switches. A new word switch must not start with one of
            // these letters, or it would be taken here. The value starts at index 3, so "/o:2121"
            // gives "2121".
            if (low.size() >= 2 && std::string("aoprtuwxy").find(low[1]) != std::string::npos) {
                const std::string value = from(low, 3);
                switch (low[1]) {
                case 'a': settings.passive = true; break;
                case 'o': settings.port = value; break;
                // User name and password keep the case they were typed in.
                case 'p':
                    settings.password = from(arg, 3);
                    out.passwordGiven = true;
                    break;
                case 'r':
                    state.recreationRequest = true;
                    state.firstConnect = false;
                    break;
                case 't': {
                    // The switch counts minutes: "/t:5" becomes 5 * 60000 = 300000 ms. The run
                    // state and the time-out box get the same figure.
                    const int ms = gwshared::IntOrDefault(value, 10) * 60000;
                    state.transferTimeoutMs = ms;
                    settings.timeout = std::to_string(ms);
                    break;
                }
                case 'u': settings.user = from(arg, 3); break;
                case 'w': settings.host = value; break;
                case 'x': settings.proxy = value; break;
                case 'y': settings.proxyPort = value; break;
                }
                continue;
            }
            if (low == "/erase") out.erase = true;
            if (low == "/mpassive") settings.passive = true;
            if (begins(low, "/d:")) settings.directory = from(arg, 3);
            if (begins(low, "/fiter:")) {
                if (auto v = common::parseInt(from(arg, 7))) settings.fiter = *v;
            }
            if (begins(low, "/fu:")) settings.fwUser = from(low, 4);
            if (begins(low, "/fp:")) settings.fwPassword = from(arg, 4);
            // A bare "/LOG:" leaves the limit as it was.
            if (begins(up, "/LOG:") && up.size() > 5) state.logSizeLimit = gwshared::IntOrDefault(from(arg, 5), 100000);
            if (begins(up, "/CP:")) {
                // The fallback of -1 marks text that is no number, which is then tried as a name.
                // For a number the encoding stays Cp1250 and the converter's name goes into
                // protocolCharset; clearing that first keeps an earlier "/CP:" from showing
                // through.
                const int cp = gwshared::IntOrDefault(from(arg, 4), -1);
                state.protocolCodePage = cp >= 1 ? cp : 0;
                state.protocolEncoding = cp >= 1 ? FileEncoding::Cp1250 : byName(up, 3);
                state.protocolCharset.clear();
                const std::string word = from(arg, 4);
                if (cp >= 1) {
                    if (auto known = charsetOfCodePage(cp))
                        state.protocolCharset = *known;
                    else
                        out.logLines.push_back("Unknown code page " + std::to_string(cp) +
                                               ", names go as windows-1250");
                } else if (state.protocolEncoding == FileEncoding::Cp1250 && !word.empty()) {
                    // A name none of the four words: the converter's, if it knows it.
                    if (auto known = knownCharset(word))
                        state.protocolCharset = *known;
                    else
                        out.logLines.push_back("Unknown code page " + word + ", names go as windows-1250");
                }
            }
            if (begins(up, "/CPF:")) state.fileEncoding = byName(up, 5);
            if (low == "/fwauth") settings.fwAuthenticate = true;
            if (low == "/fwuser") settings.fwType = "User";
            if (low == "/fwsite") settings.fwType = "Site";
            if (low == "/debug") state.debug = true;
            state.errorLogging = true;
            if (low == "/incremental") {
                state.incremental = true;
                settings.incrementalChecked = true;
                out.debugLines.push_back("Incremental Mode");
            }
            if (low == "/exceptions") state.errorLogging = true;
            if (const auto p = low.find("/interval:"); p != std::string::npos) {
                settings.retry = from(arg, 10);
                // "/interval:" is ten characters long, so "/interval:45" keeps "45" as the box
                // text and sets 45000 ms here.
                state.retryIntervalMs = gwshared::IntOrDefault(settings.retry, 30) * 1000;
            }
            if (low == "/fwopen") settings.fwType = "Open";
            if (low == "/eventsonly") {
                state.eventsOnly = true;
                out.title = kEventsTitle;
                state.suffix = "e";
            }
            if (low == "/noevents") {
                state.eventsOnly = false;
                state.noEvents = true;
            }
        }
    }
    std::error_code ec;
    // Done after the loop so that the order of switches cannot matter: a leftover list of
    // undeletable paths forces a recreation, and an events-only run drops a recreation asked for
    // by switch.
    if (!state.eventsOnly && common::fsx::exists(root + "cant_remove.txt", ec)) {
        state.recreationRequest = true;
        state.incremental = true;
    } else if (state.eventsOnly) {
        state.recreationRequest = false;
        state.incremental = false;
    }
    state.exitCode = 65000;
    return out;
}

// Without a readable file the settings stay as they are. The two flags are stored as words, and
// any other text in their place reads as false.
void readFtpInit(const std::filesystem::path& file, Settings& s) {
    const auto lines = common::readLines(file);
    if (!lines) return;
    const auto& l = *lines;
    s.directory = common::lineAt(l, 0);
    s.fwUser = common::lineAt(l, 1);
    s.fwType = common::lineAt(l, 2);
    s.proxy = common::lineAt(l, 3);
    s.proxyPort = common::lineAt(l, 4);
    s.fwAuthenticate = common::caseInsensitiveEquals(common::lineAt(l, 5), "FWAuthenticate");
    s.passive = common::caseInsensitiveEquals(common::lineAt(l, 6), "Passive");
    s.port = common::lineAt(l, 7);
    s.reportLevel = common::lineAt(l, 8);
    s.timeout = common::lineAt(l, 9);
    s.fiter = gwshared::IntOrDefault(common::lineAt(l, 10), static_cast<int>(s.fiter));
    s.retry = common::lineAt(l, 11);
}

// The positions are the format: a flag that is off still takes up an empty line, or the values
// after it would be read into the wrong fields.
std::vector<std::string> ftpInitLines(const Settings& s) {
    return {s.directory,
            s.fwUser,
            s.fwType,
            s.proxy,
            s.proxyPort,
            s.fwAuthenticate ? "FWAuthenticate" : "",
            s.passive ? "Passive" : "",
            s.port,
            s.reportLevel,
            s.timeout,
            std::to_string(s.fiter),
            s.retry};
}

std::filesystem::path ftpInitPath() {
    std::error_code ec;
    // Depends on the working directory of the process, not on the root the other functions are
    // given. If that directory cannot be read, the path is just the bare file name.
    return std::filesystem::current_path(ec).parent_path() / "ftpinit.dir";
}

std::string generalsHost(const std::filesystem::path& root) {
    const auto file = common::findCaseInsensitive(root, "generals.cfg");
    return common::readLine(file, 2);
}

std::string passwordFile(const std::filesystem::path& root, std::string* error) {
    const auto file = common::findCaseInsensitive(root, "webdrop.pwd");
    struct stat st {};
    // A file that cannot be found is no error: the result is empty and no message is set.
    if (::stat(file.c_str(), &st) != 0) return {};
    // Any right for group or others rejects the file before its content is read: mode 0640 leaves
    // 040 under the mask, 0600 leaves 0.
    if ((st.st_mode & 077) != 0) {
        if (error) *error = "webdrop.pwd ignored: others may read it (chmod 600 webdrop.pwd)";
        return {};
    }
    // Scrambled like the passwords of "sdset.cfg", keyed by "mobile.cfg".
    std::string why;
    auto scrambler = common::Scrambler::create(common::loadKeyMaterial(root), root, &why);
    if (!scrambler) {
        if (error) *error = "webdrop.pwd ignored: " + why;
        return {};
    }
    const auto lines = common::readLines(file, &why);
    if (!lines) {
        if (error) *error = "webdrop.pwd ignored: " + why;
        return {};
    }
    return scrambler->DecodeLineCfg(common::lineAt(*lines, 0));
}

} // namespace webdrop
