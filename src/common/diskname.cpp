/*
 * Turns code page text into names on disk and names on disk back into text, and joins both kinds
 * to paths. Text is checked, converted to UTF-8 and joined by textPath, which throws on a bad
 * name; bytes that already are a name pass through DiskPart or listedPath unconverted. shownName
 * goes the other way and yields text for display, falling back to the raw bytes when the page
 * cannot express the name.
 */
#include "common/diskname.h"

#include "common/codepage.h"


namespace common {
namespace {

// Decodes one UTF-8 sequence at s[i]; false when it is not well formed
// (overlong forms, surrogates and code points past U+10FFFF included).
bool nextCodePoint(std::string_view s, std::size_t& i, char32_t& cp) {
    // Read as unsigned, since a plain char may be negative and fail the range tests below.
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    int extra;
    char32_t min;
    if (c < 0x80) return cp = c, ++i, true;
    // C0 and C1 could only start overlong forms and F5 upwards lies past U+10FFFF, so neither is
    // accepted as a first byte. `min` is the smallest code point that needs the given length.
    if (c >= 0xC2 && c <= 0xDF)
        extra = 1, cp = c & 0x1F, min = 0x80;
    else if (c >= 0xE0 && c <= 0xEF)
        extra = 2, cp = c & 0x0F, min = 0x800;
    else if (c >= 0xF0 && c <= 0xF4)
        extra = 3, cp = c & 0x07, min = 0x10000;
    else
        return false;
    // The last byte needed is at i + extra: a lone C5 at the end of a one-byte string gives 0 + 1
    // >= 1 and is refused before anything past the end is read.
    if (i + std::size_t(extra) >= s.size()) return false;
    for (int k = 1; k <= extra; ++k) {
        const unsigned char n = b(i + std::size_t(k));
        if ((n & 0xC0) != 0x80) return false;
        // C5 81 gives (5 << 6) | 1 = 0x141.
        cp = (cp << 6) | (n & 0x3F);
    }
    // E0 80 80 decodes to 0, below 0x800, and is refused as overlong.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    // The index moves only on success, so after a failure it still points at the bad sequence.
    i += std::size_t(extra) + 1;
    return true;
}

} // namespace

bool isValidUtf8(std::string_view bytes) {
    char32_t cp;
    for (std::size_t i = 0; i < bytes.size();)
        if (!nextCodePoint(bytes, i, cp)) return false;
    return true;
}

std::string diskName(std::string_view text) { return cp1250ToUtf8(text); }

bool isTextPathName(std::string_view text) {
    if (text.empty() || text.find('\0') != std::string_view::npos) return false;
    // The bound includes text.size(), so that the empty part after a closing slash is seen: "a/"
    // reaches start 2 with size 2 and is refused. After a last part without a slash, start is one
    // past the size and the loop ends.
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t slash = text.find('/', start);
        if (slash == std::string_view::npos) slash = text.size();
        const std::string_view part = text.substr(start, slash - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = slash + 1;
    }
    return true;
}

bool fitsTextPath(std::string_view text) {
    if (!isTextPathName(text)) return false;
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t slash = text.find('/', start);
        if (slash == std::string_view::npos) slash = text.size();
        // Measured after conversion, as letters grow: 128 times "Ł" is 128 bytes of text but 256
        // on disk, and is refused.
        if (diskName(text.substr(start, slash - start)).size() > 255) return false;
        start = slash + 1;
    }
    return true;
}

std::filesystem::path textPath(const std::filesystem::path& dir, std::string_view text) {
    if (!isTextPathName(text))
        throw NameRefused("\"" + std::string(text) + "\" cannot be a file name");
    // The check on the text holds for the converted name too, because bytes from 0x80 on become
    // UTF-8 bytes that are all above 0x7F and so add no slash, dot or NUL. An absolute right side
    // would replace `dir` here; the check has ruled it out.
    return dir / std::filesystem::path(diskName(text));
}

namespace {
// Appends, never replaces: an absolute part read back from a damaged store
// still lands inside `dir`.
std::filesystem::path& appendPart(std::filesystem::path& dir, const std::string& bytes) {
    // Joined as strings because path's own "/" drops the left side when the right one is absolute.
    // "/a" with "b" and "/a" with "/b" both give "/a/b"; an empty `dir` gets no slash and the
    // result stays relative.
    std::string joined = dir.native();
    if (!joined.empty() && joined.back() != '/' && !bytes.empty() && bytes.front() != '/') joined += '/';
    joined.append(bytes);
    dir = std::filesystem::path(std::move(joined));
    return dir;
}
} // namespace

std::optional<DiskPart> DiskPart::of(std::string bytes) {
    if (!isPart(bytes)) return std::nullopt;
    return DiskPart(std::move(bytes), Checked{});
}
// Digits with at most a minus sign cannot form "." or ".." or hold a slash, so the check is left
// out.
DiskPart DiskPart::number(long long n) { return DiskPart(std::to_string(n), Checked{}); }
// The check in of() sees the converted bytes, the ones that reach the disk.
std::optional<DiskPart> DiskPart::ofText(std::string_view text) { return of(diskName(text)); }

std::filesystem::path operator/(const std::filesystem::path& dir, const DiskPart& part) {
    std::filesystem::path out = dir;
    return appendPart(out, part.bytes());
}
std::filesystem::path& operator/=(std::filesystem::path& dir, const DiskPart& part) {
    return appendPart(dir, part.bytes());
}
std::filesystem::path systemPath(std::string_view bytes) { return std::filesystem::path(std::string(bytes)); }

std::filesystem::path partPath(const std::filesystem::path& dir, std::string bytes) {
    const auto part = DiskPart::of(std::move(bytes));
    return part ? dir / *part : std::filesystem::path("/dev/null/refused name");
}

std::filesystem::path listedPath(const std::filesystem::path& dir, std::string_view disk) {
    // A listing never gives "", "." or "..".
    std::filesystem::path out = dir;
    return appendPart(out, std::string(disk));
}
// Adds to the last name without a slash, as for an extension: "x" and ".txt" give "x.txt".
std::filesystem::path& operator+=(std::filesystem::path& path, const DiskPart& more) {
    path = std::filesystem::path(path.native() + more.bytes());
    return path;
}

// The fallback applies to the whole name: one letter outside the page returns all bytes as they
// are, so the two readings are not mixed within a name.
std::string shownName(std::string_view disk) {
    if (!isValidUtf8(disk)) return std::string(disk);
    std::string out;
    out.reserve(disk.size());
    char32_t cp;
    for (std::size_t i = 0; i < disk.size();) {
        // The result can be ignored, since the whole name was found valid above; the call
        // therefore moves `i` on each time and the loop ends.
        nextCodePoint(disk, i, cp);
        if (cp < 0x80) {
            out += static_cast<char>(cp);
            continue;
        }
        // The bytes C5 81 become U+0141 and then the single byte A3. ASCII has been dealt with
        // above, so a '?' here cannot be a real question mark.
        const unsigned char b = unicodeToCp1250(cp);
        // The page answers '?' for what it lacks.
        if (b == '?' || cp1250ToUnicode(b) != cp) return std::string(disk);
        out += static_cast<char>(b);
    }
    return out;
}

} // namespace common
