// The maintenance commands of "PC" requests as a table: each command word
// with a listed device runs its action (or names the action this build
// lacks), the words in place of a device set the markers or shut down, and
// nothing but exact, case-sensitive words count.
#include "domora/config/maintenance.h"

#include "domora/core/messages.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace domora;

class MaintenanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.valid());
        previous_ = setLineSink([this](const Line& l) { lines_.push_back(l.text); });
        MaintenanceHooks hooks{
            .pausePolling = [this] { calls_.push_back("pause"); },
            .showForm = [this] { calls_.push_back("show"); },
            .selectDevice =
                [this](const std::string& name) {
                    const bool found = name == "Kitchen" || name == "KITCHEN" || name == "kitchen";
                    if (found) calls_.push_back("select");
                    return found;
                },
            .shutdown = [this] { calls_.push_back("shutdown"); },
            .uploadRunning = [this] { return uploading_; },
        };
        auto record = [this](const char* what) { return [this, what] { calls_.push_back(what); }; };
        // Firmware, settings and profiles are wired; the others are not.
        m_ = std::make_unique<Maintenance>(dir_.path(), hooks,
                                           MaintenanceActions{
                                               .upgradeFirmware = record("firmware"),
                                               .saveSettings = record("save"),
                                               .updateProfiles = record("profiles"),
                                           });
    }
    void TearDown() override { setLineSink(previous_); }

    support::TempDir dir_{"domora-maintenance"};
    LineSink previous_;
    std::vector<std::string> lines_;
    std::vector<std::string> calls_;
    std::unique_ptr<Maintenance> m_;
    bool uploading_ = false;
};

// While an upload runs, a device command waits (it would be refused) and
// nothing of it runs; the words in place of a device, and what is no
// command, do not wait. Once the upload ends the same request runs.
TEST_F(MaintenanceTest, DeviceCommandsWaitWhileAnUploadRuns) {
    struct Case {
        const char* dev;
        const char* command;
        bool waits;
    } cases[] = {
        {"Kitchen", "ZnSaveCfg", true},
        {"Kitchen", "ZnUpdateIrTimings", true},
        {"Kitchen", "ZnCreateMifareCard", true},
        {"Garage", "ZnFwUpgrade", true},
        {"Kitchen", "znsavecfg", false},
        {"Kitchen", "", false},
        {"WDTKill", "", false},
        {"ApplicationReboot", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.dev) + "; " + c.command);
        uploading_ = true;
        const std::string why = m_->mustWait(c.dev, c.command);
        EXPECT_EQ(!why.empty(), c.waits) << why;
        if (c.waits) EXPECT_NE(why.find("another upload is running"), std::string::npos) << why;
        uploading_ = false;
        EXPECT_EQ(m_->mustWait(c.dev, c.command), "");
    }
    EXPECT_TRUE(calls_.empty()) << "asking runs nothing";
}

TEST_F(MaintenanceTest, CommandWordsRunTheirActions) {
    struct Case {
        const char* dev;
        const char* command;
        std::vector<std::string> calls; // after pause, show
        const char* line;               // the results line, if any
    };
    const Case cases[] = {
        {"Kitchen", "ZnFwUpgrade", {"select", "firmware"}, nullptr},
        {"kitchen", "ZnSaveCfg", {"select", "save"}, nullptr},
        {"Kitchen", "ZnUpdateProfiles", {"select", "profiles"}, nullptr},
        {"Kitchen", "ZnUpdateIrCodes", {"select"}, "not available in this build: Update Codes"},
        {"Kitchen", "ZnUpdateIrTimings", {"select"}, "not available in this build: Update Remote Timings"},
        {"Kitchen", "ZnUpdateRfCodes", {"select"}, "not available in this build: Update (radio remotes)"},
        {"Kitchen", "OxUpdatePrograms", {"select"}, "not available in this build: Update All (Outrix)"},
        {"Kitchen", "ZnUpdateAccessRights", {"select"}, "not available in this build: Update (access cards)"},
        {"Kitchen", "ZnInitCardReader", {"select"}, "not available in this build: Init Card Reader"},
        {"Kitchen", "ZnCreateMifareCard", {"select"}, "not available in this build: Update All (Outrix)"},
        // Exact words only.
        {"Kitchen", "znsavecfg", {"select"}, nullptr},
        {"Kitchen", "ZnSaveCfg ", {"select"}, nullptr},
        {"Kitchen", "", {"select"}, nullptr},
        // A device not in the list only pauses polling and shows the form.
        {"Garage", "ZnSaveCfg", {}, nullptr},
        {"ApplicationReboot", "", {"shutdown"}, nullptr},
        {"applicationreboot", "", {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.dev) + "; " + c.command);
        calls_.clear();
        lines_.clear();
        m_->support(c.dev, c.command);
        std::vector<std::string> expected{"pause", "show"};
        expected.insert(expected.end(), c.calls.begin(), c.calls.end());
        EXPECT_EQ(calls_, expected);
        EXPECT_EQ(lines_, c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{});
    }
}

// An action or a selection that fails refuses its request with the reason
// (the queue sets it aside once); nothing after the failure runs.
TEST_F(MaintenanceTest, AFailingStepRefusesTheRequest) {
    m_->actions.updateIrTimings = [] { throw std::runtime_error("\"a/b\" cannot be the name of a timing set"); };
    EXPECT_EQ(m_->support("Kitchen", "ZnUpdateIrTimings"),
              "\"Kitchen; ZnUpdateIrTimings\" failed: \"a/b\" cannot be the name of a timing set");
    calls_.clear();
    Maintenance failing(dir_.path(),
                        MaintenanceHooks{.pausePolling = [] {},
                                         .showForm = [] {},
                                         .selectDevice = [](const std::string&) -> DeviceSelection {
                                             throw std::runtime_error("cannot list the devices");
                                         },
                                         .shutdown = [this] { calls_.push_back("shutdown"); }});
    EXPECT_EQ(failing.support("ApplicationReboot", ""), "\"ApplicationReboot\" failed: cannot list the devices");
    EXPECT_TRUE(calls_.empty());
    EXPECT_EQ(m_->support("Kitchen", "ZnSaveCfg"), "");
}

TEST_F(MaintenanceTest, WatchdogMarkers) {
    const fs::path kill = dir_.path() / "wdtkill.cfg";
    const fs::path disable = dir_.path() / "wdtdisable.cfg";
    auto text = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    m_->support("WDTKill", "");
    EXPECT_EQ(text(kill), "1\r\n");
    m_->support("wdtunkill", "");
    EXPECT_TRUE(fs::exists(kill)) << "words are case-sensitive";
    m_->support("WDTUnKill", "");
    EXPECT_FALSE(fs::exists(kill));
    m_->support("WDTDisable", "anything");
    EXPECT_EQ(text(disable), "1\r\n");
    m_->support("WDTEnable", "");
    EXPECT_FALSE(fs::exists(disable));
    m_->support("WDTEnable", "");
    EXPECT_TRUE(lines_.empty()) << "removing a missing marker is no error";

    // A marker that cannot be written says why.
    fs::create_directories(kill / "x");
    m_->support("WDTKill", "");
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_NE(lines_[0].find("wdtkill.cfg"), std::string::npos);
}

} // namespace
