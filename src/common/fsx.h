#pragma once
// std::filesystem under the name the sources use: `namespace fs =
// common::fsx;`. A path part is the bytes it holds; how text becomes one is
// diskname.h's.
#include "common/diskname.h"

#include <filesystem>
#include <system_error>

namespace common::fsx {
using namespace std::filesystem;
} // namespace common::fsx
