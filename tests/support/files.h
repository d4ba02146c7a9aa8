#pragma once
// Whole files as bytes, for fixtures and expectations.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace support {

// All bytes of the file; empty when it cannot be read.
inline std::string readText(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the file with `text`, making its folders first.
inline void writeText(const std::filesystem::path& p, const std::string& text) {
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// `n` Polish letters in code page 1250: two bytes each in a UTF-8 name, so
// a name of them is longer on disk than it is as text.
inline std::string polishLetters(std::size_t n) {
    const std::string letters = "\xB9\xEA\xB3\x9C\x9F\xBF\xE6\xF1\xF3";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += letters[i % letters.size()];
    return out;
}

} // namespace support
