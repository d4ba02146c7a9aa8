/*
 * Reads the program's two inputs, the command line and "email.cfg", into plain structures.
 * parseCommandLine fills Switches, and readEmailConfig fills EmailConfig by line position, with
 * splitHost taking the server lines apart. A settings file that is absent, refused or holds a
 * control byte in one of its first ten lines gives an unfilled EmailConfig and a log line saying
 * why. The passwords and the mail key are unscrambled here and registered with the log for masking
 * before the settings are handed back.
 */
#include "common/fsx.h"
#include "gateways/postlink/config.h"

#include "common/names.h"
#include "common/numbers.h"
#include "common/scrambler.h"
#include "common/textfile.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <utility>

namespace postlink {

namespace {
// The lambda takes an unsigned char because tolower is undefined for negative values, which bytes
// from 0x80 up would be as a signed char.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}
// With position 0 rfind tests only the start of the text and does not search further.
bool startsWith(const std::string& s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }
} // namespace

// Names are compared in lower case, but most values are cut from the original argument to keep
// their case. The tests are independent of each other, an unknown argument is ignored, and a later
// switch overrides an earlier one.
Switches parseCommandLine(const std::vector<std::string>& args) {
    Switches sw;
    for (const std::string& arg : args) {
        const std::string low = lower(arg);
        if (low.find('?') != std::string::npos) sw.usage = true;
        // The number starts after the five characters of "/log:", so "/log:500" hands "500" to
        // chkint and a bare "/log:" hands it an empty text.
        if (low.find("/log:") != std::string::npos)
            sw.logLimit = common::chkint(arg.size() > 5 ? std::string_view(arg).substr(5) : std::string_view(), 0,
                                         10000000, 1000);
        if (low == "/nc") sw.stayOpen = true;
        if (low == "/ontop") sw.showForm = true;
        // A value of one character counts as none: "/cp:" and "/cp:x" both choose utf-8. That case
        // sets the content type too, so a "/ct:" has effect only when it comes after it.
        if (startsWith(low, "/cp:")) {
            if (arg.size() <= 5) {
                sw.charset = "utf-8";
                sw.contentType = "plain/text";
            } else {
                sw.charset = arg.substr(4);
            }
        }
        if (startsWith(low, "/ct:") && arg.size() > 5) sw.contentType = arg.substr(4);
        // No length test here, unlike "/ct:": a bare "/ce:" sets an empty transfer encoding.
        if (startsWith(low, "/ce:")) sw.transferEncoding = arg.substr(4);
        if (startsWith(low, "/en:")) sw.encodingWord = lower(arg.substr(4));
        // A prefix test, so longer words starting with "/event" count as well. The suffix goes
        // into the name of the log file.
        if (startsWith(low, "/event")) {
            sw.eventMode = true;
            sw.suffix = "e";
        }
        if (startsWith(low, "/encrypt")) sw.encipher = true;
        if (startsWith(low, "/exceptions")) sw.exceptions = true;
        if (startsWith(low, "/debug")) sw.debug = true;
    }
    return sw;
}

// Written by hand apart from parseCommandLine, so a new switch has to be added in both places.
std::string usageText() {
    return "/event          -  Submit Events From Queue\r\n"
           "/encrypt        -  Encrypt Events Submission\r\n"
           "/ct:xxxxx       - Content Type\r\n"
           "/ce:yyyyy       - Content Transfer Encoding\r\n"
           "/nc             - dont close after completion\r\n"
           "/ontop          - show mainform\r\n"
           "/log:zzzz       - log size\r\n"
           "/en:plain | mime | default - Encoding\r\n"
           "/cp:charset\r\n"
           "/Debug          - Debug mode\r\n"
           "/Exceptions     - Show errors\r\n";
}

// "mail:2525" gives the host "mail" and port 2525; "mail" alone keeps the whole line and the
// default port. The split is at the first colon.
HostPort splitHost(const std::string& line, int def) {
    HostPort hp{line, def};
    const auto colon = line.find(':');
    if (colon != std::string::npos) {
        hp.host = line.substr(0, colon);
        hp.port = common::chkint(std::string_view(line).substr(colon + 1), 1, 10000, def);
    }
    return hp;
}

EmailConfig readEmailConfig(const std::filesystem::path& base, const common::Scrambler& scrambler,
                            gwshared::GatewayLog& log) {
    EmailConfig cfg;
    std::error_code ec;
    if (!common::fsx::exists(common::findCaseInsensitive(base, "mobile.cfg"), ec))
        log.add("Can not find: sdset.cfg no encryption available", gwshared::Level::Always);
    // Tells the two failures apart: it stays empty when there is no file, and holds the reader's
    // reason when a file was refused.
    std::string refused;
    const auto lines = common::readLines(common::findCaseInsensitive(base, "email.cfg"), &refused);
    if (!lines) {
        // A file that is there but refused is named with the reader's reason.
        log.add(refused.empty() ? std::string("Can Not find \"email.cfg\" -> Email Service Not Active")
                                : refused + " -> Email Service Not Active",
                gwshared::Level::Always);
        return cfg;
    }
    const auto& l = *lines;
    // These values reach protocol commands and mail headers as they stand
    // (the passwords once unscrambled): a control byte there (a CR LF, a
    // NUL) would end a command or a header early and start one of its own.
    // Such a file is refused whole.
    const std::string pass2 = scrambler.DecodeLineCfg(common::lineAt(l, 5));
    const std::string pass = scrambler.DecodeLineCfg(common::lineAt(l, 8));
    // Lines 1 to 10 in order.
    const std::pair<std::string, const char*> kCarried[] = {
        {common::lineAt(l, 0), "the peer address"},          {common::lineAt(l, 1), "the own address"},
        {common::lineAt(l, 2), "the HELO name"},             {common::lineAt(l, 3), "the POP3 host"},
        {common::lineAt(l, 4), "the second mailbox's user"}, {pass2, "the second mailbox's password"},
        {common::lineAt(l, 6), "the SMTP host"},             {common::lineAt(l, 7), "the SMTP user"},
        {pass, "the password"},                              {common::lineAt(l, 9), "the subject"}};
    for (std::size_t i = 0; i < std::size(kCarried); ++i) {
        const auto& [line, what] = kCarried[i];
        // The cast matters: as a signed char, a code page 1250 letter would be negative and pass
        // for a control byte.
        const auto bad = std::find_if(line.begin(), line.end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
        });
        if (bad == line.end()) continue;
        char code[8];
        std::snprintf(code, sizeof code, "0x%02X", static_cast<unsigned>(static_cast<unsigned char>(*bad)));
        log.add("\"email.cfg\" line " + std::to_string(i + 1) + ": a control byte (" + code + ") in " +
                    what + " -> Email Service Not Active",
                gwshared::Level::Always);
        return cfg;
    }
    // Set only after every line has passed, so a refused file leaves no half-filled settings
    // behind.
    cfg.present = true;
    cfg.peer = common::lineAt(l, 0);
    cfg.own = common::lineAt(l, 1);
    cfg.helo = common::lineAt(l, 2);
    // 110 and, further down, 25 are the standard POP3 and SMTP ports, used when the line names
    // none.
    cfg.pop3 = splitHost(common::lineAt(l, 3), 110);
    cfg.user2 = common::lineAt(l, 4);
    cfg.pass2 = pass2;
    cfg.smtp = splitHost(common::lineAt(l, 6), 25);
    cfg.user = common::lineAt(l, 7);
    cfg.pass = pass;
    cfg.subject = common::lineAt(l, 9);
    // Indexes 10 and 11 are not read here, so the numbering jumps from 9 to 12.
    cfg.iterLimit = common::intAt(l, 12, 0, 100000000, 0);
    cfg.debug = common::caseInsensitiveEquals(common::lineAt(l, 13), "debug");
    cfg.reportDays = common::intAt(l, 14, 0, 100, 7);

    // The mail password serves as the mail key unless the key file's first line decodes to
    // something. If both are empty the key is empty too, and the codec then neither enciphers nor
    // deciphers.
    cfg.mailKey = cfg.pass;
    if (const auto key = common::readLines(common::findCaseInsensitive(base, kMailKeyFile)); key && !key->empty()) {
        const std::string clear = scrambler.DecodeLineCfg(key->front());
        if (!clear.empty()) cfg.mailKey = clear;
    }
    // None of them is ever put into a message; where a line gives one all
    // the same, the log masks it whole.
    for (const std::string* secret : {&cfg.pass, &cfg.pass2, &cfg.mailKey}) log.addSecret(*secret);
    return cfg;
}

} // namespace postlink
