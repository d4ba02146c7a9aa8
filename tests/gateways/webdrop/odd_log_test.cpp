// webdrop as a program with its log "logs/ftp.logs" a pipe that no one
// reads, against pyftpdlib on loopback.
#include "support/execready.h"
#include "support/stop.h"
#include "ftp_peer.h"

#include "support/installation.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using webdrop_test::FtpPeer;
using webdrop_test::Server;

namespace {

bool waitFor(const std::function<bool()>& done, int seconds) {
    for (int i = 0; i < seconds * 10; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
}

} // namespace

// Opening the pipe to write would wait for ever. webdrop goes on without
// that log (the pipe sits in the mirrored tree as well): the event file on
// the server arrives in "emails/" and leaves the server, and the program
// ends when a supervisor's SIGTERM asks it to. The pipe stays as it was.
TEST(WebdropOddLog, ALogThatIsAPipeIsLeftAsideAndTheEventArrives) {
    support::TempDir tmp{"webdrop_oddlog"};
    const fs::path work = tmp.path(), inst = work / "inst";
    fs::permissions(work, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    support::linkPrograms(inst, {"webdrop"});
    fs::create_directories(inst / "logs");
    fs::create_directories(work / "rt");
    ::setenv("DOMORA_RUNTIME_DIR", (work / "rt").c_str(), 1);
    const fs::path log = inst / "logs" / "ftp.logs";
    ASSERT_EQ(::mkfifo(log.c_str(), 0644), 0);
    FtpPeer peer(Server::Pyftpdlib, work, "Admin", "Very5ecret");
    ASSERT_TRUE(peer.running()) << peer.error();
    fs::create_directories(peer.root() / "base/emails");
    std::ofstream(peer.root() / "base/emails/cmd.run") << "Dev; Light on\r\n";

    const support::ExecReady ready({(inst / "bin" / "webdrop").string(), "/U:Admin", "/P:Very5ecret", "/W:127.0.0.1",
                                    "/O:" + std::to_string(peer.port()), "/D:/base", "/A", "/Interval:1"},
                                   {"QT_QPA_PLATFORM=offscreen"});
    const std::string bin = (inst / "bin").string();
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        support::dieWithParent(parent);
        if (::chdir(bin.c_str()) != 0) ::_exit(126);
        ready.exec();
    }
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(waitFor([&] { return fs::exists(inst / "emails/cmd.run"); }, 60));
    EXPECT_TRUE(waitFor([&] { return !fs::exists(peer.root() / "base/emails/cmd.run"); }, 30));
    support::stop(pid, SIGTERM);
    int status = 0;
    const bool ended = waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 30);
    EXPECT_TRUE(ended) << "still running after SIGTERM";
    if (!ended) {
        support::stop(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_TRUE(fs::is_fifo(log));
}
