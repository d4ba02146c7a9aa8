// One accepted bus status with 0, 5 and 20 views in the folder of
// benchdir.h: decode, every file the decoder writes, and the composition of
// every view.
#include "domora/core/globals.h"
#include "domora/status/frames.h"
#include "domora/status/status.h"
#include "domora/status/views.h"
#include "fixtures/installation.h"
#include "benchdir.h"

#include "common/textfile.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace domora;

namespace {

// Views with a snippet for both states of all 48 objects of Kitchen,
// prepared an hour ago; with `clips` a clip for each object and state too
// (the most a status can copy), otherwise none.
void makeViews(const fs::path& base, const an& kitchen, int views, bool clips) {
    // The object names come in a fixed order: 32 outputs, then two groups of 8, which is 48 names
    // for each view.
    std::vector<std::string> objects;
    for (int i = 0; i < 32; ++i) objects.push_back(kitchen.outn[i]);
    for (int i = 0; i < 8; ++i) objects.push_back(kitchen.intn[i]);
    for (int i = 0; i < 8; ++i) objects.push_back(kitchen.inn[i]);
    fs::create_directories(base / "audios");
    for (int v = 0; v < views; ++v) {
        // Numbering starts at 10, so 20 views are named "View 10" to "View 29", all with two
        // digits.
        const std::string name = "View " + std::to_string(v + 10);
        fs::create_directories(base / "views" / name);
        fs::create_directories(base / "all graphics" / name);
        // 48 objects with two states give 96 snippets of 600 bytes for each view, so 20 views hold
        // 1920 files.
        for (const auto& o : objects)
            for (const char* st : {" (0)", " (1)"}) {
                const fs::path p = base / "all graphics" / name / ("Kitchen - " + o + st + ".asc");
                common::replaceFileAtomically(p, std::string(600, 'g'), common::Durability::Snapshot);
                fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(1));
            }
        // Creating files in a folder renews the folder's own time, so it is set back after its
        // last file is written.
        fs::last_write_time(base / "all graphics" / name, fs::file_time_type::clock::now() - std::chrono::hours(1));
    }
    if (clips)
        for (const auto& o : objects)
            for (const char* st : {" (0)", " (1)"})
                common::replaceFileAtomically(base / "audios" / ("Kitchen - " + o + st + ".mp3"),
                                              std::string(4000, 'a'), common::Durability::Snapshot);
    // Here the folder alone is set back an hour; the clips in it keep the time of their writing.
    fs::last_write_time(base / "audios", fs::file_time_type::clock::now() - std::chrono::hours(1));
}

void BM_StatusWithViews(benchmark::State& state) {
    const int views = int(state.range(0));
    const bool clips = state.range(1) != 0;
    const fs::path dir = bench::benchFolder("domora_views_bench");
    Globals g;
    g.path = fixture::copyInstallation(dir);
    Registry r;
    const NowFn now = [] { return fixture::startTime(); };
    if (!fixture::loadRegistry(r, g, now).empty()) {
        state.SkipWithError("registry did not load");
        return;
    }
    // The file names are built from the object names of zone 2, so the registry has to be loaded
    // first.
    makeViews(dir, r.zn[2], views, clips);
    ViewComposer composer(r, g);
    // Declared empty because the composer and the decoder need each other. The two callbacks below
    // capture this pointer by reference and dereference it, so they may run only once the decoder
    // exists. The hooks must be attached before that, since the decoder receives them in its
    // constructor.
    std::unique_ptr<StatusDecoder> decoder;
    composer.widoki = viewNames(g.path);
    composer.recordOf = [&](int slot) { return decoder->currentRecord(slot); };
    composer.heatingSource = [&] { return heatingValues(*decoder); };
    StatusHooks hooks;
    composer.attach(hooks);
    decoder = std::make_unique<StatusDecoder>(r, g, now, nullptr, hooks);
    // Both sides work from the same list of views.
    decoder->widoki = composer.widoki;

    const frames::Frame f = frames::kitchen();
    std::size_t files = 0, statuses = 0;
    // The composer's counter runs on from its creation; subtracting this start value leaves the
    // files of the timed loop.
    const std::size_t composedBefore = composer.filesWritten();
    for (auto _ : state) {
        const auto res = decoder->set_zn(f.buffer, f.offset, false);
        if (!res.accepted) {
            state.SkipWithError(res.error.c_str());
            // SkipWithError does not leave the running iteration, so the loop has to be left here.
            break;
        }
        files += res.filesWritten;
        ++statuses;
    }
    // If the first status is refused, nothing was counted; 1.0 then keeps the divisions below from
    // dividing by zero.
    const double n = statuses ? double(statuses) : 1.0;
    state.counters["decoder_files_per_status"] = double(files) / n;
    state.counters["view_files_per_status"] = double(composer.filesWritten() - composedBefore) / n;
    fs::remove_all(dir);
}

BENCHMARK(BM_StatusWithViews)
    ->ArgNames({"views", "clips"})
    ->Args({0, 0})
    ->Args({5, 0})
    ->Args({20, 0})
    ->Args({5, 1})
    ->Args({20, 1})
    ->Unit(benchmark::kMicrosecond);

} // namespace
