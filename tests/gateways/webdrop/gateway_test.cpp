// The mirror, the recreation and the event download against real FTP servers
// on loopback.
#include "ftp_peer.h"

#include "common/textfile.h"
#include "gateways/webdrop/gateway.h"
#include "support/files.h"
#include "support/namecases.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <mutex>
#include <atomic>
#include <set>
#include <thread>

namespace fs = std::filesystem;
using namespace webdrop;
using webdrop_test::FtpPeer;
using webdrop_test::Server;

namespace {

std::string today() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

std::string read(const fs::path& p) { return common::readFile(p).value_or("<missing>"); }

struct Install {
    fs::path dir;
    std::string root;
    RunState state;
    std::mutex mutex;
    std::vector<std::string> lines;
    std::unique_ptr<Gateway> gateway;

    explicit Install(const fs::path& base) : dir(base / "inst") {
        fs::create_directories(dir / "bin");
        fs::create_directories(dir / "temp");
        root = dir.string() + "/";
        state.errorLogging = true;
    }
    void make(const FtpPeer& peer, const std::string& remoteDir, bool passive = true) {
        gateway = std::make_unique<Gateway>(
            root, state,
            [this](const std::string& m, bool on) {
                if (!on) return;
                std::lock_guard<std::mutex> l(mutex);
                lines.push_back(m);
            },
            Hooks{});
        Settings s;
        s.host = "127.0.0.1";
        s.port = std::to_string(peer.port());
        s.user = peer.user();
        s.password = peer.password();
        s.directory = remoteDir;
        s.passive = passive;
        gateway->setSettings(s);
    }
    bool logged(const std::string& text) {
        std::lock_guard<std::mutex> l(mutex);
        for (const auto& line : lines)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
    std::string allLines() {
        std::string out;
        for (const auto& l : lines) out += l + "\n";
        return out;
    }
};

class Work : public ::testing::Test {
protected:
    void SetUp() override {
        // vsftpd runs as nobody and must reach its folders below this one.
        fs::permissions(work, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    }
    support::TempDir tmp_{"webdrop_test"};
    fs::path work = tmp_.path();
};

// A fixture logs tree: two eligible files at two levels, a tiny one, and
// names that are never uploaded.
void fillLogs(const fs::path& logs) {
    const std::string now = today();
    write(logs / "events.txt", now + " first\r\n" + now + " second\r\n");
    write(logs / "sub/tiny.log", "abc");
    write(logs / "sub/deep/state.txt", "plain line one\r\nplain line two\r\n");
    // Listed after a sub-folder, two levels down: its path must still match
    // the stored one at the next pass.
    write(logs / "sub/deep/inner/x.txt", "inner file\r\n");
    write(logs / "sub/deep/z.txt", "listed after inner\r\n");
    write(logs / "ftp.logs", now + " not mirrored\r\n");
    write(logs / "noext", "x");
    write(logs / ".txt", "x");
}

struct ModeCase {
    Server server;
    bool passive;
};

class MirrorTest : public Work, public ::testing::WithParamInterface<ModeCase> {};

} // namespace

TEST_P(MirrorTest, FirstPassIncrementalPassRemovalAndRecreation) {
    FtpPeer peer(GetParam().server, work);
    ASSERT_TRUE(peer.running()) << peer.error();
    const std::string remote = peer.remoteDir("base");
    const fs::path served = peer.root() / "base";
    Install inst(work);
    fillLogs(inst.dir / "logs");

    // A fresh installation: the first pass asks for the folders to be made.
    inst.make(peer, remote, GetParam().passive);
    inst.gateway->mirrorPass();
    EXPECT_TRUE(inst.state.recreationRequest);
    inst.gateway->recreate();
    ASSERT_TRUE(fs::is_directory(served / "logs/sub/deep")) << inst.allLines();
    ASSERT_TRUE(fs::is_directory(served / "emails"));

    inst.gateway->mirrorPass();
    EXPECT_EQ(inst.state.uploadAttempts, 5) << inst.allLines();
    EXPECT_EQ(read(served / "logs/sub/tiny.log"), "1\r\n");
    EXPECT_NE(read(served / "logs/events.txt").find("second"), std::string::npos);
    EXPECT_EQ(read(served / "logs/sub/deep/state.txt"), "plain line one\r\nplain line two\r\n");
    EXPECT_FALSE(fs::exists(served / "logs/ftp.logs"));
    EXPECT_FALSE(fs::exists(served / "logs/noext"));
    EXPECT_FALSE(fs::exists(served / "logs/.txt"));
    EXPECT_TRUE(fs::exists(inst.dir / "ble/sub/deep/state.txt"));
    EXPECT_EQ(fs::file_size(inst.dir / "ftp_current.bin"), 5 * kRecordSize);
    EXPECT_TRUE(fs::exists(served / "logs/sub/deep/inner/x.txt"));

    // Unchanged files cost no transfer; a changed one goes up again.
    inst.gateway->mirrorPass();
    EXPECT_EQ(inst.state.uploadAttempts, 0);
    write(inst.dir / "logs/sub/deep/state.txt", "plain line three\r\n");
    fs::last_write_time(inst.dir / "logs/sub/deep/state.txt",
                        fs::file_time_type::clock::now() + std::chrono::seconds(5));
    inst.gateway->mirrorPass();
    EXPECT_EQ(inst.state.uploadAttempts, 1);
    EXPECT_EQ(read(served / "logs/sub/deep/state.txt"), "plain line three\r\n");

    // A file removed locally goes from the server, the shadow folder and the table.
    fs::remove(inst.dir / "logs/sub/deep/state.txt");
    inst.gateway->mirrorPass();
    EXPECT_FALSE(fs::exists(served / "logs/sub/deep/state.txt"));
    EXPECT_FALSE(fs::exists(inst.dir / "ble/sub/deep/state.txt"));
    EXPECT_TRUE(inst.logged("Delete: sub/deep/state.txt"));
    EXPECT_EQ(fs::file_size(inst.dir / "ftp_current.bin"), 4 * kRecordSize);
}

INSTANTIATE_TEST_SUITE_P(Servers, MirrorTest,
                         ::testing::Values(ModeCase{Server::Pyftpdlib, true}, ModeCase{Server::Pyftpdlib, false},
                                           ModeCase{Server::Vsftpd, true}),
                         [](const auto& info) {
                             return std::string(info.param.server == Server::Vsftpd ? "vsftpd" : "pyftpdlib") +
                                    (info.param.passive ? "_passive" : "_active");
                         });

// Files below logs/ named in the code page (their names are not UTF-8) go
// up once, under their code page name, and are recorded with the bytes
// listed; what the mirror cannot take (a FIFO, links to a file and to a
// folder outside) is said once and never sent, however many passes run.
TEST_F(Work, CodePageNamesGoUpOnceAndWhatTheMirrorCannotTakeIsSaidOnce) {
    struct Row {
        Server server;
        FileEncoding wire;
        std::vector<std::string> onServer; // below base/logs/
    };
    for (const Row& row :
         {Row{Server::Pyftpdlib, FileEncoding::Utf8, {"cpł.txt", "bad˙ţ.txt", "subł/in.txt"}},
          Row{Server::Vsftpd, FileEncoding::Cp1250, {"cp\xB3.txt", "bad\xFF\xFE.txt", "sub\xB3/in.txt"}}}) {
        const fs::path sub = work / (row.server == Server::Vsftpd ? "v" : "p");
        SCOPED_TRACE(sub.filename().string());
        FtpPeer peer(row.server, sub);
        ASSERT_TRUE(peer.running()) << peer.error();
        Install inst(sub);
        const fs::path logs = inst.dir / "logs";
        const std::string line = today() + " a line\r\n";
        write(logs / "cp\xB3.txt", line);
        write(logs / "bad\xFF\xFE.txt", line);
        write(logs / "sub\xB3/in.txt", line);
        ASSERT_EQ(::mkfifo((logs / "pipe.txt").c_str(), 0644), 0);
        write(sub / "outside/secret.txt", "secret\r\n");
        fs::create_symlink(sub / "outside/secret.txt", logs / "link.txt");
        fs::create_symlink(sub / "outside", logs / "out.dir");
        inst.state.protocolEncoding = row.wire;
        inst.make(peer, peer.remoteDir("base"));
        // Its lines as escaped bytes: a name may not be UTF-8.
        const auto shown = [&] { return ::testing::PrintToString(inst.allLines()); };
        inst.state.recreationRequest = true;
        inst.gateway->recreate();
        std::vector<int> attempts;
        for (int pass = 0; pass < 4; ++pass) {
            inst.gateway->mirrorPass();
            attempts.push_back(inst.state.uploadAttempts);
        }
        EXPECT_EQ(attempts, (std::vector<int>{3, 0, 0, 0})) << shown();
        for (const auto& name : row.onServer) {
            // Read as the bytes named, whatever they are.
            std::ifstream in(peer.root() / "base/logs" / name, std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), line)
                << ::testing::PrintToString(name) << "\n"
                << shown();
        }
        std::vector<std::string> served;
        for (const auto& e : fs::recursive_directory_iterator(peer.root() / "base/logs"))
            if (e.is_regular_file()) served.push_back(e.path().lexically_relative(peer.root() / "base/logs"));
        std::sort(served.begin(), served.end());
        std::vector<std::string> expected = row.onServer;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(served, expected) << "nothing through a link, nothing of the FIFO";
        // The state file holds the names as listed.
        const std::string state = read(inst.dir / "ftp_current.bin");
        ASSERT_EQ(state.size(), 3 * kRecordSize);
        for (const char* listed : {"\x07" "cp\xB3.txt", "\x09" "bad\xFF\xFE.txt", "\x06" "in.txt"})
            EXPECT_NE(state.find(listed), std::string::npos) << ::testing::PrintToString(std::string(listed));
        EXPECT_NE(state.find("\x04sub\xB3"), std::string::npos);
        const auto count = [&](const std::string& text) {
            return std::count_if(inst.lines.begin(), inst.lines.end(),
                                 [&](const std::string& l) { return l.find(text) != std::string::npos; });
        };
        EXPECT_EQ(count("Not mirrored: logs/pipe.txt: it is not a plain file"), 1) << shown();
        EXPECT_EQ(count("Not mirrored: logs/link.txt: it is a link"), 1) << shown();
        EXPECT_EQ(count("Not mirrored: logs/out.dir: it is a link"), 1) << shown();
        EXPECT_EQ(count("Error converting"), 0) << shown();
        EXPECT_EQ(read(sub / "outside/secret.txt"), "secret\r\n");
        EXPECT_FALSE(fs::exists(inst.dir / "ble/link.txt"));
    }
}

// What stands where the mirror keeps its own files is someone else's: a
// link to a file outside, a pipe or a folder at a shadow copy's name, a link
// to a folder outside at ble/sub or at ble itself, or any of the three at
// the keep-alive file. Each is said once over three passes and left as it
// is; nothing outside changes (bytes and time), not even when the file whose
// shadow lay there goes locally and its shadow would be removed; every file
// still goes up, filtered, and its vanished one goes from the server.
TEST_F(Work, AnEntryOfTheShadowTreeOrTheKeepAliveThatIsNotOursIsSaidOnceAndNothingGoesThroughIt) {
    using support::OddKind;
    struct Row {
        const char* at; // below the installation
        OddKind kind;
        bool folderLink; // a link to a folder outside instead
    };
    FtpPeer peer(Server::Pyftpdlib, work);
    ASSERT_TRUE(peer.running()) << peer.error();
    int n = 0;
    for (const Row& row : {Row{"ble/a.txt", OddKind::LinkOutside, false}, Row{"ble/a.txt", OddKind::Fifo, false},
                           Row{"ble/a.txt", OddKind::Folder, false}, Row{"ble/sub", OddKind::LinkOutside, true},
                           Row{"ble", OddKind::LinkOutside, true}, Row{"webdrop.stp", OddKind::LinkOutside, false},
                           Row{"webdrop.stp", OddKind::Fifo, false}, Row{"webdrop.stp", OddKind::Folder, false}}) {
        const fs::path sub = work / std::to_string(++n);
        SCOPED_TRACE(std::string(row.at) + ", " + (row.folderLink ? "a link to a folder outside" : support::oddKindName(row.kind)));
        Install inst(sub);
        const fs::path logs = inst.dir / "logs";
        const std::string line = today() + " a line\r\n";
        write(logs / "a.txt", line);
        write(logs / "sub/b.txt", line);
        write(logs / "sub/gone.txt", line);
        const fs::path odd = inst.dir / row.at, outside = sub / "outside" / "target";
        const auto old = fs::file_time_type::clock::now() - std::chrono::hours(48);
        if (row.folderLink) {
            // What a shadow copy below it would be named, with other bytes.
            const fs::path folder = sub / "outside";
            for (const char* name : {"a.txt", "b.txt", "gone.txt", "sub/b.txt", "sub/gone.txt"})
                write(folder / name, "outside\n");
            fs::create_directories(odd.parent_path());
            fs::create_symlink(folder, odd);
        } else {
            fs::create_directories(odd.parent_path());
            support::makeOdd(row.kind, odd, outside);
            if (row.kind == OddKind::LinkOutside) fs::last_write_time(outside, old);
        }
        std::vector<std::pair<fs::path, std::string>> outsideFiles;
        if (fs::exists(sub / "outside"))
            for (const auto& e : fs::recursive_directory_iterator(sub / "outside"))
                if (e.is_regular_file()) {
                    fs::last_write_time(e.path(), old);
                    outsideFiles.emplace_back(e.path(), read(e.path()));
                }
        inst.make(peer, peer.remoteDir("base" + std::to_string(n)));
        inst.state.recreationRequest = true;
        inst.gateway->recreate();
        for (int pass = 0; pass < 3; ++pass) {
            if (pass == 1) fs::remove(logs / "sub/gone.txt");
            inst.gateway->mirrorPass();
        }
        const fs::path served = peer.root() / ("base" + std::to_string(n)) / "logs";
        EXPECT_EQ(read(served / "a.txt"), line) << inst.allLines();
        EXPECT_EQ(read(served / "sub/b.txt"), line) << inst.allLines();
        EXPECT_FALSE(fs::exists(served / "sub/gone.txt")) << inst.allLines();
        for (const auto& [file, bytes] : outsideFiles) {
            EXPECT_EQ(read(file), bytes) << file;
            EXPECT_EQ(fs::last_write_time(file), old) << file;
        }
        EXPECT_EQ(outsideFiles.size(), row.folderLink ? 5u : row.kind == OddKind::LinkOutside ? 1u : 0u);
        EXPECT_TRUE(row.folderLink ? fs::is_symlink(odd) : support::oddUntouched(row.kind, odd, outside));
        const auto saidAbout = std::count_if(inst.lines.begin(), inst.lines.end(), [&](const std::string& l) {
            return l.find(odd.string() + ": ") != std::string::npos;
        });
        EXPECT_EQ(saidAbout, 1) << inst.allLines();
        // The shadow copies the mirror could keep are there, filtered.
        if (!row.folderLink) {
            EXPECT_NE(read(inst.dir / "ble/sub/b.txt").find("a line"), std::string::npos) << inst.allLines();
        }
    }
}

// The shared table of names through the mirror's walk of logs/: each file
// goes up once over several passes (a name no FTP command may carry is said
// once instead), and the file listed after all of them goes up too.
TEST_F(Work, EveryNameOfTheTableGoesUpOnceOrIsSaidOnce) {
    FtpPeer peer(Server::Pyftpdlib, work);
    ASSERT_TRUE(peer.running()) << peer.error();
    Install inst(work);
    const fs::path logs = inst.dir / "logs";
    fs::create_directories(logs);
    const std::string line = today() + " a line\r\n";
    int taken = 0, refused = 0;
    for (const auto& c : support::nameCases(".txt")) {
        std::ofstream(logs / c.disk, std::ios::binary) << line;
        (c.disk.find_first_of("\r\n\x01\x1B\x7F") == std::string::npos ? taken : refused) += 1;
    }
    std::ofstream(logs / "zz after all.txt", std::ios::binary) << line;
    ++taken;
    inst.state.protocolEncoding = FileEncoding::Utf8;
    inst.make(peer, "/base");
    inst.state.recreationRequest = true;
    inst.gateway->recreate();
    std::vector<int> attempts;
    for (int pass = 0; pass < 3; ++pass) {
        inst.gateway->mirrorPass();
        attempts.push_back(inst.state.uploadAttempts);
    }
    const auto shown = [&] { return ::testing::PrintToString(inst.allLines()); };
    EXPECT_EQ(attempts, (std::vector<int>{taken, 0, 0})) << shown();
    EXPECT_EQ(read(peer.root() / "base/logs/zz after all.txt"), line) << shown();
    EXPECT_EQ(std::count_if(inst.lines.begin(), inst.lines.end(),
                            [](const std::string& l) { return l.find("Not mirrored: ") != std::string::npos; }),
              refused)
        << shown();
    EXPECT_EQ(std::count_if(inst.lines.begin(), inst.lines.end(),
                            [](const std::string& l) { return l.find("Error converting") != std::string::npos; }),
              0)
        << shown();
}

// Two local names of one server name (a code page name and its UTF-8 form):
// renamed into the other while the mirror runs, the copy on the server
// stays; both there at once, the first listed goes up and the other is said
// once, nothing deleted. An extension of four letters in more bytes
// ("dane.płk") goes up.
TEST_F(Work, TwoLocalNamesOfOneServerNameAndNameRulesCountLetters) {
    FtpPeer peer(Server::Pyftpdlib, work);
    ASSERT_TRUE(peer.running()) << peer.error();
    Install inst(work);
    const fs::path logs = inst.dir / "logs", served = peer.root() / "base/logs";
    const std::string line = today() + " a line\r\n", other = today() + " another line\r\n";
    write(logs / "cp\xB3.txt", line);
    write(logs / "dane.p\xC5\x82k", line);
    inst.state.protocolEncoding = FileEncoding::Utf8;
    inst.make(peer, "/base");
    inst.state.recreationRequest = true;
    inst.gateway->recreate();
    inst.gateway->mirrorPass();
    const auto shown = [&] { return ::testing::PrintToString(inst.allLines()); };
    EXPECT_EQ(read(served / "cp\xC5\x82.txt"), line) << shown();
    EXPECT_EQ(read(served / "dane.p\xC5\x82k"), line) << shown();

    fs::rename(logs / "cp\xB3.txt", logs / "cp\xC5\x82.txt");
    for (int pass = 0; pass < 2; ++pass) inst.gateway->mirrorPass();
    EXPECT_EQ(read(served / "cp\xC5\x82.txt"), line) << shown();

    write(logs / "cp\xB3.txt", other);
    for (int pass = 0; pass < 3; ++pass) inst.gateway->mirrorPass();
    EXPECT_EQ(read(served / "cp\xC5\x82.txt"), line) << shown();
    EXPECT_EQ(std::count_if(inst.lines.begin(), inst.lines.end(),
                            [](const std::string& l) { return l.find("goes up under the same name") != std::string::npos; }),
              1)
        << shown();
    // The one that went up goes: the other takes its server name.
    fs::remove(logs / "cp\xC5\x82.txt");
    inst.gateway->mirrorPass();
    EXPECT_EQ(read(served / "cp\xC5\x82.txt"), other) << shown();
}

// An incremental recreation keeps the server copy of a local file named in
// the code page: its server name is the UTF-8 form, and the two are one
// file, not a stale copy. A server file with no local file of either form goes.
TEST_F(Work, AnIncrementalRecreationKeepsTheCopyOfACodePageName) {
    FtpPeer peer(Server::Pyftpdlib, work);
    ASSERT_TRUE(peer.running()) << peer.error();
    Install inst(work);
    const fs::path served = peer.root() / "base/logs";
    const std::string line = today() + " a line\r\n";
    write(inst.dir / "logs/cp\xB3.txt", line);
    write(served / "cp\xC5\x82.txt", line);
    write(served / "gone\xC5\x82.txt", line);
    inst.state.protocolEncoding = FileEncoding::Utf8;
    inst.make(peer, "/base");
    inst.state.incremental = true;
    inst.state.recreationRequest = true;
    inst.gateway->recreate();
    EXPECT_EQ(read(served / "cp\xC5\x82.txt"), line) << ::testing::PrintToString(inst.allLines());
    EXPECT_FALSE(fs::exists(served / "gone\xC5\x82.txt")) << ::testing::PrintToString(inst.allLines());
}

TEST_F(Work, RecreationFullAndIncrementalRebuildTheRemoteTree) {
    FtpPeer peer(Server::Pyftpdlib, work);
    ASSERT_TRUE(peer.running()) << peer.error();
    const fs::path served = peer.root() / "base";
    {
        Install inst(work);
        fillLogs(inst.dir / "logs");
        inst.make(peer, "/base");
        inst.state.recreationRequest = true;
        inst.gateway->recreate();
        inst.gateway->mirrorPass();
        ASSERT_TRUE(fs::exists(served / "logs/sub/tiny.log"));
    }
    // Stale remote files, one with a local counterpart gone and one never local.
    write(served / "logs/sub/gone.txt", "old");
    write(served / "logs/x.status", "old");
    write(served / "logs/ab", "short names stay");
    fs::remove_all(work / "inst/logs/sub/deep");
    write(work / "inst/logs/newdir/a/b/c/n.txt", "new file");

    {
        // Incremental: only what has no local counterpart goes.
        Install inst(work);
        inst.make(peer, "/base");
        inst.state.incremental = true;
        inst.state.recreationRequest = true;
        inst.gateway->recreate();
        EXPECT_FALSE(fs::exists(served / "logs/sub/gone.txt")) << inst.allLines();
        EXPECT_FALSE(fs::exists(served / "logs/x.status"));
        EXPECT_TRUE(fs::exists(served / "logs/sub/tiny.log"));
        EXPECT_TRUE(fs::exists(served / "logs/ab"));
        EXPECT_TRUE(fs::is_directory(served / "logs/newdir/a/b/c"));
        EXPECT_TRUE(inst.state.recreated);
        // A second request in the same process only clears the request.
        inst.state.recreationRequest = true;
        inst.gateway->recreate();
        EXPECT_FALSE(inst.state.recreationRequest);
    }
    {
        // Full: every remote file of the logs tree goes; the next pass puts
        // the local ones back.
        Install inst(work);
        inst.make(peer, "/base");
        inst.state.recreationRequest = true;
        inst.gateway->recreate();
        EXPECT_FALSE(fs::exists(served / "logs/sub/tiny.log"));
        EXPECT_FALSE(fs::exists(served / "logs/events.txt"));
        EXPECT_EQ(fs::file_size(work / "inst/ftp_current_remove.bin") % kRecordSize, 0u);
        inst.gateway->mirrorPass();
        EXPECT_TRUE(fs::exists(served / "logs/sub/tiny.log"));
        EXPECT_TRUE(fs::exists(served / "logs/events.txt"));
        EXPECT_TRUE(fs::exists(served / "logs/newdir/a/b/c/n.txt"));
        EXPECT_FALSE(fs::exists(work / "inst/cant_remove.txt"));
    }
}

// The staging file of the event download, "temp/ftp.txt", is a link to a
// file outside or a pipe: the download never opens it, so the outside file
// keeps its bytes, the entry stays, and the event waits on the server, said.
TEST_F(Work, AnEventStagingFileThatIsNotOursIsNeverWrittenThrough) {
    using support::OddKind;
    FtpPeer peer(Server::Pyftpdlib, work);
    ASSERT_TRUE(peer.running()) << peer.error();
    const fs::path events = peer.root() / "base/emails";
    write(events / "cmd.run", "Dev; Light on\r\n");
    int n = 0;
    for (const OddKind kind : {OddKind::LinkOutside, OddKind::Fifo}) {
        SCOPED_TRACE(support::oddKindName(kind));
        Install inst(work / std::to_string(++n));
        const fs::path odd = inst.dir / "temp/ftp.txt", outside = work / std::to_string(n) / "outside/target";
        support::makeOdd(kind, odd, outside);
        inst.make(peer, peer.remoteDir("base"));
        inst.gateway->eventDownload();
        EXPECT_TRUE(support::oddUntouched(kind, odd, outside));
        EXPECT_TRUE(fs::exists(events / "cmd.run"));
        EXPECT_FALSE(fs::exists(inst.dir / "emails/cmd.run"));
        EXPECT_TRUE(inst.logged("cant fetch event /base/emails/cmd.run: cannot write " + odd.string()))
            << inst.allLines();
    }
}

TEST_F(Work, EventFilesAreFetchedIntoEmailsAndDeletedOnTheServer) {
    for (Server kind : {Server::Pyftpdlib, Server::Vsftpd}) {
        const fs::path sub = work / (kind == Server::Vsftpd ? "v" : "p");
        FtpPeer peer(kind, sub);
        ASSERT_TRUE(peer.running()) << peer.error();
        const fs::path events = peer.root() / "base/emails";
        write(events / "cmd.run", "Dev; Light on\r\n");
        write(events / "two words.run", "Dev; Light off\r\n");
        write(events / "x.r", "too short an extension");
        write(events / "..\\up.run", "backslash name");
        if (kind == Server::Vsftpd) fs::permissions(events, fs::perms::all);
        Install inst(sub);
        write(inst.dir / "emails/cmd.run", "older copy");
        inst.make(peer, peer.remoteDir("base"));
        inst.gateway->eventDownload();
        // A queued request is never replaced: the fetched one takes the next name.
        EXPECT_EQ(read(inst.dir / "emails/cmd.run"), "older copy") << inst.allLines();
        EXPECT_EQ(read(inst.dir / "emails/cmd_.run"), "Dev; Light on\r\n") << inst.allLines();
        EXPECT_EQ(read(inst.dir / "emails/two words.run"), "Dev; Light off\r\n");
        EXPECT_FALSE(fs::exists(events / "cmd.run"));
        EXPECT_FALSE(fs::exists(events / "two words.run"));
        EXPECT_TRUE(fs::exists(events / "x.r"));
        EXPECT_TRUE(fs::exists(events / "..\\up.run"));
        // vsftpd leaves such a name out of its listing on its own.
        if (kind == Server::Pyftpdlib) {
            EXPECT_TRUE(inst.logged("Skipped unsafe name: ..\\\\up.run")) << inst.allLines();
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(inst.dir / "emails"), fs::directory_iterator{}), 3);
    }
}

// Under each protocol encoding an event is asked for by the bytes the
// server listed, even where the encoding cannot carry them (ASCII): each is
// queued once and its server copy goes.
TEST_F(Work, AListedEventIsFetchedByItsListedBytesUnderEachEncoding) {
    struct Case {
        const char* name;
        FileEncoding wire;
        const char* charset;
    };
    const std::vector<std::string> names = {"plain.run", "cp\xB3 \x81.run", "D\xC3\x93\xC5\x81.run"};
    for (const Case& c : {Case{"utf8", FileEncoding::Utf8, ""}, Case{"ascii", FileEncoding::Ascii, ""},
                          Case{"cp1250", FileEncoding::Cp1250, ""}, Case{"iso-8859-2", FileEncoding::Cp1250, "ISO-8859-2"}}) {
        SCOPED_TRACE(c.name);
        const fs::path sub = work / c.name;
        FtpPeer peer(Server::Files, sub);
        ASSERT_TRUE(peer.running()) << peer.error();
        const fs::path events = peer.root() / "base/emails";
        for (std::size_t i = 0; i < names.size(); ++i) write(events / names[i], "Dev; Event " + std::to_string(i) + "\r\n");
        Install inst(sub);
        inst.state.protocolEncoding = c.wire;
        inst.state.protocolCharset = c.charset;
        inst.make(peer, "/base");
        inst.gateway->eventDownload();
        inst.gateway->eventDownload();
        const auto shown = [&] { return ::testing::PrintToString(inst.allLines()); };
        EXPECT_EQ(std::distance(fs::directory_iterator(events), fs::directory_iterator{}), 0) << shown();
        std::multiset<std::string> queued;
        for (const auto& e : fs::directory_iterator(inst.dir / "emails")) queued.insert(read(e.path()));
        EXPECT_EQ(queued, (std::multiset<std::string>{"Dev; Event 0\r\n", "Dev; Event 1\r\n", "Dev; Event 2\r\n"}))
            << shown();
    }
}

// A listed name goes back as its bytes only in the folder it was listed
// in: a log going up under the same name elsewhere is named as the
// encoding names it.
TEST_F(Work, ListedBytesNameOnlyTheFolderTheyWereListedIn) {
    FtpPeer peer(Server::Pyftpdlib, work);
    ASSERT_TRUE(peer.running()) << peer.error();
    write(peer.root() / "base/emails/cp\xC5\x82.txt", "Dev; Event\r\n");
    fs::create_directories(peer.root() / "base/logs");
    Install inst(work);
    write(inst.dir / "logs/cp\xB3.txt", today() + " a line\r\n");
    inst.state.protocolEncoding = FileEncoding::Ascii;
    inst.make(peer, "/base");
    inst.gateway->eventDownload();
    inst.gateway->mirrorPass();
    const auto shown = [&] { return ::testing::PrintToString(inst.allLines()); };
    EXPECT_FALSE(fs::exists(peer.root() / "base/emails/cp\xC5\x82.txt")) << shown();
    EXPECT_TRUE(fs::exists(peer.root() / "base/logs/cp??.txt")) << shown();
    EXPECT_FALSE(fs::exists(peer.root() / "base/logs/cp\xC5\x82.txt")) << shown();
}

// A code page's converter gives a byte it does not know as "?" ("/CP:1250"
// for 0x81, UTF-8 for bytes that are no UTF-8, ASCII for any above 127):
// two server names can then read alike. Each pass asks for a listed name
// by the bytes of its own listing, so an event listed under the text of one
// fetched in an earlier pass is fetched too.
TEST_F(Work, AnEventNamedAsOneFetchedBeforeIsAskedForByItsOwnBytes) {
    struct Case {
        const char* charset;
        const char* first;
        const char* second;
    };
    for (const Case& c : {Case{"CP1250", "ev\x81.run", "ev\x83.run"}, Case{"UTF-8", "ev\xFF.run", "ev\xFE.run"},
                          Case{"ASCII", "ev\xE9.run", "ev\xE8.run"}}) {
        SCOPED_TRACE(c.charset);
        const fs::path sub = work / c.charset;
        FtpPeer peer(Server::Vsftpd, sub);
        ASSERT_TRUE(peer.running()) << peer.error();
        const fs::path events = peer.root() / "base/emails";
        write(events / c.first, "Dev; First\r\n");
        fs::permissions(events, fs::perms::all);
        Install inst(sub);
        inst.state.protocolCharset = c.charset;
        inst.make(peer, peer.remoteDir("base"));
        const auto shown = [&] { return ::testing::PrintToString(inst.allLines()); };
        inst.gateway->eventDownload();
        ASSERT_FALSE(fs::exists(events / c.first)) << shown();
        write(events / c.second, "Dev; Second\r\n");
        inst.gateway->eventDownload();
        EXPECT_FALSE(fs::exists(events / c.second)) << shown();
        std::multiset<std::string> queued;
        for (const auto& e : fs::directory_iterator(inst.dir / "emails")) queued.insert(read(e.path()));
        EXPECT_EQ(queued, (std::multiset<std::string>{"Dev; First\r\n", "Dev; Second\r\n"})) << shown();
    }
}

// Under such a converter a literal "ev?.run" and a file whose name it
// cannot read are listed alike; vsftpd lists the literal first. The literal
// keeps the name: no command for it reaches the other file, which waits on
// the server, said once however many passes it waits, and is taken in the
// pass after the literal has gone. Rows: the literal's deletion refused in
// its first pass and the other file arriving after it; refused for two
// passes, so the pair is listed twice over; both there from the start.
TEST_F(Work, AFileListedUnderAnEarlierOnesNameWaitsUntilItIsGone) {
    struct Encoding {
        const char* charset;
        const char* lossy;
    };
    struct Script {
        const char* name;
        int refusedPasses; // the events folder is not writable for these first passes
        int arrivesBefore; // the pass before which the lossy file is written
    };
    const std::string literal = "ev?.run";
    for (const Encoding& e : {Encoding{"CP1250", "ev\x81.run"}, Encoding{"UTF-8", "ev\xFF.run"},
                              Encoding{"ASCII", "ev\xE9.run"}}) {
        for (const Script& script : {Script{"refused_once", 1, 2}, Script{"refused_twice", 2, 2},
                                     Script{"both_at_once", 0, 1}}) {
            SCOPED_TRACE(std::string(e.charset) + " " + script.name);
            const fs::path sub = work / (std::string(e.charset) + "-" + script.name);
            FtpPeer peer(Server::Vsftpd, sub);
            ASSERT_TRUE(peer.running()) << peer.error();
            const fs::path events = peer.root() / "base/emails";
            write(events / literal, "Dev; Literal event\r\n");
            Install inst(sub);
            inst.state.protocolCharset = e.charset;
            inst.make(peer, peer.remoteDir("base"));
            const auto shown = [&] { return ::testing::PrintToString(inst.allLines()); };
            // The literal goes in the pass after its refusals, the other file in the next.
            const int lastPass = script.refusedPasses + 2;
            for (int pass = 1; pass <= lastPass; ++pass) {
                SCOPED_TRACE("pass " + std::to_string(pass));
                if (pass == script.arrivesBefore) write(events / e.lossy, "Dev; Second\r\n");
                fs::permissions(events, pass <= script.refusedPasses ? fs::perms::all & ~fs::perms::others_write
                                                                     : fs::perms::all);
                inst.gateway->eventDownload();
                EXPECT_EQ(fs::exists(events / literal), pass <= script.refusedPasses) << shown();
                // Never deleted before it is fetched.
                EXPECT_EQ(fs::exists(events / e.lossy), pass >= script.arrivesBefore && pass < lastPass) << shown();
            }
            std::multiset<std::string> queued;
            for (const auto& q : fs::directory_iterator(inst.dir / "emails")) queued.insert(read(q.path()));
            EXPECT_EQ(queued, (std::multiset<std::string>{"Dev; Literal event\r\n", "Dev; Second\r\n"})) << shown();
            const std::string said = "ftp: " + (events / literal).string() +
                                     " is listed twice under one name in this encoding; the second file waits on "
                                     "the server until the first is gone";
            EXPECT_EQ(std::count(inst.lines.begin(), inst.lines.end(), said), 1) << shown();
            // The pair laid again later is a new one, said again.
            write(events / literal, "Dev; Literal again\r\n");
            write(events / e.lossy, "Dev; Second again\r\n");
            inst.gateway->eventDownload();
            EXPECT_TRUE(fs::exists(events / e.lossy)) << shown();
            inst.gateway->eventDownload();
            EXPECT_FALSE(fs::exists(events / e.lossy)) << shown();
            EXPECT_EQ(std::count(inst.lines.begin(), inst.lines.end(), said), 2) << shown();
        }
    }
}

// The recreation's compare lists the logs tree with the same rule: a file
// read as an earlier one's name is said there and left on the server, and
// what a listing of another folder left out is never said of this one.
TEST_F(Work, TheRecreationSaysAFileListedUnderAnEarlierOnesNameInItsOwnFolder) {
    FtpPeer peer(Server::Vsftpd, work);
    ASSERT_TRUE(peer.running()) << peer.error();
    const fs::path served = peer.root() / "base";
    write(served / "emails/ev?.run", "Dev; Literal event\r\n");
    write(served / "emails/ev\x81.run", "Dev; Second\r\n");
    fs::permissions(served / "emails", fs::perms::all);
    write(served / "logs/sub/lg?.txt", "old");
    write(served / "logs/sub/lg\x81.txt", "old");
    fs::permissions(served / "logs/sub", fs::perms::all);
    Install inst(work);
    write(inst.dir / "logs/sub/tiny.log", "abc");
    inst.state.protocolCharset = "CP1250";
    inst.make(peer, peer.remoteDir("base"));
    const auto shown = [&] { return ::testing::PrintToString(inst.allLines()); };
    const auto said = [&](const fs::path& file) {
        return std::count(inst.lines.begin(), inst.lines.end(),
                          "ftp: " + file.string() +
                              " is listed twice under one name in this encoding; the second file waits on the server "
                              "until the first is gone");
    };
    inst.gateway->eventDownload();
    EXPECT_EQ(said(served / "emails/ev?.run"), 1) << shown();

    inst.state.incremental = true;
    inst.state.recreationRequest = true;
    inst.gateway->recreate();
    EXPECT_EQ(said(served / "logs/sub/lg?.txt"), 1) << shown();
    for (const char* folder : {"logs", "logs/sub"}) EXPECT_EQ(said(served / folder / "ev?.run"), 0) << shown();
    // The literal has no local counterpart and goes; the other waits.
    EXPECT_FALSE(fs::exists(served / "logs/sub/lg?.txt")) << shown();
    EXPECT_TRUE(fs::exists(served / "logs/sub/lg\x81.txt")) << shown();
}

TEST_F(Work, HostileListedNamesNeverLeaveTheEventsFolder) {
    FtpPeer peer(Server::Hostile, work);
    ASSERT_TRUE(peer.running()) << peer.error();
    Install inst(work);
    inst.make(peer, "/base");
    inst.gateway->eventDownload();
    ASSERT_EQ(read(inst.dir / "emails/good.run"), "Dev; Event\r\n") << inst.allLines();
    EXPECT_EQ(std::distance(fs::directory_iterator(inst.dir / "emails"), fs::directory_iterator{}), 1);
    for (const char* name : {"escape.run", "escape2.run", "..\\escape2.run", "sub", "inner.run"}) {
        EXPECT_FALSE(fs::exists(inst.dir / name)) << name;
        EXPECT_FALSE(fs::exists(work / name)) << name;
    }
    for (const char* name : {"../escape.run", "..\\\\escape2.run", "sub/inner.run", ".hidden.run"})
        EXPECT_TRUE(inst.logged(std::string("Skipped unsafe name: ") + name)) << name;
}

TEST_F(Work, AnEventWhoseDeletionIsRefusedIsQueuedOnce) {
    FtpPeer peer(Server::NoDelete, work);
    ASSERT_TRUE(peer.running()) << peer.error();
    Install inst(work);
    inst.make(peer, "/base");
    inst.gateway->eventDownload();
    EXPECT_EQ(read(inst.dir / "emails/keep.run"), "Dev; Event\r\n") << inst.allLines();
    fs::remove(inst.dir / "emails/keep.run"); // taken by the manager
    inst.gateway->eventDownload();
    // Still listed, unchanged: the same event, not queued again.
    EXPECT_FALSE(fs::exists(inst.dir / "emails/keep.run")) << inst.allLines();
    EXPECT_EQ(read(inst.dir / "cant_remove.txt"), "/base/emails/keep.run\r\n");
    EXPECT_TRUE(inst.logged("Can not delete Message"));
}

// An event the server will not delete, taken by webdrop: webdropev of the
// same installation, finding it still listed, leaves it be.
TEST_F(Work, AnEventTheOtherProgramTookIsNotQueuedAgain) {
    FtpPeer peer(Server::NoDelete, work);
    ASSERT_TRUE(peer.running()) << peer.error();
    Install webdrop(work), webdropev(work);
    webdropev.state.suffix = "e";
    webdrop.make(peer, "/base");
    webdropev.make(peer, "/base");
    webdrop.gateway->eventDownload();
    ASSERT_EQ(read(webdrop.dir / "emails/keep.run"), "Dev; Event\r\n") << webdrop.allLines();
    fs::remove(webdrop.dir / "emails/keep.run"); // taken by the manager
    webdropev.gateway->eventDownload();
    EXPECT_TRUE(support::listedTexts(webdrop.dir / "emails").empty()) << webdropev.allLines();
}

// Both programs keep one note of the events taken, each reading it afresh
// for every download: an event the server will not delete, put again with
// other bytes and taken by webdropev, is not taken again by webdrop, which
// took its first bytes and still runs.
TEST_F(Work, EachDownloadReadsTheNoteTheOtherProgramWrote) {
    FtpPeer peer(Server::Vsftpd, work);
    ASSERT_TRUE(peer.running()) << peer.error();
    const fs::path events = peer.root() / "base/emails";
    write(events / "keep.run", "Dev; First\r\n");
    // vsftpd, as nobody, may read but not delete.
    fs::permissions(events, fs::perms::all & ~fs::perms::others_write);
    Install webdrop(work), webdropev(work);
    webdropev.state.suffix = "e";
    webdrop.make(peer, peer.remoteDir("base"));
    webdropev.make(peer, peer.remoteDir("base"));
    const auto queued = [&] {
        std::multiset<std::string> out;
        for (const auto& e : fs::directory_iterator(webdrop.dir / "emails")) out.insert(read(e.path()));
        return out;
    };
    webdrop.gateway->eventDownload();
    write(events / "keep.run", "Dev; Again\r\n");
    webdropev.gateway->eventDownload();
    webdrop.gateway->eventDownload();
    EXPECT_EQ(queued(), (std::multiset<std::string>{"Dev; First\r\n", "Dev; Again\r\n"})) << webdrop.allLines();
}

// A note of events taken whose entries name what the gateway never held:
// a queued event of another's as the held copy, a held copy to be named out
// of the queue folder. Nothing is renamed or moved: the other's event stays
// as it is, and the note settles to nothing.
TEST_F(Work, ANoteNamingWhatTheGatewayNeverHeldMovesNothing) {
    FtpPeer peer(Server::Vsftpd, work);
    ASSERT_TRUE(peer.running()) << peer.error();
    fs::create_directories(peer.root() / "base/emails");
    Install inst(work);
    write(inst.dir / "emails/victim.run", "Dev; Someone else's\r\n");
    write(inst.dir / "emails/.webdrop-incoming-", "Dev; Held\r\n");
    const std::string digest = std::string(64, '0') + ":5";
    common::writeLines(inst.dir / "ftp.taken",
                       {"/base/emails/a.run\t" + digest + "\tvictim.run\tmoved.run",
                        "/base/emails/b.run\t" + digest + "\t.webdrop-incoming-\t../escape.run"},
                       common::Durability::Snapshot);
    inst.make(peer, peer.remoteDir("base"));
    inst.gateway->eventDownload();
    EXPECT_EQ(read(inst.dir / "emails/victim.run"), "Dev; Someone else's\r\n") << inst.allLines();
    EXPECT_FALSE(fs::exists(inst.dir / "emails/moved.run")) << inst.allLines();
    EXPECT_FALSE(fs::exists(inst.dir / "escape.run")) << inst.allLines();
    EXPECT_FALSE(fs::exists(inst.dir / "ftp.taken")) << read(inst.dir / "ftp.taken");
}

TEST(ListLineName, UnixLinesGiveTheirNames) {
    struct Case {
        const char* line;
        const char* name;
    } cases[] = {
        {"-rw-r--r--   1 o g   12 Apr 13 19:48 cmd.run", "cmd.run"},
        {"-rw-r--r--   1 o g   12 Apr 13  2009 cmd.run", ""},
        {"-rw-r--r--   1 o g   12 Apr 13 19:48 two words.run", "two words.run"},
        {"drwxr-xr-x   2 o g 4096 Apr 13 19:48 folder", ""},
        {"total 12", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(listLineName(c.line), c.name) << c.line;
}

TEST(FileMatrixRecord, RoundTripAndMaskedStamps) {
    FileMatrixEntry e{"a.txt", "sub/deep", 0x0000'1234'5678'9ABCLL, -1};
    const std::string rec = encodeEntry(e);
    ASSERT_EQ(rec.size(), kRecordSize);
    EXPECT_EQ(rec[0], 5);
    EXPECT_EQ(rec[256], 8);
    const auto back = decodeEntry(rec);
    EXPECT_EQ(back.name, e.name);
    EXPECT_EQ(back.dir, e.dir);
    EXPECT_EQ(back.localStamp, e.localStamp);
    EXPECT_EQ(back.uploadedStamp, -1);
    // Bits of the high half outside 0x8FFFFF do not count.
    EXPECT_EQ(stampOfFileTime(0x1234'5678'0000'0001ULL), stampOfFileTime(0x0004'5678'0000'0001ULL));
    EXPECT_EQ(stampOfFileTime(0x1234'5678'0000'0001ULL), 0x0004'5678'0000'0001LL);
    EXPECT_EQ(stampOfFileTime(0x0080'0000'0000'0000ULL), 0x0080'0000'0000'0000LL);
}

// Each command of the client given a name that holds a line break and a
// command of its own: refused before anything is sent, so the server never
// receives that command, and the client goes on working.
TEST_F(Work, ANameWithALineBreakReachesNoCommand) {
    FtpPeer peer(Server::Pyftpdlib, work, "u", "p");
    ASSERT_TRUE(peer.running()) << peer.error();
    write(peer.root() / "victim.txt", "keep me\r\n");
    write(work / "local.txt", "a line\r\n");
    FtpClient client;
    FtpSettings s;
    s.host = "127.0.0.1";
    s.port = peer.port();
    s.user = "u";
    s.password = "p";
    s.passive = true;
    s.encoding = WireEncoding::Utf8;
    client.setSettings(s);
    client.connect();
    const std::string odd = "/sub\r\nDELE /victim.txt";
    const std::vector<std::pair<const char*, std::function<void()>>> commands = {
        {"MKD", [&] { client.makeDir(odd); }},
        {"RMD", [&] { client.removeDir(odd); }},
        {"DELE", [&] { client.remove(odd); }},
        {"CWD", [&] { client.changeDir(odd); }},
        {"STOR", [&] { client.put(work / "local.txt", odd + ".txt", true); }},
        {"RETR", [&] { client.get(odd, work / "got.txt", 1000); }},
    };
    for (const auto& [name, command] : commands) {
        SCOPED_TRACE(name);
        try {
            command();
            ADD_FAILURE() << "sent";
        } catch (const FtpError& e) {
            EXPECT_NE(std::string(e.what()).find("/sub\\x0D\\x0ADELE /victim.txt"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("a control character in the name; nothing is sent"), std::string::npos)
                << e.what();
        }
    }
    client.makeDir("/plain");
    EXPECT_TRUE(fs::is_directory(peer.root() / "plain")) << "the client goes on";
    client.disconnect();
    EXPECT_TRUE(fs::exists(peer.root() / "victim.txt"));
    const std::string served = read(work / "server.log");
    // pyftpdlib logs each DELE and MKD it carries out, with its own path.
    EXPECT_EQ(served.find("] DELE "), std::string::npos) << served;
    EXPECT_NE(served.find("] MKD " + (peer.root() / "plain").string()), std::string::npos) << served;
}

// A state file that lists files gone locally whose names hold a line break
// and a command (a damaged file, or one written before such names were
// refused): their records are dropped, each said once, and no DELE carries
// them; a plain vanished file is still deleted on the server.
TEST_F(Work, AStoredNameWithALineBreakIsDroppedAndNeverSent) {
    FtpPeer peer(Server::Pyftpdlib, work, "u", "p");
    ASSERT_TRUE(peer.running()) << peer.error();
    write(peer.root() / "victim.txt", "keep me\r\n");
    write(peer.root() / "base/logs/gone.txt", "an old copy\r\n");
    Install inst(work);
    write(inst.dir / "logs/plain.txt", "a line\r\n");
    std::string records;
    for (const auto& [dir, name] : {std::pair<std::string, std::string>{"", "b\r\nDELE /victim.txt"},
                                    {"sub\r\nDELE ", "victim.txt"},
                                    {"", "gone.txt"}}) {
        FileMatrixEntry e;
        e.dir = dir;
        e.name = name;
        e.localStamp = e.uploadedStamp = 1;
        records += encodeEntry(e);
    }
    write(inst.dir / "ftp_current.bin", records);
    inst.make(peer, "/base");
    inst.gateway->mirrorPass();
    inst.gateway->mirrorPass();
    EXPECT_TRUE(fs::exists(peer.root() / "victim.txt"));
    EXPECT_FALSE(fs::exists(peer.root() / "base/logs/gone.txt")) << inst.allLines();
    EXPECT_TRUE(fs::exists(peer.root() / "base/logs/plain.txt")) << inst.allLines();
    // pyftpdlib logs each DELE it carries out, with its own path: only gone.txt's.
    const std::string served = read(work / "server.log");
    const auto first = served.find("] DELE ");
    ASSERT_NE(first, std::string::npos) << served;
    EXPECT_EQ(served.find("] DELE ", first + 1), std::string::npos) << served;
    EXPECT_NE(served.find("] DELE " + (peer.root() / "base/logs/gone.txt").string()), std::string::npos) << served;
    for (const std::string shown : {"logs/b\\x0D\\x0ADELE /victim.txt", "logs/sub\\x0D\\x0ADELE /victim.txt"}) {
        std::size_t n = 0;
        for (const auto& line : inst.lines) n += line.find("Not mirrored: " + shown + ": ") != std::string::npos;
        EXPECT_EQ(n, 1u) << shown << "\n" << inst.allLines();
    }
    EXPECT_EQ(fs::file_size(inst.dir / "ftp_current.bin"), kRecordSize) << "plain.txt alone";
}

TEST(CantRemove, KeepsEachPathOnceAndStaysBounded) {
    support::TempDir tmp("webdrop_cr");
    const fs::path dir = tmp.path();
    const fs::path file = dir / "cant_remove.txt";
    appendCantRemove(file, "/base/emails/a.run");
    appendCantRemove(file, "/base/emails/a.run");
    EXPECT_EQ(read(file), "/base/emails/a.run\r\n");
    for (std::size_t i = 0; i < kCantRemoveLines + 10; ++i) appendCantRemove(file, "/p" + std::to_string(i));
    EXPECT_EQ(common::readLines(file)->size(), kCantRemoveLines);
}

// The state table holds 1000 files; the ones past it are not uploaded, and a
// pass must say how many, not drop them without a word.
TEST_F(Work, AFullStateTableSaysHowManyFilesAPassLeftOut) {
    Install inst(work);
    const fs::path logs = inst.dir / "logs";
    std::string table;
    for (int i = 0; i < 1003; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%04d.txt", i);
        write(logs / name, "x\r\n");
        // The first 1000 are in the table as uploaded already: the pass has
        // nothing to send and needs no server.
        if (i < kMaxUsed) table += encodeEntry({name, "", localFileStamp(logs / name), localFileStamp(logs / name)});
    }
    write(inst.dir / "ftp_current.bin", table);
    inst.gateway = std::make_unique<Gateway>(
        inst.root, inst.state,
        [&inst](const std::string& m, bool on) {
            if (on) inst.lines.push_back(m);
        },
        Hooks{});
    inst.gateway->mirrorPass();
    EXPECT_TRUE(inst.logged("State table full (1000 files): 3 file(s) not mirrored")) << inst.allLines();
    EXPECT_EQ(fs::file_size(inst.dir / "ftp_current.bin"), 1000 * kRecordSize);

    // A pass with room for every file says nothing.
    fs::remove(logs / "f1000.txt");
    fs::remove(logs / "f1001.txt");
    fs::remove(logs / "f1002.txt");
    inst.lines.clear();
    inst.gateway->mirrorPass();
    EXPECT_FALSE(inst.logged("not mirrored")) << inst.allLines();
}

// webdrop with events on and webdropev of one installation, both fetching
// from one server while events keep arriving there: every event is queued
// once, whichever program took it.
TEST_F(Work, TwoProgramsOfOneInstallationQueueEveryEventOnce) {
    for (Server kind : {Server::Vsftpd, Server::Pyftpdlib}) {
        const fs::path sub = work / (kind == Server::Vsftpd ? "v" : "p");
        SCOPED_TRACE(sub.filename().string());
        FtpPeer peer(kind, sub);
        ASSERT_TRUE(peer.running()) << peer.error();
        const fs::path events = peer.root() / "base/emails", drop = peer.root() / "drop";
        fs::create_directories(events);
        fs::create_directories(drop);
        if (kind == Server::Vsftpd) fs::permissions(events, fs::perms::all);
        Install webdrop(sub), webdropev(sub);
        webdropev.state.suffix = "e";
        webdrop.make(peer, peer.remoteDir("base"));
        webdropev.make(peer, peer.remoteDir("base"));

        constexpr int kEvents = 200;
        std::atomic<bool> dropped{false};
        auto fetch = [&](Install& inst) {
            // Until everything dropped is gone from the server.
            for (;;) {
                const bool last = dropped.load();
                inst.gateway->eventDownload();
                if (last && fs::is_empty(events)) return;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        };
        std::thread one([&] { fetch(webdrop); }), two([&] { fetch(webdropev); });
        for (int i = 0; i < kEvents; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "ev%03d.run", i);
            // Whole when it appears, as a client's upload would be at its end.
            write(drop / name, std::string("Dev; Event ") + name + "\r\n");
            fs::rename(drop / name, events / name);
        }
        dropped = true;
        one.join();
        two.join();

        const auto queued = support::listedTexts(webdrop.dir / "emails");
        ASSERT_EQ(queued.size(), std::size_t(kEvents)) << webdrop.allLines() << webdropev.allLines();
        for (int i = 0; i < kEvents; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "ev%03d.run", i);
            EXPECT_EQ(read(webdrop.dir / "emails" / name), std::string("Dev; Event ") + name + "\r\n");
        }
    }
}

// The folders an administrator made links to other disks are the folders:
// events go into emails/ through its link and get their names, the staging
// file goes through temp/, the logs tree is mirrored through logs/.
TEST_F(Work, FoldersThatAreLinksToAnotherDiskAreTheInstallationsFolders) {
    FtpPeer peer(Server::Pyftpdlib, work);
    ASSERT_TRUE(peer.running()) << peer.error();
    const fs::path events = peer.root() / "base/emails";
    write(events / "cmd.run", "Dev; Light on\r\n");
    write(events / "two.run", "Dev; Light off\r\n");
    Install inst(work);
    const fs::path disk = work / "otherdisk";
    fs::remove_all(inst.dir / "temp");
    for (const char* folder : {"emails", "logs", "temp"}) {
        fs::create_directories(disk / folder);
        fs::create_directory_symlink(disk / folder, inst.dir / folder);
    }
    write(inst.dir / "logs/events.txt", today() + " first\r\n");
    inst.state.debug = true;
    inst.make(peer, peer.remoteDir("base"));
    inst.gateway->eventDownload();
    // The client's moments, with debug logging.
    for (const char* line : {"ftp stat: Trying 127.0.0.1:", "ftp stat: Connected to 127.0.0.1", "FTP: 220 ", "FTP: 230 ",
                             "FTP: Logged in", "ftp srv create ftp list"})
        EXPECT_TRUE(inst.logged(line)) << line << "\n" << inst.allLines();
    EXPECT_EQ(support::listedTexts(disk / "emails"), (std::vector<std::string>{"cmd.run", "two.run"}))
        << inst.allLines();
    EXPECT_EQ(read(disk / "emails/cmd.run"), "Dev; Light on\r\n");
    EXPECT_TRUE(fs::is_empty(events));
    EXPECT_FALSE(fs::exists(inst.dir / "ftp.taken")) << read(inst.dir / "ftp.taken");
    // A second pass finds nothing more to queue.
    inst.gateway->eventDownload();
    EXPECT_EQ(support::listedTexts(disk / "emails").size(), 2u);

    inst.gateway->mirrorPass();
    inst.gateway->recreate();
    inst.gateway->mirrorPass();
    EXPECT_NE(read(peer.root() / "base/logs/events.txt").find("first"), std::string::npos) << inst.allLines();
    EXPECT_TRUE(fs::is_symlink(inst.dir / "emails"));
    EXPECT_TRUE(fs::is_symlink(inst.dir / "temp"));
}

// A transfer aborted in active mode (and in passive mode) fails with its
// true reason, not with the text a harmless earlier step left in libcurl.
TEST_F(Work, AnAbortedTransferSaysItWasAborted) {
    FtpPeer peer(Server::Pyftpdlib, work);
    ASSERT_TRUE(peer.running()) << peer.error();
    write(peer.root() / "base/big.txt", std::string(std::size_t(32) << 20, 'x'));
    for (const bool passive : {false, true}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        FtpClient client;
        FtpSettings s;
        s.host = "127.0.0.1";
        s.port = peer.port();
        s.user = peer.user();
        s.password = peer.password();
        s.passive = passive;
        client.setSettings(s);
        // Aborted once the retrieval is asked for, as the watchdog does.
        client.setTrace([&](const std::string& line) {
            if (line.rfind("-> RETR", 0) == 0) client.abort();
        });
        client.connect();
        std::string error;
        try {
            client.get(peer.remoteDir("base") + "/big.txt", work / "got.txt", std::size_t(64) << 20);
        } catch (const std::exception& e) {
            error = e.what();
        }
        EXPECT_NE(error.find(": aborted"), std::string::npos) << error;
        EXPECT_EQ(error.find("inet_ntop"), std::string::npos) << error;
    }
}

// The other program's lock is its download, not a refusal: said (debug) as
// that. A lock file that cannot be used at all is said once over passes.
// The event stays on the server either way.
TEST_F(Work, TheOtherProgramsLockWaitsAndAnUnusableLockIsSaidOnce) {
    FtpPeer peer(Server::Pyftpdlib, work);
    ASSERT_TRUE(peer.running()) << peer.error();
    const fs::path events = peer.root() / "base/emails";
    write(events / "cmd.run", "Dev; Light on\r\n");
    Install inst(work);
    inst.state.debug = true;
    inst.make(peer, peer.remoteDir("base"));
    {
        // The other program's hold, as it takes it.
        const int fd = ::open((inst.dir / ".ftpevents.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &lock), 0);
        inst.gateway->eventDownload();
        ::close(fd);
    }
    EXPECT_TRUE(inst.logged("Events are being fetched by the other program of the installation")) << inst.allLines();
    EXPECT_FALSE(inst.logged("cant take the lock")) << inst.allLines();
    EXPECT_TRUE(fs::exists(events / "cmd.run"));

    fs::remove(inst.dir / ".ftpevents.lock");
    fs::create_directory(inst.dir / ".ftpevents.lock");
    for (int pass = 0; pass < 3; ++pass) inst.gateway->eventDownload();
    int said = 0;
    {
        std::lock_guard<std::mutex> l(inst.mutex);
        for (const auto& line : inst.lines) said += line.find("cant take the lock") != std::string::npos;
    }
    EXPECT_EQ(said, 1) << inst.allLines();
    EXPECT_TRUE(fs::exists(events / "cmd.run"));
}

// A server that asks for an account after the password: said (debug), and
// the run goes on to its end without a login.
TEST_F(Work, AServerAskingForAnAccountIsSaid) {
    FtpPeer peer(Server::Files, work);
    ASSERT_TRUE(peer.running()) << peer.error();
    fs::create_directories(peer.root() / "base/emails");
    write(peer.root().parent_path() / "need-account", "");
    Install inst(work);
    inst.state.debug = true;
    inst.make(peer, peer.remoteDir("base"));
    inst.gateway->eventDownload();
    EXPECT_TRUE(inst.logged("ftp srv on need account")) << inst.allLines();
    EXPECT_FALSE(inst.logged("FTP: Logged in")) << inst.allLines();
}
