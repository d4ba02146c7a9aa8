// The command line, "ftpinit.dir" and the password file.
#include "common/keymaterial.h"
#include "common/scrambler.h"
#include "common/textfile.h"
#include "gateways/webdrop/startup.h"
#include "platform/process.h"
#include "support/tempdir.h"
#include "support/testpaths.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;
using namespace webdrop;

namespace {

// Members are initialised in the order they are declared, so tmp has to stay first: path and root
// are both read from it.
struct Dir {
    support::TempDir tmp{"webdrop_start"};
    fs::path path = tmp.path();
    std::string root = tmp.root();
};

} // namespace

TEST(CommandLine, SwitchesSetTheSettingsAndTheRunState) {
    Dir d;
    Settings s;
    RunState st;
    // The words between the switches are in mixed case on purpose, so the expectations show which
    // values are folded and which are kept as typed.
    const auto cl = parseCommandLine(
        {"/U:Admin", "/P:MixedCase", "/W:FTP.Example", "/D:/Base", "/O:2121", "/T:x", "/Interval:45", "/CP:utf8",
         "/CPF:UTF8", "/Mpassive", "/LOG:0", "/Incremental", "/FWsite", "/fiter:12", "/debug"},
        d.root, s, st);
    EXPECT_EQ(s.user, "Admin");
    EXPECT_EQ(s.password, "MixedCase");
    EXPECT_TRUE(cl.passwordGiven);
    // The host is folded to lower case, while the user, password and directory keep their case.
    EXPECT_EQ(s.host, "ftp.example");
    // This also shows that /debug, later in the list, isn't taken for the letter switch D; if it
    // were, the directory would no longer be /Base.
    EXPECT_EQ(s.directory, "/Base");
    EXPECT_EQ(s.port, "2121");
    // The x in /T:x is not a number, so the timeout comes out as 600000 ms. The run state holds it
    // as a number and the settings hold the same value as text, and the two must agree.
    EXPECT_EQ(st.transferTimeoutMs, 600000);
    EXPECT_EQ(s.timeout, "600000");
    // The interval is given in seconds and kept in milliseconds: 45 becomes 45000.
    EXPECT_EQ(st.retryIntervalMs, 45000);
    EXPECT_EQ(st.protocolEncoding, FileEncoding::Utf8);
    EXPECT_EQ(st.fileEncoding, FileEncoding::Utf8);
    EXPECT_TRUE(s.passive);
    EXPECT_EQ(st.logSizeLimit, 0);
    EXPECT_TRUE(st.incremental);
    EXPECT_EQ(s.fwType, "Site");
    EXPECT_EQ(s.fiter, 12);
    EXPECT_TRUE(st.debug);
    EXPECT_TRUE(st.errorLogging);
    EXPECT_EQ(st.exitCode, 65000);
    EXPECT_EQ(cl.title, kTitle);
}

TEST(CommandLine, CasesOfTheSwitchTable) {
    struct Case {
        std::vector<std::string> args;
        bool eventsOnly, noEvents, recreation;
        std::string password;
        int codePage;
    };
    // Order matters for the two event switches. With /NoEvents last only noEvents is set, but with
    // /EventsOnly last both flags end up set. A letter switch drops its first three characters
    // without asking for a colon, which is how /Passive leaves "ssive".
    const Case cases[] = {
        // A single argument applies no switch.
        {{"/EventsOnly"}, false, false, false, "", 0},
        {{"/EventsOnly", "/NoEvents"}, false, true, false, "", 0},
        {{"/NoEvents", "/EventsOnly"}, true, true, false, "", 0},
        // The second letter alone picks a letter switch: /Passive is a password.
        {{"/Passive", "/RecreateDirs"}, false, false, true, "ssive", 0},
        {{"/CP:1252", "/x:proxy"}, false, false, false, "", 1252},
    };
    for (const auto& c : cases) {
        // Settings and run state are new for each row, so a flag set by one row can't satisfy the
        // next.
        Dir d;
        Settings s;
        RunState st;
        parseCommandLine(c.args, d.root, s, st);
        EXPECT_EQ(st.eventsOnly, c.eventsOnly) << c.args[0];
        EXPECT_EQ(st.noEvents, c.noEvents) << c.args[0];
        EXPECT_EQ(st.recreationRequest, c.recreation) << c.args[0];
        EXPECT_EQ(s.password, c.password) << c.args[0];
        EXPECT_EQ(st.protocolCodePage, c.codePage) << c.args[0];
    }
}

TEST(CommandLine, CantRemoveAsksForAnIncrementalRecreationExceptForEvents) {
    Dir d;
    // The file merely has to be in the root directory: neither command line below names it or asks
    // for a recreation.
    std::ofstream(d.path / "cant_remove.txt") << "/base/logs/a.txt\r\n";
    {
        Settings s;
        RunState st;
        parseCommandLine({"/W:h", "/U:u"}, d.root, s, st);
        EXPECT_TRUE(st.recreationRequest);
        EXPECT_TRUE(st.incremental);
    }
    {
        // The same file is still there, but an events-only run must leave it alone. Such a run
        // also gets its own suffix and title.
        Settings s;
        RunState st;
        const auto cl = parseCommandLine({"/W:h", "/EventsOnly"}, d.root, s, st);
        EXPECT_FALSE(st.recreationRequest);
        EXPECT_FALSE(st.incremental);
        EXPECT_EQ(st.suffix, "e");
        EXPECT_EQ(cl.title, kEventsTitle);
    }
    {
        Settings s;
        RunState st;
        // The usage switch works as the only argument, although other switches are not applied
        // when they stand alone.
        EXPECT_TRUE(parseCommandLine({"/?"}, d.root, s, st).showUsage);
        EXPECT_TRUE(parseCommandLine({"/W:h", "/Erase"}, d.root, s, st).erase);
    }
}

TEST(FtpInit, TwelveLinesRoundTripWithoutHostUserOrPassword) {
    Dir d;
    Settings s;
    // Host, user and password are filled in so that their absence from the file means something.
    s.host = "h";
    s.user = "u";
    s.password = "secret";
    s.directory = "/base";
    s.fwType = "Open";
    s.fwAuthenticate = true;
    s.passive = true;
    s.timeout = "5000";
    s.fiter = 7;
    s.retry = "12";
    ASSERT_TRUE(common::writeLines(d.path / "ftpinit.dir", ftpInitLines(s), common::Durability::Snapshot));
    const std::string text = common::readFile(d.path / "ftpinit.dir").value();
    EXPECT_EQ(common::splitLines(text).size(), 12u);
    EXPECT_EQ(text.find("secret"), std::string::npos);
    // Written in lower case by hand, the words still count.
    auto lines = common::splitLines(text);
    // Indexes 5 and 6 are the sixth and seventh lines, where the two flags are stored as words.
    // The line order is the file format, so moving a line in ftpInitLines breaks reading.
    lines[5] = "fwauthenticate";
    lines[6] = "passive";
    ASSERT_TRUE(common::writeLines(d.path / "ftpinit.dir", lines, common::Durability::Snapshot));
    Settings back;
    readFtpInit(d.path / "ftpinit.dir", back);
    EXPECT_EQ(back.directory, "/base");
    EXPECT_EQ(back.fwType, "Open");
    EXPECT_TRUE(back.fwAuthenticate);
    EXPECT_TRUE(back.passive);
    EXPECT_EQ(back.timeout, "5000");
    EXPECT_EQ(back.fiter, 7);
    EXPECT_EQ(back.retry, "12");
    // The host was "h" when the file was written; it stays empty here because reading fills in
    // only what the file carries.
    EXPECT_TRUE(back.host.empty());
}

TEST(PasswordFile, ScrambledAndReadOnlyWhenOnlyTheOwnerMayReadIt) {
    Dir d;
    std::string error;
    // With no password file in the directory the result is an empty string.
    EXPECT_EQ(passwordFile(d.path, &error), "");
    // The key material must be in the directory before loadKeyMaterial reads it from there.
    fs::copy_file(fs::path(testpaths::buildBin()) / "keymaterial.cfg", d.path / "keymaterial.cfg");
    auto scrambler = common::Scrambler::create(common::loadKeyMaterial(d.path), d.path, &error);
    ASSERT_TRUE(scrambler) << error;
    const auto pwd = d.path / "webdrop.pwd";
    // The temporary stream closes at the end of this statement, so the line is on disk before the
    // permissions change and the file is read.
    std::ofstream(pwd) << scrambler->EncodeLineCfg("Pa55word") << "\r\n";
    // Read permission for others is enough to have the file refused with an error, though its
    // content is valid. The same content is accepted once that bit is gone.
    fs::permissions(pwd, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    EXPECT_EQ(passwordFile(d.path, &error), "");
    EXPECT_FALSE(error.empty());
    fs::permissions(pwd, fs::perms::owner_read | fs::perms::owner_write);
    // The error pointer may be null.
    EXPECT_EQ(passwordFile(d.path, nullptr), "Pa55word");
    // One too large to be a settings file is refused, named with the reason.
    std::ofstream(pwd, std::ios::app) << std::string(2 << 20, 'x');
    EXPECT_EQ(passwordFile(d.path, &error), "");
    // The limit is 1 MiB, and 2 << 20 appends 2097152 bytes to the scrambled line. The message
    // gives the real size and replaces the earlier error text instead of adding to it.
    EXPECT_EQ(error, "webdrop.pwd ignored: Error reading " + pwd.string() + ": " + std::to_string(fs::file_size(pwd)) +
                         " bytes, more than the 1048576 bytes this file may hold");
}

TEST(Generals, ThirdLineIsTheHost) {
    Dir d;
    std::ofstream(d.path / "generals.cfg") << "one\r\ntwo\r\nftp.example.org\r\n";
    // The line comes back without its carriage return.
    EXPECT_EQ(generalsHost(d.path), "ftp.example.org");
}

TEST(CommandLine, TheWatchdogDescriptorsParameterLines) {
    struct Case {
        const char* line;
        bool eventsOnly, noEvents, recreation, incremental;
        int retryMs;
        const char* suffix;
    } cases[] = {
        {"/U:user /P:Pw4x /W:server /D:directory  /Interval:30 /RecreateDirs /Incremental /CP:UTF8 /CPF:UTF8 /NoEvents",
         false, true, true, true, 30000, ""},
        {"/U:user /P:Pw4x /W:server /D:directory  /Interval:10 /CP:UTF8 /CPF:UTF8 /EventsOnly", true, false, false,
         false, 10000, "e"},
    };
    for (const auto& c : cases) {
        Dir d;
        Settings s;
        RunState st;
        std::vector<std::string> args;
        // The arguments start as one string here, so splitting and parsing are tested together.
        // The double space after /D:directory must not disturb the directory or the switches
        // behind it.
        for (const QString& a : platform::splitParameters(QString::fromLatin1(c.line))) args.push_back(a.toStdString());
        parseCommandLine(args, d.root, s, st);
        EXPECT_EQ(s.user, "user") << c.line;
        EXPECT_EQ(s.password, "Pw4x");
        EXPECT_EQ(s.host, "server");
        EXPECT_EQ(s.directory, "directory");
        EXPECT_EQ(st.eventsOnly, c.eventsOnly);
        EXPECT_EQ(st.noEvents, c.noEvents);
        // The directory holds no cant_remove.txt, so these two flags can come from the switches
        // alone.
        EXPECT_EQ(st.recreationRequest, c.recreation);
        EXPECT_EQ(st.incremental, c.incremental);
        EXPECT_EQ(st.retryIntervalMs, c.retryMs);
        EXPECT_EQ(st.suffix, c.suffix);
        EXPECT_EQ(st.protocolEncoding, FileEncoding::Utf8);
        EXPECT_EQ(st.fileEncoding, FileEncoding::Utf8);
    }
}

#include "gateways/webdrop/charset.h"

// /CP: takes any code page number or name the converter knows; an unknown
// one is a log line and the names go as windows-1250.
TEST(CommandLine, CodePageOfTheNamesOnTheServer) {
    struct Case {
        std::string arg;
        std::string charset; // "" : one of the built-in encodings
        // This stays Cp1250 when a charset name is set, so it doesn't tell the encoding by itself.
        // /CP:65001 gives the charset UTF-8, whereas /CP:UTF8 picks the built-in Utf8 and leaves
        // the charset empty.
        FileEncoding encoding;
        bool logged;
    };
    const Case cases[] = {
        {"/CP:1252", "CP1252", FileEncoding::Cp1250, false},
        {"/CP:65001", "UTF-8", FileEncoding::Cp1250, false},
        {"/CP:28592", "ISO-8859-2", FileEncoding::Cp1250, false},
        {"/CP:ISO-8859-15", "ISO-8859-15", FileEncoding::Cp1250, false},
        {"/CP:UTF8", "", FileEncoding::Utf8, false},
        {"/CP:77777", "", FileEncoding::Cp1250, true},
        {"/CP:NoSuchSet", "", FileEncoding::Cp1250, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arg);
        Dir d;
        Settings s;
        RunState st;
        // The second argument is needed because a single one would apply no switch.
        const auto cl = parseCommandLine({c.arg, "/Interval:5"}, d.root, s, st);
        EXPECT_EQ(st.protocolCharset, c.charset);
        EXPECT_EQ(st.protocolEncoding, c.encoding);
        EXPECT_EQ(cl.logLines.size(), c.logged ? 1u : 0u);
    }
    // A name in code page 1252: "ñ" is one byte there and none in 1250.
    EXPECT_EQ(convertText("A\xC3\xB1o", "UTF-8", "CP1252"), "A\xF1o");
    EXPECT_EQ(convertText("A\xF1o", "CP1252", "UTF-8"), "A\xC3\xB1o");
    // Code page 1252 has ó but neither ł nor ź, and each missing character becomes one question
    // mark, not one per byte: seven bytes go in and four come out. The literals are split before
    // the d because it is a hex digit and would be read as part of the escape.
    EXPECT_EQ(convertText("\xC5\x82\xC3\xB3"
                          "d\xC5\xBA",
                          "UTF-8", "CP1252"),
              "?\xF3"
              "d?");
}
