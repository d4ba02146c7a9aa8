#pragma once
// A fresh installation folder for nodeplan: keymaterial.cfg beside a bin/
// folder, "hsh.cfg" written as sideset writes it, and helpers to read files.
#include "common/keymaterial.h"
#include "common/scrambler.h"
#include "common/tcplink.h"
#include "support/env.h"
#include "support/files.h"
#include "support/hang.h"
#include "support/qt_app.h"
#include "support/tempdir.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include "support/testpaths.h"

namespace nodeplantest {

// Runs the event loop until `done` holds or the bound has passed; false then.
// Unlike QTest::qWaitFor it does not sleep between rounds, so short timers
// run at their pace. Only a bound for a hung test, never a speed check.
template <typename Pred>
bool waitUntil(Pred done, int limitMs = support::kHangMs) {
    limitMs = support::hangBoundMs(limitMs);
    QElapsedTimer t;
    t.start();
    QTimer wake;
    wake.start(5);
    while (!done()) {
        if (t.elapsed() > limitMs) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

using support::readText;
using support::writeText;

class Installation : public ::testing::Test {
protected:
    void SetUp() override {
        support::qtApp();
        ASSERT_TRUE(dir_.valid());
        base_ = baseName_.empty() ? dir_.path() : dir_.path() / baseName_;
        std::filesystem::create_directories(base_ / "bin");
        std::filesystem::create_directories(base_ / "logs");
        std::filesystem::copy_file(std::filesystem::path(testpaths::sourceDir()) / "data/keymaterial.cfg",
                                   base_ / "keymaterial.cfg");
        // Programs run in bin/; the language files follow the working folder.
        oldCwd_ = std::filesystem::current_path();
        std::filesystem::current_path(base_ / "bin");
    }
    void TearDown() override { std::filesystem::current_path(oldCwd_); }

    common::Scrambler scrambler() {
        auto material = common::loadKeyMaterial(base_, base_ / "bin");
        auto s = common::Scrambler::create(material, base_);
        EXPECT_TRUE(s.has_value());
        return *s;
    }

    // "hsh.cfg<suffix>" holding these nine key bytes.
    void writeKey(const std::string& suffix, const std::string& hex18) {
        writeText(base_ / ("hsh.cfg" + suffix), scrambler().EncodeLineCfgNoGSM(hex18) + "\r\n");
    }

    // The controller templates a save builds from, and "hsh.cfg" with
    // these key bytes.
    void installTemplates(const std::string& hex18) {
        const auto data = std::filesystem::path(testpaths::sourceDir()) / "data";
        for (const char* f : {"comp_ethernet.bin", "Linkora.bin", "comp_eth.cfg"})
            std::filesystem::copy_file(data / f, base_ / f);
        writeKey("", hex18);
    }

    // The link key of a controller holding these nine key bytes.
    common::tcplink::LinkKey linkKey(const std::string& hex18) {
        auto material = common::KeyMaterial::fromText(readText(base_ / "keymaterial.cfg"));
        common::tcplink::LinkKey k{{}, *common::tcplink::loadPairing(material)};
        for (int i = 0; i < 9; ++i)
            k.table[i] = static_cast<std::uint8_t>(std::stoi(hex18.substr(2 * i, 2), nullptr, 16));
        return k;
    }

    support::TempDir dir_{"nodeplan-test"};
    support::EnvGuard runtime_{"DOMORA_RUNTIME_DIR"};
    std::filesystem::path baseName_; // set before SetUp for an installation folder below the temporary one
    std::filesystem::path base_;
    std::filesystem::path oldCwd_;
};

} // namespace nodeplantest
