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
#include <cstddef>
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
// "", or "." or ".." as one of its "/"-separated parts, and none can be
// made so. A fixed name is checked as the code compiles; bytes made at run
// time become a part through of() or ofText(), which give nullopt where
// they cannot be one, and a caller leaves that item out. Joining two parts
// or a number always gives a part, so those need no check.
class DiskPart {
public:
    // A name written in the code ("db", ".txt", a constant pointer to one):
    // one that is not a part, or a pointer known only at run time, does not
    // compile.
    struct Fixed {
        consteval Fixed(const char* name) : bytes(name) {
            if (!isPart(bytes)) throw "a fixed name must name something inside its folder";
        }
        std::string_view bytes;
    };
    explicit DiskPart(Fixed fixed) : bytes_(fixed.bytes) {}
    // Bytes read back from a file, a peer or a listing, or made by the
    // program: nullopt where they cannot be a part.
    static std::optional<DiskPart> of(std::string bytes);
    // Text through the naming rule (diskName): nullopt where it cannot be a
    // part.
    static std::optional<DiskPart> ofText(std::string_view text);
    // A number in decimal digits.
    static DiskPart number(long long n);
    const std::string& bytes() const { return bytes_; }

    // The last part of one and the first of the other meet as one name,
    // which is neither "", "." nor "..": no check is needed.
    friend DiskPart operator+(const DiskPart& a, const DiskPart& b) { return DiskPart(a.bytes_ + b.bytes_, Checked{}); }

    // Found through the part alone (argument-dependent lookup), so they hide
    // nothing: in namespace common too, text joined to a path meets the
    // deleted joins of pathguard.h.
    friend std::filesystem::path operator/(const std::filesystem::path& dir, const DiskPart& part);
    friend std::filesystem::path& operator/=(std::filesystem::path& dir, const DiskPart& part);
    friend std::filesystem::path& operator+=(std::filesystem::path& path, const DiskPart& more);

    static constexpr bool isPart(std::string_view bytes) {
        if (bytes.empty() || bytes.find('\0') != std::string_view::npos) return false;
        for (std::size_t start = 0; start <= bytes.size();) {
            std::size_t slash = bytes.find('/', start);
            if (slash == std::string_view::npos) slash = bytes.size();
            const std::string_view part = bytes.substr(start, slash - start);
            if (part == "." || part == "..") return false;
            start = slash + 1;
        }
        return true;
    }

private:
    struct Checked {};
    DiskPart(std::string bytes, Checked) : bytes_(std::move(bytes)) {}
    std::string bytes_;
};
// Bytes the system gave as a path (the base directory, argv, the
// environment, a path a program keeps in its own files), as they stand.
// Never code page text: that goes through textPath.
std::filesystem::path systemPath(std::string_view bytes);

// dir / bytes, for bytes a program keeps (a device code, a name read back).
// Where they cannot be a part, a path under /dev/null: every call on it, and
// on whatever a caller joins to it, fails (not a folder), so the item is left
// out and nothing in the folder or the working folder is touched.
std::filesystem::path partPath(const std::filesystem::path& dir, std::string bytes);

// dir / disk: a listed name back in its folder, bytes as listed.
std::filesystem::path listedPath(const std::filesystem::path& dir, std::string_view disk);

// The text of a listed name: a UTF-8 name whose every letter the page has,
// in the page; any other name as its own bytes, read as the page. For
// showing, matching and naming an event only. shownName(diskName(t)) == t.
std::string shownName(std::string_view disk);

} // namespace common
