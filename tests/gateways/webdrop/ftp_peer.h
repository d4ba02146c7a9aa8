#pragma once
// Real FTP servers on loopback for the tests: pyftpdlib, vsftpd in its
// anonymous mode, and our stalling server.
#include <filesystem>
#include <string>
#include <vector>
#include <sys/types.h>

#include "support/standin.h"

namespace webdrop_test {

// Flood: an endless event file, one with a 300-character name and a good
// one; EndlessList: a listing without end; Files: the files below root()
// as they are, answers held and deletions refused on request
// (stalling_ftpd.py).
enum class Server { Pyftpdlib, Vsftpd, Stalling, Hostile, NoDelete, Flood, EndlessList, Files };

class FtpPeer {
public:
    // root: the served folder (created). user/password for pyftpdlib and
    // the stalling server; vsftpd is anonymous.
    FtpPeer(Server kind, const std::filesystem::path& work, std::string user = "u", std::string password = "p");
    ~FtpPeer();
    bool running() const { return port_ > 0; }
    // Kills the server (its connections break off) and starts it again on
    // the same port.
    void stop();
    bool restart();
    int port() const { return port_; }
    const std::filesystem::path& root() const { return root_; }
    // The folder a client names for root() (vsftpd is not chrooted).
    std::string remoteDir(const std::string& sub) const;
    std::string error() const { return error_; }
    std::string user() const { return user_; }
    std::string password() const { return password_; }
    // The commands received so far, one a line: "<connection> <command>
    // <argument>" (the "files" stand-in and vsftpd; vsftpd shows a byte it
    // cannot print as "?").
    std::string sessions() const;

private:
    Server kind_;
    std::filesystem::path work_, root_;
    std::string user_, password_, error_;
    support::StandIn server_;
    int port_ = 0;
    std::vector<std::string> args_;
};

int freePort();

} // namespace webdrop_test
