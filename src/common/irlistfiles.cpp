/*
 * Builds and combines a device's infrared button, function and macro lists as text lines. No disk
 * access happens here: readIrEventLists gets each list through the callback it is handed and works
 * out substitutes for a missing .mac or .usr, while the other functions return fresh lines.
 */
#include "common/irlistfiles.h"

namespace common {

std::vector<std::string> irButtonsFileLines(std::string_view device, const std::vector<std::string>& buttons) {
    std::vector<std::string> lines{kIrButtonsTitle + std::string(device)};
    lines.insert(lines.end(), buttons.begin(), buttons.end());
    return lines;
}

std::vector<std::string> defaultIrButtons(IrRestartCode restart) {
    const bool restart3D1 = restart == IrRestartCode::Hex3D1;
    return {"Cancel {$2#3E3}",
            "1 {$2#380}",
            "2 {$2#381}",
            "3 {$2#382}",
            "4 {$2#383}",
            "5 {$2#384}",
            "6 {$2#385}",
            "7 {$2#386}",
            "8 {$2#387}",
            "9 {$2#388}",
            "0 {$2#389}",
            "ON {$2#39A}",
            "OFF {$2#398}",
            "+ {$2#5CAA}",
            "- {$2#5CAB}",
            "Temperature {$2#3AA}",
            "Light {$2#3DA}",
            "Out  {$2#3CF}",
            "Adc {$2#397}",
            restart3D1 ? "Restart {$2#3D1}" : "Restart {$2#39D}",
            restart3D1 ? "Confirm {$2#39D}" : "Confirm {$2#3D1}",
            "Toggle {$2#395}",
            "User Settings {$1#5C9C}",
            "Device {$2#3CD}"};
}

std::vector<std::string> numberedIrUserFunctions() {
    std::vector<std::string> v;
    for (int n = 22; n <= 225; ++n) v.push_back("User #" + std::to_string(n));
    return v;
}

void readIrEventLists(const IrListReader& read, std::vector<std::string>& functions, std::vector<std::string>& external,
                      std::vector<std::string>& macros) {
    // Cleared up front, so a missing file cannot leave the previous device's entries; functions is
    // not, because its defaults must survive when there is no .usr.
    external.clear();
    macros.clear();
    const auto mac = read(".mac");
    if (mac) macros = *mac;
    // The fallback depends on whether .mac exists, not on its content: a present but empty .mac
    // keeps macros empty. That is why .mac is read first.
    if (const auto ext = read(".ext")) {
        external = *ext;
        if (!mac) macros = external;
    }
    if (const auto usr = read(".usr")) {
        functions = *usr;
    } else {
        const auto more = numberedIrUserFunctions();
        functions.insert(functions.end(), more.begin(), more.end());
    }
}

} // namespace common
