#include "platform/screenfit.h"

#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

namespace platform {

namespace {
// What a window manager adds around the client area, at most.
constexpr int kTitleBar = 40, kBorder = 5;

QRect availableArea(const QWidget* window) {
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}
} // namespace

QScrollArea* scrollContents(QWidget* window, QWidget* content) {
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* area = new QScrollArea(window);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setWidget(content);
    layout->addWidget(area);
    return area;
}

QSize fittingSize(const QWidget* window) {
    QSize bound = kSmallScreenClient;
    const QSize available = availableArea(window).size() - QSize(0, kTitleBar);
    if (available.width() > 0 && available.height() > 0) bound = bound.boundedTo(available);
    QSize wanted = window->sizeHint();
    // A scroll area's hint is small; what it holds is what the user wants to see.
    if (auto* area = window->findChild<QScrollArea*>(QString(), Qt::FindDirectChildrenOnly); area && area->widget())
        wanted =
            wanted.expandedTo(area->widget()->sizeHint() + QSize(area->verticalScrollBar()->sizeHint().width(), 0));
    return wanted.boundedTo(bound).expandedTo(window->minimumSizeHint().boundedTo(bound));
}

void keepOnScreen(QWidget* window) {
    const QRect area = availableArea(window);
    if (area.isEmpty()) return;
    // The frame's extent: the client area's size and the decorations around it.
    const QSize frame = window->size() + QSize(2 * kBorder, kTitleBar + kBorder);
    // A window nobody placed goes to the middle: left to the window manager,
    // a tall one can open with its lower edge past the screen's.
    const QPoint at = window->testAttribute(Qt::WA_Moved)
                          ? window->pos()
                          : area.topLeft() + QPoint((area.width() - frame.width()) / 2, (area.height() - frame.height()) / 2);
    const int x = std::max(area.left(), std::min(at.x(), area.left() + area.width() - frame.width()));
    const int y = std::max(area.top(), std::min(at.y(), area.top() + area.height() - frame.height()));
    window->move(x, y);
}

int titleWidth(const QWidget* window) {
    QFont bold = window->font();
    bold.setBold(true);
    // A title bar shows the application's display name after the title.
    QString shown = window->windowTitle();
    if (const QString app = QGuiApplication::applicationDisplayName(); !app.isEmpty() && !shown.endsWith(app))
        shown += QStringLiteral(" \u2014 ") + app;
    constexpr int iconAndButtons = 160;
    return std::min(QFontMetrics(bold).horizontalAdvance(shown) + iconAndButtons, kSmallScreenClient.width());
}

namespace {
class TitleWatch : public QObject {
public:
    explicit TitleWatch(QWidget* window) : QObject(window), window_(window) { fit(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // At its first show a window takes its layout's size, which may be narrower.
        if (watched == window_ && (event->type() == QEvent::WindowTitleChange || event->type() == QEvent::Show)) fit();
        return false;
    }

private:
    void fit() {
        if (const int wanted = titleWidth(window_); window_->width() < wanted) {
            window_->resize(wanted, window_->height());
            if (window_->isVisible()) keepOnScreen(window_);
        }
    }
    QWidget* window_;
};
} // namespace

void keepTitleWhole(QWidget* window) { window->installEventFilter(new TitleWatch(window)); }

} // namespace platform
