#pragma once
// File names as Windows treats them: looked up and matched without regard to
// case, listed in name order. Names are code page 1250 text; a listed name
// carries its disk bytes besides (ListedName), which alone reach it.
#include "common/diskname.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// Upper case of one code page 1250 byte (ASCII and the page's letters).
unsigned char upperCp1250(unsigned char b);

bool caseInsensitiveEquals(std::string_view a, std::string_view b);
// Order of names without regard to case: upper-cased characters compared by
// code point, as NTFS lists them; ties broken by the raw bytes.
bool caseInsensitiveLess(std::string_view a, std::string_view b);

// "*" any run of bytes, "?" one byte; compared without regard to case.
bool matchesPattern(std::string_view name, std::string_view pattern);

// dir/name as it exists on disk, with each component of the text `name`
// ("emails/x.run" too) found without regard to case: its disk name
// (diskName) when that is there, else the first listed entry whose text
// matches; where nothing matches, the disk name, ready to be made.
std::filesystem::path findCaseInsensitive(const std::filesystem::path& dir, std::string_view name);
// The same; `found` tells whether every component was there.
std::filesystem::path findCaseInsensitive(const std::filesystem::path& dir, std::string_view name, bool& found);
// The folder dir/name as findCaseInsensitive finds it, made (with its
// parents) when it is not there. Errors are left to the caller's next use.
std::filesystem::path findOrMakeFolder(const std::filesystem::path& dir, std::string_view name);

// A name as a folder listed it: `disk` holds its bytes, which alone lead
// back to the file (in()); `text` is made from them for showing and
// matching only (shownName), never turned back into a path.
struct ListedName {
    std::string disk;
    std::string text;
    // The path that opens, moves or deletes this very entry of `dir`.
    std::filesystem::path in(const std::filesystem::path& dir) const;
    bool operator==(const ListedName&) const = default;
};
ListedName listedName(std::string_view disk);

// What kind of entry a listing keeps.
enum class Entries { RegularFiles, All };

// The entries of dir whose text matches pattern, in caseInsensitiveLess
// order of their text. Empty when dir cannot be read.
std::vector<ListedName> listSorted(const std::filesystem::path& dir, std::string_view pattern = "*",
                                   Entries which = Entries::RegularFiles);

// The one check for names that arrive from outside before they become a
// path part: refuses an empty name, "/", "\", ".." anywhere, control bytes
// (below 0x20 and 0x7F) and a leading ".". Everything else passes as is.
bool isSafeName(std::string_view name);

// A file name up to its last ".", the whole name without one.
std::string withoutExtension(std::string_view name);
// The text from the last "." on, empty without one.
std::string extensionOf(std::string_view name);

} // namespace common
