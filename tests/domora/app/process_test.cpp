// domora as a real process in a temporary installation.
#include "platform/window_registry.h"

#include "common/instancelock.h"
#include "domora/app/domora_process.h"
#include "support/stop.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>
#include "support/testpaths.h"

namespace fs = std::filesystem;

namespace {

class DomoraProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.valid());
        root_ = dir_.path();
        fs::create_directories(root_ / "base/bin");
        fs::create_directories(root_ / "runtime");
        fs::create_directories(root_ / "tmp");
        fs::create_symlink(fs::path(testpaths::buildBin()) / "domora", root_ / "base/bin/domora");
        fs::copy_file(fs::path(testpaths::buildBin()) / "keymaterial.cfg", root_ / "base/bin/keymaterial.cfg");
        // Both sides of the window registry use the test's own folder.
        setenv("DOMORA_RUNTIME_DIR", (root_ / "runtime").c_str(), 1);
    }
    void TearDown() override {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
        unsetenv("DOMORA_RUNTIME_DIR");
    }

    // Starts domora offline with bin/ as working directory and waits for the
    // countdown's first line on its results mirror.
    void startDomora() {
        domora_test::startDomora(process_, root_, root_ / "base", {"/offline", "/debug", "/h"});
        ASSERT_TRUE(process_.waitForStarted(60000));
        // Bound of the wait only: a loaded machine may take long to start it.
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(3);
        while (!out_.contains("tm1\n") && process_.state() != QProcess::NotRunning &&
               std::chrono::steady_clock::now() < until) {
            process_.waitForReadyRead(500);
            out_ += process_.readAllStandardOutput();
        }
        ASSERT_TRUE(out_.contains("tm1\n")) << out_.toStdString() << process_.readAllStandardError().toStdString();
        EXPECT_TRUE(out_.startsWith("Params:\n/adl\t")) << out_.toStdString();
        EXPECT_TRUE(fs::exists(root_ / "base/preinstalled.txt"));
        EXPECT_TRUE(fs::exists(root_ / "base/killexec/domora.runs"));
    }

    void expectCleanEnd() {
        // Bound of the wait, not a measure of speed.
        ASSERT_TRUE(process_.waitForFinished(180000)) << "domora did not end";
        EXPECT_EQ(process_.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process_.exitCode(), 0);
        EXPECT_FALSE(platform::windowExists(QStringLiteral("Domora Manager")));
    }

    support::TempDir dir_{"domora-process"};
    fs::path root_;
    QProcess process_;
    QByteArray out_;
};

TEST_F(DomoraProcessTest, ClosingTheManagerWindowShutsDown) {
    startDomora();
    const auto window = platform::findWindow(QStringLiteral("Domora Manager"));
    ASSERT_TRUE(window.has_value());
    EXPECT_EQ(window->handle.pid, process_.processId());
    EXPECT_TRUE(platform::closeWindow(*window));
    expectCleanEnd();
}

TEST_F(DomoraProcessTest, SigtermShutsDown) {
    startDomora();
    ASSERT_TRUE(support::stop(process_.processId(), SIGTERM));
    expectCleanEnd();
}

// A lock another process holds: the test stands for a running manager or
// export copy. Released when the object goes.
class HeldLock {
public:
    explicit HeldLock(const fs::path& file) {
        fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        held_ = fd_ >= 0 && ::fcntl(fd_, F_SETLK, &lock) == 0;
    }
    ~HeldLock() { release(); }
    bool held() const { return held_; }
    void release() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        held_ = false;
    }

private:
    int fd_ = -1;
    bool held_ = false;
};

// True once the kernel's lock table shows `pid` waiting for a lock.
bool waitsForALock(qint64 pid) {
    std::ifstream in("/proc/locks");
    std::string line;
    const std::string who = " " + std::to_string(pid) + " ";
    while (std::getline(in, line))
        if (line.find("->") != std::string::npos && line.find(who) != std::string::npos) return true;
    return false;
}

// What domora wrote in the installation: every entry but bin/ and the lock files.
std::vector<std::string> written(const fs::path& base) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(base)) {
        const std::string name = e.path().filename().string();
        if (name != "bin" && name.rfind(".domora", 0) != 0) out.push_back(name);
    }
    return out;
}

const QStringList kExportSwitches{"/nd", "/nr", "/nt", "/ne", "/mobile", "/offline", "/AutoShutdown"};

// Beside a running manager only the export-only copy runs: a copy that
// would show its window (no /AutoShutdown) or talk to a link is a second
// manager and ends at once, touching nothing.
TEST_F(DomoraProcessTest, BesideTheManagerOnlyTheExportOnlyCopyRuns) {
    const fs::path base = root_ / "base";
    HeldLock manager(common::instanceLockPath((base / "").string(), "domora"));
    ASSERT_TRUE(manager.held());
    for (const QStringList& args : {QStringList{"/offline", "/mobile"}, QStringList{"/mobile", "/offline", "/debug"},
                                    kExportSwitches + QStringList{"/viatcp"}, QStringList{"/offline"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        QProcess copy;
        domora_test::startDomora(copy, root_, base, args);
        ASSERT_TRUE(copy.waitForFinished(180000)) << "it runs beside the manager";
        EXPECT_EQ(copy.exitCode(), common::kAlreadyRunningExit);
        EXPECT_NE(copy.readAllStandardError().indexOf("domora is already running in"), -1);
        EXPECT_EQ(written(base), std::vector<std::string>{});
    }
    // The manager serves its panels on the port the installation names.
    QTcpServer panels;
    quint16 port = 9100;
    while (port < 10000 && !panels.listen(QHostAddress::AnyIPv4, port)) ++port;
    ASSERT_TRUE(panels.isListening());
    std::ofstream(base / "tcp.txt") << port << "\r\n";
    domora_test::startDomora(process_, root_, base, kExportSwitches);
    ASSERT_TRUE(process_.waitForFinished(180000)) << "the export copy ends by itself";
    EXPECT_EQ(process_.exitCode(), 0) << process_.readAllStandardError().toStdString();
    EXPECT_TRUE(fs::exists(base / "layer_gen_2012.txt"));
}

// Two export copies take turns: the second waits while the first runs
// (nothing written, not ended "already running"), then exports and ends.
TEST_F(DomoraProcessTest, AnExportCopyWaitsForTheOneBeforeItThenExportsAndEnds) {
    const fs::path base = root_ / "base";
    HeldLock first(common::instanceLockPath((base / "").string(), "domora-export"));
    ASSERT_TRUE(first.held());
    domora_test::startDomora(process_, root_, base, kExportSwitches);
    ASSERT_TRUE(process_.waitForStarted(60000));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    while (!waitsForALock(process_.processId()) && process_.state() != QProcess::NotRunning &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(waitsForALock(process_.processId()))
        << "it waits for the first: " << process_.readAllStandardError().toStdString();
    EXPECT_EQ(written(base), std::vector<std::string>{}) << "nothing beside the first";

    first.release();
    ASSERT_TRUE(process_.waitForFinished(180000)) << "it ends by itself";
    EXPECT_EQ(process_.exitCode(), 0) << process_.readAllStandardError().toStdString();
    EXPECT_TRUE(fs::exists(base / "layer_gen_2012.txt"));
}

} // namespace
