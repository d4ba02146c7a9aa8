// What zonedeck shows is what domora read: domora polls the bus simulator
// and broadcasts the status; zonedeck, showing one device, writes its
// report. Outputs and temperatures in the report equal those of domora's
// text status of the same device once both have the simulator's state
// (which stays put: the simulator changes nothing by itself).
#include "road.h"

#include "common/numbers.h"

#include <cmath>

namespace {

using e2e::Road;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Values {
    std::string outputs;       // "0"/"1" per output
    std::vector<double> temps; // [C]
};

// domora's "<h>-<l>.status": name, address, program, program name, the
// outputs, the inputs, then temperatures, ADC and light values, tab-separated.
std::optional<Values> fromStatus(const std::string& text) {
    const auto lines = common::splitLines(text);
    if (lines.size() < 8) return std::nullopt;
    Values v;
    v.outputs = lines[5];
    std::size_t at = 0;
    for (int k = 0; k < 8; ++k) {
        const auto tab = lines[7].find('\t', at);
        if (tab == std::string::npos) return std::nullopt;
        const auto t = common::parseFloat(std::string_view(lines[7]).substr(at, tab - at));
        if (!t) return std::nullopt;
        v.temps.push_back(*t);
        at = tab + 1;
    }
    return v;
}

// zonedeck's "<device>_test.txt": "name :  value" lines under each heading.
std::optional<Values> fromReport(const std::string& text) {
    const auto lines = common::splitLines(text);
    const auto section = [&](const std::string& heading, std::size_t count) -> std::optional<std::vector<std::string>> {
        const auto it = std::find(lines.begin(), lines.end(), heading);
        if (it == lines.end() || std::size_t(lines.end() - it) <= count) return std::nullopt;
        std::vector<std::string> values;
        for (std::size_t k = 1; k <= count; ++k) {
            const auto cut = it[k].rfind(" :  ");
            if (cut == std::string::npos) return std::nullopt;
            values.push_back(it[k].substr(cut + 4));
        }
        return values;
    };
    const auto outs = section("Outputs States / Stany wyjsc cyfrowych:", 24);
    const auto temps = section("Temperature calculated value - Wartosc obliczona temperatury", 8);
    if (!outs || !temps) return std::nullopt;
    Values v;
    for (const auto& o : *outs) v.outputs += o;
    for (const auto& t : *temps) {
        const auto cut = t.find(" [C]");
        const auto n = common::parseFloat(std::string_view(t).substr(0, cut));
        if (cut == std::string::npos || !n) return std::nullopt;
        v.temps.push_back(*n);
    }
    return v;
}

// The report shows one decimal, the status file two.
bool same(const Values& status, const Values& report) {
    if (status.outputs.substr(0, report.outputs.size()) != report.outputs) return false;
    for (std::size_t k = 0; k < report.temps.size(); ++k)
        if (std::fabs(status.temps[k] - report.temps[k]) > 0.051) return false;
    return true;
}

TEST_F(Road, ZonedeckShowsTheValuesDomoraRead) {
    ASSERT_FALSE(startBus({"heating", "zonar 55 3", "zonar 55 4", "zonar 55 5", "zonar 55 7"}).empty()) << logs();
    program("zonedeck", {"/r:Kitchen"});
    program("domora");

    const fs::path status = base_ / "logs/status/55-3.status";
    const fs::path report = base_ / "logs/Kitchen_test.txt";
    std::optional<Values> fromDomora, fromZonedeck;
    const bool agreed = waitFor(
        [&] {
            fromDomora = fromStatus(text(status));
            fromZonedeck = fromReport(text(report));
            return fromDomora && fromZonedeck && same(*fromDomora, *fromZonedeck);
        },
        60s);
    ASSERT_TRUE(fromDomora) << text(status) << logs();
    ASSERT_TRUE(fromZonedeck) << text(report) << logs();
    EXPECT_TRUE(agreed) << "domora:\n" << text(status) << "\nzonedeck:\n" << text(report);
    EXPECT_EQ(fromZonedeck->outputs.size(), 24u);
    EXPECT_NE(text(report).find("Device Address / Adres urzadzenia: (55,3)"), std::string::npos) << text(report);
    // A state with something to compare: not all outputs off, not all zero degrees.
    EXPECT_NE(fromDomora->outputs.find('1'), std::string::npos) << text(status);
    EXPECT_TRUE(std::any_of(fromDomora->temps.begin(), fromDomora->temps.end(), [](double t) { return t != 0; }))
        << text(status);
}

} // namespace
