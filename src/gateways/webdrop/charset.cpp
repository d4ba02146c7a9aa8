/*
 * Turns code page numbers into iconv charset names and converts text between two such names. Names
 * outside the fixed ones are tried with iconv first, so the answer depends on the installed
 * library. Conversion does not fail: it puts "?" for what it cannot convert.
 */
#include "gateways/webdrop/charset.h"

#include <cerrno>
#include <iconv.h>

namespace webdrop {

std::optional<std::string> knownCharset(const std::string& name) {
    if (name.empty()) return std::nullopt;
    const iconv_t cd = ::iconv_open(name.c_str(), "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    ::iconv_close(cd);
    return name;
}

std::optional<std::string> charsetOfCodePage(int cp) {
    switch (cp) {
    case 65001: return "UTF-8";
    case 65000: return knownCharset("UTF-7");
    case 1200: return "UTF-16LE";
    case 1201: return "UTF-16BE";
    case 20127: return "ASCII";
    case 20866: return knownCharset("KOI8-R");
    default: break;
    }
    // 28605 gives "ISO-8859-15". A gap in the series, such as part 12, ends as nullopt if iconv
    // lacks it.
    if (cp >= 28591 && cp <= 28606) return knownCharset("ISO-8859-" + std::to_string(cp - 28590));
    return knownCharset("CP" + std::to_string(cp));
}

std::string convertText(const std::string& text, const std::string& from, const std::string& to) {
    const iconv_t cd = ::iconv_open(to.c_str(), from.c_str());
    // For a pair iconv does not know, the text comes back unchanged.
    if (cd == reinterpret_cast<iconv_t>(-1)) return text;
    std::string out;
    char buf[256];
    char* in = const_cast<char*>(text.data());
    std::size_t inLeft = text.size();
    while (inLeft > 0) {
        char* o = buf;
        std::size_t oLeft = sizeof buf;
        const std::size_t r = ::iconv(cd, &in, &inLeft, &o, &oLeft);
        out.append(buf, std::size_t(o - buf));
        // E2BIG only means that buf is full; the loop goes on with the rest of the input.
        if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
            // A character the target cannot hold, or bytes that are no
            // character of the source: one "?" and on.
            out += '?';
            ++in;
            --inLeft;
            // Skips the continuation bytes, so a three-byte euro sign (E2 82 AC) becomes one "?"
            // and not three.
            while (from == "UTF-8" && inLeft > 0 && (static_cast<unsigned char>(*in) & 0xC0) == 0x80) {
                ++in;
                --inLeft;
            }
        }
    }
    // A last call without input writes out what a stateful target such as UTF-7 still holds back.
    char* o = buf;
    std::size_t oLeft = sizeof buf;
    ::iconv(cd, nullptr, nullptr, &o, &oLeft);
    out.append(buf, std::size_t(o - buf));
    ::iconv_close(cd);
    return out;
}

} // namespace webdrop
