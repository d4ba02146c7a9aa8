// The heating controller's settings without widgets: the temperature list,
// the ventilation bytes, the heating event files, the single commands and
// the catalogue of the controller at 1-1.
#include "domora/service/heating.h"

#include "common/codepage.h"
#include "common/textfile.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include "support/testpaths.h"

namespace fs = std::filesystem;
using namespace domora;
using namespace domora::heating;

namespace {

// Reads in binary so that line ends and code page bytes are compared exactly as they lie on disk.
// A file that cannot be opened gives an empty string.
std::string bytesOf(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(Heating, TemperatureListRunsFromRawValue512) {
    // The three checked entries fix the scale: 258 steps cover 126.1 degrees, about 0.489 each, so
    // item 41 is -22.9 + 20.04, shown as -2.9.
    const auto t = temperatureList();
    ASSERT_EQ(t.size(), 259u);
    EXPECT_EQ(t[0], "-22.9");
    EXPECT_EQ(t[41], "-2.9");
    EXPECT_EQ(t[258], "103.2");
    const auto m = minuteList();
    ASSERT_EQ(m.size(), 256u);
    EXPECT_EQ(m.back(), "2550");
}

// The ventilation controls and the two bytes they pack into.
TEST(Heating, VentilationPacking) {
    struct Case {
        const char* what;
        Ventilation v;
        VentBytes b;
    };
    // In the second byte the level takes the low bits and cooling adds 4, so level 3 with cooling
    // is 7. In the first byte bits 0-4 hold tRecu, full auto adds 32, and mode and recovery add 64
    // and 128.
    const Case cases[] = {
        {"nothing selected", {}, {0, 0}},
        {"level 3 and cooling", {.level = 3, .cooling = true}, {0, 7}},
        {"every went flag",
         {.level = 1, .unconditional = true, .dgp = true, .wgwc = true, .gwcon = true, .rgwc = true},
         {0, 1 + 8 + 16 + 32 + 64 + 128}},
        {"recuperator 30, full auto", {.tRecu = 30, .fullAuto = true}, {30 + 32, 0}},
        {"manual and heat recovery", {.tRecu = 5, .mode = 1, .recovery = 1}, {5 + 64 + 128, 0}},
        {"auto and no recovery", {.tRecu = 0, .mode = 0, .recovery = 0}, {0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pack(c.v), c.b) << c.what;
        // Back to the controls: what was not selected comes back as item 0.
        Ventilation back = unpack(c.b);
        Ventilation want = c.v;
        // A selection of -1 packs as 0, so the bytes can't tell it from item 0 and the expected
        // value has to be adjusted before comparing.
        for (int* sel : {&want.level, &want.tRecu, &want.mode, &want.recovery})
            if (*sel < 0) *sel = 0;
        EXPECT_EQ(back, want) << c.what;
    }
    // 31 is no item of the recuperator list: nothing selected, saved as 0.
    const Ventilation v = unpack({31 + 32, 0});
    // The byte is 63: its low five bits give 31, which becomes -1, while bit 32 still sets full
    // auto. Packing again keeps only the 32.
    EXPECT_EQ(v.tRecu, -1);
    EXPECT_TRUE(v.fullAuto);
    EXPECT_EQ(pack(v).recu_mode, 32);
}

TEST(Heating, CommandsBeyondThePlainOnesTakeTheRPrefix) {
    struct Case {
        int j;
        const char *text, *state, *id;
    };
    // Indexes 29 and 30 are the two sides of the boundary: the last built-in command has a
    // one-character state, the next one starts again at "a" behind an "R". Text and id are "eEVh"
    // and "therm" followed by that same state.
    for (const Case& c :
         {Case{0, "eEVha", "a", "therma"}, Case{10, "eEVh+", "+", "therm+"}, Case{29, "eEVhz", "z", "thermz"},
          Case{30, "eEVhRa", "Ra", "thermRa"}, Case{31, "eEVhRb", "Rb", "thermRb"}}) {
        EXPECT_EQ(commandText(c.j), c.text) << c.j;
        EXPECT_EQ(commandState(c.j), c.state) << c.j;
        EXPECT_EQ(commandId(c.j), c.id) << c.j;
    }
    EXPECT_EQ(builtinCommands().size(), 30u);
    // The texts are held in the code page, not in UTF-8, and the trailing tab is part of the
    // command.
    EXPECT_EQ(builtinCommands()[15], common::utf8ToCp1250("Wyłączenie Pompy Kominka\t"));
}

TEST(Heating, EventFileRoundTripAndDamagedLines) {
    support::TempDir dir{"heating"};
    const fs::path base = dir.path();
    Event e;
    // Each picker gets a different value, up to 223 for the last, so swapped lines would show and
    // all values stay inside the limits of their lines.
    for (int i = 0; i < PICKERS; ++i) e.pickers[static_cast<std::size_t>(i)] = 10 * i + 3;
    e.pickers[4] = -1; // a picker without selection
    e.vent = {5 + 64, 3 + 16};
    ASSERT_EQ(saveEvent(base, "Zima", e), "");
    const auto lines = common::readLines(base / "heater events/Zima.evt");
    ASSERT_TRUE(lines);
    ASSERT_EQ(lines->size(), 25u);
    EXPECT_EQ((*lines)[4], "0");
    EXPECT_EQ((*lines)[23], "69");
    EXPECT_EQ((*lines)[24], "19");
    Event want = e;
    want.pickers[4] = 0;
    EXPECT_EQ(loadEvent(base, "Zima"), want);

    // Out of range values fall back to 0: lines 1..21 up to 1024, 22..25 up to 255.
    std::vector<std::string> bad(25, "7");
    bad[0] = "1024", bad[1] = "1025", bad[21] = "256", bad[22] = "x", bad[23] = "300";
    const Event p = parseEvent(bad);
    EXPECT_EQ(p.pickers[0], 1024);
    EXPECT_EQ(p.pickers[1], 0);
    EXPECT_EQ(p.pickers[21], 0);
    EXPECT_EQ(p.pickers[22], 0);
    EXPECT_EQ(p.vent.recu_mode, 0);
    EXPECT_EQ(p.vent.went_mode, 7);

    EXPECT_FALSE(loadEvent(base, "missing"));
    // A save that is refused returns a text instead of the empty string. Seen from "heater
    // events", the name would lead to escape.evt in the base, which is the path checked next.
    EXPECT_NE(saveEvent(base, "../escape", e), "");
    EXPECT_FALSE(fs::exists(base / "escape.evt"));
}

// The catalogue written for 32 commands and two heating events is the one
// written by hand in data/.
TEST(Heating, CatalogueEqualsTheHandWrittenOne) {
    support::TempDir dir{"heating"};
    const fs::path base = dir.path();
    fs::create_directories(base / "events/Zonar");
    // An older list is put in place first, so the comparison fails if the writer appends to it or
    // leaves it standing.
    std::ofstream(base / "events/Zonar/1-1.lev") << "stale\r\n";
    std::vector<std::string> commands = builtinCommands();
    commands.push_back("Lato");
    commands.push_back("Zima Max");
    const std::vector<std::string> events{common::utf8ToCp1250("Dzień"), "Noc"};
    ASSERT_EQ(writeCatalogue(base, "Heating", commands, events), "");
    const fs::path data = fs::path(testpaths::sourceDir()) / "tests/domora/service/data";
    for (const char* ext : {".lev", ".cev", ".nev", ".sev", ".iev"})
        EXPECT_EQ(bytesOf(base / ("events/Zonar/1-1" + std::string(ext))), bytesOf(data / ("1-1" + std::string(ext))))
            << ext;
    // File names are reduced to plain letters (Dzien, Wlacz Kociol), while the content keeps the
    // accented text in the code page.
    EXPECT_EQ(bytesOf(base / "AllEvents/Heating/Heating - Lato.run"), "Heating; Lato\r\n");
    EXPECT_EQ(bytesOf(base / "AllEvents/Heating/Heating - Dzien.run"), common::utf8ToCp1250("Heating; Dzień\r\n"));
    EXPECT_EQ(bytesOf(base / "AllEvents/Heating/Heating - Wlacz Kociol.run"),
              common::utf8ToCp1250("Heating; Włącz Kocioł\r\n"));

    removeCatalogue(base);
    for (const char* ext : {".lev", ".cev", ".nev", ".sev", ".iev"})
        EXPECT_FALSE(fs::exists(base / ("events/Zonar/1-1" + std::string(ext)))) << ext;
}

} // namespace
