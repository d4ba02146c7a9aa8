#include "platform/tray.h"

#include <QMenu>
#include <QSystemTrayIcon>

namespace platform {

Tray::Tray(const QIcon& icon, const QString& toolTip, QObject* parent)
    : QObject(parent), menu_(std::make_unique<QMenu>()) {
    icon_ = new QSystemTrayIcon(icon, this);
    icon_->setToolTip(toolTip);
    icon_->setContextMenu(menu_.get());
    connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::DoubleClick) emit activated();
    });
}

Tray::~Tray() {
    // The icon refers to the menu: let it go first.
    delete icon_;
    icon_ = nullptr;
}

bool Tray::isVisible() const { return icon_->isVisible(); }

void Tray::show() {
    if (QSystemTrayIcon::isSystemTrayAvailable() && !icon_->icon().isNull()) icon_->show();
}

void Tray::hide() { icon_->hide(); }

void Tray::setToolTip(const QString& text) { icon_->setToolTip(text); }

void Tray::showMessage(const QString& title, const QString& text) {
    if (icon_->isVisible() && QSystemTrayIcon::supportsMessages()) icon_->showMessage(title, text);
}

} // namespace platform
