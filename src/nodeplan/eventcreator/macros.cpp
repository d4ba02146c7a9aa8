/*
 * Stores macros as pairs of line files in a "macros" folder, one file listing the events and one
 * their texts, and compiles them into a single byte table plus one start line per macro. The
 * sorted file list fixes the order of the macros, and compiling writes names, references and start
 * lines in that order, so they match by index alone. A reference carries a device address and a
 * macro name; resolving it finds the name's index and returns the start line there. Functions here
 * report failure as text, so a caller must look at the returned or passed-in string.
 */
#include "common/fsx.h"
#include "nodeplan/eventcreator/macros.h"

#include "common/hex.h"
#include "common/names.h"
#include "common/numbers.h"
#include "common/textfile.h"
#include "nodeplan/eventcreator/commandtable.h"
#include "nodeplan/image/image.h"

#include <system_error>

namespace nodeplan::eventcreator {

namespace fs = common::fsx;

namespace {

fs::path macroFolder(const fs::path& mainFolder) { return common::findCaseInsensitive(mainFolder, "macros"); }

// High byte first: 300 gives 01 and then 2C. Values above 65535 lose their upper bits.
std::string hex4(int n) { return common::hex((n >> 8) & 0xFF) + common::hex(n & 0xFF); }

} // namespace

MacroDevice macroDevice(const std::string& chosenCode, const HubAddress& hub) {
    // The code is split after three characters: "012034" gives 12 and 34. The second start is
    // capped at the code's length because substr throws beyond the end, so a short code yields an
    // empty low part.
    MacroDevice d{common::chk_int(std::string_view(chosenCode).substr(0, 3)),
                  common::chk_int(std::string_view(chosenCode).substr(std::min<std::size_t>(3, chosenCode.size()))),
                  chosenCode};
    // Such an address is replaced by the hub's, code included: 12/34 is, 12/250 is not. The hub
    // code needs at least three characters, or substr(3) throws.
    if (d.adrh >= 1 && d.adrh <= 85 && d.adrl < 250) {
        d.code = hub.code;
        d.adrh = common::chk_int(std::string_view(hub.code).substr(0, 3));
        d.adrl = common::chk_int(std::string_view(hub.code).substr(3));
    }
    // Negative parts become 0 and larger ones keep their low byte, so each fits the single byte
    // written into references and start lines.
    d.adrh = std::max(d.adrh, 0) & 0xFF;
    d.adrl = std::max(d.adrl, 0) & 0xFF;
    return d;
}

// The name starts at index 8, after four address digits and four fixed characters; resolvemacroref
// relies on that layout.
std::string macroReference(const MacroDevice& device, const std::string& name) {
    return common::hex(device.adrh) + common::hex(device.adrl) + "68MM" + name;
}

std::vector<std::string> macroNames(const fs::path& mainFolder) {
    std::vector<std::string> names;
    for (const common::ListedName& f : common::listSorted(macroFolder(mainFolder), "*.evt"))
        names.push_back(common::withoutExtension(f.text));
    return names;
}

// A macro without an event file comes back empty and without an error; a missing text file is
// reported. Both files are read before either is stored, so the result is never half filled. On
// success the error string is left untouched.
Macro loadMacro(const fs::path& mainFolder, const std::string& name, std::string* error) {
    Macro m{name, {}, {}};
    if (!common::isSafeName(name)) {
        if (error) *error = "Refused macro name \"" + name + "\"";
        return m;
    }
    const fs::path dir = macroFolder(mainFolder);
    auto lines = common::readLines(common::findCaseInsensitive(dir, name + ".evt"));
    if (!lines) return m;
    auto texts = common::readLines(common::findCaseInsensitive(dir, name + ".dxt"));
    if (!texts) {
        if (error) *error = "Cannot read " + dir.string() + "/" + name + ".dxt: no such file";
        return m;
    }
    m.lines = std::move(*lines);
    m.texts = std::move(*texts);
    return m;
}

std::string saveMacro(const fs::path& mainFolder, const Macro& macro) {
    if (!common::isSafeName(macro.name)) return "Refused macro name \"" + macro.name + "\"";
    const fs::path dir = common::findOrMakeFolder(mainFolder, "macros");
    // A macro already there, in whatever spelling or bytes, is written in
    // place: a second file under the same name would list it twice.
    if (auto r = common::writeLines(common::findCaseInsensitive(dir, macro.name + ".evt"), macro.lines,
                                    common::Durability::Durable);
        !r)
        return r.error;
    // Written second: if this fails, the event file already holds the new lines while the old
    // texts remain.
    return common::writeLines(common::findCaseInsensitive(dir, macro.name + ".dxt"), macro.texts,
                              common::Durability::Durable)
        .error;
}

std::string removeMacro(const fs::path& mainFolder, const std::string& name) {
    if (!common::isSafeName(name)) return "Refused macro name \"" + name + "\"";
    // Every file the list shows under this name goes, or the macro comes back.
    const fs::path dir = macroFolder(mainFolder);
    std::string error;
    for (const common::ListedName& f : common::listSorted(dir)) {
        if (!common::caseInsensitiveEquals(f.text, name + ".evt") && !common::caseInsensitiveEquals(f.text, name + ".dxt"))
            continue;
        std::error_code ec;
        // A failure does not stop the loop, so the other files still go; the first message is
        // kept.
        if (!fs::remove(f.in(dir), ec) && ec && error.empty())
            error = "Cannot delete macro " + name + ": " + ec.message();
    }
    return error;
}

// Start positions count events, not bytes. Macros of 3 and 2 events start at 0 and 3 and fill 50
// table bytes. Without any events the table becomes four 0xFF bytes.
MacroTable compilemacrotable(const std::vector<Macro>& macros, const MacroDevice& device) {
    MacroTable t;
    int counter = 0;
    for (const Macro& m : macros) {
        const int count = static_cast<int>(m.lines.size());
        t.lines.push_back(common::hex(device.adrh) + common::hex(device.adrl) + "68" + hex4(counter) +
                          common::hex(count & 0xFF) + "0000000000");
        counter += count;
        for (std::size_t i = 0; i < m.lines.size(); ++i) {
            const std::string text = i < m.texts.size() ? m.texts[i] : std::string();
            // A missing, wrongly sized or undecodable text still takes its ten bytes, as zeros.
            // Skipping it would shift the start of every later macro.
            const auto b = text.size() == 20 ? eventBytes(text) : std::nullopt;
            for (std::size_t k = 0; k < 10; ++k) t.table.push_back(b ? (*b)[k] : 0);
        }
    }
    while (t.table.size() < 4) t.table.push_back(0xFF);
    return t;
}

std::vector<std::string> compilemacros(const fs::path& base, const std::string& mainCode, const std::string& chosenCode,
                                       const HubAddress& hub, image::DeviceImage* image) {
    std::vector<std::string> errors;
    const fs::path mainFolder = common::findCaseInsensitive(base, mainCode);
    const MacroDevice device = macroDevice(chosenCode, hub);
    const auto names = macroNames(mainFolder);
    std::error_code ec;
    std::vector<Macro> macros;
    for (const auto& n : names) {
        std::string e;
        // A macro that fails to load stays in the list with no events, so indexes still match the
        // names; its error is reported but does not stop the compile.
        macros.push_back(loadMacro(mainFolder, n, &e));
        if (!e.empty()) errors.push_back(e);
    }
    // Every check before the first write: a refused table leaves the lists,
    // the compiled list and the image as they were, so names and events
    // still match.
    // A macro's event count is one byte of its event: a longer macro would
    // run a wrong number of events, so it is refused whole.
    for (const Macro& m : macros)
        if (m.lines.size() > kMaxMacroEvents) {
            errors.push_back("Macro \"" + m.name + "\" has " + std::to_string(m.lines.size()) +
                             " events; a macro can run at most " + std::to_string(kMaxMacroEvents) +
                             ": nothing compiled");
            return errors;
        }
    MacroTable t = compilemacrotable(macros, device);
    std::size_t room = kMacroTableSize;
    const int entry = image ? image->findconfigparam(kMacroLabel) : 0;
    // The image can only lower the limit. With no image, or no such parameter in it, the fixed
    // table size applies.
    if (entry > 0) room = std::min<std::size_t>(room, static_cast<std::size_t>(image->ConfigParams[entry].Size));
    if (t.table.size() > room) {
        errors.push_back("The macros need " + std::to_string(t.table.size()) + " bytes, the macro table holds " +
                         std::to_string(room) + ": nothing compiled");
        return errors;
    }
    if (names.empty()) {
        for (const char* f : {"2MacroEvents.dxt", "2MacroEvents.evt", "2MacroEvents.dxd"})
            fs::remove(common::findCaseInsensitive(mainFolder, f), ec);
    } else {
        std::vector<std::string> refs;
        for (const auto& n : names) refs.push_back(macroReference(device, n));
        // Both writes run before the loop looks at the results, so one failing does not prevent
        // the other.
        for (auto r : {common::writeLines(mainFolder / "2MacroEvents.dxt", refs, common::Durability::Durable),
                       common::writeLines(mainFolder / "2MacroEvents.evt", names, common::Durability::Durable)})
            if (!r) errors.push_back(r.error);
    }
    if (entry > 0) {
        auto& v = image->ConfigParams[entry].NewValue;
        const std::size_t size = static_cast<std::size_t>(image->ConfigParams[entry].Size);
        // Bytes past the table are set to 0xFF, so nothing of a longer earlier table stays behind.
        for (std::size_t i = 0; i < size && i < v.size(); ++i) v[i] = i < t.table.size() ? t.table[i] : 0xFF;
    }
    // This folder follows the device code, which macroDevice may have replaced by the hub's, while
    // the name lists went to the main folder.
    const fs::path folder = common::findOrMakeFolder(base, device.code);
    // The file ends with an empty line, and with no macros it holds just that line.
    t.lines.push_back({});
    if (auto r = common::writeLines(folder / "2MacroEvents.dxd", t.lines, common::Durability::Durable); !r)
        errors.push_back(r.error);
    return errors;
}

Resolved resolvemacroref(const fs::path& base, const std::string& hubCode, const std::string& text) {
    // Text that is no reference passes through unchanged. The length test comes first, which keeps
    // index 7 in range and the name non-empty.
    if (text.size() <= 8 || text[7] != 'M') return {text, {}};
    const int h = common::hextochars(text[0], text[1]);
    const int l = common::hextochars(text[2], text[3]);
    std::string low = std::to_string(l);
    // Padding rebuilds the six-digit folder code: 90 and 7 give "90007", then "090007".
    low.insert(0, 3 - low.size(), '0');
    std::string code = std::to_string(h) + low;
    code.insert(0, 6 - code.size(), '0');
    if (h >= 1 && h <= 85) code = hubCode;
    const std::string name = text.substr(8);
    const fs::path folder = common::findCaseInsensitive(base, code);
    const auto evt = common::readLines(common::findCaseInsensitive(folder, "2MacroEvents.evt"));
    const auto dxd = common::readLines(common::findCaseInsensitive(folder, "2MacroEvents.dxd"));
    if (!evt || !dxd) return {text, "Cannot read the macro list of " + (folder / "2MacroEvents.dxd").string()};
    // The first name that matches, ignoring case, decides the index. A start list that is too
    // short gives an empty text, and an unknown name returns the reference itself, both without an
    // error.
    for (std::size_t i = 0; i < evt->size(); ++i)
        if (!(*evt)[i].empty() && common::caseInsensitiveEquals((*evt)[i], name))
            return {i < dxd->size() ? (*dxd)[i] : std::string(), {}};
    return {text, {}};
}

UserEvents loaduserevents(const fs::path& mainFolder) {
    const auto n = common::readLines(common::findCaseInsensitive(mainFolder, "1UserEvents.evt"));
    const auto t = common::readLines(common::findCaseInsensitive(mainFolder, "1UserEvents.dxt"));
    // If either file cannot be read, both lists come back empty, so names never appear without
    // their texts.
    if (!n || !t) return {};
    return {*n, *t};
}

std::string saveuserevents(const fs::path& mainFolder, const UserEvents& events) {
    // A failure here leaves the texts file untouched.
    if (auto r = common::writeLines(mainFolder / "1UserEvents.evt", events.names, common::Durability::Durable); !r)
        return r.error;
    return common::writeLines(mainFolder / "1UserEvents.dxt", events.texts, common::Durability::Durable).error;
}

} // namespace nodeplan::eventcreator
