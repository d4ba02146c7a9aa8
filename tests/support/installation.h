#pragma once
// A temporary installation: a base folder whose bin/ links the built programs
// and keymaterial.cfg, and a runner that starts a program there with bin/ as
// its working directory and waits for it.

#include "platform/process.h"

#include <QString>
#include <QStringList>

#include <filesystem>
#include <string>
#include <vector>
#include "support/testpaths.h"

namespace support {

// Links each of `programs` and keymaterial.cfg from the build into base/bin.
inline void linkPrograms(const std::filesystem::path& base, const std::vector<std::string>& programs) {
    namespace fs = std::filesystem;
    fs::create_directories(base / "bin");
    for (const std::string& p : programs) fs::create_symlink(fs::path(testpaths::buildBin()) / p, base / "bin" / p);
    fs::create_symlink(fs::path(testpaths::buildBin()) / "keymaterial.cfg", base / "bin" / "keymaterial.cfg");
}

// Runs base/bin/<program> from base/bin; killed after `timeoutMs`.
inline platform::RunResult runInstalled(const std::filesystem::path& base, const std::string& program,
                                        const std::vector<std::string>& args = {}, int timeoutMs = 60000) {
    QStringList list;
    for (const std::string& a : args) list << QString::fromStdString(a);
    return platform::runAndWait(QString::fromStdString((base / "bin" / program).string()), list,
                                QString::fromStdString((base / "bin").string()), timeoutMs);
}

} // namespace support
