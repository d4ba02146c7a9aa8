#pragma once
// A temporary installation made from the fixture folder.
#include "support/files.h"
#include "support/tempdir.h"

#include <filesystem>
#include "support/testpaths.h"

namespace zonedeck_test {
namespace fs = std::filesystem;
using support::readText;
using support::writeText;

// The fixture copied into `dir`, with an empty bin/; returns `dir`.
inline fs::path makeInstall(const fs::path& dir) {
    fs::create_directories(dir / "bin");
    fs::copy(fs::path(testpaths::sourceDir()) / "tests/zonedeck/fixture", dir, fs::copy_options::recursive);
    return dir;
}

} // namespace zonedeck_test
