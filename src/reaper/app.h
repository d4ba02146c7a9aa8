#pragma once
// reaper as one object: the watchdog, its hidden form, the tray with its
// menu and the window registry through which domora finds and ends it.

#include "reaper/form.h"
#include "reaper/watchdog.h"

#include <QStringList>

#include <filesystem>
#include <memory>

namespace about {
class TAboutBox;
}
namespace platform {
class Tray;
class WindowRegistry;
} // namespace platform

namespace reaper {

class App {
public:
    // Reads the watch list from `base` and starts the first tick. Needs a
    // QApplication.
    App(std::filesystem::path base, const QStringList& arguments, Timing timing);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    TForm1& form() { return *form_; }

private:
    Timing timing_;
    Watchdog watchdog_;
    std::unique_ptr<TForm1> form_;
    about::TAboutBox* about_ = nullptr; // a window of its own, owned by the form
    std::unique_ptr<platform::WindowRegistry> registry_;
    std::unique_ptr<platform::Tray> tray_;
};

} // namespace reaper
