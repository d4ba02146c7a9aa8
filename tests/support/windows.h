#pragma once
// Finding what a program shows, as a person looks for it: a window by its
// title, a button by its text.
#include <QApplication>
#include <QPushButton>
#include <QWidget>

namespace support {

inline QWidget* visibleWindowTitled(const QString& title) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == title) return w;
    return nullptr;
}

inline QPushButton* button(QWidget* window, const QString& text) {
    for (QPushButton* b : window->findChildren<QPushButton*>())
        if (b->text() == text && b->isVisibleTo(window)) return b;
    return nullptr;
}

} // namespace support
