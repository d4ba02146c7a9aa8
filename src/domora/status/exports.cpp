/*
 * Exports events as text lists, visualisation layer lines and HTML forms, taken from the
 * registry's event rows and from device folders on disk. The row exports copy what they need under
 * the registry's mutex and write their files after releasing it. formActivate runs the list export
 * for each row and then appends the lines gathered by getEventsGen for the devices in devs.
 * mobileHooks hands the HTML side to a caller as callbacks. The write helpers turn a failed write
 * into an exception, so an export stops at the first file it cannot write.
 */
#include "common/fsx.h"
#include "common/shownpath.h"
#include "domora/status/exports.h"

#include "common/codepage.h"
#include "common/hex.h"
#include "common/names.h"
#include "common/numbers.h"
#include "common/text.h"
#include "common/textfile.h"
#include "domora/bus/codec.h"
#include "domora/core/globals.h"
#include "domora/core/messages.h"
#include "domora/core/results.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <stdexcept>
#include <unistd.h>

namespace fs = common::fsx;

namespace domora {
namespace {

// Separates the fields of a layer line: device, item, event text. Some lines carry just the first
// two.
constexpr char SEP = '\x13';
// Longer names cause a message and nothing else; their lines are still written.
constexpr std::size_t LONG_NAME = 65;
// Events whose name contains one of these stay out of the layer file unless longvisualization is
// set. The lists in mobile still hold them.
const char* const kHiddenLevels[] = {"(Min;Max)", "(None)", "(Warning)", "(Alarm)", "(Error)"};
// "applet.cfg" beside these holds scrambled credentials and is not exported.
constexpr common::DiskPart::Fixed kWebFilesHtml[] = {"em.php", "se.jar", "domora.js", "domoraftp.js"};
constexpr common::DiskPart::Fixed kWebFilesXml[] = {"em.php", "se.jar", "domora.js", "domoraftp.js"};

std::string crlf(std::string_view s) { return std::string(s) + "\r\n"; }

// An error is dropped here because a folder that could not be made shows up at the first write
// into it, which throws.
void makeDirs(const fs::path& p) {
    std::error_code ec;
    fs::create_directories(p, ec);
}

void write(const fs::path& p, std::string_view bytes) {
    const auto res = common::replaceFileAtomically(p, bytes, common::Durability::Snapshot);
    if (!res) throw std::runtime_error(res.error);
}

void writeList(const fs::path& p, const std::vector<std::string>& lines) {
    const auto res = common::writeLines(p, lines, common::Durability::Snapshot);
    if (!res) throw std::runtime_error(res.error);
}

// Appends in one write, as the drawing tool may read the file meanwhile.
void append(const fs::path& p, std::string_view bytes) {
    if (auto written = common::writeWhole(p, bytes, common::WriteMode::Append); !written)
        throw std::runtime_error(written.error);
}

bool hidden(const std::string& name) {
    for (const char* level : kHiddenLevels)
        if (name.find(level) != std::string::npos) return true;
    return false;
}

// For files an export cannot do without. admits and chkvis read theirs directly, as a missing one
// has a meaning there.
std::vector<std::string> readOrThrow(const fs::path& p) {
    auto lines = common::readLines(p);
    if (!lines) throw std::runtime_error("Error reading " + common::shownPath(p));
    return *lines;
}

// "Outputs.dxt" and "a.b.dxt" compare as "Outputs" and "a".
std::string_view stem(std::string_view name) { return name.substr(0, name.find('.')); }

// A file that cannot be read admits everything, while one that is present but empty admits
// nothing.
bool admits(const fs::path& file, std::string_view st) {
    const auto lines = common::readLines(file);
    if (!lines) return true;
    for (const auto& line : *lines)
        if (common::caseInsensitiveEquals(line, st)) return true;
    return false;
}

} // namespace

std::string getHexVal(std::uint8_t dta) { return common::hex(dta); }

// Works on hex digits, two per byte: a third byte of 21 or 01 makes the fifth byte 02. With toggle
// set, "00fe2100010000" becomes "00fe2100020000". Texts under ten digits come back unchanged,
// which also keeps the substr calls in range.
std::string tcpreplacetotoogle(std::string_view st, bool toggle) {
    if (toggle && st.size() >= 10 && (st.substr(4, 2) == "21" || st.substr(4, 2) == "01"))
        return std::string(st.substr(0, 8)) + "02" + std::string(st.substr(10));
    return std::string(st);
}

// Expects code page 1250 bytes, so text must pass through it once; a second pass would garble the
// letters outside ASCII.
std::string UTF8(std::string_view data) { return common::cp1250ToUtf8(data); }

// Goes through the input once, so the '&' of an entity it has just added is not escaped again. The
// apostrophe is left alone, so the result fits in element text and in double-quoted attributes,
// not in single-quoted ones.
std::string htmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

MobileExports::MobileExports(const Registry& registry, const Globals& globals) : reg_(registry), g_(globals) {}

fs::path MobileExports::base() const { return common::systemPath(g_.path); }

fs::path MobileExports::folder(std::string_view name) const { return common::findCaseInsensitive(base(), name); }

// Both sides are cut at their first dot and compared without case, so a line "sensornames" admits
// "SensorNames.txt". Without a readable visual.cfg everything is visible.
bool MobileExports::chkvis(const fs::path& dr, std::string_view st) const {
    const auto lines = common::readLines(common::findCaseInsensitive(dr, "visual.cfg"));
    if (!lines) return true;
    for (const auto& line : *lines)
        if (common::caseInsensitiveEquals(stem(line), stem(st))) return true;
    return false;
}

// Compares whole lines, unlike chkvis, so an entry such as "Sensor - 0" must be written out in
// full.
bool MobileExports::chkvis2(const fs::path& dr, std::string_view st) const {
    return admits(common::findCaseInsensitive(dr, "visual2.cfg"), st);
}

namespace {

// The caller must hold the registry's mutex. Event rows count from 1 and the result from 0, so
// events[1] lands in all[0].
std::vector<codec::EventLists> catalogues(const Registry& r) {
    std::vector<codec::EventLists> all;
    for (int j = 1; j <= r.ZonarIndexEventList; ++j) {
        const EventRow& e = r.events[j];
        all.push_back({e.EventIdlist, e.EventStatelist, e.eventnamelist});
    }
    return all;
}

// Builds the hex text from the two address bytes, the converted event and three zero bytes. An
// address that is no number counts as 0; addresses "0" and "254" give 00 and fe.
std::string directText(const EventRow& r, int row, int event, const std::vector<codec::EventLists>& all) {
    const auto ev = codec::convert_eventcc(event, row, all);
    std::string text = getHexVal(common::lowByte(common::parseInt(r.adrh).value_or(0))) +
                       getHexVal(common::lowByte(common::parseInt(r.adrl).value_or(0)));
    for (const auto b : ev) text += getHexVal(b);
    return text + "000000";
}

} // namespace

// The lock covers the whole conversion because the row is used in place, not copied. A row outside
// 1 to ZonarIndexEventList gives an empty text.
std::string MobileExports::directEvent(int row, int event) const {
    std::lock_guard lock(reg_.mutex);
    if (row < 1 || row > reg_.ZonarIndexEventList) return {};
    return directText(reg_.events[row], row, event, catalogues(reg_));
}

void MobileExports::makemobileevents(int index) {
    EventRow row;
    std::vector<codec::EventLists> all;
    {
        std::lock_guard lock(reg_.mutex);
        if (index < 1 || index > reg_.ZonarIndexEventList) return;
        row = reg_.events[index];
        all = catalogues(reg_);
    }
    const fs::path layer = folder("layer_gen_2012.txt");
    std::error_code missing;
    // The layer file has to exist already. The test comes before the first write, so a missing one
    // leaves nothing half done for this row, but the exception also ends formActivate's loop.
    if (!fs::exists(layer, missing))
        throw std::runtime_error("Error opening " + common::shownPath(layer) + ": " + (missing ? missing.message() : "file missing"));
    const std::string& dev = row.devname;
    const std::string safe = common::getascival(dev);
    // A bad name costs this row its files and no more: the return lets formActivate go on with the
    // next row.
    if (!common::isSafeName(safe + " - E.txt")) {
        admem("Mobile lists not written, the device name cannot be a file name: " + dev, LineColor::Red);
        return;
    }
    const fs::path mobile = folder("mobile");
    makeDirs(mobile);

    std::size_t heaterEvents = 0;
    bool heatingSplit = false;
    // For high address "1" a readable heater.evt decides the split by its line count: with 12
    // lines, events 0 to 11 go to the E lists and the rest to the P lists. An empty file still
    // switches this on and sends everything to P.
    if (row.adrh == "1") {
        if (const auto heater = common::readLines(folder("heater.evt"))) {
            heatingSplit = true;
            heaterEvents = heater->size();
        }
    }
    std::vector<std::string> names, texts, eNames, eTexts, pNames, pTexts;
    std::string layerLines;
    for (std::size_t i = 0; i < row.eventnamelist.size(); ++i) {
        const std::string& name = row.eventnamelist[i];
        const std::string text = directText(row, index, int(i), all);
        // Just the layer line gets the toggled text; the lists keep the original. The text has at
        // least ten digits, four of address and six closing zeros, so substr(10) stays in range.
        const std::string toggled =
            g_.toggle && text.substr(4, 2) == "01" ? text.substr(0, 8) + "02" + text.substr(10) : text;
        names.push_back(name);
        texts.push_back(text);
        if ((dev + " - " + name).size() > LONG_NAME) admem("Too long for visualisation: " + dev + " - " + name);
        if (g_.longvisualization || !hidden(name)) layerLines += crlf(dev + SEP + name + SEP + toggled);
        // The search starts at position 1, so an arrow counts only after at least one character:
        // "Up<-(2)" goes to E, "<-(2)" to P.
        const bool e = heatingSplit
                           ? i < heaterEvents
                           : (name.find("<-(", 1) != std::string::npos || name.find("->(", 1) != std::string::npos);
        (e ? eNames : pNames).push_back(name);
        (e ? eTexts : pTexts).push_back(text);
    }
    // Nothing here empties the layer file, so running the same row again adds its lines again.
    if (!layerLines.empty()) append(layer, layerLines);
    const std::pair<std::string, const std::vector<std::string>*> lists[] = {
        {" - E.txt", &eNames}, {" - E.dxt", &eTexts}, {" - P.txt", &pNames},
        {" - P.dxt", &pTexts}, {".txt", &names},      {".dxt", &texts}};
    for (const auto& [suffix, lines] : lists) writeList(common::textPath(mobile, safe + suffix), *lines);
    // When getascival changed the name, the lists are also copied under the device's own name, if
    // that can be a file name. A file already there is kept, and one whose existence cannot be
    // determined is not touched.
    if (safe != dev && common::isSafeName(dev + " - E.txt")) {
        for (const auto& [suffix, lines] : lists) {
            const fs::path own = common::findCaseInsensitive(mobile, dev + suffix);
            std::error_code ec;
            if (!fs::exists(own, ec) && !ec) cp(common::textPath(mobile, safe + suffix), own, true);
        }
    }
}

// Collects the layer lines of one device folder and returns them, leaving the append to the
// caller. The dir argument picks the folder, while name is the device name shown in the lines.
std::string MobileExports::getEventsGen(const std::string& dir, const std::string& name) {
    // The folder name comes from a line in a configuration file and becomes part of a path, so it
    // is tested before use.
    if (!common::isSafeName(dir)) throw std::runtime_error("Device folder name cannot be a path part: " + dir);
    const fs::path dr = folder(dir);
    std::string out;
    for (const auto& listed : common::listSorted(dr, "*.dxt")) {
        const std::string& list = listed.text;
        if (!chkvis(dr, list)) continue;
        const auto dxt = readOrThrow(listed.in(dr));
        // Cuts the four characters of the extension, so Outputs.dxt is read together with
        // Outputs.evt. The two are matched by line number and the .dxt sets the number of lines; a
        // missing .evt throws.
        const std::string evtName = list.substr(0, list.size() - 4) + ".evt";
        const auto evt = readOrThrow(common::findCaseInsensitive(dr, evtName));
        for (std::size_t i = 0; i < dxt.size(); ++i) {
            const std::string item = common::trim(common::lineAt(evt, i));
            if ((name + " - " + item).size() > LONG_NAME) admem("Too long for Visualisation: " + name + " - " + item);
            out += crlf(name + SEP + item + SEP + tcpreplacetotoogle(common::trim(dxt[i]), g_.toggle));
        }
    }
    const auto tooLong = [&](const std::string& s) {
        // The 7 covers three characters for " - " and four for an ending such as " (0)". With a
        // device name of 20 characters, a sensor name of 38 makes 65 and passes, while 39 is
        // reported.
        if (name.size() + s.size() + 7 > LONG_NAME) admem("Too Long for visualisation: " + name + " - " + s);
    };
    const fs::path sensors = common::findCaseInsensitive(dr, "SensorNames.txt");
    std::error_code ec;
    // Sensor lines are made for this one folder alone; the ADC lines below are open to every
    // device folder.
    if (dir == "000254" && chkvis(dr, "SensorNames.txt") && fs::exists(sensors, ec)) {
        const std::string active = "00fe6300000000000000";
        for (const auto& s : readOrThrow(sensors)) {
            tooLong(s);
            if (chkvis2(dr, "Sensor - 0")) out += crlf(name + SEP + s + " (0)");
            if (chkvis2(dr, "Sensor - 1")) out += crlf(name + SEP + s + " (1)");
            for (const char* group : {"Active", "Alarm", "Warning", "Monitoring"}) {
                if (!chkvis2(dr, std::string("Sensor - ") + group)) continue;
                // The group takes the place of the device name in the first field. The parentheses
                // matter: SEP + s makes a string first, whereas group + SEP would add a number to
                // a pointer.
                out += crlf(group + (SEP + s) + " (1)" + SEP + active);
                out += crlf(group + (SEP + s) + " (0)" + SEP + active);
            }
        }
        // Written once per device, after the sensors, and even if the sensor list is empty.
        for (const char* level : {" (Alarm)", " (Active)", " (Warning)", " (Monitoring)"}) out += crlf(name + level);
    }
    const fs::path adcs = common::findCaseInsensitive(dr, "AdcNames.txt");
    if (chkvis(dr, "AdcNames.txt") && fs::exists(adcs, ec)) {
        const std::pair<const char*, const char*> kinds[] = {
            {" (C)", "ADC - Temp"}, {" (V)", "ADC - Value"}, {" (%)", "ADC - %"}, {" (%-)", "ADC - Inverted"}};
        for (const auto& a : readOrThrow(adcs)) {
            tooLong(a);
            // Up to four lines per ADC name, each kind subject to visual2.cfg.
            for (const auto& [suffix, kind] : kinds)
                if (chkvis2(dr, kind)) out += crlf(name + SEP + a + suffix);
        }
    }
    return out;
}

// The row count is read under the lock and the lock released, since makemobileevents takes it
// again. Should the table shrink meanwhile, the range check there skips the missing rows.
void MobileExports::formActivate() {
    int rows = 0;
    {
        std::lock_guard lock(reg_.mutex);
        rows = reg_.ZonarIndexEventList;
    }
    for (int i = 1; i <= rows; ++i) makemobileevents(i);
    const fs::path devs = folder("devs");
    std::error_code ec;
    if (!fs::is_directory(devs, ec)) return;
    std::string collected;
    for (const auto& file : common::listSorted(devs, "*.cfg")) {
        // Four characters or fewer leave no name in front of ".cfg".
        if (file.text.size() <= 4) continue;
        const auto lines = readOrThrow(file.in(devs));
        // The first line of the file names the device folder and the second the name to show. An
        // exception here loses the text collected so far, though the lines of the event rows are
        // already in the layer file.
        collected += getEventsGen(common::lineAt(lines, 0), common::lineAt(lines, 1));
    }
    // One append for all devices, closed by an empty line, which is written even when nothing was
    // collected.
    append(folder("layer_gen_2012.txt"), collected + "\r\n");
}

std::string MobileExports::head() const {
    // The page promises utf-8, so registry and settings text has to go through UTF8 before it is
    // added.
    return "<meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\"/>";
}

void MobileExports::create_html_run(int index) {
    EventRow row;
    {
        std::lock_guard lock(reg_.mutex);
        if (index < 1 || index > reg_.ZonarIndexEventList) return;
        row = reg_.events[index];
    }
    const fs::path html = folder("html"), xml = folder("XML");
    makeDirs(html);
    makeDirs(xml);
    // The shared files are copied before the name test, so they are put in place even if the event
    // page is then refused.
    for (const auto f : kWebFilesHtml) cp(folder(std::string(f.bytes)), html / common::DiskPart(f), false);
    for (const auto f : kWebFilesXml) cp(folder(std::string(f.bytes)), xml / common::DiskPart(f), false);

    const std::string safe = common::getascival(row.devname);
    if (!common::isSafeName(safe + ".htm")) {
        admem("Event page not written, the device name cannot be a file name: " + row.devname, LineColor::Red);
        return;
    }
    // Form and field carry the real device name, escaped, while the file is named after the
    // getascival form.
    const std::string dev = UTF8(htmlEscape(row.devname));
    std::string page;
    page += crlf("<html><head>");
    page += crlf(head());
    page += crlf("<meta name=\"language\" content=\"" + UTF8(htmlEscape(g_.language)) + "\"/>");
    page += crlf("<title>Domora System " + UTF8(htmlEscape(webAddress)) + "</title></head><body>");
    page += crlf("<form name=\"" + dev + "\" target=\"EventsManager\" action=\"em.php\" method=\"post\">");
    page += crlf("Device Name ");
    page += crlf("<input type=\"text\" name=\"DevName\" value=\"" + dev + "\" /><br>");
    page += crlf("Choose Event to run<br>");
    page += crlf("<select name=\"event_to_run\" size=10 multiple>");
    for (const auto& e : row.eventnamelist) {
        const std::string v = htmlEscape(e);
        // Escaping comes first and the conversion covers the whole line, which is fine because the
        // markup is plain ASCII and passes through unchanged.
        page += crlf(UTF8("<option value=\"" + v + "\">" + v + "</option>"));
    }
    page += crlf("</select>");
    page += crlf("<br><br><input type=\"radio\" name=\"mode\" value=\"email\" checked>eMail");
    page += crlf("<input type=\"radio\" name=\"mode\" value=\"ftp\">FTP");
    page += crlf("<input type=\"submit\" value=\"Add Events\" />");
    page += crlf("</form>");
    page += crlf("</body></html>");
    write(common::textPath(html, safe + ".htm"), page);
}

// Offers the macros in Batch, named by file without the .mac ending, as a list in mobile and as a
// form in html.
void MobileExports::Batchtomobile() {
    const fs::path batch = folder("Batch");
    std::vector<std::string> macros;
    for (const auto& f : common::listSorted(batch, "*.mac")) macros.push_back(f.text.substr(0, f.text.size() - 4));
    const fs::path html = folder("html"), xml = folder("XML");
    for (const fs::path& p :
         {html, common::findCaseInsensitive(html, "emails"), xml, common::findCaseInsensitive(xml, "emails")})
        makeDirs(p);
    // The folders above are made even without macros. Returning here leaves an earlier Batch.txt
    // and Batch.htm as they are.
    if (macros.empty()) return;
    const fs::path mobile = folder("mobile");
    makeDirs(mobile);
    writeList(mobile / "Batch.txt", macros);
    std::string page;
    page += crlf("<html><head>" + head() + "<meta name=\"language\" content=\"" + UTF8(htmlEscape(g_.language)) +
                 "\"/><title>Domora System " + UTF8(htmlEscape(webAddress)) + "</title></head><body>");
    page += crlf("<form name=\"Batch\" target=\"EventsManager\" action=\"em.php\" method=\"post\">");
    page += crlf("Device Name ");
    page += crlf("<input type=\"text\" name=\"DevName\" value=\"Batch\" /><br>");
    page += crlf("Choose Events To Run");
    page += crlf("<select name=\"event_to_run\">");
    for (const auto& m : macros) {
        const std::string v = htmlEscape(m);
        page += crlf(UTF8("<option value=\"" + v + "\">" + v + "</option>"));
    }
    page += crlf("</select>");
    page += crlf(
        "<br><br><input type=\"radio\" name=\"mode\" value=\"email\"  checked>eMail<input type=\"radio\" "
        "name=\"mode\" value=\"ftp\">FTP");
    page += crlf("<input type=\"submit\" value=\"Add Events\" />");
    page += crlf("</form>");
    page += crlf("</body></html>");
    write(html / "Batch.htm", page);
}

// The callbacks hold this, so the object must outlive the hooks. The caller owns the runner text,
// which needs beginRunner first, then row for each row, and endRunner last to close the page.
MobileHooks MobileExports::mobileHooks() {
    MobileHooks h;
    h.batchToMobile = [this] { Batchtomobile(); };
    h.beginRunner = [this](std::string& runner) {
        runner += crlf("<html><head>");
        runner += crlf(head());
        runner += crlf("<meta name=\"language\" content=\"" + UTF8(htmlEscape(g_.language)) + "\"/>");
        runner += crlf("<title>Domora System " + UTF8(htmlEscape(webAddress)) + "</title>");
        runner += crlf("</head><body>");
        // The link is added whether or not Batchtomobile has written a page.
        runner += crlf("<a href=\"Batch.htm\" target=\"_blank\">Bath</a><br>");
    };
    h.row = [this](int row, const std::string& fileSafeName, std::string& runner) {
        std::string name;
        {
            std::lock_guard lock(reg_.mutex);
            if (row >= 1 && row <= reg_.ZonarIndexEventList) name = reg_.events[row].devname;
        }
        // The link uses the file name given by the caller, while create_html_run derives its own
        // through getascival; the two must agree for the link to reach the page.
        runner += crlf("<a href=\"" + UTF8(htmlEscape(fileSafeName)) + ".htm\" target=\"_blank\">" +
                       UTF8(htmlEscape(name)) + "</a><br>");
        // Called after the block above has released the mutex, because create_html_run locks it
        // again.
        create_html_run(row);
    };
    h.endRunner = [](std::string& runner) { runner += crlf("</BODY></HTML>"); };
    return h;
}

} // namespace domora
