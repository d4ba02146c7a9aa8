#pragma once
// Whether a file is there, in three answers: a path that cannot be looked
// at (no right to its folder, a name longer than a file name may be) is
// neither there nor absent, and never ends the caller.
#include <filesystem>
#include <system_error>

namespace domora {

enum class Presence { Absent, Present, Unknown };

inline Presence presence(const std::filesystem::path& p) {
    std::error_code ec;
    const bool there = std::filesystem::exists(p, ec);
    return ec ? Presence::Unknown : there ? Presence::Present : Presence::Absent;
}

} // namespace domora
