/*
 * Reads the event lists the creator offers and feeds queued event lines to a callback. Names and
 * event texts live in separate files and are joined by position, so the code pushes to both lists
 * together and stops at the shorter file. Names taken from files or arguments pass isSafeName()
 * before they become part of a path. loadperformlists() builds the lookup that parserunline()
 * searches, by name for a named line and by text for a run of digits.
 */
#include "common/fsx.h"
#include "nodeplan/eventcreator/eventlists.h"

#include "common/hex.h"
#include "common/names.h"
#include "common/numbers.h"
#include "common/text.h"
#include "common/textfile.h"
#include "nodeplan/eventcreator/commandtable.h"
#include "nodeplan/pages/folderfiles.h"

#include <algorithm>
#include <system_error>

namespace nodeplan::eventcreator {

namespace fs = common::fsx;

namespace {

std::vector<std::string> linesOf(const fs::path& p) {
    return common::readLines(p).value_or(std::vector<std::string>{});
}

std::string trimBlanks(const std::string& s) {
    const auto a = s.find_first_not_of(' ');
    // A string of blanks has no first character to keep; without this return the substr below
    // would get npos as its start.
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

// Appends the pairs of two lists read in step until either gives an empty
// line or ends.
void appendInStep(NamedEvents& out, const std::vector<std::string>& names, const std::vector<std::string>& texts,
                  bool trimmed) {
    for (std::size_t i = 0; i < names.size() && i < texts.size(); ++i) {
        std::string n = trimmed ? trimBlanks(names[i]) : names[i];
        std::string t = trimmed ? trimBlanks(texts[i]) : texts[i];
        // Judged on the lines as read, before trimming: a line holding blanks does not end the
        // list, an empty one does.
        if (names[i].empty() || texts[i].empty()) break;
        out.names.push_back(std::move(n));
        out.texts.push_back(std::move(t));
    }
}

} // namespace

void listmobiledevices(const fs::path& base, DeviceList& list) {
    const fs::path mobile = common::findCaseInsensitive(base, "mobile");
    for (const common::ListedName& listed : common::listSorted(mobile, "*.dxt")) {
        const std::string& file = listed.text;
        const auto lines = linesOf(listed.in(mobile));
        // The device code is taken from the first event, so a list without a full one is passed
        // over. This check also makes the dereference of deviceCodeOfEvent() below valid.
        if (lines.empty() || lines[0].size() < 20) continue;
        const std::string name = common::withoutExtension(file);
        std::error_code ec;
        // A device needs both files: the .dxt found here and a .txt with the event names.
        if (!fs::exists(pages::companionFile(mobile, listed, ".txt"), ec)) continue;
        list.names.push_back(name);
        list.codes.push_back(*deviceCodeOfEvent(lines[0]));
    }
}

DeviceList loaddevicelist(const fs::path& base, const std::string& mainCode, std::vector<std::string>* messages) {
    DeviceList list;
    const auto lines = common::readLines(common::findCaseInsensitive(base, "devs/" + mainCode + ".cfg"));
    if (lines) {
        // The main device goes in first, so it stands at position 0 ahead of the mobile ones when
        // its file can be read.
        list.codes.push_back(common::lineAt(*lines, 0));
        list.names.push_back(common::lineAt(*lines, 1));
    } else if (messages) {
        messages->push_back("No device list file devs/" + mainCode + ".cfg");
    }
    listmobiledevices(base, list);
    return list;
}

bool isBusDeviceCode(std::string_view code) {
    const int h = common::chk_int(code.substr(0, 3));
    // Address high 0 is not a bus device: "000012" gives false, "080001" true and "081001" false.
    return h < 0 || (h >= 1 && h <= 80);
}

LoadedEvents loadmobileevents(const fs::path& base, const std::string& name, bool trimmed) {
    LoadedEvents r;
    if (!common::isSafeName(name)) {
        r.messages.push_back("Refused list name \"" + name + "\"");
        return r;
    }
    const fs::path mobile = common::findCaseInsensitive(base, "mobile");
    const auto names = common::readLines(common::findCaseInsensitive(mobile, name + ".txt"));
    const auto texts = common::readLines(common::findCaseInsensitive(mobile, name + ".dxt"));
    // When either file is missing the result is an empty list without a message.
    if (names && texts) appendInStep(r.events, *names, *texts, trimmed);
    return r;
}

LoadedEvents loaddeviceevents(const fs::path& base, const std::string& code) {
    LoadedEvents r;
    if (!common::isSafeName(code)) return r;
    const fs::path folder = common::findCaseInsensitive(base, code);
    for (const common::ListedName& listed : common::listSorted(folder, "*.evt")) {
        const auto texts = common::readLines(pages::companionFile(folder, listed, ".dxt"));
        if (!texts) {
            r.messages.push_back("Cannot read " + (common::partPath(folder, common::withoutExtension(listed.disk) + ".dxt")).string() +
                                 ": no such file");
            // Events of the lists read before this one stay in the result; the lists after it are
            // not opened.
            break;
        }
        appendInStep(r.events, linesOf(listed.in(folder)), *texts, false);
    }
    return r;
}

std::string writehexdigit(const fs::path& folder) {
    std::error_code ec;
    // An existing file is left alone whatever it contains.
    if (fs::exists(common::findCaseInsensitive(folder, "hexdigit.cfg"), ec)) return {};
    std::vector<std::string> lines;
    for (int i = 0; i < 256; ++i) lines.push_back(common::hex(i));
    return common::writeLines(common::findCaseInsensitive(folder, "hexdigit.cfg"), lines, common::Durability::Durable).error;
}

NamedEvents loadperformlists(const fs::path& base) {
    NamedEvents out;
    const fs::path devs = common::findCaseInsensitive(base, "devs");
    for (const common::ListedName& listed : common::listSorted(devs, "*.cfg")) {
        // Four characters is the length of ".cfg" itself, so such a name has nothing in front of
        // the extension.
        if (listed.text.size() <= 4) continue;
        const auto lines = linesOf(listed.in(devs));
        const std::string code = common::lineAt(lines, 0), device = common::lineAt(lines, 1);
        // The code comes from the file's first line and becomes a folder name next, so it must
        // pass the check first.
        if (!common::isSafeName(code)) continue;
        const fs::path folder = common::findCaseInsensitive(base, code);
        for (const common::ListedName& dxt : common::listSorted(folder, "*.dxt")) {
            const auto evt = common::readLines(pages::companionFile(folder, dxt, ".evt"));
            if (!evt) continue;
            const auto texts = linesOf(dxt.in(folder));
            // Unlike appendInStep(), an empty line does not end this list; only the end of the
            // shorter file does.
            for (std::size_t i = 0; i < evt->size() && i < texts.size(); ++i) {
                out.names.push_back(device + "; " + (*evt)[i]);
                out.texts.push_back(texts[i]);
            }
        }
    }
    const fs::path mobile = common::findCaseInsensitive(base, "mobile");
    const auto devices = common::readLines(common::findCaseInsensitive(mobile, "devices.txt"));
    if (!devices) return out;
    for (const std::string& device : *devices) {
        // Device names containing " - " add nothing to the lookup.
        if (device.find(" - ") != std::string::npos) continue;
        // The converted name is used for the files, while the lookup keeps the name as listed,
        // since queued lines are compared with that.
        const std::string safe = common::getascival(device);
        if (!common::isSafeName(safe)) continue;
        const auto names = common::readLines(common::findCaseInsensitive(mobile, safe + ".txt"));
        const auto texts = common::readLines(common::findCaseInsensitive(mobile, safe + ".dxt"));
        if (!names || !texts) continue;
        for (std::size_t i = 0; i < names->size() && i < texts->size(); ++i) {
            out.names.push_back(device + "; " + (*names)[i]);
            out.texts.push_back((*texts)[i]);
        }
    }
    return out;
}

std::string parserunline(const std::string& line, const NamedEvents& lookup,
                         const std::function<bool(const std::string&)>& add) {
    std::string message = "Adding: ";
    // "; " separates device and event in the lookup names and cannot occur in hex digits, so it
    // tells the two kinds of line apart.
    if (line.find("; ") != std::string::npos) {
        message += line;
        for (std::size_t i = 0; i < lookup.names.size() && i < lookup.texts.size(); ++i) {
            if (!common::caseInsensitiveEquals(lookup.names[i], line)) continue;
            message += lookup.texts[i];
            add(lookup.texts[i]);
            // With equal names in the lookup, the first one is run and the others are passed over.
            break;
        }
        return message;
    }
    if (!std::all_of(line.begin(), line.end(), [](char c) { return common::isHexDigit(c); })) return {};
    // Cuts whole events of 20 digits and leaves a shorter rest out: 45 digits give two events, and
    // the last 5 are not used.
    for (std::size_t p = 0; p + 20 <= line.size(); p += 20) {
        const std::string piece = line.substr(p, 20);
        add(piece);
        const auto it = std::find(lookup.texts.begin(), lookup.texts.end(), piece);
        const std::size_t i = static_cast<std::size_t>(it - lookup.texts.begin());
        // The log shows the event's name when its text is in the lookup, else the digits. This
        // comparison is exact, so digits in another case are logged as digits.
        message += (it != lookup.texts.end() && i < lookup.names.size() ? lookup.names[i] : piece) + ",";
    }
    return message;
}

} // namespace nodeplan::eventcreator
