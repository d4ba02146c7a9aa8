/*
 * Supplies the widget and text helpers of the device pages and the base class through which they
 * save and report. A save first asks whether the change is refused, then runs the page's writer
 * and passes the returned text on as a message unless it is empty. The loading_ flag is raised
 * while a page fills its own widgets, and change handlers are expected to test it.
 */
#include "common/fsx.h"
#include "nodeplan/app/pagekit.h"

#include "common/codepage.h"
#include "nodeplan/app/form.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollArea>
#include <QVBoxLayout>

namespace fs = common::fsx;

namespace nodeplan {

namespace pagekit {

std::string cp(const QString& s) { return common::toCp1250(s); }
QString qt(const std::string& s) { return common::fromCp1250(s); }
QString numbered(const char* prefix, int n) { return QString::fromLatin1(prefix) + QString::number(n); }

bool present(const fs::path& p) {
    // With the error code, exists reports a failure by returning false instead of throwing.
    std::error_code ec;
    return fs::exists(p, ec);
}

ScrolledGrid scrolledGrid(QWidget* page) {
    auto* area = new QScrollArea(page);
    auto* inner = new QWidget(area);
    area->setWidget(inner);
    area->setWidgetResizable(true);
    return {area, inner, new QGridLayout(inner)};
}

ScrolledGrid scrolledGridOnTop(QWidget* page) {
    const ScrolledGrid s = scrolledGrid(page);
    // The cast needs a page that already has a QVBoxLayout.
    static_cast<QVBoxLayout*>(page->layout())->insertWidget(0, s.area, 1);
    return s;
}

void lockEdits(std::initializer_list<QLineEdit*> edits) {
    for (QLineEdit* e : edits) {
        e->setReadOnly(true);
        e->setEnabled(false);
    }
}

std::vector<std::string> itemTexts(const QListWidget* list) {
    std::vector<std::string> v;
    for (int i = 0; i < list->count(); ++i) v.push_back(cp(list->item(i)->text()));
    return v;
}

std::vector<std::string> itemTexts(const QComboBox* box) {
    std::vector<std::string> v;
    for (int i = 0; i < box->count(); ++i) v.push_back(cp(box->itemText(i)));
    return v;
}

void setItems(QListWidget* list, const std::vector<std::string>& items) {
    list->clear();
    for (const auto& i : items) list->addItem(qt(i));
}

// Position 5 in a box of four items gives -1, which clears the selection.
void choose(QComboBox* box, int index) { box->setCurrentIndex(index < box->count() ? index : -1); }

void setItems(QComboBox* box, const std::vector<std::string>& items, int index) {
    box->clear();
    for (const auto& i : items) box->addItem(qt(i));
    // Must follow the filling, since choose compares the position with the item count.
    choose(box, index);
}

void showEventChoice(QLabel* label, const std::string& device, const std::string& event, const std::string& text) {
    // Only a choice with both parts empty counts as none; a device without an event still shows as
    // "device;".
    if (device.empty() && event.empty()) {
        label->setText(QStringLiteral("N/A"));
        label->setToolTip({});
    } else {
        label->setText(qt(device + ";" + event));
        label->setToolTip(qt(device + ";" + event + ";" + text));
    }
}

} // namespace pagekit

// The form becomes the QObject parent and so deletes the page.
DevicePage::DevicePage(TForm1& form) : QObject(&form), form_(form) {}

void DevicePage::report(const std::string& error) {
    if (!error.empty()) form_.message(common::fromCp1250(error));
}

void DevicePage::report(const std::vector<std::string>& errors) {
    for (const auto& e : errors) report(e);
}

void DevicePage::save(const char* what, const std::function<std::string()>& write) {
    // When refused, the writer is not called at all.
    if (refusedNow(what)) return;
    report(write());
}

bool DevicePage::refusedNow(const char* what) { return form_.refusedNow(what); }

void DevicePage::showCurrentItem(const QListWidget* list, QLineEdit* edit) {
    if (QListWidgetItem* item = list->currentItem()) {
        // The flag works because textChanged is delivered inside setText. It is cleared
        // afterwards, not restored, so do not call this within a longer loading_ section.
        loading_ = true;
        edit->setText(item->text());
        loading_ = false;
    }
}

void DevicePage::setItemsQuietly(QListWidget* list, const std::vector<std::string>& items) {
    loading_ = true;
    pagekit::setItems(list, items);
    loading_ = false;
}

} // namespace nodeplan
