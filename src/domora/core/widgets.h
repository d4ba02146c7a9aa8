/*
 * Creates Qt widgets with a name, position and size in one call, and converts texts between
 * QString and CP1250. label and captioned build on make, which gives the new widget to its parent,
 * so callers must not delete it while the parent owns it. Captions are read as Latin-1, while the
 * items given to fill are CP1250.
 */
#pragma once
// The small widget-making helpers the forms share: texts in the devices'
// code page, and widgets placed by name and geometry as the forms lay them.
#include "common/codepage.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QString>
#include <QWidget>

#include <string>
#include <vector>

namespace domora::widgets {

inline QString q(const std::string& cp1250) { return common::fromCp1250(cp1250); }
inline std::string s(const QString& text) { return common::toCp1250(text); }

template <class W>
W* make(QWidget* parent, const char* name, int x, int y, int w, int h) {
    auto* widget = new W(parent);
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(x, y, w, h);
    return widget;
}

template <class W>
W* captioned(QWidget* parent, const char* name, const char* text, int x, int y, int w, int h = 22) {
    W* widget = make<W>(parent, name, x, y, w, h);
    widget->setText(QString::fromLatin1(text));
    return widget;
}

inline QLabel* label(QWidget* parent, const char* name, const char* text, int x, int y, int w) {
    return captioned<QLabel>(parent, name, text, x, y, w, 16);
}

inline QGroupBox* group(QWidget* parent, const char* name, const char* title, int x, int y, int w, int h) {
    auto* g = make<QGroupBox>(parent, name, x, y, w, h);
    g->setTitle(QString::fromLatin1(title));
    return g;
}

inline void fill(QComboBox* c, const std::vector<std::string>& items) {
    // Clearing first drops the old items and the selection, so a caller that wants to keep a
    // choice must set it again afterwards.
    c->clear();
    for (const std::string& i : items) c->addItem(q(i));
}

} // namespace domora::widgets
