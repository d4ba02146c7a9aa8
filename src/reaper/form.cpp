#include "reaper/form.h"

#include "about/about.h"
#include "platform/tray.h"
#include "platform/window_registry.h"

#include <QApplication>
#include <QMenu>
#include <QPlainTextEdit>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>

namespace reaper {

TForm1::TForm1(std::filesystem::path base, const QStringList& arguments, Timing timing, QWidget* parent)
    : QWidget(parent),
      timing_(timing),
      watchdog_(std::move(base), timing, [this](const QString& line) { Memo1->appendPlainText(line); }) {
  setWindowTitle(QString::fromLatin1(kFormCaption));
  Memo1 = new QPlainTextEdit(this);
  Memo1->setObjectName(QStringLiteral("Memo1"));
  Memo1->setReadOnly(true);
  Memo1->setMaximumBlockCount(1000);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Memo1);
  resize(480, 320);

  smsrunner = new QTimer(this);
  smsrunner->setObjectName(QStringLiteral("smsrunner"));
  smsrunner->setSingleShot(true);
  smsrunner->setInterval(timing_.ms(30000));
  connect(smsrunner, &QTimer::timeout, this, [this] {
    try {
      smsrunnerTimer();
    } catch (const std::exception& e) {
      Memo1->appendPlainText(QString::fromLocal8Bit(e.what()));
      smsrunner->start();
    }
  });

  // domora finds reaper by the application title; the form has its own.
  registry_ = std::make_unique<platform::WindowRegistry>();
  registry_->registerWindow(QString::fromLatin1(kApplicationTitle), [] { QCoreApplication::quit(); });
  registry_->registerWindow(windowTitle(), [] { QCoreApplication::quit(); });

  about_ = new about::TAboutBox(about::Program::Reaper, this);
  about_->setWindowFlag(Qt::Window);
  tray_ = std::make_unique<platform::Tray>(style()->standardIcon(QStyle::SP_ComputerIcon),
                                           QStringLiteral("Monitor for Domora"));
  tray_->menu()->addAction(QStringLiteral("About"), this, [this] { about_->show(); });
  tray_->menu()->addAction(QStringLiteral("Shut Down"), this, [] { QCoreApplication::quit(); });
  tray_->show();

  watchdog_.load();
  smsrunner->start(firstTickMs(arguments, timing_));
}

TForm1::~TForm1() = default;

void TForm1::smsrunnerTimer() {
  smsrunner->stop();
  const auto r = watchdog_.tick();
  if (r.quit) {
    QCoreApplication::quit();
    return;
  }
  smsrunner->start(r.nextIntervalMs);
}

}  // namespace reaper
