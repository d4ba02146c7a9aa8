#pragma once
// How often a program said something: its log or output as one text.

#include <cstddef>
#include <string_view>

namespace support {

// The places `part` stands in `text`, overlapping ones too.
inline int occurrences(std::string_view text, std::string_view part) {
    int n = 0;
    if (part.empty()) return 0;
    for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

} // namespace support
