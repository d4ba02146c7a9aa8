#pragma once
// A temporary installation: a base folder whose bin/ links the built programs
// and keymaterial.cfg, and a runner that starts a program there with bin/ as
// its working directory and waits for it.

#include "platform/process.h"
#include "support/hang.h"
#include "support/stop.h"

#include <QProcess>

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

// Runs base/bin/<program> from base/bin, as platform::runAndWait does, but
// dying with the test when the test is killed; killed only when it hangs
// (`timeoutMs`, taken as at least the hang guard).
inline platform::RunResult runInstalled(const std::filesystem::path& base, const std::string& program,
                                        const std::vector<std::string>& args = {}, int timeoutMs = kHangMs) {
    timeoutMs = hangBoundMs(timeoutMs);
    QProcess p;
    p.setProgram(QString::fromStdString((base / "bin" / program).string()));
    for (const std::string& a : args) p.setArguments(p.arguments() << QString::fromStdString(a));
    p.setWorkingDirectory(QString::fromStdString((base / "bin").string()));
    p.setStandardInputFile(QProcess::nullDevice());
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    diesWithTest(p);
    p.start();
    platform::RunResult r;
    if (p.waitForStarted(-1) && p.waitForFinished(timeoutMs) && p.exitStatus() == QProcess::NormalExit) {
        r.finished = true;
        r.exitCode = p.exitCode();
        return r;
    }
    r.error = QString::fromStdString(program) + QStringLiteral(": ") +
              (p.state() != QProcess::NotRunning ? QStringLiteral("did not end in time and was killed")
                                                 : p.errorString());
    p.kill();
    p.waitForFinished(-1);
    return r;
}

} // namespace support
