#pragma once
// Keep-alive files: a supervisor reads only a keep-alive's age, so renewing
// one moves its time and needs no free space. A full disk then never makes
// a working program look hung.
#include "common/textfile.h"

#include <filesystem>
#include <string_view>

namespace common {

// Moves the time of the keep-alive file `path` to now; only a missing file
// is written anew, with `bytes`. A link, a pipe or a folder at `path` is not
// the program's own: it is left as it is and the error says so, for the
// caller to say once.
IoResult renewKeepAlive(const std::filesystem::path& path, std::string_view bytes = "1\r\n");

} // namespace common
