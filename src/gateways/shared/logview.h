#pragma once
// The gateways' results window: a read-only memo "Memo1" above the status
// bar "StatusBar1", edge to edge. Each gateway adds its own panels.

class QPlainTextEdit;
class QStatusBar;
class QWidget;

namespace gwshared {

struct LogView {
    QPlainTextEdit* memo;
    QStatusBar* bar;
};

// Creates both in `form`, which gets the layout.
LogView addLogView(QWidget* form);

} // namespace gwshared
