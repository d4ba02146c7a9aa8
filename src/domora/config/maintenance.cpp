/*
 * Carries out queued maintenance requests by looking the command word up in one table of words and
 * action members. mustWait uses the table to decide whether a request has to be held back during
 * an upload, and support uses it to run the action once the device is selected. Requests that
 * carry a special word in place of a device fall through the device selection and are handled at
 * the end of support.
 */
#include "common/fsx.h"
#include "common/shownpath.h"
#include "domora/config/maintenance.h"

#include "common/durability.h"
#include "common/textfile.h"
#include "domora/core/messages.h"

namespace domora {

namespace fs = common::fsx;

// The entries are pointers to members, not bound actions, so this one table, built at the first
// call, serves any MaintenanceActions object.
const std::vector<MaintenanceCommand>& maintenanceCommands() {
    static const std::vector<MaintenanceCommand> table{
        {"ZnFwUpgrade", &MaintenanceActions::upgradeFirmware},
        {"ZnSaveCfg", &MaintenanceActions::saveSettings},
        {"ZnUpdateProfiles", &MaintenanceActions::updateProfiles},
        {"ZnUpdateIrCodes", &MaintenanceActions::updateIrCodes},
        {"ZnUpdateIrTimings", &MaintenanceActions::updateIrTimings},
        {"ZnUpdateRfCodes", &MaintenanceActions::updateRfCodes},
        {"OxUpdatePrograms", &MaintenanceActions::updateOutrixPrograms},
        {"ZnUpdateAccessRights", &MaintenanceActions::updateAccessRights},
        {"ZnInitCardReader", &MaintenanceActions::initCardReader},
        {"ZnCreateMifareCard", &MaintenanceActions::updateOutrixPrograms},
    };
    return table;
}

std::string Maintenance::mustWait(const std::string& dev, const std::string& command) const {
    // Without an uploadRunning hook nothing waits. During an upload only words of the table wait;
    // a request with another command, or none, goes straight on.
    if (!hooks_.uploadRunning || !hooks_.uploadRunning()) return {};
    for (const MaintenanceCommand& c : maintenanceCommands())
        if (c.word == command) return "\"" + dev + "; " + command + "\" waits: another upload is running";
    return {};
}

std::string Maintenance::support(const std::string& dev, const std::string& command) {
    hooks_.pausePolling();
    hooks_.showForm();
    // A request whose action fails is refused with the reason, so the queue
    // sets it aside once instead of taking it again at every tick.
    try {
        const DeviceSelection selected = hooks_.selectDevice(dev);
        // NotLoaded ends the request here, before any action could run on a device selected
        // earlier. NotListed goes on, because the name may be one of the words below.
        if (selected.state == DeviceSelection::State::NotLoaded) return selected.why;
        if (selected) {
            for (const MaintenanceCommand& c : maintenanceCommands())
                if (c.word == command) {
                    (actions.*c.action)();
                    break;
                }
        }
    } catch (const std::exception& e) {
        // Exceptions from the selection and from the action both end up here.
        return "\"" + dev + (command.empty() ? "" : "; " + command) + "\" failed: " + common::errorText(e);
    }
    // A marker that cannot be written or deleted is only reported in red; support still returns an
    // empty string, so the request counts as done.
    auto marker = [this](common::DiskPart::Fixed name, bool present) {
        const fs::path file = base_ / common::DiskPart(name);
        if (present) {
            if (auto w = common::replaceFileAtomically(file, "1\r\n", common::Durability::Durable); !w)
                admem("Error writing " + common::shownPath(file) + ": " + w.error, LineColor::Red);
        } else {
            std::error_code ec;
            fs::remove(file, ec);
            if (ec) admem("Error deleting " + common::shownPath(file) + ": " + ec.message(), LineColor::Red);
        }
    };
    if (dev == "ApplicationReboot")
        hooks_.shutdown();
    else if (dev == "WDTDisable")
        marker("wdtdisable.cfg", true);
    else if (dev == "WDTEnable")
        marker("wdtdisable.cfg", false);
    else if (dev == "WDTKill")
        marker("wdtkill.cfg", true);
    else if (dev == "WDTUnKill")
        marker("wdtkill.cfg", false);
    return {};
}

} // namespace domora
