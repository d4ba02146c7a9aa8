// The mobile export of a hub named House, compared file by file with a
// tree written by hand.
#include "fixture.h"
#include "nodeplan/eventcreator/mobileexport.h"
#include "common/fsx.h"
#include "common/names.h"
#include "common/text.h"
#include "nodeplan/eventcreator/eventlists.h"
#include "support/namecases.h"

#include <algorithm>

#include <map>

namespace {

namespace fs = common::fsx; // names on disk as the programs write them
using namespace nodeplan::eventcreator;
using nodeplantest::readText;
using nodeplantest::writeText;

// Reads every regular file below the given top folders into a map from its path relative to root
// to its content, so a whole export can be compared in one go.
std::map<std::string, std::string> tree(const fs::path& root, const std::vector<std::string>& tops) {
    std::map<std::string, std::string> files;
    for (const auto& top : tops) {
        // A top folder that is absent adds no entries. The check is needed because the recursive
        // iterator throws on a missing folder; its files then show up as missing in the
        // comparison.
        if (!fs::exists(root / top)) continue;
        for (const auto& e : fs::recursive_directory_iterator(root / top))
            if (e.is_regular_file()) files[fs::relative(e.path(), root).string()] = readText(e.path());
    }
    return files;
}

// Each test writes its own devs files and event lists into the fixture's installation folder, runs
// the export on them and looks at the files it leaves.
class MobileExportTest : public nodeplantest::Installation {
protected:
    // Writes one event list into a device's folder. Line n of names belongs to line n of texts, so
    // both need the same number of lines. With txt false there is no ".txt" companion, only ".evt"
    // and ".dxt".
    void list(const std::string& name, const std::string& names, const std::string& texts, bool txt = true,
              const std::string& code = "000254") {
        writeText(base_ / code / (name + ".evt"), names);
        if (txt) writeText(base_ / code / (name + ".txt"), names);
        writeText(base_ / code / (name + ".dxt"), texts);
    }
};

TEST_F(MobileExportTest, HubNamedHouse) {
    // A devs file holds code, name and kind, one per line. Garage has no event lists and is not
    // the exported device, yet it is expected in tcpdevices.cfg and tcpdevs, as these cover the
    // other devices of devs too.
    writeText(base_ / "devs/000254.cfg", "000254\r\nHouse\r\nLK\r\n");
    writeText(base_ / "devs/000100.cfg", "000100\r\nGarage\r\nEZN\r\n");
    // An item that starts with "@" is hidden and has to go together with its event. Here only
    // "Pump ON" and 00FE2100010000000000 remain; dropping the name alone would shift the pairs.
    list("AdditionalOutputs", "Pump ON\r\n@Hidden\r\n", "00FE2100010000000000\r\n00FE2101010000000000\r\n");
    list("Rollers", "Blind Open\r\n", "00FE6400010000000000\r\n");
    list("SecuPrograms", "Away\r\n", "00FE6200000000000000\r\n");
    list("ZoneChange", "Zone 1\r\n", "00FE6300000000000000\r\n");
    // The user events have no ".txt" here. "Night" is expected in the " - U" list but not in the
    // merged one.
    list("1UserEvents", "Night\r\n", "00FE2100020000000000\r\n", false);
    list("AdcPrograms", "Heat\r\n", "00FE6100000000000000\r\n");
    // An event text of 19 digits is left out everywhere.
    list("Programs", "Normal\r\nShort\r\n", "00FE6200010000000000\r\n00FE620002000000000\r\n");
    // A list whose items are all hidden makes no files.
    list("Outputs", "@Secret\r\n", "00FE2100010000000000\r\n");
    writeText(base_ / "000254/AdcNames.txt", "Temp\r\n");
    writeText(base_ / "000254/SensorNames.txt", "Door\r\n");
    writeText(base_ / "000254/RollerNames.txt", "Blind\r\n");
    writeText(base_ / "000254/ADCS/Adc 1.txt", "0 mV\r\n");
    // Left from an earlier export: rebuilt.
    writeText(base_ / "Mobile/House - R.txt", "old\r\n");

    // An empty result means the export had nothing to report.
    EXPECT_EQ(exportMobile({base_, "000254", "House", nodeplan::DeviceKind::LK, false}), std::vector<std::string>{});

    // The merged list follows the file names of its sources: AdcPrograms, AdditionalOutputs,
    // Programs, Rollers, SecuPrograms, ZoneChange. The events below must keep the same order,
    // since a name finds its event by line number.
    const std::string merged = "Heat\r\nPump ON\r\nNormal\r\nBlind Open\r\nAway\r\nZone 1\r\n";
    const std::string mergedDxt =
        "00FE6100000000000000\r\n00FE2100010000000000\r\n00FE6200010000000000\r\n"
        "00FE6400010000000000\r\n00FE6200000000000000\r\n00FE6300000000000000\r\n";
    // The fixed part of the tree. InputNames.txt has the content of SensorNames.txt, the names
    // copy of Programs.txt still holds "Short" though its event is dropped, and a ".dev" file
    // splits the code into two numbers: 000100 gives 0 and 100.
    std::map<std::string, std::string> expected = {
        {"Mobile/000254.cfg",
         "House\r\nHouse - O\r\nHouse - R\r\nHouse - S\r\nHouse - Z\r\nHouse - U\r\nHouse - A\r\nHouse - P\r\n"},
        {"Mobile/House.txt", merged},
        {"Mobile/House.evt", merged},
        {"Mobile/House.dxt", mergedDxt},
        {"dMobile/mobile/000254/events/House.txt", merged},
        {"dMobile/mobile/000254/events/House.evt", merged},
        {"dMobile/mobile/000254/events/House.dxt", mergedDxt},
        {"dMobile/mobile/000254/names/AdcNames.txt", "Temp\r\n"},
        {"dMobile/mobile/000254/names/RollerNames.txt", "Blind\r\n"},
        {"dMobile/mobile/000254/names/SensorNames.txt", "Door\r\n"},
        {"dMobile/mobile/000254/names/InputNames.txt", "Door\r\n"},
        // The name lists of the programs are the lists' own ".txt" files.
        {"dMobile/mobile/000254/names/AdcPrograms.txt", "Heat\r\n"},
        {"dMobile/mobile/000254/names/Programs.txt", "Normal\r\nShort\r\n"},
        {"dMobile/mobile/000254/names/SecuPrograms.txt", "Away\r\n"},
        {"dMobile/mobile/000254/ADCS/Adc 1.txt", "0 mV\r\n"},
        {"dMobile/mobile/tcpdevices.cfg", "Garage\r\nHouse\r\n"},
        {"dMobile/mobile/tcpdevs/Garage.dev", "Garage\r\n0\r\n100\r\nEZN\r\n"},
        {"dMobile/mobile/tcpdevs/House.dev", "House\r\n0\r\n254\r\nLK\r\n"},
    };
    // One row per list suffix, with its names and its events. " - O" comes from AdditionalOutputs
    // alone, because the only item of Outputs is hidden.
    const std::pair<const char*, std::pair<std::string, std::string>> lists[] = {
        {" - O", {"Pump ON\r\n", "00FE2100010000000000\r\n"}}, {" - R", {"Blind Open\r\n", "00FE6400010000000000\r\n"}},
        {" - S", {"Away\r\n", "00FE6200000000000000\r\n"}},    {" - Z", {"Zone 1\r\n", "00FE6300000000000000\r\n"}},
        {" - U", {"Night\r\n", "00FE2100020000000000\r\n"}},   {" - A", {"Heat\r\n", "00FE6100000000000000\r\n"}},
        {" - P", {"Normal\r\n", "00FE6200010000000000\r\n"}},
    };
    // Each list is expected twice with equal content, in Mobile and in the device's shared events
    // folder, and its ".txt" and ".evt" are the same.
    for (const auto& [suffix, content] : lists)
        for (const std::string folder : {"Mobile/", "dMobile/mobile/000254/events/"}) {
            const std::string b = folder + "House" + suffix;
            expected[b + ".txt"] = content.first;
            expected[b + ".evt"] = content.first;
            expected[b + ".dxt"] = content.second;
        }
    const auto written = tree(base_, {"Mobile", "dMobile"});
    // The first loop compares the content of what was written, including the stale "House -
    // R.txt", which must no longer read "old". The second finds expected files that were not
    // written.
    for (const auto& [file, content] : written) EXPECT_EQ(content, expected[file]) << file;
    for (const auto& [file, content] : expected) EXPECT_TRUE(written.count(file)) << file;
}

TEST_F(MobileExportTest, NamesThatCannotBeFileNames) {
    writeText(base_ / "devs/000201.cfg", "000201\r\n../Up\r\nEZN\r\n");
    list("Outputs", "Lamp\r\n", "00C92100010000000000\r\n", true, "000201");
    // A name that would lead out of the folder gives one message, and the export stops before it
    // makes the Mobile folder.
    EXPECT_EQ(exportMobile({base_, "000201", "../Up", nodeplan::DeviceKind::EZN, false}).size(), 1u);
    EXPECT_FALSE(fs::exists(base_ / "Mobile"));
    // Letters of code page 1250 stay in the merged list, and the per-list
    // copies in the shared folder use the file-safe name.
    const std::string name = "Pok\xF3j";
    // The devs file still says "../Up", which accounts for the one message. Unlike the call above,
    // this one goes on and writes the files, as the name passed in is usable.
    EXPECT_EQ(exportMobile({base_, "000201", name, nodeplan::DeviceKind::EZN, false}).size(), 1u); // the devs name
    EXPECT_TRUE(fs::exists(common::textPath(base_ / "Mobile", name + ".txt")));
    EXPECT_TRUE(fs::exists(common::textPath(base_ / "dMobile/mobile/000201/events", name + " - O.txt")));
    // The byte F3 becomes a plain "o" in this file name, while the index file checked next keeps
    // the name and its list entry in code page bytes.
    EXPECT_EQ(readText(base_ / "Mobile/Pokoj - O.txt"), "Lamp\r\n");
    EXPECT_EQ(readText(base_ / "Mobile/000201.cfg"), name + "\r\n" + name + " - O\r\n");
}

// A device named with any text of the name table: every file the export
// names after it is that text's disk name and lists back as the text; the
// Event Creator's list of mobile devices finds it; nothing else is made.
TEST_F(MobileExportTest, DeviceNamedWithAnyTextOfTheNameTable) {
    namespace sf = std::filesystem; // the bytes themselves
    list("Outputs", "Lamp ON\r\n", "00FE2100010000000000\r\n");
    for (const auto& c : support::nameCases("")) {
        SCOPED_TRACE(c.what);
        // The table gives bytes on disk. They are read as a text, and the disk name is made anew
        // from that text, so it can differ from the bytes in the table.
        const std::string text = common::shownName(c.disk), disk = common::diskName(text);
        // Names that cannot be used, also in their plain-letter form, are skipped. The limit of
        // 240 bytes leaves room for endings: " - O.dxt" adds 8, giving 248, below the usual limit
        // of 255 bytes for a file name.
        if (!common::isSafeName(text) || !common::isSafeName(common::getascival(text)) || disk.size() > 240) continue;
        // Clears what the previous name left, or the exact listings below would find its files
        // too. The event list in 000254 stays and serves every round.
        for (const char* top : {"Mobile", "dMobile", "devs"}) sf::remove_all(base_ / top);
        writeText(base_ / "devs/000254.cfg", "000254\r\n" + text + "\r\nEZN\r\n");
        ASSERT_EQ(exportMobile({base_, "000254", text, nodeplan::DeviceKind::EZN, false}), std::vector<std::string>{});
        for (const sf::path& dir : {base_ / "Mobile", base_ / "dMobile/mobile/000254/events"}) {
            const auto texts = support::listedTexts(dir);
            for (const char* ext : {".dxt", ".txt", ".evt"}) {
                EXPECT_TRUE(sf::exists(dir / (disk + ext))) << dir << ext;
                // Exactly one: a second file with other bytes that reads as the same text would
                // make the count 2.
                EXPECT_EQ(std::count(texts.begin(), texts.end(), text + ext), 1) << dir << ext;
            }
        }
        EXPECT_EQ(support::listedTexts(base_ / "dMobile/mobile/tcpdevs"), std::vector<std::string>{text + ".dev"});
        EXPECT_TRUE(sf::exists(base_ / "dMobile/mobile/tcpdevs" / (disk + ".dev")));
        EXPECT_EQ(readText(base_ / "dMobile/mobile/tcpdevices.cfg"), text + "\r\n");
        DeviceList found;
        listmobiledevices(base_, found);
        EXPECT_EQ(std::count(found.names.begin(), found.names.end(), text), 1);
    }
}

// A list another machine left in code page bytes, beside a UTF-8 list whose
// name reads as the same text: each list's companions are the ones of its
// own bytes, for the export, the Event Creator and the performing mode.
TEST_F(MobileExportTest, ListsFindTheirCompanionsByTheirOwnBytes) {
    namespace sf = std::filesystem;
    writeText(base_ / "devs/000254.cfg", "000254\r\nHouse\r\nEZN\r\n");
    const sf::path dev = base_ / "000254";
    // B3 in code page 1250 and C5 82 in UTF-8 are the same letter, so both lists read as one text
    // although their files differ.
    list("cp\xB3", "Old Lamp\r\n", "00FE2100010000000000\r\n");
    list("cp\xC5\x82", "New Lamp\r\n", "00FE2101010000000000\r\n");
    // Two lists of three files each make six. Fewer would mean that one list had overwritten the
    // other, and the checks below would prove nothing.
    ASSERT_EQ(support::listedTexts(dev).size(), 6u);
    EXPECT_EQ(exportMobile({base_, "000254", "House", nodeplan::DeviceKind::EZN, false}), std::vector<std::string>{});
    // Each name must keep its own event: "Old Lamp" 00FE2100010000000000 and "New Lamp"
    // 00FE2101010000000000. A search for companions by the shown text could pair one list's names
    // with the other's events.
    EXPECT_EQ(readText(base_ / "Mobile/House.txt"), "Old Lamp\r\nNew Lamp\r\n");
    EXPECT_EQ(readText(base_ / "Mobile/House.dxt"), "00FE2100010000000000\r\n00FE2101010000000000\r\n");
    const auto loaded = loaddeviceevents(base_, "000254");
    EXPECT_EQ(loaded.events.names, (std::vector<std::string>{"Old Lamp", "New Lamp"}));
    EXPECT_EQ(loaded.events.texts, (std::vector<std::string>{"00FE2100010000000000", "00FE2101010000000000"}));
    // This call gets no device code, and each name it returns carries the device's name in front,
    // as in "House; Old Lamp".
    const auto performed = loadperformlists(base_);
    EXPECT_EQ(performed.names, (std::vector<std::string>{"House; Old Lamp", "House; New Lamp"}));
    EXPECT_EQ(performed.texts, (std::vector<std::string>{"00FE2100010000000000", "00FE2101010000000000"}));
}

} // namespace
