// The nodeplan program files themselves, in an installation: with /SetTime
// each build sends the time to the device and ends by itself.
#include "support/stop.h"
#include "fixture.h"
#include "support/installation.h"

#include <QProcess>

namespace {

namespace fs = std::filesystem;
using nodeplantest::readText;

// Runs the installed programs as separate processes against an ethsim process. SetUp links them
// into a temporary installation and returns once ethsim listens, so a test can start a program at
// once.
class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        support::qtApp();
        ASSERT_TRUE(dir_.valid());
        base_ = dir_.path();
        support::linkPrograms(base_, {"nodeplan", "nodeplan_older", "ethsim"});
        fs::create_directories(base_ / "logs");
        ethsim_.setProcessChannelMode(QProcess::MergedChannels);
        ethsim_.setWorkingDirectory(QString::fromStdString((base_ / "bin").string()));
        support::diesWithTest(ethsim_);
        ethsim_.start(QString::fromStdString((base_ / "bin/ethsim").string()),
                      {"--device", "3.10", "--base", QString::fromStdString(base_.string())});
        // The wait also ends when ethsim has stopped, so a failed start does not use up the whole
        // wait; the assertion after it tells the two cases apart and prints what ethsim said.
        ASSERT_TRUE(nodeplantest::waitUntil([this] {
            ethsim_.waitForReadyRead(100);
            output_ += ethsim_.readAll();
            return output_.contains("listening") || ethsim_.state() == QProcess::NotRunning;
        }));
        ASSERT_TRUE(output_.contains("listening 127.168.3.10:9876")) << output_.toStdString();
    }
    void TearDown() override {
        ethsim_.kill();
        ethsim_.waitForFinished(10000);
    }

    // Members are destroyed in reverse order, so the ethsim process goes before the environment
    // guards and the folder it runs in.
    support::TempDir dir_{"nodeplan-program"};
    support::EnvGuard loopback_{"DOMORA_LOOPBACK_DEVICES", "1"};
    support::EnvGuard runtime_{"DOMORA_RUNTIME_DIR"};
    fs::path base_;
    QProcess ethsim_;
    QByteArray output_;
};

TEST_F(ProgramTest, SetTimeSendsTheTimeAndEndsInBothBuilds) {
    for (const char* program : {"nodeplan", "nodeplan_older"}) {
        SCOPED_TRACE(program);
        // Without this the confirmation logged by the first build could satisfy the check for the
        // second.
        fs::remove(base_ / "logs/tcpevents.logs");
        auto r = support::runInstalled(base_, program, {"/SetTime", "/a:003010"}, 60000);
        EXPECT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_NE(readText(base_ / "logs/tcpevents.logs").find(" :    Events Confirmed\r\n"), std::string::npos);
        // No name was given for the device, so its code stands in the name's line too.
        EXPECT_EQ(readText(base_ / "devs/003010.cfg"), "003010\r\n003010\r\nEZN\r\n");
        // The templates came from beside the programs.
        EXPECT_TRUE(fs::exists(base_ / "comp_ethernet.bin"));
    }
}

} // namespace
