#pragma once
// A temporary installation: a base folder whose bin/ links the built programs
// and keymaterial.cfg, and a runner that starts a program there with bin/ as
// its working directory and waits for it.

#include "platform/process.h"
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

// Runs base/bin/<program> from base/bin; killed after `timeoutMs`, and with
// the test when the test is killed.
inline platform::RunResult runInstalled(const std::filesystem::path& base, const std::string& program,
                                        const std::vector<std::string>& args = {}, int timeoutMs = 60000) {
    platform::RunResult r;
    QStringList list;
    for (const std::string& a : args) list << QString::fromStdString(a);
    const QString path = QString::fromStdString((base / "bin" / program).string());
    QProcess p;
    p.setProgram(path);
    p.setArguments(list);
    p.setWorkingDirectory(QString::fromStdString((base / "bin").string()));
    p.setStandardInputFile(QProcess::nullDevice());
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    diesWithTest(p);
    p.start();
    if (!p.waitForStarted(-1)) {
        r.error = QStringLiteral("cannot start %1: %2").arg(path, p.errorString());
        return r;
    }
    if (!p.waitForFinished(timeoutMs < 0 ? -1 : timeoutMs)) {
        r.error = QStringLiteral("%1 did not end in time and was killed").arg(path);
        p.kill();
        p.waitForFinished(-1);
        return r;
    }
    if (p.exitStatus() != QProcess::NormalExit) {
        r.error = QStringLiteral("%1 crashed").arg(path);
        return r;
    }
    r.finished = true;
    r.exitCode = p.exitCode();
    return r;
}

} // namespace support
