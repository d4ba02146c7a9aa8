#pragma once
// The installation's base directory: programs run with "<base>/bin" as
// working directory and build every shared path on the base.
#include <filesystem>
#include <string>

namespace common {

// The parent of the last path component named "bin" (any case), ending with
// "/". Without such a component the directory itself, ending with "/".
// Only whole components count, so "/home/robin/bin" gives "/home/robin/".
std::string baseDirectory(const std::filesystem::path& workingDirectory);

// baseDirectory() of the current working directory; "" when that cannot be read.
std::string currentBaseDirectory();

} // namespace common
