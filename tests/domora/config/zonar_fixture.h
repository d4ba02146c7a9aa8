#pragma once
// A configuration form on a copy of the test installation, its hooks
// recording what it sends: text commands, binary frames, polling changes and
// results lines. The upload state is a plain FlashState the tests can look at.
#include "domora/config/zonar_form.h"

#include "common/fsx.h"
#include "domora/core/messages.h"
#include "domora/core/registry.h"
#include "domora/status/status.h"
#include "fixtures/installation.h"
#include "support/qt_app.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace domora_test {

class ZonarFormTest : public ::testing::Test {
protected:
    void SetUp() override {
        support::qtApp();
        ASSERT_TRUE(dir_.valid());
        g.path = fixture::copyInstallation(dir_.path() / "base");
        std::filesystem::copy_file(std::filesystem::path(DOMORA_BUILD_BIN) / "keymaterial.cfg",
                                   std::filesystem::path(g.path) / "keymaterial.cfg");
        ASSERT_EQ(fixture::loadRegistry(r, g, [] { return fixture::startTime(); }), "");
        previous_ = domora::setLineSink([this](const domora::Line& l) { lines.push_back(l.text); });
    }
    void TearDown() override { domora::setLineSink(previous_); }

    // The form with "Kitchen" selected and shown.
    std::unique_ptr<domora::TZonar> make() {
        using domora::TimerMode;
        domora::ZonarHooks h;
        h.runCommand = [this](int hi, int lo, const std::string& c) {
            commands.push_back(std::to_string(hi) + "-" + std::to_string(lo) + " " + c);
            return true;
        };
        h.loadTemperatures = [this] { decoder.loadTemperatureSources(); };
        h.heati = &decoder.heati;
        h.heatadcnames = &decoder.heatadcnames;
        h.autoQuery = [this](TimerMode m, int ms) { polling.push_back({m, ms}); };
        h.withFlash = [this](const std::function<void(domora::FlashState&)>& fn) { fn(flash); };
        h.write_bin_rs232 = [this](std::span<const std::uint8_t> f, bool) {
            frames.emplace_back(f.begin(), f.end());
            return true;
        };
        auto z = std::make_unique<domora::TZonar>(g, r, std::move(h));
        z->model.box("DName").select("Kitchen");
        z->showModel();
        z->DNameChange();
        return z;
    }
    bool said(const std::string& text) const { return std::find(lines.begin(), lines.end(), text) != lines.end(); }

    support::TempDir dir_{"domora-zonar-form"};
    domora::Globals g;
    domora::Registry r;
    domora::StatusDecoder decoder{r, g, [] { return fixture::startTime(); }};
    std::vector<std::string> commands, lines;
    std::vector<std::vector<std::uint8_t>> frames;
    std::vector<std::pair<domora::TimerMode, int>> polling;
    domora::FlashState flash;
    domora::LineSink previous_;
};

} // namespace domora_test
