// An address change meets a link inside the device's folder or its rows
// folder: it is refused before anything is sent, with one line naming the
// link, and nothing inside or outside the installation changes, wherever the
// installation lies. And a link put at the copy's place in a change's hold
// is left, never removed through.
#include "nodeplan/app/app.h"

#include "fixture.h"
#include "nodeplan/start/devicemove.h"
#include "support/snapshot.h"

#include <QLineEdit>
#include <QPushButton>

#include "support/testpaths.h"

#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using nodeplantest::readText;
using nodeplantest::writeText;

class LinkInTheDevice : public nodeplantest::Installation {};

TEST_F(LinkInTheDevice, RefusesTheChangeBeforeAnythingIsSent) {
    const fs::path outside = base_ / "outside";
    struct Link {
        const char* at; // below the installation
        const char* to; // below `outside`; missing for a dangling link
        bool folder;
    };
    const std::string rows = "db/events/003010";
    for (const char* depth : {"inst", "a/b/inst", "a/b/c/d/e/inst"}) {
        for (const Link& l :
             {Link{"003010/macros", "macros", true}, Link{"003010/ir", "ir", true},
              Link{"db/events/003010/sub", "rows", true}, Link{"003010/OutputNames.txt", "names.txt", false},
              Link{"003010/gone", "nothing/here", false}}) {
            SCOPED_TRACE(std::string(depth) + ": " + l.at);
            fs::remove_all(base_ / "a");
            fs::remove_all(base_ / "inst");
            fs::remove_all(outside);
            const fs::path inst = base_ / depth;
            fs::create_directories(inst / "bin");
            fs::create_directories(inst / "logs");
            fs::copy_file(base_ / "keymaterial.cfg", inst / "keymaterial.cfg");
            for (const char* f : {"comp_ethernet.bin", "Linkora.bin", "comp_eth.cfg"})
                fs::copy_file(fs::path(testpaths::sourceDir()) / "data" / f, inst / f);
            fs::current_path(inst / "bin");
            writeText(inst / "devs/003010.cfg", "003010\r\nKitchen\r\nEZN\r\n");
            writeText(inst / "003010/Programs.txt", "Night\r\n");
            writeText(inst / rows / "1.txt", "a row\r\n");
            writeText(outside / "macros/Night.txt", "a macro\r\n");
            writeText(outside / "ir/timings/1.cfg", "a timing\r\n");
            writeText(outside / "rows/2.txt", "another row\r\n");
            writeText(outside / "names.txt", "Kitchen light\r\n");
            QStringList messages;
            nodeplan::App app(inst, {"/a:003010"}, nodeplan::BuildTraits::current(),
                              [&](const QString& m) { messages << m; });
            app.form().activate();
            fs::remove_all(inst / l.at);
            if (l.folder)
                fs::create_directory_symlink(outside / l.to, inst / l.at);
            else
                fs::create_symlink(outside / l.to, inst / l.at);
            // What the program logs as it goes is not watched.
            const std::vector<std::string> logs{(inst / "logs").lexically_relative(base_).string()};
            const auto before = support::tree(base_, logs);
            messages.clear();
            app.form().ip1->setText("192.168.3.11");
            app.form().SaveSettings->click();
            ASSERT_EQ(messages.size(), 1) << messages.join('\n').toStdString();
            EXPECT_TRUE(messages[0].contains(QString::fromStdString(
                "Cannot move device 003010 to 003011: " + (inst / l.at).string() +
                " is a link, and nothing is moved or removed through a link")))
                << messages[0].toStdString();
            EXPECT_FALSE(app.uploader().sessionRunning());
            EXPECT_FALSE(app.uploader().transferRunning());
            // Nothing made, moved or removed, inside or outside: the device
            // stands whole where it was.
            EXPECT_EQ(support::changes(before, support::tree(base_, logs)), "");
            EXPECT_EQ(app.state().options.code, "003010");
            EXPECT_FALSE(fs::exists(inst / "003011"));
            EXPECT_FALSE(fs::exists(inst / ".address-003011"));
            fs::current_path(base_ / "bin");
        }
    }
}

// Without links the change puts a copy of the device at the new address: at
// the top a name of the old code takes the new one, below it names stay,
// and each file keeps its bytes and its mode.
TEST_F(LinkInTheDevice, WithoutOneTheDeviceIsCopiedAsItIs) {
    writeText(base_ / "003010/003010.dcf", "settings\r\n");
    // The old code without its dot is no name of the code's.
    writeText(base_ / "003010/0030101.txt", "not the code's\r\n");
    writeText(base_ / "003010/macros/003010.txt", "a macro\r\n");
    writeText(base_ / "003010/run.sh", "#!/bin/sh\n");
    fs::permissions(base_ / "003010/run.sh", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_write);
    writeText(base_ / "db/events/003010/1.txt", "a row\r\n");
    std::string error;
    auto change = nodeplan::AddressChange::begin(base_, "003010", "003011", &error);
    ASSERT_TRUE(change) << error;
    EXPECT_EQ(support::tree(base_ / "003011", {}), (support::Files{{"0030101.txt", "not the code's\r\n"},
                                                                   {"003011.dcf", "settings\r\n"},
                                                                   {"macros", "/"},
                                                                   {"macros/003010.txt", "a macro\r\n"},
                                                                   {"run.sh", "#!/bin/sh\n"}}));
    EXPECT_EQ(fs::status(base_ / "003011/run.sh").permissions(),
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_write);
    EXPECT_EQ(support::tree(base_ / "db/events/003011", {}), (support::Files{{"1.txt", "a row\r\n"}}));
    EXPECT_TRUE(change->rollback().empty());
}

// A pipe or a socket in the device's folder, its macros or its rows: a copy
// cannot carry it and the old folder goes once the change is delivered, so
// the change is refused before anything is sent, with one line naming it,
// and nothing changes.
TEST_F(LinkInTheDevice, APipeOrASocketRefusesTheChange) {
    for (const char* at : {"003010/odd", "003010/macros/odd", "db/events/003010/odd"})
        for (const bool pipe : {true, false}) {
            SCOPED_TRACE(std::string(at) + (pipe ? ", a pipe" : ", a socket"));
            for (const char* code : {"003010", "003011"}) {
                fs::remove_all(base_ / code);
                fs::remove(base_ / "devs" / (std::string(code) + ".cfg"));
            }
            fs::remove_all(base_ / "db");
            writeText(base_ / "devs/003010.cfg", "003010\r\nKitchen\r\nEZN\r\n");
            writeText(base_ / "003010/Programs.txt", "Night\r\n");
            writeText(base_ / "003010/macros/Night.evt", "a macro\r\n");
            writeText(base_ / "db/events/003010/1.txt", "a row\r\n");
            const fs::path odd = base_ / at;
            int socketFd = -1;
            if (pipe) {
                ASSERT_EQ(::mkfifo(odd.c_str(), 0600), 0);
            } else {
                socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                ASSERT_GE(socketFd, 0);
                sockaddr_un addr{};
                addr.sun_family = AF_UNIX;
                ASSERT_LT(odd.native().size(), sizeof addr.sun_path);
                std::strcpy(addr.sun_path, odd.c_str());
                ASSERT_EQ(::bind(socketFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
            }
            QStringList messages;
            {
                nodeplan::App app(base_, {"/a:003010"}, nodeplan::BuildTraits::current(),
                                  [&](const QString& m) { messages << m; });
                app.form().activate();
                const auto before = support::tree(base_, {"logs"});
                messages.clear();
                app.form().ip1->setText("192.168.3.11");
                app.form().SaveSettings->click();
                ASSERT_EQ(messages.size(), 1) << messages.join('\n').toStdString();
                EXPECT_EQ(messages[0].toStdString(), "Cannot move the device's folders: " + odd.string() + " is " +
                                                         (pipe ? "a pipe" : "a socket") +
                                                         ", which an address change cannot carry, and nothing is "
                                                         "moved");
                EXPECT_FALSE(app.uploader().sessionRunning());
                EXPECT_FALSE(app.uploader().transferRunning());
                EXPECT_EQ(support::changes(before, support::tree(base_, {"logs"})), "");
                EXPECT_EQ(app.state().options.code, "003010");
            }
            if (socketFd >= 0) ::close(socketFd);
            const auto kind = fs::symlink_status(odd).type();
            EXPECT_EQ(kind, pipe ? fs::file_type::fifo : fs::file_type::socket);
            EXPECT_FALSE(fs::exists(base_ / "003011"));
            EXPECT_FALSE(fs::exists(base_ / ".address-003011"));
            fs::remove(odd);
        }
}

// A change under way whose hold gets a link at the place of its copy: taking
// the change back or finishing it leaves the link and all of the change as
// they are, says so once, and a start once the link is gone settles it.
TEST_F(LinkInTheDevice, ALinkInTheHoldIsLeftNotRemoved) {
    const fs::path outside = base_ / "outside";
    for (const bool delivered : {false, true}) {
        SCOPED_TRACE(delivered ? "finished" : "taken back");
        fs::remove_all(outside);
        for (const char* code : {"003010", "003011"}) {
            fs::remove_all(base_ / code);
            fs::remove(base_ / "devs" / (std::string(code) + ".cfg"));
        }
        writeText(base_ / "devs/003010.cfg", "003010\r\nKitchen\r\nEZN\r\n");
        writeText(base_ / "003010/Programs.txt", "Night\r\n");
        writeText(outside / "folder/Kept.txt", "outside\r\n");
        std::string error;
        auto change = nodeplan::AddressChange::begin(base_, "003010", "003011", &error);
        ASSERT_TRUE(change) << error;
        const fs::path hold = base_ / ".address-003011";
        ASSERT_FALSE(fs::exists(hold / "new"));
        fs::create_directory_symlink(outside, hold / "new");
        const auto before = support::tree(base_, {"logs"});
        const auto said = delivered ? change->commit() : change->rollback();
        ASSERT_EQ(said.size(), 1u);
        EXPECT_NE(said[0].find((hold / "new").string() + " is a link"), std::string::npos) << said[0];
        EXPECT_TRUE(fs::is_symlink(hold / "new"));
        EXPECT_EQ(readText(outside / "folder/Kept.txt"), "outside\r\n");
        // Only the journal took the outcome.
        auto after = support::tree(base_, {"logs"});
        after.erase(".address-003011/journal");
        auto was = before;
        was.erase(".address-003011/journal");
        EXPECT_EQ(support::changes(was, after), "");
        fs::remove(hold / "new");
        std::vector<std::string> notes;
        EXPECT_TRUE(nodeplan::AddressChange::recover(base_, notes).empty());
        EXPECT_FALSE(fs::exists(hold));
        const std::string at = delivered ? "003011" : "003010";
        EXPECT_EQ(common::readLine(base_ / at / "Programs.txt", 0), "Night");
        EXPECT_FALSE(fs::exists(base_ / (delivered ? "003010" : "003011")));
        EXPECT_EQ(readText(outside / "folder/Kept.txt"), "outside\r\n");
    }
}

} // namespace
