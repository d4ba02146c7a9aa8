/*
 * Turns text into integers and doubles and puts a default in place of whatever does not parse.
 * Integer text passes through one unsigned accumulator that stops at a limit, and parseSigned then
 * applies the sign and the exact range of the target type. Floating text has its syntax checked by
 * hand before from_chars converts it. The functions at the end wrap these parsers and differ in
 * type, bounds and fallback.
 */
#include "common/numbers.h"

#include "common/hex.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace common {
namespace {

std::string_view skipSpaces(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    return s.substr(i);
}

// Magnitude and sign; nullopt on bad syntax or a magnitude above `limit`.
struct Parsed {
    bool negative;
    std::uint64_t magnitude;
};

std::optional<Parsed> parseMagnitude(std::string_view s, std::uint64_t limit) {
    s = skipSpaces(s);
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    unsigned base = 10;
    if (!s.empty() && s[0] == '$') {
        base = 16;
        s.remove_prefix(1);
    } else if (!s.empty() && (s[0] == 'x' || s[0] == 'X')) {
        base = 16;
        s.remove_prefix(1);
    } else if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    // A sign or a hex prefix with nothing after it, such as "-" or "$", ends here as invalid, like
    // empty text.
    if (s.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : s) {
        const int d = hexDigitValue(c);
        if (d < 0 || unsigned(d) >= base) return std::nullopt;
        // Tested before the multiplication, so the new value can neither pass limit nor wrap. With
        // limit 2147483648 in base 10, 214748364 may take the digit 8, since (limit - 8) / 10 is
        // 214748364, but not 9, which gives 214748363.
        if (value > (limit - unsigned(d)) / base) return std::nullopt;
        value = value * base + unsigned(d);
    }
    return Parsed{negative, value};
}

template <typename T>
std::optional<T> parseSigned(std::string_view text) {
    using U = std::make_unsigned_t<T>;
    // The negative side reaches one further than the positive one.
    const auto max = std::uint64_t(std::numeric_limits<T>::max());
    // Hex digits are a magnitude too, not a bit pattern: for 32 bits "$FFFFFFFF" is invalid and -1
    // is "-$1".
    const auto p = parseMagnitude(text, max + 1);
    if (!p) return std::nullopt;
    if (!p->negative) {
        if (p->magnitude > max) return std::nullopt;
        return T(p->magnitude);
    }
    // Negated in the unsigned type, where wrapping is defined: the 32-bit magnitude 2147483648
    // becomes the minimum without signed overflow.
    return T(U(0) - U(p->magnitude));
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace

std::optional<std::int32_t> parseInt(std::string_view text) { return parseSigned<std::int32_t>(text); }

std::optional<std::int64_t> parseInt64(std::string_view text) { return parseSigned<std::int64_t>(text); }

std::optional<double> parseFloat(std::string_view text) {
    std::string_view s = skipSpaces(text);
    // Check the whole syntax first: from_chars alone would stop early or take "inf".
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < s.size() && isDigit(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && isDigit(s[i])) ++i, ++digits;
    }
    // Digits on both sides of the point count together, so "5." and ".5" pass while "." does not.
    if (digits == 0) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        if (i == s.size() || !isDigit(s[i])) return std::nullopt;
        while (i < s.size() && isDigit(s[i])) ++i;
    }
    if (i != s.size()) return std::nullopt;

    // from_chars takes no "+" sign.
    std::string_view number = s;
    if (number[0] == '+') number.remove_prefix(1);
    double value = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    // A number too large for a double, such as "1e999", passes the syntax check and is refused
    // here.
    if (ec != std::errc() || end != number.data() + number.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

int chkint(std::string_view text, int min, int max, int def) {
    const auto v = parseInt(text);
    return v && *v >= min && *v <= max ? *v : def;
}

int chk_int(std::string_view text) { return parseInt(text).value_or(-1); }

std::int64_t check_int64(std::string_view text) { return parseInt64(text).value_or(-1); }

int check_int(std::string_view text, int def) { return parseInt(text).value_or(def); }

double check_float(std::string_view text, double min, double max, double def) {
    const auto v = parseFloat(text);
    return v && *v >= min && *v <= max ? *v : def;
}

} // namespace common
