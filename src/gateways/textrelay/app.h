#pragma once
// textrelay as one object: the settings, the log, the message files, the AT
// command engine, the form and the window registry, wired together. The
// engine's hooks turn the modem's work into message files and log lines.

#include "gateways/textrelay/form.h"
#include "gateways/textrelay/messages.h"
#include "gateways/textrelay/modem.h"
#include "gateways/textrelay/settings.h"
#include "platform/window_registry.h"

#include <filesystem>
#include <memory>
#include <string>

namespace textrelay {

class App {
public:
    // Makes the folders "smsout" and "smsin" and reads "sms.cfg" from `base`.
    // Needs a QApplication.
    explicit App(std::filesystem::path base);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Marks the run ("sms.blk"), shows the tray and starts the pass once the
    // event loop runs; the pass's end ends the loop with its exit code.
    void start();

private:
    void admem(const std::string& text);
    EngineHooks engineHooks();
    EngineConfig engineConfig() const;

    std::filesystem::path base_;
    Settings settings_;
    TForm1 form_;
    SmsLog log_;
    Messages messages_;
    Outgoing current_; // the message the engine is sending
    // Declared after everything its hooks use, and ended before them.
    std::unique_ptr<ModemEngine> engine_;
    platform::WindowRegistry registry_;
};

} // namespace textrelay
