#pragma once
// Text helpers shared by every program. Texts are code page 1250 bytes.
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// File-safe transliteration: the 18 Polish letters to plain letters, every
// other byte above 127 to "_"; nothing else changes.
std::string getascival(std::string_view text);

// A label or event name made usable as a file name: "<" ">" "\" become " ",
// ":" "/" become ", "; longer than 215 bytes keeps 215 and appends " etc".
std::string getfilename(std::string_view text);

// Rounds halves to even, as the formats expect. NaN gives 0; values beyond
// the 64-bit range saturate.
std::int64_t delphiRound(double value);

// "%.15g" with "." as separator whatever the locale.
std::string generalText(double value);

// Removes every byte up to 0x20 at both ends.
std::string trim(std::string_view text);
// The parts of `text` between the separators ("a--b" gives "a", "", "b").
std::vector<std::string_view> splitOn(std::string_view text, char separator);

// The low 8 bits, as a value stored into a byte keeps them.
std::uint8_t lowByte(std::int64_t value);

// Text as a message line shows it: a byte that is no printable character of
// code page 1250 (control bytes, DEL, the positions the page leaves unused)
// becomes "\xNN" (two upper-case hexadecimal digits), so no part of a line
// can break it, forge another or drive a terminal. Showing it twice
// changes nothing more.
std::string printable(std::string_view bytes);

// "YYYY-MM-DD HH_MM_SS": the one date-time form used in file names.
std::string fileDateTime(const std::tm& time);

} // namespace common
