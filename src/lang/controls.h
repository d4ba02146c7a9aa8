#pragma once
// Control kinds that the language file treats apart from their Qt base:
// neither counts as the plain edit or speed button its base stands for.
#include <QLineEdit>
#include <QToolButton>

namespace lang {

// An edit that holds a file name (its own row in the language file).
class FilenameEdit : public QLineEdit {
    Q_OBJECT
public:
    using QLineEdit::QLineEdit;
};

// The speed button kind of the ANSI programs (its own row, not a plain
// QToolButton's).
class RxSpeedButton : public QToolButton {
    Q_OBJECT
public:
    using QToolButton::QToolButton;
};

} // namespace lang
