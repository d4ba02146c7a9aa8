#pragma once
// Finding what a program shows, as a person looks for it: a window by its
// title, a button by its text.
#include <QApplication>
#include <QCoreApplication>
#include <QTimer>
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

// Closes `window` once the event loop runs and runs the loop as main()
// does: its exit code, or 99 if the loop had not ended after 20 s.
inline int execClosing(QWidget* window) {
    QTimer::singleShot(0, window, [window] { window->close(); });
    QTimer guard; // only against a hanging test
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    guard.start(20000);
    return QApplication::exec();
}

} // namespace support
