#pragma once
// Folders compared with folders of expected files written by hand.
#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "common/diskname.h"
#include "common/textfile.h"
#include "support/testpaths.h"

namespace tree {

namespace fs = std::filesystem;

inline const fs::path expected() { return fs::path(testpaths::sourceDir()) / "tests/domora/status/views/expected"; }

inline std::string bytesOf(const fs::path& p) { return common::readFile(p).value_or("<missing " + p.string() + ">"); }

// Expected names hold "%DEV%" for the device name, which the test holds as
// code page 1250 text; on disk it is the name's UTF-8 form.
inline std::string realName(std::string name, const std::string& dev) {
    const std::string onDisk = common::diskName(dev);
    for (auto p = name.find("%DEV%"); p != std::string::npos; p = name.find("%DEV%")) name.replace(p, 5, onDisk);
    return name;
}

inline std::set<std::string> files(const fs::path& dir) {
    std::set<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file()) names.insert(it->path().filename().native());
    return names;
}

// Every file of `want` (recursively) equals the same file under `got`, byte
// for byte; with `exact`, each folder of `got` holds no other file.
inline void sameTree(const fs::path& want, const fs::path& got, bool exact, const std::string& dev = "") {
    for (const auto& e : fs::recursive_directory_iterator(want)) {
        const fs::path rel = fs::relative(e.path(), want);
        const fs::path real = got / realName(rel.string(), dev);
        if (e.is_directory()) {
            if (!exact) continue;
            std::set<std::string> wanted;
            for (const auto& n : files(e.path())) wanted.insert(realName(n, dev));
            EXPECT_EQ(files(real), wanted) << "files of " << real;
            continue;
        }
        EXPECT_EQ(bytesOf(real), bytesOf(e.path())) << real;
    }
    if (exact) {
        std::set<std::string> wanted;
        for (const auto& n : files(want)) wanted.insert(realName(n, dev));
        EXPECT_EQ(files(got), wanted) << "files of " << got;
    }
}

inline void overlay(const fs::path& from, const fs::path& to) {
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

} // namespace tree
