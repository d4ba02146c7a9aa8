/*
 * Starts real FTP servers on loopback for the tests and reads back the commands they received. The
 * constructor builds a command line for the chosen server kind and tries it on newly picked ports
 * until one start succeeds; the port and arguments of that start are kept. Stopping leaves both in
 * place, so a restart brings the same server back where its clients expect it. The log files in
 * the work folder supply the error text and the command record.
 */
#include "ftp_peer.h"

#include <arpa/inet.h>
#include <pwd.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>
#include "support/testpaths.h"

namespace fs = std::filesystem;

namespace webdrop_test {

// Binds a throwaway socket to loopback and reads back the port the kernel gave it. The socket is
// closed before returning, so the number is a candidate and not a reservation: another process can
// take it before the server binds.
int freePort() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose; getsockname then fills in the real number.
    a.sin_port = 0;
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(s);
    // Still 0 if the bind or the lookup failed.
    return port;
}

FtpPeer::FtpPeer(Server kind, const fs::path& work, std::string user, std::string password)
    : kind_(kind), work_(work), root_(work / "ftproot"), user_(std::move(user)), password_(std::move(password)) {
    fs::create_directories(root_);
    // A successful start sets port_, which ends the loop. After five failures it stays 0, and
    // running() reports false.
    for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt) {
        const int port = freePort();
        // First of the 21 ports for passive data connections: 40000 gives the range 40000 to
        // 40020.
        const int pasv = freePort();
        std::vector<std::string> args;
        if (kind == Server::Pyftpdlib) {
            args = {"/usr/bin/python3",
                    "-m",
                    "pyftpdlib",
                    "-i",
                    "127.0.0.1",
                    "-p",
                    std::to_string(port),
                    "-w",
                    "-d",
                    root_.string(),
                    "-u",
                    user_,
                    "-P",
                    password_,
                    "-r",
                    std::to_string(pasv) + "-" + std::to_string(pasv + 20)};
        } else if (kind == Server::Stalling || kind == Server::Hostile || kind == Server::NoDelete ||
                   kind == Server::Flood || kind == Server::EndlessList || kind == Server::Files) {
            // The script takes its mode as the last argument; Stalling is the kind left over and
            // becomes "stall".
            args = {"/usr/bin/python3",
                    std::string(testpaths::sourceDir()) + "/tests/gateways/webdrop/stalling_ftpd.py",
                    std::to_string(port),
                    root_.string(),
                    user_,
                    password_,
                    kind == Server::Hostile       ? "hostile"
                    : kind == Server::NoDelete    ? "nodelete"
                    : kind == Server::Flood       ? "flood"
                    : kind == Server::EndlessList ? "endless-list"
                    : kind == Server::Files       ? "files"
                                                  : "stall"};
        } else {
            // The caller's login is replaced, so user() and password() return what a client has to
            // send to this server.
            user_ = "anonymous";
            password_.clear();
            fs::create_directories(work_ / "empty");
            // vsftpd runs as nobody: the served folder must be writable for it.
            fs::permissions(work_, fs::perms::all);
            fs::permissions(root_, fs::perms::all);
            // Opening truncates the file, so each attempt writes its own ports over those of the
            // last.
            std::ofstream conf(work_ / "vsftpd.conf");
            // background=NO keeps vsftpd in the process started here, so stopping that process
            // stops the server.
            conf << "listen=YES\nlisten_address=127.0.0.1\nlisten_port=" << port
                 << "\nbackground=NO\nrun_as_launching_user=YES\nanonymous_enable=YES\nlocal_enable=NO\n"
                    "no_anon_password=YES\nwrite_enable=YES\nanon_upload_enable=YES\nanon_mkdir_write_enable=YES\n"
                    "anon_other_write_enable=YES\nanon_umask=022\npasv_min_port="
                 << pasv << "\npasv_max_port=" << pasv + 20 << "\nsecure_chroot_dir=" << (work_ / "empty").string()
                 << "\nseccomp_sandbox=NO\nconnect_from_port_20=NO\n"
                 // Each command, after its connection's process: what a test reads of the dialogue.
                 << "xferlog_enable=YES\nlog_ftp_protocol=YES\nvsftpd_log_file=" << (work_ / "vsftpd.log").string()
                 << "\n";
            conf.close();
            // vsftpd wants its config owned by the user it runs as.
            if (const passwd* pw = ::getpwnam("nobody"))
                if (::chown((work_ / "vsftpd.conf").c_str(), pw->pw_uid, pw->pw_gid) != 0) error_ = "chown failed";
            // The change of user clears the death signal; setpriv sets it again.
            args = {"/usr/bin/setpriv", "--reuid=nobody",    "--regid=nogroup",
                    "--clear-groups",   "--pdeathsig=KILL", "/usr/sbin/vsftpd",
                    (work_ / "vsftpd.conf").string()};
        }
        if (server_.start(args, work_ / "server.log", port)) {
            port_ = port;
            args_ = args;
        } else {
            std::ifstream in(work_ / "server.log");
            // Each failed attempt replaces the text, so the log kept is that of the latest
            // failure.
            error_.assign(std::istreambuf_iterator<char>(in), {});
        }
    }
}

FtpPeer::~FtpPeer() { stop(); }

std::string FtpPeer::sessions() const {
    const auto read = [](const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // The other kinds are read from a log beside the served folder, returned as it is; a log that
    // does not exist gives an empty string.
    if (kind_ != Server::Vsftpd) return read(root_.parent_path() / "ftp-sessions.log");
    // vsftpd: ... [pid N] ... FTP command: Client "127.0.0.1", "RETR name"
    std::string out;
    std::istringstream log(read(work_ / "vsftpd.log"));
    for (std::string line; std::getline(log, line);) {
        const auto pid = line.find("[pid "), command = line.find("FTP command: Client \"");
        if (pid == std::string::npos || command == std::string::npos) continue;
        const auto quote = line.find("\", \"", command);
        if (quote == std::string::npos || line.back() != '"') continue;
        out += line.substr(pid + 5, line.find(']', pid) - pid - 5) + " " +
               line.substr(quote + 4, line.size() - quote - 5) + "\n";
    }
    return out;
}

// port_ and args_ are left alone for restart(), so running() stays true after a stop: it tells
// that the constructor succeeded, not that the server is up now.
void FtpPeer::stop() { server_.stop(); }

bool FtpPeer::restart() {
    // Refuses when the constructor never got a server up, as there are no arguments to reuse, and
    // when the server has not been stopped first.
    if (port_ == 0 || server_.running()) return false;
    // The port of the killed server can take a moment to be free again: a
    // server that cannot bind it ends at once and is started again.
    for (int attempt = 0; attempt < 20; ++attempt)
        if (server_.start(args_, work_ / "server.log", port_)) return true;
    return false;
}

// For "base", vsftpd needs the full path of the folder on disk, while the others take /base
// because they present the served folder as their root. Pass a relative name: a leading slash
// would make the path join discard root_.
std::string FtpPeer::remoteDir(const std::string& sub) const {
    if (kind_ == Server::Vsftpd) return (root_ / sub).string();
    return "/" + sub;
}

} // namespace webdrop_test
