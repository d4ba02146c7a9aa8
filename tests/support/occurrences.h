#pragma once
// How often a program said something, and in which order: its log or output
// as one text.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace support {

// The places `part` stands in `text`, overlapping ones too.
inline int occurrences(std::string_view text, std::string_view part) {
    int n = 0;
    if (part.empty()) return 0;
    for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Each of `lines` stands in `text` after the one before it (other lines may
// stand between them). A failure names the first one missing, and the text.
inline ::testing::AssertionResult inOrder(std::string_view text, const std::vector<std::string>& lines) {
    std::size_t at = 0;
    for (const auto& line : lines) {
        at = text.find(line, at);
        if (at == std::string_view::npos)
            return ::testing::AssertionFailure() << line << " not after the lines before\n" << text;
        at += line.size();
    }
    return ::testing::AssertionSuccess();
}

} // namespace support
