#include "platform/screenfit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWidget>

namespace platform {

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
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        constexpr int titleBar = 40;
        const QSize available = screen->availableGeometry().size() - QSize(0, titleBar);
        if (available.width() > 0 && available.height() > 0) bound = bound.boundedTo(available);
    }
    QSize wanted = window->sizeHint();
    // A scroll area's hint is small; what it holds is what the user wants to see.
    if (auto* area = window->findChild<QScrollArea*>(QString(), Qt::FindDirectChildrenOnly); area && area->widget())
        wanted =
            wanted.expandedTo(area->widget()->sizeHint() + QSize(area->verticalScrollBar()->sizeHint().width(), 0));
    return wanted.boundedTo(bound).expandedTo(window->minimumSizeHint().boundedTo(bound));
}

} // namespace platform
