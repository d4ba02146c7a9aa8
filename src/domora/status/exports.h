#pragma once
// The exports of `/mobile`: per bus device the event names with their
// direct-event texts (all, outputs and inputs "E", the rest "P"), the layer
// lines of "layer_gen_2012.txt" for the drawing tool (bus devices, Ethernet
// controllers and the hub), one HTML form page per device, the batch page
// and the copies of the supporting web files.
//
// Wiring (GUI thread):
//   MobileExports exports(registry, globals);
//   - device scan with `mobile` set: writeMobileDevices(registry, globals,
//     exports.mobileHooks()) in place of the call without hooks (it runs
//     Batchtomobile, the index page and create_html_run per row);
//   - activation of the Execute Event form with `mobile` set, after its
//     device list is filled: exports.formActivate(); then, with
//     `autoshutdown`, end the application once the handler returns.
// Every writer throws std::runtime_error on an I/O error (the files written
// so far stay); the caller reports it.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "domora/core/registry.h"

namespace domora {

struct Globals;

// Two upper-case hexadecimal digits.
std::string getHexVal(std::uint8_t dta);
// The toggle form of a 20-digit direct-event text of an Ethernet list.
std::string tcpreplacetotoogle(std::string_view st, bool toggle);
// Code page 1250 text as UTF-8.
std::string UTF8(std::string_view data);
// & " < > as character references; a browser gives back the original text.
std::string htmlEscape(std::string_view text);

class MobileExports {
public:
    MobileExports(const Registry& registry, const Globals& globals);

    // Shown after "Domora System" in the page titles.
    std::string webAddress = "www.domora.pl";

    // Hooks for writeMobileDevices: Batchtomobile, the index page
    // "html/runner.htm" and create_html_run for every row.
    MobileHooks mobileHooks();

    // Lists and layer lines of every event-list row, then the layer lines
    // of the Ethernet controllers and the hub.
    void formActivate();
    // The six lists of event-list row `row` (1..20) and its layer lines.
    void makemobileevents(int row);
    // Layer lines of one Ethernet controller or hub folder.
    std::string getEventsGen(const std::string& dir, const std::string& name);
    // Admission by "visual.cfg" / "visual2.cfg" of the device folder dr.
    bool chkvis(const std::filesystem::path& dr, std::string_view st) const;
    bool chkvis2(const std::filesystem::path& dr, std::string_view st) const;

    // Copies the supporting web files and writes the form page of row
    // `index` (1..20).
    void create_html_run(int index);
    // Creates "html", "html/emails", "XML", "XML/emails"; writes
    // "mobile/Batch.txt" and "html/Batch.htm" when a macro exists.
    void Batchtomobile();

    // The direct-event text of event `event` (from 0) of row `row`.
    std::string directEvent(int row, int event) const;

private:
    std::filesystem::path base() const;
    std::filesystem::path folder(std::string_view name) const;
    std::string head() const;

    const Registry& reg_;
    const Globals& g_;
};

} // namespace domora
