#include "platform/process.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

namespace platform {

namespace {

constexpr int kMaxShellText = 255;

QString checkProgram(const QString& program) {
    if (program.isEmpty()) return QStringLiteral("no program named");
    const QFileInfo fi(program);
    if (fi.isAbsolute() || program.contains(QLatin1Char('/'))) {
        if (!fi.exists()) return QStringLiteral("program not found: %1").arg(program);
        if (!fi.isFile() || !fi.isExecutable()) return QStringLiteral("not an executable file: %1").arg(program);
    }
    return {};
}

} // namespace

StartResult startProgram(const QString& program, const QStringList& args, const QString& workdir) {
    StartResult r;
    r.error = checkProgram(program);
    if (!r.error.isEmpty()) return r;
    if (!workdir.isEmpty() && !QFileInfo(workdir).isDir()) {
        r.error = QStringLiteral("working folder not found: %1").arg(workdir);
        return r;
    }
    QProcess p;
    p.setProgram(program);
    p.setArguments(args);
    if (!workdir.isEmpty()) p.setWorkingDirectory(workdir);
    p.setStandardInputFile(QProcess::nullDevice());
    qint64 pid = 0;
    if (!p.startDetached(&pid) || pid <= 0) {
        r.error = QStringLiteral("cannot start %1").arg(program);
        return r;
    }
    r.pid = pid;
    return r;
}

RunResult runAndWait(const QString& program, const QStringList& args, const QString& workdir, int timeoutMs) {
    RunResult r;
    r.error = checkProgram(program);
    if (!r.error.isEmpty()) return r;
    QProcess p;
    p.setProgram(program);
    p.setArguments(args);
    if (!workdir.isEmpty()) p.setWorkingDirectory(workdir);
    p.setStandardInputFile(QProcess::nullDevice());
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start();
    if (!p.waitForStarted(-1)) {
        r.error = QStringLiteral("cannot start %1: %2").arg(program, p.errorString());
        return r;
    }
    if (!p.waitForFinished(timeoutMs < 0 ? -1 : timeoutMs)) {
        r.error = QStringLiteral("%1 did not end in time and was killed").arg(program);
        p.kill();
        p.waitForFinished(-1);
        return r;
    }
    if (p.exitStatus() != QProcess::NormalExit) {
        r.error = QStringLiteral("%1 crashed").arg(program);
        return r;
    }
    r.finished = true;
    r.exitCode = p.exitCode();
    return r;
}

bool openDocument(const QString& pathOrUrl) {
    if (pathOrUrl.isEmpty()) return false;
    const QUrl url = QFileInfo(pathOrUrl).isAbsolute() || QFileInfo::exists(pathOrUrl)
                         ? QUrl::fromLocalFile(QFileInfo(pathOrUrl).absoluteFilePath())
                         : QUrl(pathOrUrl, QUrl::StrictMode);
    return url.isValid() && QDesktopServices::openUrl(url);
}

bool isOpenableLink(const QString& target) {
    for (const QChar c : target)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c.isSpace()) return false;
    const QUrl url(target, QUrl::StrictMode);
    if (!url.isValid()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) return !url.host().isEmpty();
    if (scheme == QLatin1String("mailto")) return url.path().contains(QLatin1Char('@'));
    return false;
}

bool openLink(const QString& target) {
    if (!isOpenableLink(target)) return false;
    return QDesktopServices::openUrl(QUrl(target, QUrl::StrictMode));
}

QStringList splitParameters(const QString& params) {
    QStringList out;
    QString cur;
    bool quoted = false, have = false;
    for (const QChar c : params) {
        if (c == QLatin1Char('"')) {
            quoted = !quoted;
            have = true;
        } else if (!quoted && (c == QLatin1Char(' ') || c == QLatin1Char('\t'))) {
            if (have) out << cur;
            cur.clear();
            have = false;
        } else {
            cur += c;
            have = true;
        }
    }
    if (have) out << cur;
    return out;
}

bool view_html(const QString& file, const QString& params) {
    if (file.isEmpty() || file.size() > kMaxShellText || params.size() > kMaxShellText) return false;
    if (isOpenableLink(file)) return openLink(file);
    const QFileInfo fi(file);
    if (!fi.isFile()) return false;
    const QString folder = fi.absolutePath();
    if (folder.size() > kMaxShellText) return false;
    if (fi.isExecutable()) {
        // Only our own programs are started; another executable is not opened at all.
        if (QFileInfo(folder).fileName() != QLatin1String("bin")) return false;
        return startProgram(fi.absoluteFilePath(), splitParameters(params), folder).ok();
    }
    return openDocument(fi.absoluteFilePath());
}

} // namespace platform
