#pragma once
// Starts the built domora in a test installation: offscreen, its results
// lines mirrored on standard output, the window registry and the temporary
// folder inside the test's own folder, bin/ as working directory.
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <filesystem>

namespace domora_test {

inline void startDomora(QProcess& process, const std::filesystem::path& root, const std::filesystem::path& base,
                        const QStringList& args = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("DOMORA_RESULTS_STDOUT", "1");
    env.insert("DOMORA_RUNTIME_DIR", QString::fromStdString((root / "runtime").native()));
    env.insert("TMPDIR", QString::fromStdString((root / "tmp").native()));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(QString::fromStdString((base / "bin").native()));
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(QString::fromStdString((base / "bin/domora").native()), args);
}

} // namespace domora_test
