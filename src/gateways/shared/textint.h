#pragma once
// Whole-text integer readers: leading blanks, a sign, decimal or hex after
// "$" or "0x"; anything else makes the text no whole integer.
#include <cstdint>
#include <string_view>

namespace gwshared {

inline constexpr std::int64_t kNotANumber = 99999999;

// The value, or 99999999 when the text is not a whole integer.
std::int64_t TextToInt64(std::string_view text);
// The value, or def when the text is not a whole 32-bit integer.
int IntOrDefault(std::string_view text, int def);

} // namespace gwshared
