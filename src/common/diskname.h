#pragma once
// Names on disk are bytes; the programs hold names as code page 1250 text.
// Two kinds of name meet the disk, and neither is ever guessed from the
// other:
// - a name the system makes from text joins a path through textPath, which
//   applies the one rule diskName (every letter of the page in UTF-8); the
//   name it makes lists back as the same text (shownName);
// - a name read from a folder, the base directory, a path from the command
//   line or the system: bytes, carried as they are (ListedName in names.h)
//   until the file is opened, moved or deleted. Their text (shownName)
//   serves for showing and matching only; a path is never rebuilt from it.
// A path handed to the file system is never converted: its parts are the
// bytes they hold.
#include <filesystem>
#include <string>
#include <string_view>

namespace common {

bool isValidUtf8(std::string_view bytes);

// The one rule from text to a disk name: every byte past ASCII is a letter
// of code page 1250 and takes its UTF-8 form, also where the text happens
// to read as UTF-8 already ("DÓŁ" is D3 A3 in the page). Give it text only,
// never a listed name or a path part.
std::string diskName(std::string_view text);
// dir / diskName(text): the way a name made from text joins a path. `text`
// may hold "/" between parts ("emails/x.run"); `dir` is bytes as they are.
std::filesystem::path textPath(const std::filesystem::path& dir, std::string_view text);

// The text of a listed name: a UTF-8 name whose every letter the page has,
// in the page; any other name as its own bytes, read as the page. For
// showing, matching and naming an event only. shownName(diskName(t)) == t.
std::string shownName(std::string_view disk);

// dir / disk: a listed name back in its folder, bytes as listed.
std::filesystem::path listedPath(const std::filesystem::path& dir, std::string_view disk);

// The check of the builds that run the tests (DOMORA_CHECK_NAMES): every
// path the file wrappers (fsx.h) and the readers and writers of common take
// passes onDisk, which stops the program, naming the path, on a part that is
// neither UTF-8 nor bytes the system gave: a name a folder listed, the base
// directory, a path from the command line. Code page text appended to a path
// by mistake is caught so wherever its letters are not UTF-8 by chance.
// Elsewhere onDisk gives the path back untouched.
const std::filesystem::path& onDisk(const std::filesystem::path& path);
// Tells the check that every part of `path` (or the name `part`) came from
// the system as it stands. Listings, the base directory and the current
// folder note theirs; a program notes its command-line paths.
void fromSystem(const std::filesystem::path& path);
void fromSystemName(std::string_view part);
// Whether the check is compiled in.
bool checksNames();

} // namespace common
