#pragma once
// The event catalogue of the selected device: five parallel list files
// under "events/<kind>/<h>-<l>" (.lev names, .cev grid rows, .nev signal
// names, .sev states, .iev ids), line n of each for the same event, and the
// one-line run templates under "AllEvents/<device>/" for people and outside
// tools. Built from the form's names and lists, read back into its event
// pickers.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "domora/config/model.h"

namespace domora {

struct Catalogue {
    std::vector<std::string> lev, cev, nev, sev, iev;
    void add(std::string l, std::string c, std::string n, std::string s, std::string i);
};

// A line keyed by what it is about: the caller says each key once a run.
using SayOnce = std::function<void(const std::string& key, const std::string& line)>;

// recreateevents(over): rebuilds the catalogue when one of its files is
// missing, or always with `over`. Returns what failed ("" when nothing);
// run templates that cannot be written are reported and skipped. Templates
// whose names cannot be made are left out and said through `say` (to the
// results window when none is given).
std::string recreateevents(ZonarModel& m, const std::filesystem::path& base, bool over, const SayOnce& say = {});
// The lines of the device's own blocks (after any external events).
Catalogue deviceCatalogue(const ZonarModel& m);
// readevents: the catalogue into the hidden lists and every event picker.
void readevents(ZonarModel& m, const std::filesystem::path& base);
// True when the text names no level word: "(None)", "(Min;Max)", "(Warning)", "(Alarm)", "(Error)".
bool chk_external(const std::string& s);
// The code text of an IR macro: up to four parts, each cut before " {" or "[".
std::string irCodeText(const std::string& macro);
// cevt: one run template; a failure is reported and skipped.
void cevt(const std::filesystem::path& file, const std::string& text);

} // namespace domora
