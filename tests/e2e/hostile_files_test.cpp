// domora started on an installation whose settings files are a pipe, a link
// to /dev/zero, a 60 MB file, binary bytes or one 1 MB line: every file it
// reads at start is named in a message, and SIGTERM still ends it.
#include "support/stop.h"
#include "road.h"

#include "support/hostilefiles.h"

namespace {

using e2e::Road;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST_F(Road, HostileSettingsFilesAreNamedAndDomoraStillEnds) {
    const fs::path aliases = base_ / "devices aliases";
    std::vector<fs::path> files = {base_ / "temperatures.cfg"};
    for (const char* ext : {".oex", ".pgm", ".adv", ".acc", ".dex", ".cal", ".pro"})
        files.push_back(aliases / (std::string("55-3") + ext));
    // Read while domora starts: the registry's companions and the
    // temperature sources.
    const std::vector<fs::path> readAtStart = {base_ / "temperatures.cfg", aliases / "55-3.oex", aliases / "55-3.cal"};
    for (const auto& hostile : support::hostileFiles()) {
        SCOPED_TRACE(hostile.kind);
        for (const auto& f : files) hostile.make(f);
        e2e::Proc& domora = program("domora");
        for (const auto& f : readAtStart)
            EXPECT_TRUE(waitFor([&] { return text(domora.out).find("Error reading " + f.string() + ": ") != std::string::npos; },
                                60s))
                << f << "\n" << logs();
        ASSERT_TRUE(support::stop(domora.pid, SIGTERM));
        EXPECT_NE(waitExit(domora, 60s), -1) << logs();
        stop(domora);
        fs::remove(domora.out);
    }
}

} // namespace
