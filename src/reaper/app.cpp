/*
 * Wires the watchdog, its form, the window registry and the tray together, then loads the watchdog
 * and arms the form's timer. From there the event loop drives the ticks, until a tray action, a
 * close request or a tick's result quits the application.
 */
#include "reaper/app.h"

#include "about/about.h"
#include "platform/tray.h"
#include "platform/window_registry.h"

#include <QCoreApplication>
#include <QMenu>
#include <QPlainTextEdit>
#include <QStyle>
#include <QTimer>

namespace reaper {

// The log callback goes through form_, which is built after watchdog_, so nothing may log before
// form_ is set.
App::App(std::filesystem::path base, const QStringList& arguments, Timing timing)
    : timing_(timing),
      watchdog_(std::move(base), timing, [this](const QString& line) { form_->Memo1->appendPlainText(line); }),
      form_(std::make_unique<TForm1>(watchdog_, timing)) {
    // domora finds reaper by the application title; the form has its own.
    registry_ = std::make_unique<platform::WindowRegistry>();
    registry_->registerWindow(QString::fromLatin1(kApplicationTitle), [] { QCoreApplication::quit(); });
    registry_->registerWindow(form_->windowTitle(), [] { QCoreApplication::quit(); });

    about_ = new about::TAboutBox(about::Program::Reaper, form_.get());
    // Qt::Window keeps the box top-level although it has a parent, so it can show while the form
    // stays hidden.
    about_->setWindowFlag(Qt::Window);
    tray_ = std::make_unique<platform::Tray>(form_->style()->standardIcon(QStyle::SP_ComputerIcon),
                                             QStringLiteral("Monitor for Domora"));
    tray_->menu()->addAction(QStringLiteral("About"), form_.get(), [this] { about_->show(); });
    tray_->menu()->addAction(QStringLiteral("Shut Down"), form_.get(), [] { QCoreApplication::quit(); });
    tray_->show();

    watchdog_.load();
    form_->smsrunner->start(firstTickMs(arguments, timing_));
}

App::~App() = default;

} // namespace reaper
