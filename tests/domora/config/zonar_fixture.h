#pragma once
// A configuration form on a copy of the test installation, its hooks
// recording what it sends: text commands, binary frames, polling changes and
// results lines. The upload state is a plain FlashState the tests can look at.
// Also the pieces the upload tests build their own forms from.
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
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace domora_test {

// The form on `g` and `r` with "Kitchen" selected and shown.
inline std::unique_ptr<domora::TZonar> kitchenForm(domora::Globals& g, domora::Registry& r, domora::ZonarHooks h) {
    auto z = std::make_unique<domora::TZonar>(g, r, std::move(h));
    z->model.box("DName").select("Kitchen");
    z->showModel();
    z->DNameChange();
    return z;
}

// The results lines said between start() and stop(), from any thread (the
// comm thread says some).
class LineLog {
public:
    void start() {
        previous_ = domora::setLineSink([this](const domora::Line& l) {
            std::lock_guard lock(mx_);
            lines_.push_back(l.text);
        });
    }
    void stop() { domora::setLineSink(previous_); }
    void clear() {
        std::lock_guard lock(mx_);
        lines_.clear();
    }
    // Whether a line holding `part` was said.
    bool saw(const std::string& part) {
        std::lock_guard lock(mx_);
        for (const std::string& l : lines_)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    // Every line said, one a line, for a failure's message.
    std::string all() {
        std::lock_guard lock(mx_);
        std::string s;
        for (const std::string& l : lines_) s += l + "\n";
        return s;
    }

private:
    std::mutex mx_;
    std::vector<std::string> lines_;
    domora::LineSink previous_;
};

class ZonarFormTest : public ::testing::Test {
protected:
    void SetUp() override {
        support::qtApp();
        ASSERT_TRUE(dir_.valid());
        g.path = fixture::copyInstallation(dir_.path() / "base");
        fixture::copyKeyMaterial(g.path);
        ASSERT_EQ(fixture::loadRegistry(r, g, [] { return fixture::startTime(); }), "");
        previous_ = domora::setLineSink([this](const domora::Line& l) { lines.push_back(l.text); });
    }
    void TearDown() override { domora::setLineSink(previous_); }

    // The form with "Kitchen" selected and shown.
    std::unique_ptr<domora::TZonar> make() { return kitchenForm(g, r, hooks()); }
    // The hooks of the form, recording what it sends.
    domora::ZonarHooks hooks() {
        using domora::TimerMode;
        domora::ZonarHooks h;
        h.runCommand = [this](int hi, int lo, const std::string& c) {
            commands.push_back(std::to_string(hi) + "-" + std::to_string(lo) + " " + c);
            return true;
        };
        h.confirmations = [this](int, int) { return std::uint64_t(commands.size()); };
        h.loadTemperatures = [this] { decoder.loadTemperatureSources(); };
        h.heati = &decoder.heati;
        h.heatadcnames = &decoder.heatadcnames;
        h.autoQuery = [this](TimerMode m, int ms) { polling.push_back({m, ms}); };
        h.withFlash = [this](const std::function<void(domora::FlashState&)>& fn) { fn(flash); };
        h.write_bin_rs232 = [this](std::span<const std::uint8_t> f, bool) {
            frames.emplace_back(f.begin(), f.end());
            return true;
        };
        return h;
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
