#pragma once
// A tray icon with a popup menu. Without a system tray nothing is shown and
// the program runs on hidden; the menu still exists for the caller to fill.

#include <QIcon>
#include <QObject>
#include <QString>

#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace platform {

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

signals:
    // Click or double click on the icon.
    void activated();

private:
    std::unique_ptr<QMenu> menu_;
    QSystemTrayIcon* icon_ = nullptr;
};

} // namespace platform
