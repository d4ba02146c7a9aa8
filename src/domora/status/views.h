#pragma once
// The visualisation view composer. It draws nothing: for every output and
// input of a bus device it copies the ready-made snippet of the current state
// from "all graphics/<view>/" into "views/<view>/", copies the matching clip
// into "audio to play/", and fills the heating controller's view template.
//
// Wiring (one composer per run, next to the StatusDecoder):
//   ViewComposer views(registry, globals);
//   views.widoki = decoder.widoki = viewNames(globals.path);
//   views.recordOf = [&](int slot) { return decoder.currentRecord(slot); };
//   views.heatingSource = [&] { return heatingValues(decoder); };
//   views.attach(hooks);   // before the hooks are handed to the decoder
// The hooks run inside StatusDecoder::set_zn, so the sources above read the
// decoder while it is between steps of the same frame.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <sys/stat.h>

#include "common/folderwatch.h"
#include "domora/core/registry.h"

namespace domora {

struct Globals;
struct StatusHooks;
class StatusDecoder;

// Values the heating template shows (kept by the decoder from the heating
// controller's status).
struct HeatingValues {
    int kom_level = 0;
    std::string _recu_mode;
    int recu_speed = 0;
    int recu_temperature = 0;
    int current_program = 0;
    std::array<double, 16> HADC{};
};
HeatingValues heatingValues(const StatusDecoder& decoder);

// The texts of the sub-folders of "views/" in name order, at most 20: each
// is found again by its text (findCaseInsensitive), never used as a path part.
std::vector<std::string> viewNames(const std::filesystem::path& base);

// Size of the template buffer; a longer template is refused.
constexpr std::size_t TEMPLATE_BUFFER = 20001;

// Replaces every "%" + froms + "%" in the first siz bytes of buff by tos,
// padded with blanks or cut to the token's length. The search goes on after
// each replacement, so a value that holds its own token is written once.
void replacebuff(char* buff, std::string_view froms, std::size_t siz, std::string_view tos);

class ViewComposer {
public:
    ViewComposer(Registry& registry, const Globals& globals);

    // Fills `encodeStatus` and `visualisationtherm` of the decoder's hooks.
    void attach(StatusHooks& hooks);

    // Composes the 48 objects of the bus device in slot ind for one view,
    // with the ".blk" lock of the view around it.
    void encode_status(const std::string& view, int ind);
    // For every view slot, copies (or with replacealias fills) the heating
    // template. Throws std::runtime_error when a view cannot be written.
    void visualisationtherm(const std::string& inputfname, const std::string& outputfname, bool replacealias);

    // View names (the decoder's `widoki`); an empty entry ends the list.
    std::vector<std::string> widoki;
    // True for the whole run; the heating template is filled only when this
    // and `obsolete` are set.
    bool visualisation_enabled = true;
    // The record of a slot as the decoder sees it; the registry's copy when
    // not set.
    std::function<an(int slot)> recordOf;
    std::function<HeatingValues()> heatingSource;

    // Files created or replaced since start (views, clips, locks).
    std::size_t filesWritten() const { return files_; }

private:
    // Names of a folder that changes seldom ("all graphics/<view>",
    // "audios"), listed again when its modification time moves.
    struct Listing {
        std::int64_t mtime = 0;
        std::uint64_t ino = 0;
        bool trusted = false;
        std::unordered_set<std::string> exact;
        std::unordered_map<std::string, std::string> byUpper;
        std::optional<std::string> find(const std::string& name) const;
    };
    // A composed file as this composer last wrote it from its snippet.
    struct Stamp {
        std::uint64_t srcIno = 0, dstIno = 0;
        std::int64_t srcSize = 0, dstSize = 0, srcMtime = 0, dstMtime = 0;
        bool operator==(const Stamp&) const = default;
    };
    const Listing& listing(const std::filesystem::path& dir);
    bool copy(int fromDir, const std::string& from, int toDir, const std::string& to);
    bool copy(const std::filesystem::path& from, const std::filesystem::path& to);
    // Copies a snippet unless the composed file (`dstNow`, null when
    // missing) still holds this composer's copy of it.
    void compose(int srcDir, const std::string& src, int dstDir, const std::string& dst, const struct stat* dstNow,
                 const std::string& key);

    Registry& reg_;
    const Globals& g_;
    std::mutex mutex_;
    std::atomic<std::size_t> files_{0};
    std::unordered_map<std::string, Listing> listings_;
    std::unordered_map<std::string, Stamp> stamps_;
    // Which snippet each stamp is of, and what changed in a folder since its
    // last composition: an object whose snippet and composed file were not
    // touched since needs no stat at all.
    std::unordered_map<std::string, std::string> composedFrom_;
    std::unordered_map<std::string, std::unique_ptr<common::FolderWatch>> watches_;
    struct Touched {
        bool whole = true;
        std::unordered_set<std::string> names;
        bool has(const std::string& n) const { return whole || names.count(n); }
    };
    Touched touched(const std::filesystem::path& dir);
};

} // namespace domora
