#include "common/diskname.h"

#include "common/codepage.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>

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

std::string diskName(std::string_view text) { return cp1250ToUtf8(text); }

std::filesystem::path textPath(const std::filesystem::path& dir, std::string_view text) {
    return dir / diskName(text);
}

std::filesystem::path listedPath(const std::filesystem::path& dir, std::string_view disk) { return dir / disk; }

namespace {

#ifdef DOMORA_CHECK_NAMES
std::mutex& givenLock() {
    static std::mutex m;
    return m;
}
// Every name the system gave that is not UTF-8, as its bytes.
std::set<std::string, std::less<>>& given() {
    static std::set<std::string, std::less<>> names;
    return names;
}
bool startsAGivenName(std::string_view part) {
    const auto it = given().lower_bound(part);
    return it != given().end() && std::string_view(*it).substr(0, part.size()) == part;
}

// A given name, or a start of one (a stem cut from it, a name less its
// extension) followed by UTF-8 (marks, a number, an extension of the
// program's own).
bool isGiven(std::string_view part) {
    std::lock_guard lock(givenLock());
    for (std::size_t cut = part.size(); cut > 0; --cut)
        if (isValidUtf8(part.substr(cut)) && startsAGivenName(part.substr(0, cut))) return true;
    return false;
}

std::string shown(std::string_view bytes) {
    std::string out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7F && c != '\\') {
            out += c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        }
    }
    return out;
}
#endif

template <typename F> void eachPart(std::string_view s, F&& f) {
    for (std::size_t start = 0; start <= s.size();) {
        std::size_t slash = s.find('/', start);
        if (slash == std::string_view::npos) slash = s.size();
        f(s.substr(start, slash - start), slash);
        start = slash + 1;
    }
}

} // namespace

bool checksNames() {
#ifdef DOMORA_CHECK_NAMES
    return true;
#else
    return false;
#endif
}

void fromSystemName(std::string_view part) {
#ifdef DOMORA_CHECK_NAMES
    if (part.empty() || isValidUtf8(part)) return;
    std::lock_guard lock(givenLock());
    given().emplace(part);
#else
    (void)part;
#endif
}

void fromSystem(const std::filesystem::path& path) {
#ifdef DOMORA_CHECK_NAMES
    const std::string& s = path.native();
    if (isValidUtf8(s)) return;
    eachPart(s, [](std::string_view part, std::size_t) { fromSystemName(part); });
#else
    (void)path;
#endif
}

const std::filesystem::path& onDisk(const std::filesystem::path& path) {
#ifdef DOMORA_CHECK_NAMES
    const std::string& s = path.native();
    if (isValidUtf8(s)) return path;
    eachPart(s, [&](std::string_view part, std::size_t) {
        if (isValidUtf8(part) || isGiven(part)) return;
        std::fprintf(stderr,
                     "Name check: the part \"%s\" of the path \"%s\" is neither UTF-8 nor a name the system "
                     "gave; a name made from text joins a path through textPath\n",
                     shown(part).c_str(), shown(s).c_str());
        std::fflush(stderr);
        std::abort();
    });
#endif
    return path;
}

std::string shownName(std::string_view disk) {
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
