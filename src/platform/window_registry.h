#pragma once
// Finding and closing top-level windows of our programs by title.
//
// Each program registers its top-level window titles in a per-user runtime
// folder: one small entry file per window naming the title, the owner's pid
// and the owner's control socket. Another program finds a window by its
// title, in any case, and asks the owner over that socket to close it or to quit; as a last
// resort it kills the owning process. Entries of dead processes are ignored
// and removed by whoever comes across them.

#include <QObject>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

class QLocalServer;
class QLocalSocket;
class QTimer;
class QWidget;

namespace platform {

// The folder holding entries and sockets: $DOMORA_RUNTIME_DIR, else
// $XDG_RUNTIME_DIR/domora, else /tmp/domora-<uid>. Created with mode 0700;
// refused (nullopt + error) when it is a symlink or belongs to another user.
std::optional<std::filesystem::path> runtimeDir(std::string* error = nullptr);

// Identifies one registered window for as long as it exists; a pid reused by
// a later process does not match (the process start time is part of it).
struct WindowHandle {
    pid_t pid = 0;
    std::uint64_t processStart = 0;
    std::uint32_t id = 0;
    bool valid() const { return pid > 0 && id > 0; }
    friend bool operator==(const WindowHandle&, const WindowHandle&) = default;
};

struct WindowInfo {
    WindowHandle handle;
    QString title;
    std::string socketPath;
};

// False (with the reason) when a window entry cannot be written now, as on a
// full disk: then a window that exists may not be seen, and a supervisor
// cannot tell whether its program runs.
bool registryWritable(std::string* error = nullptr);
// Once the registry can be written again, the time within which every
// program registers what it could not before (they try every two seconds).
inline constexpr int kRegistrySettleMs = 5000;

// A process told apart from a later one that reuses its pid.
struct ProcessIdentity {
    pid_t pid = 0;
    std::uint64_t start = 0;
};
// The identity of a living process (not a zombie); nullopt when it is gone.
std::optional<ProcessIdentity> processIdentity(pid_t pid);
bool isRunning(const ProcessIdentity& process);

// Every registered window of a living process, ordered by pid and id.
std::vector<WindowInfo> listWindows();
// The first window with this title, compared without regard to case; with
// an owner, only that process's windows count.
std::optional<WindowInfo> findWindow(const QString& title, pid_t owner = 0);
bool windowExists(const WindowHandle& handle);
bool windowExists(const QString& title, pid_t owner = 0);

// Asks the window to close; true when it answered within the time-out
// (the window may still have refused to go, as a form may).
bool closeWindow(const WindowInfo& window, int timeoutMs = 1500);
bool closeWindow(const QString& title, int timeoutMs = 1500);
// Asks the owning program to quit; true when it took the request.
bool quitWindow(const WindowInfo& window, int timeoutMs = 1500);
bool quitWindow(const QString& title, int timeoutMs = 1500);
// SIGKILL to a process; true when the signal was delivered.
bool terminateProcess(pid_t pid);
// SIGKILL to the owner of the window, only while it is still that process.
bool terminateWindowOwner(const WindowHandle& handle);

// Processes (not only ours) whose executable file name or command name is
// `exeName` ("vlc", "sleep"). Zombies are left out.
std::vector<pid_t> findProgramByExe(const std::string& exeName);

// Server side, living in the program's GUI thread. Requests are handled in
// the event loop; a program without widgets registers titles with callbacks.
class WindowRegistry : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void()>;

    explicit WindowRegistry(QObject* parent = nullptr);
    ~WindowRegistry() override;

    // False when the runtime folder or the socket is not usable (yet): the
    // program runs on and the registry tries again every two seconds.
    bool isListening() const;
    QString errorString() const { return error_; }

    // True when every window is registered and can be found by others.
    // Until then the registry keeps trying every two seconds.
    bool allRegistered() const;

    // `onClose` runs in the event loop on a close request (may be empty: the
    // request is answered and nothing happens). A window whose entry cannot be
    // written yet (a full disk) is registered as soon as it can be.
    WindowHandle registerWindow(const QString& title, Handler onClose);
    // Registers a widget's window title and follows its changes; close calls
    // QWidget::close(); the entry goes when the widget is destroyed.
    WindowHandle registerWidget(QWidget* widget);
    void setTitle(const WindowHandle& handle, const QString& title);
    void unregisterWindow(const WindowHandle& handle);

    // Runs on a quit request after it has been answered; the default is
    // QCoreApplication::quit().
    void setQuitHandler(Handler onQuit);

private:
    struct Entry {
        QString title;
        Handler onClose;
        bool written = false;
    };

    void onNewConnection();
    void onReadyRead(QLocalSocket* socket);
    void handleRequest(QLocalSocket* socket, const QByteArray& line);
    bool writeEntry(std::uint32_t id, const Entry& entry);
    bool listen();
    void retry();

    QLocalServer* server_ = nullptr;
    QTimer* retry_ = nullptr;
    std::filesystem::path dir_;
    std::string socketPath_;
    QString error_;
    std::uint64_t processStart_ = 0;
    std::map<std::uint32_t, Entry> entries_;
    Handler onQuit_;
};

} // namespace platform
