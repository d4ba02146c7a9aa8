#include "reaper/launch.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace reaper {

namespace {

// What the pipe carries back: the program's pid from the middle process,
// and the errno of a failed step from the program's own process.
struct Note {
    char kind; // 'p' pid, 'c' chdir failed, 'e' exec failed
    int value;
};

void note(int fd, char kind, int value) {
    const Note n{kind, value};
    // One small write is atomic on a pipe; nothing to do when it fails.
    [[maybe_unused]] const ssize_t written = ::write(fd, &n, sizeof n);
}

} // namespace

platform::StartResult startLeader(const QString& program, const QStringList& args, const QString& workdir) {
    platform::StartResult r;
    const QFileInfo fi(program);
    if (!fi.exists()) {
        r.error = QStringLiteral("program not found: %1").arg(program);
        return r;
    }
    if (!fi.isFile() || !fi.isExecutable()) {
        r.error = QStringLiteral("not an executable file: %1").arg(program);
        return r;
    }
    if (!workdir.isEmpty() && !QFileInfo(workdir).isDir()) {
        r.error = QStringLiteral("working folder not found: %1").arg(workdir);
        return r;
    }
    // Everything the new processes need is made before the fork: after it
    // only async-signal-safe calls may run.
    const std::string path = QFile::encodeName(program).toStdString();
    const std::string dir = QFile::encodeName(workdir).toStdString();
    std::vector<std::string> words{path};
    for (const QString& a : args) words.push_back(a.toLocal8Bit().toStdString());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        r.error = QStringLiteral("cannot start %1: %2").arg(program, QString::fromLocal8Bit(std::strerror(errno)));
        return r;
    }
    const pid_t middle = ::fork();
    if (middle < 0) {
        const int err = errno;
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        r.error = QStringLiteral("cannot start %1: %2").arg(program, QString::fromLocal8Bit(std::strerror(err)));
        return r;
    }
    if (middle == 0) {
        ::close(pipeFds[0]);
        const pid_t child = ::fork();
        if (child == 0) {
            ::setsid(); // its own session, group and no terminal
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD}) ::signal(sig, SIG_DFL);
            if (!dir.empty() && ::chdir(dir.c_str()) != 0) {
                note(pipeFds[1], 'c', errno);
                ::_exit(127);
            }
            const int null = ::open("/dev/null", O_RDONLY);
            if (null >= 0 && null != 0) {
                ::dup2(null, 0);
                ::close(null);
            }
            ::execve(path.c_str(), argv.data(), environ);
            note(pipeFds[1], 'e', errno);
            ::_exit(127);
        }
        note(pipeFds[1], 'p', child < 0 ? -errno : child);
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {}
    // Ends once the program has replaced itself (the pipe closes on exec)
    // or failed.
    pid_t pid = 0;
    int failure = 0;
    char failedStep = 0;
    Note n{};
    for (;;) {
        const ssize_t got = ::read(pipeFds[0], &n, sizeof n);
        if (got < 0 && errno == EINTR) continue;
        if (got != static_cast<ssize_t>(sizeof n)) break;
        if (n.kind == 'p')
            pid = n.value;
        else {
            failedStep = n.kind;
            failure = n.value;
        }
    }
    ::close(pipeFds[0]);
    if (pid <= 0 || failedStep) {
        const int err = pid < 0 ? -pid : failure;
        r.error = QStringLiteral("cannot start %1: %2")
                      .arg(failedStep == 'c' ? QStringLiteral("%1 in %2").arg(program, workdir) : program,
                           QString::fromLocal8Bit(std::strerror(err ? err : EIO)));
        return r;
    }
    r.pid = pid;
    return r;
}

} // namespace reaper
