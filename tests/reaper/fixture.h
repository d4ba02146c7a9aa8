#pragma once
// A temporary installation for the watchdog tests: base/bin with the test
// program linked in as "helper", a runtime folder of its own for the window
// registry, and a record file the helper appends a line to at every start.

#include "platform/window_registry.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace reapertest {

namespace fs = std::filesystem;

inline QCoreApplication& app() {
  static int argc = 1;
  static char name[] = "test_reaper";
  static char* argv[] = {name, nullptr};
  static QCoreApplication a(argc, argv);
  return a;
}

// Polls until `done` holds; false after 20 s (a failure, not a measurement).
inline bool waitFor(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

inline std::string readText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class Installation : public ::testing::Test {
 protected:
  void SetUp() override {
    app();
    ASSERT_TRUE(dir_.isValid() && runtime_.isValid());
    base_ = fs::path(dir_.path().toStdString()) / "inst";
    fs::create_directories(base_ / "bin");
    fs::create_symlink(REAPERHELPER_PATH, base_ / "bin" / "helper");
    if (const char* v = std::getenv("DOMORA_RUNTIME_DIR")) oldRuntime_ = v;
    setenv("DOMORA_RUNTIME_DIR", runtime_.path().toLocal8Bit().constData(), 1);
  }
  void TearDown() override {
    // A helper may be starting still: its record line comes first thing.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (pid_t pid : startedPids()) ::kill(pid, SIGKILL);
    for (const auto& w : platform::listWindows()) ::kill(w.handle.pid, SIGKILL);
    if (oldRuntime_) setenv("DOMORA_RUNTIME_DIR", oldRuntime_->c_str(), 1);
    else unsetenv("DOMORA_RUNTIME_DIR");
  }

  fs::path record() const { return base_ / "starts.txt"; }
  std::vector<pid_t> startedPids() const {
    std::vector<pid_t> out;
    std::istringstream in(readText(record()));
    std::string word;
    pid_t pid = 0;
    while (in >> word >> pid) out.push_back(pid);
    return out;
  }
  std::size_t starts() const { return startedPids().size(); }

  // Parameters of a helper run as a descriptor holds them.
  std::string params(const std::string& mode, const std::string& title, const std::string& alive = {}) const {
    std::string p = mode + " \"" + title + "\" " + record().string();
    if (!alive.empty()) p += " " + alive;
    return p;
  }

  void writeFile(const std::string& rel, const std::string& text) {
    fs::create_directories((base_ / rel).parent_path());
    std::ofstream(base_ / rel, std::ios::binary) << text;
  }

  QTemporaryDir dir_;
  QTemporaryDir runtime_;
  fs::path base_;
  std::optional<std::string> oldRuntime_;
};

}  // namespace reapertest
