#pragma once
// Starting programs and opening documents and links. Programs are started
// with an argument vector, never through a shell.

#include <QString>
#include <QStringList>

#include <optional>

namespace platform {

struct StartResult {
    qint64 pid = 0; // 0 when not started
    QString error;  // why not started
    bool ok() const { return pid > 0; }
};

// Starts a program detached from this one, in `workdir` (empty: the current folder).
StartResult startProgram(const QString& program, const QStringList& args, const QString& workdir = {});

struct RunResult {
    bool finished = false; // ended by itself within the time-out
    int exitCode = -1;
    QString error;
};

// Starts a program and waits for its end; timeoutMs < 0 waits for ever.
// A program still running at the time-out is killed.
RunResult runAndWait(const QString& program, const QStringList& args, const QString& workdir = {}, int timeoutMs = -1);

// Opens a file or address with the desktop's handler; false when none took it.
bool openDocument(const QString& pathOrUrl);

// True for http and https addresses with a host and for mailto addresses.
bool isOpenableLink(const QString& target);
// Opens only such links; anything else is refused (false).
bool openLink(const QString& target);

// Splits a parameter text on blanks; double quotes group a part with blanks.
QStringList splitParameters(const QString& params);

// Opens `file` as the Windows shell would: a program file in a "bin" folder is
// started with `params` in its own folder, another existing file opens in its
// desktop handler, a link goes through openLink. File, parameters and folder
// longer than 255 characters are refused. True when something was started.
bool view_html(const QString& file, const QString& params = {});

} // namespace platform
