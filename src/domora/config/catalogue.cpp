/*
 * Builds the event catalogue of the device shown in the form and reads it back. recreateevents()
 * decides whether a rebuild is due, deletes the old list files, writes the run templates on the
 * way and stores the five lists through writeFive(). The rows come from deviceCatalogue(),
 * preceded by those of externCatalogue() when the device is the external controller itself. Rows
 * are linked by line number alone, so Catalogue::add() puts one line into each list at a time.
 * readevents() loads four of the lists into the form and appends the names to the event pickers.
 */
#include "common/fsx.h"
#include "common/shownpath.h"
#include "domora/core/filename.h"
#include "domora/config/catalogue.h"
#include "domora/config/presence.h"

#include "common/names.h"
#include "common/text.h"
#include "common/textfile.h"
#include "domora/config/settings.h"
#include "domora/core/messages.h"

namespace fs = common::fsx;

namespace domora {
namespace {

// Same order as lists[] in writeFive(), which pairs the two by index; reordering one alone would
// store lists under the wrong extension.
constexpr common::DiskPart::Fixed kExt[] = {".lev", ".cev", ".nev", ".sev", ".iev"};

std::string tab(std::initializer_list<std::string> parts) {
    std::string s;
    for (const std::string& p : parts) s += (s.empty() ? "" : "\t") + p;
    return s;
}

// The run templates of a device: "AllEvents/<dev>/<dev> - <item>.run". Only
// the part under the base directory is made file-safe: the base is a path
// of this system already. A template whose name cannot be made is left out;
// what was left out is said once for the name, not once a template.
struct Templates {
    fs::path base;
    std::string dev;
    bool ok;
    // Held by reference and called from the destructor, so the callable must outlive this object.
    // In recreateevents() `said` is declared before `t`, and locals are destroyed in reverse
    // order.
    const SayOnce& say;
    // Mutable because write() is const and just notes here that a name did not fit; the destructor
    // turns any number of these into one message.
    mutable bool tooLong = false;
    Templates(const fs::path& b, std::string d, const SayOnce& s)
        : base(b), dev(std::move(d)), ok(canNameFile(common::getascival(dev))), say(s) {}
    void write(const std::string& item, const std::string& line) const {
        const std::string file = dev + " - " + item + ".run";
        // A device name no folder can carry has no templates; the form says
        // so once for the name.
        if (!ok) return;
        // A name refused here is reported on its own, keyed by the file name, while one refused by
        // canNameFile() below merely sets the flag.
        if (!common::isSafeName(file)) {
            say("template " + file, "Error writing file: " + file + " -> not a usable file name");
            return;
        }
        if (!canNameFile(common::getascival(file))) {
            tooLong = true;
            return;
        }
        cevt(common::textPath(common::textPath(base / "AllEvents", common::getascival(dev)), common::getascival(file)), line);
    }
    ~Templates() {
        if (tooLong)
            say("templates " + dev, "Device \"" + dev + "\": the run templates in AllEvents whose names (\"" + dev +
                                        " - <event>.run\") are too long for a file name are not written");
    }
};

// Appends without a separator and replaces nothing: stem "2-1" with ".lev" gives "2-1.lev".
fs::path withExt(const fs::path& stemPath, common::DiskPart::Fixed ext) {
    fs::path p = stemPath;
    p += common::DiskPart(ext);
    return p;
}

fs::path listStem(const fs::path& base, const std::string& kind, const std::string& stem) {
    return common::textPath(common::textPath(base / "events", kind), stem);
}

// Returns the first error, or an empty text when all five files are written. The loop stops at the
// failing file, so the lists before it are already stored and those after it are not.
std::string writeFive(const fs::path& stem, const Catalogue& c) {
    const std::vector<std::string>* lists[] = {&c.lev, &c.cev, &c.nev, &c.sev, &c.iev};
    for (int i = 0; i < 5; ++i)
        if (auto r = common::writeLines(withExt(stem, kExt[i]), *lists[i], common::Durability::Durable); !r)
            return r.error;
    return {};
}

// recreateexternprograms: the external events as the catalogue of 2-1 in
// "events/Zonar", and the security zone templates.
Catalogue externCatalogue(ZonarModel& m, const fs::path& base, const Templates& t) {
    const fs::path zones = common::findCaseInsensitive(base, "devices aliases/Sensix zones.ext");
    // Without a readable zones file there are no Secu templates, but the catalogue below is still
    // built.
    if (const auto lines = common::readLines(zones)) {
        for (std::size_t i = 0; i < 26 && i < lines->size(); ++i) {
            const std::string z = (*lines)[i].substr(0, 255);
            const std::string file = "Secu - " + common::getascival(z) + ".run";
            if (!canNameFile(file)) {
                t.say("template " + file, "Error writing file: " + file + " -> not a usable file name");
                continue;
            }
            cevt(common::textPath(base / "AllEvents/Secu", file), "Secu; " + z);
        }
    }
    Catalogue c;
    const auto& ev = m.box("exevents").items;
    // Every item gets a row, but a template only when it holds no level word: "Door (Alarm)" is
    // listed yet has no .run file. The position serves as state and, after "Bat", as id, so the
    // third item has "2" and "Bat2".
    for (std::size_t i = 0; i < ev.size(); ++i) {
        if (chk_external(ev[i])) t.write(ev[i], t.dev + "; " + ev[i]);
        c.add(ev[i], ev[i], ev[i], std::to_string(i), "Bat" + std::to_string(i));
    }
    return c;
}

} // namespace

void Catalogue::add(std::string l, std::string c, std::string n, std::string s, std::string i) {
    lev.push_back(std::move(l));
    cev.push_back(std::move(c));
    nev.push_back(std::move(n));
    sev.push_back(std::move(s));
    iev.push_back(std::move(i));
}

// A case-sensitive search anywhere in the text: "Temp (Alarm)" is refused, "Temp (alarm)" passes.
bool chk_external(const std::string& s) {
    for (const char* w : {"(None)", "(Min;Max)", "(Warning)", "(Alarm)", "(Error)"})
        if (s.find(w) != std::string::npos) return false;
    return true;
}

std::string irCodeText(const std::string& macro) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    // Splits at ';' and stops after four parts; whatever follows the fourth is dropped.
    while (parts.size() < 4) {
        const std::size_t semi = macro.find(';', from);
        parts.push_back(macro.substr(from, semi == std::string::npos ? std::string::npos : semi - from));
        if (semi == std::string::npos) break;
        from = semi + 1;
    }
    std::string c;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        std::string p = parts[i];
        if (p.find('{') != std::string::npos) p = p.substr(0, p.find(" {"));
        if (p.find('[') != std::string::npos) p = p.substr(0, p.find('['));
        // An empty part is left out together with its separator: "A {1};;B[2]" becomes "A;B".
        if (p.empty()) continue;
        c += (i == 0 ? "" : ";") + p;
    }
    return c;
}

void cevt(const fs::path& file, const std::string& text) {
    std::error_code ec;
    // Creates just the last folder level, so "AllEvents" must exist already; recreateevents()
    // makes it at its start. The error code is not looked at, since a folder that could not be
    // made shows up as a failed write below.
    fs::create_directory(file.parent_path(), ec);
    if (auto r = common::writeLines(file, {text}, common::Durability::Durable); !r)
        admem("Error writing file: " + common::shownPath(file) + " ->" + r.error, LineColor::Red);
}

Catalogue deviceCatalogue(const ZonarModel& cm) {
    ZonarModel& m = const_cast<ZonarModel&>(cm); // map lookups only
    Catalogue c;
    // With outrix() off, 24 outputs and 3 light controls with three states each give 81 rows. With
    // it on, the rows follow the action lists of 24 driven devices instead.
    if (!m.outrix()) {
        for (int n = 1; n <= 24; ++n) {
            const std::string C = m.caption(nm("O", n)), N = nm("O", n);
            const char* st[] = {"0", "1", "toggle"};
            for (int k = 0; k < 3; ++k) {
                // The word goes into the name and the grid row, its index into the state list:
                // caption "Lamp" with k = 2 gives "Lamp<-(toggle)" and state "2".
                const std::string d = C + "<-(" + st[k] + ")";
                c.add(d, tab({d, N, C, st[k]}), C, std::to_string(k), N);
            }
        }
        for (int n = 1; n <= 3; ++n) {
            const std::string C = m.caption(nm("LightContr", n)), N = nm("LightContr", n);
            const char* st[] = {"-", "+", "toggle"};
            for (int k = 0; k < 3; ++k) {
                const std::string d = C + "<-(" + st[k] + ")";
                c.add(d, tab({d, N, C, st[k]}), C, std::to_string(k), N);
            }
        }
    } else {
        for (int n = 1; n <= 24; ++n) {
            const DrivenDevice& dd = drivenDevices()[static_cast<std::size_t>(n - 1)];
            const std::string C = m.caption(dd.label), N = nm("Ext", n);
            const auto& actions = m.box(dd.box).items;
            // One row per action in every list: the five files stay aligned.
            for (std::size_t k = 0; k < actions.size(); ++k) {
                const std::string d = C + "<-(" + actions[k] + ")";
                c.add(d, tab({d, N, C, std::to_string(k)}), C, std::to_string(k), N);
            }
        }
    }
    const auto& programs = m.box("ComboBox65").items;
    // Item 0 of the box is skipped, so program i is item i. A shorter list still yields 24 rows,
    // the surplus ones with an empty name.
    for (int i = 1; i <= 24; ++i) {
        const std::string p =
            static_cast<std::size_t>(i) < programs.size() ? programs[static_cast<std::size_t>(i)] : "";
        const std::string id = "PGM" + std::to_string(i);
        c.add(p, tab({p, id, id, id}), p, std::to_string(i), id);
    }
    for (int n = 1; n <= 8; ++n) {
        const std::string C = m.caption(nm("ADC", n)), N = nm("ADC", n), d = C + "<-(Min;Max)";
        c.add(d, tab({d, N, C, "(Min;Max)"}), C, "(Min;Max)", N);
    }
    // The digit is the outer loop: eight ADC rows for 0, then eight for 1, up to 9, 80 in all. It
    // is also appended to the id, which tells these rows from the eight plain ones above.
    for (int i = 0; i <= 9; ++i)
        for (int n = 1; n <= 8; ++n) {
            const std::string C = m.caption(nm("ADC", n)), N = nm("ADC", n), r = " (" + std::to_string(i) + ")";
            const std::string d = C + r + "<-(Min;Max)";
            c.add(d, tab({d, N, C, "(Min;Max)"}), C + r, "(Min;Max)", N + std::to_string(i));
        }
    if (!m.outrix()) {
        const auto& macros = m.box("ListBox4").items;
        for (std::size_t j = 0; j < macros.size(); ++j) {
            const std::string code = irCodeText(macros[j]);
            // The macro's codes as positions in the four code pickers.
            std::string idx;
            // Looks up the raw parts, not the shortened ones of irCodeText(). If "A" is item 3 of
            // the first picker and "B" item 0 of the second, the macro "A;B" gives "3;0;-1;-1;".
            // Once no ';' is left, `from` stays npos and the remaining rounds see an empty part,
            // which counts as -1.
            std::size_t from = 0;
            for (int k = 0; k < 4; ++k) {
                const std::size_t semi = macros[j].find(';', from);
                const std::string part = from == std::string::npos
                                             ? ""
                                             : macros[j].substr(from, semi == std::string::npos ? semi : semi - from);
                from = semi == std::string::npos ? semi : semi + 1;
                const auto& items = m.box(nm("ComboBox", 4 + k)).items;
                int at = -1;
                // The search runs on after a match, so of two equal items the last position
                // counts.
                for (std::size_t q = 0; q < items.size(); ++q)
                    if (!part.empty() && items[q] == part) at = static_cast<int>(q);
                idx += std::to_string(at) + ";";
            }
            c.add("IR (" + code + ")", "IR (" + code + ") " + macros[j], "IR (" + code + ")", "IR (" + idx + ")",
                  "IR" + std::to_string(j));
        }
    }
    // For each level come eight DigitalIn rows and then eight IntInp rows, so two levels give 32.
    // The arrow is "->" here, against "<-" in the blocks above.
    const auto& levels = m.box("InpWL1").items;
    for (std::size_t k = 0; k < levels.size(); ++k)
        for (const char* g : {"DigitalIn", "IntInp"})
            for (int n = 1; n <= 8; ++n) {
                const std::string C = m.caption(nm(g, n)), N = nm(g, n), d = C + "->(" + levels[k] + ")";
                c.add(d, tab({d, N, C, std::to_string(k)}), C, std::to_string(k), N);
            }
    return c;
}

std::string recreateevents(ZonarModel& m, const fs::path& base, bool over, const SayOnce& say) {
    std::error_code ec;
    fs::create_directories(base / "AllEvents", ec);
    // Both address pickers on their first entry count as no device: nothing is written and no
    // error is returned.
    if (m.box("DAddrH").index == 0 && m.box("DAddrL").index == 0) return {};
    const std::string kind = m.box("DType").text, h = m.box("DAddrH").text, l = m.box("DAddrL").text;
    // Both texts become path parts below, so an unusable one has to stop here, before any file is
    // deleted.
    if (!common::isSafeName(kind) || !common::isSafeName(h + "-" + l))
        return "Event catalogue of " + h + "-" + l + " (" + kind + "): not a usable file name";
    const fs::path stem = listStem(base, kind, h + "-" + l);
    bool missing = false;
    // A file that cannot be looked at is not missing: it stays as it is.
    for (const auto e : kExt) missing = missing || presence(withExt(stem, e)) == Presence::Absent;
    if (!missing && !over) return {};
    fs::create_directories(common::textPath(base / "events", kind), ec);
    // Deleting first means that after a failure further down the unwritten lists are absent, and
    // the next call rebuilds them even without `over`.
    for (const auto e : kExt) fs::remove(withExt(stem, e), ec);

    // Calling an empty std::function throws, so a missing `say` is replaced by one that ignores
    // the key and prints the line.
    const SayOnce said = say ? say : SayOnce([](const std::string&, const std::string& line) {
        admem(line, LineColor::Red);
    });
    const Templates t(base, m.box("DName").text, said);
    Catalogue c;
    if (m.outrix()) {
        const Catalogue ext = externCatalogue(m, base, t);
        // When the selected device is this controller itself, these files are written twice: here
        // with the external events alone, and at the end with its own rows behind them.
        if (auto e = writeFive(listStem(base, "Zonar", "2-1"), ext); !e.empty()) return e;
        // The external controller's own lists follow its external events.
        if (kind == "Zonar" && h == "2" && l == "1") c = ext;
    }
    if (!m.outrix())
        for (int n = 1; n <= 24; ++n) {
            const std::string C = m.caption(nm("O", n));
            // The line inside the template equals the event's name in deviceCatalogue(), such as
            // "Lamp<-(1)"; the file name has the state without the arrow.
            for (const char* s : {"1", "0", "toggle"}) t.write(C + " (" + s + ")", t.dev + "; " + C + "<-(" + s + ")");
        }
    const auto& programs = m.box("ComboBox65").items;
    for (std::size_t i = 1; i <= 24 && i < programs.size(); ++i) t.write(programs[i], t.dev + "; " + programs[i]);
    if (!m.outrix())
        for (const std::string& macro : m.box("ListBox4").items) {
            // Just the file name goes through getfilename(); the line keeps the code as the
            // catalogue has it.
            const std::string code = irCodeText(macro);
            t.write("IR (" + common::getfilename(code) + ")", t.dev + "; IR (" + code + ")");
        }
    const Catalogue own = deviceCatalogue(m);
    c.lev.insert(c.lev.end(), own.lev.begin(), own.lev.end());
    c.cev.insert(c.cev.end(), own.cev.begin(), own.cev.end());
    c.nev.insert(c.nev.end(), own.nev.begin(), own.nev.end());
    c.sev.insert(c.sev.end(), own.sev.begin(), own.sev.end());
    c.iev.insert(c.iev.end(), own.iev.begin(), own.iev.end());
    return writeFive(stem, c);
}

void readevents(ZonarModel& m, const fs::path& base) {
    // The kind comes from the form but the address from wasadrh and wasadrl, not from the address
    // pickers as in recreateevents(). Both must describe the same device, or another one's lists
    // are loaded.
    const fs::path stem = common::findCaseInsensitive(base, "events/" + m.box("DType").text) /
                          (common::DiskPart::number(m.wasadrh) + common::DiskPart("-") + common::DiskPart::number(m.wasadrl));
    auto read = [&](const char* ext) {
        return common::readLines(common::findCaseInsensitive(stem.parent_path(), stem.filename().string() + ext));
    };
    const auto iev = read(".iev"), nev = read(".nev"), sev = read(".sev"), lev = read(".lev");
    // One unreadable list leaves the form untouched, because a partial load would pair names with
    // the ids of other events. The .cev rows are not needed here.
    if (!iev || !nev || !sev || !lev) return;
    m.box("EvntID").items = *iev;
    m.box("evntname").items = *lev;
    m.box("SignalName").items = *nev;
    m.box("EvntState").items = *sev;
    for (const std::string& b : eventBoxes()) {
        auto& items = m.box(b).items;
        // The names go behind what the picker already holds, so a second call adds them again.
        items.insert(items.end(), lev->begin(), lev->end());
    }
}

} // namespace domora
