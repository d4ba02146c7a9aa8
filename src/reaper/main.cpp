// reaper: the watchdog. Keeps the programs of "killexec/*.runs" running.
#include "common/basedir.h"
#include "reaper/form.h"

#include <QApplication>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  app.setApplicationName(QString::fromLatin1(reaper::kApplicationTitle));
  app.setQuitOnLastWindowClosed(false);
  reaper::TForm1 form(common::currentBaseDirectory(), app.arguments(), reaper::Timing::fromEnvironment());
  // The form stays hidden; only the tray icon shows.
  return app.exec();
}
