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

std::string diskName(std::string_view name) {
    if (isValidUtf8(name)) return std::string(name);
    if (!name.empty() && name.front() == kListedBytes && !isValidUtf8(name.substr(1)))
        return std::string(name.substr(1));
    return cp1250ToUtf8(name);
}

std::filesystem::path diskPath(const std::filesystem::path& path) {
    const std::string& s = path.native();
    if (isValidUtf8(s)) return path;
    std::string out;
    out.reserve(s.size() + s.size() / 4);
    for (std::size_t start = 0; start <= s.size();) {
        std::size_t slash = s.find('/', start);
        if (slash == std::string::npos) slash = s.size();
        out += diskName(std::string_view(s).substr(start, slash - start));
        if (slash < s.size()) out += '/';
        start = slash + 1;
    }
    return out;
}

std::string textName(std::string_view onDisk) {
    if (!isValidUtf8(onDisk)) return kListedBytes + std::string(onDisk);
    std::string out;
    out.reserve(onDisk.size());
    char32_t cp;
    for (std::size_t i = 0; i < onDisk.size();) {
        if (!nextCodePoint(onDisk, i, cp)) return std::string(onDisk);
        if (cp < 0x80) {
            out += static_cast<char>(cp);
            continue;
        }
        const unsigned char b = unicodeToCp1250(cp);
        // The page answers '?' for what it lacks.
        if (b == '?' || cp1250ToUnicode(b) != cp) return std::string(onDisk);
        out += static_cast<char>(b);
    }
    return out;
}

} // namespace common
