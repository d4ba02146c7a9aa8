#pragma once
// Translatable form texts: a form writes its texts to a language file once
// and then applies every non-empty line of that file to itself.
//
// Component order. Texts are listed in a depth-first walk of the form's
// QObject tree, each object before its children, children in the order
// QObject::children() keeps (insertion order). A form therefore creates its
// controls with their final parent, parent before child, in the order the
// lines are to follow; adding a widget to a layout of its own parent keeps
// that order, reparenting it later moves it to the end of the new parent's
// children. Only objects with an objectName take part, and none whose name
// starts with "qt_": that keeps Qt's own helper children (viewports, popups,
// toolbar buttons made for actions) out of the file.
//
// Class rows, tested in this order for every object (several may match):
//   QLabel                          caption = text,  hint = toolTip
//   QRadioButton                    caption = text,  hint = toolTip
//   QLineEdit, not FilenameEdit     text,            hint = toolTip
//   QPushButton                     caption = text,  hint = toolTip
//   QCheckBox                       caption = text,  hint = toolTip
//   FilenameEdit (not Wide)         text,            hint = toolTip
//   QGroupBox                       caption = title, hint = toolTip
//   QFrame, exactly that class      caption = windowTitle, hint = toolTip
//                                   (a panel that shows text holds a QLabel)
//   QPlainTextEdit, QTextEdit       hint = toolTip
//   QAction                         caption = text,  hint = statusTip
//   QMenu (a menu item with items)  caption = title, hint = menuAction's statusTip
//   QToolButton, not RxSpeedButton  caption = text,  hint = toolTip
//   RxSpeedButton (not Wide)        caption = text,  hint = toolTip
//   QComboBox                       hint = toolTip (items are not touched)
// The form itself: caption = windowTitle, hint = toolTip. A text with line
// breaks is written over several lines.
#include <QString>
#include <cstdint>
#include <string>

class QWidget;

namespace lang {

// Plain: <path>Lang/<LCID>.<code>, or ../Lang/<LCID>.<code> without a path.
// Stamped: <base>Lang/<stamp>_<LCID>.<code>; the caller's path is ignored.
// Wide: named as Plain; knows no FilenameEdit and no RxSpeedButton.
enum class Build { Plain, Stamped, Wide };

struct Context {
    // 0: the user's locale id from LC_ALL, LC_MESSAGES or LANG.
    std::uint32_t localeId = 0;
    // Empty: the running program's file. Its time names the stamped files.
    std::string programFile;
};

struct SaveResult {
    bool ok = true;
    QString message; // what failed and why, for the caller to show
};

// Writes the form's language file unless it exists already.
SaveResult save_comp(QWidget* form, const std::string& code, const std::string& path, Build build,
                     const Context& context = {});

// Applies the form's language file when it exists; errors are ignored and
// what was applied so far stays. Returns the locale id used.
std::uint32_t read_comp(QWidget* form, const std::string& code, const std::string& path, Build build,
                        const Context& context = {});

// save_comp then read_comp, the first time it is called for `form` in this
// run; later calls do nothing. A failed save is returned, nothing is read
// and the next call tries again.
SaveResult translateOnce(QWidget* form, const std::string& code, const std::string& path, Build build,
                         const Context& context = {});

// Low 32 bits of the file's last-write time in Windows file-time units
// (100 ns since 1601-01-01), false when the file cannot be looked at.
bool programStamp(const std::string& programFile, std::uint32_t& stamp);

} // namespace lang
