#pragma once
// Where a benchmark puts its installation: $DOMORA_BENCH_DIR when set (e.g.
// /dev/shm for the tmpfs figure), else build/bench-data, on the disk the
// checkout and so the installation live on.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include "support/testpaths.h"

namespace bench {

inline std::filesystem::path benchRoot() {
    const char* dir = std::getenv("DOMORA_BENCH_DIR");
    std::filesystem::path root = dir && *dir ? dir : testpaths::benchDataDir();
    std::filesystem::create_directories(root);
    return root;
}

// A fresh folder `stem`_<pid> under benchRoot().
inline std::filesystem::path benchFolder(const std::string& stem) {
    const auto dir = benchRoot() / (stem + "_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    return dir;
}

} // namespace bench
