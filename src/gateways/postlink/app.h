#pragma once
// The postlink program: its hidden form "plk" with the results memo and the
// status bar, the tray menu, the run limit `killertimer`, the marker file and
// the one pass (or submission) on a worker thread.
#include "gateways/postlink/config.h"
#include "gateways/postlink/gateway.h"
#include "gateways/shared/gwlog.h"

#include <QAction>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace about {
class TAboutBox;
}
namespace platform {
class Tray;
class WindowRegistry;
} // namespace platform

namespace postlink {

class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);

    QPlainTextEdit* Memo1;
    QStatusBar* StatusBar1;
    QLabel* panel0; // the two panels of the status bar
    QLabel* panel1;
    QTimer* Timer1;
    QTimer* killertimer;
    QTimer* Timer2;
    QAction* Results1;
    QAction* About1;
    QAction* ShutDown1;

signals:
    void closing();

protected:
    void closeEvent(QCloseEvent* event) override;
};

class Postlink : public QObject {
    Q_OBJECT
public:
    // args without the program name; base "" = the current base directory.
    explicit Postlink(std::vector<std::string> args, std::string base = {});
    ~Postlink() override;

    TForm1* form() const { return form_.get(); }
    // SIGTERM: the pass ends as at the run limit (the running command, then
    // QUIT), and the program with it.
    void terminate();
    const Switches& switches() const { return sw_; }
    gwshared::GatewayLog& log() { return log_; }

private:
    void FormCreate();
    void startWork();
    void workDone(int outcome);
    void killertimerTimer();
    void restartWatchdog(int ms);
    void ShowStatus(const QString& text, const QString& second);
    void Results1Click();
    void About1Click();
    void end();

    std::vector<std::string> args_;
    std::filesystem::path base_;
    gwshared::GatewayLog log_;
    Switches sw_;
    EmailConfig cfg_;
    MailKey key_;
    std::unique_ptr<TForm1> form_;
    std::unique_ptr<about::TAboutBox> about_;
    std::unique_ptr<platform::Tray> tray_;
    std::unique_ptr<platform::WindowRegistry> registry_;
    std::thread worker_;
    std::atomic<bool> working_{false};
    std::atomic<bool> smtpOpen_{false};
    std::atomic<int> popOpen_{0}; // POP3 connections open now
    std::atomic<bool> aborted_{false};
    std::atomic<bool> finishing_{false};
    bool terminating_ = false;
    std::atomic<bool> stopped_{false};
    int KillCount = 10;
    bool ending_ = false;
    // "email.blk" was made or renewed by this run; its refusal (something
    // not ours at that name) was said.
    bool markerOurs_ = false;
    bool markerRefusalSaid_ = false;
};

} // namespace postlink
