/*
 * Builds the results window's widgets with `form` as their Qt parent, so `form` deletes them and
 * LogView only borrows the pointers.
 */
#include "gateways/shared/logview.h"

#include <QPlainTextEdit>
#include <QStatusBar>
#include <QVBoxLayout>
#include <QWidget>

namespace gwshared {

// Past the limit Qt drops blocks from the top; setting a limit also turns off the memo's undo
// history.
void boundMemo(QPlainTextEdit* memo) { memo->setMaximumBlockCount(kMemoMaxLines); }

LogView addLogView(QWidget* form) {
    auto* layout = new QVBoxLayout(form);
    layout->setContentsMargins(0, 0, 0, 0);
    LogView v;
    v.memo = new QPlainTextEdit(form);
    v.memo->setObjectName("Memo1");
    v.memo->setReadOnly(true);
    boundMemo(v.memo);
    layout->addWidget(v.memo);
    v.bar = new QStatusBar(form);
    v.bar->setObjectName("StatusBar1");
    layout->addWidget(v.bar);
    return v;
}

} // namespace gwshared
