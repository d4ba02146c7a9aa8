#pragma once
// Starting programs and opening documents and links. Programs are started
// with an argument vector, never through a shell.

#include <QString>
#include <QStringList>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

class QProcess;

namespace platform {

struct StartResult {
    qint64 pid = 0; // 0 when not started
    QString error;  // why not started
    bool ok() const { return pid > 0; }
};

// A program, its arguments and its working folder, all as the bytes the
// system takes: an installation folder need not be valid UTF-8, and a QString
// cannot carry its bytes to the started program.
struct Command {
    std::filesystem::path program; // a name without '/' is looked up in PATH
    std::vector<std::string> args;
    std::filesystem::path workdir; // empty: the current folder
};

// Arguments given as text, in the bytes of the local encoding.
std::vector<std::string> argBytes(const QStringList& args);

// Where a detached program's process group and session are.
enum class Session {
    Inherited, // in this program's group
    Own,       // leads a group and session of its own, so a signal to the group ends it whole
};

// Starts a program detached from this one: it is not this program's child,
// runs on when this one ends and leaves no zombie behind.
StartResult startProgram(const Command& command, Session session = Session::Inherited);
// The same for a program and folder given as text.
StartResult startProgram(const QString& program, const QStringList& args, const QString& workdir = {});

// Makes `process`, when started, enter `workdir` by its bytes and, when
// `outputFile` is given (relative names are in `workdir`), write its output
// and errors there. A folder that cannot be entered or a file that cannot be
// opened ends the program with 127 and says why on its error output.
void startIn(QProcess& process, const std::filesystem::path& workdir, const std::filesystem::path& outputFile = {});

struct RunResult {
    bool finished = false; // ended by itself within the time-out
    int exitCode = -1;
    QString error;
};

// Starts a program and waits for its end; timeoutMs < 0 waits for ever.
// A program still running at the time-out is killed.
RunResult runAndWait(const Command& command, int timeoutMs = -1);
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
// The same for a file named by its bytes.
bool view_html(const std::filesystem::path& file, const QString& params = {});

} // namespace platform
