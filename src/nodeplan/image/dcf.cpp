/*
 * Turns lines of a device settings file into values and back. readDcf delivers the lines padded to
 * kDcfLines, so a caller can index each of the 59 without a length check. The other functions
 * judge one line on its own and share no state.
 */
#include "nodeplan/image/dcf.h"

#include "common/hex.h"
#include "common/names.h"
#include "common/numbers.h"
#include "common/textfile.h"

#include <algorithm>
#include <cctype>

namespace nodeplan::image {

std::filesystem::path dcfPath(const std::filesystem::path& base, const std::string& code) {
    return common::findCaseInsensitive(base, code + "/" + code + ".dcf");
}

bool dcfChecked(std::string_view line) {
    std::string l(line);
    // The unsigned char parameter matters: tolower is undefined for negative values, which bytes
    // from 0x80 up would be where char is signed.
    std::transform(l.begin(), l.end(), l.begin(), [](unsigned char c) { return std::tolower(c); });
    return l == "yes" || l == "true" || l == "ok" || l == "1";
}

std::string encodeSecret(const common::Scrambler& s, std::string_view clear) { return s.EncodeLineCfgNoGSM(clear); }

std::string decodeSecret(const common::Scrambler& s, std::string_view line) {
    if (line.empty()) return {};
    // An odd length or one lower-case digit is enough for plain text: "ABC" and "ab12" come back
    // unchanged, while "AB12" goes on to be unscrambled.
    const bool hexPairs = line.size() % 2 == 0 && std::all_of(line.begin(), line.end(), [](char c) {
                              return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
                          });
    if (!hexPairs) return std::string(line);
    auto clear = s.decodeChecked(line, common::Scrambler::Keying::BuiltIn);
    if (!clear) return std::string(line);
    if (std::any_of(clear->begin(), clear->end(),
                    [](char c) { return (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F; }))
        return std::string(line);
    return *clear;
}

std::optional<int> dcfAuthorisation(std::string_view line) {
    if (line.empty()) return 0;
    auto v = common::parseInt(line);
    if (!v) return std::nullopt;
    return *v;
}

std::optional<std::vector<std::string>> readDcf(const std::filesystem::path& path, std::string* message) {
    auto lines = common::readLines(path);
    if (!lines) return std::nullopt;
    if (lines->size() < kDcfLines && message)
        *message = "Device settings file " + path.string() + " has " + std::to_string(lines->size()) + " of " +
                   std::to_string(kDcfLines) + " lines; the missing ones read as empty";
    // This only ever grows the list; a file with more lines keeps them.
    lines->resize(std::max(lines->size(), kDcfLines));
    return lines;
}

} // namespace nodeplan::image
