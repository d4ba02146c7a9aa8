#include "platform/process.h"
#include "platform/termsignal.h"

#include "support/files.h"
#include "support/qt_app.h"

#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Stands in for the desktop's handlers, so nothing real is opened.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    UrlRecorder() {
        support::qtApp();
        for (const char* s : {"http", "https", "mailto", "file", "ftp", "javascript", "data", "smb"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(s), this, "open");
    }
    ~UrlRecorder() override {
        for (const char* s : {"http", "https", "mailto", "file", "ftp", "javascript", "data", "smb"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(s));
    }
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};

bool waitForFile(const QString& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        QFile f(path);
        if (f.open(QIODevice::ReadOnly) && f.readAll().endsWith("end\n")) return true;
        QThread::msleep(20);
    }
    return false;
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A program in a bin/ folder that records its working folder and arguments.
QString makeRecorderProgram(const QString& base) {
    QDir(base).mkpath(QStringLiteral("bin"));
    const QString prog = base + QStringLiteral("/bin/recorder");
    QFile f(prog);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(
        "#!/bin/sh\nout=\"$(dirname \"$0\")/../out.txt\"\n{ pwd; for a in \"$@\"; do echo \"[$a]\"; done; echo end; } "
        "> \"$out.tmp\"\n"
        "mv \"$out.tmp\" \"$out\"\n");
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return prog;
}

} // namespace

TEST(Links, OnlyWebAndMailTargetsAreOpened) {
    UrlRecorder rec;
    const struct {
        const char* target;
        bool opens;
    } cases[] = {
        {"http://www.example.com/", true},
        {"https://example.com/path?q=1", true},
        {"HTTP://EXAMPLE.COM", true},
        {"mailto:office@example.com", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://example.com/file", false},
        {"data:text/html,<b>x</b>", false},
        {"smb://server/share", false},
        {"/etc/passwd", false},
        {"example.com", false},
        {"http://", false},
        {"mailto:", false},
        {"http://exa mple.com", false},
        {"http://example.com/\n", false},
        {"", false},
    };
    for (const auto& c : cases) {
        rec.opened.clear();
        EXPECT_EQ(platform::isOpenableLink(QString::fromLatin1(c.target)), c.opens) << c.target;
        EXPECT_EQ(platform::openLink(QString::fromLatin1(c.target)), c.opens) << c.target;
        EXPECT_EQ(rec.opened.size(), c.opens ? 1 : 0) << c.target;
    }
}

TEST(Parameters, SplitOnBlanksWithQuotes) {
    const struct {
        const char* text;
        QStringList parts;
    } cases[] = {
        {"", {}},
        {"   ", {}},
        {"/nd /nr /nt", {"/nd", "/nr", "/nt"}},
        {"  /a:1   /b ", {"/a:1", "/b"}},
        {"/log:\"C:/my logs/x.log\" /nc", {"/log:C:/my logs/x.log", "/nc"}},
        {"\"\" x", {"", "x"}},
        {"a;b|c`d`", {"a;b|c`d`"}},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::splitParameters(QString::fromLatin1(c.text)), c.parts) << c.text;
}

TEST(ViewHtml, StartsOwnProgramInItsFolderWithoutShell) {
    QTemporaryDir base;
    const QString prog = makeRecorderProgram(base.path());
    ASSERT_TRUE(platform::view_html(prog, QStringLiteral("/nd  \"two words\" $(touch x);rm")));
    const QString out = base.path() + QStringLiteral("/out.txt");
    ASSERT_TRUE(waitForFile(out));
    EXPECT_EQ(readFile(out),
              (base.path() + QStringLiteral("/bin\n[/nd]\n[two words]\n[$(touch]\n[x);rm]\nend\n")).toUtf8());
    EXPECT_FALSE(QFile::exists(base.path() + QStringLiteral("/bin/x")));
}

TEST(ViewHtml, RefusesWhatItShouldNotRun) {
    UrlRecorder rec;
    QTemporaryDir base;
    const QString prog = makeRecorderProgram(base.path());
    // An executable outside a bin folder.
    const QString other = base.path() + QStringLiteral("/recorder");
    ASSERT_TRUE(QFile::copy(prog, other));
    EXPECT_FALSE(platform::view_html(other));
    EXPECT_FALSE(platform::view_html(base.path() + QStringLiteral("/bin/missing")));
    EXPECT_FALSE(platform::view_html(prog, QString(256, QLatin1Char('a'))));
    EXPECT_FALSE(platform::view_html(QStringLiteral("/") + QString(255, QLatin1Char('a'))));
    EXPECT_FALSE(platform::view_html(QStringLiteral("javascript:alert(1)")));
    EXPECT_TRUE(rec.opened.isEmpty());
    EXPECT_FALSE(QFile::exists(base.path() + QStringLiteral("/out.txt")));

    // A document goes to its handler; a link to openLink.
    QFile doc(base.path() + QStringLiteral("/page.html"));
    ASSERT_TRUE(doc.open(QIODevice::WriteOnly));
    doc.close();
    EXPECT_TRUE(platform::view_html(doc.fileName()));
    EXPECT_TRUE(platform::view_html(QStringLiteral("mailto:office@example.com")));
    ASSERT_EQ(rec.opened.size(), 2);
    EXPECT_EQ(rec.opened[0], QUrl::fromLocalFile(doc.fileName()));
    EXPECT_EQ(rec.opened[1].scheme(), QStringLiteral("mailto"));
}

// The same by a path's bytes: an own program in bin/ is started, a document
// goes to its handler, another executable is neither.
TEST(ViewHtml, APathStartsOwnProgramOrOpensADocument) {
    UrlRecorder rec;
    QTemporaryDir base;
    const std::filesystem::path root = QFile::encodeName(base.path()).toStdString();
    const QString prog = makeRecorderProgram(base.path());
    ASSERT_TRUE(QFile::copy(prog, base.path() + QStringLiteral("/recorder")));
    EXPECT_FALSE(platform::view_html(root / "recorder"));
    std::ofstream(root / "page.html") << "<p>";
    EXPECT_TRUE(platform::view_html(root / "page.html"));
    ASSERT_EQ(rec.opened.size(), 1);
    EXPECT_EQ(rec.opened[0], QUrl::fromLocalFile(base.path() + QStringLiteral("/page.html")));
    ASSERT_TRUE(platform::view_html(root / "bin" / "recorder", QStringLiteral("/nd")));
    ASSERT_TRUE(waitForFile(base.path() + QStringLiteral("/out.txt")));
    EXPECT_EQ(readFile(base.path() + QStringLiteral("/out.txt")), (base.path() + QStringLiteral("/bin\n[/nd]\nend\n")).toUtf8());
    EXPECT_EQ(rec.opened.size(), 1);
}

TEST(Programs, RunAndWaitGivesExitCode) {
    auto r = platform::runAndWait(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exit 7")});
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 7);

    QTemporaryDir dir;
    r = platform::runAndWait(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), QStringLiteral("test \"$(pwd)\" = \"$1\""), QStringLiteral("sh"), dir.path()},
        dir.path());
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0);

    r = platform::runAndWait(QStringLiteral("/nonexistent/prog"), {});
    EXPECT_FALSE(r.finished);
    EXPECT_FALSE(r.error.isEmpty());

    // The time-out ends the wait and the program, whatever signals break the
    // waits meanwhile.
    for (const bool signalled : {false, true}) {
        SCOPED_TRACE(signalled ? "signals meanwhile" : "no signal");
        struct sigaction quiet {}, before {};
        quiet.sa_handler = [](int) {};
        ASSERT_EQ(::sigaction(SIGUSR2, &quiet, &before), 0); // no SA_RESTART
        std::atomic<bool> done{false};
        const pthread_t waiter = ::pthread_self();
        std::thread breaker([&] {
            while (signalled && !done) {
                ::pthread_kill(waiter, SIGUSR2);
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
            }
        });
        r = platform::runAndWait(QStringLiteral("/bin/sleep"), {QStringLiteral("60")}, {}, 100);
        done = true;
        breaker.join();
        ::sigaction(SIGUSR2, &before, nullptr);
        EXPECT_FALSE(r.finished);
        EXPECT_TRUE(r.error.endsWith(QStringLiteral("did not end in time and was killed"))) << r.error.toStdString();
    }
}

TEST(Programs, StartProgramReportsErrors) {
    QTemporaryDir dir;
    EXPECT_FALSE(platform::startProgram(QStringLiteral("/nonexistent/prog"), {}).ok());
    EXPECT_FALSE(platform::startProgram(QStringLiteral("/bin/true"), {}, dir.path() + QStringLiteral("/nope")).ok());
    QFile plain(dir.path() + QStringLiteral("/plain"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    const auto r = platform::startProgram(plain.fileName(), {});
    EXPECT_FALSE(r.ok());
    EXPECT_TRUE(r.error.contains(QStringLiteral("not an executable")));
    EXPECT_TRUE(platform::startProgram(QStringLiteral("/bin/true"), {}, dir.path()).ok());
}

namespace {

namespace fs = std::filesystem;

// A folder named in code page bytes holding bin/ with a program, itself
// named in code page bytes, that records its pid, working folder, arguments
// and session in out.txt beside bin/, and says "hello" on its output.
struct CodePageInstallation {
    QTemporaryDir dir;
    fs::path base, bin, program;
    CodePageInstallation() {
        base = fs::path(dir.path().toStdString()) / support::kCodePageFolder;
        bin = base / "bin";
        program = bin / "rec\xF3\xB3";
        fs::create_directories(bin);
        std::ofstream(program) << "#!/bin/sh\nout=\"$(dirname \"$0\")/../out.txt\"\n"
                                  "{ echo $$; pwd; for a in \"$@\"; do echo \"[$a]\"; done; "
                                  "ps -o sid= -p $$ | tr -d ' '; echo end; } > \"$out.tmp\"\n"
                                  "mv \"$out.tmp\" \"$out\"\necho hello\n";
        fs::permissions(program, fs::perms::owner_all);
    }
    // QTemporaryDir cannot name it.
    ~CodePageInstallation() { fs::remove_all(base); }
    fs::path out() const { return base / "out.txt"; }
    bool recorded() const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            const std::string t = support::readText(out());
            if (t.size() >= 4 && t.compare(t.size() - 4, 4, "end\n") == 0) return true;
            QThread::msleep(20);
        }
        return false;
    }
};

// A SIGTERM is asked at once, before the event loop runs its handler, which
// then runs there once.
TEST(TerminationSignal, IsAskedAtOnceAndHandledInTheEventLoop) {
    support::qtApp();
    QObject context;
    int handled = 0;
    platform::onTerminationSignal(&context, [&] { ++handled; });
    EXPECT_FALSE(platform::terminationAsked());
    ASSERT_EQ(::raise(SIGTERM), 0);
    EXPECT_TRUE(platform::terminationAsked());
    EXPECT_EQ(handled, 0);
    for (int i = 0; i < 1000 && handled == 0; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(handled, 1);
}

} // namespace

// Each way of starting a program, under a folder whose name is not UTF-8:
// the program named by its bytes runs in its folder with its arguments'
// bytes, and a detached one leads its own session only when asked.
TEST(ProgramsByBytes, StartInAFolderNamedInCodePageBytes) {
    enum class How { Detached, OwnSession, Waited };
    for (How how : {How::Detached, How::OwnSession, How::Waited}) {
        SCOPED_TRACE(static_cast<int>(how));
        CodePageInstallation inst;
        const std::string pathArg = (inst.base / "data").native();
        const platform::Command c{inst.program, {"two words", pathArg}, inst.bin};
        pid_t pid = 0;
        if (how == How::Waited) {
            const auto r = platform::runAndWait(c, 20000);
            ASSERT_TRUE(r.finished) << r.error.toStdString();
            EXPECT_EQ(r.exitCode, 0);
        } else {
            const auto r = platform::startProgram(c, how == How::OwnSession ? platform::Session::Own
                                                                              : platform::Session::Inherited);
            ASSERT_TRUE(r.ok()) << r.error.toStdString();
            pid = static_cast<pid_t>(r.pid);
        }
        ASSERT_TRUE(inst.recorded());
        const std::string t = support::readText(inst.out());
        const std::string pidLine = t.substr(0, t.find('\n'));
        if (pid > 0) {
            EXPECT_EQ(pidLine, std::to_string(pid)) << "the pid given is the program's";
        }
        const std::string sid = how == How::OwnSession ? pidLine : std::to_string(::getsid(0));
        EXPECT_EQ(t.substr(t.find('\n') + 1),
                  inst.bin.native() + "\n[two words]\n[" + pathArg + "]\n" + sid + "\nend\n");
    }
}

// A program a QProcess starts enters its folder by the folder's bytes and
// writes its output into the file named, found relative to that folder.
TEST(ProgramsByBytes, AQProcessStartsInAFolderNamedInCodePageBytes) {
    support::qtApp();
    CodePageInstallation inst;
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    platform::startIn(p, inst.bin, inst.bin / "trace.txt");
    // The program's name cannot be given as text either: the shell finds it
    // in the folder it was started in.
    p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exec ./rec* arg")});
    p.closeWriteChannel();
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
    ASSERT_TRUE(inst.recorded());
    const std::string t = support::readText(inst.out());
    EXPECT_EQ(t.substr(t.find('\n') + 1, inst.bin.native().size() + 7), inst.bin.native() + "\n[arg]\n");
    EXPECT_EQ(support::readText(inst.bin / "trace.txt"), "hello\n");

    // A folder that is not there: the program does not run, and says why.
    QProcess gone;
    gone.setProcessChannelMode(QProcess::MergedChannels);
    platform::startIn(gone, inst.base / "gone", "trace.txt");
    gone.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("echo ran")});
    ASSERT_TRUE(gone.waitForFinished(20000));
    EXPECT_EQ(gone.exitCode(), 127);
    EXPECT_TRUE(gone.readAll().startsWith("cannot enter the working folder: "));
}

// A program that cannot start in its folder is said, never taken for a run.
TEST(ProgramsByBytes, AFolderOrProgramThatIsNotThereIsSaid) {
    CodePageInstallation inst;
    const struct {
        const char* what;
        platform::Command command;
        const char* error;
    } cases[] = {
        {"no folder", {inst.program, {}, inst.base / "gone"}, "working folder not found"},
        {"no program", {inst.bin / "gone", {}, inst.bin}, "program not found"},
        {"a folder for a program", {inst.bin, {}, inst.base}, "not an executable file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto started = platform::startProgram(c.command);
        EXPECT_FALSE(started.ok());
        EXPECT_TRUE(started.error.startsWith(QLatin1String(c.error))) << started.error.toStdString();
        const auto waited = platform::runAndWait(c.command);
        EXPECT_FALSE(waited.finished);
        EXPECT_TRUE(waited.error.startsWith(QLatin1String(c.error))) << waited.error.toStdString();
    }
    EXPECT_FALSE(fs::exists(inst.out()));
}

// A program started from one that ignores or blocks a signal starts with
// every signal at its default: an ignored SIGPIPE or SIGTERM, or a blocked
// SIGTERM, would make it deaf to the supervisor or to a closed pipe.
TEST(Programs, StartWithSignalsAtTheirDefaults) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string out = (dir.path() + QStringLiteral("/signals.txt")).toStdString();
    // cp reads its own status and leaves its signals as they came (a shell
    // would unblock them itself).
    const platform::Command c{"/bin/cp", {"/proc/self/status", out}, {}};
    struct sigaction ignore{}, oldPipe{}, oldTerm{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &oldPipe), 0);
    ASSERT_EQ(::sigaction(SIGTERM, &ignore, &oldTerm), 0);
    sigset_t term, oldMask;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &term, &oldMask), 0);
    for (bool waited : {true, false}) {
        SCOPED_TRACE(waited ? "runAndWait" : "startProgram");
        std::filesystem::remove(out);
        if (waited) {
            const auto r = platform::runAndWait(c, 20000);
            EXPECT_TRUE(r.finished) << r.error.toStdString();
        } else {
            const auto r = platform::startProgram(c);
            ASSERT_TRUE(r.ok() && r.pid > 0) << r.error.toStdString();
            // Not this process's child: its end is seen through a pidfd (one
            // that cannot be opened is of a process gone already).
            const int fd = static_cast<int>(::syscall(SYS_pidfd_open, r.pid, 0));
            if (fd >= 0) {
                pollfd ended{fd, POLLIN, 0};
                EXPECT_EQ(::poll(&ended, 1, 60000), 1);
                ::close(fd);
            }
        }
        const std::string t = readFile(QString::fromStdString(out)).toStdString();
        // Each line holds a mask of signals in hex, bit n-1 for signal n.
        for (const char* field : {"SigIgn:", "SigBlk:"}) {
            const auto at = t.find(field);
            ASSERT_NE(at, std::string::npos) << t;
            const unsigned long long mask = std::stoull(t.substr(at + std::strlen(field)), nullptr, 16);
            for (int sig : {SIGPIPE, SIGTERM})
                EXPECT_EQ(mask & (1ULL << (sig - 1)), 0u) << field << " holds signal " << sig;
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    ::sigaction(SIGPIPE, &oldPipe, nullptr);
    ::sigaction(SIGTERM, &oldTerm, nullptr);
}

#include "process_test.moc"
