// The block programming of the configuration form against a bus played by
// the test: acknowledgements, refusals and time-outs are handed in as the
// comm thread hands them in, and every timer tick is called directly, so
// whole uploads with their retries run in virtual time.
#include "domora/config/zonar_form.h"
#include "domora/config/irtab.h"
#include "domora/config/externtab.h"
#include "domora/config/rflists.h"

#include "common/busfirmware.h"
#include "common/keymaterial.h"
#include "common/textfile.h"
#include "domora/core/messages.h"
#include "domora/status/status.h"
#include "fixtures/installation.h"
#include "support/hostilefiles.h"
#include "ircapture.h"
#include "support/qt_app.h"
#include "support/tempdir.h"
#include "zonar_fixture.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <fstream>
#include "support/testpaths.h"

namespace fs = std::filesystem;
using namespace domora;

namespace {

struct Sent {
    std::vector<std::uint8_t> bytes;
    bool insertAddress;
};

class UploadTest : public ::testing::Test {
protected:
    void SetUp() override {
        support::qtApp();
        ASSERT_TRUE(dir_.valid());
        g.path = fixture::copyInstallation(dir_.path() / "base");
        fixture::copyKeyMaterial(g.path);
        common::writeLines(fs::path(g.path) / "com.cfg", {"/dev/ttyUSB3", "57600"}, common::Durability::Snapshot);
        ASSERT_EQ(fixture::loadRegistry(r, g, [] { return fixture::startTime(); }), "");
        log_.start();
        ZonarHooks h;
        h.runCommand = [this](int hi, int lo, const std::string& c) {
            commands.push_back(std::to_string(hi) + "-" + std::to_string(lo) + " " + c);
            return true;
        };
        // The device confirms every command at once.
        h.confirmations = [this](int, int) { return std::uint64_t(commands.size()); };
        h.loadTemperatures = [this] { decoder.loadTemperatureSources(); };
        h.withFlash = [this](const std::function<void(FlashState&)>& fn) { fn(flash); };
        h.write_bin_rs232 = [this](std::span<const std::uint8_t> cmd, bool insert) {
            sent.push_back({{cmd.begin(), cmd.end()}, insert});
            return true;
        };
        h.tcpGatewayEnabled = [] { return false; };
        h.autoQuery = [this](TimerMode m, int ms) { polling.emplace_back(m, ms); };
        z = domora_test::kitchenForm(g, r, std::move(h));
    }
    void TearDown() override {
        z.reset();
        log_.stop();
    }

    // What the comm thread does for each answer, then the tick that follows.
    void answer(char a) {
        if (a == 'a') {
            ++flash.index_flash_buff;
            flash.errors_events = 0;
            flash.flash_buff_next = true;
            ++flash.flash_buff_writ_ok;
            z->TimeOut->stop();
        } else if (a == 'r') {
            ++flash.flash_buff_writ_er;
            flash.flash_buff_next = true;
            ++flash.errors_events;
            z->TimeOut->stop();
        } else {
            z->TimeOutTimer();
        }
        z->SendCfgTimer();
    }
    bool saw(const std::string& part) { return log_.saw(part); }
    std::string comCfg() {
        const auto l = common::readLines(fs::path(g.path) / "com.cfg");
        return l ? l->at(0) + " " + l->at(1) : "";
    }

    support::TempDir dir_{"domora-upload"};
    Globals g;
    Registry r;
    StatusDecoder decoder{r, g, [] { return fixture::startTime(); }};
    FlashState flash;
    std::vector<Sent> sent;
    std::vector<std::pair<TimerMode, int>> polling;
    std::vector<std::string> commands;
    domora_test::LineLog log_;
    std::unique_ptr<TZonar> z;
};

// Answers to the configuration upload, one tick after each.
TEST_F(UploadTest, RetriesAndAbortsOfTheConfigurationImage) {
    struct Case {
        const char* name;
        std::string answers;
        std::size_t frames; // blocks sent in all
        bool aborted, completed;
        int index; // block the upload stands at
    };
    const Case cases[] = {
        {"fourteen refusals abort", std::string(14, 'r'), 14, true, false, 0},
        {"fourteen time-outs abort", std::string(14, 't'), 14, true, false, 0},
        {"an acknowledgement resets the count", std::string(13, 't') + "a" + std::string(13, 't'), 28, false, false, 1},
        {"refusals then the rest", std::string(13, 'r') + "aaaa", 17, false, true, 0},
        {"four acknowledgements", "aaaa", 4, false, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sent.clear();
        polling.clear();
        log_.clear();
        z->Button1Click();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_TRUE(z->uploading());
        for (char a : c.answers) answer(a);
        EXPECT_EQ(sent.size(), c.frames);
        for (const Sent& s : sent) EXPECT_TRUE(s.insertAddress);
        EXPECT_EQ(saw("Error Writing config to Device at Address (55,3)"), c.aborted);
        EXPECT_EQ(z->uploading(), !(c.aborted || c.completed));
        EXPECT_EQ(flash.index_flash_buff, c.index);
        if (c.aborted || c.completed) {
            // Polling resumes, and the tables stay idle.
            ASSERT_FALSE(polling.empty());
            EXPECT_EQ(polling.back(), std::pair(TimerMode::Start, 7000));
            EXPECT_FALSE(z->SendCfg->isActive());
            EXPECT_FALSE(z->TimeOut->isActive());
            EXPECT_TRUE(flash.flash_buff_next);
            EXPECT_EQ(flash.errors_events, 0);
            const std::size_t before = sent.size();
            z->SendCfgTimer();
            EXPECT_EQ(sent.size(), before);
        } else {
            // Stop the upload that is still running for the next case.
            for (int i = 0; i < 14; ++i) answer('r');
            EXPECT_FALSE(z->uploading());
        }
        if (c.completed) {
            // The blocks in their order: "w", "u", "W", "U", each the block built.
            const std::string tags = "wuWUwuWU";
            const std::size_t first = sent.size() - 4;
            for (std::size_t i = 0; i < 4; ++i) {
                EXPECT_EQ(sent[first + i].bytes[3], tags[i]);
                EXPECT_TRUE(std::equal(sent[first + i].bytes.begin(), sent[first + i].bytes.begin() + 255,
                                       z->upload.conf[i].begin()));
            }
        }
    }
}

// The bus speed of the saved device reaches "com.cfg" only once the device
// has the whole image.
TEST_F(UploadTest, ComCfgChangesAfterTheLastBlock) {
    z->model.box("RSspeed").setText("19200");
    z->showModel();
    z->Button1Click();
    EXPECT_EQ(z->upload.conf[0][6], 16);
    for (char a : std::string("aaa")) answer(a);
    EXPECT_EQ(comCfg(), "/dev/ttyUSB3 57600");
    answer('a');
    EXPECT_EQ(comCfg(), "/dev/ttyUSB3 19200");
    EXPECT_FALSE(z->uploading());
}

// One upload at a time: a second starter is refused and sends nothing;
// an upload of the IR tables sends the fourteen tables in their order.
TEST_F(UploadTest, OneUploadAtATimeAndTheInfraredTables) {
    z->Button1Click();
    const std::size_t before = sent.size();
    z->program_ir();
    EXPECT_EQ(sent.size(), before);
    EXPECT_TRUE(saw("IR tables to Kitchen at (55,3) refused: another upload is running (configuration image to "
                    "Kitchen at (55,3))"));
    for (int i = 0; i < 14; ++i) answer('r');
    ASSERT_FALSE(z->uploading());
    EXPECT_TRUE(saw("configuration image to Kitchen at (55,3) stopped: block 1 of 4 was refused or unanswered 14 "
                    "times in a row; 0 blocks acknowledged of 14 sent"));

    sent.clear();
    auto tables = z->upload.irTables();
    for (std::size_t i = 0; i < tables.size(); ++i) {
        tables[i]->fill(0xFF);
        (*tables[i])[0] = 254;
        (*tables[i])[3] = static_cast<std::uint8_t>(i);
    }
    z->program_ir();
    for (int i = 0; i < 14; ++i) answer('a');
    ASSERT_EQ(sent.size(), 14u);
    for (std::size_t i = 0; i < 14; ++i) EXPECT_EQ(sent[i].bytes[3], i);
    EXPECT_TRUE(saw("Write IR Settings Complete"));
    EXPECT_TRUE(saw("IR tables to Kitchen at (55,3) ended: 14 blocks acknowledged of 14 sent"));
    EXPECT_EQ(polling.back(), std::pair(TimerMode::Start, 30000));
    EXPECT_FALSE(z->uploading());
}

// "Update All" while another upload runs resets the whole programming
// state: the running upload ends and says so, the access tables go out in
// full, polling runs again at the end, and later uploads of the run work.
TEST_F(UploadTest, UpdateAllDuringAnUploadEndsItAndLaterUploadsWork) {
    z->Button1Click();
    answer('a');
    ASSERT_TRUE(z->uploading());
    sent.clear();
    z->findChild<QPushButton*>("Button13")->click();
    EXPECT_TRUE(saw("configuration image to Kitchen at (55,3) stopped: Update All started anew; 1 block "
                    "acknowledged of 2 sent"));
    for (int i = 0; i < 14; ++i) answer('a');
    ASSERT_EQ(sent.size(), 14u);
    const auto tables = z->upload.irTables();
    for (std::size_t i = 0; i < 14; ++i)
        EXPECT_TRUE(std::equal(tables[i]->begin(), tables[i]->end(), sent[i].bytes.begin())) << i;
    EXPECT_TRUE(saw("IR tables to Kitchen at (55,3) ended: 14 blocks acknowledged of 14 sent"));
    EXPECT_EQ(polling.back(), std::pair(TimerMode::Start, 30000));
    EXPECT_FALSE(z->uploading());

    sent.clear();
    z->findChild<QPushButton*>("Button24")->click();
    for (int i = 0; i < 5; ++i) answer('a');
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_TRUE(saw("profiles to Kitchen at (55,3) ended: 5 blocks acknowledged of 5 sent"));
    EXPECT_EQ(polling.back(), std::pair(TimerMode::Start, 1200));
}

// An upload cut by a kill leaves "upload.run": the next start says which
// device's upload was cut; an upload that ends removes the trace, and one
// that runs at the deferred start step is not taken for a cut one.
TEST_F(UploadTest, AnUploadCutByAKillIsReportedAtTheNextStart) {
    z->Button1Click();
    answer('a');
    ASSERT_TRUE(z->uploading());
    const fs::path trace = fs::path(g.path) / "upload.run";
    ASSERT_TRUE(fs::exists(trace));
    // Gone without an ending, as under a kill.
    ZonarHooks h;
    h.withFlash = [this](const std::function<void(FlashState&)>& fn) { fn(flash); };
    h.write_bin_rs232 = [this](std::span<const std::uint8_t> cmd, bool insert) {
        sent.push_back({{cmd.begin(), cmd.end()}, insert});
        return true;
    };
    h.runCommand = [](int, int, const std::string&) { return true; };
    h.autoQuery = [this](TimerMode m, int ms) { polling.emplace_back(m, ms); };
    z = domora_test::kitchenForm(g, r, h);
    flash = FlashState{};
    log_.clear();
    z->doinitialstuff();
    EXPECT_TRUE(saw("The upload of configuration image to Kitchen at (55,3) was cut when domora stopped"));
    z->Button24Click();
    for (int i = 0; i < 5; ++i) answer('a');
    EXPECT_FALSE(z->uploading());
    EXPECT_FALSE(fs::exists(trace));
    z = domora_test::kitchenForm(g, r, h);
    log_.clear();
    // An upload of this run, running when the deferred start step comes, is
    // no cut one.
    z->Button1Click();
    answer('a');
    ASSERT_TRUE(z->uploading());
    ASSERT_TRUE(fs::exists(trace));
    z->doinitialstuff();
    EXPECT_FALSE(saw("was cut"));
}

// The firmware file of each kind of device.
TEST(FirmwareFile, NamedByAddressAndProcessor) {
    struct Case {
        int h, l;
        const char* name;
    };
    for (const Case& c : {Case{1, 1, "therm_18F8723.bin"}, Case{254, 254, "ethcomm_18F8723.bin"},
                          Case{254, 5, "ethcomp_18F8723.bin"}, Case{55, 55, "comp_18F8723.bin"}})
        EXPECT_EQ(firmwareFileName(c.h, c.l, "18F8723"), c.name);
}

// A firmware upload: the file read and descrambled, "eFCLR" first, the
// block headers with their pages, the last block padded, "ePROK" at the end.
TEST_F(UploadTest, FirmwareBlocksAndTheirEnd) {
    const auto keys = common::loadKeyMaterial(g.path);
    const auto scrambler = common::BusFirmwareScrambler::create(keys);
    ASSERT_TRUE(scrambler);
    std::vector<std::uint8_t> image(518 * 248 + 10); // 519 blocks, the most a file holds
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    auto stored = image;
    scrambler->encrypt_firmw(stored);
    const fs::path prc = fs::path(g.path) / "devices aliases/55-3.prc";
    common::writeLines(prc, {"18F8722"}, common::Durability::Snapshot);
    auto write = [&](std::size_t length) {
        std::ofstream f(fs::path(g.path) / "comp_18F8722.bin", std::ios::binary | std::ios::trunc);
        const char len[3] = {char(length >> 16), char(length >> 8), char(length)};
        f.write(len, 3);
        f.write(reinterpret_cast<const char*>(stored.data()), std::streamsize(std::min(stored.size(), length)));
    };
    // A stored length that disagrees with the file: nothing is sent.
    write(image.size() + 5);
    z->Button22Click();
    EXPECT_TRUE(commands.empty());
    EXPECT_TRUE(saw("is damaged"));
    EXPECT_FALSE(z->uploading());

    write(image.size());
    z->Button22Click();
    EXPECT_EQ(commands, std::vector<std::string>{"55-3 eFCLR"});
    ASSERT_TRUE(z->uploading());
    z->SendCfgTimer();
    const int total = static_cast<int>(image.size() / 248 + 1);
    for (int i = 0; i < total; ++i) answer('a');
    ASSERT_EQ(sent.size(), std::size_t(total));
    for (int i = 0; i < total; ++i) {
        std::vector<std::uint8_t> f = sent[std::size_t(i)].bytes;
        EXPECT_FALSE(sent[std::size_t(i)].insertAddress);
        ASSERT_EQ(f.size(), 256u);
        EXPECT_EQ(f[0], 253);
        EXPECT_EQ(f[1], 55);
        EXPECT_EQ(f[2], 3);
        EXPECT_EQ(f[3], 0xFF);
        EXPECT_EQ(f[4], i < 256 ? 0xFD : i < 512 ? 0xFE : 0xFF) << i;
        EXPECT_EQ(f[5], i % 256);
        scrambler->load_decrypt(f);
        for (int k = 0; k < 248; ++k) {
            const std::size_t at = std::size_t(i) * 248 + std::size_t(k);
            ASSERT_EQ(f[6 + std::size_t(k)], at < image.size() ? image[at] : 0xFF) << i << " " << k;
        }
    }
    EXPECT_EQ(sent[300].bytes[4], 0xFE);
    EXPECT_EQ(sent[300].bytes[5], 44);
    EXPECT_EQ(sent[515].bytes[4], 0xFF);
    EXPECT_EQ(sent[515].bytes[5], 3);
    EXPECT_EQ(commands.back(), "55-3 ePROK");
    EXPECT_TRUE(saw("Firmware Upgraded Succesfully: " + std::to_string(total) + "/" + std::to_string(total)));
    EXPECT_EQ(polling.back(), std::pair(TimerMode::Start, 2100));
    EXPECT_FALSE(z->uploading());
}

// Firmware files the device must never get: each is refused with a message
// about the firmware before "eFCLR" clears the device, none is read whole,
// and a pipe or a device in the file's place blocks nothing.
TEST_F(UploadTest, FirmwareFilesRefusedBeforeTheFlashIsCleared) {
    common::writeLines(fs::path(g.path) / "devices aliases/55-3.prc", {"18F8722"}, common::Durability::Snapshot);
    const fs::path file = fs::path(g.path) / "comp_18F8722.bin";
    auto withHeader = [&](std::size_t length, std::size_t stored) {
        return [=](const fs::path& p) {
            fs::remove(p);
            std::ofstream f(p, std::ios::binary);
            f << char(length >> 16) << char(length >> 8) << char(length) << std::string(stored, '\x5A');
        };
    };
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* why;
    };
    std::vector<Case> cases;
    for (const auto& h : support::hostileFiles())
        if (std::string(h.kind) != "binary") cases.push_back({h.kind, h.make, ""});
    // Consistent, but more than the device's flash holds.
    cases.push_back({"image too big", withHeader(128512, 128512), "an image of 128512 bytes does not fit in 128511"});
    cases.push_back({"header says more", withHeader(1000, 10), "it says 1000 image bytes and holds 10"});
    cases.push_back({"no header",
                     [](const fs::path& p) {
                         fs::remove(p);
                         std::ofstream(p, std::ios::binary) << "\x01\x02";
                     },
                     "holds no length"});
    const long before = support::peakMemoryKb();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.make(file);
        z->Button22Click();
        EXPECT_TRUE(commands.empty());
        EXPECT_TRUE(sent.empty());
        EXPECT_FALSE(z->uploading());
        EXPECT_TRUE(saw("Firmware not sent: firmware file " + file.string()));
        EXPECT_TRUE(saw(c.why));
        EXPECT_EQ(polling.back(), std::pair(TimerMode::Start, 7000));
    }
    if (support::kPeakMemoryIsOurs) {
        EXPECT_LT(support::peakMemoryKb() - before, 16 * 1024);
    }
}

// While a firmware upload runs over the serial bus, a frame that reads as
// an IR capture is the device's, not a capture: the logs stay unwritten and
// the capture button waits on; after the upload the next capture is taken.
TEST_F(UploadTest, CapturesWaitWhileAFirmwareUploadRuns) {
    ASSERT_FALSE(g.hubFraming);
    const auto t = bussim::readIrTiming((fs::path(testpaths::sourceDir()) / "data/ir/timings/init/2.cfg").string());
    ASSERT_TRUE(t);
    const auto frame = bussim::captureFrame(55, 3, 0, bussim::pulseDurations(*t, 0x3E3));
    const fs::path log = fs::path(g.path) / "logs/ir.txt";
    fs::remove(log);
    z->show();
    z->irTab->Button26->click();
    z->upload.flash_size = 300;
    ASSERT_TRUE(z->startFirmware(55, 3));
    z->ired(frame, 0);
    EXPECT_FALSE(fs::exists(log));
    EXPECT_EQ(z->irTab->Button26->text(), "Scan RC Code");
    z->uploads().stop("test over");
    z->ired(frame, 0);
    EXPECT_TRUE(fs::exists(log));
    EXPECT_NE(z->irTab->Button26->text(), "Scan RC Code");
}

// "Remove All" empties the remote list and restarts polling at 3000 ms;
// the "Update" after it sends a code table without a remote, holding polling
// off at 5100 ms and starting it again at 5100 ms.
TEST_F(UploadTest, RemoveAllThenUpdateSendsAnEmptyRemoteTable) {
    ExternTab& tab = *z->externTab;
    tab.ListBox6->addItem(QString::fromStdString(remoteEntry("Gate", 12, "0102030405060708")));
    tab.Button12->click();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].bytes[5], 0xFF) << "the remote is in the table";
    polling.clear();
    tab.Button11->click();
    EXPECT_EQ(tab.ListBox6->count(), 0);
    EXPECT_EQ(polling, (std::vector<std::pair<TimerMode, int>>{{TimerMode::Start, 3000}}));
    polling.clear();
    tab.Button12->click();
    ASSERT_EQ(sent.size(), 2u);
    ASSERT_EQ(sent[1].bytes.size(), 258u);
    EXPECT_TRUE(std::all_of(sent[1].bytes.begin() + 5, sent[1].bytes.begin() + 253, [](auto b) { return b == 0xFF; }));
    EXPECT_EQ(polling.front(), (std::pair{TimerMode::Stop, 5100}));
    EXPECT_EQ(polling.back(), (std::pair{TimerMode::Start, 5100}));
    EXPECT_EQ(common::readFile(fs::path(g.path) / "rf/55-3.rfn").value_or("<missing>"), "");
}

// A flash zone: plain blocks with the zone letter, no "ePROK".
TEST_F(UploadTest, FlashZoneBlocks) {
    z->upload.zone_name = 'a';
    std::fill(z->upload.buff.begin(), z->upload.buff.end(), 0xFF);
    for (int i = 0; i < 300; ++i) z->upload.buff[std::size_t(i)] = std::uint8_t(i);
    z->upload.flash_size = 300;
    z->Programm_flash_zone();
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(z->SendCfg->isActive());
    z->SendCfgTimer();
    answer('r');
    answer('a');
    answer('a');
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2].bytes[3], 'a');
    EXPECT_EQ(sent[2].bytes[4], 1);
    EXPECT_EQ(sent[2].bytes[5], 248);
    EXPECT_EQ(sent[2].bytes[5 + 52], 0xFF);
    EXPECT_TRUE(sent[2].insertAddress);
    EXPECT_TRUE(commands.empty());
    // A refused block leaves errors to report, and polling still resumes.
    EXPECT_TRUE(saw("Errors upgrading Firmware: 1/2 blocks"));
    EXPECT_EQ(polling.back(), std::pair(TimerMode::Start, 5100));
    EXPECT_FALSE(z->uploading());
}

} // namespace

namespace {

class HandlerFileErrors : public domora_test::ZonarFormTest {};

// A file the handler must write cannot be written (a folder stands in its
// place): the button ends with a results line naming the error, nothing goes
// to the device, and the form goes on working.
TEST_F(HandlerFileErrors, EachTabsButtonReportsAndReturns) {
    struct Case {
        const char* button;
        const char* blocked; // under the base directory
        const char* line;
    };
    const Case cases[] = {
        {"Button28", "ir/Kitchen.txt", "Update Codes: error writing the remote controller file: "},
        {"Button12", "rf/55-3.rfn", "Error writing rf/55-3.rfn: "},
        {"Button16", "rf/55-3.rfa", "Error writing rf/55-3.rfa: "},
        {"Button13", "rf/55-3.rfa", "Error writing rf/55-3.rfa: "},
        {"Button19", "extern.evs", "Error writing extern.evs: "},
        {"Button46", "devices aliases/55-3.acc", "Error saving the access cards: "},
        {"Button24", "devices aliases/55-3.pro", "Error saving profiles: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        auto z = make();
        const fs::path blocked = fs::path(g.path) / c.blocked;
        fs::remove_all(blocked);
        fs::create_directories(blocked / "in the way");
        lines.clear();
        frames.clear();
        if (auto* name = z->findChild<QLineEdit*>("EvName")) name->setText("Gate");
        auto* b = z->findChild<QPushButton*>(c.button);
        ASSERT_TRUE(b);
        EXPECT_NO_THROW(b->click());
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                [&](const std::string& l) { return l.rfind(c.line, 0) == 0; }))
            << (lines.empty() ? "no line" : lines.back());
        EXPECT_TRUE(frames.empty());
        EXPECT_FALSE(z->uploading());
        // Still usable: with the way cleared the same button goes on.
        fs::remove_all(blocked);
        lines.clear();
        EXPECT_NO_THROW(b->click());
        EXPECT_FALSE(std::any_of(lines.begin(), lines.end(),
                                 [&](const std::string& l) { return l.rfind(c.line, 0) == 0; }));
        z->uploads().stop("test ends");
        fs::remove_all(fs::path(g.path) / "rf");
    }
}

} // namespace
