/*
 * Builds the default files of a new installation in memory and writes them below the base
 * directory. installation checks for the marker file, fetches the password, gets the complete list
 * from installationFiles and hands each entry to makefile. The list order matters, because the
 * marker is its last entry and so appears only after the others have been written.
 */
#include "common/fsx.h"
#include "common/shownpath.h"
#include "domora/startup/install.h"

#include "common/keymaterial.h"
#include "common/names.h"
#include "common/textfile.h"
#include "domora/ir/userfunctions.h"

#include <stdexcept>
#include <system_error>

namespace fs = common::fsx;

namespace domora {
namespace {

// Each row gets its own line end, the last one included; an empty row keeps its place as an empty
// line.
std::string lines(std::initializer_list<std::string> rows) {
    std::string text;
    for (const auto& r : rows) text += r + "\r\n";
    return text;
}

} // namespace

// Touches no disk. base is put directly before file names, as in base + "wdt.blk", so it needs its
// closing slash.
std::vector<std::pair<std::string, std::string>> installationFiles(const std::string& base,
                                                                   const std::string& ftpPassword) {
    std::string winamp;
    // One line for each action, in the order in which the media remote numbers them when it loads
    // the map.
    for (const auto& entry : defaultUserFunctions()) winamp += entry + "\r\n";
    return {
        {"ir/winamp.usr", winamp},
        {"killexec/domora.runs",
         lines({"Domora Manager", "domora.exe", "/ne /nd /nr /nt", "100000", "120", base + "external.stp"})},
        {"exec/email.runs_", lines({"Email Gateway for Domora", "postlink.exe", "", "120", "120"})},
        {"exec/sms.runs_", lines({"Sms Gateway for Domora", "textrelay.exe", "", "90", "30"})},
        {"exec/wdt.runs", lines({"System Monitor for Domora", "reaper.exe", "", "200000", "40", base + "wdt.blk"})},
        {"killexec/ftp.runs_",
         lines({"Ftp Gateway for Domora", "webdrop.exe",
                "/U:user /P:" + ftpPassword +
                    " /W:server /D:directory  /Interval:30 /RecreateDirs /Incremental /CP:UTF8 /CPF:UTF8 /NoEvents",
                "100000", "300", base + "webdrop.stp"})},
        {"killexec/FtpEvents.runs_",
         lines({"Ftp Event Reception for Domora", "webdropev.exe",
                "/U:user /P:" + ftpPassword + " /W:server /D:directory  /Interval:10 /CP:UTF8 /CPF:UTF8 /EventsOnly",
                "100000", "60", base + "webdrope.stp"})},
        {"killexec/bluetooth.runs_", lines({"BlueTooth Gateway for Domora", "airrelay.exe", "", "10000000", "100"})},
        {"killexec/player.runs", lines({"Player for Domora", "player.exe", "", "10000000", "110"})},
        {"bin/submit.cfg",
         lines({"postlinkev.exe",
                "/cp:windows-1250 /ct:text/plain /en:mime /ce:8bit /nc /ontop /event /encrypt /Exceptions"})},
        {"bin/tcpevent.cfg", lines({"sendrail.exe", "/EventsOnly"})},
        {"bin/tftp.cfg_", lines({base + "tftp.exe -i %host% PUT %file%"})},
        {"preinstalled.txt", lines({"1"})},
    };
}

void makefile(const fs::path& file, const std::string& text) {
    std::error_code ec;
    // For a name without a folder, such as "preinstalled.txt", this is the base directory itself.
    const fs::path folder = file.parent_path();
    if (!fs::is_directory(folder, ec)) {
        fs::create_directory(folder, ec);
        if (ec) throw std::runtime_error("Error creating folder " + common::shownPath(folder) + ": " + ec.message());
    }
    // The text from lines() already ends with a line end, so this adds an empty line: "1" is
    // stored as "1", line end, line end.
    if (auto written = common::replaceFileAtomically(file, text + "\r\n", common::Durability::Durable); !written)
        throw std::runtime_error(written.error);
}

bool installation(const std::string& base) {
    std::error_code ec;
    if (fs::exists(common::findCaseInsensitive(base, "preinstalled.txt"), ec)) return false;
    // The password is fetched before the first file is written, so a missing entry leaves the
    // directory untouched.
    const common::KeyMaterial material = common::loadKeyMaterial(base);
    std::string error;
    const auto password = material.text(kFtpPlaceholderPasswordKey, &error);
    if (!password)
        throw std::runtime_error("Error reading the FTP placeholder password: " +
                                 (error.empty() ? material.error() : error));
    // A repeated attempt after a failure starts from the first entry again and replaces the files
    // written before.
    for (const auto& [name, bytes] : installationFiles(base, *password)) makefile(common::textPath(common::systemPath(base), name), bytes);
    return true;
}

} // namespace domora
