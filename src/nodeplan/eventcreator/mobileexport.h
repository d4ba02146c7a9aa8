#pragma once
// "Create Mobile File": the main device's event and name lists exported for
// phone clients: the tree dMobile/mobile/, the description file
// Mobile/<code>.cfg and the copies in the shared folder mobile/.
#include "nodeplan/start/startup.h"

#include <filesystem>
#include <string>
#include <vector>

namespace nodeplan::eventcreator {

struct MobileExport {
    std::filesystem::path base;
    std::string code;       // the main device's code (`DevAddres`)
    std::string deviceName; // the main window's device name
    DeviceKind kind = DeviceKind::EZN;
    bool olderBuild = false; // names its infrared list files " - IR.dxt", " - IRM.dxt"
};

// The whole export; the errors, empty when all was written. A device name
// that cannot be a file name is refused before anything is written.
std::vector<std::string> exportMobile(const MobileExport& e);

} // namespace nodeplan::eventcreator
