#pragma once
// Keep-alive files: a supervisor reads only a keep-alive's age, so renewing
// one moves its time and needs no free space. A full disk then never makes
// a working program look hung.
#include "common/textfile.h"

#include <filesystem>
#include <string_view>

namespace common {

// Moves the time of the keep-alive file `path` to now; only a missing (or
// not regular) file is written anew, with `bytes`.
IoResult renewKeepAlive(const std::filesystem::path& path, std::string_view bytes = "1\r\n");

} // namespace common
