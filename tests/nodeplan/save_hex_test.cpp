// "Save and Upload Settings" of an Ethernet controller, read back from the
// HEX file it writes: what was set on the pages sits, unscrambled, at the
// labels of the layout. The simulated controller at 127.168.3.20 confirms
// the upload mode; the transfer command only echoes.
#include "nodeplan/app/adcpage.h"
#include "nodeplan/app/app.h"
#include "nodeplan/app/inputspage.h"

#include "common/textfile.h"
#include "ethsim.h"
#include "fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include "support/testpaths.h"

namespace {

namespace fs = std::filesystem;
using nodeplantest::readText;
using nodeplantest::writeText;

const std::string kKey = "0102030405060708A9";

// Intel HEX into a flat image, by the records' addresses (extended linear
// address records included); unknown or broken records fail the test.
std::vector<std::uint8_t> decodeHex(const std::string& text) {
    std::vector<std::uint8_t> out;
    std::uint32_t upper = 0;
    bool ended = false;
    for (const std::string& line : common::splitLines(text)) {
        if (line.empty()) continue;
        EXPECT_EQ(line[0], ':');
        std::vector<std::uint8_t> rec;
        for (std::size_t i = 1; i + 1 < line.size(); i += 2)
            rec.push_back(static_cast<std::uint8_t>(std::stoi(line.substr(i, 2), nullptr, 16)));
        if (rec.size() < 5 || rec.size() != rec[0] + 5u) {
            ADD_FAILURE() << "bad record " << line;
            return {};
        }
        std::uint8_t sum = 0;
        for (std::uint8_t b : rec) sum = static_cast<std::uint8_t>(sum + b);
        EXPECT_EQ(sum, 0) << line;
        const std::uint32_t addr = upper | (rec[1] << 8 | rec[2]);
        switch (rec[3]) {
        case 0x00:
            if (out.size() < addr + rec[0]) out.resize(addr + rec[0]);
            std::copy(rec.begin() + 4, rec.end() - 1, out.begin() + addr);
            break;
        case 0x01: ended = true; break;
        case 0x04: upper = static_cast<std::uint32_t>(rec[4] << 8 | rec[5]) << 16; break;
        default: ADD_FAILURE() << "unexpected record " << line;
        }
    }
    EXPECT_TRUE(ended);
    return out;
}

class SaveHexTest : public nodeplantest::Installation {
protected:
    void SetUp() override {
        Installation::SetUp();
        installTemplates(kKey);
        writeText(base_ / "bin/tftp.cfg", "/bin/echo Sent 612 bytes of %file% to %HOST%\r\n");
    }
    QStringList messages_;
    support::EnvGuard loopback_{"DOMORA_LOOPBACK_DEVICES", "1"};
};

TEST_F(SaveHexTest, ControllerPagesLandAtTheirLabelsInTheUploadedImage) {
    ethsim::Config cfg;
    cfg.key = linkKey(kKey);
    ethsim::Controller sim(cfg);
    QString error;
    ASSERT_TRUE(sim.listen(QHostAddress("127.168.3.20"), 9876, &error)) << error.toStdString();
    // One scheduler row as the scheduler page stores it: 12:30 on 15 May 2013.
    writeText(base_ / "db/events/003020/1.txt",
              "12:30\tTime\r\nx\tDate\r\nHall on\tEvent Name\r\n00142101030000000000\tDirect Event\r\n12\tHour\r\n"
              "30\tMinute\r\n2013\tYear\r\n5\tMonth\r\n15\tDay\r\n3\tDOW\r\n");

    nodeplan::App app(base_, {"/a:003020"}, nodeplan::BuildTraits::current(),
                      [this](const QString& m) { messages_ << m; });
    auto& f = app.form();
    f.activate();
    ASSERT_EQ(f.checkedKind(), nodeplan::DeviceKind::EZN);
    auto& in = *f.inputs;
    in.acceptEvent(in.ie[2], "Hall", "Light on", "00142101020000000000");
    in.inv[1]->click();
    in.inv[9]->click();
    auto& adc = *f.adc;
    adc.ADCPrograms->setCurrentRow(1);
    adc.ADCProgramsClick();
    adc.AdcL[0]->setCurrentIndex(513);
    adc.AdcH[3]->setCurrentIndex(1000);
    adc.Button3->click();
    adc.acceptEvent(adc.adchev[1], "Hall", "Hot", "00142103010000000000");

    QSignalSpy finished(&app.uploader(), &nodeplan::link::Uploader::uploadFinished);
    app.SaveSettingsClick();
    ASSERT_TRUE(nodeplantest::waitUntil([&] { return finished.size() == 1; }, 120000));
    EXPECT_EQ(readText(base_ / "003020/upload.txt"), "Sent 612 bytes of 003020.hex to 127.168.3.20\n");

    auto image = decodeHex(readText(base_ / "003020/003020.hex"));
    auto& img = f.deviceImage;
    ASSERT_GE(image.size(), img.ImageLength); // padded to whole 16-byte records
    auto material = common::KeyMaterial::fromText(readText(base_ / "keymaterial.cfg"));
    common::ImageScramblers::create(material)->unscrambleimage(image);
    auto at = [&](const char* label, std::size_t from, std::size_t count) {
        const int k = img.findconfigparam(label);
        if (k < 1) {
            ADD_FAILURE() << "no label " << label;
            return std::vector<int>{};
        }
        const std::size_t addr = static_cast<std::size_t>(img.ConfigParams[k].Addr) + from;
        if (addr + count > image.size()) {
            ADD_FAILURE() << label << " beyond the image";
            return std::vector<int>{};
        }
        return std::vector<int>(image.begin() + addr, image.begin() + addr + count);
    };
    // Input 3's event, inputs 2 and 10 inverted.
    EXPECT_EQ(at("EventSens", 20, 10), (std::vector<int>{0, 0x14, 0x21, 1, 2, 0, 0, 0, 0, 0}));
    EXPECT_EQ(at("EventSens", 10, 10), std::vector<int>(10, 0));
    EXPECT_EQ(at("InVeRt", 0, 3), (std::vector<int>{0x02, 0x02, 0}));
    // Analogue input 2's over-level event follows its under-level one.
    EXPECT_EQ(at("EventAdc", 20, 20),
              (std::vector<int>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x14, 0x21, 3, 1, 0, 0, 0, 0, 0}));
    // ADC program 2: input 1 low 513, input 4 high 1000, big-endian pairs.
    EXPECT_EQ(at("AdcLevels", 64, 2), (std::vector<int>{0x02, 0x01}));
    EXPECT_EQ(at("AdcLevels", 64 + 12 + 2, 2), (std::vector<int>{0x03, 0xE8}));
    // The scheduler row: minute, hour, day, month with day of week, year, event.
    EXPECT_EQ(at("FlMiN", 0, 1), (std::vector<int>{30}));
    EXPECT_EQ(at("FlHoUr", 0, 1), (std::vector<int>{12}));
    EXPECT_EQ(at("FlDaYm", 0, 1), (std::vector<int>{15}));
    EXPECT_EQ(at("FlMoNtH", 0, 1), (std::vector<int>{0x35}));
    EXPECT_EQ(at("FlYeAr", 0, 1), (std::vector<int>{13}));
    EXPECT_EQ(at("FlDeVaDrL", 0, 1), (std::vector<int>{0x14}));
    EXPECT_EQ(at("FlEvEnT", 0, 1), (std::vector<int>{0x21}));
    EXPECT_EQ(at("FlArG2", 0, 1), (std::vector<int>{3}));
}

} // namespace
