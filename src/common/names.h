#pragma once
// File names as Windows treats them: looked up and matched without regard to
// case, listed in name order. Names are code page 1250 bytes.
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

// dir/name as it exists on disk, with each component of `name`
// ("emails/x.run" too) found without regard to case; where nothing matches,
// the component's disk name (diskname.h).
std::filesystem::path findCaseInsensitive(const std::filesystem::path& dir, std::string_view name);
// The same; `found` tells whether every component was there.
std::filesystem::path findCaseInsensitive(const std::filesystem::path& dir, std::string_view name, bool& found);
// The folder dir/name as findCaseInsensitive finds it, made (with its
// parents) when it is not there. Errors are left to the caller's next use.
std::filesystem::path findOrMakeFolder(const std::filesystem::path& dir, std::string_view name);

// What kind of entry a listing keeps: regular files (a link to one too), or
// every entry, so that a lister can say what it cannot take.
enum class Entries { RegularFiles, All };

// Names of the entries of dir matching pattern, as text (textName), in
// caseInsensitiveLess order. Empty when dir cannot be read.
std::vector<std::string> listSorted(const std::filesystem::path& dir, std::string_view pattern = "*",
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
