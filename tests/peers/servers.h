#pragma once
// Real mail servers for tests, on 127.0.0.1 and free ports, each under its
// own folder: dovecot as the POP3 mailbox and aiosmtpd as the SMTP server.
// As root the servers run as dovecot's own users (dovecot refuses uid 0 for
// mail); otherwise as the calling user. Tests that use them may run in
// parallel: nothing here is shared between two fixtures.
#include "support/standin.h"
#include "support/tempdir.h"

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>
#include "support/testpaths.h"

extern char** environ;

namespace peers {

namespace fs = std::filesystem;

// A private folder removed with everything in it.
class TempDir : public support::TempDir {
public:
    TempDir() : support::TempDir("domora-peers") {}
};

// A port that was free a moment ago: any port, or one of 2000..maxPort
// for clients that accept only small port numbers.
inline int freePort(int maxPort = 0) {
    static thread_local unsigned seed =
        static_cast<unsigned>(::getpid()) * 7919u ^
        static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (maxPort > 2000)
            a.sin_port = htons(static_cast<std::uint16_t>(2000 + ::rand_r(&seed) % (maxPort - 2000 + 1)));
        socklen_t len = sizeof a;
        const bool bound = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
        ::close(s);
        if (bound) return ntohs(a.sin_port);
    }
    return 0;
}

inline bool portOpen(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

// How long a server may take to say it listens (dovecot too).
inline constexpr std::chrono::seconds kServerReadyLimit = support::kStandInReady;

inline bool waitForPort(int port, std::chrono::milliseconds limit = kServerReadyLimit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (portOpen(port)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// The account the mail side runs as: dovecot's when we are root.
struct MailUser {
    uid_t uid = ::getuid();
    gid_t gid = ::getgid();
    std::string name;
    std::string loginName; // dovecot's login processes
    bool root = ::getuid() == 0;
    MailUser() {
        if (root) {
            if (const passwd* p = ::getpwnam("dovecot")) {
                uid = p->pw_uid;
                gid = p->pw_gid;
            }
            name = "dovecot";
            loginName = "dovenull";
        } else {
            const passwd* p = ::getpwuid(uid);
            name = p ? p->pw_name : "";
            loginName = name;
        }
    }
};

inline void chownTree(const fs::path& top, const MailUser& u) {
    if (!u.root) return;
    ::chown(top.c_str(), u.uid, u.gid);
    for (const auto& e : fs::recursive_directory_iterator(top)) ::chown(e.path().c_str(), u.uid, u.gid);
}

// A child process started with an argument vector; stopped with SIGTERM,
// when the test ends or fails, and killed (SIGKILL) when the test process is
// itself killed, so no server outlives a cut test.
class Child {
public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { stop(); }
    bool start(std::vector<std::string> argv, const fs::path& output) {
        output_ = output;
        // setpriv sets the signal again after its change of user, which clears it.
        if (!argv.empty() && argv.front() == "/usr/bin/setpriv") argv.insert(argv.begin() + 1, "--pdeathsig=KILL");
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // Emptied before the start returns: a word of the copy before must
        // never count as this one's.
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out < 0) return false;
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            support::dieWithParent(parent);
            ::dup2(out, 1);
            ::dup2(out, 2);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::close(out);
        if (pid_ < 0) pid_ = -1;
        return pid_ > 0;
    }
    void stop() {
        if (pid_ <= 0) return;
        support::stop(pid_, SIGTERM);
        int status = 0;
        for (int i = 0; i < 100; ++i) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        support::stop(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    // Still running (a server that lost its port to another exits).
    bool alive() {
        int status = 0;
        if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) pid_ = -1;
        return pid_ > 0;
    }
    // Waits until the child's output holds `word` (a server's own word that
    // it listens: no probe connection reaches the server, so what it counts
    // is the client's alone). False when it ended first or took longer.
    bool waitForWord(std::string_view word, std::chrono::milliseconds limit = kServerReadyLimit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            std::ifstream in(output_, std::ios::binary);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (text.find(word) != std::string::npos) return alive();
            if (!alive() || std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

private:
    pid_t pid_ = -1;
    fs::path output_;
};

inline std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A maildir's messages (new and cur), oldest name first.
inline std::vector<std::string> maildirMessages(const fs::path& maildir) {
    std::vector<fs::path> files;
    for (const char* sub : {"new", "cur"}) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(maildir / sub, ec))
            if (e.is_regular_file()) files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(readAll(f));
    return out;
}

// dovecot-pop3d with a private configuration under `dir`.
class Pop3Server {
public:
    // users: name -> password
    // maxPort: see freePort.
    // Everything of the server lives in dir/pop3.
    Pop3Server(const fs::path& dir, std::map<std::string, std::string> users, int maxPort = 0)
        : dir_(dir / "pop3"), users_(std::move(users)), maxPort_(maxPort) {
        fs::create_directories(dir_);
    }
    ~Pop3Server() { stop(); }

    // A port taken by someone else in between: try another.
    bool start() {
        for (int attempt = 0; attempt < 3; ++attempt)
            if (startOnce(freePort(maxPort_))) return true;
        return false;
    }
    // After stop(): the same server again on the same port, with the mail
    // it held (a server that went away and came back).
    bool restart() { return startOnce(port_); }

private:
    bool startOnce(int port) {
        child_.stop();
        // Dovecot's own users must reach the folder.
        const auto open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec;
        fs::permissions(dir_.parent_path(), open);
        fs::permissions(dir_, open);
        fs::permissions(run_.path(), open);
        port_ = port;
        std::ofstream users(dir_ / "users");
        for (const auto& [name, pass] : users_) {
            users << name << ":{PLAIN}" << pass << "\n";
            for (const char* sub : {"new", "cur", "tmp"}) fs::create_directories(maildir(name) / sub);
        }
        users.close();
        chownTree(dir_ / "mail", user_);
        std::ofstream conf(dir_ / "dovecot.conf");
        conf << "protocols = pop3\nlisten = 127.0.0.1\n"
             << "base_dir = " << run_.path().string() << "\n"
             << "state_dir = " << (dir_ / "state").string() << "\n"
             << "log_path = " << (dir_ / "dovecot.log").string() << "\n"
             << "ssl = no\ndisable_plaintext_auth = no\n"
             << "default_login_user = " << user_.loginName << "\n"
             << "default_internal_user = " << user_.name << "\n"
             << "first_valid_uid = " << (user_.root ? 100 : user_.uid) << "\n"
             << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u "
             << (dir_ / "users").string() << "\n}\n"
             << "userdb {\n  driver = static\n  args = uid=" << user_.name << " gid=" << user_.gid
             << " home=" << (dir_ / "mail").string() << "/%u\n}\n"
             << "mail_location = maildir:" << (dir_ / "mail").string() << "/%u/Maildir\n"
             << "service pop3-login {\n  inet_listener pop3 {\n    port = " << port_ << "\n  }\n  chroot =\n}\n"
             << "service anvil {\n  chroot =\n}\n"
             << "service imap-login {\n  inet_listener imap {\n    port = 0\n  }\n}\n";
        conf.close();
        if (!child_.start({"/usr/sbin/dovecot", "-F", "-c", (dir_ / "dovecot.conf").string()}, dir_ / "dovecot.out"))
            return false;
        for (const auto end = std::chrono::steady_clock::now() + kServerReadyLimit;
             !portOpen(port_) && std::chrono::steady_clock::now() < end;)
            if (!child_.alive()) return false;
            else std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return portOpen(port_) && child_.alive();
    }

public:
    void stop() { child_.stop(); }
    int port() const { return port_; }
    fs::path maildir(const std::string& user) const { return dir_ / "mail" / user / "Maildir"; }
    std::string log() const { return readAll(dir_ / "dovecot.log") + readAll(dir_ / "dovecot.out"); }

    // Puts a message into the mailbox as a delivery agent would.
    void deliver(const std::string& user, const std::string& message) {
        static int counter = 0;
        const fs::path tmp =
            maildir(user) / "tmp" / ("t" + std::to_string(::getpid()) + "." + std::to_string(++counter));
        std::ofstream(tmp, std::ios::binary) << message;
        const fs::path target = maildir(user) / "new" / tmp.filename();
        if (user_.root) ::chown(tmp.c_str(), user_.uid, user_.gid);
        fs::rename(tmp, target);
    }
    std::size_t count(const std::string& user) const { return maildirMessages(maildir(user)).size(); }

private:
    fs::path dir_;
    // Dovecot's sockets: a path of their own under /tmp, short whatever the
    // test's folder, for a socket's path may hold at most 107 bytes.
    support::TempDir run_{"dovecot", "/tmp"};
    std::map<std::string, std::string> users_;
    int maxPort_ = 0;
    MailUser user_;
    Child child_;
    int port_ = 0;
};

// aiosmtpd delivering into `maildir` (created when missing), as the mail
// user so that a Pop3Server on the same folder can read and delete it.
class SmtpServer {
public:
    // The script and its output live in dir/smtp.
    // dataReply: the reply to the end of every message, which is delivered
    // all the same; empty for aiosmtpd's own.
    SmtpServer(const fs::path& dir, fs::path maildir, std::string user = {}, std::string password = {},
               std::vector<std::string> refuse = {}, std::string dataReply = {})
        : dir_(dir / "smtp"), maildir_(std::move(maildir)), user_(std::move(user)), password_(std::move(password)),
          refuse_(std::move(refuse)), dataReply_(std::move(dataReply)) {
        fs::create_directories(dir_);
    }
    ~SmtpServer() { stop(); }

    // port 0: a free one (below maxPort when given); retried when taken.
    bool start(int port = 0, int maxPort = 0) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (startOnce(port ? port : freePort(maxPort))) return true;
            if (port) break;
        }
        return false;
    }

private:
    bool startOnce(int port) {
        child_.stop();
        port_ = port;
        for (const char* sub : {"new", "cur", "tmp"}) fs::create_directories(maildir_ / sub);
        // The mail user must reach the script and the maildir.
        const auto open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec;
        fs::permissions(dir_.parent_path(), open);
        fs::permissions(dir_, open);
        MailUser mu;
        chownTree(maildir_, mu);
        // The script must be readable by the mail user.
        const fs::path script = dir_ / "smtp_server.py";
        fs::copy_file(fs::path(testpaths::sourceDir()) / "tests/peers/smtp_server.py", script,
                      fs::copy_options::overwrite_existing);
        fs::permissions(
            script, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
        std::vector<std::string> argv;
        if (mu.root)
            argv = {"/usr/bin/setpriv", "--reuid=" + mu.name, "--regid=" + std::to_string(mu.gid), "--clear-groups"};
        argv.insert(argv.end(), {"/usr/bin/python3", script.string(), "--port", std::to_string(port_), "--maildir",
                                 maildir_.string()});
        if (!user_.empty()) argv.insert(argv.end(), {"--user", user_, "--password", password_});
        for (const auto& r : refuse_) argv.insert(argv.end(), {"--refuse", r});
        if (!dataReply_.empty()) argv.insert(argv.end(), {"--data-reply", dataReply_});
        if (!child_.start(argv, dir_ / ("smtp-" + std::to_string(port_) + ".out"))) return false;
        // It says so once it accepts connections; one that lost its port ends.
        return child_.waitForWord("ready");
    }

public:
    void stop() { child_.stop(); }
    int port() const { return port_; }
    std::vector<std::string> messages() const { return maildirMessages(maildir_); }
    std::string output() const { return readAll(dir_ / ("smtp-" + std::to_string(port_) + ".out")); }

private:
    fs::path dir_;
    fs::path maildir_;
    std::string user_;
    std::string password_;
    std::vector<std::string> refuse_;
    std::string dataReply_;
    Child child_;
    int port_ = 0;
};

} // namespace peers
