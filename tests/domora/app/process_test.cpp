// domora as a real process in a temporary installation.
#include "platform/window_registry.h"

#include "domora/app/domora_process.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <csignal>
#include <filesystem>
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
        ASSERT_TRUE(process_.waitForStarted(10000));
        while (!out_.contains("tm1\n") && process_.waitForReadyRead(20000)) out_ += process_.readAllStandardOutput();
        ASSERT_TRUE(out_.contains("tm1\n")) << out_.toStdString() << process_.readAllStandardError().toStdString();
        EXPECT_TRUE(out_.startsWith("Params:\n/adl\t")) << out_.toStdString();
        EXPECT_TRUE(fs::exists(root_ / "base/preinstalled.txt"));
        EXPECT_TRUE(fs::exists(root_ / "base/killexec/domora.runs"));
    }

    void expectCleanEnd() {
        // Bound of the wait, not a measure of speed.
        ASSERT_TRUE(process_.waitForFinished(30000)) << "domora did not end";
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
    ASSERT_EQ(::kill(pid_t(process_.processId()), SIGTERM), 0);
    expectCleanEnd();
}

} // namespace
