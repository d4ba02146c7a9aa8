// The reaper program itself in a temporary installation, with ticks of 100 ms.
#include "fixture.h"

#include <QProcess>
#include <QProcessEnvironment>

namespace {

namespace fs = std::filesystem;
using reapertest::readText;
using reapertest::waitFor;

class ReaperProgramTest : public reapertest::Installation {
protected:
    void TearDown() override {
        if (reaper_.state() != QProcess::NotRunning) {
            reaper_.kill();
            reaper_.waitForFinished(5000);
        }
        Installation::TearDown();
    }
    QProcess reaper_;
};

TEST_F(ReaperProgramTest, PausesWhileDisabledWatchesAfterwardsAndEndsOnKillMarker) {
    fs::create_symlink(REAPER_PATH, base_ / "bin" / "reaper");
    writeFile("killexec/helper.runs",
              "Program Test\r\nhelper.exe\r\n" + params("normal", "Program Test") + "\r\n100000\r\n1\r\n\r\n");
    writeFile("wdtdisable.cfg", "1\r\n");

    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DOMORA_REAPER_TICK_MS"), QStringLiteral("100"));
    reaper_.setProcessEnvironment(env);
    reaper_.setWorkingDirectory(QString::fromStdString((base_ / "bin").string()));
    reaper_.setProcessChannelMode(QProcess::ForwardedChannels);
    reaper_.start(QString::fromStdString((base_ / "bin" / "reaper").string()), {});
    ASSERT_TRUE(reaper_.waitForStarted(10000));

    ASSERT_TRUE(waitFor([&] { return platform::windowExists(QStringLiteral("System Monitor for Domora")); }));
    EXPECT_TRUE(platform::windowExists(QStringLiteral("WDT for Domora")));
    ASSERT_TRUE(waitFor([&] { return fs::exists(base_ / "wdt.blk"); }));
    EXPECT_EQ(readText(base_ / "wdt.blk"), "1\r\n");
    fs::remove(base_ / "wdt.blk");
    ASSERT_TRUE(waitFor([&] { return fs::exists(base_ / "wdt.blk"); })) << "ticks go on while disabled";
    EXPECT_EQ(starts(), 0u) << "nothing is started while disabled";

    fs::remove(base_ / "wdtdisable.cfg");
    ASSERT_TRUE(waitFor([&] { return starts() == 1; })) << "the absent program is started";
    EXPECT_NE(readText(base_ / "logs" / "wdt.log").find("Executing: " + (base_ / "bin" / "helper").string()),
              std::string::npos);

    writeFile("wdtkill.cfg", "1\r\n");
    ASSERT_TRUE(reaper_.waitForFinished(20000)) << "the kill marker ends reaper";
    EXPECT_EQ(reaper_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(reaper_.exitCode(), 0);
}

} // namespace
