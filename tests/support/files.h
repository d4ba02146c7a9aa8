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

} // namespace support
