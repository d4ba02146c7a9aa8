#include "gateways/shared/textint.h"

#include "common/numbers.h"

namespace gwshared {

namespace {
// The common parser also takes a bare "x" prefix; these readers do not.
bool bareX(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    return i < text.size() && (text[i] == 'x' || text[i] == 'X');
}
} // namespace

std::int64_t TextToInt64(std::string_view text) {
    if (bareX(text)) return kNotANumber;
    return common::parseInt64(text).value_or(kNotANumber);
}

int IntOrDefault(std::string_view text, int def) {
    if (bareX(text)) return def;
    return common::parseInt(text).value_or(def);
}

} // namespace gwshared
