#include "common/diskname.h"

#include "common/codepage.h"

namespace common {
namespace {

// Decodes one UTF-8 sequence at s[i]; false when it is not well formed
// (overlong forms, surrogates and code points past U+10FFFF included).
bool nextCodePoint(std::string_view s, std::size_t& i, char32_t& cp) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    int extra;
    char32_t min;
    if (c < 0x80) return cp = c, ++i, true;
    if (c >= 0xC2 && c <= 0xDF)
        extra = 1, cp = c & 0x1F, min = 0x80;
    else if (c >= 0xE0 && c <= 0xEF)
        extra = 2, cp = c & 0x0F, min = 0x800;
    else if (c >= 0xF0 && c <= 0xF4)
        extra = 3, cp = c & 0x07, min = 0x10000;
    else
        return false;
    if (i + std::size_t(extra) >= s.size()) return false;
    for (int k = 1; k <= extra; ++k) {
        const unsigned char n = b(i + std::size_t(k));
        if ((n & 0xC0) != 0x80) return false;
        cp = (cp << 6) | (n & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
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

namespace {

// A listed part that is not UTF-8 is carried behind this byte, which no
// UTF-8 name begins with and code page 1250 leaves undefined, so diskPath
// neither takes it for UTF-8 nor for text to convert.
constexpr char kListedMark = '\x81';

bool isListedPart(std::string_view part) {
    return !part.empty() && part.front() == kListedMark && !isValidUtf8(part.substr(1));
}

} // namespace

std::string diskName(std::string_view text) { return cp1250ToUtf8(text); }

std::filesystem::path textPath(const std::filesystem::path& dir, std::string_view text) {
    return dir / diskName(text);
}

std::string listedPart(std::string_view disk) {
    if (isValidUtf8(disk)) return std::string(disk);
    return kListedMark + std::string(disk);
}

std::filesystem::path listedPath(const std::filesystem::path& dir, std::string_view disk) {
    return dir / listedPart(disk);
}

std::string partOnDisk(std::string_view part) {
    if (isValidUtf8(part)) return std::string(part);
    if (isListedPart(part)) return std::string(part.substr(1));
    return diskName(part);
}

std::filesystem::path diskPath(const std::filesystem::path& path) {
    const std::string& s = path.native();
    if (isValidUtf8(s)) return path;
    std::string out;
    out.reserve(s.size() + s.size() / 4);
    for (std::size_t start = 0; start <= s.size();) {
        std::size_t slash = s.find('/', start);
        if (slash == std::string::npos) slash = s.size();
        out += partOnDisk(std::string_view(s).substr(start, slash - start));
        if (slash < s.size()) out += '/';
        start = slash + 1;
    }
    return out;
}

std::string shownName(std::string_view disk) {
    if (isListedPart(disk)) disk.remove_prefix(1);
    if (!isValidUtf8(disk)) return std::string(disk);
    std::string out;
    out.reserve(disk.size());
    char32_t cp;
    for (std::size_t i = 0; i < disk.size();) {
        nextCodePoint(disk, i, cp);
        if (cp < 0x80) {
            out += static_cast<char>(cp);
            continue;
        }
        const unsigned char b = unicodeToCp1250(cp);
        // The page answers '?' for what it lacks.
        if (b == '?' || cp1250ToUnicode(b) != cp) return std::string(disk);
        out += static_cast<char>(b);
    }
    return out;
}

} // namespace common
