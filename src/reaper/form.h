#pragma once
// reaper's one form: hidden, with a memo of the log, a tray icon and the
// tick timer `smsrunner`.

#include "reaper/watchdog.h"

#include <QWidget>

#include <memory>

class QPlainTextEdit;
class QTimer;

namespace about {
class TAboutBox;
}
namespace platform {
class Tray;
class WindowRegistry;
}  // namespace platform

namespace reaper {

inline constexpr const char* kApplicationTitle = "System Monitor for Domora";
inline constexpr const char* kFormCaption = "WDT for Domora";

class TForm1 : public QWidget {
  Q_OBJECT
 public:
  TForm1(std::filesystem::path base, const QStringList& arguments, Timing timing, QWidget* parent = nullptr);
  ~TForm1() override;

  QPlainTextEdit* Memo1;
  QTimer* smsrunner;

 private:
  void smsrunnerTimer();

  Timing timing_;
  Watchdog watchdog_;
  std::unique_ptr<platform::WindowRegistry> registry_;
  std::unique_ptr<platform::Tray> tray_;
  about::TAboutBox* about_ = nullptr;
};

}  // namespace reaper
