#pragma once
// The device settings file <HHH><LLL>/<HHH><LLL>.dcf: 59 lines, one setting
// a line, written at each save and read back at each activation. The rules
// by which a line becomes a control's value live here; the form maps its
// controls onto the lines.
#include "common/scrambler.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nodeplan::image {

inline constexpr std::size_t kDcfLines = 59;

std::filesystem::path dcfPath(const std::filesystem::path& base, const std::string& code);

// Check rule: "yes", "true", "ok" or "1" in any case.
bool dcfChecked(std::string_view line);
// Lines 52, 53, 58, 59: exactly "1".
inline bool dcfExactlyOne(std::string_view line) { return line == "1"; }
inline std::string dcfFlag(bool on) { return on ? "1" : "0"; }

// Secret lines: scrambled with the built-in line key. Files of earlier
// versions hold them in plain text: a line that is not whole upper-case hex
// pairs, or whose unscrambled text holds control bytes (a TAB is text),
// is taken as it
// stands. (A plain text of upper-case hex pairs that unscrambles to
// printable text cannot be told apart and is read as scrambled.)
std::string encodeSecret(const common::Scrambler& s, std::string_view clear);
std::string decodeSecret(const common::Scrambler& s, std::string_view line);

// Line 44: an empty line gives 0, a number its value, other text nothing.
std::optional<int> dcfAuthorisation(std::string_view line);

// Reads the file; missing lines read as empty. Nothing when the file does
// not exist. *message says when the file was short.
std::optional<std::vector<std::string>> readDcf(const std::filesystem::path& path, std::string* message);

} // namespace nodeplan::image
