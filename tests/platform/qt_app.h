#pragma once
// One application object for the whole test program (widgets need it).

#include <QApplication>

inline QApplication& testApp() {
  static int argc = 1;
  static char name[] = "test_platform";
  static char* argv[] = {name, nullptr};
  static QApplication app(argc, argv);
  return app;
}
