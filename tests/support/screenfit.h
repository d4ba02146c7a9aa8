#pragma once
// Whether a window fits a 1280 x 800 screen: it takes the client area such a
// screen leaves it, and each control named by the test then lies inside the
// window's visible area (scrolled to, where the window scrolls), shows its
// whole text and is covered by no other control.

#include "platform/screenfit.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>

#include <string>
#include <vector>

namespace support {

namespace screenfit_detail {

inline std::string nameOf(const QWidget* w) {
    QString n = w->objectName();
    if (auto* b = qobject_cast<const QAbstractButton*>(w); b && !b->text().isEmpty()) n += " \"" + b->text() + "\"";
    if (auto* l = qobject_cast<const QLabel*>(w); l && !l->text().isEmpty()) n += " \"" + l->text() + "\"";
    if (auto* g = qobject_cast<const QGroupBox*>(w)) n += " \"" + g->title() + "\"";
    return n.toStdString();
}

inline QRect inWindow(const QWidget* w, const QWidget* window) {
    return QRect(w->mapTo(window, QPoint(0, 0)), w->size());
}

// The part of the window through which `w` can be seen: the viewports of the
// scroll areas it sits in, within the window's own rectangle.
inline QRect visibleArea(const QWidget* w, const QWidget* window) {
    QRect area = window->rect();
    for (const QWidget* p = w->parentWidget(); p && p != window; p = p->parentWidget())
        if (auto* s = qobject_cast<const QAbstractScrollArea*>(p)) area &= inWindow(s->viewport(), window);
    return area;
}

// Controls a user reads or presses, without the parts Qt builds inside them.
inline std::vector<QWidget*> leaves(QWidget* window) {
    std::vector<QWidget*> out;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisible() || w->objectName().startsWith(QLatin1String("qt_"))) continue;
        if (!qobject_cast<QLabel*>(w) && !qobject_cast<QAbstractButton*>(w) && !qobject_cast<QComboBox*>(w) &&
            !qobject_cast<QLineEdit*>(w) && !qobject_cast<QAbstractItemView*>(w))
            continue;
        if (qobject_cast<QScrollBar*>(w->parentWidget())) continue;
        bool inside = false; // a part of another control (a combo box's edit, a view's editor)
        for (QWidget* p = w->parentWidget(); p && p != window; p = p->parentWidget())
            if (qobject_cast<QComboBox*>(p) || qobject_cast<QAbstractItemView*>(p) || qobject_cast<QLineEdit*>(p))
                inside = true;
        if (!inside) out.push_back(w);
    }
    return out;
}

// A control stretched wider than its text: the part holding the text.
inline QSize neededSize(const QWidget* w) { return w->sizeHint().boundedTo(w->size()).expandedTo(QSize(1, 1)); }

// Scrolls the part of `w` holding its text into view, as a user would.
inline void reveal(QWidget* w) {
    for (QWidget* p = w->parentWidget(); p; p = p->parentWidget())
        if (auto* s = qobject_cast<QScrollArea*>(p); s && s->widget() && s->widget()->isAncestorOf(w)) {
            const QRect r(w->mapTo(s->widget(), QPoint(0, 0)), neededSize(w));
            s->ensureVisible(r.center().x(), r.center().y(), r.width() / 2 + 1, r.height() / 2 + 1);
        }
    QApplication::processEvents();
}

} // namespace screenfit_detail

// The faults found, one line each; empty when the window fits.
inline std::vector<std::string> smallScreenFaults(QWidget* window, const std::vector<QWidget*>& controls) {
    using namespace screenfit_detail;
    std::vector<std::string> faults;
    const QSize client = platform::kSmallScreenClient;
    window->show();
    QApplication::processEvents();
    if (window->width() > client.width() || window->height() > client.height())
        faults.push_back("opens at " + std::to_string(window->width()) + "x" + std::to_string(window->height()));
    window->resize(client);
    QApplication::processEvents();
    if (window->width() > client.width() || window->height() > client.height())
        faults.push_back("cannot be smaller than " + std::to_string(window->width()) + "x" +
                         std::to_string(window->height()));
    const std::vector<QWidget*> all = leaves(window);
    for (QWidget* c : controls) {
        const std::string name = nameOf(c);
        if (!c->isVisible()) {
            faults.push_back(name + " is hidden");
            continue;
        }
        reveal(c);
        const QRect at = inWindow(c, window);
        const QRect needed(at.topLeft(), neededSize(c));
        if (!visibleArea(c, window).contains(needed)) faults.push_back(name + " lies outside the visible area");
        if (auto* l = qobject_cast<QLabel*>(c);
            l && (l->width() < l->sizeHint().width() || l->height() < l->minimumSizeHint().height()))
            faults.push_back(name + " is clipped");
        if (auto* b = qobject_cast<QAbstractButton*>(c); b && b->width() < b->sizeHint().width())
            faults.push_back(name + " is clipped");
        if (auto* g = qobject_cast<QGroupBox*>(c);
            g && g->width() < g->fontMetrics().horizontalAdvance(g->title()) + 2 * g->fontMetrics().averageCharWidth())
            faults.push_back(name + " has its title clipped");
        for (QWidget* other : all)
            if (other != c && !other->isAncestorOf(c) && !c->isAncestorOf(other) &&
                at.intersects(inWindow(other, window)))
                faults.push_back(name + " overlaps " + nameOf(other));
    }
    return faults;
}

} // namespace support
