// nodeplan killed outright (SIGKILL) while it saves: the scheduler's rows,
// the settings of "Save and Upload Settings" and the upload to the
// controller. nodeplandrive works the real windows in a process of its own
// (with the TFTP client it starts in the same process group), the test
// kills that group at points of the save. After every kill each file is
// whole, the old bytes or the new ones, and the next start of nodeplan reads
// them; an upload cut on its way is said at the next start for that
// controller, and "Save and Upload Settings" done again clears it.
#include "support/stop.h"
#include "nodeplan/app/app.h"

#include "common/calendarrows.h"
#include "common/textfile.h"
#include "ethsim.h"
#include "fixture.h"
#include "nodeplan/pages/scheduler.h"

#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>

#include <map>
#include <thread>
#include <optional>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include "support/testpaths.h"

namespace {

namespace fs = std::filesystem;
using nodeplantest::readText;
using nodeplantest::waitUntil;
using nodeplantest::writeText;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::string kKey = "0102030405060708A9";
const QString kCutText = "The upload of the settings to 003010 at 127.168.3.10 was cut when nodeplan stopped: the "
                         "controller may hold them only in part; repeat it with \"Save and Upload Settings\"";

// Every file of the installation a save may write, by its path below it:
// neither the logs, nor the transfer's output, nor working files.
std::map<std::string, std::string> settingsFiles(const fs::path& base) {
    std::map<std::string, std::string> files;
    for (auto it = fs::recursive_directory_iterator(base); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = fs::relative(it->path(), base).string();
        if (it->is_directory() && (rel == "logs" || rel == "tftproot" || rel.ends_with(".saving"))) {
            it.disable_recursion_pending();
            continue;
        }
        const std::string name = it->path().filename().string();
        if (!it->is_regular_file() || name.find('~') != std::string::npos || name == "upload.txt" ||
            name.ends_with(".upload.run"))
            continue;
        files[rel] = readText(it->path());
    }
    return files;
}

// Each file as it was or as a whole save left it; a file the save makes
// may be missing yet.
std::string notWhole(const std::map<std::string, std::string>& before,
                     const std::map<std::string, std::string>& after,
                     const std::map<std::string, std::string>& now) {
    std::string bad;
    for (const auto& [name, bytes] : now) {
        const auto b = before.find(name);
        const auto a = after.find(name);
        if ((b == before.end() || b->second != bytes) && (a == after.end() || a->second != bytes))
            bad += name + " (" + std::to_string(bytes.size()) + " bytes)\n";
    }
    for (const auto& [name, bytes] : before)
        if (!now.count(name)) bad += name + " is gone\n";
    return bad;
}

// The stand-in TFTP client runs in the process group `group` (another
// test run on this machine may have one of its own). A process may end
// while it is looked at.
bool clientRunning(pid_t group) {
    using namespace std::string_literals;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const int fd = ::open((e.path() / "cmdline").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        char buf[64];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        ::close(fd);
        if (n > 0 && std::string(buf, std::size_t(n)) == "/bin/sleep\0"s + "297\0"s + "5\0"s &&
            ::getpgid(std::atoi(e.path().filename().c_str())) == group)
            return true;
    }
    return false;
}

class KilledWhileSaving : public nodeplantest::Installation {
protected:
    void SetUp() override {
        Installation::SetUp();
        installTemplates(kKey);
    }
    void TearDown() override {
        stop();
        Installation::TearDown();
    }

    // nodeplandrive with `arguments` in bin/, in a process group of its own.
    void drive(const QStringList& arguments) {
        out_.clear();
        proc_ = std::make_unique<QProcess>();
        proc_->setWorkingDirectory(QString::fromStdString((base_ / "bin").string()));
        proc_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        support::diesWithTest(*proc_, [] { ::setpgid(0, 0); });
        QObject::connect(proc_.get(), &QProcess::readyReadStandardOutput, [this] {
            out_ += QString::fromUtf8(proc_->readAllStandardOutput());
        });
        proc_->start(QString::fromStdString(testpaths::program("nodeplandrive")), arguments);
        ASSERT_TRUE(proc_->waitForStarted(10000));
        pid_ = proc_->processId();
    }
    bool said(const QString& text) const { return out_.contains(text); }
    // SIGKILL for the program and whatever it started.
    void kill() {
        if (pid_ <= 0) return;
        support::stopGroup(pid_, SIGKILL);
        proc_->waitForFinished(10000);
        // The TFTP client is gone too before anything is looked at.
        const auto limit = Clock::now() + 10s;
        while (pid_ > 0 && ::kill(-pid_, 0) == 0 && Clock::now() < limit) std::this_thread::sleep_for(1ms);
        pid_ = 0;
    }
    void stop() {
        kill();
        proc_.reset();
    }
    // Runs the test's event loop (the simulated controller answers in it)
    // until nodeplandrive has said `text`.
    bool waitForLine(const QString& text) {
        return waitUntil([&] { return said(text) || proc_->state() == QProcess::NotRunning; }, 120000) && said(text);
    }
    // The event loop for `d`, or less when the program ends first.
    void runFor(Clock::duration d) {
        const auto until = Clock::now() + d;
        waitUntil([&] { return Clock::now() >= until || proc_->state() == QProcess::NotRunning; }, 120000);
    }

    // The installation copied to a fresh folder, for a run from the same start.
    void restore(const fs::path& from) {
        for (const auto& e : fs::directory_iterator(base_))
            if (e.path().filename() != "bin") fs::remove_all(e.path());
        for (const auto& e : fs::directory_iterator(from))
            if (e.path().filename() != "bin") fs::copy(e.path(), base_ / e.path().filename(), fs::copy_options::recursive);
    }
    void keep(const fs::path& to) {
        fs::create_directories(to);
        for (const auto& e : fs::directory_iterator(base_))
            if (e.path().filename() != "bin") fs::copy(e.path(), to / e.path().filename(), fs::copy_options::recursive);
    }

    std::unique_ptr<QProcess> proc_;
    qint64 pid_ = 0;
    QString out_;
    support::TempDir saved_{"nodeplan-kill"};
    support::EnvGuard loopback_{"DOMORA_LOOPBACK_DEVICES", "1"};
};

// A full scheduler whose first row is removed: every row file changes, the
// last one goes. After a kill anywhere in the save the folder holds the
// old rows or the new ones, each file whole, and nodeplan shows them.
TEST_F(KilledWhileSaving, SchedulerRowsAreTheOldOrTheNewOnes) {
    const auto captions = common::defaultCalendarCaptions();
    std::vector<common::CalendarRow> rows;
    for (int n = 1; n <= common::kCalendarRows; ++n) {
        nodeplan::ScheduleChoice at;
        at.hourPos = n % 24;
        at.hourText = QString::number(n % 24);
        at.minPos = n % 60;
        at.minText = QString::number(n % 60);
        rows.push_back(nodeplan::schedulerRow("Zdarzenie \xB3\xF3" + std::to_string(n), "5A0A2101010000000000",
                                              "003010", "Hall", at, captions.size(), n));
    }
    ASSERT_TRUE(common::writeCalendarRows(base_, "003010", rows, captions));
    const fs::path folder = common::calendarRowFolder(base_, "003010");
    auto rowFiles = [&] {
        std::map<std::string, std::string> files;
        for (const auto& e : fs::directory_iterator(folder)) files[e.path().filename().string()] = readText(e.path());
        return files;
    };
    const auto oldRows = rowFiles();
    const fs::path start = saved_.path() / "start";
    keep(start);

    // The whole save once, for the new rows and how long it takes.
    drive({"remove", "003010", "1"});
    ASSERT_TRUE(waitForLine("removing scheduler row 1"));
    const auto began = Clock::now();
    ASSERT_TRUE(proc_->waitForFinished(120000));
    const auto took = Clock::now() - began;
    ASSERT_TRUE(said("scheduler saved")) << out_.toStdString();
    const auto newRows = rowFiles();
    ASSERT_EQ(newRows.size(), oldRows.size() - 1);
    ASSERT_EQ(newRows.at("1.txt"), oldRows.at("2.txt"));

    int cutBefore = 0;
    for (const double at : {0.0, 0.05, 0.15, 0.3, 0.5, 0.7, 0.9, 1.0}) {
        SCOPED_TRACE("killed at " + std::to_string(at) + " of the save");
        restore(start);
        drive({"remove", "003010", "1"});
        ASSERT_TRUE(waitForLine("removing scheduler row 1"));
        runFor(std::chrono::duration_cast<Clock::duration>(took * at));
        kill();
        const auto now = rowFiles();
        if (now == oldRows) ++cutBefore;
        else if (now != newRows) {
            int olds = 0, news = 0, neither = 0;
            for (const auto& [name, bytes] : now) {
                const bool o = oldRows.count(name) && oldRows.at(name) == bytes;
                const bool n = newRows.count(name) && newRows.at(name) == bytes;
                o ? ++olds : n ? ++news : ++neither;
            }
            ADD_FAILURE() << "neither the old rows nor the new ones: " << olds << " old files, " << news
                          << " new ones, " << neither << " other, " << now.size() << " in all";
        }

        // Started again, nodeplan reads them: the first row of what is there.
        nodeplan::App app(base_, {"/a:003010"}, nodeplan::BuildTraits::current(), [](const QString&) {});
        app.form().activate();
        app.form().scheduler->loadschedulerrows();
        EXPECT_EQ(app.form().scheduler->cell(1, common::cal_Event_Name).toStdString(),
                  now == oldRows ? "Zdarzenie \xC5\x82\xC3\xB3" "1" : "Zdarzenie \xC5\x82\xC3\xB3" "2");
    }
    // The kill fell into the save at least once, else nothing was shown.
    EXPECT_GE(cutBefore, 1);
}

// "Save and Upload Settings" of the controller at 127.168.3.10, killed at
// points of the save of its files, and then while the TFTP client runs (a
// client that takes its time). Every file is whole after each kill; where
// the upload had begun, the next start says it was cut, and the upload done
// again ends without that word at the start after.
TEST_F(KilledWhileSaving, SettingsFilesStayWholeAndACutUploadIsSaid) {
    ethsim::Config cfg;
    auto material = common::KeyMaterial::fromText(readText(base_ / "keymaterial.cfg"));
    cfg.key = {{}, *common::tcplink::loadPairing(material)};
    for (int i = 0; i < 9; ++i)
        cfg.key.table[i] = static_cast<std::uint8_t>(std::stoi(kKey.substr(2 * i, 2), nullptr, 16));
    ethsim::Controller sim(cfg);
    QString error;
    ASSERT_TRUE(sim.listen(QHostAddress("127.168.3.10"), 9876, &error)) << error.toStdString();
    // The transfer: a client that takes its time, as on a slow line.
    writeText(base_ / "bin/tftp.cfg", "/bin/sleep 297 5\r\n");
    const fs::path marker = base_ / "003010/003010.upload.run";

    // The controller as the window shows it before any save.
    { nodeplan::App app(base_, {"/a:003010"}, nodeplan::BuildTraits::current(), [](const QString&) {}); }
    const auto before = settingsFiles(base_);
    const fs::path start = saved_.path() / "start";
    keep(start);

    // One whole save, for the new bytes and how long writing them takes
    // (from the press until the upload's marker is there).
    drive({"save", "003010"});
    ASSERT_TRUE(waitForLine("pressing \"Save and Upload Settings\""));
    const auto began = Clock::now();
    ASSERT_TRUE(waitUntil([&] { return fs::exists(marker); }, 120000)) << out_.toStdString();
    const auto took = Clock::now() - began;
    // The rest of the save (the mobile files) is done once the client runs.
    ASSERT_TRUE(waitUntil([&] { return clientRunning(pid_t(pid_)); }, 120000));
    stop();
    const auto after = settingsFiles(base_);
    ASSERT_TRUE(after.count("003010/003010.hex"));
    ASSERT_TRUE(after.count("003010/003010.dcf"));

    auto startsAgain = [&](bool cut) {
        nodeplan::App app(base_, {"/a:003010"}, nodeplan::BuildTraits::current(), [](const QString&) {});
        app.form().activate();
        EXPECT_EQ(app.form().Memo1->toPlainText().contains(kCutText), cut) << app.form().Memo1->toPlainText().toStdString();
    };

    for (const double at : {0.0, 0.1, 0.3, 0.5, 0.7, 0.9}) {
        SCOPED_TRACE("killed at " + std::to_string(at) + " of the save");
        restore(start);
        drive({"save", "003010"});
        ASSERT_TRUE(waitForLine("pressing \"Save and Upload Settings\""));
        runFor(std::chrono::duration_cast<Clock::duration>(took * at));
        kill();
        EXPECT_EQ(notWhole(before, after, settingsFiles(base_)), "");
        // The controller got nothing before the marker was written.
        startsAgain(fs::exists(marker));
    }

    // Killed during the transfer: the controller may hold a part.
    restore(start);
    drive({"save", "003010"});
    ASSERT_TRUE(waitForLine("pressing \"Save and Upload Settings\""));
    const pid_t group = pid_t(pid_);
    ASSERT_TRUE(waitUntil([&] { return clientRunning(group); }, 120000));
    kill();
    EXPECT_FALSE(clientRunning(group));
    EXPECT_EQ(notWhole(after, after, settingsFiles(base_)), "");
    ASSERT_TRUE(common::readLines(marker));
    EXPECT_EQ(*common::readLines(marker), (std::vector<std::string>{"the settings", "003010", "127.168.3.10"}));
    startsAgain(true);

    // Repeated, the upload ends: nothing is said at the next start.
    writeText(base_ / "bin/tftp.cfg", "/bin/echo Sent 612 bytes of %file% to %HOST%\r\n");
    {
        nodeplan::App app(base_, {"/a:003010"}, nodeplan::BuildTraits::current(), [](const QString&) {});
        app.form().activate();
        ASSERT_TRUE(app.form().Memo1->toPlainText().contains(kCutText));
        QSignalSpy finished(&app.uploader(), &nodeplan::link::Uploader::uploadFinished);
        app.form().SaveSettings->click();
        ASSERT_TRUE(waitUntil([&] { return finished.size() == 1; }, 120000));
    }
    EXPECT_EQ(readText(base_ / "003010/upload.txt"), "Sent 612 bytes of 003010.hex to 127.168.3.10\n");
    EXPECT_FALSE(fs::exists(marker));
    startsAgain(false);
}

} // namespace
