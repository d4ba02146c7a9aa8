#pragma once
// The hidden main form of textrelay: the results memo, the status bar, the
// tray icon with its menu and the balloon of the last message.

#include "platform/tray.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QWidget>

#include <functional>
#include <memory>

namespace about {
class TAboutBox;
}

namespace textrelay {

class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    QPlainTextEdit* Memo1;
    QStatusBar* StatusBar1;
    QLabel* panel1;
    QLabel* panel2;
    platform::Tray* RxTrayIcon1;
    about::TAboutBox* AboutBox = nullptr;

    // The dated line goes to the memo; the balloon shows `balloon`.
    void showLine(const QString& line, const QString& balloon);
    void setresulta(const QString& text);
    void setresults(const QString& text);
    // Runs on "Shut down".
    std::function<void()> onShutdown;

    void ViewResults1Click();
    void About1Click();
    void Shutdown1Click();
};

} // namespace textrelay
