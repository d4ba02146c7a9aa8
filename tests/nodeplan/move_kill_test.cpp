// An address change from 003010 to 003011 interrupted anywhere: movedrive
// works the real window in a process of its own (with the TFTP client it
// starts in the same process group), and the test kills it (SIGKILL for the
// group) or asks it to end (SIGTERM for the program alone, as a logout
// does) at each step of the change, onto a free and onto an occupied
// address; each row first checks that its step was reached. The controller
// is modelled by the stand-in TFTP client: a file <code>.hex it received
// whole at the controller's address gives the controller that address, and
// the simulated controllers answer the link at both addresses. Each
// interruption is followed (onto an occupied address, after sendrail has
// opened that address) by a new start of nodeplan at the address where the
// controller answers and a good change back: then one device stands at the
// controller's address with all its files, whole, and nothing else is left
// of the change.
#include "support/stop.h"
#include "support/namecases.h"
#include "support/snapshot.h"
#include "nodeplan/app/app.h"

#include "common/calendarrows.h"
#include "common/names.h"
#include "common/textfile.h"
#include "ethsim.h"
#include "fixture.h"
#include "nodeplan/pages/scheduler.h"
#include "nodeplan/start/devicemove.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>

#include <algorithm>
#include <map>
#include <thread>

#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include "support/testpaths.h"

namespace {

namespace fs = std::filesystem;
using nodeplantest::readText;
using nodeplantest::waitUntil;
using nodeplantest::writeText;
using namespace std::chrono_literals;

const std::string kKey = "0102030405060708A9";
const std::string kOld = "003010", kNew = "003011";
// Files enough that copying the device takes a moment to interrupt.
constexpr int kNotes = 600;

std::string hostOf(const std::string& code) { return code == kOld ? "127.168.3.10" : "127.168.3.11"; }
std::string ipOf(const std::string& code) { return code == kOld ? "192.168.3.10" : "192.168.3.11"; }
std::string other(const std::string& code) { return code == kOld ? kNew : kOld; }

using support::tree;

// Where movedrive is when it is interrupted: the steps the journal notes
// (movedrive stops right after noting one), and four moments between them.
// "rollback" and "restore" come with a transfer that the server refuses;
// "requested" is tftp-hpa's write request received by a server that never
// answers it, so not one block went out.
enum class Point {
    Pressed, Begun, Copying, Placed, Uploading, Transferring, Requested, Received, Commit, Rollback, Restore
};
const char* nameOf(Point p) {
    static const char* names[] = {"pressed",   "begun",    "copying", "placed",   "uploading", "transferring",
                                  "requested", "received", "commit",  "rollback", "restore"};
    return names[static_cast<int>(p)];
}
bool noted(Point p) {
    return p != Point::Pressed && p != Point::Copying && p != Point::Requested && p != Point::Received;
}
bool refused(Point p) { return p == Point::Rollback || p == Point::Restore; }

class MoveKilled : public nodeplantest::Installation {
protected:
    void SetUp() override {
        Installation::SetUp();
        installTemplates(kKey);
        received_ = work_.path() / "received";
        // The stand-in TFTP client: the controller at <host> gets <file>
        // whole, then, once the test lets it go on (the file "go"), the
        // client says so, as tftp-hpa does.
        go_ = work_.path() / "go";
        writeText(base_ / "bin/standin",
                  "#!/bin/sh\nmkdir -p '" + received_.string() + "/'$1\ncp $2 '" + received_.string() +
                      "/'$1/.part && mv '" + received_.string() + "/'$1/.part '" + received_.string() +
                      "/'$1/$2\ni=0\nwhile [ ! -e '" + go_.string() +
                      "' ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\n"
                      "echo \"Sent $(wc -c < $2) bytes in 0.4 seconds\"\n");
        fs::permissions(base_ / "bin/standin", fs::perms::owner_all);
        // A server that refuses the write: the controller gets nothing.
        writeText(base_ / "bin/refused", "#!/bin/sh\necho 'Error code 2: Access violation'\n");
        fs::permissions(base_ / "bin/refused", fs::perms::owner_all);
        writeText(base_ / "bin/tftp.cfg", (base_ / "bin/standin").string() + " %host% %file%\r\n");

        // The device: its names, a scheduler row, its own image, and enough
        // files that copying them takes a moment.
        writeText(base_ / "devs/003010.cfg", "003010\r\nKitchen\r\nEZN\r\n");
        writeText(base_ / "003010/OutputNames.txt", "Kitchen light\r\n");
        for (int n = 0; n < kNotes; ++n) writeText(base_ / "003010/notes" / (std::to_string(n) + ".txt"), note(n));
        own_ = readText(base_ / "comp_ethernet.bin");
        writeText(base_ / "003010.bin", own_);
        nodeplan::ScheduleChoice daily;
        daily.hourPos = 21;
        daily.hourText = "21";
        const auto captions = common::defaultCalendarCaptions();
        ASSERT_TRUE(common::writeCalendarRows(
            base_, kOld,
            {nodeplan::schedulerRow("Night", "5A0A2102010000000000", kOld, "Kitchen", daily, captions.size(), 1)},
            captions));
        {
            nodeplan::App app(base_, {"/a:003010"}, nodeplan::BuildTraits::current(), [](const QString&) {});
        }
        start_ = work_.path() / "start";
        keep(start_);

        cfg_.key = linkKey(kKey);
        for (const std::string& code : {kOld, kNew}) {
            sims_.push_back(std::make_unique<ethsim::Controller>(cfg_));
            QString error;
            ASSERT_TRUE(sims_.back()->listen(QHostAddress(QString::fromStdString(hostOf(code))), 9876, &error))
                << error.toStdString();
        }
    }
    void TearDown() override {
        if (pid_ > 0) support::stopGroup(pid_, SIGKILL);
        if (proc_) proc_->waitForFinished(10000);
        stopServer();
        Installation::TearDown();
    }

    // A TFTP server at the old address that receives write requests and
    // answers none; null (and the test failed) if it does not start.
    void startSilentServer() {
        server_ = std::make_unique<QProcess>();
        serverOut_.clear();
        server_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(server_.get(), &QProcess::readyReadStandardOutput,
                         [this] { serverOut_ += server_->readAllStandardOutput(); });
        fs::create_directories(work_.path() / "tftproot");
        support::diesWithTest(*server_);
        server_->start("/usr/bin/python3",
                       {QString::fromStdString(std::string(testpaths::sourceDir()) + "/tests/nodeplan/tftp_lastack.py"),
                        QString::fromStdString(hostOf(kOld)), "69",
                        QString::fromStdString((work_.path() / "tftproot").string()), "silent"});
        ASSERT_TRUE(waitUntil(
            [&] { return serverOut_.contains("listening") || server_->state() == QProcess::NotRunning; }, 60000));
        ASSERT_TRUE(serverOut_.contains("listening"));
    }
    void stopServer() {
        if (!server_) return;
        server_->kill();
        server_->waitForFinished(10000);
        server_.reset();
    }

    static std::string note(int n) { return "note " + std::to_string(n) + "\r\n"; }

    void keep(const fs::path& to) {
        fs::create_directories(to);
        for (const auto& e : fs::directory_iterator(base_))
            if (e.path().filename() != "bin") fs::copy(e.path(), to / e.path().filename(), fs::copy_options::recursive);
    }
    void restore(const fs::path& from) {
        for (const auto& e : fs::directory_iterator(base_))
            if (e.path().filename() != "bin") fs::remove_all(e.path());
        for (const auto& e : fs::directory_iterator(from))
            if (e.path().filename() != "bin")
                fs::copy(e.path(), base_ / e.path().filename(), fs::copy_options::recursive);
        fs::remove_all(received_);
    }
    // Another device, "Cellar", at the new address, with a scheduler row.
    void occupy() {
        writeText(base_ / "devs/003011.cfg", "003011\r\nCellar\r\nEZN\r\n");
        writeText(base_ / "003011/OutputNames.txt", "Cellar pump\r\n");
        writeText(base_ / "003011/FormerOnly.txt", "of the cellar\r\n");
        writeText(base_ / "003011.bin", former_);
        nodeplan::ScheduleChoice daily;
        daily.hourPos = 6;
        daily.hourText = "6";
        const auto captions = common::defaultCalendarCaptions();
        ASSERT_TRUE(common::writeCalendarRows(
            base_, kNew,
            {nodeplan::schedulerRow("Pump", "5A0B2101010000000000", kNew, "Cellar", daily, captions.size(), 1)},
            captions));
    }
    // The Cellar, whole, at the new address.
    void cellarAtNew() {
        SCOPED_TRACE("the cellar back at 003011");
        EXPECT_EQ(readText(base_ / "003011/FormerOnly.txt"), "of the cellar\r\n");
        EXPECT_EQ(common::readLine(base_ / "003011/OutputNames.txt", 0), "Cellar pump");
        EXPECT_EQ(readText(base_ / "003011.bin"), former_);
        EXPECT_EQ(common::lineAt(*common::readLines(base_ / "devs/003011.cfg"), 1), "Cellar");
        EXPECT_EQ(common::readCalendarRows(base_, kNew, common::defaultCalendarCaptions().size(), 256).rows.size(),
                  1u);
    }
    // sendrail opened for the new address meanwhile: it makes the device's
    // folder and list entry when they are missing, and moves no device.
    void sendrailAtNew() {
        nodeplan::App sendrail(base_, {"/EventsOnly", "/a:003011"}, nodeplan::BuildTraits::current(),
                               [](const QString&) {});
    }

    std::string phase() const {
        const auto lines = common::readLines(base_ / ".address-003011/journal");
        return lines ? common::lineAt(*lines, 2) : std::string();
    }
    bool running() const { return proc_ && proc_->state() != QProcess::NotRunning; }
    bool reached(Point p) const {
        switch (p) {
        case Point::Pressed: return true;
        case Point::Copying:
            return phase() == "begun" && fs::exists(base_ / ".address-003011/new/folder/notes");
        case Point::Requested: return serverOut_.contains("request " + QByteArray::fromStdString(kNew) + ".hex");
        case Point::Received:
            return fs::exists(received_ / hostOf(kOld) / (kNew + ".hex")) && !out_.contains("upload delivered") &&
                   !out_.contains("upload failed");
        default: return out_.contains(QStringLiteral("at ") + nameOf(p));
        }
    }

    // movedrive moving the device, interrupted at `at` with `sig`.
    void interrupt(Point at, int sig) {
        out_.clear();
        writeText(base_ / "bin/tftp.cfg", (base_ / "bin" / (refused(at) ? "refused" : "standin")).string() +
                                              " %host% %file%\r\n");
        // tftp-hpa itself, tracing, against a server that never answers.
        if (at == Point::Requested) {
            fs::remove(base_ / "bin/tftp.cfg");
            startSilentServer();
            if (HasFatalFailure()) return;
        }
        fs::remove(go_);
        if (at != Point::Received) writeText(go_, "");
        QStringList args{QString::fromStdString(kOld), QString::fromStdString(ipOf(kNew))};
        if (noted(at)) args << nameOf(at);
        proc_ = std::make_unique<QProcess>();
        proc_->setWorkingDirectory(QString::fromStdString((base_ / "bin").string()));
        proc_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        support::diesWithTest(*proc_, [] { ::setpgid(0, 0); });
        QObject::connect(proc_.get(), &QProcess::readyReadStandardOutput,
                         [this] { out_ += QString::fromUtf8(proc_->readAllStandardOutput()); });
        proc_->start(QString::fromStdString(testpaths::testProgram("movedrive")), args);
        ASSERT_TRUE(proc_->waitForStarted(10000));
        pid_ = proc_->processId();
        ASSERT_TRUE(waitUntil([&] { return out_.contains("pressing") || !running(); }, 120000));
        ASSERT_TRUE(out_.contains("pressing")) << out_.toStdString();
        // The simulated controllers answer in this loop meanwhile.
        ASSERT_TRUE(waitUntil([&] { return reached(at) || !running(); }, 120000));
        // A step never reached would make the row an uninterrupted run.
        ASSERT_TRUE(reached(at) && running()) << "the change never reached \"" << nameOf(at) << "\":\n"
                                              << out_.toStdString();
        if (sig == SIGKILL)
            support::stopGroup(pid_, SIGKILL);
        else
            support::stop(static_cast<pid_t>(pid_), SIGTERM);
        // Held at the received file, the client goes on once nodeplan is told to end.
        writeText(go_, "");
        // The silent server's work is done: nothing more reaches it.
        if (at == Point::Requested) stopServer();
        // The saves that follow are delivered.
        writeText(base_ / "bin/tftp.cfg", (base_ / "bin/standin").string() + " %host% %file%\r\n");
        ASSERT_TRUE(waitUntil([&] { return !running(); }, 120000));
        out_ += QString::fromUtf8(proc_->readAllStandardOutput());
        if (sig == SIGTERM) {
            EXPECT_TRUE(out_.contains("ended")) << "not a clean end:\n" << out_.toStdString();
        }
        // Whatever it started is gone too before anything is looked at; a
        // client left by SIGTERM was waited for.
        const auto limit = std::chrono::steady_clock::now() + 10s;
        while (pid_ > 0 && ::kill(-static_cast<pid_t>(pid_), 0) == 0 && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(1ms);
        pid_ = 0;
    }

    // Where the controller answers after `code` got the file `file`.
    std::string controllerAfter(const std::string& at) {
        for (const std::string& code : {kOld, kNew})
            if (fs::exists(received_ / hostOf(at) / (code + ".hex"))) return code;
        return at;
    }

    // nodeplan started at the controller's address and "Save and Upload
    // Settings" with `ip`; whether the upload was delivered.
    bool save(const std::string& at, const std::string& ip, QStringList& messages) {
        fs::remove_all(received_);
        nodeplan::App app(base_, {QString::fromStdString("/a:" + at)}, nodeplan::BuildTraits::current(),
                          [&](const QString& m) { messages << m; });
        app.form().activate();
        app.form().ip1->setText(QString::fromStdString(ip));
        QSignalSpy finished(&app.uploader(), &nodeplan::link::Uploader::uploadFinished);
        app.form().SaveSettings->click();
        return waitUntil([&] { return finished.size() == 1 || !messages.isEmpty(); }, 120000) && finished.size() == 1 &&
               finished[0][1].toBool();
    }

    // The device, whole, at `code`.
    void deviceAt(const std::string& code) {
        SCOPED_TRACE("device at " + code);
        EXPECT_EQ(common::lineAt(*common::readLines(base_ / "devs" / (code + ".cfg")), 1), "Kitchen");
        EXPECT_EQ(common::readLine(base_ / code / "OutputNames.txt", 0), "Kitchen light");
        int notes = 0;
        for (int n = 0; n < kNotes; ++n)
            notes += readText(base_ / code / "notes" / (std::to_string(n) + ".txt")) == note(n);
        EXPECT_EQ(notes, kNotes);
        EXPECT_EQ(readText(base_ / (code + ".bin")), own_);
        EXPECT_EQ(common::readCalendarRows(base_, code, common::defaultCalendarCaptions().size(), 256).rows.size(), 1u);
    }

    void table(bool occupied, int sig) {
        if (occupied) {
            occupy();
            keep(work_.path() / "occupied");
        }
        const fs::path from = occupied ? work_.path() / "occupied" : start_;
        for (Point p : {Point::Pressed, Point::Begun, Point::Copying, Point::Placed, Point::Uploading,
                        Point::Transferring, Point::Requested, Point::Received, Point::Commit, Point::Rollback,
                        Point::Restore}) {
            SCOPED_TRACE(std::string("interrupted at ") + nameOf(p));
            restore(from);
            const std::size_t eventsBefore = sims_[0]->events().size();
            interrupt(p, sig);
            if (HasFatalFailure()) return;
            std::string at = controllerAfter(kOld);
            // Asked to end during the copy, the save ends before its
            // upload-mode event: the controller heard nothing, and no upload
            // is left to guess about.
            const bool quitBeforeEvent = p == Point::Copying && sig == SIGTERM;
            if (quitBeforeEvent) {
                EXPECT_TRUE(out_.contains("nodeplan is ending: the upload was not begun, and nothing went to the "
                                          "controller"))
                    << out_.toStdString();
                EXPECT_EQ(sims_[0]->events().size(), eventsBefore);
                EXPECT_FALSE(fs::exists(base_ / "003010/003010.upload.run"));
                EXPECT_FALSE(fs::exists(base_ / ".address-003011"));
            }
            // Ended by a quit before its first block, the change is taken
            // back at once, by the client's trace.
            if (p == Point::Requested && sig == SIGTERM) {
                EXPECT_FALSE(fs::exists(base_ / ".address-003011")) << out_.toStdString();
                EXPECT_NE(common::readLine(base_ / "003011/OutputNames.txt", 0), "Kitchen light");
            }
            // A copy of the program that opens the new address makes what
            // is missing there; a start must get past whatever it made.
            if (occupied) sendrailAtNew();

            // A new start finishes or undoes the change; only one cut during
            // its transfer keeps the device at both addresses.
            QString memo;
            {
                nodeplan::App app(base_, {QString::fromStdString("/a:" + at)}, nodeplan::BuildTraits::current(),
                                  [](const QString&) {});
                memo = app.form().Memo1->toPlainText();
            }
            for (const std::string& code : {kOld, kNew})
                if (fs::exists(base_ / (code + ".bin"))) {
                    const std::string image = readText(base_ / (code + ".bin"));
                    EXPECT_TRUE(image == own_ || image == former_) << "torn image " << code;
                }
            if (quitBeforeEvent) {
                EXPECT_FALSE(memo.contains("may hold")) << memo.toStdString();
            }
            const bool unknown = fs::exists(base_ / ".address-003011");
            // Not one block went out: the trace says so, on a quit as after
            // a kill, and the change is taken back; nothing is unknown.
            if (p == Point::Requested) {
                EXPECT_FALSE(unknown) << memo.toStdString();
                EXPECT_FALSE(memo.contains("may answer")) << memo.toStdString();
                EXPECT_FALSE(memo.contains("may hold")) << memo.toStdString();
                EXPECT_FALSE(fs::exists(base_ / "003010/003010.upload.run"));
                if (sig == SIGKILL) {
                    EXPECT_TRUE(memo.contains("before its last block went out: taken back")) << memo.toStdString();
                }
            }
            if (unknown) {
                EXPECT_EQ(phase(), "transferring");
                EXPECT_TRUE(sig == SIGKILL) << "SIGTERM leaves the change settled";
                deviceAt(kOld);
                deviceAt(kNew);
                EXPECT_TRUE(fs::exists(base_ / "003010/003010.upload.run"));
                EXPECT_TRUE(fs::exists(base_ / "003011/003011.upload.run"));
                EXPECT_EQ(fs::exists(base_ / ".address-003011/former/FormerOnly.txt"), occupied);
            } else {
                deviceAt(at);
                EXPECT_NE(common::readLine(base_ / other(at) / "OutputNames.txt", 0), "Kitchen light");
                // The former device comes back unless a delivered change replaced it.
                const bool cellar = occupied && at == kOld;
                EXPECT_EQ(fs::exists(base_ / "003011/FormerOnly.txt"), cellar);
                if (cellar) cellarAtNew();
                EXPECT_EQ(fs::exists(base_ / "devs/003011.cfg"), at == kNew || cellar);
                EXPECT_EQ(fs::exists(base_ / "devs/003010.cfg"), at == kOld);
            }

            // A delivered upload where the controller answers settles a cut
            // change; then a good change to the other address.
            QStringList messages;
            if (unknown) {
                ASSERT_TRUE(save(at, ipOf(at), messages)) << messages.join('\n').toStdString();
                EXPECT_FALSE(fs::exists(base_ / ".address-003011"));
                at = controllerAfter(at);
            }
            ASSERT_TRUE(save(at, ipOf(other(at)), messages)) << messages.join('\n').toStdString();
            at = controllerAfter(at);
            EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();

            // One device, at the controller's address, with all its files;
            // no hold, no marker, nothing at the other address.
            deviceAt(at);
            EXPECT_EQ(support::listedTexts(base_ / "devs"), std::vector<std::string>{at + ".cfg"});
            EXPECT_FALSE(fs::exists(base_ / other(at)));
            EXPECT_FALSE(fs::exists(base_ / (other(at) + ".bin")));
            EXPECT_FALSE(fs::exists(base_ / at / (at + ".upload.run")));
            for (const auto& e : fs::directory_iterator(base_))
                EXPECT_NE(e.path().filename().string().rfind(".address-", 0), 0u) << e.path();
        }
    }

    support::TempDir work_{"nodeplan-move-kill"};
    fs::path received_, start_, go_;
    std::string own_, former_ = "the cellar's own image\r\n";
    ethsim::Config cfg_;
    std::vector<std::unique_ptr<ethsim::Controller>> sims_;
    std::unique_ptr<QProcess> proc_;
    std::unique_ptr<QProcess> server_;
    QByteArray serverOut_;
    qint64 pid_ = 0;
    QString out_;
    support::EnvGuard loopback_{"DOMORA_LOOPBACK_DEVICES", "1"};
};

TEST_F(MoveKilled, KilledOntoAFreeAddress) { table(false, SIGKILL); }
TEST_F(MoveKilled, KilledOntoAnOccupiedAddress) { table(true, SIGKILL); }
TEST_F(MoveKilled, TerminatedOntoAFreeAddress) { table(false, SIGTERM); }
TEST_F(MoveKilled, TerminatedOntoAnOccupiedAddress) { table(true, SIGTERM); }

} // namespace

namespace {

// A restore that fails (a file stands where the scheduler rows go back)
// keeps the hold with what could not come back, and says why; once the way
// is free, the next start puts the rest back and the former device is whole.
TEST_F(MoveKilled, ARestoreThatFailsKeepsTheHold) {
    occupy();
    interrupt(Point::Restore, SIGKILL);
    ASSERT_FALSE(HasFatalFailure());
    const fs::path events = base_ / "db/events", aside = work_.path() / "events";
    fs::rename(events, aside);
    writeText(events, "in the way\r\n");
    QString memo;
    {
        nodeplan::App app(base_, {"/a:003010"}, nodeplan::BuildTraits::current(), [](const QString&) {});
        memo = app.form().Memo1->toPlainText();
    }
    EXPECT_TRUE(memo.contains("Cannot move")) << memo.toStdString();
    EXPECT_EQ(phase(), "restore");
    EXPECT_TRUE(fs::exists(base_ / ".address-003011/rows"));
    fs::remove(events);
    fs::rename(aside, events);
    {
        nodeplan::App app(base_, {"/a:003010"}, nodeplan::BuildTraits::current(), [](const QString&) {});
    }
    EXPECT_FALSE(fs::exists(base_ / ".address-003011"));
    cellarAtNew();
    deviceAt(kOld);
}

// A change cut during its transfer is settled by a delivered save at the old
// address while the new address's folder is a link to a folder outside the
// installation: the rollback's outcome is noted, nothing is moved or removed
// through the link and it is said once; once the folder is real again, the
// next start takes the change back.
TEST_F(MoveKilled, ASettlingSaveMovesNothingThroughALink) {
    interrupt(Point::Transferring, SIGKILL);
    ASSERT_FALSE(HasFatalFailure());
    {
        nodeplan::App app(base_, {"/a:003010"}, nodeplan::BuildTraits::current(), [](const QString&) {});
    }
    ASSERT_EQ(phase(), "transferring");
    const fs::path outside = work_.path() / "outside-003011";
    fs::rename(base_ / kNew, outside);
    fs::create_directory_symlink(outside, base_ / kNew);
    const auto before = tree(outside, {});

    fs::remove_all(received_);
    QStringList messages;
    QString memo;
    {
        nodeplan::App app(base_, {"/a:003010"}, nodeplan::BuildTraits::current(),
                          [&](const QString& m) { messages << m; });
        app.form().activate();
        QSignalSpy finished(&app.uploader(), &nodeplan::link::Uploader::uploadFinished);
        app.form().SaveSettings->click();
        ASSERT_TRUE(waitUntil([&] { return finished.size() == 1 || !messages.isEmpty(); }, 120000));
        ASSERT_EQ(finished.size(), 1) << messages.join('\n').toStdString();
        ASSERT_TRUE(finished[0][1].toBool());
        memo = app.form().Memo1->toPlainText();
    }
    EXPECT_EQ(tree(outside, {}), before);
    EXPECT_TRUE(fs::is_symlink(base_ / kNew));
    EXPECT_EQ(phase(), "rollback");
    // Nor is half the change taken back inside the installation.
    EXPECT_EQ(common::readLine(base_ / "devs/003011.cfg", 1), "Kitchen");
    EXPECT_EQ(readText(base_ / "003011.bin"), own_);
    EXPECT_EQ(common::readCalendarRows(base_, kNew, common::defaultCalendarCaptions().size(), 256).rows.size(), 1u);
    const QString said = QString::fromStdString((base_ / kNew).string() + " is a link");
    EXPECT_EQ(memo.count(said), 1) << memo.toStdString();
    EXPECT_EQ(memo.count("is a link"), 1) << memo.toStdString();

    fs::remove(base_ / kNew);
    fs::rename(outside, base_ / kNew);
    {
        nodeplan::App app(base_, {"/a:003010"}, nodeplan::BuildTraits::current(), [](const QString&) {});
        memo = app.form().Memo1->toPlainText();
    }
    EXPECT_FALSE(fs::exists(base_ / ".address-003011")) << memo.toStdString();
    EXPECT_FALSE(memo.contains("is a link")) << memo.toStdString();
    deviceAt(kOld);
    EXPECT_FALSE(fs::exists(base_ / kNew));
    EXPECT_FALSE(fs::exists(base_ / "devs/003011.cfg"));
    EXPECT_FALSE(fs::exists(base_ / "003011.bin"));
}

// Holds and journals that nodeplan's own change could not have made: a start
// leaves each as it is and says so once, with its name, and nothing outside
// the device's own files changes (the installation lies in a folder of its
// own, so that its parent is watched too).
class HostileHolds : public nodeplantest::Installation {
protected:
    // An installation in a folder of its own, so that its parent is
    // watched too, with the device 003010 and nodeplan's folder current.
    fs::path inFolderOfItsOwn() {
        const fs::path base = base_ / "inst";
        fs::create_directories(base / "bin");
        fs::create_directories(base / "logs");
        fs::copy_file(base_ / "keymaterial.cfg", base / "keymaterial.cfg");
        fs::current_path(base / "bin");
        writeText(base / "devs/003010.cfg", "003010\r\nKitchen\r\nEZN\r\n");
        return base;
    }
};

TEST_F(HostileHolds, AreLeftAsTheyAreAndSaidOnce) {
    const fs::path base = inFolderOfItsOwn();
    writeText(base / "003010/OutputNames.txt", "Kitchen light\r\n");
    writeText(base / "Mobile/003010.cfg", "phone\r\n");
    writeText(base / "dMobile/mobile/003010/names/OutputNames.txt", "Kitchen light\r\n");
    writeText(base / "003023/Kept.txt", "of 003023\r\n");
    writeText(base_ / "beside.txt", "beside the installation\r\n");
    // Each a change that, were it acted on, would remove or move files.
    auto hold = [&](const fs::path& at, const std::string& from, const std::string& to, const std::string& phase) {
        writeText(at / "journal", from + "\r\n" + to + "\r\n" + phase + "\r\n0\r\n\r\n");
        writeText(at / "former/Former.txt", "set aside\r\n");
    };
    hold(base / ".address-..", "003010", "..", "rollback");
    hold(base / ".address-.", "003010", ".", "rollback");
    hold(base / ".address-", "003010", "", "rollback");
    hold(base / ".address-devs", "003010", "devs", "rollback");
    hold(base / ".address-003021", "devs", "003021", "commit");
    hold(base / ".address-003022", "Mobile", "003022", "commit");
    hold(base / ".address-003023", "003023", "003023", "commit");
    hold(base / ".address-003026", "003010", "003026", "nonsense");
    // A link to a folder outside the installation that looks like a hold.
    hold(base_ / "outside", "003010", "003024", "restore");
    fs::create_directory_symlink(base_ / "outside", base / ".address-003024");
    // A pipe as journal: never opened (it would block), said with its name.
    fs::create_directories(base / ".address-003025/former");
    writeText(base / ".address-003025/former/Former.txt", "set aside\r\n");
    ASSERT_EQ(::mkfifo((base / ".address-003025/journal").c_str(), 0644), 0);
    // A file where a hold would be.
    writeText(base / ".address-003027", "a file\r\n");
    // Well-named holds with a link in them, each to something outside the
    // installation: the whole hold is left, nothing is read or written
    // through it. 003012 holds another device, which a rollback would remove.
    writeText(base / "devs/003012.cfg", "003012\r\nOther\r\nEZN\r\n");
    writeText(base / "003012/Kept.txt", "of 003012\r\n");
    const fs::path outside = base_ / "outside-links";
    writeText(outside / "journal", "003010\r\n003012\r\nplaced\r\n0\r\n\r\n");
    writeText(outside / "folder/Former.txt", "outside\r\n");
    writeText(outside / "devs.cfg", "003011\r\nOutside\r\nEZN\r\n");
    fs::create_directories(base / ".address-003012");
    fs::create_symlink(outside / "journal", base / ".address-003012/journal");
    struct Linked {
        const char* code;
        const char* phase;
        const char* link;   // in the hold
        const char* target; // below the outside folder
    };
    for (const Linked& l : {Linked{"003013", "restore", "former", "folder"}, Linked{"003014", "restore", "rows", "folder"},
                            Linked{"003015", "restore", "devs.cfg", "devs.cfg"},
                            Linked{"003016", "placed", "new", "folder"},
                            Linked{"003017", "restore", "former/deeper", "folder"}}) {
        const fs::path at = base / (std::string(".address-") + l.code);
        writeText(at / "journal", std::string("003010\r\n") + l.code + "\r\n" + l.phase + "\r\n0\r\n\r\n");
        fs::create_directories((at / l.link).parent_path());
        if (fs::is_directory(outside / l.target))
            fs::create_directory_symlink(outside / l.target, at / l.link);
        else
            fs::create_symlink(outside / l.target, at / l.link);
    }

    // The device's own files and what any start writes are not watched.
    const std::vector<std::string> own{"inst/003010", "inst/logs", "inst/lang",   "inst/Lang", "inst/bin",
                                       "inst/ir",     "inst/db",   "inst/000254", "probe.txt"};
    const auto before = tree(base_, own);
    // Read through a link, a file outside would show it in its access time
    // (set far back, so that even a relatime mount records a read).
    auto accessed = [](const fs::path& p) {
        struct stat st {};
        ::lstat(p.c_str(), &st);
        return std::pair<long, long>{st.st_atim.tv_sec, st.st_atim.tv_nsec};
    };
    auto setAccessFarBack = [](const fs::path& p) {
        const timespec times[2] = {{::time(nullptr) - 400L * 24 * 3600, 0}, {0, UTIME_OMIT}};
        ::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW);
    };
    const std::vector<fs::path> outsideFiles{outside / "journal", outside / "folder/Former.txt", outside / "devs.cfg"};
    for (const auto& p : outsideFiles) setAccessFarBack(p);
    // Whether this file system records a read at all.
    const fs::path probe = base_ / "probe.txt";
    writeText(probe, "probe\r\n");
    setAccessFarBack(probe);
    const auto probeBefore = accessed(probe);
    readText(probe);
    const bool readsShow = accessed(probe) != probeBefore;
    std::map<std::string, std::pair<long, long>> outsideAccess;
    for (const auto& p : outsideFiles) outsideAccess[p.string()] = accessed(p);
    QString memo;
    {
        nodeplan::App app(base, {"/a:003010"}, nodeplan::BuildTraits::current(), [](const QString&) {});
        memo = app.form().Memo1->toPlainText();
    }
    if (readsShow) {
        for (const auto& p : outsideFiles) EXPECT_EQ(accessed(p), outsideAccess[p.string()]) << p << " was read";
    }
    // What was there is as it was; what a start adds (templates, the
    // language files) lies outside the holds and the devices' places.
    const auto after = tree(base_, own);
    for (const auto& [name, content] : before) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(after.count(name));
        EXPECT_EQ(after.at(name), content);
    }
    for (const auto& [name, content] : after) {
        if (before.count(name)) continue;
        for (const char* watched :
             {"inst/.address", "inst/devs", "inst/Mobile", "inst/dMobile", "inst/0030", "outside", "beside"}) {
            EXPECT_NE(name.rfind(watched, 0), 0u) << name << " is new";
        }
    }
    for (const char* name : {".address-..", ".address-.", ".address-", ".address-devs", ".address-003021",
                             ".address-003022", ".address-003023", ".address-003024", ".address-003025",
                             ".address-003026", ".address-003027", ".address-003012", ".address-003013",
                             ".address-003014", ".address-003015", ".address-003016", ".address-003017"}) {
        SCOPED_TRACE(name);
        const std::string said = (base / name).string();
        int lines = 0;
        for (const QString& line : memo.split('\n'))
            lines += line.contains(QString::fromStdString(said + " ")) ||
                     line.contains(QString::fromStdString(said + "/journal"));
        EXPECT_EQ(lines, 1) << memo.toStdString();
    }
    EXPECT_TRUE(memo.contains(QString::fromStdString("Cannot read the journal " +
                                                     (base / ".address-003025/journal").string())))
        << memo.toStdString();

    // Nor does a change to such an address use it: the save is refused.
    for (const char* ip : {"192.168.3.24", "192.168.3.25", "192.168.3.27"}) {
        SCOPED_TRACE(ip);
        QStringList messages;
        nodeplan::App app(base, {"/a:003010"}, nodeplan::BuildTraits::current(),
                          [&](const QString& m) { messages << m; });
        app.form().ip1->setText(ip);
        app.form().SaveSettings->click();
        ASSERT_EQ(messages.size(), 1);
        EXPECT_TRUE(messages[0].contains("is no address change of nodeplan's")) << messages[0].toStdString();
        EXPECT_EQ(app.state().options.code, "003010");
    }
    const auto refused = tree(base_, own);
    for (const auto& [name, content] : before) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(refused.count(name));
        EXPECT_EQ(refused.at(name), content);
    }
}

// An address change onto an occupied address, cut at a phase, while a
// folder on the way to the places it acts on is a link to a folder outside
// the installation: a start moves and removes nothing (outside and inside the
// installation all stays as it was, the hold with its journal too) and says
// so once, naming the link; once the link is replaced by the real folder,
// the next start settles the change.
void twoDevices(const fs::path& base) {
    writeText(base / "devs/003010.cfg", "003010\r\nKitchen\r\nEZN\r\n");
    writeText(base / "003010/OutputNames.txt", "Kitchen light\r\n");
    writeText(base / "003010.bin", "the kitchen's image\r\n");
    writeText(base / "Mobile/003010.cfg", "kitchen phone\r\n");
    writeText(base / "dMobile/mobile/003010/names/OutputNames.txt", "Kitchen light\r\n");
    writeText(base / "devs/003011.cfg", "003011\r\nCellar\r\nEZN\r\n");
    writeText(base / "003011/FormerOnly.txt", "of the cellar\r\n");
    writeText(base / "003011.bin", "the cellar's image\r\n");
    writeText(base / "Mobile/003011.cfg", "cellar phone\r\n");
    const auto captions = common::defaultCalendarCaptions();
    nodeplan::ScheduleChoice daily;
    daily.hourPos = 6;
    daily.hourText = "6";
    for (const auto& [code, name] : {std::pair{"003010", "Kitchen"}, std::pair{"003011", "Cellar"}})
        ASSERT_TRUE(common::writeCalendarRows(
            base, code, {nodeplan::schedulerRow(name, "5A0B2101010000000000", code, name, daily, captions.size(), 1)},
            captions));
}

// A change cut between making its hold and noting it leaves a hold with at
// most the journal's working file: a start removes that hold, and leaves
// one that holds anything else.
TEST_F(HostileHolds, AHoldCutBeforeItsJournalGoesOnlyWhenItHoldsNothingElse) {
    const fs::path base = inFolderOfItsOwn();
    writeText(base / ".address-003011/journal.~4242", "003010\r\n");
    writeText(base / ".address-003012/journal.~4243", "003010\r\n");
    writeText(base / ".address-003012/Other.txt", "not nodeplan's\r\n");
    QString memo;
    {
        nodeplan::App app(base, {"/a:003010"}, nodeplan::BuildTraits::current(), [](const QString&) {});
        memo = app.form().Memo1->toPlainText();
    }
    EXPECT_FALSE(fs::exists(base / ".address-003011")) << memo.toStdString();
    EXPECT_TRUE(fs::exists(base / ".address-003012/Other.txt")) << memo.toStdString();
    EXPECT_TRUE(memo.contains("it has no journal")) << memo.toStdString();
}

TEST_F(HostileHolds, ALinkOnTheWayLeavesTheChangeAsItIsUntilMended) {
    using Phase = nodeplan::AddressChange::Phase;
    struct Case {
        const char* linked; // below the installation, a link to a folder outside it (a place, or a folder on the way)
        Phase phase;
        bool moved; // the change ends with the device at its new address
    };
    // A change cut during its transfer comes with the client's trace of a
    // delivered transfer and the upload markers, which settling it clears.
    const Case cases[] = {{"db/events", Phase::Commit, true},     {"db/events", Phase::Rollback, false},
                          {"db", Phase::Placed, false},           {"devs", Phase::Commit, true},
                          {"devs", Phase::Uploading, false},      {"Mobile", Phase::Commit, true},
                          {"003011", Phase::Rollback, false},     {"003011", Phase::Transferring, true},
                          {"db/events/003010", Phase::Commit, true}};
    int n = 0;
    for (const Case& c : cases) {
        const std::string tag = std::to_string(++n);
        SCOPED_TRACE(std::string(c.linked) + " linked, case " + tag);
        const fs::path base = base_ / ("inst" + tag), outside = base_ / ("outside" + tag);
        fs::create_directories(base / "bin");
        fs::create_directories(base / "logs");
        fs::copy_file(base_ / "keymaterial.cfg", base / "keymaterial.cfg");
        fs::current_path(base / "bin");
        twoDevices(base);
        if (HasFatalFailure()) return;
        {
            std::string error;
            auto change = nodeplan::AddressChange::begin(base, "003010", "003011", &error);
            ASSERT_TRUE(change) << error;
            // The save writes the new address's list entry next.
            writeText(base / "devs/003011.cfg", "003011\r\nKitchen\r\nEZN\r\n");
            // Cut at this phase: the change is dropped as a kill would.
            ASSERT_EQ(change->mark(c.phase), "");
        }
        if (c.phase == Phase::Transferring) {
            writeText(base / "003010/upload.txt",
                      "tftp> putting 003011.hex to 127.168.3.10:003011.hex [octet]\n"
                      "sent WRQ <file=003011.hex, mode=octet>\nreceived ACK <block=0>\n"
                      "sent DATA <block=1, 100 bytes>\nreceived ACK <block=1>\n");
            for (const std::string code : {"003010", "003011"})
                writeText(base / code / (code + ".upload.run"), "the settings\r\nKitchen\r\n192.168.3.11\r\n");
        }
        const std::string journal = readText(base / ".address-003011/journal");
        fs::rename(base / c.linked, outside);
        fs::create_directory_symlink(outside, base / c.linked);

        // What a start writes besides (its log, language files, the shown
        // device's own files) is not watched: only what was there.
        const std::vector<std::string> own{"logs", "lang", "Lang", "bin", "ir", "Scheduler", "000254"};
        const auto outsideBefore = tree(outside, {});
        const auto inside = tree(base, own);
        QString memo;
        {
            nodeplan::App app(base, {"/a:003010"}, nodeplan::BuildTraits::current(), [](const QString&) {});
            memo = app.form().Memo1->toPlainText();
        }
        EXPECT_EQ(tree(outside, {}), outsideBefore);
        // Inside, nothing the change would act on is moved or removed.
        const auto after = tree(base, own);
        for (const auto& [name, content] : inside) {
            SCOPED_TRACE(name);
            ASSERT_TRUE(after.count(name));
            EXPECT_EQ(after.at(name), content);
        }
        EXPECT_EQ(readText(base / ".address-003011/journal"), journal);
        const QString said = QString::fromStdString((base / c.linked).string() + " is a link");
        EXPECT_EQ(memo.count("is a link"), 1) << memo.toStdString();
        for (const QString& line : memo.split('\n'))
            if (line.contains("is a link")) {
                EXPECT_TRUE(line.contains(said)) << line.toStdString();
                EXPECT_TRUE(line.contains(QString::fromStdString((base / ".address-003011").string())))
                    << line.toStdString();
            }

        // Mended: the real folder where the link was.
        fs::remove(base / c.linked);
        fs::rename(outside, base / c.linked);
        const std::string kitchen = c.moved ? "003011" : "003010";
        {
            nodeplan::App app(base, {QString::fromStdString("/a:" + kitchen)}, nodeplan::BuildTraits::current(),
                              [](const QString&) {});
            memo = app.form().Memo1->toPlainText();
        }
        EXPECT_FALSE(fs::exists(base / ".address-003011")) << memo.toStdString();
        EXPECT_FALSE(memo.contains("is a link")) << memo.toStdString();
        EXPECT_EQ(common::readLine(base / "devs" / (kitchen + ".cfg"), 1), "Kitchen");
        EXPECT_EQ(readText(base / kitchen / "OutputNames.txt"), "Kitchen light\r\n") << memo.toStdString();
        EXPECT_EQ(readText(base / (kitchen + ".bin")), "the kitchen's image\r\n");
        EXPECT_EQ(common::readCalendarRows(base, kitchen, common::defaultCalendarCaptions().size(), 256).rows.size(),
                  1u);
        EXPECT_FALSE(fs::exists(base / kitchen / (kitchen + ".upload.run")));
        if (c.moved) {
            EXPECT_FALSE(fs::exists(base / "003010"));
            EXPECT_FALSE(fs::exists(base / "devs/003010.cfg"));
            EXPECT_FALSE(fs::exists(base / "003011/FormerOnly.txt"));
            EXPECT_FALSE(fs::exists(base / "Mobile/003010.cfg"));
        } else {
            EXPECT_EQ(readText(base / "003011/FormerOnly.txt"), "of the cellar\r\n");
            EXPECT_FALSE(fs::exists(base / "003011/OutputNames.txt"));
            EXPECT_EQ(common::readLine(base / "devs/003011.cfg", 1), "Cellar");
            EXPECT_EQ(readText(base / "003011.bin"), "the cellar's image\r\n");
            EXPECT_EQ(readText(base / "Mobile/003011.cfg"), "cellar phone\r\n");
        }
    }
}

// Nor does a save begin a change through such a link: it is refused with the
// link's name, and nothing outside or at either address changes.
TEST_F(HostileHolds, NoChangeBeginsThroughALink) {
    const fs::path base = base_ / "inst", outside = base_ / "outside";
    fs::create_directories(base / "bin");
    fs::create_directories(base / "logs");
    fs::copy_file(base_ / "keymaterial.cfg", base / "keymaterial.cfg");
    fs::current_path(base / "bin");
    twoDevices(base);
    ASSERT_FALSE(HasFatalFailure());
    fs::rename(base / "db/events", outside);
    fs::create_directory_symlink(outside, base / "db/events");
    const std::vector<std::string> own{"logs", "lang", "Lang", "bin", "ir", "Scheduler", "000254", "003010/"};
    const auto outsideBefore = tree(outside, {});
    const auto inside = tree(base, own);
    QStringList messages;
    {
        nodeplan::App app(base, {"/a:003010"}, nodeplan::BuildTraits::current(),
                          [&](const QString& m) { messages << m; });
        app.form().ip1->setText("192.168.3.11");
        app.form().SaveSettings->click();
        EXPECT_EQ(app.state().options.code, "003010");
    }
    ASSERT_EQ(messages.size(), 1) << messages.join('\n').toStdString();
    EXPECT_TRUE(messages[0].contains(QString::fromStdString((base / "db/events").string() + " is a link")))
        << messages[0].toStdString();
    EXPECT_EQ(tree(outside, {}), outsideBefore);
    EXPECT_EQ(tree(base, own), inside);
    EXPECT_EQ(readText(base / "003010/OutputNames.txt"), "Kitchen light\r\n");
}

} // namespace
