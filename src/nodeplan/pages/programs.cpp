/*
 * Keeps output programs, ADC programs and level events as files with one value per line, and packs
 * an output program into its 16-byte record. Array index i stands on line i + 1, so the order of
 * an array is the file format. The program readers return arrays of fixed size that are all zero
 * without a file; writing goes through writeNameList and replaces the file whole.
 */
#include "common/fsx.h"
#include "nodeplan/pages/programs.h"

#include "common/names.h"
#include "common/numbers.h"
#include "common/text.h"
#include "common/textfile.h"
#include "nodeplan/pages/folderfiles.h"
#include "nodeplan/pages/inputs.h"

namespace fs = common::fsx;

namespace nodeplan::pages {

namespace {

// Both kinds share the folder "programs" and differ only in the prefix: program 3 is "SecuProgram
// 3.cfg" for a hub and "Program 3.cfg" otherwise.
fs::path programPath(const fs::path& folder, int program, bool hub) {
    return common::findCaseInsensitive(
        folder, std::string("programs/") + (hub ? "SecuProgram " : "Program ") + std::to_string(program) + ".cfg");
}

fs::path adcProgramPath(const fs::path& folder, int program) {
    return common::findCaseInsensitive(folder, "ADCS/ADCProgram " + std::to_string(program) + ".cfg");
}

template <std::size_t N>
std::vector<std::string> numbers(const std::array<int, N>& v) {
    std::vector<std::string> lines;
    for (int x : v) lines.push_back(std::to_string(x));
    return lines;
}

} // namespace

std::array<int, 60> readProgramFile(const fs::path& folder, int program, bool hub) {
    std::array<int, 60> p{};
    const auto lines = common::readLines(programPath(folder, program, hub));
    if (!lines) return p;
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = common::chkint(common::lineAt(*lines, i), 0, 255, 0);
    return p;
}

std::string writeProgramFile(const fs::path& folder, int program, bool hub, const std::array<int, 60>& positions) {
    return writeNameList(programPath(folder, program, hub), numbers(positions));
}

std::array<std::uint8_t, 16> programRecord(const std::array<int, 60>& positions, bool hub) {
    std::array<std::uint8_t, 16> r{};
    r[14] = 255;
    // Four outputs share a byte: states 1, 2, 3, 0 give 1 + 8 + 48 + 0 = 57. The states are added,
    // so each must be 0 to 3 to stay within its two bits.
    for (std::size_t k = 0; k < 56; ++k) r[k / 4] = common::lowByte(r[k / 4] + (positions[k] << (2 * (k % 4))));
    // These assignments must follow the loop, which also fills bytes 10 to 13. The zone replaces
    // the bits of outputs 53 to 56, and without a hub the dimmer levels replace those of outputs
    // 41 to 52.
    r[13] = common::lowByte(positions[56]);
    if (!hub)
        for (std::size_t d = 0; d < 3; ++d) r[10 + d] = common::lowByte(positions[57 + d]);
    return r;
}

std::array<int, 32> readAdcProgramFile(const fs::path& folder, int program) {
    std::array<int, 32> levels{};
    const auto lines = common::readLines(adcProgramPath(folder, program));
    if (!lines) return levels;
    for (std::size_t i = 0; i < levels.size(); ++i) levels[i] = common::chkint(common::lineAt(*lines, i), 0, 1023, -1);
    return levels;
}

std::string writeAdcProgramFile(const fs::path& folder, int program, const std::array<int, 32>& levels) {
    return writeNameList(adcProgramPath(folder, program), numbers(levels));
}

std::vector<std::string> readAdcEvents(const fs::path& folder) {
    const auto lines = common::readLines(common::findCaseInsensitive(folder, "AdcEvents.cfg"));
    if (!lines) return {};
    std::vector<std::string> v(32);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = common::lineAt(*lines, i);
    return v;
}

std::string writeAdcEvents(const fs::path& folder, const std::vector<std::string>& hints) {
    std::vector<std::string> lines(32);
    for (std::size_t i = 0; i < lines.size() && i < hints.size(); ++i) lines[i] = hints[i];
    return writeNameList(common::findCaseInsensitive(folder, "AdcEvents.cfg"), lines);
}

// An existing file is returned with its own number of lines, whatever count says; the numbered
// defaults are not written to disk.
std::vector<std::string> readNamesOr(const fs::path& folder, const char* file, const std::string& prefix, int count) {
    if (auto lines = common::readLines(common::findCaseInsensitive(folder, file))) return *lines;
    return numberedNames(prefix, count);
}

} // namespace nodeplan::pages
