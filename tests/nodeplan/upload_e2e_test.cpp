// Save and upload end to end: nodeplan saves the device at 127.168.3.10
// (loopback mapping), the simulated controller there confirms the
// upload-mode event only with the key of "hsh.cfg0", and a real TFTP server
// bound to the device's address receives the HEX file.
#include "support/stop.h"
#include "support/namecases.h"
#include "nodeplan/app/app.h"

#include "common/calendarrows.h"
#include "common/names.h"
#include "common/textfile.h"
#include "ethsim.h"
#include "irsynth.h"
#include "fixture.h"
#include "nodeplan/app/adcpage.h"
#include "nodeplan/app/outputspage.h"
#include "nodeplan/eventcreator/macros.h"
#include "nodeplan/pages/scheduler.h"
#include "platform/process.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTableWidget>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include "support/testpaths.h"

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
        installTemplates(kCurrentKey);
        writeKey("0", kOlderKey);
        tftpRoot_ = base_ / "tftproot";
        fs::create_directories(tftpRoot_);
        fs::permissions(tftpRoot_, fs::perms::all);
    }
    void TearDown() override {
        stopTftpd();
        Installation::TearDown();
    }

    // A simulated controller at `address` that confirms the upload mode
    // only with these key bytes; null (and the test failed) if it cannot listen.
    std::unique_ptr<ethsim::Controller> controllerAt(const std::string& hex18,
                                                     const QString& address = "127.168.3.10") {
        ethsim::Config cfg;
        cfg.key = linkKey(hex18);
        auto sim = std::make_unique<ethsim::Controller>(cfg);
        QString error;
        if (!sim->listen(QHostAddress(address), 9876, &error)) {
            ADD_FAILURE() << address.toStdString() << ": " << error.toStdString();
            return nullptr;
        }
        return sim;
    }

    // nodeplan opened on the device at `code`; its message boxes are collected.
    nodeplan::App openApp(const QString& code = "003010") {
        return nodeplan::App(base_, {"/a:" + code}, nodeplan::BuildTraits::current(),
                             [this](const QString& m) { messages_ << m; });
    }

    // The server gets its socket already bound, as from inetd: given the
    // address with -a, in.tftpd resolves it with AI_ADDRCONFIG, which finds
    // nothing where 127.0.0.1 is the only address (a network namespace of
    // its own), and it ends at once. IP_PKTINFO lets each transfer answer
    // from the device's address, the only one the client accepts. Bound
    // before the start, no request can come before the server is there.
    void startTftpd(const QString& address = "127.168.3.10") {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(69);
        ASSERT_EQ(::inet_pton(AF_INET, address.toLatin1().constData(), &at.sin_addr), 1);
        const int on = 1;
        ASSERT_EQ(::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on), 0);
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at), 0) << std::strerror(errno);
        tftpd_ = std::make_unique<QProcess>();
        support::diesWithTest(*tftpd_, [fd] { ::dup2(fd, 0); });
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
            // A process that ends while it is read is no child left to stop.
            std::string cmd;
            try {
                cmd = readText(e.path() / "cmdline");
            } catch (const std::exception&) {
                continue;
            }
            std::replace(cmd.begin(), cmd.end(), '\0', ' ');
            if (cmd.find("in.tftpd") != std::string::npos && cmd.find(tftpRoot_.string()) != std::string::npos)
                support::stop(std::stoi(pid), SIGKILL);
        }
    }

    QStringList messages_;
    fs::path tftpRoot_;
    std::unique_ptr<QProcess> tftpd_;
    support::EnvGuard loopback_{"DOMORA_LOOPBACK_DEVICES", "1"};
};

TEST_F(UploadEndToEnd, RetriesWithTheKeyHistoryAndTheServerGetsTheHexFile) {
    const auto sim = controllerAt(kOlderKey);
    ASSERT_TRUE(sim);
    startTftpd();

    nodeplan::App app = openApp();
    app.form().activate();
    ASSERT_GE(app.form().deviceImage.findconfigparam("AbRaCaDaB"), 1);
    const int keyAt = app.form().deviceImage.ConfigParams[app.form().deviceImage.findconfigparam("AbRaCaDaB")].Addr;
    ASSERT_GT(keyAt, 0);
    app.form().Password->setText("secret");

    QSignalSpy finished(&app.uploader(), &nodeplan::link::Uploader::uploadFinished);
    app.SaveSettingsClick();
    ASSERT_TRUE(nodeplantest::waitUntil([&] { return finished.size() == 1; }, 120000));

    // hsh.cfg was refused, hsh.cfg0 confirmed the upload mode; its key stays.
    EXPECT_GE(sim->rejected(), 1);
    EXPECT_EQ(app.uploader().retries(), 1);
    EXPECT_EQ(app.state().key.table, linkKey(kOlderKey).table);
    ASSERT_EQ(sim->events().size(), 1u);
    auto material = common::KeyMaterial::fromText(readText(base_ / "keymaterial.cfg"));
    const auto guard = common::ImageScramblers::create(material)->uploadGuard();
    EXPECT_TRUE(ethsim::isUploadModeEvent(sim->events()[0], guard));
    EXPECT_EQ(sim->events()[0][0], 3);
    EXPECT_EQ(sim->events()[0][1], 10);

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
    const auto current = linkKey(kCurrentKey).table;
    EXPECT_EQ(std::vector<std::uint8_t>(image.begin() + keyAt, image.begin() + keyAt + 9),
              std::vector<std::uint8_t>(current.begin(), current.end()));
    const int cfgAt = app.form().deviceImage.ConfigParams[1].Addr;
    EXPECT_EQ(std::string(image.begin() + cfgAt + 28, image.begin() + cfgAt + 34), "secret");
}

TEST_F(UploadEndToEnd, WithoutServerUploadTxtHoldsTheClientsError) {
    const auto sim = controllerAt(kCurrentKey);
    ASSERT_TRUE(sim);

    nodeplan::App app = openApp();
    app.form().activate();
    QSignalSpy finished(&app.uploader(), &nodeplan::link::Uploader::uploadFinished);
    app.SaveSettingsClick();
    ASSERT_TRUE(nodeplantest::waitUntil([&] { return finished.size() == 1; }, 120000));
    EXPECT_EQ(app.uploader().retries(), 0);
    const std::string out = readText(base_ / "003010/upload.txt");
    EXPECT_NE(out.find("timed out"), std::string::npos) << out;
    EXPECT_NE(out.find("The upload failed: Transfer timed out"), std::string::npos) << out;
    EXPECT_TRUE(app.form().Memo1->toPlainText().contains("Upload: Transfer timed out"));
}

// No device answers and no older key exists: the current key comes back and
// the transfer runs anyway.
TEST_F(UploadEndToEnd, NoConfirmationWithAnyKeyRestoresTheCurrentKey) {
    const auto sim = controllerAt("000000000000000001");
    ASSERT_TRUE(sim);
    writeText(base_ / "bin/tftp.cfg", "/bin/echo Sent 612 bytes of %file% to %HOST%\r\n");

    nodeplan::App app = openApp();
    app.form().activate();
    QSignalSpy finished(&app.uploader(), &nodeplan::link::Uploader::uploadFinished);
    app.SaveSettingsClick();
    ASSERT_TRUE(nodeplantest::waitUntil([&] { return finished.size() == 1; }, 120000));
    EXPECT_EQ(app.uploader().retries(), 1);
    EXPECT_EQ(sim->events().size(), 0u);
    EXPECT_EQ(app.state().key.table, linkKey(kCurrentKey).table);
    EXPECT_EQ(readText(base_ / "003010/upload.txt"), "Sent 612 bytes of 003010.hex to 127.168.3.10\n");
}

} // namespace

namespace {

// An installation folder named in code page bytes: the transfer's client
// runs in the device's folder there and its output is read back.
class CodePageUpload : public UploadEndToEnd {
protected:
    void SetUp() override {
        baseName_ = support::kCodePageFolder;
        UploadEndToEnd::SetUp();
    }
};

TEST_F(CodePageUpload, TheClientRunsInTheDevicesFolder) {
    const auto sim = controllerAt(kCurrentKey);
    ASSERT_TRUE(sim);
    writeText(base_ / "bin/tftp.cfg", "/bin/sh -c \"pwd >cwd.txt; echo Sent 612 bytes of $0 to $1\" %file% %HOST%\r\n");

    nodeplan::App app = openApp();
    app.form().activate();
    QSignalSpy finished(&app.uploader(), &nodeplan::link::Uploader::uploadFinished);
    app.SaveSettingsClick();
    ASSERT_TRUE(nodeplantest::waitUntil([&] { return finished.size() == 1; }, 120000))
        << messages_.join('\n').toStdString();
    EXPECT_EQ(readText(base_ / "003010/cwd.txt"), (base_ / "003010").string() + "\n");
    EXPECT_EQ(readText(base_ / "003010/upload.txt"), "Sent 612 bytes of 003010.hex to 127.168.3.10\n");
    EXPECT_EQ(app.uploader().retries(), 0);
}

// A new address in the same save: the files follow the new address, the
// upload goes to the device where it still is.
TEST_F(UploadEndToEnd, NewAddressUploadsToTheOldOne) {
    const auto sim = controllerAt(kCurrentKey);
    ASSERT_TRUE(sim);
    writeText(base_ / "bin/tftp.cfg", "/bin/echo Sent 612 bytes of %file% to %HOST%\r\n");

    nodeplan::App app = openApp();
    app.form().activate();
    app.form().ip1->setText("192.168.3.11");
    QSignalSpy finished(&app.uploader(), &nodeplan::link::Uploader::uploadFinished);
    app.SaveSettingsClick();
    ASSERT_TRUE(nodeplantest::waitUntil([&] { return finished.size() == 1; }, 120000));
    ASSERT_EQ(sim->events().size(), 1u);
    EXPECT_EQ(sim->events()[0][1], 10);
    // Taken, the new address holds everything: the transfer's output too.
    EXPECT_EQ(readText(base_ / "003011/upload.txt"), "Sent 612 bytes of 003011.hex to 127.168.3.10\n");
    EXPECT_FALSE(fs::exists(base_ / "003010"));
    EXPECT_TRUE(fs::exists(base_ / "003011/003011.dcf"));
    EXPECT_TRUE(fs::exists(base_ / "devs/003011.cfg"));
    EXPECT_EQ(app.state().options.code, "003011");
}

} // namespace

namespace {

// Every file of a folder, by its path below the folder.
std::map<std::string, std::string> filesOf(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file()) files[fs::relative(e.path(), folder).string()] = readText(e.path());
    return files;
}

// The image the TFTP server received, unscrambled.
std::vector<std::uint8_t> uploadedImage(const std::string& hex, const fs::path& base) {
    std::vector<std::uint8_t> image;
    for (const std::string& line : common::splitLines(hex))
        if (line.size() > 11 && line.substr(7, 2) == "00")
            for (std::size_t i = 9; i + 2 < line.size(); i += 2)
                image.push_back(static_cast<std::uint8_t>(std::stoi(line.substr(i, 2), nullptr, 16)));
    auto material = common::KeyMaterial::fromText(readText(base / "keymaterial.cfg"));
    common::ImageScramblers::create(material)->unscrambleimage(image);
    return image;
}

// The names of the files that differ between two trees, each with "+", "-"
// or "~" (changed).
std::string changed(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
    std::string out;
    for (const auto& [name, text] : a)
        if (!b.count(name))
            out += "-" + name + " ";
        else if (b.at(name) != text)
            out += "~" + name + " ";
    for (const auto& [name, text] : b)
        if (!a.count(name)) out += "+" + name + " ";
    return out;
}

// The things outside its folder that belong to the device at `code`.
std::map<std::string, bool> outsideFolder(const fs::path& base, const std::string& code) {
    return {{"rows", fs::exists(base / "db/events" / code)},
            {"registry", fs::exists(base / "devs" / (code + ".cfg"))},
            {"own image", fs::exists(base / (code + ".bin"))},
            {"phone description", fs::exists(base / "Mobile" / (code + ".cfg"))},
            {"phone folder", fs::exists(base / "dMobile/mobile" / code)}};
}

class AddressChange : public UploadEndToEnd {
protected:
    // A device with renamed output and ADC names (one of them Polish), a
    // scheduler row, a macro and its own image is saved once where it is,
    // then moved from 090010 to 090011 with the Save button; with `former`,
    // 090011 held another device before. The new address holds what the old
    // one held and nothing of the former device; nothing of the device is
    // left at the old address; the server gets an image that carries the
    // macro and the schedule, and the window goes on with the device at its
    // new address: its phone export, its infrared unit and its next upload.
    void moveDevice(bool former) {
        const auto sim = controllerAt(kCurrentKey, "127.168.90.10");
        ASSERT_TRUE(sim);
        startTftpd("127.168.90.10");

        const fs::path old = base_ / "090010";
        std::string outputNames = "Kitchen light\r\n\x8Cwiat\xB3o \xBF\xF3\xB3te\r\n";
        for (int n = 3; n <= 24; ++n) outputNames += "Output " + std::to_string(n) + "\r\n";
        for (int n = 25; n <= 56; ++n) outputNames += "@Output " + std::to_string(n) + "\r\n";
        writeText(old / "OutputNames.txt", outputNames);
        std::string adcNames = "Boiler sensor\r\n";
        for (int n = 2; n <= 16; ++n) adcNames += "@ADC " + std::to_string(n) + "\r\n";
        writeText(old / "AdcNames.txt", adcNames);
        ASSERT_EQ(
            nodeplan::eventcreator::saveMacro(old, {"Evening", {"Hall -> Light on"}, {"5A0A2101010000000000"}}), "");
        nodeplan::ScheduleChoice daily;
        daily.hourPos = 21;
        daily.hourText = "21";
        daily.minPos = 30;
        daily.minText = "30";
        const auto captions = common::defaultCalendarCaptions();
        const std::vector<common::CalendarRow> rows{
            nodeplan::schedulerRow("Night", "5A0A2102010000000000", "090010", "Hall", daily, captions.size(), 1)};
        ASSERT_TRUE(common::writeCalendarRows(base_, "090010", rows, captions));
        if (former) {
            writeText(base_ / "090011/OutputNames.txt", "Cellar pump\r\n");
            writeText(base_ / "090011/FormerOnly.txt", "of the cellar\r\n");
            writeText(base_ / "devs/090011.cfg", "090011\r\nCellar\r\nEZN\r\n");
            fs::copy_file(base_ / "comp_ethernet.bin", base_ / "090011.bin");
            const auto row = nodeplan::schedulerRow("Pump", "5A0B2101010000000000", "090011", "Cellar", daily,
                                                    captions.size(), 1);
            ASSERT_TRUE(common::writeCalendarRows(base_, "090011", {row, row}, captions));
        }

        nodeplan::App app = openApp("090010");
        auto& f = app.form();
        f.activate();
        // The device's own image: the template with one byte that no label
        // covers changed (the template is scrambled byte by byte).
        const auto& img = f.deviceImage;
        int mark = 64;
        auto covered = [&img](int at) {
            for (const auto& p : img.ConfigParams)
                if (p.Size > 0 && p.Addr >= 0 && at >= p.Addr && at < p.Addr + p.Size) return true;
            return false;
        };
        while (covered(mark)) ++mark;
        ASSERT_LT(mark, static_cast<int>(img.ImageLength));
        std::string own = readText(base_ / "comp_ethernet.bin");
        own[3 + mark] = static_cast<char>(own[3 + mark] ^ 0x5A);
        writeText(old.parent_path() / "090010.bin", own);
        const std::uint8_t ownByte = static_cast<std::uint8_t>(img.buffer[mark] ^ 0x5A);
        f.activate();
        ASSERT_EQ(f.deviceImage.buffer[mark], ownByte);

        QSignalSpy finished(&app.uploader(), &nodeplan::link::Uploader::uploadFinished);
        auto save = [&](int uploads) {
            f.SaveSettings->click();
            return nodeplantest::waitUntil([&] { return finished.size() == uploads || !messages_.isEmpty(); },
                                           120000) &&
                   messages_.isEmpty();
        };
        ASSERT_TRUE(save(1)) << messages_.join('\n').toStdString();
        const auto before = filesOf(old);
        ASSERT_TRUE(before.count("2MacroEvents.dxd"));
        ASSERT_TRUE(before.count("upload.txt"));

        f.ip1->setText("192.168.90.11");
        ASSERT_TRUE(save(2)) << messages_.join('\n').toStdString();

        // Nothing of the device is left at the old address, nor of the
        // former device at the new one; domora's registry lists one device.
        EXPECT_FALSE(fs::exists(old));
        for (const auto& [what, there] : outsideFolder(base_, "090010")) EXPECT_FALSE(there) << what;
        EXPECT_EQ(support::listedTexts(base_ / "devs"), std::vector<std::string>{"090011.cfg"});
        EXPECT_EQ(common::readLines(base_ / "devs/090011.cfg")->at(1), "090010");
        EXPECT_FALSE(fs::exists(base_ / ".address-090011"));
        EXPECT_EQ(readText(base_ / "090011.bin"), own);
        EXPECT_EQ(f.Memo1->toPlainText().contains("Address 090011 held the device \"Cellar\""), former);

        // Every file of the old folder is in the new one, those named after
        // the code under the new code; the event lists that name the device
        // carry its new address, nothing else differs.
        const auto moved = filesOf(base_ / "090011");
        EXPECT_FALSE(moved.count("FormerOnly.txt"));
        for (const auto& [name, text] : before) {
            SCOPED_TRACE(name);
            if (name.rfind("090010.", 0) == 0) {
                EXPECT_TRUE(moved.count("090011." + name.substr(7)));
                continue;
            }
            ASSERT_TRUE(moved.count(name));
            if (name == "upload.txt") continue;
            std::string expected;
            for (std::string line : common::splitLines(text)) {
                if (name.find('/') == std::string::npos && line.rfind("5A0A", 0) == 0) line.replace(0, 4, "5A0B");
                expected += line + "\r\n";
            }
            EXPECT_EQ(moved.at(name), expected);
        }
        for (const auto& [name, text] : moved)
            EXPECT_TRUE(before.count(name) || before.count("090010." + name.substr(std::min<std::size_t>(7, name.size()))))
                << name << " is new";
        EXPECT_EQ(common::readLines(base_ / "090011/OutputNames.txt")->at(1), "\x8Cwiat\xB3o \xBF\xF3\xB3te");
        EXPECT_EQ(common::readLines(base_ / "090011/2MacroEvents.dxd")->at(0), "5A0B680000010000000000");
        EXPECT_EQ(common::readCalendarRows(base_, "090011", captions.size(), 256).rows.size(), 1u);

        // Both upload-mode events went to the device where it was; the server
        // got the new address's HEX file, whose image holds the macro and the
        // scheduled event.
        ASSERT_EQ(sim->events().size(), 2u);
        EXPECT_EQ(sim->events()[1][1], 10);
        const std::string hex = readText(base_ / "090011/090011.hex");
        EXPECT_EQ(readText(tftpRoot_ / "090011.hex"), hex);
        const auto image = uploadedImage(hex, base_);
        const int macros = img.ConfigParams[img.findconfigparam("EvEnTsDiSk")].Addr;
        EXPECT_EQ(std::vector<std::uint8_t>(image.begin() + macros, image.begin() + macros + 5),
                  (std::vector<std::uint8_t>{0x5A, 0x0A, 0x21, 0x01, 0x01}));
        const int hour = img.ConfigParams[img.findconfigparam("FlHoUr")].Addr;
        const int event = img.ConfigParams[img.findconfigparam("FlEvEnT")].Addr;
        EXPECT_EQ(image.at(hour), 21);
        EXPECT_EQ(image.at(event), 0x21);

        // The window now shows the device at its new address with its names
        // and row, and its phone export holds them.
        EXPECT_EQ(app.state().options.code, "090011");
        EXPECT_EQ(f.DevAddres->text(), "090011");
        EXPECT_EQ(f.outputs->Roller[0]->text(), "Kitchen light");
        EXPECT_EQ(f.outputs->Roller[1]->text(), QString::fromUtf8("Światło żółte"));
        EXPECT_EQ(f.adc->ADC[0]->title(), "Boiler sensor");
        f.scheduler->UpdateData1->trigger();
        EXPECT_EQ(f.scheduler->cell(1, common::cal_Signal_Name), "Night");
        EXPECT_EQ(common::readCalendarRows(base_, "090011", captions.size(), 256).rows.size(), 1u);
        EXPECT_TRUE(fs::exists(base_ / "Mobile/090011.cfg"));
        EXPECT_EQ(common::readLines(base_ / "dMobile/mobile/090011/names/OutputNames.txt")->at(0), "Kitchen light");

        // A remote type learned now is stored in the new folder.
        fs::remove(base_ / "090011/ir/timings/23.cfg");
        fs::remove(base_ / "ir/timings/23.cfg");
        app.irUnit().builtin[23] = nodeplan::ir::RemoteTiming{};
        app.irUnit().arm(nodeplan::ir::CaptureButton::ControlSignals);
        app.irUnit().ired(ethsim::captureBlock(ethsim::pulseWidthDurations(ethsim::unknownRemote(), 0xA5C3F0), {}), true, true, "090010", f.deviceImage);
        EXPECT_NE(readText(base_ / "090011/ir/timings/23.cfg").find("LEARNED#23"), std::string::npos);
        EXPECT_FALSE(fs::exists(old));

        // The next save reaches the device at its new address and uploads
        // the device's own image.
        const auto atNew = controllerAt(kCurrentKey, "127.168.90.11");
        ASSERT_TRUE(atNew);
        stopTftpd();
        startTftpd("127.168.90.11");
        fs::remove(tftpRoot_ / "090011.hex");
        ASSERT_TRUE(save(3)) << messages_.join('\n').toStdString();
        ASSERT_EQ(atNew->events().size(), 1u);
        EXPECT_EQ(uploadedImage(readText(tftpRoot_ / "090011.hex"), base_).at(mark), ownByte);
        EXPECT_EQ(support::listedTexts(base_ / "devs"), std::vector<std::string>{"090011.cfg"});
    }
};

TEST_F(AddressChange, TakesTheDevicesFilesAlong) { moveDevice(false); }

TEST_F(AddressChange, ReplacesTheDeviceThatStoodAtTheNewAddress) { moveDevice(true); }

// A save that changes the address and then fails leaves the device where it
// was: nodeplan stays at the old address and both addresses keep every file
// as it was (a former device at the new one too); only the transfer's output
// and the log tell of it.
TEST_F(AddressChange, AFailedChangeLeavesBothAddressesAsTheyWere) {
    struct Case {
        const char* what;
        const char* tftpCfg;   // empty: the built-in client
        bool readOnlyServer;   // the server's folder cannot be written
        const char* said;      // in upload.txt
        bool plainToo;         // also a save without a new address
        bool noServer = false; // no TFTP server at the device's address
    };
    writeText(base_ / "003010/OutputNames.txt", "Kitchen light\r\n");
    writeText(base_ / "003011/FormerOnly.txt", "of the cellar\r\n");
    writeText(base_ / "devs/003011.cfg", "003011\r\nCellar\r\nEZN\r\n");
    fs::copy_file(base_ / "comp_ethernet.bin", base_ / "003011.bin");
    // Everything but the logs, the transfer's output, the phone export
    // (made anew at the end of every save) and the hub's folder (its
    // compiled macro list serves the bus addresses 1..85 as well).
    auto tree = [this] {
        auto files = filesOf(base_);
        for (auto it = files.begin(); it != files.end();)
            if (it->first.rfind("logs/", 0) == 0 || it->first.rfind("000254/", 0) == 0 ||
                it->first.rfind("Mobile/", 0) == 0 || it->first.rfind("dMobile/", 0) == 0 ||
                it->first.rfind("tftproot/", 0) == 0 || fs::path(it->first).filename() == "upload.txt")
                it = files.erase(it);
            else
                ++it;
        return files;
    };
    startTftpd();
    // The client waits long for an absent server: that case once.
    for (const Case& c : {Case{"a TFTP server that refuses the write", "", true, "Error code", true},
                          Case{"a missing local file", "tftp -v -m binary %host% -c put missing-%file%\r\n", false,
                               "No such file", true},
                          // The built-in client's trace shows that no block went out.
                          Case{"no TFTP server", "", false, "timed out", false, true}}) {
        SCOPED_TRACE(c.what);
        if (c.noServer) stopTftpd();
        const auto sim = controllerAt(kCurrentKey);
        ASSERT_TRUE(sim);
        if (*c.tftpCfg)
            writeText(base_ / "bin/tftp.cfg", c.tftpCfg);
        else
            fs::remove(base_ / "bin/tftp.cfg");
        // Read-only for the server, which runs as another user.
        fs::permissions(tftpRoot_, c.readOnlyServer ? fs::perms::owner_all | fs::perms::group_read |
                                                          fs::perms::group_exec | fs::perms::others_read |
                                                          fs::perms::others_exec
                                                    : fs::perms::all);
        for (const char* ip : {"192.168.3.10", "192.168.3.11"}) {
            SCOPED_TRACE(ip);
            if (!c.plainToo && std::string(ip) == "192.168.3.10") continue;
            messages_.clear();
            nodeplan::App app = openApp();
            auto& f = app.form();
            f.activate();
            const auto before = tree();
            fs::remove(base_ / "Mobile/003010.cfg");
            fs::remove_all(base_ / "dMobile/mobile/003010");
            f.ip1->setText(ip);
            QSignalSpy finished(&app.uploader(), &nodeplan::link::Uploader::uploadFinished);
            f.SaveSettings->click();
            ASSERT_TRUE(nodeplantest::waitUntil([&] { return finished.size() == 1; }, 120000));
            EXPECT_FALSE(finished[0][1].toBool());
            // The server holds nothing; the client's words and the verdict
            // are in upload.txt and in the memo.
            EXPECT_TRUE(fs::is_empty(tftpRoot_));
            const std::string out = readText(base_ / "003010/upload.txt");
            EXPECT_NE(out.find(c.said), std::string::npos) << out;
            EXPECT_NE(out.find("The upload failed: "), std::string::npos) << out;
            EXPECT_TRUE(f.Memo1->toPlainText().contains("The upload failed: "));
            EXPECT_FALSE(fs::exists(base_ / "003010/003010.upload.run"));
            EXPECT_EQ(app.state().options.code, "003010");
            EXPECT_EQ(f.DevAddres->text(), "003010");
            // The save ends as every save does, for the device where it is:
            // its phone export made, "Advanced Configuration" off.
            EXPECT_FALSE(f.ModificationEnabled->isChecked());
            EXPECT_TRUE(fs::exists(base_ / "Mobile/003010.cfg"));
            EXPECT_TRUE(fs::exists(base_ / "dMobile/mobile/003010"));
            EXPECT_FALSE(fs::exists(base_ / "Mobile/003011.cfg"));
            EXPECT_FALSE(fs::exists(base_ / "dMobile/mobile/003011"));
            if (std::string(ip) == "192.168.3.10") {
                EXPECT_TRUE(messages_.isEmpty()) << messages_.join('\n').toStdString();
                continue;
            }
            ASSERT_EQ(messages_.size(), 1) << messages_.join('\n').toStdString();
            EXPECT_TRUE(messages_[0].contains("did not take its new address 192.168.3.11"))
                << messages_[0].toStdString();
            EXPECT_EQ(f.ip1->text(), "192.168.3.10");
            // The former device is replaced only by a change that holds.
            EXPECT_FALSE(f.Memo1->toPlainText().contains("it is replaced")) << f.Memo1->toPlainText().toStdString();
            EXPECT_EQ(changed(before, tree()), "");
            EXPECT_FALSE(fs::exists(base_ / ".address-003011"));
        }
    }
}

// The controller never confirms the upload mode (no key fits), yet the
// server received the file: the change holds.
TEST_F(AddressChange, AnUnconfirmedUploadModeWithADeliveredTransferCommits) {
    const auto sim = controllerAt("000000000000000001");
    ASSERT_TRUE(sim);
    startTftpd();
    fs::remove(base_ / "hsh.cfg0");
    writeText(base_ / "003010/OutputNames.txt", "Kitchen light\r\n");
    nodeplan::App app = openApp();
    app.form().activate();
    app.form().ip1->setText("192.168.3.11");
    QSignalSpy finished(&app.uploader(), &nodeplan::link::Uploader::uploadFinished);
    app.form().SaveSettings->click();
    ASSERT_TRUE(nodeplantest::waitUntil([&] { return finished.size() == 1; }, 120000));
    EXPECT_GE(sim->rejected(), 1);
    EXPECT_TRUE(sim->events().empty());
    EXPECT_TRUE(messages_.isEmpty()) << messages_.join('\n').toStdString();
    EXPECT_EQ(readText(tftpRoot_ / "003011.hex"), readText(base_ / "003011/003011.hex"));
    EXPECT_FALSE(fs::exists(base_ / "003010"));
    EXPECT_EQ(support::listedTexts(base_ / "devs"), std::vector<std::string>{"003011.cfg"});
    EXPECT_EQ(common::readLine(base_ / "003011/OutputNames.txt", 0), "Kitchen light");
    EXPECT_NE(readText(base_ / "003011/upload.txt").find("Sent "), std::string::npos);
    EXPECT_FALSE(fs::exists(base_ / ".address-003011"));
    EXPECT_EQ(app.state().options.code, "003011");
}

// "Create Mobile File" pressed while the change waits for its upload: the
// export is made for the address that holds once the upload has ended, so
// a taken-back change leaves nothing at the new address.
TEST_F(AddressChange, TheMobileFileAskedForDuringTheChangeIsOfTheAddressThatHolds) {
    const auto sim = controllerAt(kCurrentKey);
    ASSERT_TRUE(sim);
    writeText(base_ / "bin/slowrefused", "#!/bin/sh\nsleep 1\necho 'Error code 2: Access violation'\n");
    fs::permissions(base_ / "bin/slowrefused", fs::perms::owner_all);
    writeText(base_ / "bin/tftp.cfg", (base_ / "bin/slowrefused").string() + " %host% %file%\r\n");
    nodeplan::App app = openApp();
    app.form().activate();
    app.form().ip1->setText("192.168.3.11");
    QSignalSpy finished(&app.uploader(), &nodeplan::link::Uploader::uploadFinished);
    app.form().SaveSettings->click();
    ASSERT_TRUE(nodeplantest::waitUntil([&] { return app.uploader().transferRunning(); }, 120000));
    app.form().Button5->click();
    EXPECT_FALSE(fs::exists(base_ / "Mobile/003011.cfg"));
    ASSERT_TRUE(nodeplantest::waitUntil([&] { return finished.size() == 1; }, 120000));
    EXPECT_FALSE(finished[0][1].toBool());
    EXPECT_FALSE(fs::exists(base_ / "Mobile/003011.cfg"));
    EXPECT_FALSE(fs::exists(base_ / "dMobile/mobile/003011"));
    EXPECT_FALSE(fs::exists(base_ / "003011"));
    EXPECT_TRUE(fs::exists(base_ / "Mobile/003010.cfg"));
    EXPECT_TRUE(fs::exists(base_ / "dMobile/mobile/003010"));
}

} // namespace

namespace {

// The stand-in TFTP client runs, started by this test's program (another
// test run on this machine may have one of its own).
bool clientRunning() {
    using namespace std::string_literals;
    for (const auto& e : fs::directory_iterator("/proc")) {
        if (readText(e.path() / "cmdline") != "/bin/sleep\0"s + "297\0"s + "3\0"s) continue;
        // The parent is the fourth field of stat, after the name in brackets.
        const std::string stat = readText(e.path() / "stat");
        const auto end = stat.rfind(')');
        if (end != std::string::npos && std::atoi(stat.c_str() + end + 4) == ::getpid()) return true;
    }
    return false;
}

// Ending the program while the TFTP client runs waits for it a while, then
// ends it, and the program goes down cleanly. Whether the controller got the
// file is then unknown: the marker tells the next start of the cut upload,
// and an address change keeps the device at both addresses, each with its
// marker, until a delivered upload at one of them settles it.
TEST_F(UploadEndToEnd, QuittingDuringTheTransferEndsTheClient) {
    const auto sim = controllerAt(kCurrentKey);
    ASSERT_TRUE(sim);
    writeText(base_ / "bin/tftp.cfg", "/bin/sleep 297 3\r\n");

    for (const char* ip : {"192.168.3.10", "192.168.3.11"}) {
        SCOPED_TRACE(ip);
        const bool change = std::string(ip) != "192.168.3.10";
        auto app = std::make_unique<nodeplan::App>(base_, QStringList{"/a:003010"}, nodeplan::BuildTraits::current(),
                                                   [this](const QString& m) { messages_ << m; });
        app->uploader().setQuitWait(100);
        app->form().activate();
        app->form().ip1->setText(ip);
        app->form().SaveSettings->click();
        ASSERT_TRUE(nodeplantest::waitUntil([&] { return app->uploader().transferRunning(); }, 120000));
        // Started is not yet running the client: the exec may still be on its way.
        ASSERT_TRUE(nodeplantest::waitUntil(clientRunning, 10000));
        // Both addresses name the upload while it runs.
        EXPECT_TRUE(fs::exists(base_ / "003010/003010.upload.run"));
        EXPECT_EQ(fs::exists(base_ / "003011/003011.upload.run"), change);
        app.reset();
        EXPECT_FALSE(clientRunning());
        // Ended, the client is judged by what it wrote: nothing, so its end is unknown.
        EXPECT_NE(readText(base_ / "003010/upload.txt").find("The end of the upload was not confirmed"),
                  std::string::npos);
        EXPECT_TRUE(fs::exists(base_ / "devs/003010.cfg"));
        EXPECT_EQ(fs::exists(base_ / "devs/003011.cfg"), change);
        EXPECT_EQ(fs::exists(base_ / "003011/003011.upload.run"), change);
        for (const char* code : {"003010", "003011"}) {
            if (!change && std::string(code) == "003011") continue;
            nodeplan::App again = openApp(code);
            EXPECT_TRUE(again.form().Memo1->toPlainText().contains("was cut when nodeplan stopped")) << code;
            EXPECT_EQ(again.form().Memo1->toPlainText().contains("was cut during its transfer"), change) << code;
            EXPECT_EQ(again.form().DevAddres->text(), code);
        }
        EXPECT_EQ(fs::exists(base_ / ".address-003011"), change);
        if (!change) continue;
        // An upload that fails says nothing about where the device is:
        // both addresses and both markers stay.
        writeText(base_ / "bin/tftp.cfg", "/bin/echo Error code 2: Access violation\r\n");
        {
            nodeplan::App failed = openApp("003011");
            failed.form().activate();
            QSignalSpy finished(&failed.uploader(), &nodeplan::link::Uploader::uploadFinished);
            failed.form().SaveSettings->click();
            ASSERT_TRUE(nodeplantest::waitUntil([&] { return finished.size() == 1; }, 120000));
            EXPECT_FALSE(finished[0][1].toBool());
        }
        EXPECT_TRUE(fs::exists(base_ / ".address-003011"));
        EXPECT_TRUE(fs::exists(base_ / "003010/003010.upload.run"));
        EXPECT_TRUE(fs::exists(base_ / "003011/003011.upload.run"));
        EXPECT_FALSE(fs::exists(base_ / "Mobile/003011.cfg"));
        // A change from either address waits; a delivered upload at the
        // old one says the device stayed there.
        writeText(base_ / "bin/tftp.cfg", "/bin/echo Sent 100 bytes in 0.1 seconds\r\n");
        nodeplan::App settle = openApp();
        settle.form().activate();
        settle.form().ip1->setText("192.168.3.12");
        messages_.clear();
        settle.form().SaveSettings->click();
        ASSERT_EQ(messages_.size(), 1);
        EXPECT_TRUE(messages_[0].contains("waits to be settled")) << messages_[0].toStdString();
        EXPECT_FALSE(fs::exists(base_ / "003012"));
        settle.form().ip1->setText("192.168.3.10");
        messages_.clear();
        QSignalSpy finished(&settle.uploader(), &nodeplan::link::Uploader::uploadFinished);
        settle.form().SaveSettings->click();
        ASSERT_TRUE(nodeplantest::waitUntil([&] { return finished.size() == 1; }, 120000));
        EXPECT_TRUE(messages_.isEmpty()) << messages_.join('\n').toStdString();
        EXPECT_FALSE(fs::exists(base_ / ".address-003011"));
        EXPECT_FALSE(fs::exists(base_ / "003011"));
        EXPECT_FALSE(fs::exists(base_ / "devs/003011.cfg"));
        EXPECT_FALSE(fs::exists(base_ / "003010/003010.upload.run"));
        EXPECT_TRUE(fs::exists(base_ / "Mobile/003010.cfg"));
    }
}

} // namespace

namespace {

// An empty password filler is refused as zonedeck refuses it: the save
// stops with the reason and nothing is built or sent.
TEST_F(UploadEndToEnd, EmptyPasswordFillerStopsTheSave) {
    std::string material = readText(base_ / "keymaterial.cfg");
    const auto at = material.find("password_filler=#");
    ASSERT_NE(at, std::string::npos);
    material.erase(at + 16, 1);
    writeText(base_ / "keymaterial.cfg", material);
    ASSERT_FALSE(common::tcplink::loadPasswordFiller(common::KeyMaterial::fromText(material)).has_value());

    nodeplan::App app = openApp();
    app.form().activate();
    app.form().SaveSettings->click();
    ASSERT_EQ(messages_.size(), 1);
    EXPECT_EQ(messages_[0], "Key material: password_filler must be one character");
    EXPECT_FALSE(fs::exists(base_ / "003010/003010.hex"));
    EXPECT_FALSE(app.uploader().Upgrade().isActive());
}

} // namespace

namespace {

// A file of the save's steps that cannot be written (a folder stands at its
// name: a page file, a state list the events are built from, or the base
// directory's state-name template where the device has none, the settings
// file, the HEX file, the transfer's output) ends the save with its error
// before anything goes to the device: no upload-mode event, no block at the
// TFTP server, no marker; an address change leaves both addresses as they
// were.
TEST_F(AddressChange, AFileOfTheSaveThatCannotBeWrittenEndsTheSaveBeforeAnythingIsSent) {
    const auto sim = controllerAt(kCurrentKey);
    ASSERT_TRUE(sim);
    startTftpd();
    writeText(base_ / "devs/003010.cfg", "003010\r\nKitchen\r\nEZN\r\n");
    struct Case {
        const char* folder;  // the folder in the way, below the base directory
        const char* missing; // the device's own file removed first, if any
    };
    for (const Case& c : {Case{"003010/AdcNames.txt", nullptr}, Case{"003010/SensorNames.txt", nullptr},
                          Case{"003010/OutputNames.txt", nullptr}, Case{"003010/outnames.txt", nullptr},
                          Case{"003010/OutputChange.txt", nullptr}, Case{"outnames.txt", "003010/outnames.txt"},
                          Case{"003010/Outputs.dxt", nullptr}, Case{"003010/003010.dcf", nullptr},
                          Case{"003010/003010.hex", nullptr}, Case{"003010/upload.txt", nullptr}})
        for (const char* ip : {"192.168.3.10", "192.168.3.11"}) {
            const std::string file = fs::path(c.folder).filename().string();
            SCOPED_TRACE(std::string(c.folder) + " " + ip);
            if (c.missing) fs::remove(base_ / c.missing);
            fs::remove_all(base_ / c.folder);
            writeText(base_ / c.folder / "kept.txt", "a folder in the way\r\n");
            nodeplan::App app = openApp();
            auto& f = app.form();
            f.activate();
            messages_.clear();
            f.ip1->setText(ip);
            f.SaveSettings->click();
            ASSERT_FALSE(messages_.isEmpty());
            // Named after the code, it is the new address's file in a change.
            QString named = QString::fromStdString(file);
            if (named.startsWith("003010.") && std::string(ip) == "192.168.3.11") named.replace(0, 6, "003011");
            EXPECT_TRUE(messages_.back().contains(named)) << messages_.join('\n').toStdString();
            // Nothing goes out, now or later.
            EXPECT_FALSE(app.uploader().sessionRunning());
            EXPECT_FALSE(app.uploader().transferRunning());
            QSignalSpy finished(&app.uploader(), &nodeplan::link::Uploader::uploadFinished);
            EXPECT_FALSE(finished.wait(1000));
            EXPECT_TRUE(sim->events().empty());
            EXPECT_EQ(sim->rejected(), 0);
            EXPECT_TRUE(fs::is_empty(tftpRoot_));
            EXPECT_FALSE(fs::is_regular_file(base_ / "003010/003010.hex"));
            EXPECT_FALSE(fs::exists(base_ / "003010/003010.upload.run"));
            // The device stays where it was, with the folder in the way.
            EXPECT_EQ(app.state().options.code, "003010");
            EXPECT_EQ(readText(base_ / c.folder / "kept.txt"), "a folder in the way\r\n");
            EXPECT_FALSE(fs::exists(base_ / "003011"));
            EXPECT_FALSE(fs::exists(base_ / "devs/003011.cfg"));
            EXPECT_FALSE(fs::exists(base_ / ".address-003011"));
            fs::remove_all(base_ / c.folder);
        }
}

// A TFTP server that takes every block and never acknowledges the last: the
// controller may have taken the settings (and its new address) or not.
// Both addresses and both cut-upload markers stay; a following save at the
// address where the controller answers settles it.
TEST_F(AddressChange, AnUnconfirmedEndKeepsBothAddressesUntilTheNextSave) {
    const auto sim = controllerAt(kCurrentKey);
    ASSERT_TRUE(sim);
    writeText(base_ / "003010/OutputNames.txt", "Kitchen light\r\n");
    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    support::diesWithTest(server);
    server.start("/usr/bin/python3", {QString::fromStdString(std::string(testpaths::sourceDir()) + "/tests/nodeplan/tftp_lastack.py"),
                                      "127.168.3.10", "69", QString::fromStdString(tftpRoot_.string())});
    QByteArray said;
    ASSERT_TRUE(nodeplantest::waitUntil([&] {
        said += server.readAllStandardOutput();
        return said.contains("listening") || server.state() == QProcess::NotRunning;
    }));
    ASSERT_TRUE(said.contains("listening"));
    {
        // A plain save first: its marker stays.
        nodeplan::App app = openApp();
        app.form().activate();
        QSignalSpy finished(&app.uploader(), &nodeplan::link::Uploader::uploadFinished);
        app.form().SaveSettings->click();
        ASSERT_TRUE(nodeplantest::waitUntil([&] { return finished.size() == 1; }, 120000));
        EXPECT_FALSE(finished[0][1].toBool());
        EXPECT_EQ(app.uploader().outcome(), nodeplan::link::Outcome::Unknown);
        EXPECT_EQ(readText(tftpRoot_ / "003010.hex"), readText(base_ / "003010/003010.hex"));
        EXPECT_TRUE(fs::exists(base_ / "003010/003010.upload.run"));
        const std::string out = readText(base_ / "003010/upload.txt");
        EXPECT_NE(out.find("The end of the upload was not confirmed"), std::string::npos) << out;
        EXPECT_EQ(out.find("tftp>"), std::string::npos) << out;
    }
    fs::remove(tftpRoot_ / "003010.hex");
    {
        nodeplan::App app = openApp();
        auto& f = app.form();
        f.activate();
        messages_.clear();
        f.ip1->setText("192.168.3.11");
        QSignalSpy finished(&app.uploader(), &nodeplan::link::Uploader::uploadFinished);
        f.SaveSettings->click();
        ASSERT_TRUE(nodeplantest::waitUntil([&] { return finished.size() == 1; }, 120000));
        EXPECT_EQ(app.uploader().outcome(), nodeplan::link::Outcome::Unknown);
        // The controller took the whole file.
        EXPECT_EQ(readText(tftpRoot_ / "003011.hex"), readText(base_ / "003011/003011.hex"));
        ASSERT_EQ(messages_.size(), 1) << messages_.join('\n').toStdString();
        EXPECT_TRUE(messages_[0].contains("may answer at 192.168.3.10 or at 192.168.3.11"))
            << messages_[0].toStdString();
        EXPECT_FALSE(messages_[0].contains("did not take")) << messages_[0].toStdString();
    }
    // Both addresses keep the device, each with its marker, the change its journal.
    for (const char* code : {"003010", "003011"}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(common::readLine(base_ / code / "OutputNames.txt", 0), "Kitchen light");
        EXPECT_TRUE(fs::exists(base_ / "devs" / (std::string(code) + ".cfg")));
        EXPECT_TRUE(fs::exists(base_ / code / (std::string(code) + ".upload.run")));
    }
    EXPECT_EQ(common::readLine(base_ / ".address-003011/journal", 2), "transferring");
    server.kill();
    server.waitForFinished(10000);
    // The real server, which runs as another user, writes the file anew.
    fs::remove(tftpRoot_ / "003011.hex");

    // The controller answers at its new address: a save there, with the
    // address unchanged, is delivered and settles the change.
    const auto atNew = controllerAt(kCurrentKey, "127.168.3.11");
    ASSERT_TRUE(atNew);
    startTftpd("127.168.3.11");
    {
        nodeplan::App app = openApp("003011");
        EXPECT_TRUE(app.form().Memo1->toPlainText().contains("was cut during its transfer"));
        app.form().activate();
        messages_.clear();
        QSignalSpy finished(&app.uploader(), &nodeplan::link::Uploader::uploadFinished);
        app.form().SaveSettings->click();
        ASSERT_TRUE(nodeplantest::waitUntil([&] { return finished.size() == 1; }, 120000));
        EXPECT_TRUE(finished[0][1].toBool()) << readText(base_ / "003011/upload.txt");
        EXPECT_TRUE(messages_.isEmpty()) << messages_.join('\n').toStdString();
    }
    EXPECT_FALSE(fs::exists(base_ / ".address-003011"));
    EXPECT_FALSE(fs::exists(base_ / "003010"));
    EXPECT_EQ(support::listedTexts(base_ / "devs"), std::vector<std::string>{"003011.cfg"});
    EXPECT_FALSE(fs::exists(base_ / "003011/003011.upload.run"));
    EXPECT_EQ(common::readLine(base_ / "003011/OutputNames.txt", 0), "Kitchen light");
}

} // namespace
