#pragma once
// Log and results lines carry outside text (a line of a settings file, a
// mail, a modem's answer); one damaged input must not become a line of
// megabytes. Every line is cut here, saying how much was cut.
#include <cstddef>
#include <string>
#include <string_view>

namespace common {

inline constexpr std::size_t kLogLineLimit = 4096; // bytes of text kept

// `text` when it fits, else its first `limit` bytes and " [... N bytes cut]".
std::string boundedLogText(std::string_view text, std::size_t limit = kLogLineLimit);

} // namespace common
