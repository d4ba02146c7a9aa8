/*
 * Converts the heating controller's settings between list positions, packed bytes and text files,
 * and writes its event catalogue. A command or picker value is identified by its index, so the
 * list builders fix the numbering that the command strings and event files rely on. Ventilation
 * settings pass through pack into two bytes, which eventLines and parseEvent carry as the last two
 * lines of an event file. The functions keep no state between calls: paths are rebuilt from the
 * base directory each time.
 */
#include "common/fsx.h"
#include "domora/service/heating.h"

#include "common/codepage.h"
#include "common/names.h"
#include "common/numbers.h"
#include "common/text.h"
#include "common/textfile.h"
#include "domora/config/catalogue.h"
#include "domora/core/messages.h"
#include "domora/status/convert.h"

namespace fs = common::fsx;

namespace domora::heating {

// Splits each raw value into a high and a low byte for gettemplm: item 0 is raw 512, bytes 2 and
// 0, and the last item, 258, is raw 770, bytes 3 and 2.
std::vector<std::string> temperatureList() {
    std::vector<std::string> out;
    for (int i = 0; i < TEMP_ITEMS; ++i) {
        const int raw = 512 + i;
        out.push_back(common::generalText(
            gettemplm(static_cast<std::uint8_t>(raw >> 8), static_cast<std::uint8_t>(raw & 255), -27315, 10, 5000)));
    }
    return out;
}

// An entry's index is its minutes divided by ten, so 60 minutes is item 6 and the highest index,
// 255, still fits one byte.
std::vector<std::string> minuteList() {
    std::vector<std::string> out;
    for (int i = 0; i < 256; ++i) out.push_back(std::to_string(i * 10));
    return out;
}

// The order is binding: commandState pairs position j with therm_ev[j]. "Ogrzewanie +" at position
// 10 thus gets the state "+". Inserting or moving an entry would attach the names after it to
// other commands.
std::vector<std::string> builtinCommands() {
    static const char* const utf8[] = {
        "Włącz Kocioł",
        "Wyłącz Kocioł",
        "Blokowanie Podajnika",
        "Odblokowanie Podajnika",
        "Włączenie Podajnika",
        "Wyłączenie Podajnika",
        "Włączenie Wentylacji",
        "Wyłączenie Wentylacji",
        "Ogrzewanie Max",
        "Ogrzewanie Min",
        "Ogrzewanie +",
        "Ogrzewanie -",
        "Włączenie Pompy Kotła",
        "Wyłączenie Pompy Kotła",
        "Włączenie Pompy Kominka",
        "Wyłączenie Pompy Kominka\t",
        "Włączenie Nagrzewnicy",
        "Wyłączenie Nagrzewnicy",
        "Reset Alarmu Czyszczenia",
        "Reset Alarmu Ładowania",
        "Włącz Zasilanie Kotła",
        "Wyłącz Zasilanie Kotła",
        "Włączenie Pompy Solara",
        "Wyłączenie Pompy Solara",
        "PWM1+",
        "PWM1-",
        "PWM2+",
        "PWM2-",
        "PWM3+",
        "PWM3-",
    };
    std::vector<std::string> out;
    for (const char* s : utf8) out.push_back(common::utf8ToCp1250(s));
    return out;
}

// Commands from PLAIN on take "R" and a letter counted from "a" (character 97): j = 30 gives "Ra",
// j = 31 "Rb".
std::string commandState(int j) {
    if (j < 0) return {};
    if (j < PLAIN) return std::string(1, therm_ev[j]);
    return "R" + std::string(1, static_cast<char>(97 + j - PLAIN));
}

// Without the test for a negative j the bare prefix "eEVh" would come back, since commandState
// gives an empty string there.
std::string commandText(int j) { return j < 0 ? std::string() : "eEVh" + commandState(j); }

std::string commandId(int j) { return j < 0 ? std::string() : "therm" + commandState(j); }

// Adds one weight per control: level 2 with cooling and dgp gives went_mode 2 + 4 + 16 = 22. The
// level must stay within 0..3 and tRecu within 0..31, because a larger number would carry into the
// flag bits above it. An unselected -1 is packed as 0.
VentBytes pack(const Ventilation& v) {
    VentBytes b;
    b.went_mode = (v.level < 0 ? 0 : v.level) + (v.cooling ? 4 : 0) + (v.unconditional ? 8 : 0) + (v.dgp ? 16 : 0) +
                  (v.wgwc ? 32 : 0) + (v.gwcon ? 64 : 0) + (v.rgwc ? 128 : 0);
    b.recu_mode =
        (v.tRecu < 0 ? 0 : v.tRecu) + (v.recovery == 1 ? 128 : 0) + (v.mode == 1 ? 64 : 0) + (v.fullAuto ? 32 : 0);
    return b;
}

// Reverses pack by masking: recu_mode 197 (128 + 64 + 5) gives recovery 1, mode 1 and tRecu 5.
// Level, mode and recovery never come back as -1, so an unselected one returns as 0 after a round
// trip.
Ventilation unpack(VentBytes b) {
    Ventilation v;
    v.level = b.went_mode & 3;
    v.cooling = b.went_mode & 4;
    v.unconditional = b.went_mode & 8;
    v.dgp = b.went_mode & 16;
    v.wgwc = b.went_mode & 32;
    v.gwcon = b.went_mode & 64;
    v.rgwc = b.went_mode & 128;
    // T_RECU lists 0..30: 31 selects nothing.
    v.tRecu = (b.recu_mode & 31) == 31 ? -1 : b.recu_mode & 31;
    v.fullAuto = b.recu_mode & 32;
    v.mode = (b.recu_mode >> 6) & 1;
    v.recovery = (b.recu_mode >> 7) & 1;
    return v;
}

// Does not check the name; saveEvent and loadEvent do so before they call it.
fs::path eventFile(const fs::path& base, const std::string& name) {
    return common::findCaseInsensitive(common::findCaseInsensitive(base, "heater events"), name + ".evt");
}

std::vector<std::string> eventLines(const Event& e) {
    std::vector<std::string> out;
    for (int p : e.pickers) out.push_back(std::to_string(p < 0 ? 0 : p));
    out.push_back(std::to_string(e.vent.recu_mode < 0 ? 0 : e.vent.recu_mode));
    out.push_back(std::to_string(e.vent.went_mode < 0 ? 0 : e.vent.went_mode));
    return out;
}

// Lines absent from a short file are read as empty strings and lines past the 25th are ignored.
// Indexes 23 and 24 must match the order in which eventLines appends the two bytes.
Event parseEvent(const std::vector<std::string>& lines) {
    auto line = [&](std::size_t i) { return i < lines.size() ? lines[i] : std::string(); };
    Event e;
    for (std::size_t i = 0; i < PICKERS; ++i) e.pickers[i] = common::chkint(line(i), 0, i < 21 ? 1024 : 255, 0);
    e.vent.recu_mode = common::chkint(line(23), 0, 255, 0);
    e.vent.went_mode = common::chkint(line(24), 0, 255, 0);
    return e;
}

std::string saveEvent(const fs::path& base, const std::string& name, const Event& e) {
    if (!common::isSafeName(name + ".evt")) return "\"" + name + "\" cannot be a file name: heating event not saved";
    std::error_code ec;
    // A failure here is not reported by itself; the write that follows returns its own error.
    fs::create_directories(common::findCaseInsensitive(base, "heater events"), ec);
    if (auto r = common::writeLines(eventFile(base, name), eventLines(e), common::Durability::Durable); !r)
        return r.error;
    return {};
}

// Once the file can be read an event is returned, even from an empty file, so nullopt never
// signals bad contents.
std::optional<Event> loadEvent(const fs::path& base, const std::string& name) {
    if (!common::isSafeName(name + ".evt")) return std::nullopt;
    const auto lines = common::readLines(eventFile(base, name));
    if (!lines) return std::nullopt;
    return parseEvent(*lines);
}

fs::path catalogueStem(const fs::path& base) {
    return common::findCaseInsensitive(common::findCaseInsensitive(base, "events"), "Zonar") / "1-1";
}

namespace {
// The order is tied to the lists array in writeCatalogue, which is walked with the same index.
const char* const kExtensions[] = {".lev", ".cev", ".nev", ".sev", ".iev"};
}

void removeCatalogue(const fs::path& base) {
    const fs::path stem = catalogueStem(base);
    for (const char* ext : kExtensions) {
        std::error_code ec;
        fs::remove(common::findCaseInsensitive(stem.parent_path(), "1-1" + std::string(ext)), ec);
    }
}

// Row r describes the same entry in all five files. With 30 commands and 2 events, row 30 is the
// first event, with state "0" and id "PGR0". The old files are removed first, so an error returned
// midway leaves only the files written up to then.
std::string writeCatalogue(const fs::path& base, const std::string& device, const std::vector<std::string>& commands,
                           const std::vector<std::string>& events) {
    removeCatalogue(base);
    std::error_code ec;
    fs::create_directories(catalogueStem(base).parent_path(), ec);
    std::vector<std::string> names = commands;
    names.insert(names.end(), events.begin(), events.end());
    const bool devOk = common::isSafeName(device);
    if (devOk) fs::create_directories(common::textPath(base / "AllEvents", common::getascival(device)), ec);
    for (const std::string& n : names) {
        const std::string file = device + " - " + common::getfilename(n) + ".run";
        // An unusable name is only logged and stays in the catalogue, which keeps the rows
        // aligned; the returned error does not cover it. An unusable device name rules out every
        // template.
        if (!devOk || !common::isSafeName(file))
            admem("Error writing file: " + file + " -> not a usable file name", LineColor::Red);
        else
            cevt(common::textPath(common::textPath(base / "AllEvents", common::getascival(device)), common::getascival(file)), device + "; " + n);
    }
    std::vector<std::string> sev, iev;
    for (int j = 0; j < static_cast<int>(commands.size()); ++j) {
        sev.push_back(commandState(j));
        iev.push_back(commandId(j));
    }
    for (std::size_t k = 0; k < events.size(); ++k) {
        sev.push_back(std::to_string(k));
        iev.push_back("PGR" + std::to_string(k));
    }
    const std::vector<std::string>* lists[] = {&names, &names, &names, &sev, &iev};
    const fs::path stem = catalogueStem(base);
    for (int i = 0; i < 5; ++i) {
        fs::path f = stem;
        // Appends the extension to "1-1" without a path separator.
        f += kExtensions[i];
        if (auto r = common::writeLines(f, *lists[i], common::Durability::Durable); !r) return r.error;
    }
    return {};
}

} // namespace domora::heating
