#pragma once
// Names on disk are UTF-8; the programs hold names as code page 1250 text.
// A name becomes a disk name once, where it meets the file system: text
// that is not valid UTF-8 is code page 1250 and is converted, and a name
// that is valid UTF-8 already (ASCII, a name read from disk, the base
// folder) passes unchanged, so converting twice does no harm. Every program
// goes through these, so all of them find each other's files.
#include <filesystem>
#include <string>
#include <string_view>

namespace common {

bool isValidUtf8(std::string_view bytes);

// The name on disk of a name held as text.
std::string diskName(std::string_view name);
// Each component of the path through diskName.
std::filesystem::path diskPath(const std::filesystem::path& path);

// A name read from disk as the programs' text: code page 1250 when every
// character has a byte there; a UTF-8 name with other letters as it is. A
// name that is not UTF-8 at all (left by a program that names files in a
// code page) is held as kListedBytes and its bytes: a byte the page leaves
// undefined, so no program's text begins with it, and diskName gives the
// listed bytes back instead of converting them as text a second time.
std::string textName(std::string_view onDisk);
inline constexpr char kListedBytes = '\x81';

} // namespace common
