/*
 * Builds the drawing tool's object list by walking the installation's files, and writes it only if
 * the whole list could be built. layerLines takes the "Sensix" name files first, then each listed
 * ".dev" file, whose first three lines give the device's name, its kind and the high part of its
 * address; these decide which groups of lines follow. Room controllers are loaded through the
 * caller's load function and their captions read from the model it returns. The first failure goes
 * into the list's error and ends the walk, and generateLayers returns that error before it touches
 * the output file.
 */
#include "common/fsx.h"
#include "common/shownpath.h"
#include "domora/config/layers.h"
#include "domora/config/presence.h"

#include "common/names.h"
#include "common/textfile.h"
#include "domora/config/settings.h"

#include <algorithm>

namespace fs = common::fsx;

namespace domora {
namespace {

// The heating controller's command letters; from "R" on the events are
// the recuperator's.
constexpr std::string_view kThermEv = "abcdefghij+-klmnoprstuWwXxYyZzR";
constexpr char kSep = '\x13';

} // namespace

// Lines come out in a fixed order: the Sensix states, then for each device its zones or heating
// events, its room controller objects and last its short names. Every early return leaves a partly
// filled list together with an error, so a caller must look at the error before using the lines.
LayerList layerLines(const fs::path& base, bool smalvisual, const LoadDevice& load) {
    LayerList out;
    auto& L = out.lines;
    const fs::path aliases = common::findCaseInsensitive(base, "devices aliases");
    // The command ends with one line: the refusal is its reason.
    auto need = [&](const fs::path& p) -> std::optional<std::vector<std::string>> {
        std::string why;
        auto lines = common::readLines(p, &why);
        if (!lines && out.error.empty()) out.error = why.empty() ? "Error reading " + common::shownPath(p) : why;
        return lines;
    };
    const std::string sensixCode = std::string(1, kSep) + "2,1,252,a,255,255,255,255,255,255,1";
    for (int n = 0; n <= 3; ++n) {
        const fs::path nam = common::findCaseInsensitive(aliases, "Sensix " + std::to_string(n) + ".nam");
        // Only a file known to be absent is passed over. One whose presence is Unknown goes on to
        // need(), so that its read error is reported instead of its objects silently dropping out
        // of the list.
        if (presence(nam) == Presence::Absent) continue;
        const auto names = need(nam);
        if (!names) return out;
        // Each name gives six lines, three states with two values each: "Door" starts with "Alarm
        // - Door (1)" and "Alarm - Door (0)". All of them carry the same event fields.
        for (const std::string& s : *names)
            for (const char* state : {"Alarm - ", "Warning - ", "Active - "})
                for (const char* v : {" (1)", " (0)"}) L.push_back(state + s + v + sensixCode);
        L.push_back("Alarm (1)" + sensixCode);
        L.push_back("Alarm (0)" + sensixCode);
    }
    for (const common::ListedName& file : common::listSorted(aliases, "*.dev")) {
        const auto head = need(file.in(aliases));
        if (!head) return out;
        const std::string dev = common::lineAt(*head, 0), kind = common::lineAt(*head, 1),
                          adrh = common::lineAt(*head, 2);
        std::vector<std::string> shorts;
        // The kind is used as a folder name below "aliases", so it must be a safe name first. The
        // third line of each text file there is a short name; repeated ones are kept once, in the
        // order first met.
        if (!smalvisual && common::isSafeName(kind)) {
            const fs::path dir = common::findCaseInsensitive(base, "aliases/" + kind);
            for (const common::ListedName& a : common::listSorted(dir, "*.txt")) {
                const auto lines = need(a.in(dir));
                if (!lines) return out;
                const std::string x = common::lineAt(*lines, 2);
                if (!x.empty() && std::find(shorts.begin(), shorts.end(), x) == shorts.end()) shorts.push_back(x);
            }
        }
        if (adrh == "2") {
            const fs::path zones = common::findCaseInsensitive(aliases, "Sensix zones.ext");
            if (presence(zones) != Presence::Absent) {
                const auto z = need(zones);
                if (!z) return out;
                for (const std::string& s : *z) L.push_back("Secu - " + s);
            }
        }
        const fs::path evt = common::findCaseInsensitive(base, "heater.evt");
        if (adrh == "1" && presence(evt) != Presence::Absent) {
            const auto events = need(evt);
            if (!events) return out;
            // Event i takes its command letter from kThermEv: event 0 is 'a' and writes 97, event
            // 10 is '+' and writes 43. From event 30 on the field is 82, the code of 'R', and the
            // next one counts from 'a': event 30 gives 82,97 and event 31 gives 82,98. That second
            // field replaces one 255, so both forms keep eleven fields.
            for (std::size_t i = 0; i < events->size(); ++i) {
                const std::string head2 = dev + " - " + (*events)[i] + kSep + "1,1,104,";
                if (i < 30)
                    L.push_back(head2 + std::to_string(static_cast<unsigned char>(kThermEv[i])) +
                                ",255,255,255,255,255,255,1");
                else
                    L.push_back(head2 + "82," + std::to_string(i - 30 + 97) + ",255,255,255,255,255,1");
            }
            const fs::path heat = common::findCaseInsensitive(aliases, "1-1.dev");
            if (presence(heat) != Presence::Absent) {
                const auto lines = need(heat);
                if (!lines) return out;
                L.push_back(dev);
                for (std::size_t i = 194; i < 218 && i < lines->size(); ++i) {
                    L.push_back(dev + " - " + (*lines)[i] + " (0)");
                    L.push_back(dev + " - " + (*lines)[i] + " (1)");
                }
            }
        }
        // An empty load function skips this block, and the device still gets its short names
        // below. Devices with "TEMPLATE_" in their name are never loaded.
        if (adrh != "1" && kind == "Zonar" && dev.find("TEMPLATE_") == std::string::npos && load) {
            std::string why;
            ZonarModel* m = load(dev, file.disk, why);
            // Another device's captions under this one's name would be
            // drawn as its objects: the list is not written at all.
            if (!m) {
                out.error = why.empty() ? "device \"" + dev + "\" could not be loaded" : why;
                return out;
            }
            {
                for (int k = 1; k <= 8; ++k) {
                    const std::string c = dev + " - " + m->caption(nm("ADC", k)) + " ";
                    if (!smalvisual) {
                        L.push_back(c + "(-)");
                        L.push_back(c + "(+)");
                    }
                    L.push_back(c + "(OK)");
                }
                if (m->outrix()) {
                    for (const DrivenDevice& d : drivenDevices()) {
                        const auto& cmds = m->box(d.box).items;
                        // Entry 0 of the command list gets no line; a box with no entries or just
                        // that one adds nothing.
                        for (std::size_t x = 1; x < cmds.size(); ++x)
                            L.push_back(dev + " - " + m->caption(d.label) + " (" + cmds[x] + ")");
                    }
                } else {
                    for (int k = 1; k <= 24; ++k)
                        for (const char* v : {"(0)", "(1)"})
                            L.push_back(dev + " - " + m->caption(nm("O", k)) + " " + v);
                }
                for (const char* g : {"DigitalIn", "IntInp"})
                    for (int k = 1; k <= 8; ++k)
                        for (const char* v : {"(0)", "(1)"}) L.push_back(dev + " - " + m->caption(nm(g, k)) + " " + v);
            }
        }
        for (const std::string& x : shorts) L.push_back(dev + " (" + x + ")");
    }
    return out;
}

std::string generateLayers(const fs::path& base, bool smalvisual, const LoadDevice& load) {
    const LayerList list = layerLines(base, smalvisual, load);
    if (!list.error.empty()) return list.error;
    // Each object ends in CR LF and two empty lines close the file, even when the list is empty.
    std::string text;
    for (const std::string& l : list.lines) text += l + "\r\n";
    text += "\r\n\r\n";
    return common::replaceFileAtomically(common::findCaseInsensitive(base, "layers-gen.txt"), text,
                                         common::Durability::Durable)
        .error;
}

} // namespace domora
