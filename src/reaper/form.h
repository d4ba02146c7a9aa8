#pragma once
// reaper's one form: hidden, with a memo of the log and the tick timer
// `smsrunner`, whose handler runs the watchdog's tick.

#include "reaper/watchdog.h"

#include <QWidget>

class QPlainTextEdit;
class QTimer;

namespace reaper {

inline constexpr const char* kApplicationTitle = "System Monitor for Domora";
inline constexpr const char* kFormCaption = "WDT for Domora";

class TForm1 : public QWidget {
    Q_OBJECT
public:
    // `watchdog` must outlive the form.
    TForm1(Watchdog& watchdog, Timing timing, QWidget* parent = nullptr);
    ~TForm1() override;

    QPlainTextEdit* Memo1;
    QTimer* smsrunner;

private:
    void smsrunnerTimer();

    Timing timing_;
    Watchdog& watchdog_;
};

} // namespace reaper
