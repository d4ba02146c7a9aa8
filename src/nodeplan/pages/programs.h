#pragma once
// Program files of the device folder as the encoders read them: the output
// programs (programs/Program <p>.cfg or programs/SecuProgram <p>.cfg), the
// ADC programs (ADCS/ADCProgram <p>.cfg) and the level events.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace nodeplan::pages {

inline constexpr int kPrograms = 24;

// A program file's 60 positions: states of outputs 1..56, the zone, the
// three dimmer levels. Missing or damaged lines give 0.
std::array<int, 60> readProgramFile(const std::filesystem::path& folder, int program, bool hub);
std::string writeProgramFile(const std::filesystem::path& folder, int program, bool hub,
                             const std::array<int, 60>& positions);
// The 16-byte program record: two bits per output state (output 4j+1 in
// bits 0-1 of byte j), the dimmer levels at bytes 10-12 on a controller,
// the zone at byte 13, 255 at byte 14.
std::array<std::uint8_t, 16> programRecord(const std::array<int, 60>& positions, bool hub);

// ADCS/ADCProgram <p>.cfg: low 1, high 1, ... low 16, high 16 as positions
// in the input's value table; a missing file gives 0, a value outside
// 0..1023 gives -1.
std::array<int, 32> readAdcProgramFile(const std::filesystem::path& folder, int program);
std::string writeAdcProgramFile(const std::filesystem::path& folder, int program, const std::array<int, 32>& levels);

// "AdcEvents.cfg": 16 "under" hints, then 16 "over" hints; empty when the
// file is missing.
std::vector<std::string> readAdcEvents(const std::filesystem::path& folder);
std::string writeAdcEvents(const std::filesystem::path& folder, const std::vector<std::string>& hints);

// A name list, or `count` numbered defaults when the file is missing.
std::vector<std::string> readNamesOr(const std::filesystem::path& folder, const char* file, const std::string& prefix,
                                     int count);

} // namespace nodeplan::pages
