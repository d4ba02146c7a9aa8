/*
 * Loads a copied test installation into a Registry and checks the slots, names, created files and
 * problem text that come out. The fixture cases first change the copied files or the globals if
 * they need to, then call load(), which returns an empty string on success and otherwise a line
 * for each file set aside. After that they read the registry's arrays by fixed index, so they
 * depend on the order in which the device files are listed, and a device added to the installation
 * can shift the expected slots. Loading also writes to the copy, so several cases check the disk
 * as well as memory.
 */
#include "domora/core/registry.h"

#include "common/textfile.h"
#include "domora/core/filename.h"
#include "domora/core/globals.h"
#include "fixtures/installation.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace domora;

namespace {

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = temp_.path();
        g.path = fixture::copyInstallation(dir);
    }
    // The clock handed in always gives the fixture's start time, which lets a case compare the
    // recent stamps exactly instead of within a tolerance.
    std::string load() {
        return fixture::loadRegistry(r, g, [] { return fixture::startTime(); });
    }
    support::TempDir temp_{"domora_registry", support::memoryTempRoot()};
    fs::path dir;
    Globals g;
    Registry r;
};

TEST_F(RegistryTest, BusDevicesTakeTheirSlots) {
    ASSERT_EQ(load(), "");
    // The template's entry is overwritten by Bedroom; the second alarm device
    // ends the scan.
    const std::pair<const char*, std::pair<int, int>> zns[] = {{"Heating", {1, 1}},      {"External", {2, 1}},
                                                               {"Kitchen", {55, 3}},     {"Bathroom", {55, 4}},
                                                               {"Living Room", {55, 5}}, {"Bedroom", {55, 7}}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(r.zns[i].name, zns[i].first);
        EXPECT_EQ(std::pair(r.zns[i].adrh, r.zns[i].adrl), zns[i].second);
        EXPECT_DOUBLE_EQ(r.zns[i].recent, toDateTime(fixture::startTime()));
    }
    // The address 0, 0 marks the first free slot. zonar_max is the number of filled slots, here 0
    // to 5, and so also the index of this free one.
    EXPECT_EQ(std::pair(r.zns[6].adrh, r.zns[6].adrl), std::pair(0, 0));
    EXPECT_EQ(r.zonar_max, 6);
    // This is an index into zns, where External sits in slot 1.
    EXPECT_EQ(r.extern_device_index, 1);
    EXPECT_EQ(r.alrm[0].name, "House Alarm");
    EXPECT_EQ(r.alrm[1].name, "Garage Alarm");
    EXPECT_EQ(std::pair(r.alrm[2].adrh, r.alrm[2].adrl), std::pair(0, 0));
    // alarm_max stays 0 with two alarm slots filled, so it is no count of them; the free slot
    // after them shows by its 0, 0 address.
    EXPECT_EQ(r.alarm_max, 0);

    // Slots of zn follow the listing, template included.
    const char* zn[] = {"Heating",       "External", "Kitchen",     "Bathroom",    "Living Room",
                        "TEMPLATE_Room", "Bedroom",  "House Alarm", "Garage Alarm"};
    // Because the template keeps its place here but not in zns, the two arrays drift apart after
    // it: Bedroom is zn[6] but zns[5]. An index into one must not be used on the other.
    for (int k = 0; k < 9; ++k) EXPECT_EQ(r.zn[k].devname, zn[k]) << k;
    EXPECT_FALSE(r.zn[9].loaded);
    const an& kitchen = r.zn[2];
    EXPECT_EQ(kitchen.adcn[0], "Kitchen Sensor 1");
    // Output n is stored at n - 1. The first 24 names fill 0 to 23, and the extension names follow
    // in the same array from 24, so output 35 is at 34.
    EXPECT_EQ(kitchen.outn[23], "Kitchen Out 24");
    EXPECT_EQ(kitchen.outn[24], "Kitchen Ext 25");
    EXPECT_EQ(kitchen.outn[34], "Kitchen Ext 35");
    EXPECT_EQ(kitchen.inn[7], "Kitchen In 8");
    EXPECT_EQ(kitchen.intn[0], "Kitchen Fast 1");
    EXPECT_EQ(kitchen.tempn[3], "Kitchen Temp 4");
    EXPECT_EQ(kitchen.adcmin[0], 0);
    EXPECT_EQ(kitchen.adcmin[1], -20); // channel 2 admits -50..150
    EXPECT_EQ(kitchen.adcmax[1], 120);
    EXPECT_EQ(kitchen.lightmin[0], 10);
    EXPECT_EQ(kitchen.lighthist[3], 5);
    EXPECT_EQ(kitchen.tempmax[2], 24);
    EXPECT_FALSE(kitchen.extern_);
    EXPECT_TRUE(r.zn[1].extern_);
    EXPECT_TRUE(r.zn[3].outn[24].empty()); // no .oex

    // Calibration: a missing file is created with the defaults; a line out
    // of range falls back.
    EXPECT_EQ(r.zn[3].vcc, 4800);
    // 4800 and -27000 differ from the defaults 5000 and -27315, which shows that Bathroom's file
    // was read; RCAL[7] holds the default.
    EXPECT_EQ(r.zn[3].RCAL[0], -27000);
    EXPECT_EQ(r.zn[3].RCAL[7], -27315);
    EXPECT_EQ(r.zn[0].vcc, 5000);
    // The created file has nine lines, the vcc value and then the eight RCAL values, each closed
    // by CR LF.
    EXPECT_EQ(common::readFile(dir / "devices aliases/1-1.cal"),
              "5000\r\n-27315\r\n-27315\r\n-27315\r\n-27315\r\n-27315\r\n-27315\r\n-27315\r\n-27315\r\n");
    EXPECT_TRUE(fs::is_directory(dir / "logs/Living Room/Temps"));
}

TEST_F(RegistryTest, EventListsZonesExtendersAndAliases) {
    ASSERT_EQ(load(), "");
    // The zone row comes first; the template has no row.
    ASSERT_EQ(r.ZonarIndexEventList, 7);
    // Row 0 is left out, the zone row is 1, and devices follow in zns order, so a device's row is
    // its zns slot plus 2: Kitchen is in slot 2 and gets row 4. Six devices and the zone row make
    // 7.
    EXPECT_EQ(r.events[1].devname, "Sec");
    EXPECT_EQ(r.events[1].EventIdlist, (std::vector<std::string>{"ZONE0", "ZONE1"}));
    EXPECT_EQ(r.events[1].EventStatelist, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(devname_index(r, "Kitchen"), 4);
    // The search respects case, and 0 is the answer for no match. That works because no device is
    // given row 0.
    EXPECT_EQ(devname_index(r, "kitchen"), 0);
    EXPECT_EQ(devname_index(r, "TEMPLATE_Room"), 0);
    EXPECT_EQ(r.events[4].eventnamelist, (std::vector<std::string>{"Kitchen lights on", "Kitchen lights off"}));
    EXPECT_TRUE(r.events[5].EventIdlist.empty()); // no catalogue for Bathroom

    EXPECT_EQ(r.alnames[1][1], "Front Door");
    // The leading @ stays in the stored name, and the same entry has its disablealarms flag set,
    // while the plain name in entry 1 leaves the flag clear.
    EXPECT_EQ(r.alnames[1][3], "@Garage");
    EXPECT_TRUE(r.disablealarms[1][3]);
    EXPECT_FALSE(r.disablealarms[1][1]);
    EXPECT_EQ(r.alnames[1][4], "4");
    // An entry can carry two address and option pairs. Entry 1 has only 12 with 1, so its second
    // pair is 0, 0; entry 2 adds 30 with 2.
    EXPECT_EQ(std::tuple(r.movementadr[1][1], r.movmentopts[1][1], r.movementadr2[1][1], r.movmentopts2[1][1]),
              std::tuple(12, 1, 0, 0));
    EXPECT_EQ(std::tuple(r.movementadr[1][2], r.movmentopts[1][2], r.movementadr2[1][2], r.movmentopts2[1][2]),
              std::tuple(12, 1, 30, 2));
    EXPECT_TRUE(r.alnames[2][1].empty());
    EXPECT_EQ(r.zonenames[1], "First floor");

    ASSERT_EQ(r.alias_max, 3);
    EXPECT_EQ(r.aliasesus[0].devtype, "Alarm");
    EXPECT_EQ(r.aliasesus[0].color, 0x0000FFu);
    EXPECT_EQ(r.aliasesus[1].command, "lEXEC");
    // Blue is in the high byte and red in the low one, so navy is 0x800000 and the 0x0000FF above
    // is pure red.
    EXPECT_EQ(r.aliasesus[1].color, 0x800000u); // "navy"
    EXPECT_EQ(r.aliasesus[1].longcommand, "Event executed");
    // The command lEXEC is already held in row 1, so this insert must not add a row, even with
    // another colour and other texts.
    insertalias(r, "Zonar", "lEXEC", "Red", "X", "Y");
    EXPECT_EQ(r.alias_max, 3);
    EXPECT_EQ(colourByName("unknown"), 0u);

    // Maintenance templates: five PC commands, and the device commands.
    int pc = 0;
    // The iteration does not go into subfolders, so the files in the device folders and in
    // FirmwareUpdate are not part of the five.
    for (const auto& e : fs::directory_iterator(dir / "maintanance"))
        if (e.is_regular_file()) ++pc;
    EXPECT_EQ(pc, 5);
    EXPECT_EQ(common::readFile(dir / "maintanance/FirmwareUpdate/support Kitchen - ZnFwUpgrade.run"),
              "PC; Kitchen; ZnFwUpgrade\r\n");
    EXPECT_EQ(common::readFile(dir / "maintanance/Kitchen/support Kitchen - ZnCreateMifareCard.run"),
              "PC; Kitchen; ZnCreateMifareCard\r\n");
    EXPECT_EQ(common::readFile(dir / "maintanance/support PC - WDTKill.run"), "PC; WDTKill\r\n");
}

TEST_F(RegistryTest, EthernetDevices) {
    ASSERT_EQ(load(), "");
    ASSERT_EQ(r.ethernetdevscount, 2);
    EXPECT_EQ(r.eth[0].name, "Garden Node");
    EXPECT_EQ(r.eth[0].path, "003010");
    // The path is split into two groups of three digits: 003 gives the high address 3 and 010 the
    // low address 10.
    EXPECT_EQ(std::pair(r.ethzn[0].adrh, r.ethzn[0].adrl), std::pair(3, 10));
    // Unlike the bus devices, which are stamped with the load time, an Ethernet device starts at
    // -1.
    EXPECT_DOUBLE_EQ(r.eth[0].recent, -1.0);
    EXPECT_EQ(r.linkoraIndex, 1);
    const ethan& e = r.ethzn[0];
    EXPECT_EQ(e.adcsnames[1], "Garden Temperature");
    EXPECT_EQ(e.xdoutsnames[0], "Sprinkler");
    EXPECT_EQ(e.xdinsnames[1], "Shed");
    EXPECT_DOUBLE_EQ(e.adcsVCC[0], 5000);
    EXPECT_DOUBLE_EQ(e.adcsFactor[0], 1.0);
    EXPECT_EQ(e.adcsPrecision[0], 2);
    EXPECT_EQ(e.adcssuffix[0], "V");
    EXPECT_DOUBLE_EQ(e.adcsOffset[1], -273.15);
    EXPECT_DOUBLE_EQ(e.adcsFactor[1], 0.1);
    EXPECT_EQ(e.adcssuffix[1], "C");
    EXPECT_EQ(r.ethzn[1].zonenames[1], "Outside");
    // Without the configuration file the factor remains 0, not the 1.0 seen on the first device's
    // channel 0.
    EXPECT_DOUBLE_EQ(r.ethzn[1].adcsFactor[0], 0); // no AdcConfig.cfg
    EXPECT_TRUE(fs::is_directory(dir / "logs/Linkora Hub/InputSet"));
}

TEST_F(RegistryTest, NothingPastSlotTwenty) {
    // 20 more Zonar devices listed between Bedroom and the alarm devices.
    for (int n = 101; n <= 120; ++n) {
        // Only the first four lines matter here: name, type, high address and low address. The
        // rest stay empty to give the file its length.
        std::vector<std::string> lines(244);
        lines[0] = "Room " + std::to_string(n);
        lines[1] = "Zonar";
        lines[2] = "56";
        lines[3] = std::to_string(n);
        common::writeLines(dir / ("devices aliases/56-" + std::to_string(n) + ".dev"), lines,
                           common::Durability::Snapshot);
    }
    ASSERT_EQ(load(), "");
    // Bedroom is in zns[5], so Room 101 takes slot 6 and Room 114 slot 19, the last of twenty.
    // Rooms 115 to 120 and the alarm devices listed after them get no slot.
    EXPECT_EQ(r.zonar_max, 20);
    EXPECT_EQ(r.zns[19].name, "Room 114");
    EXPECT_EQ(r.alarm_max, 0);
    EXPECT_TRUE(r.alrm[0].name.empty());
    // The zone row counts towards this 20, so the event rows stop short of the 21 that twenty
    // devices and a zone row would make.
    EXPECT_EQ(r.ZonarIndexEventList, 20);
    // zn: 7 fixture files, then 56-101.. from slot 7; slot 20 is the last.
    EXPECT_EQ(r.zn[20].devname, "Room 114");
    EXPECT_TRUE(fs::exists(dir / "logs/Room 114"));
    EXPECT_FALSE(fs::exists(dir / "logs/Room 115"));
}

// Device files that cannot be loaded among the others: each is set aside
// with a line naming it, and every device around it keeps its name, slot and
// event row; the Ethernet registry is read past its own bad file.
TEST_F(RegistryTest, AFileThatCannotBeLoadedLeavesTheOthers) {
    const fs::path aliases = dir / "devices aliases";
    // Appending leaves the rest of the file as it was, so the single control byte is the only
    // reason to refuse it.
    std::ofstream(aliases / "55-4.dev", std::ios::binary | std::ios::app) << '\x01';
    common::writeLines(aliases / "55-5.dev", {"Living Room", "Zonar", "55a", "5"}, common::Durability::Snapshot);
    // A line longer than a device file may hold: there, but unreadable.
    common::writeLines(aliases / "55-8.dev", {"Attic", "Zonar", "55", "8", std::string(5000, 'x')},
                       common::Durability::Snapshot);
    std::ofstream(dir / "devs/aaa.cfg", std::ios::binary) << "003011\r\nBad\x02Node\r\n";
    const std::string problems = load();
    const auto count = [&](const std::string& what) {
        std::size_t n = 0;
        for (auto at = problems.find(what); at != std::string::npos; at = problems.find(what, at + 1)) ++n;
        return n;
    };
    // Once, though both the scan and the records meet it.
    EXPECT_EQ(count("55-4.dev"), 1u) << problems;
    EXPECT_EQ(count("'55a' is not a valid integer value (55-5.dev)"), 1u) << problems;
    EXPECT_EQ(count("55-8.dev"), 1u) << problems;
    EXPECT_EQ(count("aaa.cfg"), 1u) << problems;
    // Each says why.
    EXPECT_EQ(count("55-4.dev: not a text file"), 1u) << problems;
    EXPECT_EQ(count("55-8.dev: line 5 is longer than"), 1u) << problems;
    // The problem text has line ends only between its lines, so three of them mean four problems,
    // one for each bad file.
    EXPECT_EQ(count("\n") + 1, 4u) << problems;

    const std::pair<const char*, std::pair<int, int>> zns[] = {
        {"Heating", {1, 1}}, {"External", {2, 1}}, {"Kitchen", {55, 3}}, {"Bedroom", {55, 7}}};
    // zns closes up over the refused devices: Bedroom moves from slot 5 to slot 3, though it stays
    // at zn[6] below.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(r.zns[i].name, zns[i].first);
        EXPECT_EQ(std::pair(r.zns[i].adrh, r.zns[i].adrl), zns[i].second);
    }
    EXPECT_EQ(r.zonar_max, 4);
    EXPECT_EQ(r.alrm[0].name, "House Alarm");
    EXPECT_EQ(r.alrm[1].name, "Garage Alarm");
    EXPECT_GT(devname_index(r, "Bedroom"), 0);
    EXPECT_EQ(devname_index(r, "Bathroom"), 0);
    EXPECT_EQ(devname_index(r, "Attic"), 0);
    // zn keeps the listing's slots: a file set aside leaves its slot empty.
    const char* zn[] = {"Heating", "External", "Kitchen", "", "", "TEMPLATE_Room", "Bedroom", "", "House Alarm", "Garage Alarm"};
    for (int k = 0; k < 10; ++k) {
        EXPECT_EQ(r.zn[k].devname, zn[k]) << k;
        EXPECT_EQ(r.zn[k].loaded, *zn[k] != '\0') << k;
    }
    // Only the three refused .dev files count here; aaa.cfg belongs to the Ethernet devices and is
    // reported in the text alone.
    EXPECT_EQ(r.znSetAside, 3);
    EXPECT_EQ(std::pair(r.zn[6].adrh, r.zn[6].adrl), std::pair(55, 7));
    EXPECT_EQ(r.zn[6].outn[0], "Bed Out 1");
    EXPECT_EQ(r.zn[2].outn[24], "Kitchen Ext 25");
    EXPECT_TRUE(fs::is_directory(dir / "maintanance/Bedroom"));
    EXPECT_FALSE(fs::exists(dir / "maintanance/Attic"));

    // The refused aaa.cfg takes no slot, so both Ethernet devices keep the indexes they have in a
    // normal load.
    ASSERT_EQ(r.ethernetdevscount, 2);
    EXPECT_EQ(r.eth[0].name, "Garden Node");
    EXPECT_EQ(r.eth[1].name, "Linkora Hub");
    EXPECT_EQ(r.ethzn[0].adcsnames[1], "Garden Temperature");
}

// A name joins a file name only when it is a plain name whose disk form
// fits the 255 bytes of a file name.
TEST(CanNameFile, PlainNamesThatFit) {
    // Length is judged on the disk form, not on the string held in memory: \xB3 is one byte here
    // but two on disk, so 127 of them and an x make 2 * 127 + 1 = 255. A slash, the parent
    // folder's name and a control character are refused whatever the length.
    const std::pair<std::string, bool> cases[] = {
        {"Kitchen", true},
        {"Kuchnia/Jadalnia", false},
        {"..", false},
        {"Kuch\tnia", false},
        {std::string(255, 'x'), true},
        {std::string(256, 'x'), false},
        {std::string(127, '\xB3') + "x", true}, // 255 bytes on disk
        {std::string(128, '\xB3'), false},      // 256 bytes on disk
    };
    for (const auto& [name, fits] : cases) EXPECT_EQ(canNameFile(name), fits) << name.size();
}

TEST_F(RegistryTest, MobileDeviceList) {
    // This must be set before load(), since the files under mobile are written during loading.
    g.mobile = true;
    // Of these three lines only the last reaches the list: the marker <-( has to be present with
    // text before it. The first line begins with the marker and the second has none.
    common::writeLines(dir / "events/Zonar/2-1.lev", {"<-(a", "x", "b <-(c"}, common::Durability::Snapshot);
    // The heating commands as saved on DOS: the end-of-file byte is no name.
    common::replaceFileAtomically(dir / "heater.evt", "Komfort\r\nEko\r\n\x1A", common::Durability::Snapshot);
    ASSERT_EQ(load(), "");
    EXPECT_EQ(r.ExternalName, "External");
    EXPECT_EQ(r.HeaterName, "Heating");
    const auto devices = common::readLines(dir / "mobile/devices.txt");
    ASSERT_TRUE(devices);
    EXPECT_EQ(devices->front(), "Sec");
    EXPECT_EQ((*devices)[3], "Heating");
    EXPECT_EQ(devices->back(), "Batch");
    EXPECT_EQ(common::readFile(dir / "mobile/Kitchen.txt"), "Kitchen lights on\r\nKitchen lights off\r\n");
    EXPECT_EQ(common::readFile(dir / "mobile/External - E.txt"), "b <-(c\r\n");
    EXPECT_EQ(common::readFile(dir / "mobile/Heating - E.txt"), "Komfort\r\nEko\r\n");
}

} // namespace
