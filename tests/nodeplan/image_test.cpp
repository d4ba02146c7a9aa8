/*
 * Checks how a controller image is put together. A template is unscrambled into a buffer, layout
 * lines locate labels in it, and each located entry collects its new bytes in NewValue. The
 * editors, the configuration block and the key all fill such entries, so the layout has to be
 * loaded before them; writeValues then copies the new bytes over the labels in the buffer. Small
 * images made by hand serve where exact offsets matter, the shipped templates where label coverage
 * does.
 */
#include "nodeplan/image/devconfig.h"
#include "nodeplan/image/image.h"

#include "fixture.h"

#include "common/textfile.h"
#include "platform/process.h"

#include <QStringList>
#include "support/testpaths.h"

namespace {

namespace fs = std::filesystem;
using nodeplan::image::DeviceImage;
using nodeplantest::readText;
using nodeplantest::writeText;

// The shipped data in the source tree is only read here; tests that write files use a temporary
// directory.
const fs::path kData = fs::path(testpaths::sourceDir()) / "data";

// Built from the shipped keymaterial.cfg, because the shipped templates are read with these
// scramblers.
common::ImageScramblers scramblers() {
    auto material = common::KeyMaterial::fromText(readText(kData / "keymaterial.cfg"));
    auto s = common::ImageScramblers::create(material);
    EXPECT_TRUE(s.has_value());
    return *s;
}

// An image of the given bytes, loaded as if from a template.
DeviceImage imageOf(const std::string& bytes) {
    DeviceImage img;
    std::copy(bytes.begin(), bytes.end(), img.buffer.begin());
    // The buffer is larger than the image, so the length has to be set by hand: the check whether
    // a value fits compares with it, not with the buffer.
    img.ImageLength = bytes.size();
    return img;
}

TEST(DeviceImageTest, ShippedTemplatesCarryEveryLayoutLabelInsideTheImage) {
    const auto layout = common::readLines(kData / "comp_eth.cfg");
    ASSERT_TRUE(layout.has_value());
    for (const char* name : {"comp_ethernet.bin", "Linkora.bin"}) {
        SCOPED_TRACE(name);
        DeviceImage img;
        std::string note;
        ASSERT_TRUE(img.loaddeviceimage(kData / name, scramblers(), &note));
        EXPECT_EQ(note, "");
        EXPECT_EQ(img.ImageLength, 45007u);
        // The first byte past the image reads FF, so the loader leaves no template data beyond
        // ImageLength.
        EXPECT_EQ(img.buffer[img.ImageLength], 0xFF);
        std::vector<std::string> messages;
        img.loadLayoutLines(*layout, messages);
        EXPECT_TRUE(messages.empty()) << messages.front();
        int entries = 0;
        // Entries are counted from 1 to 100, and the first one with Size 0 ends the used part. The
        // count is compared with the number of layout lines below, so a gap in the indices would
        // show up there.
        for (int i = 1; i <= 100 && img.ConfigParams[i].Size > 0; ++i, ++entries) {
            const auto& p = img.ConfigParams[i];
            SCOPED_TRACE(p.SearchStr);
            ASSERT_GE(p.Addr, 0);
            EXPECT_LE(static_cast<std::size_t>(p.Addr + p.Size), img.ImageLength);
            // OryginalValue holds the template bytes at Addr. That they begin with the label
            // proves that the search stopped at the right place.
            EXPECT_EQ(std::string(p.OryginalValue.begin(), p.OryginalValue.begin() + p.SearchStr.size()), p.SearchStr);
        }
        EXPECT_EQ(entries, static_cast<int>(layout->size()));
        for (const char* label : {"DeVcOnFiG", "AbRaCaDaB", "HeDeRH", "FlMiN", "EventSens", "InVeRt", "EventAdc",
                                  "SeCuPrOgRaMs", "AdcLevels", "SeCuZoNeS", "Brak Zabezpieczen", "SensorNames",
                                  "EvEnTsDiSk", "SoNY_MsB", "IrExDeVmOdE", "IrExTdEv6", "MuLtIpLeTiMeS"})
            EXPECT_GT(img.findconfigparam(label), 0) << label;
        EXPECT_GT(img.findconfigparam("HeDeRH"), 1);
    }
}

// Runs the generator with the shipped layout, key material, a seed and the length 45007, and
// compares byte for byte. A change to the layout, the key material or the generator's output
// therefore needs new templates in data/ too.
TEST(DeviceImageTest, ShippedTemplatesAreWhatTheGeneratorMakes) {
    support::TempDir dir;
    struct Made {
        const char* file;
        const char* seed;
    };
    for (const Made& m : {Made{"comp_ethernet.bin", "26"}, Made{"Linkora.bin", "254"}}) {
        const fs::path out = dir.path() / m.file;
        auto r = platform::runAndWait(QString(testpaths::buildBin()) + "/nodeimage",
                                      {QString::fromStdString((kData / "comp_eth.cfg").string()),
                                       QString::fromStdString((kData / "keymaterial.cfg").string()), m.seed, "45007",
                                       QString::fromStdString(out.string())},
                                      {}, 30000);
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(readText(out), readText(kData / m.file)) << m.file;
    }
}

TEST(DeviceImageTest, TemplateFileFaults) {
    support::TempDir dir;
    DeviceImage img;
    std::string note;
    EXPECT_FALSE(img.loaddeviceimage(dir.path() / "none.bin", scramblers(), &note));
    EXPECT_EQ(note, "File not found:   " + (dir.path() / "none.bin").string());

    // A header that promises more than the file holds: the bytes present count.
    std::string bytes(20, 'A');
    std::vector<std::uint8_t> raw(bytes.begin(), bytes.end());
    scramblers().encrypt_firmw(raw);
    // The length header is three plain bytes, highest first, in front of the scrambled body: 00 00
    // 40 is 64, while only 20 bytes follow. The explicit length 3 is needed because the literal
    // starts with NUL bytes.
    writeText(dir.path() / "short.bin", std::string("\x00\x00\x40", 3) + std::string(raw.begin(), raw.end()));
    note.clear();
    ASSERT_TRUE(img.loaddeviceimage(dir.path() / "short.bin", scramblers(), &note));
    EXPECT_EQ(img.ImageLength, 20u);
    EXPECT_EQ(std::string(img.buffer.begin(), img.buffer.begin() + 20), bytes);
    EXPECT_EQ(img.buffer[20], 0xFF);
    // Loading succeeds all the same; the mismatch is told only in the note.
    EXPECT_NE(note.find("header says 64 bytes"), std::string::npos);
}

TEST(DeviceImageTest, LayoutLinesLoadLocateOrAreRefused) {
    // "DDeVcOnFiG": a counter that drops the mismatching byte would miss it.
    const std::string body = "xxDDeVcOnFiG" + std::string(300, '\0') + "TwIcE..TwIcE..EnD";
    struct Case {
        std::vector<std::string> lines;
        int index;
        int size;
        int addr;
        std::string message; // part of the one message expected, empty for none
    };
    // Fields are label, size and index, separated by tabs. In the body the label DeVcOnFiG starts
    // at 3, after "xx" and the extra D. The first TwIcE is at 2 + 10 + 300 = 312, and the second
    // one is ignored. EnD is at 326 of 329 bytes, so four bytes would end at 330 and are refused.
    // A label that is not found gets Addr -1 without a message. Three fields and 19 more tabs make
    // 22 fields, one above the limit.
    const std::vector<Case> cases = {
        {{"DeVcOnFiG\t256\t3"}, 3, 256, 3, ""},
        {{"DeVcOnFiG\t256:x\t3"}, 3, 0, 0, ""},
        {{"TwIcE\t5\t4"}, 4, 5, 312, ""},
        {{"NoSuCh\t4\t5"}, 5, 4, -1, ""},
        {{"EnD\t4\t6"}, 6, 4, -1, "does not fit the image"},
        {{"DeVcOnFiG\t9000\t7"}, 7, 0, 0, "above 8193"},
        {{"DeVcOnFiG\t256\t101"}, 101, 0, 0, "Error Parsing Config file"},
        {{"DeVcOnFiG\t256"}, 0, 0, 0, "Error Parsing Config file"},
        {{"DeVcOnFiG\t1:2:3:4:5:6\t3"}, 3, 0, 0, "more than five sizes"},
        {{"DeVcOnFiG\t256\t3" + std::string(19, '\t')}, 3, 0, 0, "more than 21 fields"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines.front());
        DeviceImage img = imageOf(body);
        std::vector<std::string> messages;
        img.loadLayoutLines(c.lines, messages);
        if (c.message.empty()) {
            EXPECT_TRUE(messages.empty());
        } else {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_NE(messages[0].find(c.message), std::string::npos) << messages[0];
        }
        // Index 101 lies past the last entry, so for that case only the message can be checked.
        if (c.index <= 100) {
            EXPECT_EQ(img.ConfigParams[c.index].Size, c.size);
            EXPECT_EQ(img.ConfigParams[c.index].Addr, c.addr);
        }
    }
}

TEST(DeviceImageTest, BlankLineEndsTheLayoutAndTheFileFallsBackToTheDefault) {
    support::TempDir dir;
    // There is no 000100.cfg in the folder, so comp_eth.cfg is taken. The blank second line is
    // reported and ends the reading; the AbRaCaDaB line after it is not loaded, although the image
    // holds that label.
    writeText(dir.path() / "comp_eth.cfg", "DeVcOnFiG\t16\t1\r\n\r\nAbRaCaDaB\t9\t2\r\n");
    DeviceImage img = imageOf("..DeVcOnFiG" + std::string(40, '\0') + "AbRaCaDaB");
    std::vector<std::string> messages;
    img.loadconfiglayout(dir.path(), "000100", messages);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("Error Parsing Config file", 0), 0u);
    EXPECT_EQ(img.ConfigParams[1].Addr, 2);
    // 0 means not found, which is why real entries start at 1.
    EXPECT_EQ(img.findconfigparam("AbRaCaDaB"), 0);

    DeviceImage none;
    messages.clear();
    none.loadconfiglayout(dir.path() / "empty", "000100", messages);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "No configuration file exists: 000100.cfg");
}

TEST(DeviceImageTest, EditorsReplaceAppendAndFillWithZeros) {
    DeviceImage img = imageOf("IpAdDrEsS" + std::string(16, '\0') + "ApN" + std::string(16, '\0'));
    std::vector<std::string> messages;
    // CfgS "." (2E) with no replacement; the APN text gets a CR (0D) suffix.
    img.loadLayoutLines({"IpAdDrEsS\t12\t1\tip1\t\t2E", "ApN\t8\t2\tAPNString\t7\t\t\t0D"}, messages);
    ASSERT_TRUE(messages.empty());
    // The lookup gets the editor name from the fourth field of a layout line; nullopt stands for
    // an editor that does not exist.
    img.syncconfigeditors([](const std::string& name) -> std::optional<std::string> {
        if (name == "ip1") return "192.168.0.1";
        if (name == "APNString") return "AT+X";
        return std::nullopt;
    });
    const auto& ip = img.ConfigParams[1].NewValue;
    EXPECT_EQ(std::string(ip.begin(), ip.begin() + 12), std::string("19216801\0\0\0\0", 12));
    const auto& apn = img.ConfigParams[2].NewValue;
    EXPECT_EQ(std::string(apn.begin(), apn.begin() + 8), std::string("AT+X\r\0\0\0", 8));
    // V is the fifth field of the layout line.
    EXPECT_EQ(img.ConfigParams[2].V, 7);

    // Values go back over their labels; the template bytes stay elsewhere.
    img.writeValues(messages);
    EXPECT_EQ(std::string(img.buffer.begin(), img.buffer.begin() + 12), std::string("19216801\0\0\0\0", 12));
    // The second label starts at 9 + 16 = 25, so its eight bytes are 25 to 32.
    EXPECT_EQ(std::string(img.buffer.begin() + 25, img.buffer.begin() + 33), std::string("AT+X\r\0\0\0", 8));
}

TEST(DeviceImageTest, DeviceConfigurationBlock) {
    DeviceImage img = imageOf("DeVcOnFiG" + std::string(300, '\0') + "AbRaCaDaB");
    std::vector<std::string> messages;
    // The block goes into the DeVcOnFiG entry and the key into the AbRaCaDaB entry, so both must
    // be located first.
    img.loadLayoutLines({"DeVcOnFiG\t256\t1", "AbRaCaDaB\t9\t2"}, messages);
    nodeplan::image::DeviceConfigInputs in;
    in.UDPPort = "port";
    in.Password = "ab";
    in.TCPAuthorisation = -1;
    in.ReportLevel = -1;
    in.alarmTime = 31;
    in.DisableGSM = true;
    in.AdditionalRollers = true;
    in.CheckBoxes[5] = true;
    in.DisableSNTP = true;
    in.timezone = "2";
    in.ip1 = "192.168.3";      // the third part is missing: "3" moves to the fourth
    in.ipmask = "255.x.255.0"; // not a number: the default octet
    in.ipgateway = "";
    nodeplan::image::builddeviceconfig(img, in, '#');
    // A reference, not a copy: the second build further down is read through it as well.
    const auto& b = img.ConfigParams[1].NewValue;
    // Inputs that cannot be used are corrected in the caller's struct: the port text becomes 6789
    // and the authorisation -1 becomes 0. In the block the port is stored low byte first, 6789 =
    // 0x1A85 giving 85 1A.
    EXPECT_EQ(in.UDPPort, "6789");
    EXPECT_EQ(b[12], 0x85);
    EXPECT_EQ(b[13], 0x1A);
    EXPECT_EQ(in.TCPAuthorisation, 0);
    EXPECT_EQ(b[0], 255);
    EXPECT_EQ(b[2], 31);
    EXPECT_EQ(b[7], 0x81);
    EXPECT_EQ(b[9], 0x80);
    EXPECT_EQ(b[15], 0x02);
    // A short password is filled with the given character up to six, then with zeros up to the ten
    // bytes of the field.
    EXPECT_EQ(std::string(b.begin() + 28, b.begin() + 38), std::string("ab####\0\0\0\0", 10));
    EXPECT_EQ(b[42], 34);
    // Octets that are missing or not numeric become 255, and an empty address becomes four of
    // them.
    EXPECT_EQ(std::vector<int>(b.begin() + 51, b.begin() + 55), (std::vector<int>{192, 168, 255, 3}));
    EXPECT_EQ(std::vector<int>(b.begin() + 55, b.begin() + 59), (std::vector<int>{255, 255, 255, 0}));
    EXPECT_EQ(std::vector<int>(b.begin() + 59, b.begin() + 63), (std::vector<int>{255, 255, 255, 255}));
    EXPECT_EQ(std::vector<int>(b.begin() + 63, b.begin() + 256), std::vector<int>(193, 0));

    // Twelve characters are cut to the ten the field holds, with no terminating zero.
    in.Password = "abcdefghijkl";
    nodeplan::image::builddeviceconfig(img, in, '#');
    EXPECT_EQ(std::string(b.begin() + 28, b.begin() + 38), "abcdefghij");

    img.encodehashkey({1, 2, 3, 4, 5, 6, 7, 8, 9});
    const auto& k = img.ConfigParams[2].NewValue;
    EXPECT_EQ(std::vector<int>(k.begin(), k.begin() + 9), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

} // namespace
