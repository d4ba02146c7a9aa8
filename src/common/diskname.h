#pragma once
// Names on disk are bytes; the programs hold names as code page 1250 text.
// Two kinds of name meet the disk, and neither is ever guessed from the
// other:
// - a name the system makes from text joins a path through textPath, which
//   applies the one rule diskName (every letter of the page in UTF-8); the
//   name it makes lists back as the same text (shownName);
// - bytes that already are a name on disk: a name read from a folder
//   (ListedName in names.h), the base directory and paths from the command
//   line or the system, names a program reads back from its own files
//   (DiskPart). They are carried as they are until the file is opened, moved
//   or deleted; their text (shownName) serves for showing and matching only,
//   and a path is never rebuilt from it.
// The compiler holds the line (pathguard.h): a string appended to a path
// does not compile, so text reaches a path through textPath or not at all.
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace common {

bool isValidUtf8(std::string_view bytes);

// The one rule from text to a disk name: every byte past ASCII is a letter
// of code page 1250 and takes its UTF-8 form, also where the text happens
// to read as UTF-8 already ("DÓŁ" is D3 A3 in the page). Give it text only,
// never a listed name or a path part.
std::string diskName(std::string_view text);
// Text that cannot be a name inside the folder it is given: empty, absolute,
// with an empty, "." or ".." part, or holding a NUL byte. What says which
// name and why; the caller sets that one item aside and goes on.
struct NameRefused : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// Whether textPath takes `text`.
bool isTextPathName(std::string_view text);
// Whether textPath takes `text` and every part of it fits the 255 bytes a
// name may take on disk.
bool fitsTextPath(std::string_view text);
// dir / diskName(text): the one way a name made from text joins a path.
// `text` may hold "/" between parts ("emails/x.run"); `dir` is bytes as they
// are. The result never leaves `dir`: text that would is refused with
// NameRefused, whatever the caller checked before.
std::filesystem::path textPath(const std::filesystem::path& dir, std::string_view text);

// Bytes that already are a name on disk, joined to a path as they stand: a
// name a program reads back from its own files (a state file, a note, a
// journal keeps the bytes it was given), a name the system gave (argv, the
// environment, a listing), a name the naming rule made (uniquefile.h), or a
// fixed name with a number of the program's own. Never code page text: that
// goes through textPath (or DiskPart::ofText).
//
// A part never is the folder itself or leads out of it: no DiskPart holds
// "", or "." or ".." as one of its "/"-separated parts. The constructor,
// for bytes the program made itself, refuses them with NameRefused; of()
// and ofText(), for bytes and text read from outside, give nullopt.
class DiskPart {
public:
    explicit DiskPart(std::string bytes);
    // Bytes read back from a file, a peer or a listing: nullopt where they
    // cannot be a part.
    static std::optional<DiskPart> of(std::string bytes);
    // Text through the naming rule (diskName): nullopt where it cannot be a
    // part.
    static std::optional<DiskPart> ofText(std::string_view text);
    const std::string& bytes() const { return bytes_; }

    // Found through the part alone (argument-dependent lookup), so they hide
    // nothing: in namespace common too, text joined to a path meets the
    // deleted joins of pathguard.h.
    friend std::filesystem::path operator/(const std::filesystem::path& dir, const DiskPart& part);
    friend std::filesystem::path& operator/=(std::filesystem::path& dir, const DiskPart& part);
    friend std::filesystem::path& operator+=(std::filesystem::path& path, const DiskPart& more);

private:
    struct Checked {};
    DiskPart(std::string bytes, Checked) : bytes_(std::move(bytes)) {}
    std::string bytes_;
};
// Bytes the system gave as a path (the base directory, argv, the
// environment, a path a program keeps in its own files), as they stand.
// Never code page text: that goes through textPath.
std::filesystem::path systemPath(std::string_view bytes);

// dir / disk: a listed name back in its folder, bytes as listed.
std::filesystem::path listedPath(const std::filesystem::path& dir, std::string_view disk);

// The text of a listed name: a UTF-8 name whose every letter the page has,
// in the page; any other name as its own bytes, read as the page. For
// showing, matching and naming an event only. shownName(diskName(t)) == t.
std::string shownName(std::string_view disk);

} // namespace common
