#pragma once
// How long a test waits for an event (a program's end, a file, a line)
// before the event counts as never coming. Only a guard against a hang, never
// a speed check: under the sanitizers on a loaded machine a step that takes
// half a minute alone took over three, so no wait ends sooner, whatever
// bound a test gives. Half of ctest's limit for one test, so a hung test
// still ends with its own message.
#include <algorithm>
#include <chrono>

namespace support {

inline constexpr std::chrono::seconds kHang{600};
inline constexpr int kHangMs = static_cast<int>(std::chrono::milliseconds(kHang).count());

// The bound a wait gives, taken as at least the hang guard.
inline std::chrono::seconds hangBound(std::chrono::seconds given) { return std::max(given, kHang); }
inline int hangBoundMs(int givenMs) { return std::max(givenMs, kHangMs); }

} // namespace support
