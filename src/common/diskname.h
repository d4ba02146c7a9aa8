#pragma once
// Names on disk are UTF-8; the programs hold names as code page 1250 text.
// Two kinds of name meet the disk, and neither is ever guessed from the
// other:
// - a name the system makes from text becomes a disk name by one rule,
//   diskName, which converts every letter of the page to UTF-8; the name it
//   makes lists back as the same text (shownName);
// - a name read from a folder is carried as the bytes the folder listed
//   (ListedName in names.h, listedPath here) until the file is opened,
//   moved or deleted. Its text (shownName) serves for showing and matching
//   only; a path is never rebuilt from it.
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

// The text of a listed name (or of a path part, see diskPath): a UTF-8 name
// whose every letter the page has, in the page; any other name as its own
// bytes, read as the page. For showing, matching and naming an event only.
// shownName(diskName(t)) == t.
std::string shownName(std::string_view disk);

// A path part that reaches the bytes `disk`, as listed, through diskPath.
std::string listedPart(std::string_view disk);
// dir / listedPart(disk).
std::filesystem::path listedPath(const std::filesystem::path& dir, std::string_view disk);
// The bytes a path part stands for on disk (see diskPath).
std::string partOnDisk(std::string_view part);

// The path as the disk holds it, each part alone: a listed part
// (listedPart) as listed; a UTF-8 part (a folder read from the system, a
// name made by diskName) as it is; a part still held as code page text
// through diskName. Text that reads as UTF-8 by chance is reached only by
// a path its maker built through diskName.
std::filesystem::path diskPath(const std::filesystem::path& path);

} // namespace common
