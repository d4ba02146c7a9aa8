/*
 * Exports one device's event and name lists as a file tree for phone clients. Each list passes a
 * filter that keeps matching name and text pairs, then lands in two places: the device's own
 * events folder and the shared folder. Description lines and error texts are gathered on the way;
 * the description is written after the last list, and the errors are the return value. A failed
 * write or copy is recorded without stopping the rest.
 */
#include "common/fsx.h"
#include "nodeplan/eventcreator/mobileexport.h"

#include "common/names.h"
#include "common/numbers.h"
#include "common/text.h"
#include "common/textfile.h"
#include "nodeplan/pages/folderfiles.h"

#include <system_error>
#include <utility>

namespace nodeplan::eventcreator {

namespace fs = common::fsx;

namespace {

// An entry counts when its name does not start with '@' and its text has at least 20 characters,
// the same minimum Performer::tick asks of an event. The emptiness test must stand before front(),
// which is undefined on an empty string.
bool exported(const std::string& name, const std::string& text) {
    return !name.empty() && !text.empty() && name.front() != '@' && text.size() >= 20;
}

// Holds only a reference to the caller's MobileExport, so it must not outlive it. exportMobile
// initialises the members by position; adding or moving one means changing that line too.
struct Exporter {
    const MobileExport& in;
    fs::path main, mobile, e, cfg;
    std::vector<std::string> description;
    std::vector<std::string> errors;

    void keep(const std::string& error) {
        if (!error.empty()) errors.push_back(error);
    }
    void write(const fs::path& p, const std::vector<std::string>& lines) {
        keep(common::writeLines(p, lines, common::Durability::Snapshot).error);
    }
    void copy(const std::string& from, const fs::path& to) {
        std::error_code ec;
        const fs::path source = common::findCaseInsensitive(main, from);
        // A missing source is no error, so the caller can ask for lists this device folder may
        // lack.
        if (fs::exists(source, ec)) keep(pages::copyfileover(source, to));
    }
    // One list into folder F under base name B; D its description line.
    void exportOne(const std::string& x, const fs::path& f, const std::string& b, const std::string& d) {
        std::error_code ec;
        // Old copies go first: a list that is now missing or has no exportable entry returns early
        // below, and its files from an earlier export would otherwise remain.
        for (const char* ext : {".evt", ".txt", ".dxt"}) fs::remove(common::textPath(f, b + ext), ec);
        const auto names = common::readLines(common::findCaseInsensitive(main, x + ".evt"));
        const auto texts = common::readLines(common::findCaseInsensitive(main, x + ".dxt"));
        if (!names || !texts) return;
        std::vector<std::string> n, t;
        // Names and texts belong together by position, so one pass filters both and keeps them
        // aligned. With 5 names and 3 texts, only the first 3 pairs are looked at.
        for (std::size_t i = 0; i < names->size() && i < texts->size(); ++i)
            if (exported((*names)[i], (*texts)[i])) {
                n.push_back((*names)[i]);
                t.push_back((*texts)[i]);
            }
        if (n.empty()) return;
        write(common::textPath(f, b + ".txt"), n);
        write(common::textPath(f, b + ".evt"), n);
        write(common::textPath(f, b + ".dxt"), t);
        if (!d.empty()) description.push_back(d);
    }
    // Each list twice: into E events/ and into the shared folder.
    void exportList(const std::string& suffix, const std::string& x) {
        // The flag picks which of the two exports adds the description line: the events folder
        // copy for "Hall - O", the shared folder copy for "Hall - IR". A list therefore yields at
        // most one line.
        const bool ir = suffix == " - IR" || suffix == " - IRM";
        const bool dxtSuffix = ir && in.olderBuild && in.kind != DeviceKind::ESQ;
        // For an older build, "Hall" with " - IR" gets the base name "Hall - IR.dxt", and
        // exportOne then writes "Hall - IR.dxt.evt". The description line keeps the plain suffix.
        const std::string fileSuffix = dxtSuffix ? suffix + ".dxt" : suffix;
        const std::string line = in.deviceName + suffix;
        exportOne(x, e / "events", in.deviceName + fileSuffix, ir ? std::string() : line);
        exportOne(x, mobile, common::getascival(in.deviceName) + fileSuffix, ir ? line : std::string());
    }
};

} // namespace

std::vector<std::string> exportMobile(const MobileExport& in) {
    // Both forms of the device name are checked because both become file names, and the code
    // because it becomes a folder name.
    if (!common::isSafeName(in.deviceName) || !common::isSafeName(common::getascival(in.deviceName)) ||
        !common::isSafeName(in.code))
        return {"Refused device name \"" + in.deviceName + "\" for the mobile file: it cannot be a file name"};
    Exporter x{in, common::findCaseInsensitive(in.base, in.code), {}, {}, {}, {}, {}};
    std::error_code ec;
    fs::path mobileUpper = common::findCaseInsensitive(in.base, "Mobile");
    const fs::path dmobile = common::findCaseInsensitive(in.base, "dMobile");
    const fs::path dm = common::findCaseInsensitive(dmobile, "mobile");
    x.e = common::findCaseInsensitive(dm, in.code);
    for (const fs::path& p : {mobileUpper, dmobile, dm, x.e, dm / "tcpdevs"}) fs::create_directories(p, ec);
    if (ec) return {"Cannot create " + x.e.string() + ": " + ec.message()};
    x.mobile = mobileUpper;
    // Written once, whole, at the end: an export cut short leaves the last
    // description rather than an empty one.
    x.cfg = common::textPath(mobileUpper, in.code + ".cfg");
    for (const common::DiskPart::Fixed sub : std::initializer_list<common::DiskPart::Fixed>{"events", "names", "ADCS"}) fs::create_directories(x.e / common::DiskPart(sub), ec);

    // The merged list of every event list of the folder.
    std::vector<std::string> names, texts;
    // Pairs each .dxt with the names in its companion .txt, whereas exportOne takes them from the
    // .evt. An event found in two lists is kept twice.
    for (const common::ListedName& dxt : common::listSorted(x.main, "*.dxt")) {
        const auto t = common::readLines(dxt.in(x.main));
        const auto n = common::readLines(pages::companionFile(x.main, dxt, ".txt"));
        if (!n || !t) continue;
        for (std::size_t i = 0; i < n->size() && i < t->size(); ++i)
            if (exported((*n)[i], (*t)[i])) {
                names.push_back((*n)[i]);
                texts.push_back((*t)[i]);
            }
    }
    x.write(common::textPath(x.mobile, in.deviceName + ".dxt"), texts);
    x.write(common::textPath(x.mobile, in.deviceName + ".txt"), names);
    x.write(common::textPath(x.mobile, in.deviceName + ".evt"), names);
    x.write(common::textPath(x.e / "events", in.deviceName + ".evt"), names);
    x.write(common::textPath(x.e / "events", in.deviceName + ".txt"), names);
    x.write(common::textPath(x.e / "events", in.deviceName + ".dxt"), texts);
    // Starts the description afresh, so it has to come before the first exportList call, whose
    // lines are appended after the device name.
    x.description = {in.deviceName};

    const fs::path namesDir = x.e / "names";
    for (const common::DiskPart::Fixed f : std::initializer_list<common::DiskPart::Fixed>{"AdcNames.txt", "AdcPrograms.txt"}) x.copy(std::string(f.bytes), namesDir / common::DiskPart(f));
    switch (in.kind) {
    case DeviceKind::EZN:
    case DeviceKind::ETQ:
    case DeviceKind::EHL:
        x.exportList(" - O", "Outputs");
        x.exportList(" - IR", "IrSignals");
        // The ".dxt" is part of the base name here: exportOne looks for "IrMacros.dxt.evt" and
        // "IrMacros.dxt.dxt".
        x.exportList(" - IRM", "IrMacros.dxt");
        break;
    case DeviceKind::ESQ:
        x.copy("AdditionalOutputNames.txt", namesDir / "AdditionalOutputNames.txt");
        x.exportList(" - O", "AdditionalOutputs");
        x.exportList(" - IR", "IrSignals");
        x.exportList(" - IRM", "IrMacros.dxt");
        break;
    case DeviceKind::LK:
        x.copy("AdditionalOutputNames.txt", namesDir / "AdditionalOutputNames.txt");
        x.exportList(" - O", "AdditionalOutputs");
        for (const common::DiskPart::Fixed f : std::initializer_list<common::DiskPart::Fixed>{"RollerNames.txt", "RollerChange.txt", "SecuPrograms.txt", "ZonesNames.txt"})
            x.copy(std::string(f.bytes), namesDir / common::DiskPart(f));
        x.exportList(" - R", "Rollers");
        x.exportList(" - S", "SecuPrograms");
        x.exportList(" - Z", "ZoneChange");
        break;
    }
    struct Copy {
        const char* from;
        common::DiskPart::Fixed to;
    };
    for (const auto& [from, to] :
         std::initializer_list<Copy>{{"OutputNames.txt", "OutputNames.txt"},
                                                                    {"Programs.txt", "Programs.txt"},
                                                                    {"SensorNames.txt", "SensorNames.txt"},
                                                                    {"SensorNames.txt", "InputNames.txt"},
                                                                    {"SensorsInverts.cfg", "SensorsInverts.cfg"},
                                                                    {"ADCSensorTypes.txt", "ADCSensorTypes.txt"},
                                                                    {"AdcConfig.cfg", "AdcConfig.cfg"}})
        x.copy(from, namesDir / common::DiskPart(to));
    x.exportList(" - U", "1UserEvents");
    x.exportList(" - A", "AdcPrograms");
    x.exportList(" - P", "Programs");
    x.write(x.cfg, x.description);

    // Every Ethernet device for the phone client's device list.
    std::vector<std::string> devices;
    const fs::path devs = common::findCaseInsensitive(in.base, "devs");
    for (const common::ListedName& listed : common::listSorted(devs, "*.cfg")) {
        const std::string& f = listed.text;
        const auto lines = common::readLines(listed.in(devs)).value_or(std::vector<std::string>{});
        const std::string code = common::lineAt(lines, 0), name = common::lineAt(lines, 1);
        // The name is listed before it is checked, so a refused device still has its line in
        // tcpdevices.cfg but gets no .dev file.
        devices.push_back(name);
        if (!common::isSafeName(name)) {
            x.errors.push_back("Refused device name \"" + name + "\" of " + f + ": it cannot be a file name");
            continue;
        }
        // Four lines: the name, the code's first three characters as a number, the remainder as a
        // number, and the third line of the .cfg. Code "001012" splits into "001" and "012". The
        // min keeps the start within a shorter code, where substr would otherwise throw.
        x.write(common::textPath(dm / "tcpdevs", name + ".dev"),
                {name, std::to_string(common::chk_int(std::string_view(code).substr(0, 3))),
                 std::to_string(common::chk_int(std::string_view(code).substr(std::min<std::size_t>(3, code.size())))),
                 common::lineAt(lines, 2)});
    }
    x.write(dm / "tcpdevices.cfg", devices);

    const fs::path adcs = common::findCaseInsensitive(x.main, "ADCS");
    for (const common::ListedName& f : common::listSorted(adcs))
        x.keep(pages::copyfileover(f.in(adcs), f.in(x.e / "ADCS")));
    return x.errors;
}

} // namespace nodeplan::eventcreator
