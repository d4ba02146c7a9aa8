/*
 * Small helpers that make text fit for file names and message lines, cut it into parts, and turn
 * numbers and times into text or whole numbers. They keep no state between calls. The letter table
 * and the set of printable bytes follow code page 1250 with one byte a character, so UTF-8 text
 * would be changed byte by byte.
 */
#include "common/text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace common {

std::string getascival(std::string_view text) {
    static constexpr std::array<std::pair<unsigned char, char>, 18> kPolish = {{
        {0xB9, 'a'},
        {0xA5, 'A'},
        {0xE6, 'c'},
        {0xC6, 'C'},
        {0xEA, 'e'},
        {0xCA, 'E'},
        {0xB3, 'l'},
        {0xA3, 'L'},
        {0xF1, 'n'},
        {0xD1, 'N'},
        {0xF3, 'o'},
        {0xD3, 'O'},
        {0x9C, 's'},
        {0x8C, 'S'},
        {0xBF, 'z'},
        {0xAF, 'Z'},
        {0x9F, 'z'},
        {0x8F, 'Z'},
    }};
    std::string out(text);
    for (char& c : out) {
        // A plain char may be signed: as unsigned, 0xB9 is 185 and not -71, so the tests below
        // work.
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) continue;
        // Stands unless the table holds the byte. One byte replaces one, so the length never
        // changes.
        c = '_';
        for (const auto& [from, to] : kPolish) {
            if (b == from) {
                c = to;
                break;
            }
        }
    }
    return out;
}

std::string getfilename(std::string_view text) {
    constexpr std::size_t kMaxLength = 215;
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '<':
        case '>':
        case '\\': out += ' '; break;
        case ':':
        case '/': out += ", "; break;
        default: out += c;
        }
    }
    // Measured after the replacements, as ':' and '/' grow to two bytes. With the ending the
    // longest result is 219 bytes.
    if (out.size() > kMaxLength) {
        out.resize(kMaxLength);
        out += " etc";
    }
    return out;
}

std::int64_t delphiRound(double value) {
    // Converting a NaN to an integer is undefined, and the limit tests below would let it through.
    if (std::isnan(value)) return 0;
    const double r = std::nearbyint(value);
    // 2^63 is exact in a double; anything at or above it cannot be converted.
    constexpr double kLimit = 9223372036854775808.0;
    if (r >= kLimit) return std::numeric_limits<std::int64_t>::max();
    // -2^63 itself fits the type, hence "<" here and ">=" above.
    if (r < -kLimit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(r);
}

std::string generalText(double value) {
    // to_chars formats as printf does in the "C" locale.
    std::array<char, 64> buf{};
    // Fifteen significant digits hide the binary tail: 0.1 + 0.2 gives "0.3". Large values take an
    // exponent, as in "1e+20".
    const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::general, 15);
    if (ec != std::errc()) return {};
    return std::string(buf.data(), end);
}

std::string printable(std::string_view bytes) {
    static const char* digits = "0123456789ABCDEF";
    // The backslash counts as printable, so an escape already written passes unchanged.
    const auto shown = [](unsigned char b) {
        return b >= 0x20 && b != 0x7F && b != 0x81 && b != 0x83 && b != 0x88 && b != 0x90 && b != 0x98;
    };
    // Most lines are plain text: copy them whole.
    std::size_t i = 0;
    while (i < bytes.size() && shown(static_cast<unsigned char>(bytes[i]))) ++i;
    std::string out(bytes.substr(0, i));
    for (; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (shown(b)) {
            out.push_back(bytes[i]);
        } else {
            // A line feed, 0x0A, splits into 0 and 10 and becomes "\x0A". The array has no closing
            // zero, so append needs the length.
            const char esc[4] = {'\\', 'x', digits[b >> 4], digits[b & 15]};
            out.append(esc, 4);
        }
    }
    return out;
}

// The unsigned comparison keeps letters above 127, which a signed char would make negative and
// trim away. Text of blanks only gives an empty string.
std::string trim(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20) ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20) --end;
    return std::string(text.substr(begin, end - begin));
}

// The parts point into `text`, which must outlive them. Empty text gives one empty part, and a
// separator at the end adds an empty last one.
std::vector<std::string_view> splitOn(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t from = 0;
    for (;;) {
        const auto at = text.find(separator, from);
        parts.push_back(text.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
        if (at == std::string_view::npos) return parts;
        from = at + 1;
    }
}

// 300 gives 44 and -1 gives 255.
std::uint8_t lowByte(std::int64_t value) { return static_cast<std::uint8_t>(value & 0xFF); }

std::string fileDateTime(const std::tm& time) {
    std::array<char, 64> buf{};
    // tm counts years from 1900 and months from 0, so 124 and 0 print as "2024-01". The leading
    // zeros make names sort by time.
    std::snprintf(buf.data(), buf.size(), "%04d-%02d-%02d %02d_%02d_%02d", time.tm_year + 1900, time.tm_mon + 1,
                  time.tm_mday, time.tm_hour, time.tm_min, time.tm_sec);
    return buf.data();
}

} // namespace common
