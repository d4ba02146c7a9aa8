#pragma once
// A tray icon with a popup menu. Where no system tray exists, show() opens a
// small window of its own holding the same entries as buttons, so every entry
// stays reachable; closing that window, or the program's last window, runs
// the menu's exit entry ("Exit" or "Shut down") as the user would, and with
// no such entry quits the application. Nothing runs on invisibly.

#include <QIcon>
#include <QObject>
#include <QString>

#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;
class QWidget;

namespace platform {

class TrayMenuWindow;

class Tray : public QObject {
    Q_OBJECT
public:
    Tray(const QIcon& icon, const QString& toolTip, QObject* parent = nullptr);
    ~Tray() override;

    QMenu* menu() const { return menu_.get(); }
    // True when a system tray exists and the icon is shown.
    bool isVisible() const;
    void show();
    void hide();
    void setToolTip(const QString& text);
    void showMessage(const QString& title, const QString& text);
    // The window standing in for the icon; null until show() finds no tray.
    QWidget* menuWindow() const;

signals:
    // Click or double click on the icon.
    void activated();

private:
    void exitAsTheMenuDoes();
    void reshowUnlessEnded();

    std::unique_ptr<QMenu> menu_;
    QSystemTrayIcon* icon_ = nullptr;
    std::unique_ptr<TrayMenuWindow> window_;
    bool followsLastWindow_ = false;
    bool shown_ = false;
    bool exiting_ = false;
};

} // namespace platform
