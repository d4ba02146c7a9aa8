#pragma once
// A temporary installation made from the fixture folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

namespace zonedeck_test {
namespace fs = std::filesystem;

inline fs::path makeInstall(const std::string& tag) {
    static std::atomic<int> n{0};
    fs::path base = fs::temp_directory_path() /
                    ("zonedeck_" + tag + "_" + std::to_string(::getpid()) + "_" + std::to_string(n++));
    fs::remove_all(base);
    fs::create_directories(base / "bin");
    fs::copy(fs::path(DOMORA_SOURCE_DIR) / "tests/zonedeck/fixture", base, fs::copy_options::recursive);
    return base;
}

inline void writeText(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

inline std::string readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace zonedeck_test
