#pragma once
// Numbers read from settings files and control texts. A damaged value falls
// back to a default instead of failing; nothing here throws.
//
// Integer syntax: leading spaces, an optional sign, then decimal digits or hex
// digits after "$", "x" or "0x" (any case). Anything else, a trailing blank
// included, or a value outside the target type makes the text invalid.
#include <cstdint>
#include <optional>
#include <string_view>

namespace common {

std::optional<std::int32_t> parseInt(std::string_view text);
std::optional<std::int64_t> parseInt64(std::string_view text);
// Leading spaces, optional sign, digits with an optional "." part (at least
// one digit in all), optional exponent. "." whatever the locale; no inf/nan.
std::optional<double> parseFloat(std::string_view text);

// The value when valid and min <= value <= max, otherwise def.
int chkint(std::string_view text, int min, int max, int def);
// The value, or -1 when invalid (so "-1" looks like an error).
int chk_int(std::string_view text);
std::int64_t check_int64(std::string_view text);
// The value, or def when invalid; no bounds.
int check_int(std::string_view text, int def);
double check_float(std::string_view text, double min, double max, double def);

} // namespace common
