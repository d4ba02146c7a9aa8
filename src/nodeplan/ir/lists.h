#pragma once
// The infrared form's lists without the form: the standard buttons, the user
// functions, the control signals and the macros, their items and files in
// the device folder, the codes written into the image at their labels and
// the control signals written as an event list of the device.
#include "nodeplan/start/build.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace nodeplan::image {
class DeviceImage;
}

namespace nodeplan::ir {

inline constexpr int kUserFunctionBase = 40;
inline constexpr int kLastTablePosition = 255;
inline constexpr int kMaxUserFunctions = kLastTablePosition - kUserFunctionBase + 1; // 216
inline constexpr std::size_t kMaxSignalCodeDigits = 12;

std::vector<std::string> defaultStandardButtons(const BuildTraits& build);
std::vector<std::string> defaultUserFunctions(const BuildTraits& build);

// A standard button or control signal: the name before " {" and the code
// between "{" and "}"; an item without "{" is its name alone.
struct NamedCode {
    std::string name;
    std::string code;
    bool hasCode = false;
};
NamedCode splitNamedCode(const std::string& item);

// A user function: name{code}[caption]<event>, the parts from "[" optional.
struct UserFunction {
    std::string name;
    std::string code;
    bool hasEvent = false;
    std::string caption; // between "[" and "]"
    std::string event;   // between "<" and ">"
};
UserFunction splitUserFunction(const std::string& item);
std::string userFunctionItem(const std::string& name, const std::string& code, const std::string& caption,
                             const std::string& event);

// The two image bytes of an item's code: the digits from "#" to "}",
// left-padded with "0" to four, the first four taken.
std::array<std::uint8_t, 2> codeBytes(const std::string& item);

// Checked on "Add" of a control signal: "$", a type 0..255, "#" and 1 to 12
// hexadecimal digits. The reason for a refusal, nothing when it is good.
std::optional<std::string> checkSignalCode(const std::string& code);

// The macro's up to four parts.
std::vector<std::string> splitMacro(const std::string& macro);
std::string joinMacro(const std::array<std::string, 4>& parts);

struct IrLists {
    std::vector<std::string> buttons, functions, controlSignals, macros;
};

// <device folder>/ir/<device name><ext>; nothing when the name cannot name a file.
std::optional<std::filesystem::path> listFile(const std::filesystem::path& deviceFolder, const std::string& deviceName,
                                              const std::string& ext);

// The lists as the form loads them: buttons from the defaults, the others
// from their files, or the defaults when a file is missing.
IrLists loadIrLists(const std::filesystem::path& deviceFolder, const std::string& deviceName, const BuildTraits& build);
// "Update Codes": ".txt", ".usr", ".ext" and ".mac". Returns the error.
std::string saveircodes(const IrLists& lists, const std::filesystem::path& deviceFolder, const std::string& deviceName);

// The codes into the image and "IrSignals.evt"/"IrSignals.dxt" into the
// device folder. Messages for the user go to `messages`; a signal whose
// type is no number stops it (the two files are then not written) and
// gives the error.
std::string irtoimage(const IrLists& lists, image::DeviceImage& image, const std::filesystem::path& deviceFolder,
                      int adrh, int adrl, std::vector<std::string>& messages);

} // namespace nodeplan::ir
