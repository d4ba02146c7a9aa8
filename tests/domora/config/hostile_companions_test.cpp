// The configuration form loading a device whose companion files are a pipe,
// a link to /dev/zero, a 60 MB file, binary bytes or one 1 MB line: each file
// read is named in a results line, and the device is loaded all the same.
#include "common/textfile.h"
#include "support/hostilefiles.h"
#include "zonar_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace domora;

TEST(HostileCompanions, EachIsNamedAndTheDeviceLoads) {
    support::qtApp();
    support::TempDir dir("hostile-companions");
    Globals g;
    g.path = fixture::copyInstallation(dir.path() / "base");
    const fs::path aliases = fs::path(g.path) / "devices aliases";
    domora_test::LineLog log;
    log.start();
    common::setRefusalReporter([](const std::string& text) { admem(text, LineColor::Red); });
    for (const auto& hostile : support::hostileFiles()) {
        SCOPED_TRACE(hostile.kind);
        log.clear();
        std::vector<fs::path> files;
        for (const char* ext : {".oex", ".pgm", ".adv", ".acc", ".cal"}) {
            files.push_back(aliases / (std::string("55-3") + ext));
            hostile.make(files.back());
        }
        Registry r;
        EXPECT_EQ(fixture::loadRegistry(r, g, [] { return fixture::startTime(); }), "");
        ZonarHooks h;
        h.runCommand = [](int, int, const std::string&) { return true; };
        h.withFlash = [](const std::function<void(FlashState&)>&) {};
        h.write_bin_rs232 = [](std::span<const std::uint8_t>, bool) { return true; };
        h.tcpGatewayEnabled = [] { return false; };
        h.autoQuery = [](TimerMode, int) {};
        h.loadTemperatures = [] {};
        auto z = domora_test::kitchenForm(g, r, std::move(h));
        EXPECT_EQ(z->model.wasadrl, 3);
        for (const auto& f : files) EXPECT_TRUE(log.saw("Error reading " + f.string() + ": ")) << f;
    }
    common::setRefusalReporter({});
    log.stop();
}

} // namespace
