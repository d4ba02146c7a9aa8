// nodeplan's main window and sendrail's Event Creator on an installation
// whose files are a pipe, a link to /dev/zero, a 60 MB file, binary bytes or
// one 1 MB line: each reader names its file in a message, the window opens
// all the same, and memory stays small.
#include "common/textfile.h"
#include "kitchen_node.h"
#include "nodeplan/eventcreator/form.h"
#include "pages_fixture.h"
#include "support/hostilefiles.h"

#include <QCoreApplication>
#include <QEvent>

#include <mutex>

namespace {

namespace fs = std::filesystem;

class HostileFilesTest : public nodeplantest::MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        common::setRefusalReporter([this](const std::string& text) {
            std::lock_guard lock(mutex_);
            refused_.push_back(text);
        });
    }
    void TearDown() override { common::setRefusalReporter({}); }
    // Whether a refusal named `file`, since the last call.
    std::vector<fs::path> unnamed(const std::vector<fs::path>& files) {
        std::lock_guard lock(mutex_);
        std::vector<fs::path> missing;
        for (const auto& f : files)
            if (std::none_of(refused_.begin(), refused_.end(),
                             [&](const std::string& r) { return r.starts_with("Error reading " + f.string() + ": "); }))
                missing.push_back(f);
        refused_.clear();
        return missing;
    }

    std::mutex mutex_;
    std::vector<std::string> refused_;
};

TEST_F(HostileFilesTest, EveryReaderNamesItsFileAndTheWindowOpens) {
    nodeplantest::writeKitchenNode(base_, "Lamp ON\r\n", "00C92100010000000000\r\n", "Set Output\t33\r\n");
    const fs::path node = base_ / "000100";
    fs::create_directories(node);
    const std::vector<fs::path> mainWindow = {node / "000100.dcf",       node / "ADCSensorTypes.txt",
                                              node / "AdcNames.txt",     node / "OutputNames.txt",
                                              node / "SensorNames.txt",  base_ / "Linkora.cfg",
                                              base_ / "hsh.cfg"};
    const std::vector<fs::path> eventCreator = {base_ / "000201/eventsmatrix.cfg", base_ / "Linkora.cfg",
                                                base_ / "hsh.cfg"};
    // Measured from after the first round, which opens the windows the
    // first time (the pipe costs no memory).
    long before = 0;
    for (const auto& hostile : support::hostileFiles()) {
        SCOPED_TRACE(hostile.kind);
        for (const auto& f : mainWindow) hostile.make(f);
        hostile.make(eventCreator[0]);
        {
            auto app = start("000100", true);
            EXPECT_TRUE(app->form().isVisible());
        }
        EXPECT_EQ(unnamed(mainWindow), std::vector<fs::path>{});
        // sendrail: its Event Creator, opened for the kitchen node.
        {
            nodeplan::App sendrail(base_, QStringList{"/EventsOnly", "/a:000201"}, nodeplan::BuildTraits::current(),
                                   [](const QString&) {});
            sendrail.start();
            // The window manager's activation, which loads the command table.
            QEvent activate(QEvent::WindowActivate);
            QCoreApplication::sendEvent(&sendrail.eventCreator(), &activate);
            EXPECT_TRUE(sendrail.eventCreator().isVisible());
        }
        EXPECT_EQ(unnamed(eventCreator), std::vector<fs::path>{});
        if (before == 0) before = support::peakMemoryKb();
    }
    if (support::kPeakMemoryIsOurs) {
        EXPECT_LT(support::peakMemoryKb() - before, 32 * 1024);
    }
}

} // namespace
