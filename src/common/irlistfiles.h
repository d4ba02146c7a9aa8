#pragma once
// The infrared lists of a device that domora's Remote Control tab and
// nodeplan's infrared form both keep in its "ir" folder: "<device>.txt"
// (standard buttons), ".usr" (user functions), ".ext" (external codes or
// control signals) and ".mac" (macros), one entry a line. Where that folder
// lies and how a device name is checked stays with each program.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// The first line of "<device>.txt"; the device's name follows it.
inline constexpr const char* kIrButtonsTitle = "DONT CHANGE THIS FILE MANUALLY Remote controller definition for:";

// The lines of "<device>.txt": the title with the device's name, then the buttons.
std::vector<std::string> irButtonsFileLines(std::string_view device, const std::vector<std::string>& buttons);

// The code of the Restart button: domora's sends 3D1 (and Confirm 39D),
// nodeplan's 39D (and Confirm 3D1).
enum class IrRestartCode { Hex3D1, Hex39D };
// The 24 standard buttons a device has before its file replaces them.
std::vector<std::string> defaultIrButtons(IrRestartCode restart);

// "User #22" .. "User #225": what a device without ".usr" adds to its user functions.
std::vector<std::string> numberedIrUserFunctions();

// The lines of the device's file with the extension `ext`, nothing when it is missing.
using IrListReader = std::function<std::optional<std::vector<std::string>>(const char* ext)>;

// Reads ".mac", ".ext" and ".usr" in that order: `external` becomes ".ext"
// (empty without it), `macros` ".mac" or, without it, one macro an external
// entry; `functions` becomes ".usr" or, without it, grows by
// numberedIrUserFunctions(). The caller hands `functions` holding the
// device's defaults: grown from another device's list it would carry that
// device's functions over.
void readIrEventLists(const IrListReader& read, std::vector<std::string>& functions, std::vector<std::string>& external,
                      std::vector<std::string>& macros);

} // namespace common
