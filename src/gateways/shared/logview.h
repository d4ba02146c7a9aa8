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

// Lines a gateway's memo keeps: the oldest go first, so a gateway that runs
// for months holds a bounded memo, as domora's results window does.
inline constexpr int kMemoMaxLines = 1000;

// Bounds `memo` to kMemoMaxLines.
void boundMemo(QPlainTextEdit* memo);

// Creates both in `form`, which gets the layout; the memo is bounded.
LogView addLogView(QWidget* form);

} // namespace gwshared
