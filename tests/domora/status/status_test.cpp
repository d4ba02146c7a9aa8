#include "domora/status/status.h"

#include "common/fdio.h"
#include "common/text.h"
#include "common/textfile.h"
#include "domora/core/globals.h"
#include "domora/core/messages.h"
#include "domora/status/convert.h"
#include "fixtures/installation.h"
#include "frames.h"
#include "platform/system.h"
#include "support/fulldisk.h"
#include "support/tempdir.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <gtest/gtest.h>

#include <thread>

#include <map>
#include <memory>
#include <set>
#include <netinet/in.h>
#include <poll.h>
#include <fstream>
#include <random>
#include <sys/socket.h>
#include <unistd.h>
#include "support/testpaths.h"

namespace fs = std::filesystem;
using namespace domora;

namespace {

const fs::path expectedDir = fs::path(testpaths::sourceDir()) / "tests/domora/status/expected";

std::string bytesOf(const fs::path& p) { return common::readFile(p).value_or("<missing " + p.string() + ">"); }

class StatusTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        dir = installDir();
        g.path = fixture::copyInstallation(dir);
        g.smsadmins = {"48600100200"};
        g.smsreports = {"48600300400"};
        now = fixture::startTime();
        ASSERT_EQ(fixture::loadRegistry(r, g, clock()), "");
        hooks.writeBinRs232 = [this](const std::vector<std::uint8_t>& b) { sent.push_back(b); };
        hooks.stopAutoQuery = [this] { polling.push_back(-1); };
        hooks.restartAutoQuery = [this](int ms) { polling.push_back(ms); };
        hooks.runCommand = [this](int h, int l, const std::vector<std::uint8_t>& p) {
            commands.push_back({std::uint8_t(h), std::uint8_t(l), p.at(0), p.at(1)});
        };
        decoder = std::make_unique<StatusDecoder>(r, g, clock(), nullptr, hooks);
        decoder->loadTemperatureSources();
    }
    virtual fs::path installDir() { return temp_.path(); }
    NowFn clock() {
        return [this] { return now; };
    }
    DecodeResult feed(const frames::Frame& f, bool dontCheck = false) {
        return decoder->set_zn(f.buffer, f.offset, dontCheck);
    }
    std::size_t countFiles(const fs::path& d) {
        std::size_t n = 0;
        for (const auto& e : fs::recursive_directory_iterator(d))
            if (e.is_regular_file()) ++n;
        return n;
    }

    // tmpfs when there is one: the decoder syncs every file it publishes.
    support::TempDir temp_{"domora_status", support::memoryTempRoot()};
    fs::path dir;
    Globals g;
    Registry r;
    SystemClock::time_point now;
    StatusHooks hooks;
    std::unique_ptr<StatusDecoder> decoder;
    std::vector<std::vector<std::uint8_t>> sent, commands;
    std::vector<int> polling;
};

TEST(Converters, Values) {
    EXPECT_DOUBLE_EQ(gettemplm(2, 0, -27315, 10, 5000), -22.9);
    EXPECT_DOUBLE_EQ(getlight(3, 255), 0);
    EXPECT_DOUBLE_EQ(calculate_adc_value(3, 255), 100);
    EXPECT_EQ(calcindex(3, 255), 1023);
    an rec;
    rec.vcc = 5000;
    rec.RCAL[1] = -27300;
    EXPECT_EQ(getstrval(0, 0, rec), "T=-273 [C],  U=0 [V],  0 [%]");
    const std::pair<double, const char*> texts[] = {
        {21.456, "21.46"}, {21.0, "21"}, {-3.25, "-3.25"}, {21.5, "21.5"}, {-0.001, "0"}};
    for (const auto& [v, t] : texts) EXPECT_EQ(shortText(round2(v)), t) << v;
    EXPECT_EQ(fixed2(-22.9), "-22.90");
}

// Each frame, with the files it must write compared byte for byte.
TEST_F(StatusTest, FramesDecodeIntoTheirFiles) {
    struct Case {
        const char* name;
        frames::Frame frame;
        const char* stem;
        const char* device;
        std::vector<std::pair<std::string, std::string>> extra; // installation path, expected file
    };
    const Case cases[] = {
        {"kitchen",
         frames::kitchen(),
         "55-3",
         "Kitchen",
         {{"logs/Kitchen/Temps/Kitchen Sensor 1.txt", "Kitchen Sensor 1.txt"},
          {"logs/Kitchen/Temps/Kitchen Sensor 1.txtt", "Kitchen Sensor 1.txt"},
          {"logs/Kitchen/Temps/Kitchen Sensor 1.txtv", "Kitchen Sensor 1.txt"},
          {"logs/Kitchen/All/Kitchen Sensor 1.txt", "Kitchen Sensor 1.txt"},
          {"logs/Kitchen/All/Kitchen Sensor 1.txtv", "Kitchen Sensor 1.txt"},
          {"logs/Kitchen/All/Kitchen Sensor 1.tx", "Kitchen Sensor 1.txt"}}},
        {"bathroom", frames::bathroom(), "55-4", "Bathroom", {}},
        {"living", frames::living(), "55-5", "Living Room", {}},
        {"outrix",
         frames::outrix(),
         "2-1",
         "External",
         {{"logs/External/Outrix.txt", "Outrix value.txt"},
          {"logs/Outrix.txt", "Outrix value.txt"},
          {"smsout/48600100200-Alarm   Front Door .txt", "48600100200-Alarm   Front Door .txt"}}},
        {"bedroom", frames::bedroom(), "55-7", "Bedroom", {}},
        {"heating",
         frames::heating(),
         "1-1",
         "Heating",
         {{"logs/Ogrzewanie.log", "Ogrzewanie.log"},
          {"logs/Ogrzewanie.logs", "Ogrzewanie.log"},
          {"logs/Heating/heater.txt", "heater.txt"},
          {"logs/heater.txt", "heater.txt"},
          {"logs/Heating/Went.txt", "Went.txt"},
          {"logs/Heating/Kominek.txt", "Kominek.txt"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto res = feed(c.frame);
        ASSERT_TRUE(res.accepted) << res.error;
        const fs::path exp = expectedDir / c.name;
        const std::string stem = c.stem;
        EXPECT_EQ(bytesOf(dir / "logs/status" / (stem + ".sta")), bytesOf(exp / (stem + ".sta")));
        EXPECT_EQ(bytesOf(dir / "logs/status" / (stem + ".stat")), bytesOf(exp / (stem + ".sta")));
        EXPECT_EQ(bytesOf(dir / "logs/status" / (stem + ".status")), bytesOf(exp / (stem + ".status")));
        EXPECT_EQ(bytesOf(dir / "logs/status" / (stem + ".stst")), bytesOf(exp / (stem + ".status")));
        const std::string report = std::string(c.device) + ".txt";
        EXPECT_EQ(bytesOf(dir / "logs" / report), bytesOf(exp / report));
        EXPECT_EQ(bytesOf(dir / "logs" / (report + "t")), bytesOf(exp / report));
        for (const auto& [actual, expected] : c.extra)
            EXPECT_EQ(bytesOf(dir / actual), bytesOf(exp / expected)) << actual;
        const auto tcp = r.tcpQueryCopy();
        const std::string sta = bytesOf(exp / (stem + ".sta"));
        ASSERT_GE(tcp.size(), sta.size());
        EXPECT_EQ(std::string(tcp.begin(), tcp.begin() + std::ptrdiff_t(sta.size())), sta);
    }

    // Flag files of outputs and inputs.
    EXPECT_EQ(bytesOf(dir / "logs/Kitchen/Kitchen Out 1.txt"), "1\r\n");
    EXPECT_EQ(bytesOf(dir / "logs/Kitchen/All/Kitchen Ext 25.txt"), "1\r\n");
    EXPECT_FALSE(fs::exists(dir / "logs/Kitchen/Kitchen Out 2.txt"));
    EXPECT_EQ(bytesOf(dir / "logs/InputSet/Kitchen In 2.txt"), "1\r\n");
    EXPECT_TRUE(fs::exists(dir / "logs/InputSet/Bed Fast 8.txt"));
    // Heating states.
    for (const char* on : {"Radiator", "Wentilation", "Solar Pompa", "Kociol On", "Kociol - Power", "Kociol - Podajnik",
                           "Kociol - Podajnik Zew", "Heat Out 1"}) {
        EXPECT_EQ(bytesOf(dir / "logs/Heating" / (std::string(on) + ".txt")), "1\r\n") << on;
        EXPECT_TRUE(fs::exists(dir / "logs/Heating/All" / (std::string(on) + ".txt"))) << on;
    }
    for (const char* off : {"Went GWC", "Aux GWC Went", "DGP Went", "Nagrzewnica Pompa", "Kociol - Alarm"})
        EXPECT_FALSE(fs::exists(dir / "logs/Heating" / (std::string(off) + ".txt"))) << off;
    EXPECT_TRUE(fs::exists(dir / "logs/Heating/Temps/TEMP15.txt"));
    // Kitchen's channel 1 goes to the heating controller.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (std::vector<std::uint8_t>{15, 1, 1, 'T', 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(polling, (std::vector<int>{-1, 100}));
    // The external controller: security flags, movement device, keep-alive.
    EXPECT_EQ(bytesOf(dir / "logs/Alarm/Front Door.txt"), "1\r\n");
    EXPECT_TRUE(fs::exists(dir / "logs/Active/Front Door.txt"));
    EXPECT_TRUE(fs::exists(dir / "logs/SensorSet/Front Door.txt"));
    EXPECT_FALSE(fs::exists(dir / "logs/Alarm/Window.txt"));
    EXPECT_EQ(bytesOf(dir / "logs/Alarm.log"), "2026-03-01 12:00:00 :    Alarm ->    Front Door\r\n");
    EXPECT_EQ(commands, (std::vector<std::vector<std::uint8_t>>{{55, 12, 0x16, 1}, {55, 12, 0x16, 1}}));
    EXPECT_EQ(bytesOf(dir / "external.stp"), "1\r\n");
    EXPECT_EQ(countFiles(dir / "smsout"), 1u);
}

// Device files that cannot be loaded among ten: every other device's status
// is decoded and written, at start and after another such file comes while
// the program runs; the Ethernet devices are read all the same.
TEST_F(StatusTest, DevicesAroundFilesThatCannotBeLoadedKeepTheirStatus) {
    const fs::path aliases = dir / "devices aliases";
    std::ofstream(aliases / "55-4.dev", std::ios::binary | std::ios::app) << '\x01';
    common::writeLines(aliases / "55-6.dev", {"TEMPLATE_Room", "Zonar", "x", "6"}, common::Durability::Snapshot);
    common::writeLines(aliases / "55-8.dev", {"Attic", "Zonar", "55", "8", std::string(5000, 'x')},
                       common::Durability::Snapshot);
    Registry reg;
    const std::string problems = fixture::loadRegistry(reg, g, clock());
    for (const char* bad : {"55-4.dev", "55-6.dev", "55-8.dev"}) EXPECT_NE(problems.find(bad), std::string::npos) << bad;
    EXPECT_EQ(reg.ethernetdevscount, 2);
    StatusDecoder d(reg, g, clock(), nullptr, hooks);
    struct Device {
        frames::Frame frame;
        const char* stem;
        const char* name;
    };
    const Device devices[] = {{frames::kitchen(), "55-3", "Kitchen"},
                              {frames::living(), "55-5", "Living Room"},
                              {frames::outrix(false), "2-1", "External"},
                              {frames::bedroom(), "55-7", "Bedroom"},
                              {frames::heating(), "1-1", "Heating"}};
    const auto everyStatus = [&] {
        for (const Device& dev : devices) {
            SCOPED_TRACE(dev.name);
            const fs::path status = dir / "logs/status" / (std::string(dev.stem) + ".status");
            const fs::path report = dir / "logs" / (std::string(dev.name) + ".txt");
            fs::remove(status);
            fs::remove(report);
            const auto res = d.set_zn(dev.frame.buffer, dev.frame.offset, false);
            EXPECT_TRUE(res.accepted) << res.error;
            EXPECT_TRUE(fs::exists(status));
            EXPECT_EQ(common::readLines(report).value_or(std::vector<std::string>{""}).at(0).rfind(dev.name, 0), 0u);
        }
        const auto bathroom = frames::bathroom();
        EXPECT_FALSE(d.set_zn(bathroom.buffer, bathroom.offset, false).accepted);
    };
    everyStatus();
    std::ofstream(aliases / "55-9.dev", std::ios::binary) << "Cellar\r\nZonar\r\n55\r\n9\x03\r\n";
    everyStatus();
    // A status moves the time of its own device's entry only.
    const double before = toDateTime(now);
    now += std::chrono::hours(1);
    ASSERT_TRUE(d.set_zn(frames::kitchen().buffer, frames::kitchen().offset, false).accepted);
    ASSERT_EQ(reg.zonar_max, 5);
    for (int k = 0; k < reg.zonar_max; ++k)
        EXPECT_DOUBLE_EQ(reg.zns[k].recent, reg.zns[k].name == "Kitchen" ? toDateTime(now) : before) << reg.zns[k].name;
    // The external controller (2,1) beside the heating one (1,1): the low
    // address alone is no device.
    const double kitchen = toDateTime(now);
    now += std::chrono::hours(1);
    ASSERT_TRUE(d.set_zn(frames::outrix(false).buffer, frames::outrix(false).offset, false).accepted);
    for (int k = 0; k < reg.zonar_max; ++k) {
        const std::string& name = reg.zns[k].name;
        EXPECT_DOUBLE_EQ(reg.zns[k].recent, name == "External" ? toDateTime(now) : name == "Kitchen" ? kitchen : before)
            << name;
    }
}

// A device whose name can be no file name has its status decoded and
// written by its address; only the files and folders named after it are
// left out, and that is said once.
TEST_F(StatusTest, ADeviceWhoseNameNamesNoFileHasItsStatusDecoded) {
    const std::string names[] = {std::string(200, '\xB3'), "Kuchnia/Jadalnia", "..", "Kuch\tnia"};
    std::vector<std::string> said;
    const LineSink previous = setLineSink([&](const Line& l) { said.push_back(l.text); });
    const auto entries = [](const fs::path& d) {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(d)) out.insert(e.path().filename().string());
        return out;
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(common::printable(name));
        {
            std::lock_guard lock(r.mutex);
            r.zn[2].devname = name; // Kitchen's slot
            r.zn[1].devname = name; // and the external controller's
        }
        fs::remove(dir / "logs/status/55-3.status");
        fs::remove(dir / "logs/Outrix.txt");
        const auto top = entries(dir), logs = entries(dir / "logs"), here = entries(fs::current_path());
        said.clear();
        StatusDecoder d(r, g, clock(), nullptr, hooks);
        for (int round = 0; round < 2; ++round) {
            const auto res = d.set_zn(frames::kitchen().buffer, frames::kitchen().offset, false);
            EXPECT_TRUE(res.accepted) << res.error;
            const auto outrix = d.set_zn(frames::outrix(false).buffer, frames::outrix(false).offset, false);
            EXPECT_TRUE(outrix.accepted) << outrix.error;
        }
        // The controller's values beside the logs, without its own folder.
        for (const char* copy : {"Outrix.txt", "Outrix.txtv", "Outrix.tx"})
            EXPECT_EQ(bytesOf(dir / "logs" / copy), bytesOf(expectedDir / "outrix/Outrix value.txt")) << copy;
        EXPECT_EQ(entries(fs::current_path()), here);
        const auto status = common::readLines(dir / "logs/status/55-3.status");
        ASSERT_TRUE(status);
        EXPECT_EQ(status->at(0), name);
        EXPECT_EQ(bytesOf(dir / "logs/status/55-3.sta"), bytesOf(expectedDir / "kitchen/55-3.sta"));
        {
            std::lock_guard lock(r.mutex);
            EXPECT_TRUE(r.zn[2].out[0]);
            EXPECT_FALSE(r.zn[2].out[1]);
            EXPECT_TRUE(r.zn[2].out[2]);
            EXPECT_EQ(r.zn[1].currentprogram, 5);
        }
        // Once for the name, which both devices carry here.
        EXPECT_EQ(std::count_if(said.begin(), said.end(),
                                [](const std::string& l) { return l.find("cannot be a file name") != std::string::npos; }),
                  1)
            << testing::PrintToString(said);
        // The watchdog's keep-alive is named by no device.
        auto nowTop = entries(dir), topThen = top;
        nowTop.erase("external.stp");
        topThen.erase("external.stp");
        EXPECT_EQ(nowTop, topThen);
        std::set<std::string> added;
        for (const auto& e : entries(dir / "logs"))
            if (!logs.count(e)) added.insert(e);
        for (const auto& e : added)
            EXPECT_TRUE(e == "status" || e == "InputSet" || e.rfind("Outrix.t", 0) == 0 || e == "Alarm" ||
                        e == "Active" || e == "SensorSet")
                << e;
    }
    setLineSink(previous);
}

// A value file that cannot be written is said with the step that failed.
TEST(AdcVisualError, ACloseErrorIsSaidAsOne) {
    EXPECT_EQ(adcVisualError("/l/a.txt", "Error closing /l/a.txtt: Input/output error"),
              "Error closing adc visual flag file: /l/a.txt -> Error closing /l/a.txtt: Input/output error");
    EXPECT_EQ(adcVisualError("/l/a.txt", "Error writing /l/a.txtt: No space left on device"),
              "Error writing adc visual flag file: /l/a.txt -> Error writing /l/a.txtt: No space left on device");
}

// "external.stp" tells the watchdog that the bus delivers statuses: the
// external controller's where there is one, any device's where there is none.
TEST_F(StatusTest, KeepAliveFileFollowsTheExternalControllerOrAnyDeviceWithoutOne) {
    const fs::path keepAlive = dir / "external.stp";
    // This installation has one: a room status does not keep domora alive.
    ASSERT_TRUE(feed(frames::kitchen()).accepted);
    EXPECT_FALSE(fs::exists(keepAlive));
    ASSERT_TRUE(feed(frames::outrix()).accepted);
    EXPECT_EQ(bytesOf(keepAlive), "1\r\n");

    // The same installation with the flag off in the controller's device file.
    fs::remove(keepAlive);
    const fs::path devFile = dir / "devices aliases/2-1.dev";
    auto lines = common::readLines(devFile);
    ASSERT_TRUE(lines && lines->size() >= 244 && (*lines)[243] == "ON");
    (*lines)[243] = "OFF";
    std::string text;
    for (const auto& l : *lines) text += l + "\r\n";
    ASSERT_TRUE(common::writeWhole(devFile, text, common::WriteMode::Create));
    Registry plain;
    ASSERT_EQ(fixture::loadRegistry(plain, g, clock()), "");
    StatusDecoder withoutExternal(plain, g, clock(), nullptr, hooks);
    withoutExternal.loadTemperatureSources();
    const auto kitchen = frames::kitchen();
    ASSERT_TRUE(withoutExternal.set_zn(kitchen.buffer, kitchen.offset, false).accepted);
    EXPECT_EQ(bytesOf(keepAlive), "1\r\n");
}

TEST_F(StatusTest, UnchangedChannelWritesNoValueFile) {
    ASSERT_TRUE(feed(frames::kitchen()).accepted);
    const fs::path value = dir / "logs/Kitchen/Temps/Kitchen Sensor 1.txt";
    fs::remove(value);
    fs::remove(dir / "logs/Kitchen/Kitchen Out 1.txt");
    ASSERT_TRUE(feed(frames::kitchen()).accepted);
    EXPECT_FALSE(fs::exists(value));
    // A flag that went missing is made again; a present one is left alone.
    EXPECT_TRUE(fs::exists(dir / "logs/Kitchen/Kitchen Out 1.txt"));
}

// A device folder someone moves away between two statuses is made anew
// by the next one, which writes into the new folder; the moved folder keeps
// the files of the status before.
TEST_F(StatusTest, AFolderMovedAwayBetweenStatusesGetsTheNextStatusAnew) {
    ASSERT_TRUE(feed(frames::kitchen()).accepted);
    const fs::path value = "Temps/Kitchen Sensor 1.txt", flag = "Kitchen Out 1.txt";
    const std::string first = bytesOf(dir / "logs/Kitchen" / value);
    fs::rename(dir / "logs/Kitchen", dir / "logs/Kitchen moved");
    frames::Bytes record = frames::kitchen().record;
    record[3] = 7; // channel 1 changes
    const frames::Frame changed = frames::doubled(record);
    ASSERT_TRUE(feed(changed).accepted);
    EXPECT_EQ(bytesOf(dir / "logs/Kitchen moved" / value), first);
    const std::string second = bytesOf(dir / "logs/Kitchen" / value);
    EXPECT_NE(second, first);
    for (const char* copy : {"Temps/Kitchen Sensor 1.txtv", "All/Kitchen Sensor 1.txt", "All/Kitchen Sensor 1.tx"})
        EXPECT_EQ(bytesOf(dir / "logs/Kitchen" / copy), second) << copy;
    EXPECT_EQ(bytesOf(dir / "logs/Kitchen" / flag), "1\r\n");
}

// The status remembers which of its flags are absent, yet a flag it keeps
// off is removed by the next status whenever anyone else creates it, in the
// device's folder and in "All", round after round.
TEST_F(StatusTest, AFlagSomeoneElseCreatesIsRemovedByTheNextStatus) {
    const fs::path off[] = {dir / "logs/Kitchen/Kitchen Out 2.txt", dir / "logs/Kitchen/All/Kitchen Out 2.txt",
                            dir / "logs/Heating/Went GWC.txt", dir / "logs/Heating/All/Went GWC.txt",
                            dir / "logs/Heating/Kociol - Alarm.txt"};
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        for (const auto& frame : {frames::kitchen(), frames::heating(), frames::outrix()})
            ASSERT_TRUE(feed(frame).accepted);
        for (const fs::path& p : off) EXPECT_FALSE(fs::exists(p)) << p;
        // Someone else raises them, one way or another.
        for (const fs::path& p : off) {
            if (round % 2)
                ASSERT_TRUE(common::writeLines(p, {"1"}, common::Durability::Snapshot));
            else
                std::ofstream(p, std::ios::binary) << "1\r\n";
        }
    }
}

// A flag kept off that cannot be removed now is not taken for absent: once
// it can be removed (nothing new appears), the next status removes it.
TEST_F(StatusTest, AFlagThatCouldNotBeRemovedIsRemovedOnceItCan) {
    const fs::path flag = dir / "logs/Kitchen/Kitchen Out 2.txt";
    ASSERT_TRUE(feed(frames::kitchen()).accepted);
    ASSERT_FALSE(fs::exists(flag));
    std::ofstream(flag, std::ios::binary) << "1\r\n";
    auto immutable = [&](bool on) {
        common::Fd fd(::open(flag.c_str(), O_RDONLY | O_CLOEXEC));
        int flags = 0;
        if (::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0) return false;
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        return ::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags) == 0;
    };
    if (!immutable(true)) GTEST_SKIP() << "no immutable files here";
    // Whatever fails, the test's folder can be removed afterwards.
    const std::shared_ptr<void> mutableAgain(nullptr, [&](void*) { immutable(false); });
    ASSERT_TRUE(feed(frames::kitchen()).accepted);
    ASSERT_TRUE(fs::exists(flag)) << "it could not be removed";
    ASSERT_TRUE(immutable(false));
    ASSERT_TRUE(feed(frames::kitchen()).accepted);
    EXPECT_FALSE(fs::exists(flag));
}

// Spare folders an older build kept beside the installation are removed when
// the decoder starts; a ".spares" that is a link loses the link only.
TEST_F(StatusTest, AStartRemovesTheSpareFoldersAnOlderBuildLeft) {
    const fs::path spares = fs::path(g.path) / ".spares";
    for (const bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "a link" : "a folder");
        const fs::path target = linked ? dir / "elsewhere" : spares;
        fs::create_directories(target / "a1B2c3");
        std::ofstream(target / "a1B2c3" / "7", std::ios::binary) << "21.5\r\n";
        if (linked) fs::create_directory_symlink(target, spares);
        decoder = std::make_unique<StatusDecoder>(r, g, clock(), nullptr, hooks);
        EXPECT_FALSE(fs::exists(fs::symlink_status(spares)));
        if (linked) {
            EXPECT_EQ(bytesOf(target / "a1B2c3" / "7"), "21.5\r\n");
        }
        ASSERT_TRUE(feed(frames::kitchen()).accepted);
        EXPECT_FALSE(fs::exists(fs::symlink_status(spares)));
    }
}

// The same status again leaves the bytes but moves every file's time on:
// the watchdog restarts domora when "external.stp" grows old, and readers
// take a status file's time as the time of the device's last status.
TEST_F(StatusTest, TheSameStatusAgainStillMovesTheTimesOfItsFiles) {
    ASSERT_TRUE(feed(frames::outrix()).accepted);
    const char* files[] = {"external.stp", "logs/status/2-1.sta", "logs/status/2-1.stat", "logs/status/2-1.status",
                           "logs/Alarm/Front Door.txt"};
    std::map<std::string, std::pair<fs::file_time_type, std::string>> before;
    for (const char* f : files) before[f] = {fs::last_write_time(dir / f), bytesOf(dir / f)};
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(feed(frames::outrix()).accepted);
    for (const char* f : files) {
        EXPECT_EQ(bytesOf(dir / f), before[f].second) << f;
        if (std::string_view(f) != "logs/Alarm/Front Door.txt") { // a flag only says "set"
            EXPECT_GT(fs::last_write_time(dir / f), before[f].first) << f;
        }
    }
}

// The installation on a small disk that fills up: a status whose files
// cannot be written still moves the time of "external.stp", so the watchdog
// never takes a polling manager on a full disk for a hung one.
class StatusFullDiskTest : public StatusTest {
protected:
    void SetUp() override {
        disk_ = std::make_unique<support::SmallDisk>(temp_.path() / "disk", 4096);
        if (!disk_->ok()) GTEST_SKIP() << "no private tmpfs: " << disk_->error();
        StatusTest::SetUp();
    }
    void TearDown() override {
        decoder.reset();
        disk_.reset();
    }
    fs::path installDir() override { return temp_.path() / "disk" / "inst"; }
    std::unique_ptr<support::SmallDisk> disk_;
};

TEST_F(StatusFullDiskTest, TheKeepAliveMovesOnWhileTheStatusFilesCannotBeWritten) {
    ASSERT_TRUE(feed(frames::outrix()).accepted);
    const fs::path keepAlive = dir / "external.stp";
    ASSERT_TRUE(fs::exists(keepAlive));
    ASSERT_TRUE(disk_->fill());
    const auto hourAgo = SystemClock::now() - std::chrono::hours(1);
    frames::Bytes record = frames::outrix().record;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(platform::setLastWriteTime(keepAlive, hourAgo));
        record[3] = std::uint8_t(10 + i); // a channel changes: its files need space
        const auto res = feed(frames::doubled(record));
        EXPECT_NE(res.error.find(std::strerror(ENOSPC)), std::string::npos) << res.error;
        EXPECT_GT(*platform::lastWriteTime(keepAlive), SystemClock::now() - std::chrono::minutes(1));
        EXPECT_EQ(bytesOf(keepAlive), "1\r\n");
    }
    // A room's channel value that cannot be written is said with its file.
    std::vector<std::string> said;
    const LineSink previous = setLineSink([&](const Line& l) { said.push_back(l.text); });
    frames::Bytes kitchen = frames::kitchen().record;
    kitchen[3] = 7; // channel 1 changes
    feed(frames::doubled(kitchen));
    setLineSink(previous);
    EXPECT_TRUE(std::any_of(said.begin(), said.end(), [](const std::string& l) {
        return l.starts_with("Error writing adc visual flag file: ") && l.find("Kitchen Sensor 1.txt") != std::string::npos &&
               l.find(std::strerror(ENOSPC)) != std::string::npos;
    })) << testing::PrintToString(said);
    disk_->free();
    EXPECT_TRUE(feed(frames::outrix()).error.empty());
}

TEST_F(StatusTest, DamagedRepeatWritesNothing) {
    for (auto f : {frames::kitchen(), frames::bathroom(), frames::living(), frames::bedroom()}) {
        f.buffer[f.buffer.size() - 5] ^= 0x10;
        const auto res = feed(f);
        EXPECT_FALSE(res.accepted);
        EXPECT_EQ(res.error, "zle");
        EXPECT_EQ(res.filesWritten, 0u);
    }
    EXPECT_EQ(countFiles(dir / "logs/status"), 0u);
    EXPECT_FALSE(fs::exists(dir / "logs/Kitchen.txt"));
    EXPECT_FALSE(fs::exists(dir / "logs/Kitchen/Kitchen Out 1.txt"));
}

TEST_F(StatusTest, ShortAndStrangeFramesAreDropped) {
    // Without the repeat test a frame must still hold every byte read.
    auto f = frames::outrix();
    f.buffer.resize(60);
    auto res = feed(f, true);
    EXPECT_FALSE(res.accepted);
    EXPECT_NE(res.error.find("too short"), std::string::npos);
    // An address without a registry slot.
    f = frames::kitchen();
    f.buffer[1] = f.buffer[53] = 9;
    res = feed(f);
    EXPECT_FALSE(res.accepted);
    EXPECT_NE(res.error.find("(55,9)"), std::string::npos);
    EXPECT_FALSE(feed(frames::Frame{{}, {55}, 0}).accepted);
    EXPECT_FALSE(feed(frames::Frame{{}, {}, 0}).accepted);
    EXPECT_EQ(countFiles(dir / "logs/status"), 0u);
}

TEST_F(StatusTest, TemperatureSourceChannelsStayWithinTheFrame) {
    common::writeLines(dir / "temperatures.cfg", {"55,3,150;", "55,3,0;"}, common::Durability::Snapshot);
    decoder->loadTemperatureSources();
    EXPECT_EQ(decoder->TEMP[3][1], 8);
    EXPECT_EQ(decoder->TEMP[3][2], 2); // 0 is no channel: the default
    ASSERT_TRUE(feed(frames::kitchen()).accepted);
    EXPECT_EQ(decoder->temph[1] * 256 + decoder->templ[1], 3 * 256 + 255);
    EXPECT_EQ(decoder->temph[2] * 256 + decoder->templ[2], 1 * 256 + 0);
}

TEST_F(StatusTest, PollingComesBackWhenTheHeatingStepFails) {
    hooks.visualisationtherm = [](const std::string&, const std::string&, bool) { throw std::runtime_error("view"); };
    decoder = std::make_unique<StatusDecoder>(r, g, clock(), nullptr, hooks);
    const auto res = feed(frames::heating());
    EXPECT_FALSE(res.accepted);
    EXPECT_EQ(res.error, "view");
    EXPECT_EQ(polling, (std::vector<int>{-1, 100}));
}

// The example device of the text status, sent to a real UDP listener.
TEST_F(StatusTest, TextStatusFileAndDatagramAgree) {
    const int rx = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(rx, 0);
    // The settings file admits ports up to 10000.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool bound = false;
    for (int port = 7000 + ::getpid() % 2000; !bound && port < 10000; ++port) {
        addr.sin_port = htons(std::uint16_t(port));
        bound = ::bind(rx, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ASSERT_TRUE(bound);
    std::string error;
    UdpTextSender sender("127.0.0.1", ntohs(addr.sin_port), 0, &error);
    ASSERT_EQ(error, "");
    g.broadcast_disabled_text = false;
    StatusDecoder d(r, g, clock(), &sender);
    {
        std::lock_guard lock(r.mutex);
        an& k = r.zn[2];
        k.currentprogram = 2;
        k.currentprogramname = "Night";
        k.out[0] = k.out[2] = true;
        k.in[1] = true;
    }
    d.svzn(2, "");
    std::string expected = "Kitchen\r\n55\r\n3\r\n2\r\nNight\r\n101" + std::string(32, '0') + "\r\n" +
                           std::string(9, '0') + "1" + std::string(6, '0') + "\r\n";
    for (int i = 0; i < 24; ++i) expected += "0\t";
    expected += "\r\n\r\n";
    EXPECT_EQ(bytesOf(dir / "logs/status/55-3.status"), expected);
    pollfd p{rx, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    char buf[2048];
    const ssize_t n = ::recv(rx, buf, sizeof buf, 0);
    ::close(rx);
    EXPECT_EQ(std::string(buf, std::size_t(std::max<ssize_t>(n, 0))), expected);
}

TEST_F(StatusTest, ExtenderAlarmQueuesOneSmsUntilTwoMinutesPass) {
    const fs::path sms = dir / "smsout/48600100200-Alarm   Front Door .txt";
    const fs::path sent = dir / "smsout/48600100200-Alarm   Front Door .snt";
    const auto alarmAgain = [&] {
        ASSERT_TRUE(feed(frames::outrix(false)).accepted);
        ASSERT_TRUE(feed(frames::outrix(true)).accepted);
    };
    ASSERT_TRUE(feed(frames::outrix(true)).accepted);
    EXPECT_EQ(countFiles(dir / "smsout"), 1u);
    EXPECT_EQ(bytesOf(dir / "logs/Alarm/Front Door.txt"), "1\r\n");
    ASSERT_TRUE(feed(frames::outrix(false)).accepted);
    EXPECT_FALSE(fs::exists(dir / "logs/Alarm/Front Door.txt"));
    ASSERT_TRUE(feed(frames::outrix(true)).accepted);
    EXPECT_EQ(countFiles(dir / "smsout"), 1u); // the queued file still waits
    // The gateway sent it: a recent ".snt" holds the next one back.
    fs::rename(sms, sent);
    platform::setLastWriteTime(sent, now);
    now += std::chrono::seconds(30);
    alarmAgain();
    EXPECT_FALSE(fs::exists(sms));
    EXPECT_TRUE(fs::exists(sent));
    now += std::chrono::minutes(2);
    alarmAgain();
    EXPECT_FALSE(fs::exists(sent));
    EXPECT_EQ(bytesOf(sms), "48600100200\r\nAlarm: Front Door\r\n");
}

TEST_F(StatusTest, SensorFortyReachesTheReportNumbers) {
    auto f = frames::outrix();
    // Sensor 40 of extender A: alarm character 10, bit 7.
    for (std::size_t i : {std::size_t(51), std::size_t(51 + 72)}) f.buffer[i] = 0x80;
    ASSERT_TRUE(feed(f).accepted);
    EXPECT_EQ(decoder->alarmextender, 1);
    EXPECT_TRUE(decoder->wasalarm);
    // Sensor 40 has no name, so the text names only Front Door.
    EXPECT_TRUE(fs::exists(dir / "smsout/48600300400-Alarm   Front Door .txt"));
    EXPECT_TRUE(fs::exists(dir / "smsout/48600100200-Alarm   Front Door .txt"));
}

TEST_F(StatusTest, FlagWriters) {
    decoder->cr(2, "Lamp");
    EXPECT_EQ(bytesOf(dir / "logs/Kitchen/Lamp.txt"), "1\r\n");
    common::writeLines(dir / "logs/Kitchen/Lamp.txt", {"kept"}, common::Durability::Snapshot);
    decoder->cr(2, "Lamp");
    EXPECT_EQ(bytesOf(dir / "logs/Kitchen/Lamp.txt"), "kept\r\n");
    fs::remove(dir / "logs/Kitchen/Lamp.txt");
    decoder->dr(2, "Lamp"); // the mirror goes even without the flag
    EXPECT_FALSE(fs::exists(dir / "logs/Kitchen/All/Lamp.txt"));
    decoder->cr(2, "../escape");
    decoder->crin("../escape");
    EXPECT_FALSE(fs::exists(dir / "logs/escape.txt"));
    decoder->crw(2, "Note", "first");
    decoder->crw(2, "Note", "second");
    EXPECT_EQ(bytesOf(dir / "logs/Kitchen/Note.txt"), "first\r\n");
    decoder->wrstr(dir / "logs/x.txtt", "line");
    EXPECT_EQ(bytesOf(dir / "logs/x.txt"), "line\r\n");
    decoder->crfi(dir / "flag.txt");
    EXPECT_EQ(bytesOf(dir / "flag.txt"), "1\r\n");
    decoder->delfi(dir / "flag.txt");
    EXPECT_FALSE(fs::exists(dir / "flag.txt"));
    // A disabled sensor raises no flag and no text, but still logs its state.
    std::string out = "x";
    decoder->cra(1, 3, AL_ALARM, out);
    EXPECT_EQ(out, "");
    EXPECT_FALSE(fs::exists(dir / "logs/Alarm/@Garage.txt"));
    EXPECT_NE(bytesOf(dir / "logs/Alarm.log").find("@Garage"), std::string::npos);
    // Two numbers-to-be-files that are not plain names queue nothing.
    decoder->createsms("../1", "Alarm: x");
    decoder->createsms("", "Alarm: x");
    EXPECT_EQ(countFiles(dir / "smsout"), 0u);
}

// Random buffers, many of them with a registered address, must never crash.
TEST_F(StatusTest, RandomFramesNeverCrash) {
    std::mt19937 rng(12345);
    const std::uint8_t addresses[][2] = {{1, 1}, {2, 1}, {55, 3}, {55, 4}, {55, 5}, {55, 6}, {55, 7}, {7, 1}, {9, 9}};
    std::size_t accepted = 0;
    for (int i = 0; i < 1500; ++i) {
        frames::Bytes b(rng() % 260);
        for (auto& x : b) x = std::uint8_t(rng());
        const int offset = int(rng() % 5);
        if (b.size() > std::size_t(offset) + 1 && rng() % 2) {
            const auto& a = addresses[rng() % std::size(addresses)];
            b[offset] = a[0];
            b[offset + 1] = a[1];
        }
        if (rng() % 4 == 0 && b.size() > 8) { // a well-formed repeat of a random record
            const std::size_t half = b.size() / 2;
            std::copy(b.begin(), b.begin() + std::ptrdiff_t(half), b.begin() + std::ptrdiff_t(half));
        }
        g.vialinkora = rng() % 10 == 0;
        if (decoder->set_zn(b, offset, rng() % 3 == 0).accepted) ++accepted;
    }
    EXPECT_GT(accepted, 0u);
}

} // namespace

namespace {

// A datagram arriving on the text status socket is noted with its ports.
TEST(TextStatusSocket, ADatagramArrivingIsNoted) {
    std::mutex m;
    std::vector<std::string> lines;
    const auto previous = domora::setLineSink([&](const domora::Line& l) {
        std::lock_guard lock(m);
        lines.push_back(l.text);
    });
    std::string error;
    domora::UdpTextSender sender("127.0.0.1", 9, 0, &error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(sender.send("x"), ""); // the socket now has its port
    const int local = sender.localPort();
    ASSERT_GT(local, 0);
    const int tx = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(std::uint16_t(local));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::sendto(tx, "hello", 5, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 5);
    ::close(tx);
    const std::string want = "udp2 : " + std::to_string(local) + " 9";
    bool seen = false;
    for (int i = 0; i < 300 && !seen; ++i) {
        {
            std::lock_guard lock(m);
            seen = std::find(lines.begin(), lines.end(), want) != lines.end();
        }
        if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    domora::setLineSink(previous);
    EXPECT_TRUE(seen) << want;
}

} // namespace
