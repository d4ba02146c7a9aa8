/*
 * Compares, matches, finds and lists file names without regard to case, in code page 1250.
 * upperCp1250 is the base: equality, order and patterns fold bytes through it. Lookup walks a name
 * part by part, trying the exact disk name before scanning the folder; listings filter by pattern,
 * then sort. Disk bytes and shown text are kept apart in ListedName: the text is compared, the
 * bytes build the path.
 */
#include "common/names.h"
#include "common/diskname.h"

#include "common/codepage.h"

#include <algorithm>
#include <optional>
#include <system_error>

namespace common {

unsigned char upperCp1250(unsigned char b) {
    if (b >= 'a' && b <= 'z') return b - 0x20;
    // These pairs are not 0x20 apart, 0xB9 and 0xA5 for example, so each needs its own case before
    // the range rule below.
    switch (b) {
    case 0x9A: return 0x8A; // š
    case 0x9C: return 0x8C; // ś
    case 0x9D: return 0x8D; // ť
    case 0x9E: return 0x8E; // ž
    case 0x9F: return 0x8F; // ź
    case 0xB3: return 0xA3; // ł
    case 0xB9: return 0xA5; // ą
    case 0xBA: return 0xAA; // ş
    case 0xBE: return 0xBC; // ľ
    case 0xBF: return 0xAF; // ż
    default: break;
    }
    // 0xE0..0xFE pair with 0xC0..0xDE, except ÷ and ×.
    if (b >= 0xE0 && b <= 0xFE && b != 0xF7) return b - 0x20;
    return b;
}

bool caseInsensitiveEquals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return upperCp1250(static_cast<unsigned char>(x)) == upperCp1250(static_cast<unsigned char>(y));
           });
}

bool caseInsensitiveLess(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Page bytes are not in code point order: 0x8A (Š, U+0160) is below 0xA5 (Ą, U+0104) as a
        // byte but sorts after it here.
        const char32_t x = cp1250ToUnicode(upperCp1250(static_cast<unsigned char>(a[i])));
        const char32_t y = cp1250ToUnicode(upperCp1250(static_cast<unsigned char>(b[i])));
        if (x != y) return x < y;
    }
    if (a.size() != b.size()) return a.size() < b.size();
    // Names that differ at most in case get here; "A" comes before "a", so distinct names never
    // tie and sorting stays repeatable.
    return a < b;
}

bool matchesPattern(std::string_view name, std::string_view pattern) {
    auto same = [](char x, char y) {
        return upperCp1250(static_cast<unsigned char>(x)) == upperCp1250(static_cast<unsigned char>(y));
    };
    // Greedy match with one back-track point: the last "*" seen.
    std::size_t n = 0, p = 0;
    // resume is where the text after the last star is being tried. With name "abcb" and pattern
    // "*b", the b at index 1 matches but leaves "cb" over, so the star takes in more until the b
    // at index 3 ends both.
    std::size_t star = std::string_view::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (p < pattern.size() && (pattern[p] == '?' || same(pattern[p], name[n]))) {
            ++p;
            ++n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

std::filesystem::path findCaseInsensitive(const std::filesystem::path& dir, std::string_view name) {
    bool found;
    return findCaseInsensitive(dir, name, found);
}

std::filesystem::path findOrMakeFolder(const std::filesystem::path& dir, std::string_view name) {
    bool found;
    std::filesystem::path folder = findCaseInsensitive(dir, name, found);
    // Found means it was just looked at: no second look to see it is there.
    if (!found) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
    }
    return folder;
}

std::filesystem::path findCaseInsensitive(const std::filesystem::path& dir, std::string_view name, bool& found) {
    found = true;
    bool looked = false;
    // Bytes throughout: `dir` as given, each part found as listed or made
    // by diskName.
    std::filesystem::path result = dir;
    std::size_t i = 0;
    // i moves past each slash and ends one beyond the size, which stops the loop; empty parts are
    // skipped, so "/a//b/" is looked up as a, then b.
    while (i <= name.size()) {
        std::size_t slash = name.find('/', i);
        if (slash == std::string_view::npos) slash = name.size();
        const std::string_view part = name.substr(i, slash - i);
        i = slash + 1;
        if (part.empty()) continue;
        looked = true;

        const std::string made = diskName(part);
        std::error_code ec;
        std::filesystem::path exact = listedPath(result, made);
        if (std::filesystem::exists(exact, ec)) {
            result = std::move(exact);
            continue;
        }
        // Several spellings may exist; take the first in listing order.
        std::optional<ListedName> match;
        for (std::filesystem::directory_iterator it(result, ec), end; !ec && it != end; it.increment(ec)) {
            ListedName candidate = listedName(it->path().filename().native());
            if (caseInsensitiveEquals(candidate.text, part) &&
                (!match || caseInsensitiveLess(candidate.text, match->text)))
                match = std::move(candidate);
        }
        // Not set back to true by later parts: one missing part makes the whole path missing, yet
        // the remaining parts are still appended, so the result can be created.
        if (!match) found = false;
        result = match ? match->in(result) : listedPath(result, made);
    }
    // An empty name, or one of slashes alone, means dir itself.
    if (!looked) {
        std::error_code ec;
        found = std::filesystem::exists(result, ec);
    }
    return result;
}

std::filesystem::path ListedName::in(const std::filesystem::path& dir) const { return listedPath(dir, disk); }

ListedName listedName(std::string_view disk) { return {std::string(disk), shownName(disk)}; }

std::vector<ListedName> listSorted(const std::filesystem::path& dir, std::string_view pattern, Entries which) {
    std::vector<ListedName> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        // Kept apart from ec, which ends the loop: an entry whose type cannot be read is skipped
        // and the listing goes on.
        std::error_code typeError;
        if (which == Entries::RegularFiles && !it->is_regular_file(typeError)) continue;
        ListedName name = listedName(it->path().filename().native());
        if (!matchesPattern(name.text, pattern)) continue;
        names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end(), [](const ListedName& a, const ListedName& b) {
        if (caseInsensitiveLess(a.text, b.text)) return true;
        if (caseInsensitiveLess(b.text, a.text)) return false;
        return a.disk < b.disk;
    });
    return names;
}

bool isSafeName(std::string_view name) {
    if (name.empty() || name.front() == '.') return false;
    if (name.find("..") != std::string_view::npos) return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        // Unsigned, or bytes from 0x80 up could be negative and count as control bytes, refusing
        // names with accented letters.
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7F || c == '/' || c == '\\';
    });
}

std::string withoutExtension(std::string_view name) {
    // Without a dot rfind gives npos, the largest size, and min picks the whole length; "a.b.c"
    // gives "a.b", ".cfg" an empty text.
    return std::string(name.substr(0, std::min(name.size(), name.rfind('.'))));
}

std::string extensionOf(std::string_view name) {
    const auto dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot));
}

} // namespace common
