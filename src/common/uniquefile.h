#pragma once
// Files that appear complete under the first free name of a program's naming
// rule and never replace a file already there: event request files, inbox
// messages, failed requests, log backups. Each program keeps its own names;
// how the file gets one is decided here only.
#include "common/durability.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace common {

// Candidate `n` of a naming rule, asked for n = 0, 1, 2, ... in that order:
// the bare file name as the bytes it takes on disk, or nullopt when the rule
// has no name left.
using NameRule = std::function<std::optional<std::string>(int n)>;

// The bytes one file name may take on disk.
inline constexpr std::size_t kNameMaxBytes = 255;

// The longest start of the disk bytes `stem`, cut between two characters of
// a UTF-8 name, that followed by `after` takes at most `most` bytes.
std::string fitDiskBytes(std::string_view stem, std::size_t most, std::string_view after = {});

// The rule most writers share (stem and ext as disk bytes: diskName(text)
// for a name made from text, the listed bytes for a listed one): stem + ext, then one more "_" for each taken
// name, after the stem or before it. Past `marks` marks, or where one more
// would leave no room in a file name for a number, the name keeps its marks
// and takes "~" and a nine-digit number after them ("a__~000000001.run"),
// so later names still sort after earlier ones and a name is found while
// the disk has room. Every name is measured in the bytes it takes on disk:
// a stem too long for a name, or for the numbered form, is cut there at a
// character boundary, so no name of the rule is refused as too long.
enum class MarkAt { AfterStem, BeforeStem };
NameRule underscoreNames(std::string stem, std::string ext, MarkAt at, int marks);

struct Placed {
    std::filesystem::path path; // where the file is now; empty on failure
    std::string error;          // on failure: what failed, on which file, and why
    int err = 0;                // on failure: the errno, 0 when the rule had no name left
    explicit operator bool() const { return !path.empty(); }
};

// Whether a name the rule gave was refused for good by the file system of
// `folder` (a byte or a length it never takes), rather than for a while
// (no room, no right, a path too long for where the installation lies).
bool refusedForGood(const Placed& failed, const std::filesystem::path& folder, const NameRule& names);

// Writes `bytes` under a hidden working name in `folder` (mode 0644 less the
// umask), links it to the first free name of `names` there and removes the
// working name. Past the first names, a run of taken names is crossed in
// growing steps and the first free one found by halving, so thousands of
// files of one stem cost a few tries each. A reader never sees half a file, and a failure leaves
// neither the working file nor a final file. The folder must exist.
Placed createAndLink(const std::filesystem::path& folder, std::string_view bytes, const NameRule& names,
                     Durability durability);

// Gives the existing `file` the first free name of `names` in `folder`, then
// removes its old name. Where no hard link can join the two (another file
// system) the file is copied with createAndLink and then removed. On failure
// the file stays where it was.
Placed moveToFreeName(const std::filesystem::path& file, const std::filesystem::path& folder, const NameRule& names,
                      Durability durability);

// Gives `file` the first free name of `names` in `folder` by one rename that
// never replaces, so a crash leaves it under one name or the other, never
// both. `folder` is the installation's folder as it stands: a link an
// administrator made there is followed. Where no rename can do it (another
// file system), moveToFreeName.
Placed renameToFreeName(const std::filesystem::path& file, const std::filesystem::path& folder, const NameRule& names,
                        Durability durability);

// Sets `file` aside (or whatever stands under its name: a folder, a FIFO, a
// link itself) in the folder `into`, made when missing, under the first
// free name of `names`, for a person to look at; the program that set it
// aside never reads it again. Nothing there is replaced.
Placed setAsideInto(const std::filesystem::path& file, const std::filesystem::path& into, const NameRule& names,
                    Durability durability);

} // namespace common
