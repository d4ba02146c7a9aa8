#pragma once
// The names every lister of the system is tried with: a file under each of
// these names must be taken once (or set aside once and said once), and the
// items after it must flow. `disk` is the name's bytes on disk, `ext`
// included, as another program or a person may leave it.
#include "common/names.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace support {

// The texts of common::listSorted, for a test that compares or counts
// them (never to build a path: ListedName::in does that).
inline std::vector<std::string> listedTexts(const std::filesystem::path& dir, std::string_view pattern = "*") {
    std::vector<std::string> out;
    for (const auto& n : common::listSorted(dir, pattern)) out.push_back(n.text);
    return out;
}

struct NameCase {
    std::string what;
    std::string disk;
};

inline std::vector<NameCase> nameCases(std::string_view ext) {
    const std::string e(ext);
    std::vector<NameCase> cases = {
        // Every Polish letter, as UTF-8 (how Linux names files).
        {"Polish small letters", "\xC4\x85\xC4\x87\xC4\x99\xC5\x82\xC5\x84\xC3\xB3\xC5\x9B\xC5\xBA\xC5\xBC" + e},
        {"Polish capital letters", "\xC4\x84\xC4\x86\xC4\x98\xC5\x81\xC5\x83\xC3\x93\xC5\x9A\xC5\xB9\xC5\xBB" + e},
        // "ROLETY DÓŁ": its code page bytes D3 A3 read as UTF-8 again.
        {"ROLETY DÓŁ in UTF-8", "ROLETY D\xC3\x93\xC5\x81" + e},
        {"STÓŁ, PÓŁKA, WSPÓŁ in UTF-8", "ST\xC3\x93\xC5\x81 P\xC3\x93\xC5\x81KA WSP\xC3\x93\xC5\x81" + e},
        // Names a program left in code page bytes that read as UTF-8.
        {"ROLETY DÓŁ in code page bytes", "ROLETY D\xD3\xA3" + e},
        {"Óą and DRÓŻKA in code page bytes", "\xD3\xB9 DR\xD3\xAFKA" + e},
        {"ęłą in code page bytes (three-byte UTF-8)", "\xEA\xB3\xB9" + e},
        {"Óą in UTF-8", "\xC3\x93\xC4\x85" + e},
        {"Zażółć gęślą jaźń in code page bytes", "Za\xBF\xF3\xB3\xE6 g\xEA\x9Cl\xB9 ja\x9F\xF1" + e},
    };
    // Every byte that is not UTF-8 on its own, eight to a name.
    for (int first = 0x80; first < 0x100; first += 8) {
        std::string stem;
        for (int b = first; b < first + 8; ++b) stem += std::string(1, char(b)) + " ";
        cases.push_back({"bytes " + std::to_string(first) + ".." + std::to_string(first + 7), stem + e});
    }
    // Near the 255 bytes a name may take: two- and three-byte letters.
    auto longName = [&](std::string_view letter, std::size_t bytes) {
        std::string stem;
        while (stem.size() + letter.size() + e.size() <= bytes) stem += letter;
        while (stem.size() + e.size() < bytes) stem += 'x';
        return stem + e;
    };
    cases.push_back({"254 bytes of ł", longName("\xC5\x82", 254)});
    cases.push_back({"255 bytes of ł", longName("\xC5\x82", 255)});
    cases.push_back({"255 bytes of €", longName("\xE2\x82\xAC", 255)});
    cases.push_back({"250 bytes of ÓŁ", longName("\xC3\x93\xC5\x81", 250)});
    // Control bytes.
    cases.push_back({"control bytes", std::string("ctl\x01\x1B[2J\x7F\t\r\nend") + e});
    return cases;
}

} // namespace support
