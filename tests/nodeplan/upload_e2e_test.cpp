// Save and upload end to end: nodeplan saves the device at 127.168.3.10
// (loopback mapping), the simulated controller there confirms the
// upload-mode event only with the key of "hsh.cfg0", and a real TFTP server
// bound to the device's address receives the HEX file.
#include "nodeplan/app/app.h"

#include "common/textfile.h"
#include "ethsim.h"
#include "fixture.h"
#include "platform/process.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using nodeplantest::readText;
using nodeplantest::writeText;

const std::string kCurrentKey = "0102030405060708A9";
const std::string kOlderKey = "F1E2D3C4B5A6978877";

class UploadEndToEnd : public nodeplantest::Installation {
protected:
    void SetUp() override {
        Installation::SetUp();
        if (::geteuid() != 0 || QStandardPaths::findExecutable("in.tftpd", {"/usr/sbin", "/sbin"}).isEmpty() ||
            QStandardPaths::findExecutable("tftp").isEmpty())
            GTEST_SKIP() << "needs root, tftpd-hpa and tftp-hpa";
        const fs::path data = fs::path(DOMORA_SOURCE_DIR) / "data";
        for (const char* f : {"comp_ethernet.bin", "Linkora.bin", "comp_eth.cfg"}) fs::copy_file(data / f, base_ / f);
        writeKey("", kCurrentKey);
        writeKey("0", kOlderKey);
        tftpRoot_ = base_ / "tftproot";
        fs::create_directories(tftpRoot_);
        fs::permissions(tftpRoot_, fs::perms::all);
    }
    void TearDown() override {
        stopTftpd();
        Installation::TearDown();
    }

    common::tcplink::LinkKey key(const std::string& hex) {
        auto material = common::KeyMaterial::fromText(readText(base_ / "keymaterial.cfg"));
        common::tcplink::LinkKey k{{}, *common::tcplink::loadPairing(material)};
        for (int i = 0; i < 9; ++i)
            k.table[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
        return k;
    }

    // The server gets its socket already bound, as from inetd: given the
    // address with -a, in.tftpd resolves it with AI_ADDRCONFIG, which finds
    // nothing where 127.0.0.1 is the only address (a network namespace of
    // its own), and it ends at once. IP_PKTINFO lets each transfer answer
    // from the device's address, the only one the client accepts. Bound
    // before the start, no request can come before the server is there.
    void startTftpd() {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(69);
        ASSERT_EQ(::inet_pton(AF_INET, "127.168.3.10", &at.sin_addr), 1);
        const int on = 1;
        ASSERT_EQ(::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on), 0);
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at), 0) << std::strerror(errno);
        tftpd_ = std::make_unique<QProcess>();
        tftpd_->setChildProcessModifier([fd] { ::dup2(fd, 0); });
        tftpd_->start(QStandardPaths::findExecutable("in.tftpd", {"/usr/sbin", "/sbin"}),
                      {"-c", "-s", QString::fromStdString(tftpRoot_.string())});
        const bool started = tftpd_->waitForStarted(10000);
        ::close(fd);
        ASSERT_TRUE(started);
    }
    void stopTftpd() {
        if (!tftpd_) return;
        tftpd_->kill();
        tftpd_->waitForFinished(10000);
        tftpd_.reset();
        // The server forks a child per transfer, which can outlive it; those
        // children carry this test's private folder on their command line.
        for (const auto& e : fs::directory_iterator("/proc")) {
            const std::string pid = e.path().filename().string();
            if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
            std::string cmd = readText(e.path() / "cmdline");
            std::replace(cmd.begin(), cmd.end(), '\0', ' ');
            if (cmd.find("in.tftpd") != std::string::npos && cmd.find(tftpRoot_.string()) != std::string::npos)
                ::kill(std::stoi(pid), SIGKILL);
        }
    }

    QStringList messages_;
    fs::path tftpRoot_;
    std::unique_ptr<QProcess> tftpd_;
    support::EnvGuard loopback_{"DOMORA_LOOPBACK_DEVICES", "1"};
};

TEST_F(UploadEndToEnd, RetriesWithTheKeyHistoryAndTheServerGetsTheHexFile) {
    ethsim::Config cfg;
    cfg.key = key(kOlderKey);
    ethsim::Controller sim(cfg);
    QString error;
    ASSERT_TRUE(sim.listen(QHostAddress("127.168.3.10"), 9876, &error)) << error.toStdString();
    startTftpd();

    nodeplan::App app(base_, {"/a:003010"}, nodeplan::BuildTraits::current(),
                      [this](const QString& m) { messages_ << m; });
    app.form().activate();
    ASSERT_GE(app.form().deviceImage.findconfigparam("AbRaCaDaB"), 1);
    const int keyAt = app.form().deviceImage.ConfigParams[app.form().deviceImage.findconfigparam("AbRaCaDaB")].Addr;
    ASSERT_GT(keyAt, 0);
    app.form().Password->setText("secret");

    QSignalSpy finished(&app.uploader(), &nodeplan::link::Uploader::uploadFinished);
    app.SaveSettingsClick();
    ASSERT_TRUE(nodeplantest::waitUntil([&] { return finished.size() == 1; }, 120000));

    // hsh.cfg was refused, hsh.cfg0 confirmed the upload mode; its key stays.
    EXPECT_GE(sim.rejected(), 1);
    EXPECT_EQ(app.uploader().retries(), 1);
    EXPECT_EQ(app.state().key.table, key(kOlderKey).table);
    ASSERT_EQ(sim.events().size(), 1u);
    auto material = common::KeyMaterial::fromText(readText(base_ / "keymaterial.cfg"));
    const auto guard = common::ImageScramblers::create(material)->uploadGuard();
    EXPECT_TRUE(ethsim::isUploadModeEvent(sim.events()[0], guard));
    EXPECT_EQ(sim.events()[0][0], 3);
    EXPECT_EQ(sim.events()[0][1], 10);

    // The server holds the HEX file of the device folder, byte for byte.
    const std::string hex = readText(base_ / "003010/003010.hex");
    ASSERT_FALSE(hex.empty());
    EXPECT_EQ(readText(tftpRoot_ / "003010.hex"), hex);
    EXPECT_TRUE(fs::exists(base_ / "003010/upload.txt"));
    EXPECT_EQ(common::readLines(base_ / "003010/003010.bat")->size(), 6u);
    EXPECT_EQ(common::readLines(base_ / "003010/003010.dcf")->size(), 59u);
    EXPECT_EQ(readText(base_ / "devs/003010.cfg"), "003010\r\n003010\r\nEZN\r\n");

    // Unscrambled, the uploaded image carries the current key where the
    // template had its label, and the password in the configuration block.
    std::vector<std::uint8_t> image;
    for (const std::string& line : common::splitLines(hex))
        if (line.size() > 11 && line.substr(7, 2) == "00")
            for (std::size_t i = 9; i + 2 < line.size(); i += 2)
                image.push_back(static_cast<std::uint8_t>(std::stoi(line.substr(i, 2), nullptr, 16)));
    common::ImageScramblers::create(material)->unscrambleimage(image);
    ASSERT_GT(image.size(), static_cast<std::size_t>(keyAt + 9));
    const auto current = key(kCurrentKey).table;
    EXPECT_EQ(std::vector<std::uint8_t>(image.begin() + keyAt, image.begin() + keyAt + 9),
              std::vector<std::uint8_t>(current.begin(), current.end()));
    const int cfgAt = app.form().deviceImage.ConfigParams[1].Addr;
    EXPECT_EQ(std::string(image.begin() + cfgAt + 28, image.begin() + cfgAt + 34), "secret");
}

TEST_F(UploadEndToEnd, WithoutServerUploadTxtHoldsTheClientsError) {
    ethsim::Config cfg;
    cfg.key = key(kCurrentKey);
    ethsim::Controller sim(cfg);
    QString error;
    ASSERT_TRUE(sim.listen(QHostAddress("127.168.3.10"), 9876, &error)) << error.toStdString();

    nodeplan::App app(base_, {"/a:003010"}, nodeplan::BuildTraits::current(),
                      [this](const QString& m) { messages_ << m; });
    app.form().activate();
    QSignalSpy finished(&app.uploader(), &nodeplan::link::Uploader::uploadFinished);
    app.SaveSettingsClick();
    ASSERT_TRUE(nodeplantest::waitUntil([&] { return finished.size() == 1; }, 120000));
    EXPECT_EQ(app.uploader().retries(), 0);
    const std::string out = readText(base_ / "003010/upload.txt");
    EXPECT_NE(out.find("timed out"), std::string::npos) << out;
    EXPECT_TRUE(app.form().Memo1->toPlainText().contains("Upload: Transfer timed out"));
}

// No device answers and no older key exists: the current key comes back and
// the transfer runs anyway.
TEST_F(UploadEndToEnd, NoConfirmationWithAnyKeyRestoresTheCurrentKey) {
    ethsim::Config cfg;
    cfg.key = key("000000000000000001");
    ethsim::Controller sim(cfg);
    QString error;
    ASSERT_TRUE(sim.listen(QHostAddress("127.168.3.10"), 9876, &error)) << error.toStdString();
    writeText(base_ / "bin/tftp.cfg", "/bin/echo sent %file% to %HOST%\r\n");

    nodeplan::App app(base_, {"/a:003010"}, nodeplan::BuildTraits::current(),
                      [this](const QString& m) { messages_ << m; });
    app.form().activate();
    QSignalSpy finished(&app.uploader(), &nodeplan::link::Uploader::uploadFinished);
    app.SaveSettingsClick();
    ASSERT_TRUE(nodeplantest::waitUntil([&] { return finished.size() == 1; }, 120000));
    EXPECT_EQ(app.uploader().retries(), 1);
    EXPECT_EQ(sim.events().size(), 0u);
    EXPECT_EQ(app.state().key.table, key(kCurrentKey).table);
    EXPECT_EQ(readText(base_ / "003010/upload.txt"), "sent 003010.hex to 127.168.3.10\n");
}

} // namespace

namespace {

// A new address in the same save: the files follow the new address, the
// upload goes to the device where it still is.
TEST_F(UploadEndToEnd, NewAddressUploadsToTheOldOne) {
    ethsim::Config cfg;
    cfg.key = key(kCurrentKey);
    ethsim::Controller sim(cfg);
    QString error;
    ASSERT_TRUE(sim.listen(QHostAddress("127.168.3.10"), 9876, &error)) << error.toStdString();
    writeText(base_ / "bin/tftp.cfg", "/bin/echo sent %file% to %HOST%\r\n");

    nodeplan::App app(base_, {"/a:003010"}, nodeplan::BuildTraits::current(),
                      [this](const QString& m) { messages_ << m; });
    app.form().activate();
    app.form().ip1->setText("192.168.3.11");
    QSignalSpy finished(&app.uploader(), &nodeplan::link::Uploader::uploadFinished);
    app.SaveSettingsClick();
    ASSERT_TRUE(nodeplantest::waitUntil([&] { return finished.size() == 1; }, 120000));
    ASSERT_EQ(sim.events().size(), 1u);
    EXPECT_EQ(sim.events()[0][1], 10);
    EXPECT_EQ(readText(base_ / "003010/upload.txt"), "sent 003011.hex to 127.168.3.10\n");
    EXPECT_EQ(readText(base_ / "003010/003011.hex"), readText(base_ / "003011/003011.hex"));
    EXPECT_TRUE(fs::exists(base_ / "003011/003011.dcf"));
    EXPECT_TRUE(fs::exists(base_ / "devs/003011.cfg"));
    EXPECT_EQ(app.state().options.code, "003011");
}

} // namespace
