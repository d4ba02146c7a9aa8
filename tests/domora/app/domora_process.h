#pragma once
// Starts the built domora in a test installation: offscreen, its results
// lines mirrored on standard output, the window registry and the temporary
// folder inside the test's own folder, bin/ as working directory.
#include "support/stop.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <filesystem>

namespace domora_test {

// `runAs`: a program and its arguments that start domora in their stead
// (setpriv for another user). domora dies with the test.
inline void startDomora(QProcess& process, const std::filesystem::path& root, const std::filesystem::path& base,
                        const QStringList& args = {}, const QStringList& runAs = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("DOMORA_RESULTS_STDOUT", "1");
    env.insert("DOMORA_RUNTIME_DIR", QString::fromStdString((root / "runtime").native()));
    env.insert("TMPDIR", QString::fromStdString((root / "tmp").native()));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(QString::fromStdString((base / "bin").native()));
    process.setProcessChannelMode(QProcess::SeparateChannels);
    support::diesWithTest(process);
    const QString domora = QString::fromStdString((base / "bin/domora").native());
    if (runAs.isEmpty()) return process.start(domora, args);
    QStringList through = runAs.mid(1);
    // setpriv's change of user clears the signal the child set; it sets it again.
    if (runAs.front().endsWith(QStringLiteral("setpriv"))) through.prepend(QStringLiteral("--pdeathsig=KILL"));
    process.start(runAs.front(), through + QStringList{domora} + args);
}

} // namespace domora_test
