/*
 * Prepares what the panel shows for the selected device and what its buttons send, and writes the
 * status reports. The two load functions fill the shared caption arrays of the State from a saved
 * layout file, or build the layout from the device's names and save it. The label functions then
 * put current values in place of the tags in those shared templates, so the layout of the same
 * device must be loaded before them. Reports take their names from the device records instead, and
 * writing one clears the device's present flag.
 */
#include "common/fsx.h"
#include "zonedeck/panel.h"

#include "common/names.h"
#include "common/text.h"
#include "common/textfile.h"

#include <algorithm>
#include <cctype>

namespace zonedeck {
namespace fs = common::fsx;
using common::lineAt;

namespace {

fs::path panelsFolder(const State& s) {
    return common::findOrMakeFolder(s.fileRoot, "panels");
}

// The two layout files of a device, or nothing (with a message) when its
// name cannot be part of a file name.
struct LayoutFiles {
    // For a device "Hall" on computer "PC1", own is panels/Hall.PC1, which belongs to this
    // computer, and tmpl is panels/Hall.txt, which serves any computer.
    fs::path own, tmpl;
};
std::optional<LayoutFiles> layoutFiles(State& s, const std::string& devname) {
    std::string own = devname + "." + s.computerName;
    // The computer name is part of the second name and may break the rule by itself, so both are
    // checked. This comes before panelsFolder, so a refused name creates no folder.
    if (!usableFileName(s, devname, "panel layout") || !usableFileName(s, own, "panel layout")) return std::nullopt;
    auto dir = panelsFolder(s);
    return LayoutFiles{common::findCaseInsensitive(dir, own), common::findCaseInsensitive(dir, devname + ".txt")};
}

bool write(State& s, const fs::path& file, const std::vector<std::string>& lines) {
    if (auto r = common::writeLines(file, lines, common::Durability::Durable); !r) {
        s.messages.push_back(file.string() + ": " + r.error);
        return false;
    }
    return true;
}

template <std::size_t N>
void take(const std::vector<std::string>& lines, std::size_t from, std::array<std::string, N>& target,
          std::size_t count, std::vector<std::string>& read) {
    for (std::size_t i = 0; i < count; ++i) {
        target[i] = lineAt(lines, from + i);
        read.push_back(target[i]);
    }
}

// Reads a layout file into the captions; `read` gets every entry in order.
bool readBusLayout(State& s, const fs::path& f, std::vector<std::string>& read) {
    auto lines = common::readLines(f);
    if (!lines) return false;
    // The offsets are the running sums of the counts: 36 outputs, 25 programs and 27 labels, 88
    // entries in all. loadbuspanel writes its lines in the same order, so a change here has to be
    // made there too.
    take(*lines, 0, s.outputCaptions, 36, read);
    take(*lines, 36, s.programCaptions, 25, read);
    take(*lines, 61, s.labelTemplates, 27, read);
    return true;
}

bool readEthLayout(State& s, const fs::path& f, std::vector<std::string>& read) {
    auto lines = common::readLines(f);
    if (!lines) return false;
    // Same scheme with other counts: 80 + 24 + 24 + 16 gives 144 entries, with the ADC programs as
    // an extra block. Bus and Ethernet layout files are therefore not interchangeable.
    take(*lines, 0, s.outputCaptions, 80, read);
    take(*lines, 80, s.programCaptions, 24, read);
    take(*lines, 104, s.adcProgramCaptions, 24, read);
    take(*lines, 128, s.labelTemplates, 16, read);
    return true;
}

// Folds case byte by byte in code page 1250, so one byte matches one byte and the position found
// fits the original text. An empty search text is never found, so replaceFirst cannot insert at
// the start.
std::size_t findNoCase(std::string_view text, std::string_view what) {
    if (what.empty() || text.size() < what.size()) return std::string::npos;
    for (std::size_t i = 0; i + what.size() <= text.size(); ++i) {
        bool eq = true;
        for (std::size_t k = 0; k < what.size() && eq; ++k)
            eq = common::upperCp1250(static_cast<unsigned char>(text[i + k])) ==
                 common::upperCp1250(static_cast<unsigned char>(what[k]));
        if (eq) return i;
    }
    return std::string::npos;
}

// Replaces one occurrence per call: of two "[C]" tags in a label the second stays as text.
void replaceFirst(std::string& text, std::string_view what, std::string_view with) {
    auto at = findNoCase(text, what);
    if (at != std::string::npos) text.replace(at, what.size(), with);
}

// Works on its own copy, so the heating texts in the State keep the word for the reports. "Boiler
// ON" without "boiler" becomes " ON", with the space left in front.
std::string withoutWord(std::string text, std::string_view word) {
    replaceFirst(text, word, "");
    return text;
}

std::string tagValue(double v, const char* suffix) { return "  " + valuetext(v) + suffix; }

// Labels 17 to 25, from a display copy of the heating texts.
void statusLabels(const State& s, std::array<std::string, 25>& out, int program, const std::string& programName) {
    std::string bonfire = withoutWord(s.heat.statusbonfire, "bonfire");
    std::string solar = withoutWord(s.heat.statussolar, "solar");
    std::string boiler = withoutWord(s.heat.statusboiler, "boiler");
    for (int n = 16; n < 25; ++n) {
        std::string t = s.labelTemplates[n];
        replaceFirst(t, "%StatusBonfire%", bonfire);
        replaceFirst(t, "%StatusBoiler%", boiler);
        replaceFirst(t, "%StatusSolar%", solar);
        replaceFirst(t, "%StatusVentilation%", s.heat.statusventilation);
        // The closing percent sign keeps this tag from matching inside %CurrentProgramName%, so
        // this call does not disturb the longer tag.
        replaceFirst(t, "%CurrentProgram%", std::to_string(program));
        replaceFirst(t, "%CurrentProgramName%", programName);
        out[n] = t;
    }
}

// The panel's own layout when there is one, else the template's, which then
// becomes its own; nullopt when there is neither and the caller makes them.
std::optional<bool> readSavedLayout(State& s, const LayoutFiles& files,
                                    bool (*reader)(State&, const fs::path&, std::vector<std::string>&)) {
    std::error_code ec;
    std::vector<std::string> read;
    // The own file wins even if the template was changed later. If it exists but cannot be read,
    // the result is false and the template is not tried.
    if (fs::exists(files.own, ec)) return reader(s, files.own, read);
    if (fs::exists(files.tmpl, ec)) {
        if (!reader(s, files.tmpl, read)) return false;
        // Writes the entries the reader took, not a copy of the file, so lines the reader does not
        // take are left out of the own file.
        return write(s, files.own, read);
    }
    return std::nullopt;
}

} // namespace

bool loadbuspanel(State& s, int slot) {
    if (slot < 0) return true;
    const auto& d = s.bus[slot];
    auto files = layoutFiles(s, d.devname);
    if (!files) return false;
    if (auto done = readSavedLayout(s, *files, readBusLayout)) return *done;
    // Reached only when neither layout file was found. A bus device has 35 output names for 36
    // captions, so the last is cleared to drop what another device left in the shared array.
    for (int i = 0; i < 35; ++i) s.outputCaptions[i] = d.outnames[i];
    s.outputCaptions[35].clear();
    for (int i = 0; i < 8; ++i) {
        s.labelTemplates[i] = d.adcnames[i];
        s.labelTemplates[8 + i].clear();
    }
    bool heating = d.adrh == 1;
    if (heating) {
        for (int i = 0; i < 16; ++i) s.labelTemplates[i] = s.heatSensorNames[i];
        auto evs = common::readLines(common::findCaseInsensitive(s.fileRoot, "heater.evs"));
        if (!evs) {
            // Gives up before anything is written, so the next call finds no layout and tries
            // again once the file is there.
            s.messages.push_back("heater.evs is missing");
            return false;
        }
        for (std::size_t i = 0; i < 24; ++i) s.programCaptions[i] = i < evs->size() ? (*evs)[i] : std::string();
    } else {
        // For a device at 2,7 this is devices aliases/2-7.pgm under fileRoot, which can differ
        // from the root the .dev files come from.
        auto pgm = common::findCaseInsensitive(
            s.fileRoot, "devices aliases/" + std::to_string(d.adrh) + "-" + std::to_string(d.adrl) + ".pgm");
        if (auto lines = common::readLines(pgm)) {
            for (std::size_t i = 0; i < 25; ++i) s.programCaptions[i] = lineAt(*lines, i);
        } else {
            for (int i = 0; i < 24; ++i) s.programCaptions[i] = "Program " + std::to_string(i + 1);
        }
    }
    // Lines go in the order readBusLayout expects: outputs at 0 to 35, programs at 36 to 60,
    // labels from 61. The two program lines thus land at 77 and 78, which are label indexes 16 and
    // 17, the first that statusLabels fills.
    std::vector<std::string> lines;
    for (int i = 0; i < 36; ++i) lines.push_back(s.outputCaptions[i]);
    for (int i = 0; i < 25; ++i) lines.push_back(s.programCaptions[i]);
    // The tag picks the measurement: the first label of an ordinary device shows the inverted
    // percentage from lights, the next seven a temperature. On the heating controller all 16 are
    // temperatures.
    lines.push_back(s.labelTemplates[0] + (heating ? " [C]" : " [-%]"));
    for (int i = 1; i < 8; ++i) lines.push_back(s.labelTemplates[i] + " [C]");
    for (int i = 8; i < 16; ++i) lines.push_back(heating ? s.labelTemplates[i] + " [C]" : std::string());
    lines.push_back("Current Program: %CurrentProgram%");
    lines.push_back("Current Program: %CurrentProgramName%");
    // Copied before padding, because the two files can end with different numbers of empty lines:
    // with heating the template has 79 + 4 + 18 = 101 lines and the own file 79 + 4 + 12 = 95;
    // without it both have 91.
    std::vector<std::string> own = lines;
    if (heating) {
        for (auto* l : {"Bonfire: %StatusBonfire%", "Boiler: %StatusBoiler%", "Vent: %StatusVentilation%",
                        "Solar: %StatusSolar%"}) {
            lines.push_back(l);
            own.push_back(l);
        }
        lines.resize(lines.size() + 18);
    } else {
        lines.resize(lines.size() + 12);
    }
    own.resize(own.size() + 12);
    // The template goes first: if the own file then fails, the next call finds the template and
    // makes the own file from it.
    return write(s, files->tmpl, lines) && write(s, files->own, own);
}

bool loadethpanel(State& s, int slot) {
    if (slot < 0) return true;
    const auto& d = s.eth[slot];
    auto files = layoutFiles(s, d.devname);
    if (!files) return false;
    if (auto done = readSavedLayout(s, *files, readEthLayout)) return *done;
    std::vector<std::string> lines;
    for (int i = 0; i < 80; ++i) {
        s.outputCaptions[i] = i < 36 ? d.doutsnames[i] : std::string();
        lines.push_back(s.outputCaptions[i]);
    }
    for (int i = 0; i < 24; ++i) {
        s.programCaptions[i] = d.programsnames[i];
        lines.push_back(s.programCaptions[i]);
    }
    for (int i = 0; i < 24; ++i) {
        s.adcProgramCaptions[i] = d.adcprogramsnames[i];
        lines.push_back(s.adcProgramCaptions[i]);
    }
    for (int i = 0; i < 16; ++i) {
        // Index 8 shows the MCP9700 temperature, 9 the inverted percentage, and the rest the plain
        // temperature.
        const char* tag = i < 8 ? " [C]" : i == 8 ? " [MCP9700]" : i == 9 ? " [-%]" : " [C]";
        lines.push_back(s.labelTemplates[i] + tag);
    }
    lines.push_back("Current Program: %CurrentProgram%");
    lines.push_back("Current Program: %CurrentProgramName%");
    lines.resize(158);
    return write(s, files->tmpl, lines) && write(s, files->own, lines);
}

// Rounds to one decimal by way of tenths: 21.46 becomes 214.6, then 215, then 21.5.
std::string valuetext(double x) {
    return common::generalText(static_cast<double>(common::delphiRound(x * 10.0)) / 10.0);
}

std::array<std::string, 25> buslabels(const State& s) {
    std::array<std::string, 25> out;
    if (s.selectedBus < 0) return out;
    const auto& d = s.bus[s.selectedBus];
    for (int n = 0; n < 16; ++n) {
        // A copy is filled in, so the template keeps its tags for the next refresh.
        std::string t = s.labelTemplates[n];
        replaceFirst(t, "[C]", tagValue(d.temps[n], " C"));
        replaceFirst(t, "[%]", tagValue(d.adcs[n], " %"));
        // "[%]" does not occur inside "[-%]", so the two replacements stay apart.
        replaceFirst(t, "[-%]", tagValue(d.lights[n], " %"));
        out[n] = t;
    }
    statusLabels(s, out, d.currentprogram, d.currentprogramname);
    return out;
}

std::array<std::string, 25> ethlabels(const State& s) {
    std::array<std::string, 25> out;
    if (s.selectedEth < 0) return out;
    const auto& e = s.eth[s.selectedEth];
    for (int n = 0; n < 16; ++n) {
        std::string t = s.labelTemplates[n];
        replaceFirst(t, "[C]", tagValue(e.temps[n], " C"));
        replaceFirst(t, "[%]", tagValue(e.adcs[n], " %"));
        // An Ethernet device has no stored inverted value like lights on the bus, so it is worked
        // out here: 30 % gives 70 %.
        replaceFirst(t, "[-%]", tagValue(100.0 - e.adcs[n], " %"));
        replaceFirst(t, "[MCP9700]", tagValue(e.temps9700[n], " C"));
        replaceFirst(t, "[MCP9701]", tagValue(e.temps9701[n], " C"));
        replaceFirst(t, "[]", "  " + std::to_string(e.adcsind[n]) + " ");
        if (n >= 13) {
            replaceFirst(t, "%CurrentProgram%", std::to_string(e.currentprogram));
            replaceFirst(t, "%CurrentProgramName%", e.currentprogramname);
        }
        out[n] = t;
    }
    statusLabels(s, out, e.currentprogram, e.currentprogramname);
    return out;
}

std::string captionbase(const std::string& name, double lasttime) {
    return "Domora Control Panel: " + name + " " + formatDays(lasttime);
}

std::optional<PanelEvent> clickevent(const State& s, Button b, int n) {
    // n counts from 1. The range also keeps u8(n - 1) from wrapping and u8(n) from losing bits.
    if (n < 1 || n > 24) return std::nullopt;
    auto u8 = [](int v) { return static_cast<std::uint8_t>(v); };
    switch (b) {
    case Button::Program:
        if (s.selectedBus >= 0) {
            // The numbering base differs by target: program 3 is sent as {170, 2, 255} at high
            // address 1, {2, 3, 255} on other bus devices and {2, 2, 255} for an Ethernet device.
            if (s.bus[s.selectedBus].adrh == 1) return PanelEvent{170, u8(n - 1), 255};
            return PanelEvent{2, u8(n), 255};
        }
        if (s.selectedEth >= 0) return PanelEvent{2, u8(n - 1), 255};
        return std::nullopt;
    case Button::Output:
        // The order of the tests matters when both are selected: here Ethernet wins, for programs
        // the bus does. Output 5 becomes {33, 4, 2} for Ethernet and {1, 5, 2} for an ordinary bus
        // device.
        if (s.selectedEth >= 0) return PanelEvent{33, u8(n - 1), 2};
        if (s.selectedBus >= 0) {
            const auto& d = s.bus[s.selectedBus];
            if (d.adrh == 1 && d.adrl == 1) {
                // The device at 1,1 takes a character instead of a number: output 4 gives {104,
                // '-', 255}. Outputs not in the table give no event, and 9 and 17 share one
                // letter.
                static const std::pair<int, char> letters[] = {{2, 'm'},  {3, '+'},  {4, '-'}, {5, 't'},
                                                               {6, 'd'},  {7, 'o'},  {8, 'e'}, {9, 'k'},
                                                               {14, 'g'}, {17, 'k'}, {18, 'W'}};
                for (auto [out, ch] : letters)
                    if (out == n) return PanelEvent{104, u8(ch), 255};
                return std::nullopt;
            }
            return PanelEvent{1, u8(n), 2};
        }
        return std::nullopt;
    case Button::AdcProgram:
        if (s.selectedBus < 0 && s.selectedEth < 0) return std::nullopt;
        return PanelEvent{97, u8(n - 1), 255};
    }
    return std::nullopt;
}

// ---- status reports ----

namespace {

const std::string kSep(78, '-');
std::string st(bool b) { return b ? "1" : "0"; }
// An empty name or one containing '@' keeps the entry out of the report, which makes '@' a way to
// hide a channel.
bool listed(const std::string& name) { return !name.empty() && name.find('@') == std::string::npos; }

void header(std::vector<std::string>& r, const std::string& name, int h, int l, double lasttime, int program,
            const std::string& programName) {
    r.push_back("Device Name / Nazwa urzadzenia: " + name);
    r.push_back("Device Address / Adres urzadzenia: (" + std::to_string(h) + "," + std::to_string(l) + ")");
    r.push_back("Date: " + formatDays(lasttime, false));
    r.push_back(kSep);
    r.push_back("Current program / biezacy program: " + std::to_string(program));
    r.push_back("Current program name / biezacy program nazwa: " + programName);
    r.push_back(kSep);
}

const char* kPercentLine =
    "Percent value in reference to ZN power supply value"
    " - Wartosc procentowa w odniesieniu do napiecia zasilania ZN";

void heatingSection(const State& s, std::vector<std::string>& r) {
    const auto& h = s.heat;
    auto flag = [&](bool v, const char* on, const char* off) { r.push_back(v ? on : off); };
    r.push_back("TQ Temperatures Measurement / Pomiary temperatur Thermiona :");
    for (int k = 0; k < 16; ++k) r.push_back(s.heatSensorNames[k] + " :  " + valuetext(h.temps[k]) + " [C]");
    // Alarm, sensor error, out of fuel and power supply add a line only when set; the states
    // passed to flag print one line either way. The number of lines therefore varies.
    if (h.boileralarm) r.push_back("boiler alarm above programmed alarm temperature");
    r.push_back(std::to_string(h.bonfirelevel) + "bonfire heating level 0-7 for binary mode");
    if (h.bonfiresensorerror)
        r.push_back("bonfire sensors error too much different water jacket temperature between two sensors");
    r.push_back("Recuperator: " + h.statusventilation);
    flag(h.recuwinter, "Recu Winter", "Recu Summer Mode");
    flag(h.recuauto, "recuperator manual mode for amalva recuperator (by Domora Thermion)",
         "recuperator auto mode for amalva recuperator (managed by internal amalva controler)");
    flag(h.watercooler, "water cooler ON for ventilation or recuperation",
         "water cooler OFF for ventilation or recuperation");
    flag(h.gwc, "gwc (ground heat exchanger) ON", "gwc (ground heat exchanger) OFF");
    flag(h.auxgwcfan, "auxiliary gwc vetilator / fan ON for ground heat exchanger",
         "auxiliary gwc vetilator / fan OFF for ground heat exchanger");
    flag(h.bonfirehotair, "bonfire hot air distribution system ENABLED",
         "bonfire hot air distribution system DISABLED");
    flag(h.ventilation, "ventilation is currently ON", "ventilation is currently OFF");
    flag(h.ventheaterpump, "pump for heater for ventilation ON", "pump for heater for ventilation OFF");
    // The sign carries the direction: 0 stopped, positive raising the level, negative lowering it.
    r.push_back(h.valvedirection == 0  ? "three ways cutoff STOP"
                : h.valvedirection > 0 ? "three ways cutoff direction INCREASING level"
                                       : "three ways cutoff direction DECREASING level");
    flag(h.solarpump, "solar pump ON", "solar pump OFF");
    flag(h.boilerenabled, "boiler enabled", "boiler disabled");
    flag(h.boilerpump, "boiler pump ON", "boiler pump OFF");
    if (h.boileroutoffuel) r.push_back("boiler out of fuel ");
    if (h.boilerpower) r.push_back("boiler power supply ON");
    flag(h.feederoverride, "boiler fuel supplier override (control by domora)",
         "boiler fuel supplier controled by boiler controller");
    flag(h.bonfirepump, "bonfire pump ON", "bonfire pump OFF");
    r.push_back("Recu Speed: " + std::to_string(h.recuspeed));
    r.push_back("Recu Temperature (for amalva): " + std::to_string(h.recutemp) + " [C]");
    r.push_back("Recu Mode from Thermion Control Panel Domora.exe: " + h.recumodetext);
    r.push_back("Ventilation status from Thermion Control Panel Domora.exe: " + h.statusventilation);
    r.push_back("Boiler status from Thermion Control Panel Domora.exe: " + h.statusboiler);
    r.push_back("Solar status from Thermion Control Panel Domora.exe: " + h.statussolar);
    r.push_back("Bonfire status from Thermion Control Panel Domora.exe: " + h.statusbonfire);
}

std::vector<std::string> busReport(const State& s, const domora_zn_ox_tq& d) {
    std::vector<std::string> r;
    header(r, d.devname, d.adrh, d.adrl, d.lasttime, d.currentprogram, d.currentprogramname);
    r.push_back("Outputs States / Stany wyjsc cyfrowych:");
    for (int k = 0; k < 24; ++k) r.push_back(d.outnames[k] + " :  " + st(d.outs[k]));
    r.push_back(kSep);
    r.push_back("");
    // For high address 1 the report ends with the heating section and has no input or ADC part.
    if (d.adrh == 1) {
        heatingSection(s, r);
        return r;
    }
    r.push_back("Digital Inputs States / Wejscia cyfrowe stany:");
    for (int k = 0; k < 8; ++k) r.push_back(d.intnames[k] + " :  " + st(d.ints[k]));
    for (int k = 0; k < 8; ++k) r.push_back(d.innames[k] + " :  " + st(d.ins[k]));
    r.push_back(kSep);
    r.push_back("");
    r.push_back("ADC Measurement for ZN / Pomiar Analogowy wejsc:");
    r.push_back(kPercentLine);
    for (int k = 0; k < 8; ++k) r.push_back(d.adcnames[k] + " :  " + valuetext(d.adcs[k]) + " [%]");
    r.push_back("");
    r.push_back(
        "Inverted Percent value in reference to ZN power supply value - odwrocona Wartosc procentowa w "
        "odniesieniu do napiecia zasilania ZN 100% - x");
    for (int k = 0; k < 8; ++k) r.push_back(d.adcnames[k] + " :  " + valuetext(d.lights[k]) + " [%]");
    r.push_back("");
    r.push_back("Temperature calculated value - Wartosc obliczona temperatury");
    for (int k = 0; k < 8; ++k) r.push_back(d.adcnames[k] + " :  " + valuetext(d.temps[k]) + " [C]");
    r.push_back("");
    return r;
}

// With onlySet a named entry appears only while its bit is true; without it both 0 and 1 are
// printed. count may be at most 257.
void states(std::vector<std::string>& r, const std::array<std::string, 257>& names, const std::array<bool, 257>& v,
            int count, bool onlySet) {
    for (int k = 0; k < count; ++k)
        if (listed(names[k]) && (!onlySet || v[k])) r.push_back(names[k] + ":   " + st(v[k]));
}

void analogue(std::vector<std::string>& r, const ethernet_zn_tq_lk_sq& e) {
    for (int k = 0; k < 56; ++k)
        if (listed(e.rollernames[k])) r.push_back(e.rollernames[k] + "  " + std::to_string(e.rollers[k]));
    r.push_back("");
    r.push_back("ADC Measurement for ZN / Pomiar Analogowy wejsc:");
    r.push_back(kPercentLine);
    r.push_back("");
    auto list = [&](const std::array<double, 17>& v, const char* unit) {
        for (int k = 0; k < 16; ++k)
            if (listed(e.adcsnames[k])) r.push_back(e.adcsnames[k] + "  " + valuetext(v[k]) + unit);
    };
    list(e.adcs, " [%]");
    r.push_back("");
    r.push_back("ADC Measurement Index value [0..1023]");
    r.push_back("Pomiary wejsc A/C - index [0..1023]");
    r.push_back("");
    for (int k = 0; k < 16; ++k)
        if (listed(e.adcsnames[k]))
            r.push_back(e.adcsnames[k] + "  " + std::to_string(e.adcsind[k]) + " [index 0..1023]");
    r.push_back("");
    r.push_back("Temperature calculated value - Wartosc obliczona temperatury");
    list(e.temps, " [C]");
    r.push_back("");
    r.push_back("Temperature mcp9700 calculated value - Wartosc obliczona temperatury");
    list(e.temps9700, " [C]");
    r.push_back("");
    r.push_back("Temperature mcp9701 calculated value - Wartosc obliczona temperatury");
    list(e.temps9701, " [C]");
    r.push_back("");
}

std::vector<std::string> ethReport(const ethernet_zn_tq_lk_sq& e) {
    std::vector<std::string> r;
    header(r, e.devname, e.adrh, e.adrl, e.lasttime, e.currentprogram, e.currentprogramname);
    r.push_back("Outputs States / Stany wyjsc cyfrowych :");
    // The names come from doutsnames but the states from xdouts, the same array the hub report
    // uses with xdoutsnames.
    for (int k = 0; k < 36; ++k)
        if (listed(e.doutsnames[k])) r.push_back(e.doutsnames[k] + ":   " + st(e.xdouts[k]));
    r.push_back(kSep);
    r.push_back("");
    r.push_back("Digital Inputs States / Wejscia cyfrowe stany:");
    states(r, e.xdinsnames, e.xdins, 48, false);
    r.push_back(kSep);
    r.push_back("");
    analogue(r, e);
    return r;
}

std::vector<std::string> hubReport(const ethernet_zn_tq_lk_sq& e) {
    std::vector<std::string> r;
    header(r, e.devname, e.adrh, e.adrl, e.lasttime, e.currentprogram, e.currentprogramname);
    auto section = [&](const char* title, const std::array<std::string, 257>& names, const std::array<bool, 257>& v,
                       int count, bool onlySet) {
        r.push_back(title);
        states(r, names, v, count, onlySet);
        r.push_back(kSep);
        r.push_back("");
    };
    section("Extended Outputs States / Stany wyjsc cyfrowych rozszerzonych:", e.xdoutsnames, e.xdouts, 80, false);
    section("Extended Digital Inputs States / Wejscia cyfrowe rozszerzone stany:", e.xdinsnames, e.xdins, 48, false);
    // Alarms, warnings and monitoring are three sets of bits over the same inputs, so they share
    // xdinsnames, and only set ones are listed. A quiet section is left with its title and
    // separator.
    section("Alarm Inputs States / Alarm stany:", e.xdinsnames, e.xalarms, 48, true);
    section("Warning Inputs States / Ostrzezenie stany:", e.xdinsnames, e.xwarnings, 48, true);
    section("Monitoring Inputs States / Monitoring stany:", e.xdinsnames, e.xmonitorings, 48, true);
    analogue(r, e);
    return r;
}

void writeOne(State& s, const std::string& name, const std::vector<std::string>& lines,
              std::vector<std::string>& errors) {
    // Checks the complete file name. Errors go to the caller's list, not to State::messages, and
    // one device's failure does not stop the others.
    if (!common::isSafeName(name + "_test.txt")) {
        errors.push_back("Status report: the device name \"" + name + "\" cannot be used in a file name");
        return;
    }
    auto logs = common::findCaseInsensitive(s.root, "logs");
    // Written under a working name and renamed, so a reader never sees half.
    if (auto r = common::writeLines(common::textPath(logs, name + "_test.txt"), lines, common::Durability::Snapshot); !r)
        errors.push_back("Status report of " + name + ": " + r.error);
}

} // namespace

// present works as a flag for news: it is cleared before the write, so a device is reported again
// only after present is set anew, even if this write failed. The loaders set it, so the first call
// can report what they loaded.
void writeReports(State& s, std::vector<std::string>& errors) {
    for (int i = 0; i < kSlots && !s.bus[i].devname.empty(); ++i) {
        auto& d = s.bus[i];
        if (!d.present) continue;
        d.present = false;
        writeOne(s, d.devname, busReport(s, d), errors);
    }
    // The hub sits in the same table but needs its own report form, so it is written here and left
    // out of the loop below; -1 means there is none.
    if (s.hubIndex >= 0 && s.eth[s.hubIndex].present) {
        auto& h = s.eth[s.hubIndex];
        h.present = false;
        writeOne(s, h.devname, hubReport(h), errors);
    }
    for (int i = 0; i < kSlots && !s.eth[i].devname.empty(); ++i) {
        if (i == s.hubIndex) continue;
        auto& e = s.eth[i];
        if (!e.present) continue;
        e.present = false;
        writeOne(s, e.devname, ethReport(e), errors);
    }
}

} // namespace zonedeck
