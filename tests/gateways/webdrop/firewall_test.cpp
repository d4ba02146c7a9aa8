// webdrop logging in through an FTP firewall chosen from the form's "FW Type"
// drop-down: a firewall stand-in (ftp_firewall.py) records what it is sent
// and relays it to pyftpdlib.
#include "ftp_peer.h"

#include "common/textfile.h"
#include "gateways/webdrop/app.h"
#include "gateways/webdrop/form.h"
#include "gateways/webdrop/ftp_client.h"
#include "support/qt_app.h"
#include "support/standin.h"
#include "support/tempdir.h"
#include "support/testpaths.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QToolButton>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using webdrop_test::FtpPeer;
using webdrop_test::Server;

namespace {

const std::string kPassword = "Very5ecret";
const std::string kFirewallPassword = "Fw5ecretWord";

// The stand-in on a free port (or on `fixedPort`); with a user, the firewall
// wants its own login; `answers` ("PASS=332 ...", "GREETING=421 ...") replace
// its own answers to those commands.
class FirewallStandIn {
public:
    FirewallStandIn(const fs::path& work, const std::string& user, const std::string& password,
                    const std::vector<std::string>& answers = {}, int fixedPort = 0)
        : log_(work / "firewall.log") {
        for (int attempt = 0; attempt < (fixedPort ? 1 : 5) && port_ == 0; ++attempt) {
            const int port = fixedPort ? fixedPort : webdrop_test::freePort();
            std::vector<std::string> args{"/usr/bin/python3",
                                          std::string(testpaths::sourceDir()) + "/tests/gateways/webdrop/ftp_firewall.py"};
            for (const auto& a : answers) args.push_back("--answer=" + a);
            args.push_back(std::to_string(port));
            args.push_back(log_.string());
            if (!user.empty()) {
                args.push_back(user);
                args.push_back(password);
            }
            if (server_.start(args, work / "firewall.out", port)) port_ = port;
        }
    }
    int port() const { return port_; }
    // The lines of each connection that sent any, in the order they came,
    // without their number.
    std::vector<std::vector<std::string>> connections() const {
        std::map<std::string, std::vector<std::string>> byNumber;
        std::vector<std::string> order;
        for (const auto& line : common::splitLines(common::readFile(log_).value_or(""))) {
            const auto space = line.find(' ');
            const std::string n = line.substr(0, space);
            if (!byNumber.count(n)) order.push_back(n);
            byNumber[n].push_back(line.substr(space + 1));
        }
        std::vector<std::vector<std::string>> out;
        for (const auto& n : order) out.push_back(byNumber[n]);
        return out;
    }
    std::string all() const { return common::readFile(log_).value_or(""); }
    // Connections taken so far, those that sent nothing included (readiness
    // is seen without connecting, so all of them are the test's).
    std::size_t accepted() const {
        return common::splitLines(common::readFile(log_.string() + ".accepted").value_or("")).size();
    }

private:
    fs::path log_;
    support::StandIn server_;
    int port_ = 0;
};

bool waitFor(const std::function<bool()>& done, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

// webdrop started without arguments in a test installation, its settings
// typed into the form; the debug trace (stderr) goes to a file.
class Gui {
public:
    explicit Gui(const fs::path& work) : inst_(work / "inst"), trace_(work / "trace.txt") {
        support::qtApp();
        fs::create_directories(inst_ / "bin");
        fs::create_directories(inst_ / "logs/sub");
        std::ofstream(inst_ / "logs/sub/b.txt") << "a line to mirror\r\n";
        // "..\ftpinit.dir" is written beside bin\.
        oldDir_ = fs::current_path();
        fs::current_path(inst_ / "bin");
        std::fflush(stderr);
        savedStderr_ = ::dup(2);
        const int fd = ::open(trace_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
        app_ = std::make_unique<webdrop::App>(std::vector<std::string>{}, inst_.string() + "/");
    }
    ~Gui() {
        app_.reset();
        std::fflush(stderr);
        ::dup2(savedStderr_, 2);
        ::close(savedStderr_);
        fs::current_path(oldDir_);
    }
    webdrop::TForm1& form() { return app_->form(); }
    // The server's settings: Admin at 127.0.0.1:`port`, folder "/base", one retry.
    void typeServer(int port) {
        auto& f = form();
        f.Edit1->setText("127.0.0.1");
        f.Edit2->setText("Admin");
        f.Edit3->setText(QString::fromStdString(kPassword));
        f.Edit4->setText("/base");
        f.Edit10->setText(QString::number(port));
        f.retry->setText("1");
    }
    void finish() {
        app_->finish();
        std::fflush(stderr);
    }
    const fs::path& inst() const { return inst_; }
    std::string log() const { return common::readFile(inst_ / "logs/ftp.logs").value_or(""); }
    std::string trace() const { return common::readFile(trace_).value_or(""); }

private:
    fs::path inst_, trace_, oldDir_;
    int savedStderr_ = -1;
    std::unique_ptr<webdrop::App> app_;
};

struct Case {
    const char* name;
    int item;              // the drop-down's item selected, -1: none
    const char* word;      // the box's text when no item is selected
    bool firewallLogin;    // the firewall wants its own login
    bool passive;
    // What the firewall sees before libcurl's first command; "{server}" is
    // 127.0.0.1:<port>. Empty: the firewall sees nothing.
    std::vector<std::string> login;
    // The "Proxy Port" box left at its "0": the firewall on FTP's own port.
    bool portZero = false;
};

std::string withServer(std::string line, const std::string& server) {
    const auto at = line.find("{server}");
    if (at != std::string::npos) line.replace(at, 8, server);
    return line;
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class FirewallLogin : public ::testing::TestWithParam<Case> {};

TEST_P(FirewallLogin, TheChosenTypeSendsItsCommandsAndTheMirrorAndEventsGoThroughIt) {
    const Case& c = GetParam();
    support::TempDir tmp("webdrop-fw");
    FtpPeer server(Server::Pyftpdlib, tmp.path() / "srv", "Admin", kPassword);
    ASSERT_TRUE(server.running()) << server.error();
    FirewallStandIn firewall(tmp.path(), c.firewallLogin ? "fwman" : "", kFirewallPassword, {}, c.portZero ? 21 : 0);
    if (c.portZero && firewall.port() == 0) GTEST_SKIP() << "port 21 cannot be bound here";
    ASSERT_NE(firewall.port(), 0);
    fs::create_directories(server.root() / "base/emails");
    std::ofstream(server.root() / "base/emails/cmd.run") << "Dev; Light on\r\n";

    Gui gui(tmp.path());
    gui.typeServer(server.port());
    auto& f = gui.form();
    f.CheckBox3->setChecked(c.passive);
    f.CheckBox1->setChecked(true); // the trace
    if (c.firewallLogin) {
        f.fwu->setText("fwman");
        f.fwp->setText(QString::fromStdString(kFirewallPassword));
    }
    f.proxy->setText("127.0.0.1");
    f.proxport->setText(c.portZero ? QStringLiteral("0") : QString::number(firewall.port()));
    if (c.item >= 0) {
        f.ComboBox1->setCurrentIndex(c.item);
    } else {
        f.ComboBox1->setCurrentIndex(-1);
        f.ComboBox1->setEditText(c.word);
    }
    f.SpeedButton5->click(); // "Synchronize Files"

    const fs::path mirrored = server.root() / "base/logs/sub/b.txt";
    const fs::path event = gui.inst() / "emails/cmd.run";
    EXPECT_TRUE(waitFor([&] { return fs::exists(mirrored) && fs::exists(event); }, 90))
        << gui.log() << "\n--- firewall:\n"
        << firewall.all();
    gui.finish();
    EXPECT_FALSE(fs::exists(server.root() / "base/emails/cmd.run"));

    const std::string serverName = "127.0.0.1:" + std::to_string(server.port());
    if (c.login.empty()) {
        EXPECT_EQ(firewall.all(), "") << "a plain login goes straight to the server";
    } else {
        std::vector<std::string> expected;
        for (const auto& line : c.login) expected.push_back(withServer(line, serverName));
        // Every control connection, the first and each one after, logs in
        // through the firewall. On a busy machine a connection can be given
        // up on during its login (an answer later than the time-out) and the
        // next one takes over: what the given-up one sent is still the
        // firewall's login, as far as it went.
        const auto connections = firewall.connections();
        ASSERT_FALSE(connections.empty());
        bool loggedIn = false;
        for (const auto& seen : connections) {
            const std::size_t n = std::min(seen.size(), expected.size());
            EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + n),
                      std::vector<std::string>(expected.begin(), expected.begin() + n))
                << firewall.all();
            loggedIn = loggedIn || n == expected.size();
        }
        EXPECT_TRUE(loggedIn) << firewall.all() << "\n--- log:\n" << gui.log();
        // After the login libcurl's own commands follow on the same line:
        // the upload, the event's fetch and its deletion.
        const std::string all = firewall.all();
        for (const char* verb : {" STOR ", " RETR ", " DELE "})
            EXPECT_NE(all.find(verb), std::string::npos) << verb << " missing:\n" << all;
        EXPECT_NE(all.find(c.passive ? " PASV" : " PORT "), std::string::npos) << all;
    }
    // Neither password in the log or in the trace, which shows the dialogue.
    const std::string log = gui.log(), trace = gui.trace();
    for (const auto& secret : {kPassword, kFirewallPassword}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << log;
        EXPECT_EQ(trace.find(secret), std::string::npos) << trace;
    }
    for (const auto& line : c.login)
        EXPECT_NE(trace.find("-> " + withServer(line, serverName)), std::string::npos) << line << "\n" << trace;
}

INSTANTIATE_TEST_SUITE_P(
    Types, FirewallLogin,
    ::testing::Values(
        // The drop-down's items map to the client's types none, user-site
        // and site, in that order.
        Case{"UserIsAPlainLogin", 0, "", true, true, {}},
        Case{"SiteLogsInAsUserAtHost", 1, "", false, true, {"USER Admin@{server}", "PASS *****"}},
        Case{"SiteAfterTheFirewallsLogin", 1, "", true, false,
             {"USER fwman", "PASS *****", "USER Admin@{server}", "PASS *****"}},
        Case{"OpenSendsSiteHost", 2, "", false, false, {"SITE {server}", "USER Admin", "PASS *****"}},
        Case{"OpenAfterTheFirewallsLogin", 2, "", true, true,
             {"USER fwman", "PASS *****", "SITE {server}", "USER Admin", "PASS *****"}},
        // What a switch or "ftpinit.dir" writes selects no item.
        Case{"AWrittenWordIsAPlainLogin", -1, "Open", true, true, {}},
        Case{"APortOfZeroIsFtpsOwnPort", 2, "", false, true, {"SITE {server}", "USER Admin", "PASS *****"}, true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

struct RefusalCase {
    const char* name;
    std::string fwPassword;          // typed into "FW Password"
    std::vector<std::string> answers; // the stand-in's own answers replaced
    std::string said;                 // after "connect to 127.0.0.1: "; {fw}: the firewall's address
    std::vector<std::string> seen;    // the firewall's log holds these
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class FirewallRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(FirewallRefusal, AFirewallThatRefusesIsLoggedWithItsAnswerAndNothingGoesThrough) {
    const RefusalCase& c = GetParam();
    support::TempDir tmp("webdrop-fw");
    FtpPeer server(Server::Pyftpdlib, tmp.path() / "srv", "Admin", kPassword);
    ASSERT_TRUE(server.running()) << server.error();
    FirewallStandIn firewall(tmp.path(), "fwman", kFirewallPassword, c.answers);
    ASSERT_NE(firewall.port(), 0);

    Gui gui(tmp.path());
    gui.typeServer(server.port());
    auto& f = gui.form();
    f.CheckBox1->setChecked(true);
    f.fwu->setText("fwman");
    f.fwp->setText(QString::fromStdString(c.fwPassword));
    f.proxy->setText("127.0.0.1");
    f.proxport->setText(QString::number(firewall.port()));
    f.ComboBox1->setCurrentIndex(2);
    f.SpeedButton5->click();

    const std::string said = "Can not connect to host: connect to 127.0.0.1: " +
                             withServer(c.said, "127.0.0.1:" + std::to_string(firewall.port()));
    EXPECT_TRUE(waitFor([&] { return gui.log().find(said) != std::string::npos; }, 60)) << said << "\n" << gui.log();
    gui.finish();
    // The server was never named, let alone logged in to.
    const std::string seen = firewall.all();
    for (const auto& line : c.seen) EXPECT_NE(seen.find(" " + line + "\n"), std::string::npos) << line << "\n" << seen;
    EXPECT_EQ(seen.find("SITE"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("Admin"), std::string::npos) << seen;
    EXPECT_FALSE(fs::exists(server.root() / "base"));
    const std::string log = gui.log(), trace = gui.trace();
    for (const auto& secret : {kPassword, c.fwPassword}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << log;
        EXPECT_EQ(trace.find(secret), std::string::npos) << trace;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, FirewallRefusal,
    ::testing::Values(
        RefusalCase{"AWrongPasswordIs530",
                    "Wr0ngFwWord",
                    {},
                    "the firewall's login as fwman: refused (530 log in to the firewall first)",
                    {"USER fwman", "PASS *****"}},
        // A firewall that takes no more connections says so in its greeting.
        RefusalCase{"ABusyFirewallGreetsWith421",
                    kFirewallPassword,
                    {"GREETING=421 too many connections, try later"},
                    "the firewall {server}: refused (421 too many connections, try later)",
                    {}},
        // An account the client has no setting for.
        RefusalCase{"AnAccountAskedWith332",
                    kFirewallPassword,
                    {"PASS=332 need an account for the firewall"},
                    "the firewall's login as fwman: refused (332 need an account for the firewall)",
                    {"USER fwman", "PASS *****"}}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// A firewall setting holding a line break and a command: refused before
// anything is sent (the firewall never sees a connection), said once however
// many cycles pass, never shown raw in the log; once the setting is
// corrected, the next cycle goes through.
struct SettingCase {
    const char* name;
    QLineEdit* webdrop::TForm1::*box;
    const char* good;
    const char* said;
};

void PrintTo(const SettingCase& c, std::ostream* os) { *os << c.name; }

class FirewallSetting : public ::testing::TestWithParam<SettingCase> {};

TEST_P(FirewallSetting, ALineBreakIsRefusedBeforeAnythingIsSentSaidOnceAndTriedAgainOnceChanged) {
    const SettingCase& c = GetParam();
    support::TempDir tmp("webdrop-fw");
    FtpPeer server(Server::Pyftpdlib, tmp.path() / "srv", "Admin", kPassword);
    ASSERT_TRUE(server.running()) << server.error();
    FirewallStandIn firewall(tmp.path(), "fwman", kFirewallPassword);
    ASSERT_NE(firewall.port(), 0);
    fs::create_directories(server.root() / "base/emails");
    std::ofstream(server.root() / "base/emails/cmd.run") << "Dev; Light on\r\n";

    Gui gui(tmp.path());
    gui.typeServer(server.port());
    auto& f = gui.form();
    f.CheckBox1->setChecked(true);
    f.fwu->setText("fwman");
    f.fwp->setText(QString::fromStdString(kFirewallPassword));
    f.proxy->setText("127.0.0.1");
    f.proxport->setText(QString::number(firewall.port()));
    f.ComboBox1->setCurrentIndex(2);
    (f.*c.box)->setText(QString(c.good) + "\r\nDELE /base/emails/cmd.run");
    ASSERT_TRUE((f.*c.box)->text().contains(QLatin1Char('\n'))) << "the box keeps the line break";
    f.SpeedButton5->click();

    const std::string said = std::string(c.said) +
                             " holds a line break or another control character: nothing is sent until it is changed";
    const auto count = [&](const std::string& text) {
        const std::string log = gui.log();
        std::size_t n = 0;
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    };
    ASSERT_TRUE(waitFor([&] { return count(said) == 1; }, 60)) << gui.log();
    // Cycles pass: each would connect again.
    ASSERT_TRUE(waitFor([&] { return count("tm perform") >= 3; }, 60)) << gui.log();
    EXPECT_EQ(count(said), 1u) << gui.log();
    EXPECT_EQ(firewall.accepted(), 0u) << firewall.all();
    EXPECT_EQ(firewall.all(), "");
    for (const auto& line : common::splitLines(gui.log()))
        EXPECT_EQ(line.rfind("DELE", 0), std::string::npos) << "a line of its own: " << line;

    (f.*c.box)->setText(c.good);
    EXPECT_TRUE(waitFor(
        [&] {
            return fs::exists(gui.inst() / "emails/cmd.run") && !fs::exists(server.root() / "base/emails/cmd.run");
        },
        60))
        << "fetched and deleted once the setting is good\n"
        << gui.log();
    gui.finish();
    EXPECT_EQ(count(said), 1u);
    EXPECT_EQ(firewall.all().find("\nDELE /base/emails/cmd.run"), std::string::npos) << firewall.all();
}

INSTANTIATE_TEST_SUITE_P(
    Settings, FirewallSetting,
    ::testing::Values(SettingCase{"Address", &webdrop::TForm1::proxy, "127.0.0.1", "the firewall's address"},
                      SettingCase{"User", &webdrop::TForm1::fwu, "fwman", "the firewall's user name"},
                      SettingCase{"Password", &webdrop::TForm1::fwp, "Fw5ecretWord", "the firewall's password"}),
    [](const ::testing::TestParamInfo<SettingCase>& info) { return std::string(info.param.name); });

TEST(FirewallLoginLine, ALineBreakInANameIsRefusedBeforeAnythingIsSent) {
    support::TempDir tmp("webdrop-fw");
    FirewallStandIn firewall(tmp.path(), "fwman", kFirewallPassword);
    ASSERT_NE(firewall.port(), 0);
    webdrop::FtpSettings s;
    s.host = "127.0.0.1";
    s.user = "Admin";
    s.password = kPassword;
    s.firewall = webdrop::FirewallLogin::Site;
    s.firewallHost = "127.0.0.1";
    s.firewallPort = firewall.port();
    s.firewallUser = "fwman\r\nDELE /base/emails/cmd.run";
    s.readTimeoutMs = 20000;
    webdrop::FtpClient client;
    client.setSettings(s);
    try {
        client.connect();
        ADD_FAILURE() << "connected";
    } catch (const webdrop::FtpError& e) {
        EXPECT_NE(std::string(e.what()).find("the firewall's user name holds a line break"), std::string::npos)
            << e.what();
    }
    EXPECT_FALSE(client.connected());
    EXPECT_EQ(firewall.accepted(), 0u) << "not even a connection";
    EXPECT_EQ(firewall.all(), "");
}

// A firewall that takes the connection and never answers: the wait ends at
// the read time-out, or at once when the watchdog aborts it.
TEST(FirewallLoginLine, ASilentFirewallEndsTheWaitAtItsTimeOutOrAtAnAbort) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
    webdrop::FtpSettings s;
    s.host = "127.0.0.1";
    s.user = "Admin";
    s.firewall = webdrop::FirewallLogin::UserSite;
    s.firewallHost = "127.0.0.1";
    s.firewallPort = ntohs(a.sin_port);
    const auto connectError = [&](webdrop::FtpClient& client) {
        try {
            client.connect();
        } catch (const webdrop::FtpError& e) {
            return std::string(e.what());
        }
        return std::string("connected");
    };

    s.readTimeoutMs = 1000;
    webdrop::FtpClient timed;
    timed.setSettings(s);
    EXPECT_NE(connectError(timed).find("an answer: no answer from the firewall in time"), std::string::npos);
    ::close(::accept(listener, nullptr, nullptr)); // that client's connection, left behind

    s.readTimeoutMs = 30000;
    webdrop::FtpClient aborted;
    aborted.setSettings(s);
    // The client says in its trace when its connection to the firewall is
    // made; from then on it waits for the greeting, and the abort is meant
    // for that wait, not for the connecting.
    std::mutex m;
    std::condition_variable cv;
    bool made = false;
    aborted.setTrace([&](const std::string& line) {
        if (line.rfind("-- connected to the firewall ", 0) != 0) return;
        std::lock_guard lock(m);
        made = true;
        cv.notify_all();
    });
    int taken = -1;
    bool reached = false;
    std::thread watchdog([&] {
        taken = ::accept(listener, nullptr, nullptr);
        std::unique_lock lock(m);
        reached = cv.wait_for(lock, std::chrono::seconds(20), [&] { return made; });
        aborted.abort();
    });
    const std::string error = connectError(aborted);
    watchdog.join();
    if (taken >= 0) ::close(taken);
    ASSERT_TRUE(reached) << "the connection to the firewall was never made: " << error;
    EXPECT_NE(error.find("an answer: aborted"), std::string::npos) << error;
    ::close(listener);
}

} // namespace
