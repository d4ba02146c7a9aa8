/*
 * Runs the program's start-up on a temporary base directory and checks the files it leaves, the
 * settings it returns, the state of the start panel and the lines it reports. A test prepares
 * files with put(), calls start() and compares; the reference for an untouched base comes from
 * expectedFiles(). Each start() begins with new Globals and a new panel, but the directory and
 * lines_ live through the whole test, so a second start sees what the first one left. Tests that
 * count the lines of one particular start clear lines_ before it.
 */
#include "domora/startup/startup.h"

#include "common/textfile.h"
#include "domora/startup/install.h"
#include "domora/core/messages.h"
#include "support/killpoint.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include "support/fulldisk.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <type_traits>
#include "support/testpaths.h"

namespace fs = std::filesystem;

namespace {

// A missing file becomes a visible text rather than an error, so a comparison with expected bytes
// fails and says why. It also keeps a missing file apart from an empty one.
std::string read(const fs::path& p) { return common::readFile(p).value_or("<missing>"); }

// Creates the parent folders and replaces the file as a whole. A failed assertion leaves only this
// helper; the calling test goes on with the failure recorded.
void put(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    ASSERT_TRUE(common::replaceFileAtomically(p, bytes, common::Durability::Snapshot));
}

// A fresh base directory with bin/ and the installation's key material; the
// results lines of the start-up are collected.
class StartupTest : public ::testing::Test {
protected:
    // The base path ends with a slash because names are appended to it directly, here and in the
    // expected descriptors. The temporary folder lies beside the base, so deletions in one don't
    // touch the other.
    void SetUp() override {
        root_ = temp_.path();
        fs::create_directories(root_ / "base/bin");
        fs::create_directories(root_ / "tmp");
        // The first installation needs the password entry of this file; without it the start-up
        // doesn't finish that step.
        fs::copy_file(fs::path(testpaths::buildBin()) / "keymaterial.cfg", root_ / "base/keymaterial.cfg");
        base_ = (root_ / "base").native() + "/";
        previous_ = domora::setLineSink([this](const domora::Line& l) {
            // The lock covers lines coming from more than one thread. The tests read lines_
            // without it, after the start-up has returned.
            std::lock_guard lock(m_);
            lines_.push_back(l.text);
        });
    }
    // The sink installed by SetUp refers to this fixture, so the previous one must be back before
    // the fixture is destroyed.
    void TearDown() override { domora::setLineSink(std::move(previous_)); }

    domora::Globals fresh(std::vector<std::string> args = {}) {
        domora::Globals g;
        g.path = base_;
        g.tempDir = root_ / "tmp";
        g.args = std::move(args);
        return g;
    }

    // The start-up's own lines are the ones looked at: a hook the test
    // leaves unset does nothing, where it would say it is not available.
    domora::Globals start(std::vector<std::string> args = {}, domora::StartPanel* out = nullptr,
                          domora::Hooks hooks = {}) {
        // Goes over all hooks whatever their signatures. Those given by the test stay; an empty
        // one gets a function that takes any arguments and returns a default value of the hook's
        // result type, which also works for void.
        hooks.forEach([](const char*, auto& hook) {
            using R = typename std::remove_cvref_t<decltype(hook)>::result_type;
            if (!hook) hook = [](auto&&...) { return R(); };
        });
        domora::Globals g = fresh(std::move(args));
        domora::StartPanel panel;
        domora::runStartup(g, panel, hooks);
        if (out) *out = panel;
        return g;
    }

    // Joins a name to the base. Names are case-sensitive here, so tests can place a file under a
    // spelling of their choice.
    fs::path file(const std::string& name) const { return fs::path(base_) / name; }

    support::TempDir temp_{"domora-startup"};
    fs::path root_;
    std::string base_;
    domora::LineSink previous_;
    std::mutex m_;
    std::vector<std::string> lines_;
};

// Folders an empty base must have after one start. A parent stands before its children.
const char* const kFolders[] = {"logs",
                                "logs/udpbuf",
                                "AllEvents",
                                "mobile",
                                "emails",
                                "emailstcp",
                                "emails/schedule",
                                "db",
                                "batch",
                                "extern events",
                                "exec",
                                "killexec",
                                "ir",
                                "logs/status",
                                "support",
                                "logs/Alarm",
                                "logs/Active",
                                "logs/Warning",
                                "logs/Monitoring",
                                "logs/SensorSet",
                                "logs/ActiveSet",
                                "logs/MonitoringSet",
                                "logs/AlarmSet",
                                "logs/WarningSet",
                                "logs/InputSet",
                                "logs/InputClear",
                                "audio to play",
                                "backup-logs",
                                "aliases",
                                "aliases/all",
                                "smsout",
                                "smsin",
                                "rxbuff",
                                "txbuff"};

// The exact bytes of each default file, with DOS line ends. The base is a parameter because some
// descriptors contain absolute paths below it. In autoquery.cfg a comment line comes first, then
// ten pairs of a value and its comment.
std::map<std::string, std::string> expectedFiles(const std::string& base) {
    return {
        {"charset.cfg", "windows-1250\r\nPL\r\n"},
        {"autoquery.cfg",
         ";Altering this file may affect performance of whole system. In case of problems delete this file, it will "
         "be recreated with default values. All Times in mSec.\r\n"
         "1000\r\n;Querying devices interval\r\n"
         "100\r\n;Querying events in email directory interval\r\n"
         "4000\r\n;Waiting after sending reset command to device\r\n"
         "1500\r\n;Waiting for query devices\r\n"
         "50\r\n;Waiting for Confirmation from devices\r\n"
         "100\r\n;Waiting for reception from OX,TQ,ZN\r\n"
         "20\r\n;Translating event to direct interval\r\n"
         "100\r\n;Delaying after security command reception\r\n"
         "50\r\n;Delaying after reception of data\r\n"
         "3000\r\n;Delaying after reception of Alarm data\r\n"},
        {"logsize.cfg", "100000\r\n"},
        {"broadcast_reception.cfg", "1\r\n\r\n6789\r\n0\r\n1\r\n1\r\n"},
        {"broadcast_binary.cfg", "0\r\n192.168.0.255\r\n6789\r\n0\r\n1\r\n1\r\n"},
        {"broadcast_text.cfg", "0\r\n192.168.0.255\r\n6788\r\n0\r\n1\r\n1\r\n"},
        {"ir/winamp.usr",
         "Play/Pause{$2#399}\r\nStop{$1#5CC2}\r\nFile{$2#3E8}\r\nNext Track{$2#3D6}\r\nPrevious Track{$2#3D7}\r\n"
         "Next Program{$2#390}\r\nPrevious Program{$2#391}\r\nForward{$2#39C}\r\nBackward{$2#39B}\r\n"
         "Menu Left{$2#3E2}\r\nMenu Right{$2#3E1}\r\nMenu Top{$2#3C2}\r\nMenu Bottom{$2#3C3}\r\n"
         "Display{$2#3C1}\r\nTimer{$2#3E0}\r\nMenu{$2#3CD}\r\nVolume +{$2#92}\r\nVolume -{$2#93}\r\n"
         "Eject{$2#396}\r\nShuffle{$2#3D8}\r\nRepeat{$1#523D}\r\n\r\n"},
        {"killexec/domora.runs",
         "Domora Manager\r\ndomora.exe\r\n/ne /nd /nr /nt\r\n100000\r\n120\r\n" + base + "external.stp\r\n\r\n"},
        {"exec/email.runs_", "Email Gateway for Domora\r\npostlink.exe\r\n\r\n120\r\n120\r\n\r\n"},
        {"exec/sms.runs_", "Sms Gateway for Domora\r\ntextrelay.exe\r\n\r\n90\r\n30\r\n\r\n"},
        {"exec/wdt.runs", "System Monitor for Domora\r\nreaper.exe\r\n\r\n200000\r\n40\r\n" + base + "wdt.blk\r\n\r\n"},
        {"killexec/ftp.runs_",
         "Ftp Gateway for Domora\r\nwebdrop.exe\r\n/U:user /P:vqmk /W:server /D:directory  /Interval:30 "
         "/RecreateDirs /Incremental /CP:UTF8 /CPF:UTF8 /NoEvents\r\n100000\r\n300\r\n" +
             base + "webdrop.stp\r\n\r\n"},
        {"killexec/FtpEvents.runs_",
         "Ftp Event Reception for Domora\r\nwebdropev.exe\r\n/U:user /P:vqmk /W:server /D:directory  /Interval:10 "
         "/CP:UTF8 /CPF:UTF8 /EventsOnly\r\n100000\r\n60\r\n" +
             base + "webdrope.stp\r\n\r\n"},
        {"killexec/bluetooth.runs_", "BlueTooth Gateway for Domora\r\nairrelay.exe\r\n\r\n10000000\r\n100\r\n\r\n"},
        {"killexec/player.runs", "Player for Domora\r\nplayer.exe\r\n\r\n10000000\r\n110\r\n\r\n"},
        {"bin/submit.cfg",
         "postlinkev.exe\r\n/cp:windows-1250 /ct:text/plain /en:mime /ce:8bit /nc /ontop /event /encrypt "
         "/Exceptions\r\n\r\n"},
        {"bin/tcpevent.cfg", "sendrail.exe\r\n/EventsOnly\r\n\r\n"},
        {"bin/tftp.cfg_", base + "tftp.exe -i %host% PUT %file%\r\n\r\n"},
        {"preinstalled.txt", "1\r\n\r\n"},
    };
}

// Every regular file under the base with its bytes and time.
std::map<std::string, std::pair<std::string, fs::file_time_type>> snapshot(const fs::path& base) {
    std::map<std::string, std::pair<std::string, fs::file_time_type>> out;
    for (const auto& e : fs::recursive_directory_iterator(base))
        if (e.is_regular_file())
            out[fs::relative(e.path(), base).native()] = {read(e.path()), fs::last_write_time(e.path())};
    return out;
}

TEST_F(StartupTest, EmptyBaseGetsTreeAndEveryDefaultFileByteForByte) {
    const domora::Globals g = start();
    for (const char* folder : kFolders) EXPECT_TRUE(fs::is_directory(file(folder))) << folder;
    for (const auto& [name, bytes] : expectedFiles(base_)) EXPECT_EQ(read(file(name)), bytes) << name;
    // The message is built only when the check fails, so front() is not called on an empty list.
    EXPECT_TRUE(lines_.empty()) << lines_.front();
    EXPECT_EQ(g.charset, "windows-1250");
    EXPECT_EQ(g.language, "PL");
    EXPECT_EQ(g.iv, domora::Intervals{});
    // The binary and text files were just written with 0 in their first line, which leaves both
    // kinds of broadcast switched off.
    EXPECT_TRUE(g.broadcast_disabled_binary);
    EXPECT_TRUE(g.broadcast_disabled_text);
    // The settings file names "sendrail.exe"; the start-up drops the ending and looks for the
    // program in bin/ under the base.
    EXPECT_EQ(g.tcpeventProgram, fs::path(base_) / "bin/sendrail");
    EXPECT_EQ(g.tcpeventParams, "/EventsOnly");
    EXPECT_EQ(g.berkeleyHost, "192.168.0.254");
    EXPECT_TRUE(g.disableExtern);
}

TEST_F(StartupTest, StepsWithoutTheirHookSayTheyAreNotAvailable) {
    // start() would fill the empty hooks with silent ones, so runStartup is called directly here.
    domora::Globals g = fresh();
    domora::StartPanel panel;
    domora::runStartup(g, panel, domora::Hooks{});
    for (const char* what : {"link key", "serial bus", "device registry", "media player keys", "command aliases"})
        EXPECT_NE(std::find(lines_.begin(), lines_.end(), std::string("not available in this build: ") + what),
                  lines_.end())
            << what;
    // One line per call: five input extenders.
    EXPECT_EQ(std::count(lines_.begin(), lines_.end(), "not available in this build: input extenders"), 5);
}

TEST_F(StartupTest, SecondStartWritesNothingEvenWhenDescriptorsWereDeleted) {
    start();
    // The marker preinstalled.txt is still there, so the installation step is not repeated and a
    // descriptor the user has deleted stays deleted.
    fs::remove(file("killexec/player.runs"));
    // Old times make any rewrite visible.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(48);
    for (const auto& e : fs::recursive_directory_iterator(base_))
        if (e.is_regular_file()) fs::last_write_time(e.path(), old);
    // Must be taken after the times were set back, as the times are part of what is compared.
    const auto before = snapshot(base_);
    start();
    EXPECT_EQ(snapshot(base_), before);
    EXPECT_FALSE(fs::exists(file("killexec/player.runs")));
}

TEST_F(StartupTest, DeletingPreinstalledRewritesEveryInstallationFile) {
    start();
    // Without the marker the installation runs in full again: an edited file is overwritten as
    // well as a missing one recreated.
    put(file("killexec/domora.runs"), "edited\r\n");
    fs::remove(file("ir/winamp.usr"));
    fs::remove(file("preinstalled.txt"));
    start();
    const auto expected = expectedFiles(base_);
    for (const char* name : {"killexec/domora.runs", "ir/winamp.usr", "preinstalled.txt", "exec/wdt.runs"})
        EXPECT_EQ(read(file(name)), expected.at(name)) << name;
}

TEST_F(StartupTest, InstallationWithoutPasswordEntryRetriesNextStart) {
    // This key material has no password entry, so the installation breaks off before it writes the
    // marker and the next start tries again. Exactly one line reports it.
    put(file("keymaterial.cfg"), "masks=01\r\n");
    start();
    EXPECT_FALSE(fs::exists(file("preinstalled.txt")));
    EXPECT_FALSE(fs::exists(file("killexec/ftp.runs_")));
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_NE(lines_[0].find("Error in first installation: "), std::string::npos);
    // The other steps still ran.
    EXPECT_EQ(read(file("logsize.cfg")), "100000\r\n");
}

TEST_F(StartupTest, FailingStepBecomesResultsLineAndStartGoesOn) {
    // A plain file stands where the logs folder belongs, so creating that folder fails. The checks
    // below show that later folders in the list, such as smsout, and the later steps are still
    // done.
    put(file("logs"), "not a folder");
    const domora::Globals g = start();
    ASSERT_FALSE(lines_.empty());
    // rfind from position 0 compares only the beginning of the line; the path and reason that
    // follow are left open.
    EXPECT_EQ(lines_[0].rfind("Error creating folders: Error creating folder ", 0), 0u) << lines_[0];
    EXPECT_EQ(read(file("charset.cfg")), "windows-1250\r\nPL\r\n");
    EXPECT_TRUE(fs::exists(file("preinstalled.txt")));
    EXPECT_TRUE(fs::is_directory(file("smsout")));
    EXPECT_EQ(g.tcpeventParams, "/EventsOnly");
}

// One command line and the check of what it left in the settings and on the panel.
struct SwitchCase {
    std::vector<std::string> args;
    std::function<void(const domora::Globals&, const domora::StartPanel&)> check;
};

TEST_F(StartupTest, SwitchesAsTableOfCases) {
    using G = const domora::Globals&;
    using P = const domora::StartPanel&;
    // All rows run on the same base, so only the first start installs. Arguments are handled in
    // order and the later one wins: "/e /ne" leaves CheckBox2 off, "/ne /e" leaves it on. Case
    // doesn't matter, but the whole argument must match, so "/HELP" is not "/h".
    const std::vector<SwitchCase> cases = {
        {{},
         [](G g, P p) {
             EXPECT_FALSE(p.CheckBox1 || p.CheckBox2 || p.CheckBox4);
             EXPECT_FALSE(g.help || g.offline || g.viaLinkora || g.admins);
             EXPECT_TRUE(p.Timer1Enabled && p.oneHourEnabled && !p.CancelbutEnabled);
             EXPECT_EQ(g.timer_start, 1);
         }},
        {{"/admin"},
         [](G g, P p) {
             EXPECT_TRUE(g.admins);
             EXPECT_TRUE(p.Administration1Visible);
             EXPECT_FALSE(p.AdministrationCD1Visible);
             // The administrator's intervals are a set of their own: QUERY_DEV is 2000 instead of
             // the default 1000 and the reset wait 15000 instead of 4000, while the wait after an
             // alarm stays at 3000.
             EXPECT_EQ(g.iv, domora::adminIntervals());
             EXPECT_EQ(g.iv.QUERY_DEV, 2000);
             EXPECT_EQ(g.iv.WAIT_FOR_RESET_DEV, 15000);
             EXPECT_EQ(g.iv.AFTER_ALARM_RECEPTION, 3000);
         }},
        {{"/ADMIN", "/superadmin"},
         [](G g, P p) { EXPECT_TRUE(g.admins && p.Administration1Visible && p.AdministrationCD1Visible); }},
        {{"/e", "/ne"}, [](G, P p) { EXPECT_FALSE(p.CheckBox2); }},
        {{"/ne", "/e"}, [](G, P p) { EXPECT_TRUE(p.CheckBox2); }},
        {{"/t", "/r", "/nt"},
         [](G, P p) {
             // Each pair of switches has its own box: "/nt" takes back "/t" but leaves what "/r"
             // has set.
             EXPECT_FALSE(p.CheckBox1);
             EXPECT_TRUE(p.CheckBox4);
         }},
        {{"/HELP"}, [](G g, P) { EXPECT_FALSE(g.help); }},
        {{"/Help"}, [](G g, P) { EXPECT_FALSE(g.help); }},
        {{"/h"}, [](G g, P) { EXPECT_TRUE(g.help); }},
        {{"/H"}, [](G g, P) { EXPECT_TRUE(g.help); }},
        {{"/?"}, [](G g, P) { EXPECT_TRUE(g.help); }},
        {{"/OFFLINE"},
         [](G g, P p) {
             // Offline stops the hourly timer only; Timer1 keeps running.
             EXPECT_TRUE(g.offline);
             EXPECT_FALSE(p.oneHourEnabled);
             EXPECT_TRUE(p.Timer1Enabled);
         }},
        {{"/Linkora"},
         [](G g, P p) {
             // viaLinkora and vialinkora are two separate flags that differ in one capital letter.
             // "/linkora" sets both, "/tcpquery" only the first, as a later row shows.
             EXPECT_TRUE(g.viaLinkora && g.vialinkora && g.querydevdisable);
             EXPECT_FALSE(g.tcpqueryen || g.ViaUDP);
             EXPECT_TRUE(p.linkoraMenusHidden && p.Form1Hidden);
         }},
        {{"/tcpquery", "/linkora"},
         [](G g, P) {
             // The later "/linkora" switches the query mode of "/tcpquery" off again.
             EXPECT_FALSE(g.tcpqueryen);
             EXPECT_TRUE(g.vialinkora);
         }},
        {{"/tcpquery"},
         [](G g, P p) {
             EXPECT_TRUE(g.tcpqueryen && g.viaLinkora);
             EXPECT_FALSE(g.vialinkora || p.linkoraMenusHidden);
         }},
        {{"/VIAUDP"},
         [](G g, P p) {
             EXPECT_TRUE(g.ViaUDP && g.viaLinkora && g.vialinkora && p.linkoraMenusHidden);
             EXPECT_TRUE(g.broadcast_disabled_binary && g.broadcast_disabled_text);
             // The ports come from the default reception file, where the third line is the local
             // port and the fourth the remote one.
             EXPECT_EQ(g.NMUDP1.localPort, 6789);
             EXPECT_EQ(g.NMUDP1.remotePort, 0);
         }},
        {{"/extendedaddress", "/trunc", "/obsolete", "/notoggle", "/long", "/debug", "/AutoShutdown"},
         [](G g, P) {
             EXPECT_TRUE(g.tcpextendedddress);
             EXPECT_EQ(g.TCP_INDEX_INC, 3);
             EXPECT_FALSE(g.smalvisual || g.toggle);
             EXPECT_TRUE(g.obsolete && g.longvisualization && g.debugtimer && g.autoshutdown);
         }},
        {{"/cancel"},
         [](G, P p) {
             EXPECT_TRUE(p.CancelbutEnabled);
             EXPECT_EQ(p.CancelbutInterval, 2000);
         }},
        {{"/unknown", "e", "/e/ne", "-offline"},
         [](G g, P p) {
             // Arguments without the slash, with a dash or with two switches run together are
             // ignored and don't disturb the start.
             EXPECT_FALSE(p.CheckBox2 || g.offline);
             EXPECT_TRUE(p.Timer1Enabled);
         }},
    };
    for (const auto& c : cases) {
        std::string label;
        for (const auto& a : c.args) label += a + " ";
        // Names the row's arguments in each failure, as all rows share the same loop.
        SCOPED_TRACE(label);
        domora::StartPanel panel;
        const domora::Globals g = start(c.args, &panel);
        c.check(g, panel);
    }
}

TEST_F(StartupTest, SwitchesThatReadTheRegistryCallScandevs) {
    int scans = 0;
    domora::Hooks hooks;
    // A hook that is set is left alone by start(), so the counter sees each call made by a switch
    // or a step.
    hooks.scandevs = [&](domora::Globals&) { ++scans; };
    start({"/offline", "/viatcp", "/e"}, nullptr, hooks);
    EXPECT_EQ(scans, 3); // two switches and step 28
}

TEST_F(StartupTest, CommThreadResumesOnlyWhenNotOfflineNorViaHub) {
    const std::vector<std::pair<std::vector<std::string>, bool>> cases = {
        {{}, true}, {{"/offline"}, false}, {{"/Linkora"}, false}, {{"/viatcp"}, false}, {{"/e"}, true}};
    for (const auto& [args, resumes] : cases) {
        bool resumed = false;
        domora::Hooks hooks;
        // The flag is declared inside the loop, so each command line starts with "not resumed" and
        // a missing call is noticed as false.
        hooks.resumeCommThread = [&](domora::Globals&) { resumed = true; };
        start(args, nullptr, hooks);
        EXPECT_EQ(resumed, resumes) << (args.empty() ? "" : args[0]);
    }
}

TEST_F(StartupTest, AdminWinsOverPresentAutoquery) {
    // The file holds a valid 7 as its first value, which would show up in the intervals if the
    // file took precedence over the switch.
    put(file("autoquery.cfg"), "x\r\n7\r\n;c\r\n");
    EXPECT_EQ(start({"/admin"}).iv, domora::adminIntervals());
}

TEST_F(StartupTest, AutoqueryDamagedValuesGive1200) {
    const std::string head = ";comment\r\n";
    struct Case {
        std::string body;
        domora::Intervals expected;
    };
    // What each value falls back to when it is missing or unusable. This 1200 differs from the
    // defaults written to a new file, so the two cases can't be confused.
    domora::Intervals allBad{1200, 1200, 1200, 1200, 1200, 1200, 1200, 1200, 1200, 1200};
    auto with = [&](int first) {
        domora::Intervals iv = allBad;
        iv.QUERY_DEV = first;
        return iv;
    };
    std::string full;
    // Produces 10, 20 and so on up to 100, all different, so a value read into the wrong interval
    // is noticed.
    for (int i = 1; i <= 10; ++i) full += std::to_string(i * 10) + "\r\n;c\r\n";
    // Each value is judged by itself: 0, 20000 and text give 1200, while 5 and 10000 are accepted.
    // The short bodies leave the remaining intervals at 1200 because their lines don't exist.
    const std::vector<Case> cases = {
        {"abc\r\n;c\r\n", with(1200)},
        {"0\r\n;c\r\n", with(1200)},
        {"20000\r\n;c\r\n", with(1200)},
        {"10000\r\n;c\r\n", with(10000)},
        // Five lines: the first two values are there, the rest are missing.
        {"5\r\n;c\r\n6\r\n;c\r\n", domora::Intervals{5, 6, 1200, 1200, 1200, 1200, 1200, 1200, 1200, 1200}},
        {full, domora::Intervals{10, 20, 30, 40, 50, 60, 70, 80, 90, 100}},
    };
    for (const auto& c : cases) {
        put(file("autoquery.cfg"), head + c.body);
        EXPECT_EQ(start().iv, c.expected) << c.body;
        // A damaged file is only read, never repaired or replaced by the defaults.
        EXPECT_EQ(read(file("autoquery.cfg")), head + c.body);
    }
}

TEST_F(StartupTest, TcpPortFromTcpTxt) {
    // No file means no port at all, which differs from a file with an unusable value: that one
    // gives 9876.
    EXPECT_EQ(domora::readTcpPort(base_), std::nullopt);
    // Ports start at 2, so 1 gives the default as an empty file does, and 70000 is beyond the
    // range. A missing line end is accepted, but 300 spaces before the number are not.
    const std::vector<std::pair<std::string, int>> cases = {
        {"1\r\n", 9876}, {"70000\r\n", 9876}, {"", 9876},         {"\r\n", 9876},
        {"2\r\n", 2},    {"10000", 10000},    {"4567\r\n", 4567}, {std::string(300, ' ') + "4567\r\n", 9876}};
    for (const auto& [text, port] : cases) {
        put(file("tcp.txt"), text);
        EXPECT_EQ(domora::readTcpPort(base_), port) << text;
    }
}

TEST_F(StartupTest, BroadcastSettings) {
    // The first line must be exactly "1": with a space after it the binary broadcast stays off.
    put(file("broadcast_binary.cfg"), "1 \r\n127.0.0.1\r\n6789\r\n0\r\n1\r\n1\r\n");
    // 99999 is no valid port and becomes 6788, the default for text status. The lines after it,
    // local port 17 and report level 3, are still taken.
    put(file("broadcast_text.cfg"), "1\r\n127.0.0.2\r\n99999\r\n17\r\n3\r\n");
    domora::Globals g = start();
    EXPECT_TRUE(g.broadcast_disabled_binary);
    EXPECT_FALSE(g.broadcast_disabled_text);
    EXPECT_EQ(g.NMUDP2.remoteHost, "127.0.0.2");
    EXPECT_EQ(g.NMUDP2.remotePort, 6788);
    EXPECT_EQ(g.NMUDP2.localPort, 17);
    EXPECT_EQ(g.NMUDP2.reportLevel, 3);

    // The file ends after the remote port, and the missing local port becomes 0.
    put(file("broadcast_binary.cfg"), "1\r\n127.0.0.1\r\n7000\r\n");
    g = start();
    EXPECT_FALSE(g.broadcast_disabled_binary);
    EXPECT_EQ(g.NMUDP1.remoteHost, "127.0.0.1");
    EXPECT_EQ(g.NMUDP1.remotePort, 7000);
    EXPECT_EQ(g.NMUDP1.localPort, 0);

    // With /VIAUDP the reception file sets the socket and text status still goes out.
    put(file("broadcast_reception.cfg"), "0\r\n127.0.0.3\r\n6800\r\n12\r\n2\r\n");
    g = start({"/VIAUDP"});
    EXPECT_TRUE(g.broadcast_disabled_binary);
    EXPECT_FALSE(g.broadcast_disabled_text);
    EXPECT_EQ(g.NMUDP1.remoteHost, "127.0.0.3");
    // The reception file has its ports the other way round from the sending files: 6800 in the
    // third line is the local port, 12 in the fourth the remote one. Binary sending is off
    // although its own file still says 1.
    EXPECT_EQ(g.NMUDP1.localPort, 6800);
    EXPECT_EQ(g.NMUDP1.remotePort, 12);
    EXPECT_EQ(g.NMUDP1.reportLevel, 2);
}

TEST_F(StartupTest, SettingsFilesThatOnlyExistCount) {
    put(file("linkora.cfg"), "127.0.0.254\r\n");
    // Only the presence of this file and the next one counts, so they are left empty.
    put(file("LINKORA_HUB.CFG"), "");
    put(file("Enable_Frequent_External_query.txt"), "");
    put(file("smsadmins.cfg"), "+48100\r\n+48200\r\n");
    put(file("charset.cfg"), "utf-8\r\n");
    const domora::Globals g = start();
    EXPECT_EQ(g.berkeleyHost, "127.0.0.254");
    EXPECT_TRUE(g.hubFraming);
    EXPECT_FALSE(g.disableExtern);
    EXPECT_EQ(g.smsadmins, (std::vector<std::string>{"+48100", "+48200"}));
    EXPECT_TRUE(g.smsreports.empty());
    // An absent list of report receivers is simply empty; the start-up doesn't create the file.
    EXPECT_FALSE(fs::exists(file("smsadmins.cfg").parent_path() / "smsreports.cfg"));
    EXPECT_EQ(g.charset, "utf-8");
    // The file has one line only. The language stays empty and doesn't fall back to "PL", which
    // applies when the whole file is missing.
    EXPECT_EQ(g.language, "");
}

// A settings file of the start-up that is there but cannot be read, as an
// ordinary user would meet it: said once with why, left as it is, and its
// defaults in effect.
TEST_F(StartupTest, UnreadableSettingsFilesAreSaidOnceLeftAndTheirDefaultsUsed) {
    using G = const domora::Globals&;
    // The check runs after the start and still as the ordinary user, because a row may read its
    // file only then, as the one for tcp.txt does.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::function<void(G)> check;
    };
    const std::vector<Case> cases = {
        {"charset.cfg",
         {},
         [](G g) {
             EXPECT_EQ(g.charset, "windows-1250");
             EXPECT_EQ(g.language, "PL");
         }},
        {"autoquery.cfg", {}, [](G g) { EXPECT_EQ(g.iv, domora::Intervals{}); }},
        {"logsize.cfg", {}, [](G g) { EXPECT_EQ(g.logsize, 100000); }},
        {"broadcast_binary.cfg", {}, [](G g) { EXPECT_TRUE(g.broadcast_disabled_binary); }},
        {"broadcast_text.cfg", {}, [](G g) { EXPECT_TRUE(g.broadcast_disabled_text); }},
        {"broadcast_reception.cfg", {"/VIAUDP"}, [](G g) { EXPECT_EQ(g.NMUDP1.localPort, 6789); }},
        {"bin/tcpevent.cfg",
         {},
         [this](G g) {
             EXPECT_EQ(g.tcpeventProgram, fs::path(base_) / "bin/sendrail");
             EXPECT_EQ(g.tcpeventParams, "/EventsOnly");
         }},
        {"Linkora.cfg", {}, [](G g) { EXPECT_EQ(g.berkeleyHost, "192.168.0.254"); }},
        {"smsadmins.cfg", {}, [](G g) { EXPECT_TRUE(g.smsadmins.empty()); }},
        // Read when the server is switched on: its being there switches it on.
        {"tcp.txt", {}, [this](G) { EXPECT_EQ(domora::readTcpPort(base_), 9876); }},
    };
    // Valid-looking content that must survive unchanged. With 1 in the first line a broadcast file
    // would switch its sending on if it were read after all.
    const std::string kept = "1\r\n127.0.0.9\r\n7\r\n7\r\n7\r\n";
    struct Kind {
        const char* what;
        const char* why;
        std::function<void(const fs::path&)> make;
    };
    const Kind kinds[] = {
        {"mode 000", "Permission denied",
         [&](const fs::path& p) {
             // The content has to be written before the permissions are taken away.
             put(p, kept);
             fs::permissions(p, fs::perms::none);
         }},
        {"a folder", "a folder", [](const fs::path& p) { fs::create_directory(p); }},
    };
    start(); // every default file in place, so a row's file is the only one missing
    // Root can read a file of mode 000, so the start has to run as another user, who in turn needs
    // access to the whole tree.
    ASSERT_TRUE(support::giveToNobody(root_));
    for (const Kind& kind : kinds)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + kind.what);
            const fs::path p = file(c.name);
            // Clears the place for the unreadable file or folder: a default file may stand there
            // from an earlier start.
            fs::remove(p);
            kind.make(p);
            // Mode and inode are kept for comparison. An atomic replacement would give the name a
            // new inode even if the bytes were the same.
            struct stat before {};
            ASSERT_EQ(::lstat(p.c_str(), &before), 0);
            lines_.clear();
            domora::Globals g;
            {
                // Limited to this block, because reading back the file of mode 000 below needs the
                // rights of root again.
                support::AsNobody nobody;
                ASSERT_TRUE(nobody.ok());
                g = start(c.args);
                c.check(g);
            }
            struct stat after {};
            ASSERT_EQ(::lstat(p.c_str(), &after), 0);
            EXPECT_EQ(after.st_mode, before.st_mode);
            EXPECT_EQ(after.st_ino, before.st_ino);
            if (S_ISREG(after.st_mode))
                EXPECT_EQ(read(p), kept);
            else
                EXPECT_TRUE(fs::is_empty(p));
            // Only lines naming this path are counted, and there must be exactly one, so the same
            // complaint may not come from two steps.
            const auto saying = std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) {
                return l.find(p.native()) != std::string::npos;
            });
            EXPECT_EQ(saying, 1) << ::testing::PrintToString(lines_);
            for (const std::string& l : lines_)
                if (l.find(p.native()) != std::string::npos) {
                    EXPECT_NE(l.find(kind.why), std::string::npos) << l;
                    EXPECT_NE(l.find("defaults are used"), std::string::npos) << l;
                }
            // Works for both kinds, since the folder is empty. The place is then free for the next
            // start to write its default file.
            fs::remove(p);
        }
}

// A settings file that is missing and cannot be created (here a full disk;
// a base folder the user may not write does the same) is said, naming it
// and why, and the start goes on.
TEST_F(StartupTest, ASettingsFileThatCannotBeCreatedIsSaid) {
    if (::geteuid() != 0) GTEST_SKIP() << "a disk of the test's own needs root";
    start(); // every default file in place
    // The small disk is mounted over the base and hides what is there, so the installed files are
    // first copied aside and then back onto the disk.
    const fs::path saved = root_ / "saved";
    fs::copy(base_, saved, fs::copy_options::recursive);
    support::SmallDisk disk(base_, 1024);
    ASSERT_TRUE(disk.ok()) << disk.error();
    fs::copy(saved, base_, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    for (const char* name : {"autoquery.cfg", "broadcast_text.cfg"}) {
        SCOPED_TRACE(name);
        const fs::path p = file(name);
        // The file is removed before the disk is filled, so that the space it frees is used up too
        // and creating it again must fail.
        fs::remove(p);
        ASSERT_TRUE(disk.fill());
        lines_.clear();
        start();
        // Gives the space back before the next pass, which fills the disk anew.
        disk.free();
        EXPECT_FALSE(fs::exists(p));
        const auto saying = std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) {
            // Path and reason must stand in the same line. The path is needed because
            // autoquery.cfg is still missing in the second pass and may be reported there as well.
            return l.find(p.native()) != std::string::npos && l.find(std::strerror(ENOSPC)) != std::string::npos;
        });
        EXPECT_EQ(saying, 1) << ::testing::PrintToString(lines_);
    }
}

TEST_F(StartupTest, SecondNamesAreCopiedWithoutOverwriting) {
    // The bytes tell where a copy came from: firerail gets those of nodeplan, while the sendrail
    // already present keeps its own. For webdropev there is no program to copy, which passes
    // without a line.
    put(file("bin/nodeplan"), "nodeplan program");
    put(file("bin/sendrail"), "older sendrail");
    put(file("bin/postlink"), "postlink program");
    start();
    EXPECT_EQ(read(file("bin/sendrail")), "older sendrail");
    EXPECT_EQ(read(file("bin/firerail")), "nodeplan program");
    EXPECT_EQ(read(file("bin/postlinkev")), "postlink program");
    EXPECT_FALSE(fs::exists(file("bin/webdropev")));
    EXPECT_TRUE(lines_.empty());
}

TEST_F(StartupTest, StaleLockFilesAreDeleted) {
    // The locks lie in three places, the temporary folder, the base and db, and their names come
    // in upper and lower case.
    const std::vector<fs::path> locks = {
        root_ / "tmp/PARADOX.LCK", root_ / "tmp/pdoxusrs.lck", root_ / "tmp/INMEM000.REM", file("pdoxusrs.net"),
        file("PARADOX.LCK"),       file("db/PDOXUSRS.LCK"),    file("db/INMEM000.REM")};
    for (const auto& p : locks) put(p, "x");
    // An ordinary table beside the locks, to show that the folder is not simply emptied.
    put(file("db/keep.db"), "x");
    start();
    for (const auto& p : locks) EXPECT_FALSE(fs::exists(p)) << p;
    EXPECT_TRUE(fs::exists(file("db/keep.db")));
}

TEST_F(StartupTest, AudioListsOnlyWithAdlAsFirstArgument) {
    // The third line of an alias file is the name that gets listed. The list follows the file
    // names without regard to case, so A.txt comes before b.txt. c.txt has no third line and gives
    // no entry.
    put(file("aliases/Zonar/b.txt"), "x\r\ny\r\nKitchen\r\n");
    put(file("aliases/Zonar/A.txt"), "x\r\ny\r\nHall\r\n");
    put(file("aliases/Zonar/c.txt"), "x\r\ny\r\n");
    put(file("aliases/Zonar/d.txt"), "x\r\ny\r\n../../etc/x\r\n");
    // Kitchen already has a clip, found although the case differs, so it is left out and the
    // tracks are numbered without it: Hall is 1 and the text of d.txt is 2.
    put(file("Audios/kitchen.MP3"), "clip");
    put(file("devices aliases/Sensix 2.nam"), "Door\r\nWindow\r\n");
    // Here the switch is the second argument and no list is written; the next start has it first,
    // in upper case, and writes them.
    start({"/e", "/adl"});
    EXPECT_FALSE(fs::exists(file("audios.nam")));
    start({"/ADL"});
    EXPECT_EQ(read(file("audios.nam")), "[NAMES]\r\nTrack 1=Hall\r\nTrack 2=../../etc/x\r\n");
    EXPECT_EQ(read(file("snx2.nam")), "[NAMES]\r\nTrack 1=Door\r\nTrack 2=Window\r\n");
    // Only the device with an alias file gets a list: "Sensix 2.nam" leads to snx2.nam, and
    // nothing exists for number 1.
    EXPECT_FALSE(fs::exists(file("snx1.nam")));
}

TEST_F(StartupTest, HeaterTextsAndAudioExtension) {
    std::string heater;
    // The action texts begin after the first 22 lines of the file, so these are filled with text
    // that must not turn up.
    for (int i = 0; i < 22; ++i) heater += "skip\r\n";
    // A.ogg comes before b.wma when case is ignored, and the extension is that of the first file
    // in this order.
    put(file("audios/b.wma"), "");
    put(file("audios/A.ogg"), "");
    // A list saved on DOS ends with its end-of-file byte, after the last
    // line end or right after the last name: no text of it.
    for (const char* end : {"first\r\nsecond\r\n\x1A", "first\r\nsecond\x1A"}) {
        SCOPED_TRACE(::testing::PrintToString(std::string(end)));
        put(file("heater.evt"), heater + end);
        const domora::Globals g = start();
        EXPECT_EQ(g.recu_actions[0], "first");
        EXPECT_EQ(g.recu_actions[1], "second");
        // The end-of-file byte would otherwise appear here as a third text, or at the end of
        // "second" in the other variant.
        EXPECT_EQ(g.recu_actions[2], "");
        EXPECT_EQ(g.audioext, ".ogg");
    }
}

TEST_F(StartupTest, MobileRecreatesLayerFileEmpty) {
    put(file("layer_gen_2012.txt"), "old layers");
    const domora::Globals g = start({"/mobile"});
    EXPECT_TRUE(g.mobile);
    // The empty string also shows that the file exists, since read() gives "<missing>" for one
    // that was only deleted.
    EXPECT_EQ(read(file("layer_gen_2012.txt")), "");
}

} // namespace
