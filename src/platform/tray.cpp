#include "platform/tray.h"
#include "platform/screenfit.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

#include <map>

namespace platform {

namespace {

QString plainText(const QAction* a) { return a->text().remove(QLatin1Char('&')).simplified(); }

// The entry that ends the program, by its caption or its usual object name.
QAction* exitEntry(const QMenu& menu) {
    QAction* found = nullptr;
    for (QAction* a : menu.actions()) {
        const QString text = plainText(a);
        const QString name = a->objectName();
        if (text.compare(QLatin1String("Exit"), Qt::CaseInsensitive) == 0 ||
            text.compare(QLatin1String("Shut down"), Qt::CaseInsensitive) == 0 ||
            text.compare(QLatin1String("Shutdown"), Qt::CaseInsensitive) == 0 ||
            name.compare(QLatin1String("Exit1"), Qt::CaseInsensitive) == 0 ||
            name.compare(QLatin1String("Shutdown1"), Qt::CaseInsensitive) == 0)
            found = a;
    }
    return found;
}

} // namespace

// The menu as a column of buttons that follows the menu's entries, their
// captions, visibility and enabled state, and the menu's own enabled state.
class TrayMenuWindow : public QWidget {
public:
    TrayMenuWindow(QMenu& menu, std::function<void()> onClose) : menu_(menu), onClose_(std::move(onClose)) {
        setObjectName(QStringLiteral("TrayMenuWindow"));
        layout_ = new QVBoxLayout(this);
        layout_->setSizeConstraint(QLayout::SetFixedSize);
        menu_.installEventFilter(this);
        sync();
    }
    ~TrayMenuWindow() override { menu_.removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &menu_) switch (event->type()) {
            case QEvent::ActionAdded:
            case QEvent::ActionChanged:
            case QEvent::ActionRemoved:
            case QEvent::EnabledChange:
                // After the menu has taken the change in.
                QMetaObject::invokeMethod(
                    this, [this] { sync(); }, Qt::QueuedConnection);
                break;
            default: break;
            }
        return QWidget::eventFilter(watched, event);
    }
    void closeEvent(QCloseEvent* event) override {
        // Accepted always, so that a quit closing every window goes through;
        // whether the program ends is the exit entry's business.
        event->accept();
        QMetaObject::invokeMethod(
            this, [this] { onClose_(); }, Qt::QueuedConnection);
    }

private:
    void sync() {
        const QList<QAction*> actions = menu_.actions();
        for (auto it = buttons_.begin(); it != buttons_.end();) {
            if (!actions.contains(it->first) || !it->second) {
                if (it->second) {
                    layout_->removeWidget(it->second);
                    it->second->hide();
                    it->second->deleteLater();
                }
                it = buttons_.erase(it);
            } else {
                ++it;
            }
        }
        int row = 0;
        for (QAction* a : actions) {
            if (a->isSeparator()) continue;
            QPointer<QPushButton>& b = buttons_[a];
            if (!b) {
                b = new QPushButton(this);
                connect(b, &QPushButton::clicked, a, [a] { a->trigger(); });
            } else {
                layout_->removeWidget(b);
            }
            layout_->insertWidget(row++, b);
            b->setText(a->text());
            b->setToolTip(a->toolTip());
            b->setIcon(a->icon());
            b->setEnabled(a->isEnabled());
            b->setVisible(a->isVisible());
            b->setMenu(a->menu());
        }
        setEnabled(menu_.isEnabled());
    }

public:
    // Wide enough that a title bar shows the whole title: its text in the
    // title font (the application's, bold at most) and room for the
    // window's icon and its buttons.
    void fitTitle() {
        if (const int wanted = titleWidth(this); strut_ != wanted) {
            strut_ = wanted;
            layout_->addStrut(strut_);
        }
    }

private:
    int strut_ = 0;

    QMenu& menu_;
    std::function<void()> onClose_;
    QVBoxLayout* layout_ = nullptr;
    std::map<QAction*, QPointer<QPushButton>> buttons_;
};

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
    // The window and the icon refer to the menu: let them go first.
    window_.reset();
    delete icon_;
    icon_ = nullptr;
}

bool Tray::isVisible() const { return icon_->isVisible(); }

void Tray::show() {
    if (QSystemTrayIcon::isSystemTrayAvailable() && !icon_->icon().isNull()) {
        icon_->show();
        return;
    }
    if (!window_) {
        window_ = std::make_unique<TrayMenuWindow>(*menu_, [this] {
            // A disabled menu ignores the user, as the icon does.
            if (menu_->isEnabled())
                exitAsTheMenuDoes();
            else
                reshowUnlessEnded();
        });
        window_->setWindowTitle(icon_->toolTip());
        window_->setWindowIcon(icon_->icon());
        window_->fitTitle();
    }
    if (!followsLastWindow_) {
        // Hidden windows would otherwise leave the program running unseen.
        followsLastWindow_ = true;
        connect(qApp, &QGuiApplication::lastWindowClosed, this, &Tray::exitAsTheMenuDoes, Qt::QueuedConnection);
    }
    shown_ = true;
    window_->show();
    // Opened by the program at its start, it must not lie hidden under the
    // windows opened before it.
    window_->raise();
    window_->activateWindow();
}

void Tray::hide() {
    shown_ = false;
    icon_->hide();
    if (window_) window_->hide();
}

void Tray::setToolTip(const QString& text) {
    icon_->setToolTip(text);
    if (window_) {
        window_->setWindowTitle(text);
        window_->fitTitle();
    }
}

void Tray::showMessage(const QString& title, const QString& text) {
    if (icon_->isVisible() && QSystemTrayIcon::supportsMessages()) icon_->showMessage(title, text);
}

QWidget* Tray::menuWindow() const { return window_.get(); }

void Tray::exitAsTheMenuDoes() {
    if (exiting_) return;
    exiting_ = true;
    QAction* exit = exitEntry(*menu_);
    if (exit && exit->isEnabled())
        exit->trigger();
    else
        QCoreApplication::quit();
    reshowUnlessEnded();
}

void Tray::reshowUnlessEnded() {
    // Runs only while the program goes on: its exit did not end it.
    QMetaObject::invokeMethod(
        this,
        [this] {
            exiting_ = false;
            if (window_ && shown_ && !window_->isVisible()) window_->show();
        },
        Qt::QueuedConnection);
}

} // namespace platform
