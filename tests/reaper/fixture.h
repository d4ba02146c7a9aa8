#pragma once
// A temporary installation for the watchdog tests: base/bin with the test
// program linked in as "helper", a runtime folder of its own for the window
// registry, and a record file the helper appends a line to at every start.

#include "support/stop.h"
#include "platform/window_registry.h"

#include "support/env.h"
#include "support/files.h"
#include "support/qt_app.h"

#include <gtest/gtest.h>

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
#include "support/testpaths.h"

namespace reapertest {

namespace fs = std::filesystem;

// Polls until `done` holds; false after 60 s (a failure, not a measurement:
// what it waits for takes well under a second on an idle machine).
inline bool waitFor(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

using support::readText;

// Every helper a test starts, directly or through the watchdog, ends with
// the test's process: it watches the pid it finds here.
inline const bool kHelpersEndWithTheTest =
    ::setenv("REAPERHELPER_OWNER", std::to_string(::getpid()).c_str(), 1) == 0;

class Installation : public ::testing::Test {
protected:
    void SetUp() override {
        support::qtApp();
        ASSERT_TRUE(dir_.isValid() && runtime_.isValid());
        base_ = fs::path(dir_.path().toStdString()) / baseName_;
        recordFile_ = base_ / "starts.txt";
        fs::create_directories(base_ / "bin");
        fs::create_symlink(testpaths::testProgram("reaperhelper"), base_ / "bin" / "helper");
        runtimeEnv_.set(runtime_.path().toLocal8Bit().constData());
    }
    void TearDown() override {
        // A helper may be starting still: its record line comes first thing.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (pid_t pid : startedPids()) support::stop(pid, SIGKILL);
        for (const auto& w : platform::listWindows()) support::stop(w.handle.pid, SIGKILL);
    }

    fs::path record() const { return recordFile_; }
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
    fs::path baseName_{"inst"}; // set before SetUp for another installation folder
    fs::path base_;
    fs::path recordFile_;
    support::EnvGuard runtimeEnv_{"DOMORA_RUNTIME_DIR"};
};

} // namespace reapertest
