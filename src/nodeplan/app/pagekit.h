#pragma once
// What the device pages of the main window share: the form they sit on, the
// guard that keeps their own filling of widgets from saving, and the small
// widget helpers of their set-up and clicks.
#include "common/fsx.h"

#include <QObject>
#include <QString>

#include <array>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QScrollArea;
class QWidget;

namespace nodeplan {

class TForm1;

namespace pagekit {

// The device files are in the Windows-1250 code page.
std::string cp(const QString& s);
QString qt(const std::string& s);
// "Zone " and 3 give "Zone 3": numbered captions and object names.
QString numbered(const char* prefix, int n);
// Whether a file is there; one that cannot be looked at counts as missing.
bool present(const common::fsx::path& p);

template <typename W>
W* named(W* w, const QString& name, const QString& hint = {}) {
    w->setObjectName(name);
    if (!hint.isEmpty()) w->setToolTip(hint);
    return w;
}

// A grid in a scroll area on `page`, for the long rows of numbered widgets;
// the caller places `area`.
struct ScrolledGrid {
    QScrollArea* area;
    QWidget* inner;
    QGridLayout* grid;
};
ScrolledGrid scrolledGrid(QWidget* page);
// The same, placed first in the page's vertical layout, taking its spare height.
ScrolledGrid scrolledGridOnTop(QWidget* page);

// Edits the page fills itself: read-only and off until unlocked.
void lockEdits(std::initializer_list<QLineEdit*> edits);

std::vector<std::string> itemTexts(const QListWidget* list);
std::vector<std::string> itemTexts(const QComboBox* box);
void setItems(QListWidget* list, const std::vector<std::string>& items);
// `index` when the box has it, else nothing chosen.
void choose(QComboBox* box, int index);
void setItems(QComboBox* box, const std::vector<std::string>& items, int index);

// The Event Creator's choice on an event label: "device;event" shown and the
// whole choice as hint; no choice shows "N/A" without hint.
void showEventChoice(QLabel* label, const std::string& device, const std::string& event, const std::string& text);

// Which of `widgets` is `watched`, or null.
template <typename W, std::size_t N>
W* among(const std::array<W*, N>& widgets, const QObject* watched) {
    for (W* w : widgets)
        if (w == watched) return w;
    return nullptr;
}

} // namespace pagekit

// A page of the main window that reads and writes files of the device folder.
class DevicePage : public QObject {
    Q_OBJECT
public:
    // Every widget of the page as the files have it, the choices kept (the
    // current program, zone, name being edited); no handler acts on it.
    virtual void showFiles() = 0;

protected:
    explicit DevicePage(TForm1& form);

    // Errors of the page's file work go to the form's messages.
    void report(const std::string& error);
    void report(const std::vector<std::string>& errors);
    // Writes a file of the device now, unless `what` is refused (refusedNow).
    void save(const char* what, const std::function<std::string()>& write);
    // While an address change waits: says that `what` is not changed now,
    // the window shows the files again, and true.
    bool refusedNow(const char* what);
    // The current item's text in `edit`, without the edit's handler acting on it.
    void showCurrentItem(const QListWidget* list, QLineEdit* edit);
    // The list filled anew, without its edits' handlers acting on it.
    void setItemsQuietly(QListWidget* list, const std::vector<std::string>& items);

    TForm1& form_;
    // Set while the page fills its own widgets: their change handlers do nothing.
    bool loading_ = false;
};

} // namespace nodeplan
