/*
 * Starts programs with fork and execve, and opens files and links through the desktop or as
 * programs. Both ways of starting check and prepare the command first, then fork with a
 * close-on-exec pipe open between the two sides. The new process writes a note into the pipe if a
 * step fails, and a successful exec just closes it, so the parent learns the outcome by reading to
 * the end. startProgram forks twice and does not wait for the program, while runAndWait keeps it
 * as a child and collects its exit code. The QString overloads convert to bytes and call the
 * Command ones.
 */
#include "platform/process.h"

#include "common/diskname.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace platform {

namespace {

// The limit is inclusive: 255 passes and 256 is refused. The text overload of view_html counts
// QChars, the path overload counts bytes for file and folder.
constexpr int kMaxShellText = 255;

} // namespace

namespace {

QString shown(const std::filesystem::path& p) { return QFile::decodeName(QByteArray::fromStdString(p.native())); }

// An err of 0 means no cause was reported; EIO stands in so that a failure never reads as success.
QString errnoText(int err) { return QString::fromLocal8Bit(std::strerror(err ? err : EIO)); }

// What a pipe carries back from the new processes: the program's pid, and
// the errno of a step that failed.
struct Note {
    char kind; // 'p' pid, 'c' chdir failed, 'e' exec failed
    int value;
};

// Both sides of the pipe run the same binary, so the raw struct can be sent as it lies in memory.
void note(int fd, char kind, int value) {
    const Note n{kind, value};
    // One small write is atomic on a pipe; nothing to do when it fails.
    [[maybe_unused]] const ssize_t written = ::write(fd, &n, sizeof n);
}

// Everything the new process needs, made before the fork: after it only
// async-signal-safe calls may run.
struct Prepared {
    std::string path;
    std::string dir;
    std::vector<std::string> words;
    std::vector<char*> argv;
};

// Runs in the parent, so most mistakes are reported without forking at all. Returns the error
// text, or nullopt on success. It appends to the vectors of `out`, which must therefore arrive
// empty.
std::optional<QString> prepare(const Command& c, Prepared& out) {
    if (c.program.empty()) return QStringLiteral("no program named");
    std::filesystem::path program = c.program;
    if (c.program.native().find('/') == std::string::npos) {
        // The search uses this process's PATH and yields a full path, because execve itself does
        // no lookup.
        const QString found = QStandardPaths::findExecutable(QFile::decodeName(c.program.native().c_str()));
        if (found.isEmpty()) return QStringLiteral("program not found: %1").arg(shown(c.program));
        program = common::systemPath(QFile::encodeName(found).toStdString());
    } else {
        // Relative names are in the working folder, as the child sees them.
        const std::filesystem::path onDisk =
            program.is_relative() && !c.workdir.empty() ? c.workdir / program : program;
        struct stat st{};
        if (::stat(onDisk.c_str(), &st) != 0) return QStringLiteral("program not found: %1").arg(shown(c.program));
        if (!S_ISREG(st.st_mode) || ::access(onDisk.c_str(), X_OK) != 0)
            return QStringLiteral("not an executable file: %1").arg(shown(c.program));
    }
    if (!c.workdir.empty()) {
        struct stat st{};
        if (::stat(c.workdir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return QStringLiteral("working folder not found: %1").arg(shown(c.workdir));
    }
    // A relative path stays relative here: becomeProgram enters the working folder before execve.
    // With workdir /opt/x and program bin/tool, the check above looks at /opt/x/bin/tool and the
    // child runs that same file.
    out.path = program.native();
    out.dir = c.workdir.native();
    out.words.push_back(out.path);
    out.words.insert(out.words.end(), c.args.begin(), c.args.end());
    // The pointers lead into the strings of `words`, so they are taken only after the last
    // insertion; growing the vector later would leave them dangling.
    for (auto& w : out.words) out.argv.push_back(w.data());
    out.argv.push_back(nullptr);
    return std::nullopt;
}

// In the new process: a clean signal state, the working folder, no input,
// then the program. Returns only by _exit.
[[noreturn]] void becomeProgram(const Prepared& p, int noteFd) {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // The signal mask and ignored signals survive an exec, so without this the program would
    // inherit what this process blocks or ignores.
    for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD}) ::signal(sig, SIG_DFL);
    if (!p.dir.empty() && ::chdir(p.dir.c_str()) != 0) {
        note(noteFd, 'c', errno);
        ::_exit(127);
    }
    // If descriptor 0 was closed, open returns 0 itself and nothing needs moving. Output and error
    // stay those of this process.
    const int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0 && null != 0) {
        ::dup2(null, 0);
        ::close(null);
    }
    ::execve(p.path.c_str(), p.argv.data(), environ);
    // Reached only when execve failed, since on success it does not return.
    note(noteFd, 'e', errno);
    ::_exit(127);
}

// Reads the notes until the pipe closes (on exec, or when the writer ends).
void readNotes(int fd, pid_t& pid, char& failedStep, int& failure) {
    Note n{};
    for (;;) {
        const ssize_t got = ::read(fd, &n, sizeof n);
        if (got < 0 && errno == EINTR) continue;
        // Zero means every writer has closed; an error or a partial note ends the reading as well.
        if (got != static_cast<ssize_t>(sizeof n)) break;
        if (n.kind == 'p')
            pid = n.value;
        else {
            failedStep = n.kind;
            failure = n.value;
        }
    }
    ::close(fd);
}

// Only a failed chdir names the folder; any other step, including 0 for none noted, names just the
// program.
QString failedStart(const Command& c, char step, int err) {
    const QString what = step == 'c' ? QStringLiteral("%1 in %2").arg(shown(c.program), shown(c.workdir))
                                     : shown(c.program);
    return QStringLiteral("cannot start %1: %2").arg(what, errnoText(err));
}

std::filesystem::path bytesOf(const QString& s) { return common::systemPath(QFile::encodeName(s).toStdString()); }

Command commandOf(const QString& program, const QStringList& args, const QString& workdir) {
    return Command{bytesOf(program), argBytes(args), workdir.isEmpty() ? std::filesystem::path() : bytesOf(workdir)};
}

} // namespace

std::vector<std::string> argBytes(const QStringList& args) {
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(args.size()));
    for (const QString& a : args) out.push_back(a.toLocal8Bit().toStdString());
    return out;
}

namespace {

// Checks the command, opens the pipe its child tells its steps through and
// forks: the child's 0, the parent's child pid, or -1 with `error` said.
pid_t forkFor(const Command& command, Prepared& p, int pipeFds[2], QString& error) {
    // Must come before the pipe and the fork, as it allocates memory and uses Qt.
    if (auto e = prepare(command, p)) {
        error = *e;
        return -1;
    }
    // O_CLOEXEC makes a successful exec close the write end, which is how the reader learns that
    // the start worked.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        error = QStringLiteral("cannot start %1: %2").arg(shown(command.program), errnoText(errno));
        return -1;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        // Saved first because the two closes may overwrite errno.
        const int err = errno;
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        error = QStringLiteral("cannot start %1: %2").arg(shown(command.program), errnoText(err));
    }
    return pid;
}

} // namespace

StartResult startProgram(const Command& command, Session session) {
    StartResult r;
    Prepared p;
    int pipeFds[2];
    // A middle process starts the program and ends at once: the program is
    // then nobody's child here, and its pid comes back through the pipe.
    const pid_t middle = forkFor(command, p, pipeFds, r.error);
    if (middle < 0) return r;
    if (middle == 0) {
        ::close(pipeFds[0]);
        // The program and the middle process write to the same pipe, so the pid and a failure note
        // can arrive in either order.
        const pid_t child = ::fork();
        if (child == 0) {
            // A freshly forked process leads no group, which setsid requires.
            if (session == Session::Own) ::setsid();
            becomeProgram(p, pipeFds[1]);
        }
        // A failed second fork travels as a negative errno in the pid note: EAGAIN, 11 on Linux,
        // is sent as -11 and turned back into 11 for the message below.
        note(pipeFds[1], 'p', child < 0 ? -errno : child);
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    int status = 0;
    // Collects the middle process so that it leaves no zombie. Waiting before reading cannot
    // block, because the few small notes fit in the pipe's buffer.
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {}
    pid_t pid = 0;
    char failedStep = 0;
    int failure = 0;
    readNotes(pipeFds[0], pid, failedStep, failure);
    // A positive pid is not enough: the process may have existed and then failed at chdir or exec.
    if (pid <= 0 || failedStep) {
        r.error = failedStart(command, failedStep, pid < 0 ? -pid : failure);
        return r;
    }
    r.pid = pid;
    return r;
}

StartResult startProgram(const QString& program, const QStringList& args, const QString& workdir) {
    return startProgram(commandOf(program, args, workdir));
}

void startIn(QProcess& process, const std::filesystem::path& workdir, const std::filesystem::path& outputFile) {
    const std::string dir = workdir.native();
    const std::string out = outputFile.native();
    // The modifier runs in the child at a later start, so it holds its own copies of both paths.
    process.setChildProcessModifier([dir, out] {
        auto fail = [](const char* what) {
            const char* why = std::strerror(errno);
            for (const char* part : {what, ": ", why, "\n"})
                [[maybe_unused]] const ssize_t w = ::write(2, part, std::strlen(part));
            ::_exit(127);
        };
        // The folder comes first so that a relative output file is created inside it.
        if (!dir.empty() && ::chdir(dir.c_str()) != 0) fail("cannot enter the working folder");
        if (!out.empty()) {
            const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            if (fd < 0) fail("cannot open the output file");
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            // A descriptor of 2 or less is itself one of the standard ones and must stay open.
            if (fd > 2) ::close(fd);
        }
    });
}

RunResult runAndWait(const Command& command, int timeoutMs) {
    RunResult r;
    Prepared p;
    int pipeFds[2];
    const pid_t pid = forkFor(command, p, pipeFds, r.error);
    if (pid < 0) return r;
    if (pid == 0) {
        ::close(pipeFds[0]);
        becomeProgram(p, pipeFds[1]);
    }
    ::close(pipeFds[1]);
    pid_t unused = 0;
    char failedStep = 0;
    int failure = 0;
    // Returns once the program has been executed or a step has failed, so the time-out below
    // counts from that point.
    readNotes(pipeFds[0], unused, failedStep, failure);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // A negative time-out blocks in waitpid, which then never returns 0, so the deadline is
        // not looked at. Otherwise the child is polled every 10 ms: with 25 ms, a program still
        // running is killed at the poll near 30 ms.
        const pid_t got = ::waitpid(pid, &status, timeoutMs < 0 ? 0 : WNOHANG);
        if (got == pid) break;
        if (got < 0 && errno != EINTR) {
            r.error = QStringLiteral("%1 could not be waited for: %2").arg(shown(command.program), errnoText(errno));
            return r;
        }
        if (got == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                ::kill(pid, SIGKILL);
                // The killed child must still be collected, or it would remain as a zombie.
                while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
                r.error = QStringLiteral("%1 did not end in time and was killed").arg(shown(command.program));
                return r;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // Tested before the status, because a failed step also exits with 127 and would look like the
    // program's own exit code.
    if (failedStep) {
        r.error = failedStart(command, failedStep, failure);
        return r;
    }
    if (!WIFEXITED(status)) {
        r.error = QStringLiteral("%1 crashed").arg(shown(command.program));
        return r;
    }
    r.finished = true;
    r.exitCode = WEXITSTATUS(status);
    return r;
}

RunResult runAndWait(const QString& program, const QStringList& args, const QString& workdir, int timeoutMs) {
    return runAndWait(commandOf(program, args, workdir), timeoutMs);
}

bool openDocument(const QString& pathOrUrl) {
    if (pathOrUrl.isEmpty()) return false;
    // An absolute or existing path is taken as a file, so a name with characters special to URLs
    // is not parsed as one.
    const QUrl url = QFileInfo(pathOrUrl).isAbsolute() || QFileInfo::exists(pathOrUrl)
                         ? QUrl::fromLocalFile(QFileInfo(pathOrUrl).absoluteFilePath())
                         : QUrl(pathOrUrl, QUrl::StrictMode);
    return url.isValid() && QDesktopServices::openUrl(url);
}

bool isOpenableLink(const QString& target) {
    // Blanks and control characters are refused before QUrl sees the text.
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
    // `have` records that a part has begun even if it is still empty. The text a "b c" "" gives
    // three parts: a, b c and an empty one. Quotes may also open inside a part, so x"y z" gives xy
    // z, and an unclosed quote runs to the end.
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
    // Links are handled before the file test, since a link is not a file on disk.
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

bool view_html(const std::filesystem::path& file, const QString& params) {
    const std::string& bytes = file.native();
    if (bytes.empty() || bytes.size() > kMaxShellText || params.size() > kMaxShellText) return false;
    struct stat st{};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    std::error_code ec;
    // The path must be absolute because prepare resolves relative names in the working folder:
    // bin/tool started in its own folder would be looked for as bin/bin/tool.
    const std::filesystem::path absolute = std::filesystem::absolute(file, ec);
    if (ec) return false;
    const std::filesystem::path folder = absolute.parent_path();
    if (folder.native().size() > kMaxShellText) return false;
    if (::access(absolute.c_str(), X_OK) == 0) {
        // Only our own programs are started; another executable is not opened at all.
        if (folder.filename() != "bin") return false;
        // The parameters matter only here; a document opened below ignores them.
        return startProgram(Command{absolute, argBytes(splitParameters(params)), folder}).ok();
    }
    return openDocument(QFile::decodeName(QByteArray::fromStdString(absolute.native())));
}

} // namespace platform
