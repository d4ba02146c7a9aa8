/*
 * Ties the timing files, the device image and the capture analysis together around one loaded
 * table. Timings flow from the device's files into `loaded` and from there into the image; a
 * captured frame is matched against that same table, so the files should be loaded before a
 * capture is analysed. A capture has to be armed first, and one frame uses the arming up. Results
 * stay in the unit's members as well as in the returned Result.
 */
#include "common/fsx.h"
#include "common/names.h"
#include "nodeplan/ir/unit.h"

#include "common/textfile.h"
#include "nodeplan/image/image.h"

#include <cstdio>

namespace fs = common::fsx;

namespace nodeplan::ir {

namespace {

// Gives no leading zeros, and "0" for zero; 64 bits need at most 16 digits, which the buffer holds
// with its terminator.
std::string upperHex(std::uint64_t v) {
    char b[24];
    std::snprintf(b, sizeof b, "%llX", static_cast<unsigned long long>(v));
    return b;
}

} // namespace

InfraredUnit::InfraredUnit(fs::path base, bool sharedTimings, std::function<std::string()> deviceCode)
    : base_(std::move(base)), shared_(sharedTimings), code_(std::move(deviceCode)) {}

std::vector<std::string> InfraredUnit::createirtable(const std::string& name, image::DeviceImage& img) {
    const std::string code = code_();
    std::vector<std::string> messages;
    const TimingSets sets = timingSets(base_, code, shared_);
    std::error_code ec;
    if (shared_) {
        // The older build keeps one set; its two extra folders stay empty.
        fs::create_directories(common::findCaseInsensitive(sets.templates, "init"), ec);
        fs::create_directories(common::partPath(sets.templates, code), ec);
    }
    // For a device's own set the folder's existence decides, not the single files. The shared set
    // is gone through each time, which is harmless to files already there because
    // write_ir_remote_type leaves them alone.
    if (shared_ || !fs::exists(sets.device, ec)) {
        for (int n = 0; n < kRemoteTypes; ++n)
            if (auto e = write_ir_remote_type(sets, n, builtin[n]); !e.empty()) {
                // The first failure ends the seeding, but the load below still runs with whatever
                // files can be read.
                messages.push_back(e);
                break;
            }
    }
    auto more = updateirtimeings(name, img);
    messages.insert(messages.end(), more.begin(), more.end());
    return messages;
}

// Returns false for a type outside 0..258 or an unreadable file, and the entry in `loaded` then
// keeps its former values.
bool InfraredUnit::read_ir_remote_type(int type) {
    if (type < 0 || type >= kLoadedEntries) return false;
    auto lines = common::readLines(timingFile(timingSets(base_, code_(), shared_).device, type));
    if (!lines) return false;
    loaded[type] = parseTimingFile(*lines);
    return true;
}

std::vector<std::string> InfraredUnit::updateirtimeings(const std::string& name, image::DeviceImage& img) {
    std::vector<std::string> messages;
    if (name.empty()) return messages;
    img.loadconfiglayout(base_, code_(), messages);
    // Counts the unbroken run of readable files from 0. If file 7 is missing, the count is 7 and
    // entries 7 to 23 keep what they held, yet writeTimingTables still writes them to the image.
    maxirtimingcount = 0;
    while (maxirtimingcount < kRemoteTypes && read_ir_remote_type(maxirtimingcount)) ++maxirtimingcount;
    writeTimingTables(loaded, img);
    return messages;
}

InfraredUnit::Result InfraredUnit::ired(std::span<const std::uint8_t> frame, bool formVisible, bool learn,
                                        const std::string& name, image::DeviceImage& img) {
    Result r;
    if (!armed_) return r;
    // Disarmed before the form is checked, so a frame arriving while the form is hidden also uses
    // up the arming.
    armed_ = false;
    if (!formVisible) return r;
    r.button = armedBy_;
    std::string why;
    auto capture = convertCapture(frame, &why);
    if (!capture) {
        r.lines.push_back(why);
        return r;
    }
    lastCapture = *capture;
    const fs::path logs = common::findCaseInsensitive(base_, "logs");
    for (const auto& [file, text] :
         {std::pair{common::DiskPart("ir.txt"), captureLogText(*capture)}, std::pair{common::DiskPart("ir2.txt"), pairLogText(*capture)}}) {
        // A log that cannot be written only adds a line to the result; the analysis goes on.
        if (auto w = common::replaceFileAtomically(logs / file, text, common::Durability::Snapshot); !w)
            r.lines.push_back(w.error);
    }
    r.analysed = true;
    // Cleared before matching so that an unrecognised frame does not leave the previous result
    // standing; 255 means no type.
    remoteType = 255;
    irresultat.clear();
    std::vector<std::string> window;
    auto found = CheckPulseSpaceWidth(*capture, loaded, window, &dta);
    r.lines.insert(r.lines.end(), window.begin(), window.end());
    // Learning does not change `found`: this frame's result comes from the match above or from
    // check_RC05 below.
    if (!found && learn) {
        auto notes = updateirtimeings(name, img);
        r.lines.insert(r.lines.end(), notes.begin(), notes.end());
        std::vector<std::string> said;
        auto learned = TryToGetRemoteType(*capture, builtin, said, base_.string() + "/");
        r.lines.insert(r.lines.end(), said.begin(), said.end());
        if (learned && learned->storedAt) {
            const int slot = *learned->storedAt;
            if (auto e = write_ir_remote_type(timingSets(base_, code_(), shared_), slot, builtin[slot]); !e.empty())
                r.lines.push_back(e);
        }
    }
    if (found) {
        remoteType = found->type;
        // Type 3 with code 0xABC gives "$3#ABC": the type in decimal, the code in hexadecimal.
        irresultat = "$" + std::to_string(found->type) + "#" + upperHex(dta.DtaCode[found->type]);
    } else if (auto rc5 = check_RC05(*capture)) {
        // Tried only when the table gave no match. The code is stored in `dta` under its type,
        // where a table match has its code too.
        remoteType = kRc5Type;
        dta.DtaType[kRc5Type] = kRc5Type;
        dta.DtaCode[kRc5Type] = *rc5;
        irresultat = "$" + std::to_string(kRc5Type) + "#" + upperHex(*rc5);
    }
    if (irresultat.empty())
        r.lines.push_back(kUnknownRemote);
    else
        r.lines.push_back(irresultat);
    r.irresultat = irresultat;
    return r;
}

} // namespace nodeplan::ir
